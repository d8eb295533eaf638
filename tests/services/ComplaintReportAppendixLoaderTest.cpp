// The complaint appendix loader: which records it takes and in what order,
// the transcript lines, durations, the read-only transcript pull, attachment
// pictures and every notice, against a scripted service over a real account
// database.
#include "support/TestPaths.h"
#include "services/complaint/ComplaintReportAppendixLoader.h"
#include "services/pdf/PdfPageRasteriser.h"

#include "ComplaintAppendixTestSupport.h"
#include "account/outbox/RecordingOutboxRepository.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/DatabaseFixture.h"
#include "data/RecordQueries.h"
#include "fakeservice/FakeAttachmentService.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace norvash;
using namespace norvash::test;

namespace {

// The notices have to match the loader's wording to the character, since the tests compare whole
// message lists, including their order. A change of wording there needs the same change here.
const QString kAppendixDetailFailed = QStringLiteral("원문을 불러오지 못했어요. 이 기기에 저장된 원문이 있으면 아래에 표시했어요.");
const QString kAppendixNoSource = QStringLiteral("원문을 불러오지 못했어요.");
// Expected as soon as a conversation has lines without a time; in the expected lines such a time
// is nullopt.
const QString kAppendixMissingTimes = QStringLiteral("일부 발화 시각을 불러오지 못해 --:--로 표시했어요.");
// Expected only in the offline test, for a call whose session is known on this computer while its
// status cannot be fetched.
const QString kAppendixNoSpeakerTimes = QStringLiteral("발화별 시각과 화자 정보를 불러오지 못했어요.");
const QString kAppendixNoFileList = QStringLiteral("원본 파일 목록을 불러오지 못했어요.");
const QString kAppendixNoFiles = QStringLiteral("첨부된 원본 파일을 찾지 못했어요.");

// The moment from which the tests count their other times. The start of the transcript pull is
// derived from it as well, so changing it also changes the expected request body in the pull test.
const QDateTime kAppendixMorning(QDate(2026, 3, 4), QTime(5, 30), Qt::UTC);

// Takes the speaker code before the text and the voice last. A test that leaves the voice out gets
// a segment without one, which is not the same as a blank voice; both occur in the table below.
SttSegment appendixSegment(qint64 startMs, qint64 endMs, const QString &speaker, const QString &text,
                           std::optional<QString> voice = std::nullopt)
{
    return SttSegment{startMs, endMs, speaker, text, std::move(voice)};
}

SttTranscript appendixTranscript(QList<SttSegment> segments)
{
    return SttTranscript(QStringLiteral("sherpa-onnx"), QStringLiteral("v1"), true, std::move(segments));
}

// `count` segments 5 s apart, the teacher and the other person taking turns.
QList<SttSegment> appendixTurns(int count, const QString &prefix = QStringLiteral("구간"))
{
    // Segment i runs from i * 5000 to i * 5000 + 4000 ms, with T for even and P for odd i. Eleven
    // segments thus end at 54000 ms, and the text of the first one ends in 1, not 0.
    QList<SttSegment> segments;
    for (int i = 0; i < count; ++i)
        segments.append(appendixSegment(i * 5000, i * 5000 + 4000, i % 2 ? QStringLiteral("P") : QStringLiteral("T"),
                                        QStringLiteral("%1 %2").arg(prefix).arg(i + 1)));
    return segments;
}

// Turns the same segments into the answer of the session status. Here the text comes before the
// speaker, and a segment has a start but no end, so a status can supply times for the lines but no
// duration.
PipelineStatus appendixStatus(const QList<SttSegment> &segments)
{
    PipelineStatus status;
    status.sessionStatus = QStringLiteral("confirmed");
    for (qsizetype i = 0; i < segments.size(); ++i)
        status.transcriptSegments.append(
            PipelineTranscriptSegment{int(i), segments[i].text, segments[i].speaker, segments[i].voice, segments[i].startMs});
    return status;
}

// The lines carry no speaker label, so a speaker in the result can only have come from a segment.
// Their words differ from those of appendixTurns, which shows where the text was taken from.
QString appendixBody(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text.append(QStringLiteral("말 %1").arg(i + 1));
    return text.join(QLatin1Char('\n'));
}

using Line = ComplaintReportTranscriptLine;

// --- transcript lines ----------------------------------------------------------

struct LinesCase {
    const char *name;
    // Nullopt means that the record has no body, an empty string that the body is blank. In both
    // cases the text comes from the segments.
    std::optional<QString> body;
    RecordKind kind;
    std::optional<QList<SttSegment>> transcript;
    // The second choice after the transcript: it is used when there is no transcript or when the
    // transcript does not fit the number of body lines.
    std::optional<QList<SttSegment>> status;
    QList<Line> expected;
};

// The lines expected from appendixTurns. Times and speakers are those of the segments in both
// variants; fromBody decides only whether the words are those of appendixBody or of the segments.
QList<Line> appendixTimedLines(int count, bool fromBody)
{
    QList<Line> lines;
    for (int i = 0; i < count; ++i)
        lines.append(Line{i * 5000, i % 2 ? QStringLiteral("학부모") : QStringLiteral("교사"),
                          fromBody ? QStringLiteral("말 %1").arg(i + 1) : QStringLiteral("구간 %1").arg(i + 1)});
    return lines;
}

// The lines expected when no segments fit the body: the words are kept, while time and speaker
// stay empty.
QList<Line> appendixUntimedLines(int count)
{
    QList<Line> lines;
    for (int i = 0; i < count; ++i)
        lines.append(Line{std::nullopt, QString(), QStringLiteral("말 %1").arg(i + 1)});
    return lines;
}

// Pins how the three sources combine. Text in the body goes first, and segments lend it time and
// speaker only when there are as many segments as non-blank lines; the transcript is tried before
// the status. Without text in the body the segments supply the words too.
TEST(ComplaintAppendixLinesTest, BuildsLinesFromBodyTranscriptAndStatus)
{
    // Twelve lines against eleven segments leave one line without a partner, so no line gets a
    // time. Labels count despite spaces around them. 상대 turns into 학생 for a student counselling
    // and 학부모 for a call. A speaker U takes its trimmed voice, so " 2 " gives 화자 2, and without a
    // voice has no name. A blank voice counts as none, which leaves a voice memo to the teacher.
    const QList<LinesCase> cases = {
        {"twelve body lines and twelve segments take the segments' times and speakers", appendixBody(12),
         RecordKind::parentCall, appendixTurns(12), std::nullopt, appendixTimedLines(12, true)},
        {"eleven segments and no status leave the lines untimed", appendixBody(12), RecordKind::parentCall,
         appendixTurns(11), std::nullopt, appendixUntimedLines(12)},
        {"eleven segments and a status of twelve take the status", appendixBody(12), RecordKind::parentCall,
         appendixTurns(11), appendixTurns(12), appendixTimedLines(12, true)},
        {"an empty body and forty segments give the segments", QString(), RecordKind::parentCall, appendixTurns(40),
         std::nullopt, appendixTimedLines(40, false)},
        {"no body, no transcript: the status segments", std::nullopt, RecordKind::parentCall, std::nullopt,
         appendixTurns(3), appendixTimedLines(3, false)},
        {"labels for the teacher and the parent", QStringLiteral("선생님: 안녕하세요\n 보호자:\n교사 :  네\n부모님: 고맙습니다"),
         RecordKind::parentCall, std::nullopt, std::nullopt,
         {Line{std::nullopt, QStringLiteral("교사"), QStringLiteral("안녕하세요")},
          Line{std::nullopt, QStringLiteral("학부모"), QString()},
          Line{std::nullopt, QStringLiteral("교사"), QStringLiteral("네")},
          Line{std::nullopt, QStringLiteral("학부모"), QStringLiteral("고맙습니다")}}},
        {"the other side of a student counselling is the student", QStringLiteral("상대: 네\n담임: 그래"),
         RecordKind::counselStudent, std::nullopt, std::nullopt,
         {Line{std::nullopt, QStringLiteral("학생"), QStringLiteral("네")},
          Line{std::nullopt, QStringLiteral("담임"), QStringLiteral("그래")}}},
        {"the other side of a call is the parent", QStringLiteral("상대: 네"), RecordKind::parentCall, std::nullopt,
         std::nullopt, {Line{std::nullopt, QStringLiteral("학부모"), QStringLiteral("네")}}},
        {"uncertain lines take the label of U with the segment's voice", QStringLiteral("불확실: 음\n불확실: 글쎄요"),
         RecordKind::parentCall,
         QList<SttSegment>{appendixSegment(0, 900, QStringLiteral("U"), QStringLiteral("음"), QStringLiteral("2")),
                           appendixSegment(1000, 1900, QStringLiteral("U"), QStringLiteral("글쎄요"))},
         std::nullopt,
         {Line{0, QStringLiteral("화자 2"), QStringLiteral("음")}, Line{1000, QString(), QStringLiteral("글쎄요")}}},
        {"codes T and P and a voice label in a student counselling", QString(), RecordKind::counselStudent,
         QList<SttSegment>{appendixSegment(0, 900, QStringLiteral("T"), QStringLiteral("가")),
                           appendixSegment(1000, 1900, QStringLiteral("P"), QStringLiteral("나")),
                           appendixSegment(2000, 2900, QStringLiteral("U"), QStringLiteral("다"), QStringLiteral(" 2 "))},
         std::nullopt,
         {Line{0, QStringLiteral("교사"), QStringLiteral("가")}, Line{1000, QStringLiteral("학생"), QStringLiteral("나")},
          Line{2000, QStringLiteral("화자 2"), QStringLiteral("다")}}},
        {"code P in a parent counselling is the parent", QString(), RecordKind::counselParent,
         QList<SttSegment>{appendixSegment(0, 900, QStringLiteral("P"), QStringLiteral("나"))}, std::nullopt,
         {Line{0, QStringLiteral("학부모"), QStringLiteral("나")}}},
        {"a voice memo without code or voice is the teacher's", QString(), RecordKind::voiceMemo,
         QList<SttSegment>{appendixSegment(0, 900, QString(), QStringLiteral("메모"), QStringLiteral("  "))},
         std::nullopt, {Line{0, QStringLiteral("교사"), QStringLiteral("메모")}}},
        {"a call without code or voice has no speaker", QString(), RecordKind::parentCall,
         QList<SttSegment>{appendixSegment(0, 900, QString(), QStringLiteral("여보세요"))}, std::nullopt,
         {Line{0, QString(), QStringLiteral("여보세요")}}},
        {"a status line beside a body line lends its voice", QStringLiteral("말 1"), RecordKind::parentCall,
         std::nullopt, QList<SttSegment>{appendixSegment(700, 900, QStringLiteral("U"), QStringLiteral("x"), QStringLiteral("1"))},
         {Line{700, QStringLiteral("화자 1"), QStringLiteral("말 1")}}},
        {"nothing at all gives no lines", QStringLiteral(" \n\t\n"), RecordKind::parentCall, std::nullopt, std::nullopt, {}},
    };
    for (const LinesCase &c : cases) {
        // Stays empty for a case without a transcript, which is not the same input as a transcript
        // with no segments.
        std::optional<SttTranscript> transcript;
        if (c.transcript)
            transcript = appendixTranscript(*c.transcript);
        std::optional<PipelineStatus> status;
        if (c.status)
            status = appendixStatus(*c.status);
        // Calls the step that builds the lines directly, with no service or database. A failed row
        // does not stop the loop, and the name tells which one it was.
        EXPECT_EQ(ComplaintReportAppendixLoader::_transcriptLines(c.body, c.kind, status, transcript), c.expected)
            << c.name;
    }
}

// --- loading against a scripted service -----------------------------------------

QString appendixIso(const QDateTime &moment)
{
    // Converts to UTC first, so the text ends in Z and reads back as the same moment whatever the
    // time zone of the computer.
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

// Describes a source record as the output names it. With the defaults it is unrevised and has no
// record number, so the appendix must find another label for it if the output has none.
OutputOriginalDto appendixSource(const QString &id, const QString &kind, const QDateTime &at, qint64 revisions = 0,
                                 std::optional<QString> recordNo = std::nullopt)
{
    OutputOriginalDto original;
    original.recordId = id;
    original.kind = kind;
    original.occurredAt = at;
    original.serverReceivedAt = at;
    original.bodySha256 = QString(64, QLatin1Char('0'));
    original.revisionCount = revisions;
    original.recordNo = std::move(recordNo);
    return original;
}

// Labels and originals are paired by position, and the lists may differ in length: a test passes
// fewer labels than originals to see what the remaining records are called.
OutputDto appendixOutput(const QStringList &labels, QList<OutputOriginalDto> originals)
{
    OutputDto output;
    output.id = QStringLiteral("out-1");
    output.type = QStringLiteral("complaint_report");
    OutputSnapshotDto snapshot;
    for (const QString &label : labels) {
        OutputEvidenceRowDto row;
        row.label = label;
        row.content = QStringLiteral("내용");
        snapshot.table.append(row);
    }
    snapshot.originals = std::move(originals);
    output.snapshot = std::move(snapshot);
    return output;
}

// Runs the real loader against a scripted service and a real account database. Tests fill the
// database through the put helpers and the service through remoteRecords, statuses and pullPages,
// then call load or loadOne. A record put on one side only stays unknown to the other, which is
// how the tests tell local from remote sources.
class ComplaintAppendixLoaderTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The service has to listen before connect asks for its address.
        ASSERT_TRUE(service.listen());
        connect(service.baseUrl());
        db = open();
        set = std::make_unique<RepositorySet>(db, QStringLiteral("teacher-1"), clock);
        queries = std::make_unique<RecordQueries>(db);
        // The guards do nothing and the lease is a default one, as the tests need the recording
        // rows but no real locking around them.
        outbox = std::make_unique<RecordingOutboxRepository>(
            db, clock, RecordingOutboxGuards{[] {}, [] {}, [] { return RecordingWriteLease(); }});
        // The handler looks into the map when a request arrives, so a test can add records after
        // SetUp. An unknown id gets a 404, which the loader reports with the notice that the
        // source text could not be loaded.
        service.on("GET", QStringLiteral("/records/{id}"), [this](const fake::FakeRequest &request) {
            const auto found = remoteRecords.constFind(request.params.value(QStringLiteral("id")));
            if (found == remoteRecords.constEnd())
                return fake::FakeResponse::json(404, Json{{"code", "not_found"}, {"message", "없음"}});
            return fake::FakeResponse::json(200, *found);
        });
        // Works in the same way by session id. A 404 here leaves the lines without times unless
        // the transcript on this computer fits the body.
        service.on("GET", QStringLiteral("/sessions/{id}/status"), [this](const fake::FakeRequest &request) {
            const auto found = statuses.constFind(request.params.value(QStringLiteral("id")));
            if (found == statuses.constEnd())
                return fake::FakeResponse::json(404, Json{{"code", "session_not_found"}, {"message", "없음"}});
            return fake::FakeResponse::json(200, *found);
        });
        // Each request uses up one page. When none is left the answer has no changes and a null
        // cursor, which ends the pull, so tests that don't care about syncing need no pages.
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &) {
            if (pullPages.isEmpty())
                return fake::FakeResponse::json(200, Json{{"changes", Json::object()}, {"next_cursor", nullptr}});
            return fake::FakeResponse::json(200, pullPages.takeFirst());
        });
    }

    void TearDown() override
    {
        // Both were built on the account database, so they are let go before the base class takes
        // its fixture down.
        outbox.reset();
        set.reset();
        DatabaseTest::TearDown();
    }

    // Replaces the client, so a test can call it again to point the loader at another address, as
    // the offline test does.
    void connect(const QString &baseUrl)
    {
        ApiClientSettings settings;
        settings.baseUrl = baseUrl;
        // The fake service speaks plain http on this computer, and files are transferred from it.
        // The permission covers loopback only: a case below expects a plain http address elsewhere
        // to be turned down.
        settings.allowLoopbackHttpTransfers = true;
        // Limits how long an unanswered request can hold up a test.
        settings.requestTimeout = std::chrono::seconds(5);
        auto store = std::make_shared<InMemorySecureStore>();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
    }

    // A record of this computer, with a counselling session when one is named.
    void putLocalRecord(const QString &id, const QString &kind, const std::optional<QString> &body,
                        qint64 revisions = 0, const std::optional<QString> &sessionId = std::nullopt)
    {
        Json row{{"id", id.toStdString()},
                 {"kind", kind.toStdString()},
                 {"capture_source", "typed"},
                 {"occurred_at", appendixIso(kAppendixMorning).toStdString()},
                 {"academic_year", 2025},
                 {"body", body ? Json(body->toStdString()) : Json(nullptr)},
                 {"review_state", "reviewed"},
                 {"ai_fields", Json::object()},
                 {"sensitive", false},
                 {"risk_flag", false},
                 {"revision_count", revisions},
                 {"version", 1},
                 {"updated_at", appendixIso(kAppendixMorning).toStdString()},
                 {"deleted_at", nullptr}};
        // Stores the row through the call for rows that come from the service, so the loader finds
        // it as if it had been synced. The service's own answer for this record is a separate
        // matter, set with putRemoteRecord.
        runCoro(set->applyServerRow(QStringLiteral("records"), row));
        if (!sessionId)
            return;
        // Names the record by id and so lets the loader go from the record to its session, and
        // from there to the recording row and the session status.
        Json session{{"id", sessionId->toStdString()},
                     {"record_id", id.toStdString()},
                     {"pipeline", "counsel"},
                     {"source", "voice"},
                     {"status", "confirmed"},
                     {"topics", Json::array()},
                     {"suggested_topics", Json::array()},
                     {"occurred_at", appendixIso(kAppendixMorning).toStdString()},
                     {"academic_year", 2025},
                     {"version", 1},
                     {"updated_at", appendixIso(kAppendixMorning).toStdString()},
                     {"deleted_at", nullptr}};
        runCoro(set->applyServerRow(QStringLiteral("sessions"), session));
    }

    // The session's recording row on this computer.
    void putRecording(const QString &sessionId, const std::optional<SttTranscript> &transcript,
                      std::optional<qint64> durationSeconds)
    {
        // No file exists at the path; the loader needs the row's columns only. The row is created
        // first, since patch needs its id.
        const QString id = runCoro(outbox->beginCapture(QStringLiteral("/nowhere/a.m4a"), QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.originalDurationSeconds = durationSeconds;
        // Without a transcript the column is not touched, so a test can have a recording that has
        // a duration but no transcript, or neither of the two.
        if (transcript)
            columns.transcript = std::optional<Json>(transcript->toJson());
        runCoro(outbox->patch(id, std::nullopt, columns));
    }

    // An attachment row of the record (no name: an empty one); with bytes the
    // service holds its file.
    void putAttachment(const QString &id, const QString &recordId, const std::optional<QString> &name,
                       const QString &contentType, qint64 ord, const QByteArray &bytes = {},
                       const QString &status = QStringLiteral("stored"))
    {
        // The kind is "pdf" for each attachment made here, even for the PNG and the spreadsheet.
        // The tests still expect a picture for one and a notice for the other, so the outcome has
        // to follow from something else, such as the content type.
        Json row{{"id", id.toStdString()},
                 {"record_id", recordId.toStdString()},
                 {"kind", "pdf"},
                 {"content_type", contentType.toStdString()},
                 {"size_bytes", bytes.size()},
                 {"sha256", "00"},
                 {"original_filename", name.value_or(QString()).toStdString()},
                 {"ord", ord},
                 {"status", status.toStdString()},
                 {"server_received_at", appendixIso(kAppendixMorning).toStdString()},
                 {"created_at", appendixIso(kAppendixMorning).toStdString()},
                 {"purged", false},
                 {"version", 1},
                 {"updated_at", appendixIso(kAppendixMorning).toStdString()},
                 {"deleted_at", nullptr}};
        runCoro(set->applyServerRow(QStringLiteral("attachments"), row));
        // Asks for null and not for empty: the default argument is null and leaves the service
        // without a file, while an empty but non-null array would be stored as a file of no bytes.
        if (!bytes.isNull())
            files.addStoredObject(id, bytes);
    }

    void putRemoteRecord(const QString &id, const QString &kind, const std::optional<QString> &body)
    {
        // Goes into the service's answers alone and leaves the account database as it is. A null
        // body is sent as JSON null and not as an empty string.
        remoteRecords.insert(id, Json{{"id", id.toStdString()},
                                      {"kind", kind.toStdString()},
                                      {"occurred_at", appendixIso(kAppendixMorning).toStdString()},
                                      {"academic_year", 2025},
                                      {"body", body ? Json(body->toStdString()) : Json(nullptr)}});
    }

    // Without an account the three sources on this computer are passed as null, and the loader has
    // to manage with the service alone.
    QList<ComplaintReportAppendixRecord> load(const OutputDto &output, bool withAccount = true)
    {
        return runCoro(ComplaintReportAppendixLoader::load(*client, output, withAccount ? queries.get() : nullptr,
                                                           withAccount ? outbox.get() : nullptr,
                                                           withAccount ? set.get() : nullptr));
    }

    ComplaintReportAppendixRecord loadOne(const OutputOriginalDto &original)
    {
        const auto records = load(appendixOutput({QStringLiteral("E1")}, {original}));
        // The check does not stop the test, so value(0) is used to return a default record if the
        // list is empty.
        EXPECT_EQ(records.size(), 1);
        return records.value(0);
    }

    // The bodies in the order of the requests, from which the tests read how the pull began, how
    // it went on and that it sent no changes.
    QList<Json> syncBodies() const
    {
        QList<Json> bodies;
        for (const fake::FakeRequest &request : service.requestsTo(QStringLiteral("/sync")))
            bodies.append(request.json());
        return bodies;
    }

    fake::FakeService service;
    // Has to stay below service, which it is built on: members are initialised in the order of
    // their declaration.
    fake::FakeAttachmentService files{service};
    VirtualClock clock{QDateTime(QDate(2026, 7, 1), QTime(1, 0), Qt::UTC)};
    std::unique_ptr<ApiClient> client;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::unique_ptr<RecordQueries> queries;
    std::unique_ptr<RecordingOutboxRepository> outbox;
    // Answers for GET /records/{id}, by record id.
    QHash<QString, Json> remoteRecords;
    // Answers for GET /sessions/{id}/status, by session id and not by record id.
    QHash<QString, Json> statuses;
    // Answers for POST /sync, first to last, each given once.
    QList<Json> pullPages;
};

// --- selection -------------------------------------------------------------------

TEST_F(ComplaintAppendixLoaderTest, TakesEachSourceRecordOnceInTimeOrderUnderItsLabel)
{
    struct Case {
        const char *name;
        QStringList labels;
        QList<OutputOriginalDto> originals;
        QList<std::pair<QString, QString>> expected; // record id, evidence label
    };
    const QString observation = QStringLiteral("observation");
    // In the first case record a stands at positions 1 and 3, is taken once and keeps E1, but
    // follows the older b. In the second, c's label repeats the one of a, so c goes under its
    // record number, and d, with neither label nor number, under its id. In the third the times
    // are equal and the order of the output stays.
    const QList<Case> cases = {
        {"one record twice", {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")},
         {appendixSource(QStringLiteral("a"), observation, kAppendixMorning.addSecs(3600)),
          appendixSource(QStringLiteral("b"), observation, kAppendixMorning),
          appendixSource(QStringLiteral("a"), observation, kAppendixMorning.addSecs(3600))},
         {{QStringLiteral("b"), QStringLiteral("E2")}, {QStringLiteral("a"), QStringLiteral("E1")}}},
        {"three originals, two labels",
         {QStringLiteral("E1 2026-0001"), QStringLiteral("E2"), QStringLiteral("E1 2026-0001")},
         {appendixSource(QStringLiteral("a"), observation, kAppendixMorning.addDays(2)),
          appendixSource(QStringLiteral("b"), observation, kAppendixMorning.addDays(1)),
          appendixSource(QStringLiteral("c"), observation, kAppendixMorning, 0, QStringLiteral("2026-0031")),
          appendixSource(QStringLiteral("d"), observation, kAppendixMorning.addDays(3))},
         {{QStringLiteral("c"), QStringLiteral("2026-0031")},
          {QStringLiteral("b"), QStringLiteral("E2")},
          {QStringLiteral("a"), QStringLiteral("E1 2026-0001")},
          {QStringLiteral("d"), QStringLiteral("d")}}},
        {"records of one moment keep the output's order", {},
         {appendixSource(QStringLiteral("x"), observation, kAppendixMorning),
          appendixSource(QStringLiteral("w"), observation, kAppendixMorning)},
         {{QStringLiteral("x"), QStringLiteral("x")}, {QStringLiteral("w"), QStringLiteral("w")}}},
    };
    for (const Case &c : cases) {
        QList<std::pair<QString, QString>> taken;
        for (const ComplaintReportAppendixRecord &record : load(appendixOutput(c.labels, c.originals)))
            taken.append({record.recordId, record.evidenceLabel});
        EXPECT_EQ(taken, c.expected) << c.name;
    }

    OutputDto withoutSnapshot = appendixOutput({}, {});
    withoutSnapshot.snapshot.reset();
    // The loads above made requests of their own, so the log is emptied to show that an output
    // without a snapshot asks the service for nothing.
    service.clearRequests();
    EXPECT_TRUE(load(withoutSnapshot).isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ComplaintAppendixLoaderTest, CarriesKindTimeAndTeacherEditsOfTheSource)
{
    struct Case {
        const char *name;
        std::optional<qint64> localRevisions; // none: no local record
        qint64 sourceRevisions;
        bool edited;
    };
    // A record counts as edited when either side reports a revision. The two counts are not
    // compared with each other, so a copy on this computer that has not caught up cannot hide a
    // change the output knows about.
    const QList<Case> cases = {
        {"never changed", 0, 0, false},
        {"changed on this computer", 1, 0, true},
        {"changed according to the output", 0, 2, true},
        {"no local record, source unchanged", std::nullopt, 0, false},
        {"no local record, source changed", std::nullopt, 1, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new id per case keeps the record stored for one case from being found by the next.
        const QString id = QStringLiteral("doc-%1").arg(++n);
        if (c.localRevisions)
            putLocalRecord(id, QStringLiteral("observation"), QStringLiteral("관찰"), *c.localRevisions);
        const ComplaintReportAppendixRecord record =
            loadOne(appendixSource(id, QStringLiteral("observation"), kAppendixMorning, c.sourceRevisions));
        EXPECT_EQ(record.teacherEdited, c.edited) << c.name;
        EXPECT_EQ(record.kind, QStringLiteral("observation"));
        EXPECT_EQ(record.occurredAt, kAppendixMorning);
    }
}

TEST_F(ComplaintAppendixLoaderTest, PrefersTheLocalBodyAndDropsItForConversations)
{
    // The two bodies differ, so the check tells which one was taken: the one on this computer goes
    // first, and the service's is used for the record that exists only there.
    putLocalRecord(QStringLiteral("obs"), QStringLiteral("observation"), QStringLiteral("이 기기의 원문"));
    putRemoteRecord(QStringLiteral("obs"), QStringLiteral("observation"), QStringLiteral("서비스의 원문"));
    putRemoteRecord(QStringLiteral("remote"), QStringLiteral("observation"), QStringLiteral("서비스의 원문"));
    putLocalRecord(QStringLiteral("call"), QStringLiteral("parent_call"), QStringLiteral("선생님: 안녕하세요"));
    putRemoteRecord(QStringLiteral("call"), QStringLiteral("parent_call"), QStringLiteral("선생님: 안녕하세요"));

    const auto records = load(appendixOutput(
        {}, {appendixSource(QStringLiteral("obs"), QStringLiteral("observation"), kAppendixMorning),
             appendixSource(QStringLiteral("remote"), QStringLiteral("observation"), kAppendixMorning.addSecs(60)),
             appendixSource(QStringLiteral("call"), QStringLiteral("parent_call"), kAppendixMorning.addSecs(120))}));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].body, QStringLiteral("이 기기의 원문"));
    EXPECT_EQ(records[1].body, QStringLiteral("서비스의 원문"));
    // The text of a conversation moves into the transcript lines. Leaving it in the body as well
    // would give the same words twice.
    EXPECT_EQ(records[2].body, std::nullopt);
    EXPECT_EQ(records[2].transcript,
              (QList<Line>{Line{std::nullopt, QStringLiteral("교사"), QStringLiteral("안녕하세요")}}));
    for (const auto &record : records)
        EXPECT_TRUE(record.images.isEmpty());
    EXPECT_TRUE(records[0].messages.isEmpty());
    // The line has a speaker from its label but no time, as the call has neither a recording nor a
    // session here.
    EXPECT_EQ(records[2].messages, QStringList{kAppendixMissingTimes});
}

// --- transcripts and durations of conversations ---------------------------------

TEST_F(ComplaintAppendixLoaderTest, CallWithAShortTranscriptTakesTimesFromTheStatusOrSaysTheyAreMissing)
{
    // Twelve body lines meet a stored transcript of eleven segments, and the session has no status
    // yet. The lines therefore stay without times until the second half of the test supplies a
    // status.
    putLocalRecord(QStringLiteral("call-1"), QStringLiteral("parent_call"), appendixBody(12), 0, QStringLiteral("ses-1"));
    putRemoteRecord(QStringLiteral("call-1"), QStringLiteral("parent_call"), appendixBody(12));
    putRecording(QStringLiteral("ses-1"), appendixTranscript(appendixTurns(11)), std::nullopt);

    ComplaintReportAppendixRecord record =
        loadOne(appendixSource(QStringLiteral("call-1"), QStringLiteral("parent_call"), kAppendixMorning));
    EXPECT_EQ(record.transcript, appendixUntimedLines(12));
    EXPECT_EQ(record.messages, QStringList{kAppendixMissingTimes});
    // The duration still comes from the stored transcript: 54 s end.
    EXPECT_EQ(record.durationSeconds, 54);

    // A status of twelve usable segments (an entry without an integer index
    // is skipped) supplies the times and speakers.
    Json segments = Json::array();
    for (int i = 0; i < 12; ++i)
        segments.push_back(Json{{"index", i}, {"text", "구간"}, {"speaker", i % 2 ? "P" : "T"}, {"start_ms", i * 5000}});
    segments.push_back(Json{{"index", 1.5}, {"text", "x"}, {"speaker", "T"}});
    // An integer index but no text, so this entry must be skipped too. Were it counted, thirteen
    // segments would face twelve lines and the times would be lost again.
    segments.push_back(Json{{"index", 13}, {"speaker", "T"}});
    statuses.insert(QStringLiteral("ses-1"),
                    Json{{"session_status", "confirmed"}, {"jobs", Json::array()}, {"transcript_segments", segments}});
    // Loads the same call again. The stored transcript still has eleven segments, so the times can
    // only come from the status.
    record = loadOne(appendixSource(QStringLiteral("call-1"), QStringLiteral("parent_call"), kAppendixMorning));
    EXPECT_EQ(record.transcript, appendixTimedLines(12, true));
    EXPECT_TRUE(record.messages.isEmpty()) << record.messages.join(u'|').toStdString();
}

TEST_F(ComplaintAppendixLoaderTest, DurationComesFromTheRecordingRowElseTheLastSegmentEnd)
{
    struct Case {
        const char *name;
        std::optional<qint64> rowSeconds;
        std::optional<QList<SttSegment>> segments;
        std::optional<qint64> expected;
    };
    // The 95 s of the row win over the 14 s at which three turns end. Without them the largest end
    // counts, even if it is not in the last segment: 90001 ms is rounded up to 91 s, while 90000
    // ms stays 90. An end of 0 counts as unknown, not as a duration of zero.
    const QList<Case> cases = {
        {"the row's original duration", 95, appendixTurns(3), 95},
        {"the largest end rounded up", std::nullopt,
         QList<SttSegment>{appendixSegment(0, 90001, QStringLiteral("T"), QStringLiteral("길게")),
                           appendixSegment(1000, 2000, QStringLiteral("P"), QStringLiteral("짧게"))},
         91},
        {"whole seconds stay whole", std::nullopt,
         QList<SttSegment>{appendixSegment(0, 90000, QStringLiteral("T"), QStringLiteral("가"))}, 90},
        {"segments ending at 0", std::nullopt,
         QList<SttSegment>{appendixSegment(0, 0, QStringLiteral("T"), QStringLiteral("가"))}, std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("call-%1").arg(++n);
        const QString session = QStringLiteral("ses-%1").arg(n);
        // The session is needed even for a memo with a blank body, because the recording row is
        // found through it.
        putLocalRecord(id, QStringLiteral("voice_memo"), QString(), 0, session);
        std::optional<SttTranscript> transcript;
        if (c.segments)
            transcript = appendixTranscript(*c.segments);
        putRecording(session, transcript, c.rowSeconds);
        EXPECT_EQ(loadOne(appendixSource(id, QStringLiteral("voice_memo"), kAppendixMorning)).durationSeconds, c.expected)
            << c.name;
    }
}

// Transcripts made on another device reach the appendix through a pull of its own. Its requests
// carry an empty set of changes, and one run serves all records that lack a transcript.
TEST_F(ComplaintAppendixLoaderTest, PullsSyncedTranscriptsOnceReadOnly)
{
    const SttTranscript first = appendixTranscript(appendixTurns(2, QStringLiteral("첫")));
    const SttTranscript second = appendixTranscript(appendixTurns(3, QStringLiteral("둘")));
    // The first page holds the transcript of call-a as a JSON string, one for a record not asked
    // for, and text for memo-b that is no transcript. The second brings memo-b's as an object, so
    // both forms have to be read and an unreadable one must not end the search. The third page
    // must not be fetched.
    pullPages = {
        Json{{"changes",
              {{"sessions",
                Json::array({Json{{"record_id", "call-a"}, {"transcript_raw", json::dumpString(first.toJson()).toStdString()}},
                             Json{{"record_id", "elsewhere"}, {"transcript_raw", second.toJson()}},
                             Json{{"record_id", "memo-b"}, {"transcript_raw", "no transcript"}}})}}},
             {"next_cursor", "c1"}},
        Json{{"changes", {{"sessions", Json::array({Json{{"record_id", "memo-b"}, {"transcript_raw", second.toJson()}}})}}},
             {"next_cursor", "c2"}},
        Json{{"changes", Json::object()}, {"next_cursor", "c3"}},
    };
    const auto records = load(appendixOutput(
        {}, {appendixSource(QStringLiteral("memo-b"), QStringLiteral("voice_memo"), kAppendixMorning.addDays(1)),
             appendixSource(QStringLiteral("doc"), QStringLiteral("document"), kAppendixMorning.addDays(-5)),
             appendixSource(QStringLiteral("call-a"), QStringLiteral("parent_call"), kAppendixMorning)}));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[1].recordId, QStringLiteral("call-a"));
    EXPECT_EQ(records[1].transcript.size(), 2);
    // The second segment starts at 5000 ms and has the code P, which is the parent in a call.
    EXPECT_EQ(records[1].transcript.value(1), (Line{5000, QStringLiteral("학부모"), QStringLiteral("첫 2")}));
    // The duration comes from the pulled transcript, whose second segment ends at 9000 ms.
    EXPECT_EQ(records[1].durationSeconds, 9);
    EXPECT_EQ(records[2].transcript.size(), 3);
    EXPECT_EQ(records[2].transcript.value(2), (Line{10000, QStringLiteral("교사"), QStringLiteral("둘 3")}));

    // Both records needed the pull; it ran once and stopped when both had one.
    const QList<Json> bodies = syncBodies();
    ASSERT_EQ(bodies.size(), 2);
    // The pull starts one day before the earliest conversation: 4 March 05:30 becomes 3 March
    // 05:30. The document is five days older and needs no transcript, so it does not move the
    // start back.
    EXPECT_EQ(bodies[0], (Json{{"since", "2026-03-03T05:30:00Z"}, {"changes", Json::object()}}));
    // From the second request on, the cursor of the previous answer takes the place of the start
    // time.
    EXPECT_EQ(bodies[1], (Json{{"cursor", "c1"}, {"changes", Json::object()}}));
}

TEST_F(ComplaintAppendixLoaderTest, TranscriptPullStopsAtTheEndOrARepeatedCursor)
{
    struct Case {
        const char *name;
        QList<Json> pages;
        int requests;
    };
    const Json nothing = Json::object();
    // In the third case the answers carry c1, c2 and c1 again. The pull stops after the third
    // request because that cursor was seen before, although not directly before; the page with c4
    // stays unused. Without this stop a service repeating itself would keep the loader going for
    // ever.
    const QList<Case> cases = {
        {"no cursor", {Json{{"changes", nothing}}}, 1},
        {"an empty cursor", {Json{{"changes", nothing}, {"next_cursor", ""}}}, 1},
        {"a repeated cursor",
         {Json{{"changes", nothing}, {"next_cursor", "c1"}}, Json{{"changes", nothing}, {"next_cursor", "c2"}},
          Json{{"changes", nothing}, {"next_cursor", "c1"}}, Json{{"changes", nothing}, {"next_cursor", "c4"}}},
         3},
        {"an answer that is no map", {Json::array({1, 2})}, 1},
    };
    for (const Case &c : cases) {
        service.clearRequests();
        // Replaces the pages left from the case before, which would otherwise be served first.
        pullPages = c.pages;
        // The call is unknown to the account database, so there is no transcript on this computer
        // and the pull has to run.
        const auto record = loadOne(appendixSource(QStringLiteral("call"), QStringLiteral("parent_call"), kAppendixMorning));
        EXPECT_EQ(syncBodies().size(), c.requests) << c.name;
        EXPECT_TRUE(record.transcript.isEmpty()) << c.name;
    }

    // Observations and documents never need a pull.
    service.clearRequests();
    load(appendixOutput({}, {appendixSource(QStringLiteral("o"), QStringLiteral("observation"), kAppendixMorning),
                             appendixSource(QStringLiteral("d"), QStringLiteral("document"), kAppendixMorning)}));
    EXPECT_TRUE(syncBodies().isEmpty());
}

// --- attachments -------------------------------------------------------------------

TEST_F(ComplaintAppendixLoaderTest, DrawsAttachmentsInOrderAsImagesAndPdfPages)
{
    // Draws a real PNG in memory, whose bytes are compared below with those in the appendix.
    const QByteArray png = [] {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    putLocalRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("가정통신문 회신"));
    // The attachments are put in with the orders 2, 1 and 3, so the expected sequence with the PDF
    // first shows that the ord column counts and not the order of insertion.
    putAttachment(QStringLiteral("att-png"), QStringLiteral("doc"), QStringLiteral("사진.png"), QStringLiteral("image/png"),
                  2, png);
    putAttachment(QStringLiteral("att-pdf"), QStringLiteral("doc"), QStringLiteral("회신서.pdf"),
                  QStringLiteral("application/pdf"), 1, a4Pdf(3));
    putAttachment(QStringLiteral("att-hwp"), QStringLiteral("doc"), QStringLiteral("신청서.hwp"),
                  QStringLiteral("application/x-hwp"), 3, QByteArray("HWP Document File"));
    putRemoteRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("가정통신문 회신"));

    const ComplaintReportAppendixRecord record =
        loadOne(appendixSource(QStringLiteral("doc"), QStringLiteral("document"), kAppendixMorning));
    // Three pages and one photo. The third file cannot be drawn and gives a notice in place of an
    // image.
    ASSERT_EQ(record.images.size(), 4);
    for (int page = 0; page < 3; ++page) {
        const ComplaintReportAttachmentImage &image = record.images[page];
        EXPECT_EQ(image.fileName, QStringLiteral("회신서.pdf"));
        EXPECT_EQ(image.page, page + 1);
        const QImage decoded = QImage::fromData(image.bytes, "PNG");
        // Two pixels per point: 595.2756 × 841.8898 points make 1190.55 × 1683.78, which comes out
        // as 1191 × 1684 whole pixels.
        EXPECT_EQ(decoded.size(), QSize(1191, 1684)) << page;
        if (page == 0) {
            // Keeps the first page as a file to look at. The folder is made first, because saving
            // an image does not create it.
            QDir().mkpath(norvash::test::screensDir());
            EXPECT_TRUE(decoded.save(norvash::test::screensDir() + QStringLiteral("/complaint-appendix-pdf-page.png")));
        }
    }
    // A picture is passed on byte for byte, not encoded anew, and has no page number.
    EXPECT_EQ(record.images[3], (ComplaintReportAttachmentImage{QStringLiteral("사진.png"), png, std::nullopt}));
    EXPECT_EQ(record.messages, QStringList{QStringLiteral("신청서.hwp: 이 파일 형식은 PDF 안에 원본 모양을 넣지 못했어요.")});
    EXPECT_EQ(record.body, QStringLiteral("가정통신문 회신"));
    EXPECT_TRUE(record.transcript.isEmpty());
}

// Checks two limits: the pixels of a single page and the number of pages of a file. Going over
// either makes the result smaller or shorter, but the attachment is still printed.
TEST_F(ComplaintAppendixLoaderTest, LongAndLargePdfsComeOutWithinTheirBudgets)
{
    putLocalRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("제출 서류"));
    // At the two pixels per point of an A4 page, this sheet would be 28800 pixels on each side,
    // about 829 million in all, so it has to be drawn at a smaller scale.
    putAttachment(QStringLiteral("att-big"), QStringLiteral("doc"), QStringLiteral("도면.pdf"),
                  QStringLiteral("application/pdf"), 1, pdfOfPages(1, "0 0 14400 14400"));
    // Two pages over the limit of 50. The pages are small, so that drawing them stays quick.
    putAttachment(QStringLiteral("att-long"), QStringLiteral("doc"), QStringLiteral("묶음.pdf"),
                  QStringLiteral("application/pdf"), 2, pdfOfPages(52, "0 0 200 200"));
    putRemoteRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("제출 서류"));

    const ComplaintReportAppendixRecord record =
        loadOne(appendixSource(QStringLiteral("doc"), QStringLiteral("document"), kAppendixMorning));
    ASSERT_EQ(record.images.size(), 1 + ComplaintReportAppendixLoader::maxAttachmentPages);
    const QSize big = QImage::fromData(record.images.first().bytes, "PNG").size();
    EXPECT_EQ(record.images.first().page, 1);
    // Allows a thousandth above the limit, as fitting the sides to whole pixels can push the
    // product slightly over it.
    EXPECT_LE(qint64(big.width()) * big.height(), PdfPageRasteriser::maxPagePixels * 1001 / 1000);
    EXPECT_EQ(big.width(), big.height()) << "the page keeps its shape";
    for (int page = 1; page <= ComplaintReportAppendixLoader::maxAttachmentPages; ++page) {
        // The single page of the first file has index 0, so from there on the index equals the
        // page number of the second file.
        EXPECT_EQ(record.images[page].fileName, QStringLiteral("묶음.pdf"));
        EXPECT_EQ(record.images[page].page, page);
    }
    // The notice names both ranges, the pages printed and those left out, so the reader knows
    // where to look in the original. The file with the reduced page gets no notice.
    EXPECT_EQ(record.messages,
              QStringList{QStringLiteral("묶음.pdf: 쪽이 많아 1~50쪽만 넣었어요. 51~52쪽은 원본 파일에서 확인해 주세요.")});
}

// Covers the steps at which an attachment can fail: its status, the download, the decoding and the
// file type. In each case the record itself must still load, with one notice for the file.
TEST_F(ComplaintAppendixLoaderTest, EachUnusableAttachmentGivesItsNotice)
{
    const QByteArray pdf = a4Pdf(2);
    QTemporaryDir work;
    const QString plain = work.filePath(QStringLiteral("plain.pdf"));
    const QString locked = work.filePath(QStringLiteral("locked.pdf"));
    {
        // The inner block closes the file, which writes out its data, before qpdf opens it.
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf);
    }
    // The test needs the qpdf tool on the search path. The user password is what keeps the file
    // from being opened without one.
    ASSERT_EQ(QProcess::execute(QStringLiteral("qpdf"),
                                {QStringLiteral("--encrypt"), QStringLiteral("user-pw"), QStringLiteral("owner-pw"),
                                  QStringLiteral("256"), QStringLiteral("--"), plain, locked}),
              0);
    QFile lockedFile(locked);
    ASSERT_TRUE(lockedFile.open(QIODevice::ReadOnly));
    const QByteArray lockedPdf = lockedFile.readAll();

    using Files = fake::FakeAttachmentService;
    struct Case {
        const char *name;
        std::optional<QString> fileName;
        QString contentType;
        QByteArray bytes; // null: the service holds no file
        QString status;
        // Changes how the service behaves for this case, just before the load; empty when stored
        // bytes and status are enough.
        std::function<void(Files &files)> script;
        QString notice;
    };
    const QString pdfType = QStringLiteral("application/pdf");
    const QString stored = QStringLiteral("stored");
    // A file without a name appears as 원본 파일 in its notice. The truncated PDF keeps a third of its
    // bytes, so it begins like a real one but lacks its end, where the table of objects lies.
    const QList<Case> cases = {
        {"not stored yet", QStringLiteral("대기.pdf"), pdfType, pdf, QStringLiteral("uploading"), {},
         QStringLiteral("대기.pdf: 원본 파일을 내려받을 수 없는 상태예요.")},
        {"no file name and a failing download", std::nullopt, pdfType, pdf, stored,
         [](Files &files) { files.scriptAnswer(Files::Call::download, 0, 500, QString()); },
         QStringLiteral("원본 파일: 원본 파일을 불러오지 못했어요.")},
        {"no download address", QStringLiteral("없음.pdf"), pdfType, QByteArray(), stored, {},
         QStringLiteral("없음.pdf: 원본 파일을 불러오지 못했어요.")},
        {"an address that is plain http elsewhere", QStringLiteral("밖.pdf"), pdfType, pdf, stored,
         [this](Files &) {
             // Takes over the download route with a plain http address that is not on this
             // computer, which the permission for loopback transfers does not cover.
             service.onJson("GET", QStringLiteral("/attachments/{id}/download"), 200,
                            Json{{"id", "x"}, {"url", "http://files.example.com/a.pdf"}});
         },
         QStringLiteral("밖.pdf: 원본 파일을 불러오지 못했어요.")},
        {"bytes that are no PDF", QStringLiteral("가짜.pdf"), pdfType, QByteArray("hello, not a pdf"), stored, {},
         QStringLiteral("가짜.pdf: PDF 원본을 그림으로 바꾸지 못했어요.")},
        {"a truncated PDF", QStringLiteral("잘림.pdf"), pdfType, pdf.left(pdf.size() / 3), stored, {},
         QStringLiteral("잘림.pdf: PDF 원본을 그림으로 바꾸지 못했어요.")},
        {"a password-protected PDF", QStringLiteral("잠김.pdf"), pdfType, lockedPdf, stored, {},
         QStringLiteral("잠김.pdf: PDF 원본을 그림으로 바꾸지 못했어요.")},
        {"a spreadsheet", QStringLiteral("명단.xlsx"), QStringLiteral("application/vnd.ms-excel"), QByteArray("PK"),
         stored, {}, QStringLiteral("명단.xlsx: 이 파일 형식은 PDF 안에 원본 모양을 넣지 못했어요.")},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A fresh attachment service per case: it mounts its routes again.
        Files caseFiles(service);
        const QString record = QStringLiteral("chat-%1").arg(++n);
        const QString id = QStringLiteral("att-%1").arg(n);
        // No remote record is added, so the request for the detail gets a 404. That gives the
        // first of the two notices counted below.
        putLocalRecord(record, QStringLiteral("parent_chat"), QStringLiteral("대화 내용"));
        // Passes no bytes, as putAttachment would give them to the fixture's attachment service.
        // They belong in caseFiles, whose routes answer now.
        putAttachment(id, record, c.fileName, c.contentType, 0, QByteArray(), c.status);
        if (!c.bytes.isNull())
            caseFiles.addStoredObject(id, c.bytes);
        // Calling an empty std::function would throw.
        if (c.script)
            c.script(caseFiles);
        service.clearRequests();
        const auto appendix = loadOne(appendixSource(record, QStringLiteral("parent_chat"), kAppendixMorning));
        EXPECT_TRUE(appendix.images.isEmpty()) << c.name;
        EXPECT_TRUE(appendix.messages.contains(c.notice)) << c.name << ": " << appendix.messages.join(u'|').toStdString();
        // Besides the missing service detail, nothing else.
        EXPECT_EQ(appendix.messages.size(), 2) << c.name;
        EXPECT_TRUE(service.requestsTo(QStringLiteral("/a.pdf")).isEmpty()) << c.name;
    }
}

// Two situations that must read differently: the list of files is known and empty, or there is no
// account database to look it up in.
TEST_F(ComplaintAppendixLoaderTest, SaysWhenTheFileListIsMissingOrEmpty)
{
    putLocalRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("서류"));
    putRemoteRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("서류"));
    const OutputOriginalDto source = appendixSource(QStringLiteral("doc"), QStringLiteral("document"), kAppendixMorning);

    // The account database is there but has no attachment row for the document.
    EXPECT_EQ(loadOne(source).messages, QStringList{kAppendixNoFiles});

    // Loads without the account, so the list itself is unavailable. The body is still found, this
    // time in the service's answer.
    const auto outside = load(appendixOutput({}, {source}), false);
    ASSERT_EQ(outside.size(), 1);
    EXPECT_EQ(outside[0].messages, QStringList{kAppendixNoFileList});
    EXPECT_EQ(outside[0].body, QStringLiteral("서류"));

    // A chat record lists its files too; an observation never does.
    putLocalRecord(QStringLiteral("obs"), QStringLiteral("observation"), QStringLiteral("관찰"));
    putRemoteRecord(QStringLiteral("obs"), QStringLiteral("observation"), QStringLiteral("관찰"));
    EXPECT_TRUE(loadOne(appendixSource(QStringLiteral("obs"), QStringLiteral("observation"), kAppendixMorning))
                    .messages.isEmpty());
}

// --- the service out of reach --------------------------------------------------------

TEST_F(ComplaintAppendixLoaderTest, OfflineShowsLocalCopiesWithOneNoticeEach)
{
    // Listens briefly to get a port that is free, then closes it. Connections to it are refused at
    // once, so the test does not have to sit out the request timeout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // Only the client changes; the database keeps what the test stores in it below.
    connect(unreachable);

    // The first and third lines are the same on purpose: repeated words must stay separate lines,
    // so three are expected.
    putLocalRecord(QStringLiteral("call"), QStringLiteral("parent_call"),
                   QStringLiteral("선생님: 여보세요\n상대: 네\n선생님: 여보세요"), 0, QStringLiteral("ses"));
    putLocalRecord(QStringLiteral("doc"), QStringLiteral("document"), QStringLiteral("서류 원문"));
    putAttachment(QStringLiteral("att"), QStringLiteral("doc"), QStringLiteral("회신서.pdf"),
                  QStringLiteral("application/pdf"), 0, a4Pdf(1));
    // Spaces only, which has to count as no text at all.
    putLocalRecord(QStringLiteral("empty"), QStringLiteral("parent_chat"), QStringLiteral("  "));

    // The record "gone" is in neither place, so its entry consists of notices alone. It still has
    // to appear, or the reader would not learn that a source is missing.
    const auto records = load(appendixOutput(
        {}, {appendixSource(QStringLiteral("call"), QStringLiteral("parent_call"), kAppendixMorning),
             appendixSource(QStringLiteral("doc"), QStringLiteral("document"), kAppendixMorning.addSecs(1)),
             appendixSource(QStringLiteral("gone"), QStringLiteral("observation"), kAppendixMorning.addSecs(2)),
             appendixSource(QStringLiteral("empty"), QStringLiteral("parent_chat"), kAppendixMorning.addSecs(3))}));
    ASSERT_EQ(records.size(), 4);

    EXPECT_EQ(records[0].transcript.size(), 3);
    EXPECT_EQ(records[0].transcript.value(1), (Line{std::nullopt, QStringLiteral("학부모"), QStringLiteral("네")}));
    // The order matters: first the detail that failed to load, then the speakers and times, last
    // the lines left without a time. The speaker of the second line is still known, since the body
    // labels it.
    EXPECT_EQ(records[0].messages, (QStringList{kAppendixDetailFailed, kAppendixNoSpeakerTimes, kAppendixMissingTimes}));

    EXPECT_EQ(records[1].body, QStringLiteral("서류 원문"));
    // The attachment row is on this computer, so the file can be named, but its bytes would have
    // to be downloaded.
    EXPECT_EQ(records[1].messages,
              (QStringList{kAppendixDetailFailed, QStringLiteral("회신서.pdf: 원본 파일을 불러오지 못했어요.")}));

    EXPECT_EQ(records[2].messages, (QStringList{kAppendixDetailFailed, kAppendixNoSource}));
    EXPECT_EQ(records[2].body, std::nullopt);
    EXPECT_TRUE(records[2].transcript.isEmpty());

    // Three notices add up here: no detail from the service, no files listed for the chat, and no
    // text on this computer to show instead.
    EXPECT_EQ(records[3].messages, (QStringList{kAppendixDetailFailed, kAppendixNoFiles, kAppendixNoSource}));
}

} // namespace
