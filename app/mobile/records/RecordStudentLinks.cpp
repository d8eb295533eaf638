/*
 * Runs the coroutines behind a record's student chips: pick a student and link them, unlink one,
 * and undo an unlink from a snack. Each flow is a static coroutine working on its own copy of Flow
 * (screen pointer, store, options, reload), so it can suspend on a picker sheet or store call
 * while the object that started it goes away. Store changes go through the runBusy runner, which
 * answers true on success, and only then is the screen reloaded. Because the screen can close
 * during a suspension, it is tested again after awaits before it is used.
 */
#include "mobile/records/RecordStudentLinks.h"

#include "api/MutationErrors.h"
#include "domain/RecordLabels.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/records/RecordStudentChips.h"
#include "mobile/state/MobileStore.h"
#include "ui/MutationController.h"
#include "ui/PhoneSheets.h"
#include "ui/SnackBar.h"

#include <algorithm>

namespace norvash::mobile {

namespace {

using ui::phone::PickerOption;

// The parameters are taken by value so that the coroutine frame owns them: the runner and the
// caller's lambda may be gone before the action finishes.
QCoro::Task<bool> runOnLinksScreen(QPointer<QWidget> screen, std::function<void(bool)> onBusyChanged,
                                   std::shared_ptr<bool> busy, QString logLabel, RecordStudentLinks::Action action)
{
    // A second action started while one is running ends here with false, before the flag or the
    // screen is touched.
    if (*busy)
        co_return false;
    *busy = true;
    if (screen && onBusyChanged)
        onBusyChanged(true);
    // The failure is kept rather than handled in the catch block, so that success and failure both
    // pass through the lines that clear the busy state.
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    *busy = false;
    // The widget may have been destroyed during the await, so the pointer is tested again. The
    // flag is already clear here, so an action started from this callback is not refused.
    if (screen && onBusyChanged)
        onBusyChanged(false);
    if (!failure)
        co_return true;
    logHandledError(logLabel, failure, QString());
    // The log entry is written whatever became of the screen; the message needs a screen that
    // still exists and that the navigator does not count as closed.
    if (screen && !PhoneNavigator::isClosed(screen))
        showMutationError(screen, failure);
    co_return false;
}

// Holding the shared pointer as a parameter keeps the controller alive until the awaited run has
// ended.
QCoro::Task<bool> runThroughLinksController(QPointer<QWidget> screen, std::shared_ptr<MutationController> controller,
                                            RecordStudentLinks::Action action)
{
    auto running = controller->run(screen, std::move(action));
    const bool succeeded = co_await std::move(running);
    co_return succeeded;
}

} // namespace

RecordStudentLinks::RecordStudentLinks(QWidget *screen, MobileStore &store, Options options,
                                       std::function<void()> reload)
    : m_flow{screen, &store, std::move(options), std::move(reload)}
{
}

// Not a coroutine itself: it hands a copy of m_flow to the static one, so the suspended frame
// holds no pointer to this object.
QCoro::Task<> RecordStudentLinks::add(RecordQueryItem record)
{
    return _add(m_flow, std::move(record));
}

QCoro::Task<> RecordStudentLinks::remove(RecordQueryItem record, QString studentId)
{
    return _remove(m_flow, std::move(record), std::move(studentId));
}

// The record's own primary is returned without checking that it is among studentIds. A record with
// neither a primary nor linked students gives nullopt, which equals no student id in _remove.
std::optional<QString> RecordStudentLinks::primaryStudentOf(const RecordQueryItem &record)
{
    if (record.primaryStudentId)
        return record.primaryStudentId;
    if (!record.studentIds.isEmpty())
        return record.studentIds.constFirst();
    return std::nullopt;
}

// The student id plays no part. A counselling record with one student gives false, with two it
// gives true for both, since _remove then asks for a new primary if needed; other kinds give true
// even for their last student.
bool RecordStudentLinks::canRemove(const RecordQueryItem &record, const QString &)
{
    return !isCounselRecordKind(record.kind) || record.studentIds.size() > 1;
}

RecordStudentLinks::BusyRunner RecordStudentLinks::screenRunner(QPointer<QWidget> screen,
                                                                std::function<void(bool)> onBusyChanged)
{
    // Copies of the returned runner share this flag, so add, remove and undo shut each other out
    // when they use the same one. Another call to screenRunner makes a separate flag.
    auto busy = std::make_shared<bool>(false);
    return [screen, onBusyChanged = std::move(onBusyChanged), busy](QString logLabel, Action action) {
        return runOnLinksScreen(screen, onBusyChanged, busy, std::move(logLabel), std::move(action));
    };
}

RecordStudentLinks::BusyRunner RecordStudentLinks::mutationRunner(QPointer<QWidget> screen,
                                                                  std::shared_ptr<MutationController> controller)
{
    // The log label is dropped here, as the controller's run takes only the screen and the action.
    return [screen, controller = std::move(controller)](QString, Action action) {
        return runThroughLinksController(screen, controller, std::move(action));
    };
}

bool RecordStudentLinks::Flow::isOpen() const
{
    // The pointer is null once the widget is destroyed; isClosed covers a screen that has been
    // closed but still exists.
    return screen && !PhoneNavigator::isClosed(screen);
}

void RecordStudentLinks::Flow::showSnack(const QString &message, std::optional<std::chrono::milliseconds> duration,
                                         QString actionLabel, std::function<void()> onAction) const
{
    SnackRequest request;
    request.message = message;
    request.duration = duration;
    // The request's retry button carries whatever action is given, here the undo. Without an
    // action the label is ignored and no button is asked for.
    if (onAction) {
        request.showRetry = true;
        request.actionLabel = std::move(actionLabel);
        request.onRetry = std::move(onAction);
    }
    // Through the host when there is one, so the snack stays when the screen closes.
    if (PhoneNavigator *navigator = PhoneNavigator::of(screen)) {
        navigator->showSnack(std::move(request));
        return;
    }
    request.origin = screen;
    SnackBarHost::of(screen)->enqueue(std::move(request));
}

QCoro::Task<> RecordStudentLinks::_add(Flow flow, RecordQueryItem record)
{
    // runBusy is tested because calling an empty std::function throws.
    if (!flow.isOpen() || !flow.store || !flow.options.runBusy)
        co_return;
    // A copy, so sorting leaves the store's own list in its order. Students with equal numbers
    // keep that order, and those with number 0 come before number 1.
    QList<Student> roster = flow.store->students();
    std::stable_sort(roster.begin(), roster.end(),
                     [](const Student &a, const Student &b) { return a.number < b.number; });
    QList<PickerOption<QString>> options;
    for (const Student &student : std::as_const(roster)) {
        if (flow.options.candidates == Candidates::unlinked && record.studentIds.contains(student.id))
            continue;
        // A student without a number (0) gets no "0번".
        std::optional<QString> subtitle;
        if (student.number > 0)
            subtitle = QString::number(student.number) + QStringLiteral("번");
        options.append({student.id, student.name, subtitle});
    }
    auto picking = ui::phone::showPickerSheet<QString>(flow.screen, options, QStringLiteral("학생 추가"), std::nullopt,
                                                       {}, QStringLiteral("이름으로 찾기"));
    const std::optional<QString> chosen = co_await std::move(picking);
    // The linked check matters for wholeRoster, where the sheet also offers students already on
    // the record. The screen may have closed while the sheet was up.
    if (!chosen || record.studentIds.contains(*chosen) || !flow.isOpen())
        co_return;
    MobileStore *store = flow.store;
    // The first student linked to an empty record becomes its primary; later ones are added
    // without that.
    const bool makePrimary = record.studentIds.isEmpty();
    auto running = flow.options.runBusy(QStringLiteral("Add record student"),
                                        [store, recordId = record.id, studentId = *chosen, makePrimary]() {
                                            return store->addRecordStudent(recordId, studentId, makePrimary);
                                        });
    const bool added = co_await std::move(running);
    if (added && flow.isOpen() && flow.reload)
        flow.reload();
}

QCoro::Task<> RecordStudentLinks::_remove(Flow flow, RecordQueryItem record, QString studentId)
{
    if (!flow.isOpen() || !flow.store || !flow.options.runBusy)
        co_return;
    std::optional<QString> replacementPrimary;
    // Only a counselling record losing its primary needs a successor. With students a and b and
    // primary a, removing b skips the sheet, while removing a offers b.
    if (isCounselRecordKind(record.kind) && primaryStudentOf(record) == studentId) {
        QList<PickerOption<QString>> others;
        // Walking by index keeps each id paired with the name at the same position after the
        // removed student is left out.
        for (qsizetype i = 0; i < record.studentIds.size(); ++i) {
            if (record.studentIds.at(i) != studentId)
                others.append({record.studentIds.at(i), RecordStudentChips::nameAt(record.studentNames, i),
                               QStringLiteral("상담 대표로 지정")});
        }
        if (others.isEmpty()) {
            flow.showSnack(QStringLiteral("상담 기록에는 대표 학생이 필요해요. 다른 학생을 먼저 추가해 주세요."),
                           std::chrono::milliseconds(primaryNeededSnack));
            co_return;
        }
        auto picking = ui::phone::showPickerSheet<QString>(flow.screen, others, QStringLiteral("새 대표 학생 선택"));
        // Leaving the sheet without a choice cancels the removal; nothing has been sent to the
        // store yet.
        replacementPrimary = co_await std::move(picking);
        if (!replacementPrimary || !flow.isOpen())
            co_return;
    }
    const QString name = RecordStudentChips::nameAt(record.studentNames, record.studentIds.indexOf(studentId));
    // Taken from the record as it was before the removal, for the undo: a sole student comes back
    // as primary, while one of two or more is added back without that request.
    const bool wasOnlyStudent = record.studentIds.size() == 1;
    MobileStore *store = flow.store;
    auto running = flow.options.runBusy(QStringLiteral("Remove record student"),
                                        [store, recordId = record.id, studentId, replacementPrimary]() {
                                            return store->removeRecordStudent(recordId, studentId, replacementPrimary);
                                        });
    const bool removed = co_await std::move(running);
    if (!removed || !flow.isOpen())
        co_return;
    if (flow.reload)
        flow.reload();
    // The snack on show is taken down before the undo snack is requested, through the same host
    // that showSnack will choose.
    if (PhoneNavigator *navigator = PhoneNavigator::of(flow.screen))
        navigator->hideCurrentSnack();
    else
        SnackBarHost::of(flow.screen)->dismissCurrent();
    // The callback returns void and cannot be awaited, so the undo is launched detached. It
    // captures its own copy of the flow, which keeps the store pointer, runner and reload at hand
    // after this coroutine ends.
    flow.showSnack(name + QStringLiteral(" 학생을 기록에서 뺐어요."), std::nullopt, QStringLiteral("되돌리기"),
                   [flow, recordId = record.id, studentId, wasOnlyStudent] {
                       launchDetached(_restore(flow, recordId, studentId, wasOnlyStudent),
                                      QStringLiteral("Restore record student"));
                   });
}

QCoro::Task<> RecordStudentLinks::_restore(Flow flow, QString recordId, QString studentId, bool makePrimary)
{
    // The teacher asked for it on a snack that may outlive the screen: the
    // link comes back even then, only the reload is the screen's.
    if (!flow.store || !flow.options.runBusy)
        co_return;
    MobileStore *store = flow.store;
    // The screen may be gone by now. A runner from screenRunner then skips its busy callbacks and
    // still runs the action.
    auto running = flow.options.runBusy(QStringLiteral("Restore record student"), [store, recordId, studentId, makePrimary]() {
        return store->addRecordStudent(recordId, studentId, makePrimary);
    });
    const bool restored = co_await std::move(running);
    if (restored && flow.isOpen() && flow.reload)
        flow.reload();
}

} // namespace norvash::mobile
