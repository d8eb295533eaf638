/*
 * Books one counselling reservation in a modal opened from the calendar page. The entry coroutine
 * proposes a start, loads the reminder lead times and fills a draft shared by the form, its
 * buttons and the write. Choosing a student or a time changes the draft and rebuilds the form from
 * it; adding turns the draft into a schedule and stores it under a mutation controller, whose busy
 * callback locks the form. With no students in the store, a short dialog leading to the settings
 * appears instead. Page, store and widgets are held through QPointer, since they may go while a
 * coroutine waits.
 */
#include "desktop/calendar/CalendarReservationDialog.h"

#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/schedules/ScheduleDialogs.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/RecordLabels.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/FormDismissal.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/Tokens.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace norvash {

using settings_dialogs::pageShown;
using settings_dialogs::setActionEnabled;

namespace {

QString reservationStudentLabel(const Student &student)
{
    return student.name + QStringLiteral(" · ") + QString::number(student.number) + QStringLiteral("번");
}

// What the open dialog holds; released when it closes.
struct ReservationDraft {
    // Looked at again just before the write, because the dialog may outlive the page.
    QPointer<CalendarPage> page;
    QPointer<DemoStore> store;
    QDate date;
    QString time;
    QList<int> reminders;
    // Empty until a student is picked, and the add action stays disabled that long.
    std::optional<QString> studentId;
    // The label shown for the choice, kept should the student leave the roster.
    QString studentLabel;
    QPointer<QLineEdit> memo;
    // Set by the mutation controller's callback. While true, the select rows have no handler and
    // both cancel and add return early.
    bool busy = false;
    QPointer<QWidget> cancel;
    QPointer<QWidget> add;

    QString trimmedMemo() const { return memo ? text::trim(memo->text()) : QString(); }
    // A chosen student or time alone is not worth a question.
    bool changed() const { return !trimmedMemo().isEmpty(); }

    // The first call comes from the body's constructor, before cancel and add exist, so the dialog
    // builder calls this once more after setting them.
    void syncButtons() const
    {
        setActionEnabled(cancel, !busy);
        // findChild looks at descendants and does not match `add` itself, so the label is set on
        // the push button inside it.
        if (auto *button = add ? add->findChild<QPushButton *>() : nullptr)
            button->setText(busy ? QStringLiteral("추가 중…") : QStringLiteral("추가"));
        setActionEnabled(add, !busy && studentId.has_value());
    }
};

// A hint line with 4 above it.
QWidget *reservationHint(const QString &text, const QString &objectName, std::optional<QRgb> color)
{
    auto *wrap = new QWidget;
    wrap->setObjectName(objectName);
    auto *layout = new QVBoxLayout(wrap);
    layout->setContentsMargins(0, 4, 0, 0);
    auto *label = new KoreanWordText(text, TextRole::bodyMuted, wrap);
    label->setWeightOverride(400);
    if (color)
        label->setColorOverride(*color);
    layout->addWidget(label);
    return wrap;
}

class ReservationBody final : public QWidget {
public:
    // The two rows start as empty placeholders that the closing rebuild() swaps for real ones. The
    // memo's line edit goes into the draft before that, as rebuild() sets its read-only state.
    explicit ReservationBody(std::shared_ptr<ReservationDraft> draft)
        : m_draft(std::move(draft))
    {
        setObjectName(QStringLiteral("calendar-reservation"));
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        m_studentRow = new QWidget;
        m_column->addWidget(m_studentRow);
        m_studentHint = reservationHint(QStringLiteral("학생을 먼저 골라 주세요"),
                                        QStringLiteral("calendar-reservation-student-hint"), std::nullopt);
        m_column->addWidget(m_studentHint);
        m_column->addSpacing(10);
        m_timeRow = new QWidget;
        m_column->addWidget(m_timeRow);
        m_pastWarning = reservationHint(QStringLiteral("지난 시각이에요"), QStringLiteral("calendar-reservation-past"),
                                        tokens::error);
        m_column->addWidget(m_pastWarning);
        m_column->addSpacing(10);
        DsTextFieldOptions memoOptions;
        memoOptions.objectName = QStringLiteral("calendar-reservation-memo");
        memoOptions.hint = QStringLiteral("사전 메모 (선택)");
        auto *memo = new DsTextField(QString(), QString(), memoOptions);
        m_draft->memo = memo->lineEdit();
        m_column->addWidget(memo);
        rebuild();
    }

    // Derives the form from the draft again: after construction, after each choice and on each
    // change of busy. The select rows are made anew, while the memo field is kept, so typed text
    // and cursor survive.
    void rebuild()
    {
        const bool busy = m_draft->busy;
        QPointer<ReservationBody> self(this);
        // Wraps a member coroutine as a click handler. The body and the busy flag are tested at
        // the click, not when the row is made.
        auto pick = [self](QCoro::Task<> (ReservationBody::*step)()) -> std::function<void()> {
            return [self, step] {
                if (self && !self->m_draft->busy)
                    launchDetached((self->*step)(), QStringLiteral("calendar reservation choice"));
            };
        };
        // Reads the label from the store again, so a renamed student shows the new name; a student
        // no longer found keeps the last label.
        if (m_draft->studentId && m_draft->store)
            m_draft->studentLabel = _studentLabelForId(*m_draft->store, *m_draft->studentId).value_or(m_draft->studentLabel);
        auto *student = new DSelectRow(QStringLiteral("학생"),
                                       m_draft->studentId ? m_draft->studentLabel : QStringLiteral("학생 고르기"),
                                       busy ? std::function<void()>() : pick(&ReservationBody::chooseStudent));
        student->setObjectName(QStringLiteral("calendar-reservation-student"));
        _replace(m_studentRow, student);
        m_studentHint->setVisible(!m_draft->studentId);

        auto *time = new DSelectRow(QStringLiteral("시간"), clockLabel(m_draft->time),
                                    busy ? std::function<void()>() : pick(&ReservationBody::chooseTime));
        time->setObjectName(QStringLiteral("calendar-reservation-time"));
        _replace(m_timeRow, time);
        // The warning informs without blocking: syncButtons() does not look at it, so a past time
        // can still be added.
        const QDateTime now = m_draft->store ? m_draft->store->now() : QDateTime::currentDateTime();
        m_pastWarning->setVisible(_isPastReservation(m_draft->date, m_draft->time, now));

        if (m_draft->memo)
            m_draft->memo->setReadOnly(busy);
        m_draft->syncButtons();
    }

    QCoro::Task<> chooseStudent()
    {
        QPointer<ReservationBody> self(this);
        if (!m_draft->store)
            co_return;
        // Ids and labels are collected before the wait, so the label set afterwards is the one the
        // user saw in the list.
        QList<std::pair<QString, QString>> options;
        for (const StudentPtr &student : m_draft->store->students())
            if (student)
                options.append({student->id, reservationStudentLabel(*student)});
        auto select = showDSelect<QString>(this, m_draft->studentId, options, QStringLiteral("학생"));
        const std::optional<QString> chosen = co_await std::move(select);
        // `self` is tested first because m_draft is a member: once the body is deleted, nothing
        // after the wait may touch it. A write begun meanwhile also discards the choice.
        if (!self || !chosen || m_draft->busy)
            co_return;
        m_draft->studentId = *chosen;
        for (const auto &[id, label] : options)
            if (id == *chosen)
                m_draft->studentLabel = label;
        rebuild();
    }

    QCoro::Task<> chooseTime()
    {
        QPointer<ReservationBody> self(this);
        // Parses the form that this method writes back below, "HH:mm"; text that does not parse
        // opens the picker at 14:00.
        const QTime current = QTime::fromString(m_draft->time, QStringLiteral("HH:mm"));
        auto pickTime = showDTimePicker(this, current.isValid() ? current : QTime(14, 0),
                                        QStringLiteral("상담 시간 선택"));
        const std::optional<QTime> chosen = co_await std::move(pickTime);
        if (!self || !chosen || m_draft->busy)
            co_return;
        m_draft->time = chosen->toString(QStringLiteral("HH:mm"));
        rebuild();
    }

private:
    // Puts `row` where `slot` is; the old row leaves the dialog at once but
    // is deleted later, as it may be the sender of the event that led here.
    void _replace(QWidget *&slot, QWidget *row)
    {
        // replaceWidget() returns the layout item that held the old widget and leaves it to the
        // caller. Deleting that item does not delete the widget, which is handled below.
        delete m_column->replaceWidget(slot, row);
        slot->hide();
        slot->setParent(nullptr);
        slot->deleteLater();
        slot = row;
    }

    std::shared_ptr<ReservationDraft> m_draft;
    QVBoxLayout *m_column = nullptr;
    // The row in the layout at present; _replace() points it at the new row on each rebuild.
    QWidget *m_studentRow = nullptr;
    QWidget *m_studentHint = nullptr;
    QWidget *m_timeRow = nullptr;
    QWidget *m_pastWarning = nullptr;
};

// Copies the draft into a schedule before the first wait, so the write does not depend on the form
// any more. It does nothing when the dialog is closing, a write is running or no student is
// chosen.
QCoro::Task<> addReservation(QPointer<ModalOverlay> dialog, QPointer<QWidget> body,
                             std::shared_ptr<ReservationDraft> draft, std::shared_ptr<MutationController> controller)
{
    if (!dialog || dialog->isClosing() || draft->busy || !draft->studentId)
        co_return;
    Schedule schedule;
    // Day and time are kept apart: the date carries the start of the day, the time stays "HH:mm"
    // text.
    schedule.date = draft->date.startOfDay();
    schedule.time = draft->time;
    schedule.studentId = draft->studentId;
    schedule.title = QStringLiteral("상담");
    schedule.setReminders(draft->reminders);
    const QString memo = draft->trimmedMemo();
    // A memo of blanks alone is stored as no memo, not as empty text.
    schedule.preMemo = memo.isEmpty() ? std::nullopt : std::optional<QString>(memo);
    auto run = controller->run(body, [draft, schedule]() mutable -> QCoro::Task<> {
        // The page's account may be gone with the page (a sign-out): write nothing then.
        if (!pageShown(draft->page.data()))
            co_return;
        if (!draft->store)
            throw StateException(QStringLiteral("Desktop store is gone."));
        // The name is looked up at the write, not at the choice, so a rename in between is taken
        // over. The lambda is mutable because it fills its own copy of the schedule.
        if (const StudentPtr student = draft->store->studentForId(schedule.studentId))
            schedule.studentName = student->name;
        auto adding = draft->store->addSchedule(schedule);
        co_await std::move(adding);
    });
    const bool added = co_await std::move(run);
    // The dialog may have been closed during the write, so it is tested again. If the run does not
    // report success, the dialog stays open with its input.
    if (added && dialog && !dialog->isClosing())
        dialog->pop();
}

QCoro::Task<> showEmptyRosterDialog(QPointer<CalendarPage> page)
{
    auto shown = showDModalAny(page, QStringLiteral("학생 명단이 비어 있어요"), [page](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *text = new KoreanWordText(QStringLiteral("상담을 예약하려면 설정에서 학생 명단을 먼저 추가해 주세요."));
        text->setObjectName(QStringLiteral("calendar-empty-roster"));
        QWidget *settings = dFilledButton(QStringLiteral("설정으로 이동"), [dialog, page] {
            if (!dialog || dialog->isClosing())
                return;
            dialog->pop();
            if (DesktopShell *shell = page ? DesktopShell::of(page) : nullptr)
                launchDetached(shell->select(DesktopShell::settings), QStringLiteral("calendar empty roster settings"));
        });
        settings_dialogs::nameAction(settings, QStringLiteral("calendar-empty-roster-settings"));
        return DModalParts{text, {settings}, nullptr};
    });
    co_await std::move(shown);
}

} // namespace

// At 10:25 today this gives today "11:00", and at 18:59 "19:00". At 19:05 the next hour is 20, so
// it gives tomorrow "14:00". At 06:30 today, or for another day, the day is kept with "14:00".
ReservationStart _defaultReservationStart(QDate day, const QDateTime &now)
{
    const QDate today = now.date();
    if (day == today && now.time().hour() >= 7) {
        // 24 would be midnight, already tomorrow.
        const int next = now.time().hour() + 1;
        if (next < 20)
            return {today, QStringLiteral("%1:00").arg(next, 2, 10, QLatin1Char('0'))};
        return {today.addDays(1), QStringLiteral("14:00")};
    }
    return {day, QStringLiteral("14:00")};
}

bool _isPastReservation(QDate date, const QString &time, const QDateTime &now)
{
    // A schedule with just day and time set is enough to reuse the passed rule of the schedules
    // here.
    Schedule probe;
    probe.date = date.startOfDay();
    probe.time = time;
    return _scheduleHasPassed(probe, now);
}

std::optional<QString> _studentLabelForId(const DemoStore &store, const QString &id)
{
    const StudentPtr student = store.studentForId(id);
    if (!student)
        return std::nullopt;
    return reservationStudentLabel(*student);
}

QCoro::Task<> showCalendarReservationDialog(CalendarPage &calendar)
{
    QPointer<CalendarPage> page(&calendar);
    // This reference is used up to the first wait after the roster check; from there on the code
    // goes through the guarded draft->store.
    DemoStore &store = page->store();
    if (store.students().isEmpty()) {
        auto empty = showEmptyRosterDialog(page);
        co_await std::move(empty);
        co_return;
    }
    auto draft = std::make_shared<ReservationDraft>();
    draft->page = page;
    draft->store = &store;
    const ReservationStart start = _defaultReservationStart(page->selected(), store.now());
    draft->date = start.date;
    draft->time = start.time;
    auto leads = store.defaultScheduleNotificationMinutes();
    draft->reminders = co_await std::move(leads);
    // The page may have gone while the lead times were read; no dialog is opened then.
    if (!pageShown(page.data()))
        co_return;

    // Owned by this coroutine until the modal has closed, which the raw pointer in the options
    // needs. The controller can live longer inside a running add, so its callback holds a
    // QPointer.
    auto busy = std::make_unique<DismissalGuard>();
    QPointer<DismissalGuard> busyPointer(busy.get());
    // A shared box, filled by the builder below: the controller needs the body in its callback but
    // is made before the body exists.
    auto body = std::make_shared<QPointer<ReservationBody>>();
    auto controller = std::make_shared<MutationController>([busyPointer, draft, body](bool value) {
        // Must come before rebuild(), which reads the flag from the draft.
        draft->busy = value;
        if (busyPointer)
            busyPointer->setValue(value);
        if (*body)
            (*body)->rebuild();
    });

    DModalOptions options;
    options.subtitle = calendarDayLabel(draft->date);
    options.showClose = false;
    options.size = DModalSize::medium;
    options.dismissalGuard = busy.get();
    // Passed as a function, so the check can see the memo as typed later, not as it is now.
    options.canDismiss = dismissUnlessChangesKept([draft] { return draft->changed(); });
    auto shown = showDModalAny(page, QStringLiteral("상담 예약"), [draft, body, controller](ModalOverlay &overlay) {
        QPointer<ModalOverlay> dialog(&overlay);
        auto *content = new ReservationBody(draft);
        *body = content;
        QPointer<QWidget> contentPointer(content);
        DModalParts parts;
        parts.body = content;
        draft->cancel = dAssistiveButton(&overlay, QStringLiteral("취소"), true, [dialog, draft] {
            if (!dialog || dialog->isClosing() || draft->busy)
                return;
            launchDetached(cancelUnlessChangesKept(dialog, draft->changed()), QStringLiteral("calendar reservation cancel"));
        });
        settings_dialogs::nameAction(draft->cancel, QStringLiteral("calendar-reservation-cancel"));
        draft->add = dFilledButton(QStringLiteral("추가"), [dialog, contentPointer, draft, controller] {
            launchDetached(addReservation(dialog, contentPointer, draft, controller),
                           QStringLiteral("calendar reservation add"));
        });
        settings_dialogs::nameAction(draft->add, QStringLiteral("calendar-reservation-add"));
        parts.actions = {draft->cancel, draft->add};
        // Both buttons exist now; as no student is chosen yet, this disables add from the start.
        draft->syncButtons();
        return parts;
    }, options);
    co_await std::move(shown);
}

} // namespace norvash
