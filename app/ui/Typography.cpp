/*
 * Builds text styles from two tables: the scale holds the metrics of each step, and the role table
 * names a step for each role and font size, with a weight and a colour. forSize reads one column
 * of the role table, turns each scale row into a TextStyle, then replaces the line height of the
 * reading role. appText chooses that column from a property on the widget's window. Enum values
 * serve as plain indexes, so table order must follow the enum declarations.
 */
#include "ui/Typography.h"

#include "ui/FontFallback.h"
#include "ui/Tokens.h"

#include <QVariant>
#include <QWidget>

namespace norvash {

namespace {

using enum WantedTextStep;

// Each row is size, line height and tracking. The row number is the WantedTextStep value: body1 is
// 10 and reads {16, 24, 0.57}.
constexpr std::array<WantedTextMetrics, 16> scale{{
    {56, 72.02, -3.19}, {40, 52, -2.82}, {36, 48.02, -2.7}, {32, 44, -2.53},
    {28, 38.02, -2.36}, {24, 32.02, -2.3}, {22, 30.01, -1.94}, {20, 28, -1.2},
    {18, 26.01, -0.02}, {17, 24, 0}, {16, 24, 0.57}, {15, 22.01, 0.96},
    {14, 20.01, 1.45}, {13, 18, 1.94}, {12, 16.01, 2.52}, {11, 14, 3.11},
}};

// The steps run from AppFontSize step1 to step5; weight and colour stay the same across them.
struct RoleRow {
    std::array<WantedTextStep, 5> steps;
    int weight;
    QRgb color;
};

// Indexed by TextRole.
const std::array<RoleRow, textRoleCount> &roleTable()
{
    // A row left out would still compile and be zero-filled: display1 at weight 0 in a transparent
    // colour.
    static const std::array<RoleRow, textRoleCount> table{{
        {{title3, title2, title1, display3, display2}, 700, tokens::ink},        // pageTitle
        {{heading2, heading1, title3, title2, title1}, 600, tokens::ink},        // screenTitle
        {{heading2, heading1, title3, title2, title1}, 700, tokens::ink},        // sectionTitle
        {{headline2, heading2, heading1, title3, title2}, 600, tokens::ink},     // itemTitle
        {{body1, headline1, heading2, heading1, title3}, 400, tokens::ink},      // body
        {{body1, headline1, heading2, heading1, title3}, 400, tokens::ink},      // reading
        {{label2, body2, body1, headline2, headline1}, 400, tokens::muted},      // bodyMuted
        {{label1, body2, body1, headline2, headline1}, 500, tokens::ink},        // controlLabel
        {{caption1, label1, body2, body1, headline2}, 500, tokens::ink},         // caption
        {{caption1, label1, body2, body1, headline2}, 500, tokens::ink},         // badge
        {{caption1, label1, body2, body1, body1}, 500, tokens::ink},             // tab
        {{body1, headline1, heading2, heading1, title3}, 600, tokens::ink},      // button
        {{headline2, headline2, headline1, heading2, heading1}, 600, tokens::ink}, // option
    }};
    return table;
}

// The reading role's own line heights per step.
constexpr std::array<double, 5> readingHeights{
    1.625, 1.4444444444444444, 1.4, 1.3640909090909092, 1.3341666666666667};

} // namespace

QString emojiFallbackFamily()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Segoe UI Emoji");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Apple Color Emoji");
#else
    return QStringLiteral("Noto Color Emoji");
#endif
}

QFont TextStyle::toFont() const
{
    QFont font;
    // The emoji family comes second, to supply characters the text family lacks.
    font.setFamilies({family, emojiFallbackFamily()});
    // setPixelSize takes whole pixels and rejects anything below 1, so 0.3, which rounds to 0, is
    // raised to 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

TextStyle TextStyle::withWeight(int newWeight) const
{
    TextStyle copy = *this;
    copy.weight = newWeight;
    return copy;
}

TextStyle TextStyle::withColor(QRgb newColor) const
{
    TextStyle copy = *this;
    copy.color = newColor;
    return copy;
}

WantedTextMetrics wantedTextMetrics(WantedTextStep step)
{
    return scale[static_cast<std::size_t>(step)];
}

TextStyle wantedTextStyle(WantedTextStep step, QRgb color, int weight)
{
    const WantedTextMetrics row = wantedTextMetrics(step);
    TextStyle style;
    style.pixelSize = row.size;
    // For body1 the ratio is 24 / 16 = 1.5, and the tracking below is 16 * 0.57 / 100 = 0.0912
    // pixels.
    style.height = row.lineHeight / row.size;
    style.letterSpacing = row.size * row.tracking / 100.0;
    style.color = color;
    style.weight = weight;
    return style;
}

AppSemanticTypography AppSemanticTypography::forSize(AppFontSize size)
{
    AppSemanticTypography typography;
    typography.m_size = size;
    const auto column = static_cast<std::size_t>(size);
    for (int role = 0; role < textRoleCount; ++role) {
        const RoleRow &row = roleTable()[static_cast<std::size_t>(role)];
        typography.m_styles[static_cast<std::size_t>(role)] = wantedTextStyle(row.steps[column], row.color, row.weight);
    }
    // Must come after the loop, which has given this role the scale's ratio. At step1 the size is
    // 16, so 1.625 makes lines of 26 pixels instead of 24.
    typography.m_styles[static_cast<std::size_t>(TextRole::reading)].height = readingHeights[column];
    return typography;
}

AppFontSize appFontSizeOf(const QWidget *widget)
{
    if (!widget)
        return AppFontSize::step3;
    const QWidget *window = widget->window();
    // The step is kept on the top-level window, so the widgets inside it share one size.
    const QVariant step = window ? window->property("norvashFontStep") : QVariant();
    if (!step.isValid())
        return AppFontSize::step3;
    const int value = step.toInt();
    // Values outside 0 to 4 would index past the five columns.
    if (value < 0 || value > 4)
        return AppFontSize::step3;
    return static_cast<AppFontSize>(value);
}

AppSemanticTypography appText(const QWidget *widget)
{
    return AppSemanticTypography::forSize(appFontSizeOf(widget));
}

} // namespace norvash
