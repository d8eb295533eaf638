// The call-recording path of the import launcher: one audio file, its
// student and day confirmed by the teacher, handed to the recording pipeline.

#include "shared/imports/M4ImportLauncher.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "core/Errors.h"
#include "domain/FileSha256.h"
#include "domain/calls/CallRecordingFilename.h"
#include "platform/OpenFileDialog.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/CallImportDialog.h"
#include "shared/imports/CallImportRules.h"
#include "shared/imports/ImportPreviewControls.h"
#include "ui/SnackBar.h"

#include <QFileInfo>

#include <algorithm>

namespace norvash {

namespace {

const QString kCallPolicyMissing = QStringLiteral("통화 파일 정책을 불러오지 못했어요. 잠시 후 다시 시도해 주세요.");

// Gives the clock of the account's repositories, and the system clock when there is no session or
// no repository set, so the caller gets a usable reference in either case.
Clock &callClockOf(QWidget *context)
{
    SessionCoordinator *coordinator = SharedSession::of(context);
    RepositorySet *repositories = coordinator ? coordinator->repositories() : nullptr;
    return repositories ? repositories->clock() : Clock::system();
}

// Joins two independent choices: the first sentence names the student or leaves the name out, the
// second says whether the recording is being transcribed already or goes to the phone once
// connected. The second part starts with a space because it is appended directly.
QString callSavedMessage(const std::optional<mobile::Student> &student, bool serverEngine)
{
    QString text = student ? QString(QStringLiteral("통화 기록을 ") + student->name + QStringLiteral(" 학생에게 저장했어요."))
                           : QStringLiteral("통화 기록을 저장했어요.");
    text += serverEngine ? QStringLiteral(" 받아쓰는 중이에요.") : QStringLiteral(" 연결되면 폰으로 보낼게요.");
    return text;
}

} // namespace

QCoro::Task<bool> M4ImportLauncher::_callFile(QWidget *context, M4ImportStart start)
{
    // The widget can be destroyed during any co_await, so `context` is used again only after this
    // guard has been checked. The catalogue is loaded before the try block: an exception from that
    // step goes to the awaiting caller, not to _handleImportError.
    const QPointer<QWidget> screen(context);
    auto load = _catalog(context);
    const std::optional<CatalogConfig> catalog = co_await std::move(load);
    if (!screen)
        co_return false;
    // A catalogue that did not load and one without a call policy end the same way, with one
    // message and false.
    const std::optional<CallImportPolicy> policy = catalog ? _callImportPolicy(*catalog) : std::nullopt;
    if (!policy) {
        _snack(context, kCallPolicyMissing);
        co_return false;
    }

    // The handler below just stores the exception here; it is reported after the handler has
    // ended.
    std::exception_ptr failure;
    try {
        QString path;
        QString name;
        // Shared items take precedence over the file dialog. One recording is imported, so the
        // first item is used; _startItems turns away two or more recordings before they get here.
        if (start.sharedItems && !start.sharedItems->isEmpty()) {
            path = start.sharedItems->first().path;
            name = start.sharedItems->first().name;
        } else {
            // The dialog filter is the union of the extensions of all audio policies, in policy
            // order and without repeats.
            OpenFileTypeGroup group{QStringLiteral("통화 파일"), {}, {}};
            for (const FileTypePolicy &audio : policy->audioTypes)
                for (const QString &extension : audio.extensions())
                    if (!group.extensions.contains(extension))
                        group.extensions.append(extension);
            auto choose = OpenFileDialog::current().chooseFiles(false, {group});
            const QList<OpenedFile> files = co_await std::move(choose);
            if (files.isEmpty() || !screen)
                co_return false;
            path = files.first().path;
        }
        // The dialog branch leaves the name empty, and a shared item may come without one. The
        // name has to be set here because both the call time and the label below are worked out
        // from it.
        if (name.isEmpty())
            name = QFileInfo(path).fileName();

        Clock &clock = callClockOf(context);
        const QDateTime callTime = callImportTime(name, QFileInfo(path).lastModified(), clock);

        auto read = _repositoryStudents(context);
        QList<mobile::Student> students = co_await std::move(read);
        if (!screen)
            co_return false;
        // The sort is stable, so students with the same number keep the repository's order.
        std::stable_sort(students.begin(), students.end(),
                         [](const mobile::Student &a, const mobile::Student &b) { return a.number < b.number; });

        // The desktop remembers no student per caller: only the page's
        // student is preselected.
        CallImportDialogArgs args;
        // Copied, not moved: the list is searched again after the dialog to turn the chosen id
        // back into a student.
        args.students = students;
        if (start.initialStudent)
            args.initialStudentId = start.initialStudent->id;
        args.callTime = callTime;
        args.label = _callLabel(name, clock);
        // The dialog gets the same clock that was used for the call time and the label, by address
        // and not as a copy.
        args.clock = &clock;
        auto ask = CallImportDialog::show(context, std::move(args));
        const std::optional<_CallImportDetails> details = co_await std::move(ask);
        if (!details || !screen)
            co_return false;

        // The window's message area outlives a page replaced while the file
        // is read and copied.
        const QPointer<SnackBarHost> messenger(SnackBarHost::of(context));
        // The session is read after the dialog has closed, so the pipeline is that of the account
        // signed in at this moment.
        SessionCoordinator *coordinator = SharedSession::of(context);
        if (!coordinator || !coordinator->scope() || !coordinator->scope()->resources()->pipeline)
            throw StateException(QStringLiteral("No recording pipeline for the call import."));
        // The shared pointer keeps the pipeline alive through the awaits below, even if the
        // account scope lets go of it. The engine is merely watched and turns null when destroyed.
        const std::shared_ptr<RecordingPipelineCoordinator> pipeline = coordinator->scope()->resources()->pipeline;
        const QPointer<SttEngineController> engine(&coordinator->sttEngine());
        // Stays empty when no student was picked or the id is not in the list. The request and the
        // saved message both use this value, so they agree on the student.
        std::optional<mobile::Student> chosen;
        for (const mobile::Student &student : std::as_const(students))
            if (details->studentId && student.id == *details->studentId)
                chosen = student;

        // A file moved away while the dialog was open is a read failure, not
        // a refused format.
        const QFileInfo source(path);
        if (!source.exists() || !source.isFile() || !source.isReadable())
            throw FileReadException(QStringLiteral("The call recording is gone: ") + path);

        // The phone's native bridge would be asked first; the desktop has none.
        auto measure = _callDurationSeconds(path);
        // A length that could not be found stays empty and is passed on like that.
        const std::optional<qint64> durationSeconds = co_await std::move(measure);

        // The size and length limits, the extensions and the content types all come from the
        // policy loaded at the start. The student and time come from the dialog, not from the
        // preselected values.
        PhoneRelayImport request;
        request.allowedExtensions = _callExtensions(policy->audioTypes);
        request.contentTypeByExtension = _callContentTypes(policy->audioTypes);
        request.captureSource = start.captureSource;
        request.durationSeconds = durationSeconds;
        request.maxBytes = policy->maxBytes;
        request.maxDurationSeconds = policy->maxDurationSeconds;
        request.occurredAt = details->occurredAt;
        request.sourcePath = path;
        request.studentId = chosen ? std::optional<QString>(chosen->id) : std::nullopt;
        auto handOver = pipeline->importAudioFileForPhoneRelay(std::move(request));
        const PhoneRelayImportStatus status = co_await std::move(handOver);

        // Awaited before the message is shown, whatever status the pipeline returned; an exception
        // from the pipeline skips it.
        if (start.onStarted) {
            auto started = start.onStarted();
            co_await std::move(started);
        }
        // Waiting for the phone tells nothing here: the record shows it.
        if (status == PhoneRelayImportStatus::queued && messenger) {
            SnackRequest message;
            // If the engine went away meanwhile, this counts as no server engine and the message
            // speaks of sending to the phone.
            message.message = callSavedMessage(chosen, engine && engine->mode() == SttEngineMode::server);
            message.origin = messenger.data();
            messenger->enqueue(std::move(message));
        }
        // True for each returned status, not just `queued`. From the hand-over on, the page is no
        // longer checked, so closing it does not stop the import.
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The action is a sentence stem that m4ImportErrorMessage completes with " 못했어요.", so it has
    // to end in "지".
    if (screen)
        _handleImportError(context, failure, QString(), QStringLiteral("통화 파일을 가져오지"));
    co_return false;
}

} // namespace norvash
