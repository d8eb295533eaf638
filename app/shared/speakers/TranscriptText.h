#pragma once

#include "ui/Typography.h"
#include "ui/WidthMeasures.h"

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <atomic>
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
//
// A long text without a line limit (a chat of several megabytes) is broken
// into lines on a worker, at the width the widget is shown at: until the
// lines come back the heights are estimates and a muted "불러오는 중…" line is
// drawn, and a width with no lines of its own is estimated from the lines
// known at another.
class TranscriptText final : public QWidget {
    Q_OBJECT
public:
    // Texts longer than this (in UTF-16 units, word joiners included) are
    // broken into lines on a worker unless a line limit stops them early.
    static constexpr qsizetype kLaidOutAside = 20000;

    explicit TranscriptText(const QString &text = QString(), TextRole role = TextRole::body, int maxLines = 0,
                            QWidget *parent = nullptr);
    ~TranscriptText() override;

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

    // How many times the text has been broken into lines (on a worker,
    // counted once its lines are taken).
    int layoutsMade() const { return m_layoutsMade; }
    // Whether a worker is breaking the text into lines.
    bool isLayingOut() const { return m_job != nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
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

    // Where each line starts and how long it is, for a long text broken into
    // lines on a worker.
    struct Breaks {
        TextStyle style;
        int width = 0;
        quint64 generation = 0;
        bool stopped = false;
        QList<QPair<int, int>> lines;
    };
    using BreaksJob = QFutureWatcher<std::shared_ptr<const Breaks>>;
    bool _laysOutAside() const;
    // Starts a worker for the current width unless its lines are known or
    // being made; a worker for a width or text no longer current is stopped
    // and the next one starts when it has ended.
    void _wantLines();
    void _startLines();
    void _takeLines(const std::shared_ptr<const Breaks> &breaks);
    int _estimatedLines(int width, const TextStyle &style) const;
    void _paintAside(QPainter &painter, const QRect &exposed, const TextStyle &style);

    QString m_text;
    TextRole m_role;
    int m_maxLines;
    QString m_joined;
    QList<QTextLayout::FormatRange> m_formats;
    mutable std::unique_ptr<Laid> m_laid;
    mutable WidthMeasures m_heights;
    mutable TextStyle m_heightsStyle;
    mutable int m_layoutsMade = 0;

    int m_paragraphs = 1;
    // Bumped whenever the lines made so far no longer hold.
    quint64 m_generation = 0;
    std::shared_ptr<const Breaks> m_breaks;
    QPointer<BreaksJob> m_job;
    int m_jobWidth = 0;
    quint64 m_jobGeneration = 0;
    TextStyle m_jobStyle;
    std::shared_ptr<std::atomic_bool> m_jobStop;
    bool m_startQueued = false;
    // The mean advance of one UTF-16 unit of the text, for estimates.
    mutable double m_unitAdvance = 0;
    mutable TextStyle m_unitAdvanceStyle;
};

} // namespace norvash
