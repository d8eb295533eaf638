/*
 * Shows the detail and edit dialogs of a counselling reservation and decides how its status reads.
 * Both dialogs hold a copy of the schedule taken when they opened, and their button handlers
 * launch detached coroutines that write through the store or lead on to another screen. A write
 * runs through a MutationController, whose callback passes the busy flag to the dismissal guard
 * and the buttons, and the dialog closes once the write has succeeded. Dialogs, widgets and the
 * store can go away while a coroutine waits, so they are held in QPointers and tested again after
 * the wait.
 */
#include "desktop/schedules/ScheduleDialogs.h"

#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/RecordLabels.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DialogHost.h"
#include "ui/FormDismissal.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace norvash {

namespace {

// A 16-pixel line icon painted in the given colour.
enum class ActionIcon { trash, checklist };

QIcon actionIcon(ActionIcon kind, QRgb color)
{
    // 32 device pixels at ratio 2 make a logical canvas of 16 by 16, which is the space the
    // coordinates below use. The ratio has to be set before the painter opens on the pixmap.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined content, so it is cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(color), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case ActionIcon::trash:
        painter.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
        painter.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 2.5));
        painter.drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
        painter.drawLine(QPointF(9.5, 2.5), QPointF(9.5, 4.5));
        painter.drawRoundedRect(QRectF(4.5, 4.5, 7, 9), 1.5, 1.5);
        painter.drawLine(QPointF(7, 7), QPointF(7, 11));
        painter.drawLine(QPointF(9, 7), QPointF(9, 11));
        break;
    case ActionIcon::checklist:
        painter.drawPolyline(QPolygonF(QList<QPointF>{{2, 4.5}, {3.5, 6}, {6, 3}}));
        painter.drawPolyline(QPolygonF(QList<QPointF>{{2, 10.5}, {3.5, 12}, {6, 9}}));
        painter.drawLine(QPointF(8.5, 4.5), QPointF(14, 4.5));
        painter.drawLine(QPointF(8.5, 10.5), QPointF(14, 10.5));
        break;
    }
    return QIcon(pixmap);
}

// The action widgets come back as plain QWidgets with the button somewhere inside. The search
// covers descendants and not the widget itself, and gives null when there is no such button.
QPushButton *buttonOf(QWidget *action)
{
    return action ? action->findChild<QPushButton *>() : nullptr;
}

// The locale is fixed, so the weekday comes out in Korean whatever the system language: Wednesday
// 5 March reads "3월 5일 (수)".
QString detailDate(const QDateTime &date)
{
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(date.date(), QStringLiteral("M월 d일 (ddd)"));
}

// With 10 minutes and one-tap recording on, this gives "10분 전 · 원탭 녹음".
QString reminderText(const Schedule &schedule)
{
    QString text = QString::number(schedule.notifyMinutesBefore) + u"분 전";
    if (schedule.oneTapRecord)
        text += u" · 원탭 녹음";
    return text;
}

// The hour and minute of "H:mm": exactly two parts that read as integers.
std::optional<std::pair<int, int>> hourMinuteOf(const QString &text)
{
    // "9:05" gives 9 and 5. "9" and "9:05:00" fail on the number of parts, and "9:" fails because
    // its second part is empty. Ranges are not checked here, so "25:30" passes as 25 and 30 and
    // the caller decides what that means.
    const QStringList parts = text.split(u':');
    if (parts.size() != 2)
        return std::nullopt;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts[0].toInt(&hourOk);
    const int minute = parts[1].toInt(&minuteOk);
    if (!hourOk || !minuteOk)
        return std::nullopt;
    return std::pair{hour, minute};
}

// Stricter than hourMinuteOf: the pair must also be a time of day, so "25:30" gives none. Both
// callers supply their own fallback with value_or.
std::optional<QTime> timeOf(const QString &text)
{
    const std::optional<std::pair<int, int>> parts = hourMinuteOf(text);
    if (!parts)
        return std::nullopt;
    const QTime time(parts->first, parts->second);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// Takes every row out of the layout at once; the widgets go later, as one
// of them may be sending the event that got here.
void clearRows(QLayout *layout)
{
    // takeAt hands over the layout item, which is why it is deleted here. Deleting it leaves its
    // widget alive, so the widget is dealt with separately first.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Detaching at once keeps the old row out of child lookups by object name, which the
            // new row reuses while the old one still waits for deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// --- detail --------------------------------------------------------------------------

class ScheduleDetailContent final : public QWidget {
public:
    // The store connection uses this widget as its context, so it ends when either side is
    // destroyed. The first rebuild runs before a caller can assign onLinkChanged, so the opening
    // link state is not reported through it.
    ScheduleDetailContent(Schedule schedule, DemoStore &store)
        : m_schedule(std::move(schedule))
        , m_store(&store)
    {
        setObjectName(QStringLiteral("desktop-schedule-detail"));
        m_rows = new QVBoxLayout(this);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(12);
        rebuild();
        connect(&store, &DemoStore::changed, this, [this] { rebuild(); });
    }

    // Works from the stored copy of the schedule, so a store change can alter the badge, the
    // reminder row and the link report, but not the date, title or memo shown.
    void rebuild()
    {
        clearRows(m_rows);
        // The old rows are already gone by now, so without a store the widget stays empty.
        if (!m_store)
            return;
        // The time is read afresh for the rebuild. This class starts no timer, so a reservation
        // whose start goes by while the dialog is open changes its badge at the next store change.
        const bool passed = _scheduleHasPassed(m_schedule, m_store->now());
        const _ScheduleLinkState link = _scheduleLinkState(*m_store, m_schedule);
        m_rows->addWidget(_kv(QStringLiteral("일시"), detailDate(m_schedule.date) + u"  " + m_schedule.time));
        m_rows->addWidget(_kv(QStringLiteral("유형"), m_schedule.title));
        const QString memo = m_schedule.preMemo.value_or(QString());
        // A missing memo and an empty one look the same here: both show the dash.
        m_rows->addWidget(_kv(QStringLiteral("사전 메모"), memo.isEmpty() ? QStringLiteral("—") : memo));
        if (!passed)
            m_rows->addWidget(_kv(QStringLiteral("알림"), reminderText(m_schedule)));
        auto *badges = new QWidget;
        badges->setObjectName(QStringLiteral("desktop-schedule-badges"));
        auto *row = new QHBoxLayout(badges);
        row->setContentsMargins(0, 4, 0, 0);
        row->setSpacing(6);
        const _ScheduleStatus status = _scheduleStatus(link, passed);
        auto *statusBadge = new desktop::DBadge(status.label, status.variant);
        statusBadge->setObjectName(QStringLiteral("desktop-schedule-status"));
        row->addWidget(statusBadge);
        if (m_schedule.fromExcel) {
            auto *excel = new desktop::DBadge(QStringLiteral("엑셀"), desktop::DBadgeVariant::memo);
            excel->setObjectName(QStringLiteral("desktop-schedule-excel"));
            row->addWidget(excel);
        }
        // The stretch takes the spare width, so the badges keep their own size at the left.
        row->addStretch(1);
        m_rows->addWidget(badges);
        // Reported last, after the rows are in place. The callback can be empty, and calling an
        // empty std::function would throw.
        if (onLinkChanged)
            onLinkChanged(link.linked());
    }

    // Tells the dialog whether linked sessions exist, which decides if the record button is shown.
    std::function<void(bool linked)> onLinkChanged;

private:
    Schedule m_schedule;
    // The store can be destroyed while the dialog is open; the pointer then turns null and rebuild
    // stops early.
    QPointer<DemoStore> m_store;
    QVBoxLayout *m_rows;
};

// The detail's buttons and the busy state they share.
struct DetailActions {
    // The dialog owns the buttons, while this struct is shared with callbacks that may outlive
    // them, so the pointers clear themselves.
    QPointer<QPushButton> remove;
    QPointer<QPushButton> edit;
    QPointer<QPushButton> brief;
    QPointer<QPushButton> record;
    bool busy = false;
    bool linked = false;

    // Applies both flags to the buttons that exist. It runs after a change of either flag and once
    // when the dialog is built, so callers set the flag first and then call it.
    void sync()
    {
        if (remove) {
            remove->setEnabled(!busy);
            remove->setText(busy ? QStringLiteral("삭제 중…") : QStringLiteral("삭제"));
        }
        // Brief stays null when the dialog offers no preparation button, so the pointers are
        // tested one by one.
        for (QPushButton *button : {edit.data(), brief.data(), record.data()})
            if (button)
                button->setEnabled(!busy);
        // A reservation with a linked session offers no new record. The button's parent is hidden
        // rather than the button, so that the wrapper around it does not keep its place among the
        // actions.
        if (record && record->parentWidget())
            record->parentWidget()->setVisible(!linked);
    }
};

// Asks, removes, then closes the detail. The parameters are taken by value because the coroutine
// goes on after the click handler that launched it has returned.
QCoro::Task<> deleteSchedule(QPointer<ModalOverlay> dialog, QPointer<QWidget> content, Schedule schedule,
                             QPointer<DemoStore> store, std::shared_ptr<MutationController> controller)
{
    // Stops a second click from asking again while a removal is running.
    if (!dialog || controller->isBusy())
        co_return;
    auto confirm = _confirmScheduleDelete(dialog->card());
    const bool confirmed = co_await std::move(confirm);
    // The dialog or the store may have gone while the question was open, so the earlier test no
    // longer counts.
    if (!confirmed || !dialog || dialog->isClosing() || !store)
        co_return;
    auto run = controller->run(content, [store, schedule]() -> QCoro::Task<> {
        // Throwing rather than returning keeps a vanished store from looking like a finished
        // removal.
        if (!store)
            throw StateException(QStringLiteral("Schedule is no longer available."));
        auto removing = store->removeSchedule(schedule);
        co_await std::move(removing);
    });
    const bool removed = co_await std::move(run);
    // When the removal did not succeed the detail stays open, so it can be tried again.
    if (removed && dialog && !dialog->isClosing())
        dialog->pop();
}

// --- edit ----------------------------------------------------------------------------

struct EditState {
    // The reservation as it was when the dialog opened. It is not edited, because dirty() compares
    // against it and the save passes it on as the original.
    Schedule schedule;
    QPointer<DemoStore> store;
    std::optional<QString> studentId;
    QDateTime date;
    // The start as text. The time part of the date field is separate from it and is not what the
    // time row shows.
    QString time;
    // The memo being edited lives in the text box itself. Once that is gone, memoText falls back
    // to the stored memo, which counts as unchanged.
    QPointer<QPlainTextEdit> memo;
    bool busy = false;

    QString memoText() const { return memo ? memo->toPlainText() : schedule.preMemo.value_or(QString()); }
    // A missing stored memo equals an empty text box. The text is compared untrimmed, so an added
    // trailing space counts as a change.
    bool dirty() const
    {
        return studentId != schedule.studentId || date != schedule.date || time != schedule.time ||
               memoText() != schedule.preMemo.value_or(QString());
    }
};

class ScheduleEditContent final : public QWidget {
public:
    // The memo box is built once, outside m_selects. Rebuilding therefore replaces the three
    // choice rows and leaves typed text, cursor and focus in the memo alone.
    ScheduleEditContent(std::shared_ptr<EditState> state, Clock &clock)
        : m_state(std::move(state))
        , m_clock(&clock)
    {
        setObjectName(QStringLiteral("desktop-schedule-editor"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        m_selects = new QWidget(this);
        auto *selects = new QVBoxLayout(m_selects);
        selects->setContentsMargins(0, 0, 0, 0);
        selects->setSpacing(10);
        column->addWidget(m_selects);
        auto *label = new KoreanWordText(QStringLiteral("사전 메모"), TextRole::controlLabel, this);
        label->setWeightOverride(600);
        column->addWidget(label);
        auto *memo = new QPlainTextEdit(this);
        memo->setObjectName(QStringLiteral("desktop-schedule-edit-memo"));
        memo->setTabChangesFocus(true);
        memo->setPlainText(m_state->schedule.preMemo.value_or(QString()));
        memo->setFont(appText(this).body().toFont());
        const QFontMetrics metrics(memo->font());
        // Room for three lines plus the document margin and frame on both sides and 4 spare
        // pixels. With a line spacing of 20, a margin of 4 and a frame of 1 that is 60 + 8 + 2 + 4
        // = 74.
        memo->setFixedHeight(3 * metrics.lineSpacing() + int(2 * memo->document()->documentMargin()) +
                             2 * memo->frameWidth() + 4);
        // Set before the rebuild below, which reaches the memo through the shared state to set its
        // read-only flag.
        m_state->memo = memo;
        column->addWidget(new MacSelectAllShortcut(memo, memo, this));
        rebuild();
    }

    // Empty during the constructor's rebuild. _editSchedule assigns it afterwards and so has to
    // bring the buttons up to date once by itself.
    std::function<void()> onChanged;

    // Runs after a choice and whenever the busy flag changes, and finishes by telling the dialog
    // to update its buttons.
    void rebuild()
    {
        auto *selects = static_cast<QVBoxLayout *>(m_selects->layout());
        clearRows(selects);
        QPointer<ScheduleEditContent> self(this);
        const bool busy = m_state->busy;
        // An unset or unknown student gives null, and the row then shows the name kept in the
        // reservation.
        StudentPtr student = m_state->store ? m_state->store->studentForId(m_state->studentId) : nullptr;
        // Turns one of the choose steps into a click handler. Busy is tested again at the click,
        // since a save may have begun after the handler was made.
        auto pick = [self](QCoro::Task<> (ScheduleEditContent::*step)()) {
            return [self, step] {
                if (self && !self->m_state->busy)
                    launchDetached((self->*step)(), QStringLiteral("schedule edit choice"));
            };
        };
        // While a save runs the rows get an empty handler, so they show their values but start no
        // picker.
        auto *studentRow = new DSelectRow(QStringLiteral("학생"), student ? student->name : m_state->schedule.studentName,
                                          busy ? std::function<void()>() : pick(&ScheduleEditContent::chooseStudent));
        studentRow->setObjectName(QStringLiteral("desktop-schedule-edit-student"));
        selects->addWidget(studentRow);
        auto *dateRow = new DSelectRow(QStringLiteral("날짜"), m_state->date.toString(QStringLiteral("yyyy.MM.dd")),
                                       busy ? std::function<void()>() : pick(&ScheduleEditContent::chooseDate));
        dateRow->setObjectName(QStringLiteral("desktop-schedule-edit-date"));
        selects->addWidget(dateRow);
        auto *timeRow = new DSelectRow(QStringLiteral("시간"), clockLabel(m_state->time),
                                       busy ? std::function<void()>() : pick(&ScheduleEditContent::chooseTime));
        timeRow->setObjectName(QStringLiteral("desktop-schedule-edit-time"));
        selects->addWidget(timeRow);
        if (m_state->memo)
            m_state->memo->setReadOnly(busy);
        if (onChanged)
            onChanged();
    }

    QCoro::Task<> chooseStudent()
    {
        // Taken before the wait, because this editor may be destroyed while the picker is open.
        // After the wait no member may be touched until self has been tested.
        QPointer<ScheduleEditContent> self(this);
        if (!m_state->store)
            co_return;
        QList<std::pair<QString, QString>> options;
        // The id is the value that comes back, and the label is for reading: number 3 appears as
        // "3번 · " and the name.
        for (const StudentPtr &student : m_state->store->students())
            if (student)
                options.append({student->id, QString::number(student->number) + u"번 · " + student->name});
        auto select = showDSelect<QString>(this, m_state->studentId, std::move(options), QStringLiteral("학생"));
        const std::optional<QString> chosen = co_await std::move(select);
        // No choice means the picker was left without one; the earlier student then stays.
        if (!self || !chosen)
            co_return;
        m_state->studentId = *chosen;
        rebuild();
    }

    QCoro::Task<> chooseDate()
    {
        QPointer<ScheduleEditContent> self(this);
        auto pickDate = showDCalendarPicker(this, QDate(2020, 1, 1), m_state->date.date(), QDate(2100, 1, 1), *m_clock);
        const std::optional<QDate> chosen = co_await std::move(pickDate);
        if (!self || !chosen)
            co_return;
        // The time of day is carried over, so a new choice moves only the day. The reservation's
        // start hour is in the separate time text and is not affected.
        m_state->date = QDateTime(*chosen, m_state->date.time());
        rebuild();
    }

    QCoro::Task<> chooseTime()
    {
        QPointer<ScheduleEditContent> self(this);
        // A time text that is not a time of day opens the picker at 00:00.
        const QTime current = timeOf(m_state->time).value_or(QTime(0, 0));
        auto pickTime = showDTimePicker(this, current, QStringLiteral("시간 선택"));
        const std::optional<QTime> chosen = co_await std::move(pickTime);
        if (!self || !chosen)
            co_return;
        // Written with two digits for both parts, so five past nine is stored as "09:05", which
        // hourMinuteOf reads back.
        m_state->time = chosen->toString(QStringLiteral("HH:mm"));
        rebuild();
    }

private:
    // Shared with the dialog's buttons and its dismissal check, so a choice written here is
    // visible to them at once.
    std::shared_ptr<EditState> m_state;
    // Not owned. The clock has to outlive the editor, since it is used when the date picker opens.
    Clock *m_clock;
    QWidget *m_selects;
};

} // namespace

// --- rules ---------------------------------------------------------------------------

_ScheduleLinkState _scheduleLinkState(const DemoStore &store, const Schedule &schedule)
{
    // A reservation can have sessions in different states, so the flags are independent:
    // "confirmed" with "recording" sets two of them. A status not named below sets none, and
    // linked() stays false if there is nothing else.
    const QSet<QString> statuses = store.linkedSessionStatusesFor(schedule);
    _ScheduleLinkState state;
    state.confirmed = statuses.contains(QStringLiteral("confirmed"));
    state.reviewNeeded = statuses.contains(QStringLiteral("draft_ready"));
    state.inProgress = statuses.contains(QStringLiteral("recording")) || statuses.contains(QStringLiteral("processing")) ||
                       statuses.contains(QStringLiteral("options_pending"));
    return state;
}

bool _scheduleHasPassed(const Schedule &schedule, const QDateTime &now)
{
    // Uses the unchecked pair rather than timeOf, because an hour past 23 is still given a meaning
    // below.
    const std::optional<std::pair<int, int>> parts = hourMinuteOf(schedule.time);
    if (!parts)
        return false;
    // Out-of-range values roll over, as a clock would read them.
    const QDateTime start =
        QDateTime(schedule.date.date(), QTime(0, 0)).addSecs(qint64(parts->first) * 3600 + qint64(parts->second) * 60);
    // "25:30" is 91800 seconds after midnight, so it starts at 01:30 on the next day. The
    // comparison is strict: a reservation starting exactly now has not passed.
    return start < now;
}

// The first match wins, so the order is the rule. A confirmed record outranks the passed date, and
// the passed date outranks review and processing: a past reservation with a draft ready reads "지난
// 일정", although it still counts as linked.
_ScheduleStatus _scheduleStatus(const _ScheduleLinkState &link, bool passed)
{
    using desktop::DBadgeVariant;
    if (link.confirmed)
        return {QStringLiteral("기록 ✓"), DBadgeVariant::green};
    if (passed)
        return {QStringLiteral("지난 일정"), DBadgeVariant::neutral};
    if (link.reviewNeeded)
        return {QStringLiteral("검토 필요"), DBadgeVariant::apricot};
    if (link.inProgress)
        return {QStringLiteral("처리 중"), DBadgeVariant::violet};
    return {QStringLiteral("예정"), DBadgeVariant::neutral};
}

// Returned without a parent; the layout it is added to takes it over. The label is part of the
// object name, so rows can be told apart.
QWidget *_kv(const QString &label, const QString &value)
{
    auto *row = new QWidget;
    row->setObjectName(u"desktop-schedule-kv-" + label);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *key = new ElidedText(label, TextRole::body, row);
    key->setObjectName(QStringLiteral("desktop-schedule-kv-label"));
    key->setWeightOverride(600);
    key->setColorOverride(tokens::muted);
    // 84 at the middle text size, scaled with the teacher's text size.
    const double scale = appText(row).body().pixelSize / AppSemanticTypography::forSize(AppFontSize::step3).body().pixelSize;
    // If the body text is 18 pixels and the middle size 16, the scale is 1.125 and the column
    // becomes 84 × 1.125 = 94.5, rounded to 95. The fixed width lines up the values of
    // neighbouring rows.
    key->setFixedWidth(int(std::lround(84 * scale)));
    // Aligned to the top, so the label stays beside the first line when the value wraps.
    layout->addWidget(key, 0, Qt::AlignTop);
    auto *text = new KoreanWordText(value, TextRole::body, row);
    text->setObjectName(QStringLiteral("desktop-schedule-kv-value"));
    layout->addWidget(text, 1);
    return row;
}

// Asks and nothing more; the removal is left to deleteSchedule.
QCoro::Task<bool> _confirmScheduleDelete(QWidget *context)
{
    auto ask = showDConfirm(context, QStringLiteral("삭제"), QStringLiteral("삭제한 일정은 휴지통에서 복원할 수 있어요."),
                            QStringLiteral("상담 일정을 삭제할까요?"));
    const bool confirmed = co_await std::move(ask);
    co_return confirmed;
}

// --- dialogs -------------------------------------------------------------------------

QCoro::Task<> showScheduleDetail(QWidget *context, Schedule schedule, DemoStore *givenStore)
{
    if (!context)
        co_return;
    DemoStore &store = givenStore ? *givenStore : DemoStore::instance();
    QPointer<DemoStore> storePointer(&store);
    // The handlers below use the opener after the detail has closed, when it may be gone as well.
    QPointer<QWidget> opener(context);
    // Owned by this coroutine, which stays suspended until the dialog has closed, so the raw
    // pointer in the options remains valid for that time.
    auto busy = std::make_unique<DismissalGuard>();
    QPointer<DismissalGuard> busyPointer(busy.get());
    auto actions = std::make_shared<DetailActions>();
    // A removal in progress blocks dismissal and disables the buttons; the same callback lifts
    // both when it ends.
    auto controller = std::make_shared<MutationController>([busyPointer, actions](bool value) {
        if (busyPointer)
            busyPointer->setValue(value);
        actions->busy = value;
        actions->sync();
    });
    // Fixed when the dialog opens.
    const bool offersBrief = schedule.studentId && schedule.id && !_scheduleHasPassed(schedule, store.now());

    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.dismissalGuard = busy.get();
    const QString title = schedule.studentName + u" · " + schedule.title;
    // Copies what it captures, because the button handlers made inside run long after this call.
    auto shown = showDModalAny(context, title, [=](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *content = new ScheduleDetailContent(schedule, *storePointer);
        QPointer<QWidget> contentPointer(content);
        DModalParts parts;
        parts.body = content;

        QWidget *remove = dDestructiveButton(QStringLiteral("삭제"), [=] {
            launchDetached(deleteSchedule(dialog, contentPointer, schedule, storePointer, controller),
                           QStringLiteral("schedule delete"));
        });
        actions->remove = buttonOf(remove);
        actions->remove->setObjectName(QStringLiteral("desktop-schedule-delete"));
        actions->remove->setIcon(actionIcon(ActionIcon::trash, tokens::destructiveText));
        parts.leadingAction = remove;

        QWidget *edit = dAssistiveButton(&overlay, QStringLiteral("고치기"), true, [=] {
            // Pressing the button is ignored during a removal, so the dialog cannot be swapped for
            // the editor halfway through a write.
            if (!dialog || dialog->isClosing() || actions->busy)
                return;
            dialog->pop();
            // After this frame, so that the edit dialog opens once the detail has gone.
            QTimer::singleShot(0, [opener, schedule, storePointer] {
                // Tested inside the timer callback, since either may be destroyed before it fires.
                if (opener && storePointer)
                    launchDetached(_editSchedule(opener, schedule, *storePointer), QStringLiteral("schedule edit"));
            });
        });
        actions->edit = buttonOf(edit);
        actions->edit->setObjectName(QStringLiteral("desktop-schedule-edit"));
        parts.actions.append(edit);

        // A brief needs a student, an id and a start that has not passed. The handler below
        // dereferences the id on the strength of this test.
        if (offersBrief) {
            QWidget *brief = dAssistiveButton(&overlay, QStringLiteral("상담 준비"), true, [=] {
                if (!dialog || dialog->isClosing() || actions->busy)
                    return;
                dialog->pop();
                // The shell is looked up from the opener and not from the dialog, which has just
                // been closed.
                if (DesktopShell *shell = opener ? DesktopShell::of(opener) : nullptr)
                    launchDetached(shell->openCounselBrief(*schedule.id), QStringLiteral("counsel brief"));
            });
            actions->brief = buttonOf(brief);
            actions->brief->setObjectName(QStringLiteral("desktop-schedule-counsel-brief"));
            actions->brief->setIcon(actionIcon(ActionIcon::checklist, tokens::strongSecondary));
            parts.actions.append(brief);
        }

        QWidget *record = dFilledButton(QStringLiteral("기록 남기기"), [=] {
            if (!dialog || dialog->isClosing() || actions->busy || !storePointer)
                return;
            DraftContext draft;
            draft.scheduleId = schedule.id;
            draft.studentId = schedule.studentId;
            draft.studentName = schedule.studentName;
            // The time text decides the hour, so "14:30" gives 14:30 on the reservation's day. If
            // the text is not a time of day, the time held in the date field is used.
            draft.at = QDateTime(schedule.date.date(), timeOf(schedule.time).value_or(schedule.date.time()));
            draft.preMemo = schedule.preMemo;
            // The draft goes into the store before the text counsel opens, so student, time and
            // memo are there by then.
            storePointer->setDraftContext(std::move(draft));
            dialog->pop();
            if (DesktopShell *shell = opener ? DesktopShell::of(opener) : nullptr)
                launchDetached(shell->openTextCounsel(std::nullopt, true), QStringLiteral("text counsel"));
        });
        actions->record = buttonOf(record);
        actions->record->setObjectName(QStringLiteral("desktop-schedule-record"));
        parts.actions.append(record);

        // Later store changes arrive here, so the record button disappears when a session is
        // linked while the detail is open.
        content->onLinkChanged = [actions](bool linked) {
            actions->linked = linked;
            actions->sync();
        };
        // The content's first rebuild ran before the callback above was assigned, so the opening
        // state is worked out once more here.
        actions->linked = _scheduleLinkState(*storePointer, schedule).linked();
        actions->sync();
        return parts;
    }, options);
    // Waiting here keeps the guard in this frame alive until the dialog has closed.
    co_await std::move(shown);
}

// The store reference is put into a QPointer before the first wait and not used after it. A clock
// passed in must live as long as the dialog.
QCoro::Task<> _editSchedule(QWidget *context, Schedule schedule, DemoStore &store, Clock *clock)
{
    if (!context)
        co_return;
    auto state = std::make_shared<EditState>();
    state->schedule = schedule;
    state->store = &store;
    state->studentId = schedule.studentId;
    // A reservation without a student starts with the first in the list. If there is none, the id
    // stays unset and saving remains disabled.
    if (!state->studentId && !store.students().isEmpty() && store.students().first())
        state->studentId = store.students().first()->id;
    state->date = schedule.date;
    state->time = schedule.time;

    auto busy = std::make_unique<DismissalGuard>();
    QPointer<DismissalGuard> busyPointer(busy.get());
    // First is the cancel button and second the save button. The pair is shared because the
    // handlers exist before the buttons do.
    auto buttons = std::make_shared<std::pair<QPointer<QPushButton>, QPointer<QPushButton>>>();
    // Filled when the dialog is built. The controller below needs a way to reach the editor, which
    // does not exist yet.
    auto content = std::make_shared<QPointer<ScheduleEditContent>>();
    auto syncButtons = [state, buttons] {
        if (QPushButton *cancel = buttons->first)
            cancel->setEnabled(!state->busy);
        if (QPushButton *save = buttons->second) {
            save->setText(state->busy ? QStringLiteral("저장 중…") : QStringLiteral("저장"));
            // Saving also needs a student, which cancelling does not.
            save->setEnabled(!state->busy && state->studentId.has_value());
        }
    };
    auto controller = std::make_shared<MutationController>([busyPointer, state, content](bool value) {
        // Set first, because the rebuild reads it for the rows and the memo, and through onChanged
        // for the buttons.
        state->busy = value;
        if (busyPointer)
            busyPointer->setValue(value);
        if (*content)
            (*content)->rebuild();
    });

    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    // A click beside the dialog does not close it, so a stray click cannot lose edits.
    options.barrierDismissible = false;
    options.dismissalGuard = busy.get();
    // The state is compared when a dismissal is tried, so the answer reflects the edits made by
    // then.
    options.canDismiss = dismissUnlessChangesKept([state] { return state->dirty(); });
    Clock *pickerClock = clock ? clock : &Clock::system();
    auto shown = showDModalAny(context, QStringLiteral("일정 편집"), [pickerClock, state, buttons, content, syncButtons,
                                                                  controller](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *body = new ScheduleEditContent(state, *pickerClock);
        *content = body;
        QPointer<QWidget> bodyPointer(body);
        body->onChanged = syncButtons;
        DModalParts parts;
        parts.body = body;
        QWidget *cancel = dAssistiveButton(&overlay, QStringLiteral("취소"), true, [dialog, state] {
            if (!dialog || dialog->isClosing() || state->busy)
                return;
            // Unsaved changes are measured at the click, and an unchanged form is passed on as
            // having none.
            launchDetached(cancelUnlessChangesKept(dialog, state->dirty()), QStringLiteral("schedule edit cancel"));
        });
        buttons->first = buttonOf(cancel);
        buttons->first->setObjectName(QStringLiteral("desktop-schedule-edit-cancel"));
        QWidget *save = dFilledButton(QStringLiteral("저장"), [dialog, bodyPointer, state, controller] {
            if (!dialog || dialog->isClosing() || state->busy || !state->studentId || !state->store)
                return;
            StudentPtr student = state->store->studentForId(state->studentId);
            const QString memo = text::trim(state->memoText());
            // The name follows the chosen student, or stays as it was when the store no longer
            // knows the id. The empty second argument leaves that field as it is.
            Schedule updated = state->schedule.copyWith(state->date, std::nullopt,
                                                        student ? student->name : state->schedule.studentName,
                                                        state->studentId, state->time);
            // A blank memo clears the stored one (copyWith keeps the old one for none).
            updated.preMemo = memo.isEmpty() ? std::nullopt : std::optional<QString>(memo);
            QPointer<DemoStore> store = state->store;
            // The values go in as parameters, which a coroutine copies into its own frame.
            // Captures would live in the temporary lambda, which is gone once this statement ends.
            launchDetached([](QPointer<ModalOverlay> dialog, QPointer<QWidget> body, QPointer<DemoStore> store,
                              Schedule original, Schedule updated,
                              std::shared_ptr<MutationController> controller) -> QCoro::Task<> {
                // The original goes along with the new version, so the store gets both sides of
                // the change.
                auto run = controller->run(body, [store, original, updated]() -> QCoro::Task<> {
                    if (!store)
                        throw StateException(QStringLiteral("Schedule is no longer available."));
                    auto writing = store->updateSchedule(original, updated);
                    co_await std::move(writing);
                });
                const bool saved = co_await std::move(run);
                // If the save did not succeed the dialog stays open with the edits in place.
                if (saved && dialog && !dialog->isClosing())
                    dialog->pop();
            }(dialog, bodyPointer, store, state->schedule, std::move(updated), controller),
                           QStringLiteral("schedule edit save"));
        });
        buttons->second = buttonOf(save);
        buttons->second->setObjectName(QStringLiteral("desktop-schedule-edit-save"));
        parts.actions = {cancel, save};
        // The editor's first rebuild ran before onChanged was set, so the buttons get their
        // opening state here.
        syncButtons();
        return parts;
    }, options);
    co_await std::move(shown);
}

} // namespace norvash
