/*
 * Shows AI results waiting for review and counselling reservations without a record as two cards,
 * and lets the user skip or restore a reservation. Incoming data is copied into working lists, and
 * a rebuild then makes the whole widget tree again from those lists, the expansion flags and the
 * busy ids, so a change of state is followed by a rebuild to become visible. Skips and restores
 * run as coroutines that wait for the caller's action before they move an entry between the lists.
 * The widget may be destroyed during that wait, so they test a shared flag before touching it
 * again.
 */
#include "desktop/today/TodayCounselAssistCards.h"

#include "core/Async.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/LayoutContent.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>

namespace norvash {

namespace {

const QString kSkippedText = QStringLiteral("이 상담을 목록에서 뺐어요.");
const QString kSkipFailedText = QStringLiteral("목록에서 빼지 못했어요. 다시 시도해 주세요.");
const QString kUndoFailedText = QStringLiteral("되돌리지 못했어요. 다시 시도해 주세요.");
// Used when the message offers an undo, to give time to press it; messages without an undo keep
// the default time of showTodayMessage.
constexpr std::chrono::milliseconds kSkippedMessageTime{10'000};

// The reservation's title, or the student's name with " 학생 상담".
QString assistReservationTitle(const UnrecordedScheduleInput &schedule)
{
    // A missing title and one made of spaces both end up empty here, so both fall back to the
    // student's name.
    const QString title = schedule.title.value_or(QString()).trimmed();
    return title.isEmpty() ? schedule.studentName + QStringLiteral(" 학생 상담") : title;
}

// The locale is fixed to Korean, so the weekday is Korean whatever the system language is, as in
// "3월 5일 (목) 14:00". The moment is turned into local time first.
QString assistReservationWhen(const QDateTime &startsAt)
{
    return QLocale(QLocale::Korean).toString(startsAt.toLocalTime(), QStringLiteral("M월 d일 (ddd) HH:mm"));
}

// Removes all entries with the id and does nothing when there is none. The second case can happen
// when setData replaced the list while a skip or undo was waiting.
void assistDropId(QList<UnrecordedScheduleInput> &list, const QString &id)
{
    list.removeIf([&](const UnrecordedScheduleInput &entry) { return entry.id == id; });
}

// Asked before an append, so that a list which already got the entry from new data doesn't show it
// twice.
bool assistHasId(const QList<UnrecordedScheduleInput> &list, const QString &id)
{
    return std::any_of(list.begin(), list.end(), [&](const UnrecordedScheduleInput &entry) { return entry.id == id; });
}

// The padding has no left or right part because the rows bring their own side margins of 16; their
// divider lines can so run the full width of the content.
QWidget *assistCard(QWidget *inside, const QString &key)
{
    auto *card = new desktop::DCard(inside, QMargins(0, 4, 0, 4));
    card->setObjectName(key);
    return card;
}

// A card's text button: at least 48 high, medium-weight label.
QPushButton *assistTextButton(const QString &label, const QString &key, std::function<void()> onPressed)
{
    QPushButton *button = todayButton(label, key, "text", std::move(onPressed));
    button->setMinimumHeight(48);
    QFont font = button->font();
    font.setWeight(QFont::Medium);
    button->setFont(font);
    return button;
}

// A reservation row: the texts, then the buttons on the same line when the
// row is at least 440 wide, else on a second line at the end.
class AssistReservationRow final : public QWidget {
public:
    // Starts as one line; the first resize corrects this when the row is too narrow. With a
    // divider the bottom margin is 9 instead of 8, so the line painted in the last pixel row has
    // its own space and the row's inner spacing stays the same.
    AssistReservationRow(QWidget *texts, QWidget *buttons, bool divider)
        : m_buttons(buttons)
        , m_divider(divider)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
        m_layout->setSpacing(8);
        m_layout->addWidget(texts, 1);
        m_layout->addWidget(buttons, 0, Qt::AlignRight | Qt::AlignVCenter);
    }

    // The layout's direction is itself the state, so there is no separate flag to keep in step
    // with it.
    bool isOneLine() const { return m_layout->direction() == QBoxLayout::LeftToRight; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const QMargins margins = m_layout->contentsMargins();
        // The limit applies to the width inside the margins. With 16 on both sides, a row 472 wide
        // leaves 440 and stays on one line, while 471 leaves 439 and breaks into two.
        const int content = event->size().width() - margins.left() - margins.right();
        const bool oneLine = content >= TodayCounselAssistCards::oneLineRowWidth;
        // The layout is touched only when the mode changes, since changing it asks for a new
        // layout pass and doing so at each resize could keep the passes going.
        if (oneLine != isOneLine()) {
            m_layout->setDirection(oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
            m_layout->setAlignment(m_buttons, oneLine ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignRight);
            // On one line the texts take the spare width and push the buttons to the end. Stacked,
            // the same stretch would act on the height, so it is dropped.
            m_layout->setStretch(0, oneLine ? 1 : 0);
            // Two lines need more height than one, so the parent layout has to ask for the size
            // hint again.
            updateGeometry();
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_divider)
            return;
        QPainter painter(this);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(tokens::subtleFill));
    }

private:
    QBoxLayout *m_layout = nullptr;
    QWidget *m_buttons;
    bool m_divider;
};

} // namespace

// The layout is installed before setData is called, because that call already builds the first
// content into this widget.
TodayCounselAssistCards::TodayCounselAssistCards(std::shared_ptr<const TodayCounselAssistData> data,
                                                 TodayCounselAssistActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktop-today-assist"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setData(std::move(data));
}

// Running coroutines and the undo callback hold their own shared pointer to this flag, so it can
// still be read after the widget is gone and tells them to stop.
TodayCounselAssistCards::~TodayCounselAssistCards()
{
    *m_alive = false;
}

// Compares the pointers and not the contents: a new object with equal lists still replaces the
// working copies, and with them local moves that the new data doesn't contain. The same object
// returns early, which keeps those moves.
void TodayCounselAssistCards::setData(std::shared_ptr<const TodayCounselAssistData> data)
{
    if (data && data == m_data)
        return;
    // Null becomes an empty data object, so m_data is never null after the constructor and the
    // rebuild can read it without a check.
    m_data = data ? std::move(data) : std::make_shared<const TodayCounselAssistData>();
    m_unrecorded = m_data->unrecorded;
    m_skipped = m_data->skippedUnrecorded;
    _rebuild();
}

// Builds new content from the current state and swaps it for the old. Child widgets don't survive
// this, so anything that must outlast a rebuild, such as an expansion or a busy mark, belongs in a
// member of this class.
void TodayCounselAssistCards::_rebuild()
{
    const bool reviews = !m_data->pendingReviews.isEmpty();
    // Skipped entries alone keep the section, otherwise skipping the last open reservation would
    // also remove the way to bring it back.
    const bool reservations = !m_unrecorded.isEmpty() || !m_skipped.isEmpty();
    QWidget *content = nullptr;
    if (reviews || reservations) {
        content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (reviews) {
            column->addWidget(_sectionTitle(QStringLiteral("확인할 AI 정리")));
            column->addSpacing(10);
            column->addWidget(_reviewCard());
        }
        if (reviews && reservations)
            column->addSpacing(24);
        if (reservations) {
            column->addWidget(_sectionTitle(QStringLiteral("기록이 없는 상담")));
            column->addSpacing(10);
            column->addWidget(_unrecordedCard());
        }
        // The gap below is part of the content, so nothing is left of it when there are no cards.
        column->addSpacing(24);
    }
    replaceLayoutContent(this, content);
    m_content = content;
    // With nothing to show the whole widget hides, so it takes no room in the page's layout.
    setVisible(content != nullptr);
}

QWidget *TodayCounselAssistCards::_sectionTitle(const QString &text)
{
    auto *title = new SectionTitle(text);
    title->setObjectName(QStringLiteral("desktop-today-section-title"));
    return title;
}

// Reads straight from m_data, as reviews have no working copy: nothing here removes one, and a
// handled review disappears when new data arrives.
QWidget *TodayCounselAssistCards::_reviewCard()
{
    const QList<PendingAiReviewInput> &all = m_data->pendingReviews;
    // With 7 reviews, 5 rows show while collapsed and the button offers the other 2; with exactly
    // 5, all show and there is no button.
    const qsizetype shown = m_reviewsExpanded ? all.size() : qMin<qsizetype>(all.size(), collapsedCount);
    auto *inside = new QWidget;
    auto *rows = new QVBoxLayout(inside);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const bool more = all.size() > collapsedCount;
    for (qsizetype i = 0; i < shown; ++i) {
        const PendingAiReviewInput &item = all[i];
        // The last row has a line only if the button follows it, so the card doesn't end in a
        // divider.
        const bool divider = i + 1 < shown || more;
        // The id is copied into the callback, so a tap doesn't depend on the data object the row
        // was built from. Without an onOpenRecord action the tap does nothing.
        auto *row = new TodayTapRow(
            [this, id = item.recordId] {
                if (m_actions.onOpenRecord)
                    m_actions.onOpenRecord(id);
            },
            divider);
        row->setObjectName(QStringLiteral("desktop-pending-ai-") + item.recordId);
        row->setMinimumHeight(56);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
        line->setSpacing(10);
        line->addWidget(new desktop::DBadge(QStringLiteral("AI"), desktop::DBadgeVariant::violet, KitIcon::sparkle), 0,
                        Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new ElidedText(item.studentLabel + QStringLiteral(" · ") + item.kindLabel, TextRole::body);
        title->setObjectName(QStringLiteral("desktop-pending-ai-title"));
        title->setWeightOverride(500);
        texts->addWidget(title);
        auto *detail = new ElidedText(item.sourceLabel + QStringLiteral(" · ")
                                          + item.readyAt.toLocalTime().toString(QStringLiteral("M/d HH:mm")),
                                      TextRole::caption);
        detail->setObjectName(QStringLiteral("desktop-pending-ai-detail"));
        detail->setColorOverride(tokens::muted);
        texts->addWidget(detail);
        // The texts get all spare width and are the part that is shortened in a narrow window; the
        // badge and the chevron keep their size.
        line->addLayout(texts, 1);
        line->addWidget(new KitIconView(KitIcon::chevronRight, 16, QColor::fromRgba(tokens::hint)), 0,
                        Qt::AlignVCenter);
        row->setAccessibleName(title->text());
        rows->addWidget(row);
    }
    if (more) {
        // The flag is flipped before the rebuild, which reads it for both the row count and the
        // label.
        rows->addWidget(_moreButton(QStringLiteral("desktop-pending-ai-more"), all.size(), m_reviewsExpanded, [this] {
            m_reviewsExpanded = !m_reviewsExpanded;
            _rebuild();
        }));
    }
    return assistCard(inside, QStringLiteral("desktop-pending-ai-card"));
}

// Stacks the open reservations, the button for more, the toggle for skipped ones and, when opened,
// the skipped rows. With no open reservations the card begins with the toggle.
QWidget *TodayCounselAssistCards::_unrecordedCard()
{
    const qsizetype shown =
        m_unrecordedExpanded ? m_unrecorded.size() : qMin<qsizetype>(m_unrecorded.size(), collapsedCount);
    const bool more = m_unrecorded.size() > collapsedCount;
    const bool toggle = !m_skipped.isEmpty();
    auto *inside = new QWidget;
    auto *rows = new QVBoxLayout(inside);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // A line is also drawn under the last open row when a button follows, be it the one for more
    // or the toggle.
    for (qsizetype i = 0; i < shown; ++i)
        rows->addWidget(_reservationRow(m_unrecorded[i], false, i + 1 < shown || more || toggle));
    if (more) {
        QWidget *button = _moreButton(QStringLiteral("desktop-unrecorded-more"), m_unrecorded.size(),
                                      m_unrecordedExpanded, [this] {
                                          m_unrecordedExpanded = !m_unrecordedExpanded;
                                          _rebuild();
                                      });
        rows->addWidget(button);
    }
    if (toggle) {
        const QString label = m_skippedShown
            ? QStringLiteral("뺀 상담 접기")
            : QStringLiteral("뺀 상담 ") + QString::number(m_skipped.size()) + QStringLiteral("건 보기");
        // Unlike the open reservations, the skipped ones aren't cut at collapsedCount: once
        // opened, the whole list shows.
        QPushButton *button = assistTextButton(label, QStringLiteral("desktop-unrecorded-skipped-toggle"), [this] {
            m_skippedShown = !m_skippedShown;
            _rebuild();
        });
        rows->addWidget(button);
        if (m_skippedShown) {
            for (qsizetype i = 0; i < m_skipped.size(); ++i)
                rows->addWidget(_reservationRow(m_skipped[i], true, i + 1 < m_skipped.size()));
        }
    }
    return assistCard(inside, QStringLiteral("desktop-unrecorded-counsel-card"));
}

// Called only when total is above collapsedCount, so the number is at least 1: a total of 8 gives
// "3건 더 보기".
QWidget *TodayCounselAssistCards::_moreButton(const QString &key, qsizetype total, bool expanded,
                                              std::function<void()> toggle)
{
    const QString label =
        expanded ? QStringLiteral("접기") : QString::number(total - collapsedCount) + QStringLiteral("건 더 보기");
    return assistTextButton(label, key, std::move(toggle));
}

// Makes a row for either list: a skipped row gets the restore button, an open one gets writing and
// skipping. The callbacks hold a copy of the reservation, since the working lists can change while
// the row exists.
QWidget *TodayCounselAssistCards::_reservationRow(const UnrecordedScheduleInput &schedule, bool skippedRow,
                                                  bool divider)
{
    auto *texts = new QWidget;
    texts->setObjectName(QStringLiteral("desktop-unrecorded-texts"));
    auto *lines = new QVBoxLayout(texts);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto *title = new ElidedText(assistReservationTitle(schedule), TextRole::body);
    title->setObjectName(QStringLiteral("desktop-unrecorded-title"));
    title->setWeightOverride(500);
    lines->addWidget(title);
    auto *when = new ElidedText(assistReservationWhen(schedule.startsAt), TextRole::caption);
    when->setObjectName(QStringLiteral("desktop-unrecorded-when"));
    when->setColorOverride(tokens::muted);
    lines->addWidget(when);

    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("desktop-unrecorded-buttons"));
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(4);
    // Read once while the row is built, so a change to m_busy shows only after a rebuild. It
    // disables skip and restore; writing a record stays possible meanwhile.
    const bool busy = m_busy.contains(schedule.id);
    if (skippedRow) {
        QPushButton *restore = assistTextButton(QStringLiteral("다시 보이기"),
                                                QStringLiteral("desktop-unrecorded-restore-") + schedule.id,
                                                [this, schedule] {
                                                    // The click returns at once and the coroutine goes
                                                    // on by itself; its result reaches the user through
                                                    // the rebuilt lists or a message.
                                                    launchDetached(_restoreSkipped(schedule),
                                                                   QStringLiteral("today assist restore"));
                                                });
        restore->setEnabled(!busy);
        buttonRow->addWidget(restore);
    } else {
        QPushButton *write = todayButton(QStringLiteral("기록 남기기"),
                                         QStringLiteral("desktop-unrecorded-write-") + schedule.id, "filled",
                                         [this, schedule] {
                                             if (m_actions.onWriteRecord)
                                                 m_actions.onWriteRecord(schedule);
                                         });
        buttonRow->addWidget(write);
        QPushButton *skip = assistTextButton(QStringLiteral("목록에서 빼기"),
                                             QStringLiteral("desktop-unrecorded-skip-") + schedule.id,
                                             [this, schedule] {
                                                 launchDetached(_skip(schedule), QStringLiteral("today assist skip"));
                                             });
        skip->setEnabled(!busy);
        buttonRow->addWidget(skip);
    }
    auto *row = new AssistReservationRow(texts, buttons, divider);
    row->setObjectName((skippedRow ? QStringLiteral("desktop-unrecorded-skipped-") : QStringLiteral("desktop-unrecorded-"))
                       + schedule.id);
    row->setAccessibleName(title->text() + QStringLiteral(", ") + when->text());
    return row;
}

// Marks the reservation busy, waits for the action and moves the entry only after success; on
// failure both lists stay as they were. The parameter is taken by value so that the coroutine owns
// it: the row whose button started it is replaced by the first rebuild.
QCoro::Task<> TodayCounselAssistCards::_skip(UnrecordedScheduleInput schedule)
{
    // Copied before the first wait, because m_alive itself can't be read once the widget is
    // destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    // Leaves before the busy mark is set, so a missing action can't leave the id marked. The busy
    // test also stops a second skip of the same reservation while one is running.
    if (m_busy.contains(schedule.id) || !m_actions.onSkip)
        co_return;
    m_busy.insert(schedule.id);
    _rebuild();
    try {
        auto skip = m_actions.onSkip(schedule.id);
        co_await std::move(skip);
    } catch (...) {
        // A failure can arrive after the widget is gone too, so this path needs the same test
        // before it touches members.
        if (!*alive)
            co_return;
        m_busy.remove(schedule.id);
        _rebuild();
        _message(kSkipFailedText);
        co_return;
    }
    if (!*alive)
        co_return;
    m_busy.remove(schedule.id);
    assistDropId(m_unrecorded, schedule.id);
    // New data may have come in during the wait and may already list the entry as skipped, hence
    // the test.
    if (!assistHasId(m_skipped, schedule.id))
        m_skipped.append(schedule);
    _rebuild();
    // The message can still be showing after the widget is destroyed, so its callback tests the
    // flag before it uses this.
    _message(kSkippedText, [this, alive, schedule] {
        if (*alive)
            launchDetached(_undo(schedule), QStringLiteral("today assist undo"));
    });
}

// Serves both the message's undo and the restore button. It doesn't test m_busy: _restoreSkipped
// has already marked the id, so such a test would end that call before it did anything.
QCoro::Task<> TodayCounselAssistCards::_undo(UnrecordedScheduleInput schedule)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_actions.onUndoSkip)
        co_return;
    try {
        auto undo = m_actions.onUndoSkip(schedule.id);
        co_await std::move(undo);
    } catch (...) {
        // The exception ends here, so _restoreSkipped goes on after its wait and clears the busy
        // mark on failure as well.
        if (*alive)
            _message(kUndoFailedText);
        co_return;
    }
    if (!*alive)
        co_return;
    assistDropId(m_skipped, schedule.id);
    if (!assistHasId(m_unrecorded, schedule.id)) {
        m_unrecorded.append(schedule);
        // Puts the entry back by start time, latest first: 10:00 returning to 11:00 and 09:00
        // lands between them. The sort is stable, so with equal times the returned entry comes
        // after those already there.
        std::stable_sort(m_unrecorded.begin(), m_unrecorded.end(),
                         [](const UnrecordedScheduleInput &a, const UnrecordedScheduleInput &b) {
                             return a.startsAt > b.startsAt;
                         });
    }
    _rebuild();
}

// Wraps _undo in a busy mark, so the restore button is disabled during the wait. Success and
// failure are handled inside _undo; here the mark is only set and cleared.
QCoro::Task<> TodayCounselAssistCards::_restoreSkipped(UnrecordedScheduleInput schedule)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (m_busy.contains(schedule.id))
        co_return;
    m_busy.insert(schedule.id);
    _rebuild();
    auto undo = _undo(schedule);
    co_await std::move(undo);
    // _undo also returns normally when the widget was destroyed during its wait, so the flag has
    // to be tested again here.
    if (!*alive)
        co_return;
    m_busy.remove(schedule.id);
    _rebuild();
}

void TodayCounselAssistCards::_message(const QString &text, std::function<void()> undo)
{
    // Tested before the move, since an empty callback would give a button that can't do anything.
    if (undo)
        showTodayMessage(this, text, QStringLiteral("되돌리기"), std::move(undo), kSkippedMessageTime);
    else
        showTodayMessage(this, text);
}

} // namespace norvash
