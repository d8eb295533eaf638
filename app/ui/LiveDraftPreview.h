#pragma once

#include "ui/Typography.h"

#include <QGlyphRun>
#include <QMargins>
#include <QScrollArea>
#include <QTextLayout>

#include <memory>
#include <optional>

class QVariantAnimation;

namespace norvash {

// A draft that grows while it streams in: the part already seen stays put,
// the newest piece fades in, a soft block cursor pulses after the end and
// the view follows the bottom. The owner calls setText() with the whole text
// so far. The text is laid out once per owner change (and per width change);
// animation ticks only repaint.
class LiveDraftPreview final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int chunkMs = 200;
    static constexpr int cursorMs = 700;
    static constexpr int scrollMs = 200;
    inline static const QString cursorText = QStringLiteral(" \u258D");

    explicit LiveDraftPreview(const QString &text, std::optional<TextStyle> style = std::nullopt,
                              QMargins insets = QMargins(), QWidget *parent = nullptr);
    ~LiveDraftPreview() override;

    // The owner's whole text so far.
    void setText(const QString &text);
    // Reads the platform's reduce-motion setting again.
    void platformSettingsChanged();

    QString currentText() const { return _current; }
    QString stableText() const { return _stable; }
    QString freshText() const { return _fresh; }
    bool reduceMotion() const { return _reduceMotion; }
    // The newest piece's opacity (0 to 1) and the cursor's (0.15 to 0.55).
    qreal chunkOpacity() const;
    qreal cursorOpacity() const;
    QVariantAnimation *chunkAnimation() const { return _chunkController; }
    QVariantAnimation *cursorAnimation() const { return _cursorController; }
    bool isScrollAnimating() const;
    QVariantAnimation *scrollAnimation() const { return m_scrollAnimation; }
    // How often the text was laid out.
    int layoutCount() const { return m_layoutCount; }
    // The style the text is drawn in.
    TextStyle effectiveStyle() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Canvas;
    friend class Canvas;
    void _relayout();
    void _paintText(QPainter &painter, const QRect &exposed) const;
    void _followTail(bool jump);
    void _showPieceAtOnce();

    QString _current;
    QString _stable;
    QString _fresh;
    std::optional<TextStyle> m_style;
    QMargins m_insets;
    QVariantAnimation *_chunkController = nullptr;
    QVariantAnimation *_cursorController = nullptr;
    QVariantAnimation *m_scrollAnimation = nullptr;
    bool _reduceMotion = false;
    Canvas *m_canvas = nullptr;
    QTextLayout m_layout;
    // The glyphs of each line split into the settled part, the fading piece
    // and the cursor, so a tick paints only the lines it shows.
    struct LineRuns {
        qreal top = 0;
        qreal bottom = 0;
        QList<QGlyphRun> stable;
        QList<QGlyphRun> fresh;
        QList<QGlyphRun> cursor;
    };
    QList<LineRuns> m_lines;
    int m_laidWidth = -1;
    int m_layoutCount = 0;
    bool m_firstShow = true;
};

} // namespace norvash
