#pragma once

#include "ui/Typography.h"

#include <QEvent>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace norvash {

// The complete look of one text-size step: the role styles, the palette on
// the Fusion style and a short style sheet for the standard controls.
struct AppTheme {
    AppFontSize size = AppFontSize::step3;
    AppSemanticTypography typography;
    QPalette palette;
    QFont font;
    QString styleSheet;
};

AppTheme buildAppTheme(AppFontSize size);

// Installs the theme on a top-level window: style, palette, font and style
// sheet, and the step that appText() reads. Kit widgets inside the window
// receive a theme-change event and restyle.
void installAppTheme(QWidget *window, const AppTheme &theme);

// Keeps the window's theme on the notifier's step from now on.
void followAppFontSize(QWidget *window);

// The event kit widgets receive when their window's theme changes.
QEvent::Type themeChangeEventType();

// The process-wide text-size step the windows follow.
class AppFontSizeNotifier final : public QObject {
    Q_OBJECT
public:
    static AppFontSizeNotifier &instance();

    AppFontSize value() const { return m_value; }
    void setValue(AppFontSize value);

Q_SIGNALS:
    void changed(norvash::AppFontSize value);

private:
    AppFontSizeNotifier() = default;
    AppFontSize m_value = AppFontSize::step3;
};

// Registers the Pretendard fonts found beside the executable (Regular,
// Medium, SemiBold, Bold). A missing file is logged once; text then falls
// back to another family with the same sizes.
void registerAppFonts();

} // namespace norvash
