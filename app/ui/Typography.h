#pragma once

#include <QFont>
#include <QRgb>
#include <QString>

#include <array>

class QWidget;

namespace norvash {

// The five text-size steps the teacher chooses from; step3 is the default.
enum class AppFontSize { step1, step2, step3, step4, step5 };

// The sixteen rows of the type scale, largest first.
enum class WantedTextStep {
    display1, display2, display3, title1, title2, title3, heading1, heading2,
    headline1, headline2, body1, body2, label1, label2, caption1, caption2,
};

// One text style: the family, size, weight, colour, tracking and line height
// (as a multiple of the size) of a text.
struct TextStyle {
    QString family = QStringLiteral("Pretendard");
    double pixelSize = 16;
    int weight = 400;
    QRgb color = 0xFF171719;
    double letterSpacing = 0;   // logical pixels
    double height = 1.0;        // line height ÷ size

    QFont toFont() const;
    double lineHeight() const { return pixelSize * height; }
    TextStyle withWeight(int newWeight) const;
    TextStyle withColor(QRgb newColor) const;
    bool operator==(const TextStyle &) const = default;
};

// The row's style in the given colour and weight.
TextStyle wantedTextStyle(WantedTextStep step, QRgb color, int weight);

// Size, line height and tracking (percent of the size) of a scale row.
struct WantedTextMetrics {
    double size;
    double lineHeight;
    double tracking;
};
WantedTextMetrics wantedTextMetrics(WantedTextStep step);

// The thirteen semantic roles, in declaration order.
enum class TextRole {
    pageTitle, screenTitle, sectionTitle, itemTitle, body, reading, bodyMuted,
    controlLabel, caption, badge, tab, button, option,
};
inline constexpr int textRoleCount = 13;

// The role styles of one text-size step.
class AppSemanticTypography {
public:
    static AppSemanticTypography forSize(AppFontSize size);

    const TextStyle &style(TextRole role) const { return m_styles[static_cast<int>(role)]; }
    AppFontSize size() const { return m_size; }

    const TextStyle &pageTitle() const { return style(TextRole::pageTitle); }
    const TextStyle &screenTitle() const { return style(TextRole::screenTitle); }
    const TextStyle &sectionTitle() const { return style(TextRole::sectionTitle); }
    const TextStyle &itemTitle() const { return style(TextRole::itemTitle); }
    const TextStyle &body() const { return style(TextRole::body); }
    const TextStyle &reading() const { return style(TextRole::reading); }
    const TextStyle &bodyMuted() const { return style(TextRole::bodyMuted); }
    const TextStyle &controlLabel() const { return style(TextRole::controlLabel); }
    const TextStyle &caption() const { return style(TextRole::caption); }
    const TextStyle &badge() const { return style(TextRole::badge); }
    const TextStyle &tab() const { return style(TextRole::tab); }
    const TextStyle &button() const { return style(TextRole::button); }
    const TextStyle &option() const { return style(TextRole::option); }

private:
    AppFontSize m_size = AppFontSize::step3;
    std::array<TextStyle, textRoleCount> m_styles;
};

// The typography installed on the widget's top-level window, or step3 when
// the window has no theme (or there is no widget).
AppSemanticTypography appText(const QWidget *widget);
// The step installed on the widget's window, or step3.
AppFontSize appFontSizeOf(const QWidget *widget);

} // namespace norvash
