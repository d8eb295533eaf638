/*
 * Brings a phone recording whose processing got stuck back on track: by retrying it, by asking
 * which student it belongs to, or by having its content written by hand. Each public coroutine
 * reads the recording's row from the pipeline and picks the next screen from its state and
 * session. The screens are opened through the PhoneRoutes factories, and waiting on one lasts
 * until it closes. Because the calling widget, pipeline and store can disappear during a wait,
 * they are held as QPointers and checked again before use.
 */
#include "mobile/record/RecordingRecovery.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "domain/EntityIds.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/state/MobileStore.h"

#include <QLoggingCategory>
#include <QPointer>

#include <chrono>

Q_LOGGING_CATEGORY(lcRecordingRecovery, "norvash.mobile.recovery")

namespace norvash::mobile {

namespace {

using namespace std::chrono_literals;

// True also means that PhoneNavigator::of(context) is not null, so a caller may use the navigator
// right after this check, as long as nothing is awaited in between.
bool recoveryCallerOpen(const QPointer<QWidget> &context)
{
    return context && !PhoneNavigator::isClosed(context) && PhoneNavigator::of(context);
}

// The signed-in account's pipeline as the calling screen reaches it.
QPointer<RecordingPipelineCoordinator> recoveryPipelineOf(const QWidget *context)
{
    return context ? PhoneContext::pipelineOf(context) : nullptr;
}

const PhoneRoutes *recoveryRoutesOf(const QWidget *context)
{
    const PhoneContext *phone = context ? PhoneContext::of(context) : nullptr;
    return phone ? phone->routes : nullptr;
}

// Pushes the screen the factory makes and waits until it closes; gives
// what it closed with.
template<typename Args>
QCoro::Task<PhoneNavigator::Result> recoveryOpen(QPointer<QWidget> context,
                                                 const PhoneRoutes::Factory<Args> PhoneRoutes::*route, Args args)
{
    const PhoneRoutes *routes = recoveryRoutesOf(context);
    PhoneNavigator *navigator = PhoneNavigator::of(context);
    // A missing factory or navigator throws instead of returning an empty result, so callers can
    // tell a screen that could not open from one closed without a result.
    if (!routes || !navigator || !(routes->*route))
        throw StateException(QStringLiteral("The phone routes are unavailable."));
    auto pushed = navigator->push((routes->*route)(args));
    co_return co_await std::move(pushed);
}

// Takes the id out of the in-flight set however the retry ends.
struct RecoveryRetryMark {
    // Holds its own copy of the id, and the destructor runs on every way out of the coroutine,
    // including early returns and exceptions. A retry therefore cannot leave its recording blocked
    // for good.
    QString id;
    ~RecoveryRetryMark() { _recordingRetriesInFlight().remove(id); }
};

} // namespace

QSet<QString> &_recordingRetriesInFlight()
{
    // One set for the whole process, so two screens retrying the same recording see each other's
    // mark.
    static QSet<QString> retries;
    return retries;
}

QCoro::Task<> retryRecordingProcessing(QWidget *contextWidget, QString recordingId)
{
    // A duplicate call has to leave before the mark is created, or its destructor would clear the
    // id of the retry that is still running. That retry keeps its id until the screen it opens has
    // closed.
    if (_recordingRetriesInFlight().contains(recordingId))
        co_return;
    _recordingRetriesInFlight().insert(recordingId);
    const RecoveryRetryMark mark{recordingId};
    QPointer<QWidget> context(contextWidget);
    QPointer<RecordingPipelineCoordinator> pipeline = recoveryPipelineOf(context);
    if (!pipeline)
        co_return;
    auto retrying = pipeline->retry(recordingId);
    co_await std::move(retrying);
    // The pipeline can be destroyed while the retry is awaited, which clears the QPointer.
    if (!pipeline)
        co_return;
    auto reading = pipeline->get(recordingId);
    const std::optional<RecordingOutboxRow> row = co_await std::move(reading);
    if (!recoveryCallerOpen(context) || !row)
        co_return;
    // The row was read after the retry, so this is the new state. A recording still at captured
    // goes on to the student assignment or processing choice below; one in any other state goes
    // straight to the processing screen.
    if (row->state != RecordingOutboxStateWire::wire(RecordingOutboxState::captured)) {
        auto opened = recoveryOpen<QString>(context, &PhoneRoutes::processing, recordingId);
        co_await std::move(opened);
        co_return;
    }
    auto next = openRecordingAssignmentOrProcessing(context, recordingId);
    co_await std::move(next);
}

QCoro::Task<> openRecordingAssignmentOrProcessing(QWidget *contextWidget, QString recordingId)
{
    QPointer<QWidget> context(contextWidget);
    QPointer<RecordingPipelineCoordinator> pipeline = recoveryPipelineOf(context);
    std::optional<RecordingOutboxRow> row;
    // Without a pipeline the row stays empty and the check below ends the call without opening
    // anything.
    if (pipeline) {
        auto reading = pipeline->get(recordingId);
        row = co_await std::move(reading);
    }
    if (!recoveryCallerOpen(context) || !row)
        co_return;
    std::optional<QString> watchScheduleId;
    // The headers are optional JSON, so the object, the key and the string type are each checked
    // first. Anything else just means that no schedule is known.
    if (row->uploadHeaders && row->uploadHeaders->is_object()) {
        const auto found = row->uploadHeaders->find("watchScheduleId");
        if (found != row->uploadHeaders->end() && found->is_string())
            watchScheduleId = QString::fromStdString(found->get<std::string>());
    }
    MobileStore *store = PhoneContext::storeOf(context);
    const SchedulePtr schedule = store && watchScheduleId ? store->scheduleForId(*watchScheduleId) : SchedulePtr();
    // A recording that already has a session goes to processing. Only one without a session still
    // needs a student, and gets the assignment screen.
    if (row->sessionId && !row->sessionId->isEmpty()) {
        auto opened = recoveryOpen<QString>(context, &PhoneRoutes::processing, recordingId);
        co_await std::move(opened);
        co_return;
    }
    RecordingStudentArgs args;
    args.recordingId = recordingId;
    args.durationSeconds = int(row->originalDurationSeconds.value_or(0));
    args.schedule = schedule;
    // The id is passed even when the store finds no schedule for it, so the link is not lost. The
    // memo prepared beforehand needs the schedule itself and stays empty then.
    args.scheduleId = watchScheduleId;
    args.studentId = row->studentId;
    args.memo = schedule ? schedule->preMemo() : std::nullopt;
    auto opened = recoveryOpen<RecordingStudentArgs>(context, &PhoneRoutes::recordingStudent, std::move(args));
    co_await std::move(opened);
}

namespace {

QCoro::Task<> recoveryResolveAndRefresh(QPointer<RecordingPipelineCoordinator> pipeline, QPointer<QWidget> context,
                                        QPointer<MobileStore> store, QString recordingId)
{
    // Throwing tells the caller that the recording was not resolved, although the text may already
    // be saved. In the voice memo path this ends in the error snack of openRecordingManualEntry.
    if (!pipeline)
        throw StateException(QStringLiteral("Recording pipeline unavailable"));
    auto resolving = pipeline->resolveWithManualEntry(recordingId);
    co_await std::move(resolving);
    // The recording is resolved even if the calling screen has closed; only the refresh of the
    // store depends on that screen.
    if (store && recoveryCallerOpen(context)) {
        auto refreshing = store->refresh();
        co_await std::move(refreshing);
    }
}

// The record a voice memo's recording belongs to: the one its
// transcribe-only session names.
QCoro::Task<std::optional<QString>> recoveryVoiceMemoRecordId(QPointer<QWidget> context,
                                                              const std::optional<RecordingOutboxRow> &row)
{
    // The row is taken by reference, so the caller must keep it alive until this coroutine
    // finishes; openRecordingManualEntry holds it in a local while it waits. A recording without a
    // session cannot be tied to a record.
    if (!row || !row->sessionId || row->sessionId->isEmpty())
        co_return std::nullopt;
    const PhoneContext *phone = PhoneContext::of(context);
    SessionCoordinator *coordinator = phone ? phone->coordinator : nullptr;
    if (!coordinator || !coordinator->scope())
        co_return std::nullopt;
    RepositorySet &repositories = coordinator->scope()->repositories();
    auto reading = repositories.get(QStringLiteral("sessions"), *row->sessionId);
    const std::optional<LocalMirrorRow> session = co_await std::move(reading);
    // Any other pipeline gives no record id, which sends the caller down the ordinary text entry
    // path.
    if (!session || session->payload.value(QStringLiteral("pipeline")).text() != QStringLiteral("transcribe_only"))
        co_return std::nullopt;
    const std::optional<QString> recordId = session->payload.value(QStringLiteral("record_id")).text();
    if (!recordId || recordId->isEmpty())
        co_return std::nullopt;
    co_return recordId;
}

} // namespace

QCoro::Task<> openRecordingManualEntry(QWidget *contextWidget, QString recordingId)
{
    QPointer<QWidget> context(contextWidget);
    QPointer<RecordingPipelineCoordinator> pipeline = recoveryPipelineOf(context);
    if (!pipeline)
        co_return;
    QPointer<MobileStore> store(PhoneContext::storeOf(context));
    std::exception_ptr failure;
    // Covers both paths, including the exceptions recoveryOpen throws. A co_return inside the
    // block leaves without a message; only an exception reaches the code after it.
    try {
        auto reading = pipeline->get(recordingId);
        const std::optional<RecordingOutboxRow> row = co_await std::move(reading);
        auto finding = recoveryVoiceMemoRecordId(context, row);
        const std::optional<QString> recordId = co_await std::move(finding);
        if (recordId) {
            std::optional<RecordQueryItem> record;
            // The store or its queries may be missing, or the record not found. The editor then
            // opens blank with no linked students, but still with the record id.
            if (const std::unique_ptr<RecordQueries> queries = store ? store->recordQueries() : nullptr) {
                auto looking = queries->recordById(*recordId);
                record = co_await std::move(looking);
            }
            if (!recoveryCallerOpen(context))
                co_return;
            // With recordId set, ObservationMemoScreen saves as an update of the voice memo's
            // existing record, while writeAsNew only makes its title read as a new memo. The
            // linked students become the baseline against which additions are worked out.
            MemoEditorArgs args;
            args.recordId = recordId;
            args.initialText = record ? record->body : std::nullopt;
            args.linkedStudentIds = record ? record->studentIds : QStringList();
            args.captureSource = RecordCaptureSource::typed;
            args.writeAsNew = true;
            auto editing = recoveryOpen<MemoEditorArgs>(context, &PhoneRoutes::memoEditor, std::move(args));
            const PhoneNavigator::Result saved = co_await std::move(editing);
            // The pointer form of any_cast gives null for another type instead of throwing. Only a
            // MemoSaveResult proves that the memo was saved; closing the editor without one leaves
            // the recording unresolved.
            if (!saved || !saved->has_value() || !std::any_cast<MemoSaveResult>(&*saved))
                co_return;
            auto resolving = recoveryResolveAndRefresh(pipeline, context, store, recordingId);
            co_await std::move(resolving);
            co_return;
        }
        // The pipeline was checked at the start, but several waits lie in between.
        if (!pipeline)
            co_return;
        auto seeding = pipeline->manualEntrySeed(recordingId);
        const RecordingManualEntrySeed seed = co_await std::move(seeding);
        if (!recoveryCallerOpen(context))
            co_return;
        TextEntryArgs args;
        args.studentId = seed.studentId;
        args.occurredAt = seed.occurredAt;
        args.scheduleId = seed.scheduleId;
        args.sessionId = textRecoverySessionId(recordingId);
        args.studentFixed = true;
        // Resolving hangs on the save callback because the result of the text entry screen is not
        // looked at below. The captures are QPointers and a copied id, so the callback can outlive
        // the widget, pipeline and store it refers to.
        args.onSaved = [pipeline, context, store, recordingId](CounselRecordPtr) {
            return recoveryResolveAndRefresh(pipeline, context, store, recordingId);
        };
        auto entering = recoveryOpen<TextEntryArgs>(context, &PhoneRoutes::textEntry, std::move(args));
        co_await std::move(entering);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The failure is logged even when the calling screen is gone; only the snack below needs that
    // screen to be open.
    qCWarning(lcRecordingRecovery).noquote()
        << "Recording manual entry failed:" << describeException(failure);
    if (!recoveryCallerOpen(context))
        co_return;
    SnackRequest snack;
    snack.message = recordingManualEntryFailedMessage;
    snack.origin = context;
    snack.duration = 4s;
    PhoneNavigator::of(context)->showSnack(std::move(snack));
}

} // namespace norvash::mobile
