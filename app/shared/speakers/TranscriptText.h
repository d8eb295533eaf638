#pragma once

#include "ui/Typography.h"
#include "ui/WidthMeasures.h"

#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace norvash {

// One utterance of a transcript: the speaker label ("선생님", "상대" or
// "불확실"; empty when the line has none) and the rest of the line.
struct TranscriptTextLine {
    QString label;
    QString rest;
    friend bool operator==(const TranscriptTextLine &, const TranscriptTextLine &) = default;
};

// A transcript, one line per utterance: the speaker label and ": " in
// semibold in the label's colour, the rest plain text that breaks only at
// spaces. A leading "--:--" (an utterance without a known time) and the
// white space after it are not shown. Never rich text.
class TranscriptText final : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptText(const QString &text = QString(), TextRole role = TextRole::body, int maxLines = 0,
                            QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The lines as read from a text.
    static QList<TranscriptTextLine> _lines(const QString &text);
    // Dark for the teacher and the other party, grey for uncertain.
    static QRgb labelColor(const QString &label);

    // What is drawn, before wrapping and without the word joiners.
    QString shownText() const;
    // The styled label ranges of the drawn text.
    QList<QTextLayout::FormatRange> labelFormats() const;
    // Whether the text is cut at this width.
    bool isElided(int width) const;

    // How many times the text has been broken into lines.
    int layoutsMade() const { return m_layoutsMade; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    TextStyle _style() const;
    // Lays the text out at the width; gives the number of visual lines kept
    // and whether some were left out.
    int _layout(QTextLayout &layout, int width, bool *elided) const;
    // The text laid out at the width, kept until the width, the text or its
    // style changes: a long transcript takes long to break into lines. The
    // heights are kept for the last few widths besides, since the nested
    // layouts around the text ask at several widths in turn (the size hint's,
    // the scroll area's with and without its bar) each time anything changes,
    // and one kept layout would be made again at every question.
    struct Laid {
        QTextLayout layout;
        TextStyle style;
        int width = 0;
        int count = 0;
        bool elided = false;
    };
    const Laid &_laidOut(int width) const;
    void _forgetLayout();

    QString m_text;
    TextRole m_role;
    int m_maxLines;
    QString m_joined;
    QList<QTextLayout::FormatRange> m_formats;
    mutable std::unique_ptr<Laid> m_laid;
    mutable WidthMeasures m_heights;
    mutable TextStyle m_heightsStyle;
    mutable int m_layoutsMade = 0;
};

} // namespace norvash
