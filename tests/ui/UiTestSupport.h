#pragma once

#include "support/TestPaths.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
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

// Types text (Hangul included, which QTest's key names lack) into the widget.
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline bool showAndWait(QWidget *window)
{
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

// Writes the window's picture to <build>/screens/<name>.png.
inline QString saveScreen(QWidget *widget, const QString &name)
{
    const QString folder = norvash::test::screensDir();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

// A printer that writes its pages to a PDF file at 150 dpi.
inline std::unique_ptr<QPrinter> filePrinter(const QString &path)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setResolution(150);
    return printer;
}

// The system print dialog while it is shown, or null.
inline QPrintDialog *openPrintDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QPrintDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

inline QRgb pixelAt(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixel(point);
}

} // namespace norvash::test
