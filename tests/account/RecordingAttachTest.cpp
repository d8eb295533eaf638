/*
 * Checks how captured recordings and imported phone-call files become sessions. A test seeds an
 * outbox row through addCaptured, or a source file through writeAudio and relayImport, lets the
 * pipeline run one call to its end, then reads back the outbox row, the session and record tables,
 * the copy folder and the fake service. Expected failures go through refusalOf, which turns the
 * exception into a value, so that a test can go on to check that nothing half-done was left
 * behind. Where failWhen or a scripted service answer is set, it has to be cleared before the next
 * step that is meant to succeed.
 */
#include "RecordingPipelineFixture.h"
#include "support/QtPrinters.h"

#include "api/ApiException.h"
#include "domain/FileSha256.h"
#include "stt/SttWav.h"

#include <QRegularExpression>

#include <sys/stat.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

// The error a task ended with: its class and its message.
struct Refusal {
    // One of "argument", "format", "state", "api" or "other", set by the catch clause that took
    // the exception.
    QString kind;
    QString message;
    // The name of the refused argument for "argument", the service's error code for "api" (empty
    // if it sent none), and empty for the other kinds.
    QString argument;
};

// Runs the task to its end and drops its result, so no value means that the task succeeded. The
// std::exception handler has to stay last, as it would otherwise take the errors derived from it
// and report them as "other".
template<typename T>
std::optional<Refusal> refusalOf(QCoro::Task<T> task)
{
    try {
        runCoro(std::move(task));
    } catch (const ArgumentException &error) {
        // The message without the "Invalid argument (name): " prefix.
        const QString prefix = QStringLiteral("Invalid argument (%1): ").arg(error.argumentName());
        QString message = error.message();
        // Only a leading prefix is cut: "Invalid argument (studentId): Voice sessions require a
        // student." becomes "Voice sessions require a student.", while a message worded otherwise
        // is kept whole.
        if (message.startsWith(prefix))
            message = message.mid(prefix.size());
        return Refusal{QStringLiteral("argument"), message, error.argumentName()};
    } catch (const FormatException &error) {
        return Refusal{QStringLiteral("format"), error.message(), {}};
    } catch (const StateException &error) {
        return Refusal{QStringLiteral("state"), error.message(), {}};
    } catch (const ApiException &error) {
        return Refusal{QStringLiteral("api"), error.message(), error.code().value_or(QString())};
    } catch (const std::exception &error) {
        return Refusal{QStringLiteral("other"), QString::fromUtf8(error.what()), {}};
    }
    return std::nullopt;
}

// The defaults of addCaptured and policy meet exactly at the limits: 4096 bytes against a maximum
// of 4096, and 60 seconds against 60. The plain combination therefore shows that both limits are
// inclusive, and a test crosses one by changing it by a single unit.
class RecordingAttachTest : public RecordingPipelineTest {
protected:
    // A captured recording of `seconds` (none: unknown) in a file of `size` bytes.
    QString addCaptured(std::optional<qint64> seconds = 60, int size = 4096, const QString &ext = QStringLiteral("m4a"),
                        const QString &contentType = QStringLiteral("audio/mp4"),
                        std::optional<QDateTime> createdAt = std::nullopt)
    {
        // The counter gives each capture its own file, so several recordings in one test don't
        // overwrite each other.
        const QString path = writeAudio(QStringLiteral("capture-%1.%2").arg(++files).arg(ext), size);
        const QString id = runCoro(pipeline->outbox().beginCapture(path, contentType, createdAt, ext));
        RecordingOutboxRowsCompanion columns;
        // Both durations get the same value, so a length check sees the same number whichever
        // column it reads.
        columns.originalDurationSeconds = seconds;
        columns.uploadedDurationSeconds = seconds;
        runCoro(pipeline->outbox().patch(id, State::captured, columns));
        return id;
    }

    // A request that is accepted for a default addCaptured recording. Tests change one field at a
    // time, so that a refusal can be put down to that field.
    static AudioSessionAttach policy(const QString &outboxId)
    {
        AudioSessionAttach request;
        request.allowedExtensions = QSet<QString>{QStringLiteral("m4a"), QStringLiteral("mp3")};
        // mp3 is allowed above but has no content type here. The "octet stream without map entry"
        // case of the policy table depends on that gap.
        request.contentTypeByExtension = QHash<QString, QString>{{QStringLiteral("m4a"), QStringLiteral("audio/mp4")}};
        request.captureSource = RecordCaptureSource::recording;
        request.maxBytes = 4096;
        request.maxDurationSeconds = 60;
        request.outboxId = outboxId;
        request.pipeline = SessionPipeline::counsel;
        request.recordKind = RecordKind::counselStudent;
        request.studentId = QStringLiteral("s1");
        return request;
    }

    // An import that is accepted for a small m4a file. It names no record kind, yet the resulting
    // rows are expected to be "parent_call".
    PhoneRelayImport relayImport(const QString &sourcePath)
    {
        PhoneRelayImport request;
        request.allowedExtensions = QSet<QString>{QStringLiteral("m4a")};
        request.contentTypeByExtension = QHash<QString, QString>{{QStringLiteral("m4a"), QStringLiteral("audio/mp4")}};
        request.captureSource = RecordCaptureSource::fileImport;
        // The "too long" refusal sets its maximum to 94, one below this value, so the two have to
        // change together.
        request.durationSeconds = 95;
        request.maxBytes = 1 << 20;
        request.maxDurationSeconds = 3600;
        request.sourcePath = sourcePath;
        request.studentId = QStringLiteral("s1");
        return request;
    }

    // Counts every row of the table, including those with deleted_at set. The table name is pasted
    // into the SQL text, so pass only a literal.
    int count(const char *table) { return runCoro(db->selectRows(QStringLiteral("SELECT id FROM %1").arg(QLatin1String(table)))).size(); }
    // A folder that doesn't exist gives an empty list too, so an empty result means "no copy left"
    // whether or not the folder was ever made.
    QStringList relayFolderFiles() const
    {
        return QDir(QDir(dir.path()).filePath(QStringLiteral("audio/phone-relay"))).entryList(QDir::Files);
    }
    // A null column comes back as an empty string. Tests that must tell the two apart call raw()
    // and isNull() instead.
    QString sessionValue(const QString &sessionId, const char *column)
    {
        return raw(QStringLiteral("sessions"), sessionId, QString::fromLatin1(column)).toString();
    }

    int files = 0;
};

// Follows one attach from a captured row to a synced-session wait, then attaches the same row
// twice more to show that the first session is kept.
TEST_F(RecordingAttachTest, AttachSessionCreatesTheSessionOnce)
{
    // The capture time decides the academic year: 10 February 2026 counts as 2025, as expected
    // further down.
    const QString id = addCaptured(60, 4096, QStringLiteral("m4a"), QStringLiteral("audio/mp4"),
                                   QDateTime(QDate(2026, 2, 10), QTime(3, 0), QTimeZone::utc()));
    runCoro(set->put(QStringLiteral("schedules"),
                     {{QStringLiteral("student_id"), QStringLiteral("s2")},
                      {QStringLiteral("type"), QStringLiteral("counsel")},
                      {QStringLiteral("title"), QStringLiteral("상담")},
                      {QStringLiteral("starts_at"), clock.now()},
                      {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                      {QStringLiteral("one_tap_record"), false}},
                     QStringLiteral("schedule-1"), false));
    // The spy and the mutation count are taken after the schedule is stored, so that only the
    // attach itself is measured.
    QSignalSpy changed(pipeline.get(), &RecordingPipelineCoordinator::changed);
    const int mutationsBefore = mutations;

    const QString sessionId = runCoro(pipeline->attachSession(id, QStringLiteral("미리 적은 메모"),
                                                              QStringLiteral("schedule-1"), QStringLiteral("s2")));

    // Session, record and outbox row are all written, but the attach as a whole may report just
    // one mutation.
    EXPECT_EQ(mutations, mutationsBefore + 1);
    EXPECT_GE(changed.size(), 1);
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.state, QStringLiteral("waiting_session_sync"));
    EXPECT_EQ(row.sessionId, sessionId);
    EXPECT_EQ(row.studentId, QStringLiteral("s2"));
    EXPECT_EQ(sessionValue(sessionId, "student_id"), QStringLiteral("s2"));
    EXPECT_EQ(sessionValue(sessionId, "pipeline"), QStringLiteral("counsel"));
    EXPECT_EQ(sessionValue(sessionId, "schedule_id"), QStringLiteral("schedule-1"));
    EXPECT_EQ(sessionValue(sessionId, "pre_memo"), QStringLiteral("미리 적은 메모"));
    EXPECT_EQ(sessionValue(sessionId, "source"), QStringLiteral("voice"));
    EXPECT_EQ(sessionValue(sessionId, "status"), QStringLiteral("recording"));
    EXPECT_EQ(sessionValue(sessionId, "academic_year").toInt(), 2025) << "February belongs to the year before";
    const auto recordId = sessionRecordId(sessionId);
    ASSERT_TRUE(recordId.has_value());
    // attachSession takes no record kind, so the record starts out as "counsel_unknown";
    // attachAudioSession passes one in its request.
    EXPECT_EQ(raw(QStringLiteral("records"), *recordId, QStringLiteral("kind")).toString(), QStringLiteral("counsel_unknown"));
    EXPECT_EQ(raw(QStringLiteral("records"), *recordId, QStringLiteral("capture_source")).toString(), QStringLiteral("recording"));

    // Attaching again gives the same session, even once the row has moved on.
    runCoro(pipeline->outbox().patch(id, State::processing));
    // Counted before the repeated calls, so that a second session would show up as a difference
    // even if the returned id were right.
    const int sessions = count("sessions");
    // The repeated call names another student, s3, and still gets the existing session back: a row
    // that has a session answers with it before the new arguments count.
    EXPECT_EQ(runCoro(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s3"))), sessionId);
    AudioSessionAttach again = policy(id);
    EXPECT_EQ(runCoro(pipeline->attachAudioSession(again)), sessionId);
    EXPECT_EQ(count("sessions"), sessions);
}

// Goes through the refusals of one recording in a fixed order. The steps build on each other: the
// row is still captured for the first check, then marked failed, and the pipeline is disposed last
// because it refuses to attach after that.
TEST_F(RecordingAttachTest, AttachSessionRefusals)
{
    const QString id = addCaptured();
    // An empty student id is refused as an argument error before anything is written, so the row
    // stays captured and can be attached later.
    auto refusal = refusalOf(pipeline->attachSession(id, std::nullopt, std::nullopt, QString()));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, QStringLiteral("argument"));
    EXPECT_EQ(refusal->argument, QStringLiteral("studentId"));
    EXPECT_EQ(refusal->message, QStringLiteral("Voice sessions require a student."));
    EXPECT_EQ(rowOf(id).state, QStringLiteral("captured"));

    refusal = refusalOf(pipeline->attachSession(QStringLiteral("missing"), std::nullopt, std::nullopt, QStringLiteral("s1")));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->message, QStringLiteral("The captured recording is unavailable."));

    // A row in the failed state can't be attached by either entry point, though attachAudioSession
    // words its refusal differently from attachSession.
    runCoro(pipeline->outbox().patch(id, State::failed));
    refusal = refusalOf(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, QStringLiteral("state"));
    refusal = refusalOf(pipeline->attachAudioSession(policy(id)));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->message, QStringLiteral("The captured audio is unavailable."));

    pipeline->dispose();
    refusal = refusalOf(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->message, QStringLiteral("Recording pipeline is disposed."));
}

// Runs each policy rule against a fresh recording. Two kinds of refusal have to stay apart: a
// recording that breaks a known rule is marked failed with a reason, while a missing policy or
// student leaves the row captured, so that the same recording can be attached once the gap is
// filled.
TEST_F(RecordingAttachTest, AudioPolicyTable)
{
    struct Case {
        const char *name;
        // Applied to a fresh policy() request, so one case's change doesn't reach the next.
        std::function<void(AudioSessionAttach &)> adjust;
        std::optional<qint64> seconds;
        QString ext;
        QString contentType;
        const char *message;   // none: attached
        const char *lastError; // the row's failure, none: stays captured
    };
    const auto none = [](AudioSessionAttach &) {};
    const QString m4a = QStringLiteral("m4a");
    const QString mp4 = QStringLiteral("audio/mp4");
    // The numbers sit one step past a limit: the file has 4096 bytes, so a maximum of 4095 gives
    // "upload_too_large", and 61 seconds against 60 gives "duration_too_long". An unknown duration
    // counts as out of range too, except for a phone relay, which is accepted without one. A
    // maximum duration of 0 is treated as a policy that is missing, not as a limit.
    const Case cases[] = {
        {"accepted", none, 60, m4a, mp4, nullptr, nullptr},
        {"extensions not loaded", [](AudioSessionAttach &r) { r.allowedExtensions.reset(); }, 60, m4a, mp4,
         "허용된 오디오 형식을 불러오지 못했어요.", nullptr},
        {"wav not allowed", none, 60, QStringLiteral("wav"), QStringLiteral("audio/wav"), "허용된 오디오 형식이 아니에요.",
         "format_invalid"},
        {"octet stream without map entry", none, 60, QStringLiteral("mp3"), QStringLiteral("application/octet-stream"),
         "오디오 업로드 형식 정책을 불러오지 못했어요.", nullptr},
        {"size policy missing", [](AudioSessionAttach &r) { r.maxBytes.reset(); }, 60, m4a, mp4,
         "업로드 크기 정책을 불러오지 못했어요.", nullptr},
        {"one byte too large", [](AudioSessionAttach &r) { r.maxBytes = 4095; }, 60, m4a, mp4,
         "파일 크기 제한을 초과했어요.", "upload_too_large"},
        {"duration policy missing", [](AudioSessionAttach &r) { r.maxDurationSeconds = 0; }, 60, m4a, mp4,
         "녹음 길이 정책을 불러오지 못했어요.", nullptr},
        {"unknown duration", none, std::nullopt, m4a, mp4, "녹음 길이가 허용 범위를 벗어났어요.", "duration_too_long"},
        {"one second too long", none, 61, m4a, mp4, "녹음 길이가 허용 범위를 벗어났어요.", "duration_too_long"},
        {"counselling without a student", [](AudioSessionAttach &r) { r.studentId = QString(); }, 60, m4a, mp4,
         "학생을 선택해 주세요.", nullptr},
        {"transcribe-only without a student",
         [](AudioSessionAttach &r) {
             // Both fields change together, since the counsel pipeline set by policy() refuses a
             // request without a student.
             r.studentId.reset();
             r.pipeline = SessionPipeline::transcribeOnly;
         },
         60, m4a, mp4, nullptr, nullptr},
        {"relayed with unknown duration", [](AudioSessionAttach &r) { r.phoneRelay = true; }, std::nullopt, m4a, mp4,
         nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own recording, because an earlier one may have left its row failed
        // or attached.
        const QString id = addCaptured(c.seconds, 4096, c.ext, c.contentType);
        AudioSessionAttach request = policy(id);
        c.adjust(request);
        const auto refusal = refusalOf(pipeline->attachAudioSession(request));
        const RecordingOutboxRow row = rowOf(id);
        // The message column decides which outcome is expected; an accepted recording waits for
        // its session to be synced before it moves on.
        if (!c.message) {
            EXPECT_FALSE(refusal.has_value()) << qPrintable(refusal ? refusal->message : QString());
            EXPECT_EQ(row.state, QStringLiteral("waiting_session_sync"));
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->message, QString::fromUtf8(c.message));
        // Holds for both kinds of refusal: no session may be linked to the row, even when the row
        // is marked failed.
        EXPECT_FALSE(row.sessionId.has_value());
        // A reason means that the recording itself was rejected for good; without one the row has
        // to be exactly as attachable as before.
        if (c.lastError) {
            EXPECT_EQ(row.state, QStringLiteral("failed"));
            EXPECT_EQ(row.lastError, QString::fromLatin1(c.lastError));
        } else {
            EXPECT_EQ(row.state, QStringLiteral("captured"));
        }
    }
}

// Sets every optional part of the request to something other than the policy() defaults, so that a
// value which isn't passed on to the row, session or record shows up.
TEST_F(RecordingAttachTest, AudioSessionCarriesKindSourceAndContentType)
{
    // A generic content type is replaced by the one mapped to the extension, so this row has to
    // end up as "audio/x-m4a".
    const QString id = addCaptured(60, 4096, QStringLiteral("m4a"), QStringLiteral("application/octet-stream"));
    AudioSessionAttach request = policy(id);
    request.contentTypeByExtension = QHash<QString, QString>{{QStringLiteral("m4a"), QStringLiteral("audio/x-m4a")}};
    request.pipeline = SessionPipeline::transcribeOnly;
    request.recordKind = RecordKind::voiceMemo;
    request.captureSource = RecordCaptureSource::shareImport;
    request.studentId.reset();
    // The given time decides the academic year: 2 April 2026 counts as 2026, where the February
    // capture in the first test counts as 2025.
    request.occurredAt = QDateTime(QDate(2026, 4, 2), QTime(9, 30));
    const QString sessionId = runCoro(pipeline->attachAudioSession(request));
    const RecordingOutboxRow row = rowOf(id);
    EXPECT_EQ(row.contentType, QStringLiteral("audio/x-m4a"));
    EXPECT_EQ(row.pipeline, QStringLiteral("transcribe_only"));
    EXPECT_EQ(row.recordKind, QStringLiteral("voice_memo"));
    EXPECT_EQ(row.captureSource, QStringLiteral("share_import"));
    EXPECT_FALSE(row.studentId.has_value());
    EXPECT_EQ(sessionValue(sessionId, "pipeline"), QStringLiteral("transcribe_only"));
    EXPECT_EQ(sessionValue(sessionId, "academic_year").toInt(), 2026);
    const auto recordId = sessionRecordId(sessionId);
    ASSERT_TRUE(recordId.has_value());
    EXPECT_EQ(raw(QStringLiteral("records"), *recordId, QStringLiteral("kind")).toString(), QStringLiteral("voice_memo"));
    EXPECT_EQ(raw(QStringLiteral("records"), *recordId, QStringLiteral("capture_source")).toString(),
              QStringLiteral("share_import"));
}

// Starts three attaches for one recording before waiting for any of them, across both entry
// points, and expects them to join in a single piece of work.
TEST_F(RecordingAttachTest, ConcurrentAttachesShareOneSession)
{
    const QString id = addCaptured();
    const int sessions = count("sessions");
    std::vector<QCoro::Task<QString>> attaches;
    // QCoro tasks begin to run when they are called, so this request gets in first. The order of
    // these calls matters, because the first one's student is the one that is kept.
    attaches.push_back(pipeline->attachAudioSession(policy(id)));
    AudioSessionAttach other = policy(id);
    other.studentId = QStringLiteral("s2"); // ignored: the first request's flight answers
    attaches.push_back(pipeline->attachAudioSession(other));
    attaches.push_back(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s3")));
    // The tasks are moved into whenAll, so the vector can't be used afterwards. The ids come back
    // in the order in which the tasks were added.
    const std::vector<QString> ids = runCoro(whenAll(std::move(attaches)));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(count("sessions"), sessions + 1);
    // s1 comes from the first request; s2 or s3 here would mean that a later call had overwritten
    // the row.
    EXPECT_EQ(rowOf(id).studentId, QStringLiteral("s1"));
}

// Breaks the attach at its outbox update and checks that session, record and row all look as they
// did before, then tries again.
TEST_F(RecordingAttachTest, FailureInsideTheTransactionLeavesTheRowCaptured)
{
    const QString id = addCaptured();
    const int sessions = count("sessions");
    const int records = count("records");
    // Matches only updates of the outbox table, so reads and the inserts of session and record get
    // through. Those inserts have to be undone along with the failed update.
    failWhen = [](const QString &sql) { return sql.contains(QLatin1String("recording_outbox_rows")) && sql.startsWith(QLatin1String("UPDATE")); };
    EXPECT_TRUE(refusalOf(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1"))).has_value());
    // Has to be cleared before the second attempt, whose own outbox update would otherwise fail as
    // well.
    failWhen = nullptr;
    EXPECT_EQ(rowOf(id).state, QStringLiteral("captured"));
    EXPECT_FALSE(rowOf(id).sessionId.has_value());
    EXPECT_EQ(count("sessions"), sessions);
    EXPECT_EQ(count("records"), records);

    // The same call now succeeds, which shows that the failed attempt isn't remembered as the
    // answer for this recording.
    const QString sessionId = runCoro(pipeline->attachSession(id, std::nullopt, std::nullopt, QStringLiteral("s1")));
    EXPECT_EQ(rowOf(id).sessionId, sessionId);
}

// Follows an imported call file through the copy, the attach and the upload up to the point where
// the phone takes over.
TEST_F(RecordingAttachTest, PhoneRelayImportReachesThePhone)
{
    // The upper-case extension has to pass an allow list that holds only "m4a", and the copy and
    // the row carry it in lower case.
    const QString source = writeAudio(QStringLiteral("CALL.M4A"), 2048);
    QSignalSpy events(pipeline.get(), &RecordingPipelineCoordinator::jobEvents);
    const PhoneRelayImportStatus status = runCoro(pipeline->importAudioFileForPhoneRelay(relayImport(source)));
    EXPECT_EQ(status, PhoneRelayImportStatus::awaitingPhone);
    EXPECT_TRUE(QFile::exists(source)) << "the teacher's file stays where it was";

    const auto rows = runCoro(pipeline->outbox().nonterminal());
    ASSERT_EQ(rows.size(), 1);
    const RecordingOutboxRow row = rows.first();
    EXPECT_EQ(row.state, QStringLiteral("awaiting_phone"));
    // The copy is named by a random version 4 UUID in lower case with the extension added, so
    // nothing of the original file name is kept.
    static const QRegularExpression copyName(QStringLiteral(
        "/audio/phone-relay/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.m4a$"));
    EXPECT_TRUE(copyName.match(row.filePath).hasMatch()) << qPrintable(row.filePath);
    EXPECT_EQ(row.ext, QStringLiteral("m4a"));
    // The length comes from the request. The uploaded length stays unset, as it does for the
    // relayed rows built elsewhere in these tests.
    EXPECT_EQ(row.originalDurationSeconds, 95);
    EXPECT_FALSE(row.uploadedDurationSeconds.has_value());
    EXPECT_EQ(row.recordKind, QStringLiteral("parent_call"));
    EXPECT_EQ(row.captureSource, QStringLiteral("file_import"));
    EXPECT_EQ(row.pipeline, QStringLiteral("counsel"));
    const auto stored = recordings.recordings();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().relayed);
    EXPECT_TRUE(stored.first().relayReady);
    // Equal to the size of the source file, so the whole copy has arrived at the service.
    EXPECT_EQ(stored.first().objectLength, 2048);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().first().value<PipelineJobEvent>().kind, QStringLiteral("phone_relay_ready"));
}

TEST_F(RecordingAttachTest, PhoneRelayCopyIsTheTeachersAlone)
{
    // The teacher's file readable by all, under the umask most desktops use.
    // The service is away, so the copy waits in the folder for the next try.
    const mode_t umask = ::umask(022);
    const QString source = writeAudio(QStringLiteral("call.m4a"), 2048);
    // Set explicitly so that a copy which took over the source's permissions would come out as
    // 0644 and fail the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    recordings.scriptAnswer(Call::create, 0, 503, QStringLiteral("unavailable"));
    // The result is only stored here and checked further down, because the umask belongs to the
    // whole process and is put back first.
    const auto refusal = refusalOf(pipeline->importAudioFileForPhoneRelay(relayImport(source)));
    ::umask(umask);
    // An unavailable service is not a refusal: the import counts as taken and its copy is kept for
    // a later try.
    EXPECT_FALSE(refusal.has_value()) << qPrintable(refusal ? refusal->message : QString());

    const QStringList copies = relayFolderFiles();
    ASSERT_EQ(copies.size(), 1);
    const QString folderPath = QDir(dir.path()).filePath(QStringLiteral("audio/phone-relay"));
    struct stat copy {};
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(folderPath).filePath(copies.first())).constData(), &copy), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folderPath).constData(), &folder), 0);
    // The mask drops the file type bits and keeps the permissions. Under a umask of 022 files
    // usually come out as 0644 and folders as 0755, so 0600 and 0700 show that the modes are set
    // on purpose.
    EXPECT_EQ(copy.st_mode & 07777, mode_t(0600));
    EXPECT_EQ(folder.st_mode & 07777, mode_t(0700));
}

// Without a student the import switches the pipeline to transcribe-only by itself, since the
// request has no field for it, but keeps the "parent_call" kind.
TEST_F(RecordingAttachTest, PhoneRelayWithoutStudentIsTranscribeOnly)
{
    // With this relay status the import ends as queued instead of awaitingPhone.
    recordings.setRelayStatus(QStringLiteral("processing"));
    PhoneRelayImport request = relayImport(writeAudio(QStringLiteral("call.m4a")));
    request.studentId.reset();
    EXPECT_EQ(runCoro(pipeline->importAudioFileForPhoneRelay(request)), PhoneRelayImportStatus::queued);
    const RecordingOutboxRow row = runCoro(pipeline->outbox().nonterminal()).first();
    EXPECT_EQ(row.pipeline, QStringLiteral("transcribe_only"));
    EXPECT_EQ(row.recordKind, QStringLiteral("parent_call"));
    ASSERT_TRUE(row.sessionId.has_value());
    EXPECT_EQ(sessionValue(*row.sessionId, "pipeline"), QStringLiteral("transcribe_only"));
    // Read through raw(), because sessionValue would turn a null student into an empty string and
    // hide the difference.
    EXPECT_TRUE(raw(QStringLiteral("sessions"), *row.sessionId, QStringLiteral("student_id")).isNull());
    const auto recordId = sessionRecordId(*row.sessionId);
    ASSERT_TRUE(recordId.has_value());
    EXPECT_EQ(raw(QStringLiteral("records"), *recordId, QStringLiteral("kind")).toString(), QStringLiteral("parent_call"));
}

// Each case spoils one field of an acceptable import. All of them have to end as a format error
// with the right message, and none may leave a row or a copy.
TEST_F(RecordingAttachTest, PhoneRelayImportRefusals)
{
    const QString source = writeAudio(QStringLiteral("call.m4a"), 2048);
    struct Case {
        const char *name;
        std::function<void(PhoneRelayImport &)> adjust;
        const char *message;
    };
    // The source has 2048 bytes and the request says 95 seconds, so the maxima of 2047 and 94 are
    // each exceeded by one. A duration of 0 is out of range, unlike an unset one, which is
    // accepted at the end of the test.
    const Case cases[] = {
        {"extension not allowed", [](PhoneRelayImport &r) { r.allowedExtensions = QSet<QString>{QStringLiteral("mp3")}; },
         "허용된 통화 파일 형식이 아니에요."},
        {"no extension", [this](PhoneRelayImport &r) { r.sourcePath = writeAudio(QStringLiteral("call")); },
         "허용된 통화 파일 형식이 아니에요."},
        {"no content type", [](PhoneRelayImport &r) { r.contentTypeByExtension = QHash<QString, QString>(); },
         "통화 파일 업로드 형식 정책을 불러오지 못했어요."},
        {"no size policy", [](PhoneRelayImport &r) { r.maxBytes = 0; }, "업로드 크기 정책을 불러오지 못했어요."},
        {"missing file", [this](PhoneRelayImport &r) { r.sourcePath = QDir(audioDir).filePath(QStringLiteral("gone.m4a")); },
         "선택한 파일을 읽을 수 없어요."},
        {"a folder", [this](PhoneRelayImport &r) {
             // The folder exists and carries an allowed extension, so it gets past both the
             // extension check and a mere test for existence.
             r.sourcePath = QDir(audioDir).filePath(QStringLiteral("folder.m4a"));
             QDir().mkpath(r.sourcePath);
         },
         "선택한 파일을 읽을 수 없어요."},
        {"too large", [](PhoneRelayImport &r) { r.maxBytes = 2047; }, "통화 파일이 너무 커서 가져올 수 없어요."},
        {"zero seconds", [](PhoneRelayImport &r) { r.durationSeconds = 0; }, "통화 파일 길이가 허용 범위를 벗어났어요."},
        {"too long", [](PhoneRelayImport &r) { r.maxDurationSeconds = 94; }, "통화 파일 길이가 허용 범위를 벗어났어요."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PhoneRelayImport request = relayImport(source);
        c.adjust(request);
        const auto refusal = refusalOf(pipeline->importAudioFileForPhoneRelay(request));
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, QStringLiteral("format"));
        EXPECT_EQ(refusal->message, QString::fromUtf8(c.message));
    }
    // Checked once for all cases, and before the accepted import below, which adds a row.
    EXPECT_EQ(count("recording_outbox_rows"), 0);
    EXPECT_TRUE(relayFolderFiles().isEmpty());

    // Without a known duration and with no maximum: accepted.
    PhoneRelayImport unknown = relayImport(source);
    // An unset maximum means no limit on the length, whereas a size limit of 0 in the table above
    // is refused as a missing policy.
    unknown.durationSeconds.reset();
    unknown.maxDurationSeconds.reset();
    EXPECT_FALSE(refusalOf(pipeline->importAudioFileForPhoneRelay(unknown)).has_value());
}

// Lets the import fail at two points, at the service and in the database, and checks that the
// outbox row and the copy are taken back each time.
TEST_F(RecordingAttachTest, PhoneRelayFailuresLeaveNoRowOrCopy)
{
    const QString source = writeAudio(QStringLiteral("call.m4a"), 2048);
    const int records = count("records");

    // The service's voice quota is used up.
    recordings.scriptAnswer(Call::create, 0, 402, QStringLiteral("quota_exhausted"));
    auto refusal = refusalOf(pipeline->importAudioFileForPhoneRelay(relayImport(source)));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, QStringLiteral("api"));
    // For a service error this field holds the service's code, while the message is the text meant
    // for the teacher.
    EXPECT_EQ(refusal->argument, QStringLiteral("quota_exhausted"));
    EXPECT_EQ(refusal->message, QStringLiteral("음성 AI 정리 시간을 다 썼어요."));
    EXPECT_EQ(count("recording_outbox_rows"), 0);
    EXPECT_TRUE(relayFolderFiles().isEmpty());
    // The rolled-back import may leave a record that is only marked deleted, so count() won't do
    // here and the live records are compared instead.
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT id FROM records WHERE deleted_at IS NULL"))).size(), records);
    // Clears the quota answer, so that only the database failure below can stop the second import.
    recordings.clearScripts();

    // The attach itself fails.
    failWhen = [](const QString &sql) { return sql.contains(QLatin1String("INSERT INTO sessions")); };
    // Whatever the import had made by the time the session insert fails has to be gone, while the
    // teacher's own file stays.
    refusal = refusalOf(pipeline->importAudioFileForPhoneRelay(relayImport(source)));
    failWhen = nullptr;
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(count("recording_outbox_rows"), 0);
    EXPECT_TRUE(relayFolderFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(source));
}

// Cancels a relay in four situations. Deletion goes ahead only if there is nothing on the service
// or the service accepts the cancel; otherwise the audio and the record are kept.
TEST_F(RecordingAttachTest, CancelPhoneRelayAndDelete)
{
    struct Case {
        const char *name;
        bool withRecording;
        int cancelStatus; // 0: accepted
        const char *cancelCode;
        const char *stateAfter; // none: deleted
    };
    // The last two rows differ in meaning: "already_charged" is no error for the caller, as the
    // recording simply carries on as processing, while any other refusal is passed on and leaves
    // the row in pending_upload for another try.
    const Case cases[] = {
        {"not yet created", false, 0, "", nullptr},
        {"cancelled on the service", true, 0, "", nullptr},
        {"already charged", true, 409, "already_charged", "processing"},
        {"refused otherwise", true, 500, "internal_error", "pending_upload"},
    };
    // Numbers the sessions, so that each case works on its own session, row and file.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recordings.clearScripts();
        const QString sessionId = QStringLiteral("session-%1").arg(++n);
        const QString id = addWaitingRow(sessionId, true);
        const QString path = rowOf(id).filePath;
        const QString wav = sttWavPathFor(path);
        // The WAV file derived from the recording's path has to go together with the recording; an
        // empty one is enough to see whether it is removed.
        QFile sidecar(wav);
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.close();
        if (c.withRecording) {
            RecordingOutboxRowsCompanion columns;
            // Gives the row a recording that the service knows, so the cancel has something to
            // call the service about.
            columns.recordingId = std::optional<QString>(recordings.addRecording(sessionId, true));
            runCoro(pipeline->outbox().patch(id, State::pendingUpload, columns));
        }
        if (c.cancelStatus)
            recordings.scriptAnswer(Call::cancel, 0, c.cancelStatus, QString::fromLatin1(c.cancelCode));
        recordings.setStatus(sessionId, fake::FakeRecordingService::processingStatus());
        // Looked up before the cancel, as a successful one marks both the session and its record
        // as deleted.
        const std::optional<QString> recordId = sessionRecordId(sessionId);

        const auto refusal = refusalOf(pipeline->cancelPhoneRelayAndDelete(id));

        const auto row = runCoro(pipeline->get(id));
        // The outbox row and both files are really removed, while the session and the record stay
        // in their tables with deleted_at set.
        if (!c.stateAfter) {
            EXPECT_FALSE(refusal.has_value());
            EXPECT_FALSE(row.has_value());
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_FALSE(QFile::exists(wav));
            EXPECT_FALSE(raw(QStringLiteral("records"), *recordId, QStringLiteral("deleted_at")).isNull());
            EXPECT_FALSE(raw(QStringLiteral("sessions"), sessionId, QStringLiteral("deleted_at")).isNull());
            continue;
        }
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->state, QString::fromLatin1(c.stateAfter));
        // Only the 500 case reports an error; the 409 case finishes normally although nothing was
        // deleted.
        EXPECT_EQ(refusal.has_value(), c.cancelStatus == 500);
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_TRUE(raw(QStringLiteral("records"), *recordId, QStringLiteral("deleted_at")).isNull());
    }

    // A row that is not a phone relay is left alone.
    const QString direct = addWaitingRow(QStringLiteral("session-direct"));
    // The call returns without an error and without touching the row, so callers needn't check
    // first whether a row is relayed.
    runCoro(pipeline->cancelPhoneRelayAndDelete(direct));
    EXPECT_TRUE(runCoro(pipeline->get(direct)).has_value());
}

} // namespace
} // namespace norvash::test
