/*
 * Pairs a free function that paints one icon into any box with a small widget that carries a kind,
 * a size and a colour. The widget takes all three at construction and has no setters, so showing
 * another icon or colour means creating another widget.
 */
#pragma once

#include <QColor>
#include <QWidget>

namespace norvash {

// The line icons of the settings and storage pages.
enum class SettingsGlyphKind {
    signOut, deleteForever,
    uploadFailed, uploading, uploaded,
    picture, pdfDocument, document, textSnippet, paperClip,
    notePen, microphone, speakingPerson, telephone, chatBubble,
};

void paintSettingsGlyph(QPainter &painter, SettingsGlyphKind kind, const QRectF &box, const QColor &color);

// One glyph at a fixed size.
class SettingsGlyph final : public QWidget {
    Q_OBJECT
public:
    // The size is one number because the widget is square: sizeHint returns it for both sides, so
    // 20 asks the layout for 20 by 20.
    SettingsGlyph(SettingsGlyphKind kind, int size, QColor color, QWidget *parent = nullptr);

    SettingsGlyphKind kind() const { return m_kind; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsGlyphKind m_kind;
    int m_size;
    QColor m_color;
};

} // namespace norvash
