#pragma once

#include "ui/AppTheme.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

namespace norvash::test {

// A shown top-level window with the theme of a step, for widget tests.
inline std::unique_ptr<QWidget> themedWindow(QSize size = QSize(640, 480), AppFontSize step = AppFontSize::step3)
{
    registerAppFonts();
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    installAppTheme(window.get(), buildAppTheme(step));
    return window;
}

inline bool showAndWait(QWidget *window)
{
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

// Writes the window's picture to <build>/screens/<name>.png.
inline QString saveScreen(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(NORVASH_SCREENS_DIR);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

inline QRgb pixelAt(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixel(point);
}

} // namespace norvash::test
