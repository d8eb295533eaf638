#pragma once

#include "ui/Typography.h"
#include "ui/WidthMeasures.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace norvash {

// Joins the characters of every space-separated word with U+2060 WORD JOINER
// so a line only breaks at white space. Joiners go between grapheme clusters,
// so decomposed Hangul syllables and emoji sequences stay whole. For display
// only: edited or stored text never carries the joiner.
QString keepKoreanWordsTogether(const QString &text);

// Plain text wrapped at word boundaries (see keepKoreanWordsTogether); a word
// wider than the line still wraps inside itself. Lines are spaced by the
// style's height multiple. The style is a typography role of the window's
// theme (restyled live) or a fixed style.
class KoreanWordText final : public QWidget {
    Q_OBJECT
public:
    enum class Overflow { clip, ellipsis };

    explicit KoreanWordText(const QString &text = QString(), TextRole role = TextRole::body, QWidget *parent = nullptr);
    ~KoreanWordText() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setRole(TextRole role);
    // A fixed style in place of the role.
    void setTextStyle(const TextStyle &style);
    // Keeps the role but changes its weight or colour.
    void setWeightOverride(std::optional<int> weight);
    void setColorOverride(std::optional<QRgb> color);
    void setAlignment(Qt::Alignment alignment);
    // Zero means no limit.
    void setMaxLines(int maxLines);
    void setOverflow(Overflow overflow);

    TextStyle effectiveStyle() const;
    // The lines the text breaks into at the given width (joiners removed).
    QStringList lines(int width) const;
    // The natural width of the text on one line.
    int naturalWidth() const;
    qreal naturalWidthF() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct LaidLine {
        QString text;       // shown text of the line, joiners included
        int start = 0;
        int length = 0;
    };
    QList<LaidLine> _layout(int width, bool *elided) const;
    // The text laid out at the width in the style, kept until the width, the
    // style or the text changes: a window paints its texts far more often
    // than their widths change, and shaping is most of a paint.
    struct Laid;
    const Laid &_laidOut(int width, const TextStyle &style) const;
    // Lets a long text's layout go once used.
    void _releaseLongLayout() const;
    void _restyle();

    QString m_text;
    QString m_joined;
    TextRole m_role = TextRole::body;
    std::optional<TextStyle> m_fixedStyle;
    std::optional<int> m_weight;
    std::optional<QRgb> m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_maxLines = 0;
    Overflow m_overflow = Overflow::clip;
    // Measures kept for the style they were taken in.
    mutable std::optional<TextStyle> m_measuredStyle;
    mutable std::optional<qreal> m_naturalWidth;
    mutable WidthMeasures m_heights;
    mutable std::unique_ptr<Laid> m_laid;
};

// A KoreanWordText in a role, with an optional weight and colour of its own.
KoreanWordText *koreanWordText(const QString &text, TextRole role, std::optional<int> weight = std::nullopt,
                               std::optional<QRgb> color = std::nullopt);

} // namespace norvash
