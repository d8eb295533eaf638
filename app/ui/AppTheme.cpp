#include "ui/AppTheme.h"

#include "ui/FocusHighlight.h"
#include "ui/FontFallback.h"
#include "ui/ThemeStyle.h"
#include "ui/Tokens.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPointer>
#include <QStyle>
#include <QWidget>

Q_LOGGING_CATEGORY(lcTheme, "norvash.ui.theme")

namespace norvash {

namespace {

QString rgba(QRgb argb)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(argb)).arg(qGreen(argb)).arg(qBlue(argb)).arg(qAlpha(argb));
}

QString fontCss(const TextStyle &style)
{
    return QStringLiteral("font-family: \"%1\", \"%2\"; font-size: %3px; font-weight: %4;")
        .arg(style.family, emojiFallbackFamily()).arg(qRound(style.pixelSize)).arg(style.weight);
}

QPalette buildPalette()
{
    using namespace tokens;
    QPalette palette;
    auto set = [&palette](QPalette::ColorRole role, QRgb active, QRgb disabledColor) {
        palette.setColor(QPalette::Active, role, color(active));
        palette.setColor(QPalette::Inactive, role, color(active));
        palette.setColor(QPalette::Disabled, role, color(disabledColor));
    };
    set(QPalette::Window, white, white);
    set(QPalette::WindowText, ink, disabled);
    set(QPalette::Base, white, disabledFill);
    set(QPalette::AlternateBase, pageBackground, pageBackground);
    set(QPalette::Text, ink, disabled);
    set(QPalette::PlaceholderText, hint, disabled);
    set(QPalette::Button, white, disabledFill);
    set(QPalette::ButtonText, ink, disabled);
    set(QPalette::BrightText, white, white);
    set(QPalette::Highlight, primary, disabledThumb);
    set(QPalette::HighlightedText, white, white);
    set(QPalette::Link, primary, disabled);
    set(QPalette::LinkVisited, primary, disabled);
    set(QPalette::ToolTipBase, snackBackground, snackBackground);
    set(QPalette::ToolTipText, white, white);
    set(QPalette::Light, white, white);
    set(QPalette::Midlight, divider, divider);
    set(QPalette::Mid, outline, outline);
    set(QPalette::Dark, disabledThumb, disabledThumb);
    set(QPalette::Shadow, softShadow, softShadow);
    return palette;
}

QString buildStyleSheet(const AppSemanticTypography &t)
{
    using namespace tokens;
    QString css;
    // Buttons: dKind = "filled", "outlined" or "text".
    css += QStringLiteral("QPushButton[dKind=\"filled\"] { background: %1; color: %2; border: none; border-radius: %3px;"
                          " min-height: %4px; padding: %5px %6px; %7 }\n")
               .arg(rgba(primary), rgba(white)).arg(buttonRadius)
               .arg(buttonMinHeight - 2 * buttonPaddingV).arg(buttonPaddingV).arg(buttonPaddingH)
               .arg(fontCss(t.button()));
    css += QStringLiteral("QPushButton[dKind=\"filled\"]:disabled { background: %1; color: %2; }\n")
               .arg(rgba(disabledFill), rgba(disabled));
    css += QStringLiteral("QPushButton[dKind=\"outlined\"] { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                          " min-height: %5px; padding: %6px %7px; %8 }\n")
               .arg(rgba(white), rgba(ink), rgba(border)).arg(buttonRadius)
               .arg(buttonMinHeight - 2 * (buttonPaddingV - 1) - 2).arg(buttonPaddingV - 1).arg(buttonPaddingH - 1)
               .arg(fontCss(t.button().withWeight(500)));
    css += QStringLiteral("QPushButton[dKind=\"outlined\"]:disabled { color: %1; }\n").arg(rgba(disabled));
    css += QStringLiteral("QPushButton[dKind=\"text\"] { background: transparent; color: %1; border: none;"
                          " min-height: %2px; padding: %3px %4px; %5 }\n")
               .arg(rgba(primary)).arg(textButtonMinHeight - 2 * textButtonPaddingV)
               .arg(textButtonPaddingV).arg(textButtonPaddingH)
               .arg(fontCss(t.controlLabel().withWeight(600)));
    css += QStringLiteral("QPushButton[dKind=\"text\"]:disabled { color: %1; }\n").arg(rgba(disabled));
    css += QStringLiteral("QPushButton[dKind=\"destructive\"] { background: transparent; color: %1; border: none; border-radius: %2px;"
                          " min-height: %3px; padding: %4px %5px; %6 }\n")
               .arg(rgba(destructiveText)).arg(buttonRadius).arg(buttonMinHeight - 2 * textButtonPaddingV)
               .arg(textButtonPaddingV).arg(textButtonPaddingH + 4)
               .arg(fontCss(t.controlLabel().withWeight(600)));
    css += QStringLiteral("QPushButton[dKind=\"destructive\"]:disabled { color: %1; }\n").arg(rgba(disabled));
    css += QStringLiteral("QPushButton[dKind]:focus { outline: none; }\n");
    css += QStringLiteral("QPushButton[dKind=\"outlined\"]:focus, QPushButton[dKind=\"destructive\"]:focus, QPushButton[dKind=\"text\"]:focus"
                          " { border: 1px solid %1; }\n").arg(rgba(primary));
    css += QStringLiteral("QPushButton[dKind=\"filled\"]:focus { border: 2px solid %1; }\n").arg(rgba(lightApricot));
    // Input decoration.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3;"
                          " border-radius: %4px; padding: %5px; %6 }\n")
               .arg(rgba(white), rgba(ink), rgba(border)).arg(inputRadius).arg(inputPadding - 1)
               .arg(fontCss(t.body()));
    css += QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %1; }\n")
               .arg(rgba(primary));
    css += QStringLiteral("QLineEdit[error=\"true\"], QPlainTextEdit[error=\"true\"] { border-color: %1; }\n")
               .arg(rgba(error));
    // Menus and tool tips.
    css += QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; %4 }\n")
               .arg(rgba(white), rgba(subtleFill)).arg(menuRadius).arg(fontCss(t.body()));
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: none; %3 }\n")
               .arg(rgba(snackBackground), rgba(white), fontCss(t.bodyMuted().withWeight(600)));
    return css;
}

void sendThemeChange(QWidget *window)
{
    QEvent event(themeChangeEventType());
    const auto children = window->findChildren<QWidget *>();
    for (QWidget *child : children)
        QCoreApplication::sendEvent(child, &event);
    QCoreApplication::sendEvent(window, &event);
}

} // namespace

QEvent::Type themeChangeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

AppTheme buildAppTheme(AppFontSize size)
{
    AppTheme theme;
    theme.size = size;
    theme.typography = AppSemanticTypography::forSize(size);
    theme.palette = buildPalette();
    theme.font = theme.typography.body().toFont();
    theme.styleSheet = buildStyleSheet(theme.typography);
    return theme;
}

void installAppTheme(QWidget *window, const AppTheme &theme)
{
    if (!window)
        return;
    static QStyle *style = [] {
        auto *theme = new ThemeStyle;
        if (qApp)
            theme->setParent(qApp);
        return theme;
    }();
    if (window->style() != style)
        window->setStyle(style);
    installFocusHighlight();
    window->setProperty("norvashFontStep", static_cast<int>(theme.size));
    window->setPalette(theme.palette);
    window->setFont(theme.font);
    window->setStyleSheet(theme.styleSheet);
    sendThemeChange(window);
}

void followAppFontSize(QWidget *window)
{
    if (!window)
        return;
    QPointer<QWidget> guarded(window);
    installAppTheme(window, buildAppTheme(AppFontSizeNotifier::instance().value()));
    QObject::connect(&AppFontSizeNotifier::instance(), &AppFontSizeNotifier::changed, window,
                     [guarded](AppFontSize value) {
                         if (guarded)
                             installAppTheme(guarded, buildAppTheme(value));
                     });
}

AppFontSizeNotifier &AppFontSizeNotifier::instance()
{
    static AppFontSizeNotifier notifier;
    return notifier;
}

void AppFontSizeNotifier::setValue(AppFontSize value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT changed(value);
}

void registerAppFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts"));
    const QStringList names{QStringLiteral("Pretendard-Regular"), QStringLiteral("Pretendard-Medium"),
                            QStringLiteral("Pretendard-SemiBold"), QStringLiteral("Pretendard-Bold")};
    for (const QString &name : names) {
        const QString path = folder.filePath(name + QStringLiteral(".ttf"));
        if (!QFile::exists(path) || QFontDatabase::addApplicationFont(path) < 0)
            qCWarning(lcTheme) << "Font" << name << "is missing; text keeps its sizes in a fallback family";
    }
}

} // namespace norvash
