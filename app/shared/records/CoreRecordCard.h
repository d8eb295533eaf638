#pragma once

#include "core/Clock.h"
#include "data/RecordQueryItems.h"
#include "ui/Typography.h"
#include "ui/WidthMeasures.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace norvash {

class ElidedText;
class SessionCoordinator;
class TranscribeProgress;

// Plain text in one style, at most `maxLines` lines with an ellipsis, in which
// every occurrence of the trimmed query (exact, case-sensitive, scanned from
// the left without overlap) is bold. Drawn with QTextLayout formats, never as
// markup. Lines break between words.
class _HighlightedText final : public QWidget {
    Q_OBJECT
public:
    _HighlightedText(QString text, std::optional<QString> query, TextStyle style, int maxLines,
                     QWidget *parent = nullptr);
    ~_HighlightedText() override;

    const QString &text() const { return m_text; }
    void setTextStyle(const TextStyle &style);
    // The bold runs as (start, length) in the text.
    const QList<std::pair<qsizetype, qsizetype>> &boldRuns() const { return m_boldRuns; }
    // Whether the text needs more lines than it may show at the width.
    bool isElided() const;

    // The number of lines the text takes at the width in the style, counting
    // no further than `limit`.
    static int lineCount(const QString &text, const TextStyle &style, qreal width, int limit);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QList<std::pair<qsizetype, qsizetype>> m_boldRuns;
    TextStyle m_style;
    int m_maxLines;
    mutable WidthMeasures m_heights;
    // The lines as last painted, kept for the next paint at that width.
    struct Laid;
    void _layOut(Laid &laid, const QFont &font) const;
    std::unique_ptr<Laid> m_laid;
};

struct CoreRecordCardOptions {
    // Shown as "학생 붙이기" while the record has no student.
    std::function<void()> onAttachStudent;
    // Highlighted in the student line, the headline and the preview.
    std::optional<QString> searchQuery;
    // Set on a student's own timeline.
    std::optional<QString> focusStudentId;
    // Shown as "취소" while the recording waits for the phone.
    std::function<void()> onCancelPhoneRelay;
    // Shown as the body when the record's own body is empty (the saved
    // counselling text of its session).
    std::optional<QString> fallbackBody;
    // Null: the system clock.
    Clock *clock = nullptr;
};

// The card of one record in every record list: kind, students and date, the
// record number, one headline (status, summary or body), the on-device
// transcription progress, a body preview and the strength, concern and risk
// badges. The whole card is one button that runs `onTap`.
class CoreRecordCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr int radius = 12;
    // The date label's largest share of the content width.
    static constexpr double dateShare = 0.45;
    // A card shows at most two lines of the body: this much of its start
    // (after white space) is enough for them at any width, so a list of
    // cards reads no more of a body than this.
    static constexpr int shownBodyLength = 2000;

    CoreRecordCard(RecordQueryItem item, std::function<void()> onTap, CoreRecordCardOptions options = {},
                   QWidget *parent = nullptr);
    ~CoreRecordCard() override;

    const RecordQueryItem &item() const { return m_item; }
    // What the card decided at its last build.
    std::optional<QString> status() const { return m_status; }
    QString headline() const { return m_headline; }
    bool isRecordNumberShown() const;

    // "함께 …" on a timeline, all names otherwise; none without students
    // (or with only the focus student).
    static std::optional<QString> _studentLine(const RecordQueryItem &item,
                                               const std::optional<QString> &focusStudentId);
    // Whether the body is worth showing under the summary headline.
    static bool _showPreview(const QString &cardBody, const TextStyle &previewStyle, const QString &summary,
                             qreal contentWidth, const std::optional<QString> &searchQuery);

    Q_INVOKABLE void accessiblePress();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    class _HeaderRow;
    void _build();
    // Rebuilds after the current event: a theme change reaches the card while
    // its sender still walks the card's children.
    void _scheduleBuild();
    void _refreshRecordNumber();
    void _refreshPreview();

    RecordQueryItem m_item;
    std::function<void()> m_onTap;
    CoreRecordCardOptions m_options;
    Clock &m_clock;
    // The start of the body that the card can show (cardText), and whether
    // the whole body holds the search word.
    QString m_cardBody;
    bool m_bodyHasQuery = false;
    QString m_summary;
    std::optional<QString> m_status;
    QString m_headline;
    QWidget *m_content = nullptr;
    QWidget *m_recordNumber = nullptr;
    _HighlightedText *m_preview = nullptr;
    bool m_pressed = false;
    bool m_buildQueued = false;
    AppFontSize m_builtStep = AppFontSize::step3;
    int m_previewWidth = -1;
};

} // namespace norvash
