/*
 * Renders two pages of record widgets with data that went through a real repository and database.
 * A fake service is started and a teacher signed up against it, which yields the account's
 * repositories; seed rows are then written as if the server had sent them, read back through
 * queries, and handed to the page builders. The seeding order matters: the record list is read
 * before the AI rows are added, and those rows refer to a record from the first batch. Times
 * derive from one virtual clock, and service, session and clock must outlive the windows that use
 * them.
 */
#include "gallery/RecordWidgetsGallery.h"

#include "SessionFixture.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "dev-service/DevServiceState.h"
#include "fakeservice/FakeAttachmentService.h"
#include "gallery/GalleryEntries.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/records/M4RecordExtras.h"
#include "shared/records/RecordFilterBar.h"
#include "shared/session/SharedSession.h"
#include "support/CoroTest.h"
#include "ui/Tokens.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace norvash::gallery {

namespace {

// The Z in the format is literal text, not a computed zone, so the conversion to UTC must come
// first. With a local zone of UTC+9, 15:30 on 12 March 2025 becomes 2025-03-12T06:30:00.000Z.
std::string wireTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")).toStdString();
}

// Builds the columns of a records row. Optional values that are absent are written as JSON null,
// so the key set is the same for each record. The id and version columns are not set here;
// putServerRow adds them.
Json record(const char *kind, const QDateTime &occurredAt, const char *body, std::optional<const char *> summary,
            std::optional<QString> primaryStudent, bool risk, std::optional<qint64> period = std::nullopt)
{
    Json row = Json::object();
    row["kind"] = kind;
    row["capture_source"] = "typed";
    row["occurred_at"] = wireTime(occurredAt);
    row["academic_year"] = 2025;
    row["period"] = period ? Json(*period) : Json(nullptr);
    // body is a raw pointer and may be null, so it is tested before a JSON string is made from it.
    row["body"] = body ? Json(body) : Json(nullptr);
    row["summary"] = summary ? Json(*summary) : Json(nullptr);
    row["primary_student_id"] = primaryStudent ? Json(primaryStudent->toStdString()) : Json(nullptr);
    row["review_state"] = "reviewed";
    row["ai_fields"] = Json::object();
    row["sensitive"] = false;
    row["risk_flag"] = risk;
    return row;
}

// Joins a student to a record. The ids must be those of seeded rows; the row's own id comes from
// the caller.
Json link(const char *recordId, const char *studentId, const char *role)
{
    return Json{{"record_id", recordId}, {"student_id", studentId}, {"role", role}, {"link_source", "teacher"}};
}

} // namespace

// Writes one row the way a sync from the server would, and overwrites id, version, updated_at and
// deleted_at if the caller had set them. Table, id and columns are taken by value because the
// coroutine may suspend; set is only a reference and must outlive the task.
QCoro::Task<> putServerRow(RepositorySet &set, QString table, QString id, Json columns, QDateTime updatedAt)
{
    columns["id"] = id.toStdString();
    columns["version"] = 1;
    columns["updated_at"] = wireTime(updatedAt);
    // A null deletion time marks the row as live.
    columns["deleted_at"] = nullptr;
    auto apply = set.applyServerRow(std::move(table), std::move(columns));
    co_await apply;
}

namespace {

// Used both as the id of the attachment row and as the key of the object put in the fake
// attachment service. The two must stay equal for the photo to be found.
const char *const kGalleryPhotoId = "a-photo";

// Whether every record extras in the window has loaded, thumbnails included.
bool recordExtrasSettled(QWidget *window)
{
    // findChildren searches at any depth. A window without record extras skips the loop and counts
    // as settled.
    for (const M4RecordExtras *extras : window->findChildren<M4RecordExtras *>()) {
        if (!extras->data() || extras->isLoading())
            return false;
        // Matching is by object name, so it depends on the name given to the thumbnail widgets. A
        // thumbnail that lacks the showsImage property reads as false and therefore as not ready.
        for (const QWidget *thumbnail : extras->findChildren<QWidget *>(QStringLiteral("record-original-thumbnail")))
            if (!thumbnail->property("showsImage").toBool())
                return false;
    }
    return true;
}

// The photo the service holds for the gallery's imported original.
QByteArray galleryPhotoBytes()
{
    QImage image(QSize(320, 180), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the fill must cover it before anything is painted.
    image.fill(QColor(0xF9, 0xE7, 0xC8));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF2, 0x9B, 0x4B));
    // Leaves an even border: 320 - (40 + 240) = 40 at the right and 180 - (40 + 100) = 40 at the
    // bottom, the same as at the left and top.
    painter.drawRoundedRect(QRect(40, 40, 240, 100), 12, 12);
    // The painter must let go of the image before it is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to derive it from.
    image.save(&buffer, "PNG");
    return bytes;
}

// Table and id are bare pointers, so they must point to text that outlives the row, such as string
// literals.
struct _SeedRow {
    const char *table;
    const char *id;
    Json columns;
};

// Lists rows so that what is referred to comes first: the class before its students, a record
// before its links, sessions and attachments, an extraction before its evidence. The seeding keeps
// this order. Keep it when adding rows.
QList<_SeedRow> _galleryRows(const QDateTime &now)
{
    // Wraps a time for use inside a JSON object in the same text form the record helper uses.
    const auto time = [](const QDateTime &at) { return Json(wireTime(at)); };
    QList<_SeedRow> rows;
    rows.append({"classes", "c1", Json{{"academic_year", 2025}, {"grade", 3}, {"name", "3학년 2반"}}});
    rows.append({"students", "s1", Json{{"class_id", "c1"}, {"name", "김하늘"}, {"number", 4}}});
    rows.append({"students", "s2", Json{{"class_id", "c1"}, {"name", "이도윤"}, {"number", 17}}});
    rows.append({"students", "s3", Json{{"class_id", "c1"}, {"name", "박서연"}, {"number", 9}}});

    // A counselling transcribed and summarised, with two students.
    rows.append({"records", "r-counsel",
                 record("counsel_student", now.addSecs(-2 * 3600 - 55 * 60),
                        "하늘이가 요즘 쉬는 시간마다 도윤이와 다툰다고 먼저 이야기를 꺼냄. 서로 장난으로 시작했지만 "
                        "말이 거칠어져 속상했다고 함. 도윤이도 같은 자리에서 사과하고 싶다고 했고, 다음 주 "
                        "월요일에 둘이 함께 이야기해 보기로 약속함. 담임은 점심시간에 한 번 더 확인하기로 함.",
                        "쉬는 시간 다툼 뒤 두 학생이 서로 사과하기로 약속함", QString::fromLatin1("s1"), false, 5)});
    // The primary link repeats the primary_student_id of the record, so change both together. The
    // second student appears only through a link row with the role mentioned.
    rows.append({"record_students", "rs-1", link("r-counsel", "s1", "primary")});
    rows.append({"record_students", "rs-2", link("r-counsel", "s2", "mentioned")});
    // The offset of 10500 seconds equals the 2 * 3600 + 55 * 60 used for the record, so session
    // and record share one moment: 12:35 when now is 15:30. The transcript is given twice, once
    // with speaker turns split by newlines and once as one unbroken line.
    rows.append({"sessions", "se-counsel",
                 Json{{"student_id", "s1"}, {"record_id", "r-counsel"}, {"pipeline", "counsel"},
                      {"topics", Json::array()}, {"source", "voice"}, {"status", "confirmed"},
                      {"transcript_text", "선생님: 요즘 쉬는 시간에 무슨 일이 있었니?\n학생: 도윤이랑 장난치다가 "
                                          "말이 거칠어졌어요.\n선생님: 그래서 속상했구나."},
                      {"transcript_asr_text", "요즘 쉬는 시간에 무슨 일이 있었니 도윤이랑 장난치다가 말이 거칠어졌어요"},
                      {"occurred_at", time(now.addSecs(-10500))}, {"academic_year", 2025}}});
    // Two originals the teacher imported with it: a photo and a PDF.
    const auto original = [&](const char *id, const char *name, const char *type, const char *kind, int ord) {
        // Appends through the captured list, so the helper is only usable inside this function.
        // The ord value sets the originals apart: 0 for the photo, 1 for the PDF.
        rows.append({"attachments", id,
                     Json{{"record_id", "r-counsel"}, {"kind", kind}, {"content_type", type}, {"size_bytes", 2048},
                          {"sha256", "00"}, {"ord", ord}, {"status", "stored"}, {"original_filename", name},
                          {"created_at", time(now.addSecs(-10500))}, {"purged", false}}});
    };
    original(kGalleryPhotoId, "알림장 사진.png", "image/png", "image", 0);
    // Only a row is seeded for the PDF; the bytes added to the attachment service are those of the
    // photo.
    original("a-letter", "가정통신문.pdf", "application/pdf", "pdf", 1);

    // A document the service is still organising.
    rows.append({"records", "r-document",
                 record("document", now.addSecs(-5 * 60), nullptr, std::nullopt, std::nullopt, false)});

    // An observation whose reviewed evidence holds a strength, marked as risk.
    rows.append({"records", "r-observation",
                 record("observation", now.addDays(-1).addSecs(-3 * 3600),
                        "모둠 활동에서 서연이가 친구들의 의견을 정리해 발표함. 다만 활동이 끝난 뒤 혼자 울고 있어 "
                        "이야기를 나누어 보니 집안일로 밤늦게 잠든다고 함.",
                        std::nullopt, QString::fromLatin1("s3"), true)});
    // This student is the record's primary one too, as in the counselling above.
    rows.append({"record_students", "rs-3", link("r-observation", "s3", "primary")});
    // The record itself has a null summary; the text is found only in this extraction. The risk
    // flag is set on both rows and should be changed on both.
    rows.append({"record_extractions", "x-observation",
                 Json{{"record_id", "r-observation"}, {"status", "done"},
                      {"summary", "모둠 발표를 이끌었으나 수면 부족이 걱정됨"}, {"domains", Json::array()},
                      {"risk_flag", true}, {"sensitive", false}, {"risk_reasons", Json::array()}, {"purged", false}}});
    // Names both the extraction and the record, so the two ids have to belong together. The item
    // is already reviewed, unlike the pending ones added for the counselling later.
    rows.append({"evidence_items", "e-strength",
                 Json{{"extraction_id", "x-observation"}, {"record_id", "r-observation"}, {"student_id", "s3"},
                      {"domain", "social"}, {"valence", "strength"}, {"content", "의견을 정리해 발표함"},
                      {"impact", Json::array()}, {"review_state", "reviewed"}, {"stale", false}, {"purged", false},
                      {"occurred_at", time(now.addDays(-1))}, {"created_at", time(now)}}});

    // A call recording handed to the phone for transcription.
    rows.append({"records", "r-call", record("parent_call", now.addDays(-3), nullptr, std::nullopt, std::nullopt, false)});
    // The outbox statement below repeats this session's id, its pipeline and the kind of its
    // record as plain text. Changing one of them here means changing it there.
    rows.append({"sessions", "se-call",
                 Json{{"record_id", "r-call"}, {"pipeline", "transcribe_only"}, {"topics", Json::array()},
                      {"source", "voice"}, {"status", "recording"}, {"occurred_at", time(now.addDays(-3))},
                      {"academic_year", 2025}}});
    return rows;
}

// The phone-relay recording's outbox row is local only, written as the
// pipeline would leave it.
const QString kAwaitingPhoneRow = QStringLiteral(
    "INSERT INTO recording_outbox_rows (id, state, file_path, session_id, pipeline, capture_source, "
    "record_kind, created_at, updated_at) VALUES ('o-call', 'awaiting_phone', 'call.m4a', 'se-call', "
    "'transcribe_only', 'file_import', 'parent_call', ?, ?)");

} // namespace

// The database is held by shared pointer for the whole coroutine, while set is a reference the
// caller must keep alive. The clock's time is passed in once, so all rows are dated from the same
// moment.
QCoro::Task<> seedRecordGallery(std::shared_ptr<AppDatabase> database, RepositorySet &set, QDateTime now)
{
    // Kept as a local of the coroutine, so the loop's references stay valid across each
    // suspension.
    const QList<_SeedRow> rows = _galleryRows(now);
    for (const _SeedRow &row : rows) {
        auto write = putServerRow(set, QString::fromLatin1(row.table), QString::fromLatin1(row.id), row.columns, now);
        // Each write finishes before the next begins, which preserves the order of the list.
        co_await write;
    }
    // One value for each placeholder, created_at and then updated_at. This local table takes whole
    // seconds since the epoch, not the text form used for server rows.
    const QVariantList times{now.toSecsSinceEpoch(), now.toSecsSinceEpoch()};
    auto insert = database->runStatement(kAwaitingPhoneRow, times);
    co_await insert;
}

// Must run after seedRecordGallery, because its rows refer to the counselling record and two
// students from there. It adds one extraction, three evidence items and one promise.
QCoro::Task<> seedRecordAiSections(RepositorySet &set, QDateTime now)
{
    // The same offset as the counselling record, 2 hours 55 minutes back, so the evidence is dated
    // to the talk itself.
    const Json occurredAt(wireTime(now.addSecs(-2 * 3600 - 55 * 60)));
    QList<_SeedRow> rows;
    rows.append({"record_extractions", "x-counsel",
                 Json{{"record_id", "r-counsel"}, {"status", "done"},
                      {"summary", "하늘이가 쉬는 시간마다 도윤이와 다툰다고 먼저 이야기를 꺼냄. 서로 장난으로 시작했지만 "
                                  "말이 거칠어져 속상했다고 함."},
                      {"domains", Json::array({"peer", "emotion", "behavior"})}, {"risk_flag", false},
                      {"sensitive", false}, {"risk_reasons", Json::array()}, {"purged", false}}});
    // The one text fills both content and quote, and each item starts as pending.
    const auto evidence = [&](const char *id, const char *student, const char *valence, const char *quote) {
        rows.append({"evidence_items", id,
                     Json{{"extraction_id", "x-counsel"}, {"record_id", "r-counsel"}, {"student_id", student},
                          {"domain", "peer"}, {"valence", valence}, {"content", quote}, {"quote", quote},
                          {"impact", Json::array()}, {"review_state", "pending"}, {"stale", false}, {"purged", false},
                          {"occurred_at", occurredAt}, {"created_at", wireTime(now)}}});
    };
    evidence("e-counsel-1", "s1", "concern", "하늘이가 쉬는 시간마다 도윤이와 다툰다고 먼저 이야기를 꺼냄.");
    // Repeats the sentence of the first item for the other student: an evidence row holds a single
    // student, so a shared observation needs two rows with different ids.
    evidence("e-counsel-2", "s2", "concern", "하늘이가 쉬는 시간마다 도윤이와 다툰다고 먼저 이야기를 꺼냄.");
    evidence("e-counsel-3", "s2", "strength", "도윤이도 같은 자리에서 사과하고 싶다고 했음.");
    // Left as suggested and without a due date, so the page shows a promise not yet decided on.
    rows.append({"promises", "p-counsel",
                 Json{{"record_id", "r-counsel"}, {"student_id", "s1"},
                      {"content", "다음 주 월요일에 둘이 함께 이야기해 보기로 약속함."}, {"review_state", "suggested"},
                      {"status", "open"}, {"due_on", nullptr}}});
    for (const _SeedRow &row : rows) {
        auto write = putServerRow(set, QString::fromLatin1(row.table), QString::fromLatin1(row.id), row.columns, now);
        co_await write;
    }
}

// Shows the AI sections for one record from data loaded beforehand. The snapshot is copied into
// the loader, but the clock is passed on by reference and must outlive the window.
void buildRecordAiSectionsPage(QWidget *window, const RecordQueryItem &record, const m2sections::_Snapshot &snapshot,
                               Clock &clock)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 16, 20, 16);
    m2sections::_Source source;
    // Ignores its argument and gives the same snapshot on each call. A coroutine lambda reads its
    // captures from the closure, not from its own frame; that holds here because it returns
    // without ever suspending.
    source.load = [snapshot](bool) -> QCoro::Task<m2sections::_Snapshot> { co_return snapshot; };
    source.isOnline = [] { return true; };
    // This and the two callbacks after it finish at once and change nothing, so the page stays as
    // first loaded.
    source.retryExtraction = []() -> QCoro::Task<> { co_return; };
    source.adoptSummary = []() -> QCoro::Task<> { co_return; };
    source.updatePromise = [](QString, QString) -> QCoro::Task<> { co_return; };
    layout->addWidget(new M2RecordSections(record, std::move(source), {}, true, clock));
    layout->addStretch(1);
}

// Fills the page with two filter bars and then a card for each item, in the order given. The
// coordinator may be null: then neither the record extras nor the session are added. The clock is
// kept by pointer in the card options and must outlive the window.
void buildRecordWidgetsPage(QWidget *window, const QList<RecordQueryItem> &items, Clock &clock,
                            SessionCoordinator *coordinator)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    // Works on a copy, so that only the Window role changes. That role is what renderPiece's
    // auto-fill setting paints as the background.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::pageBackground));
    window->setPalette(palette);
    RecordFilterBarOptions options;
    options.darkSelection = true;
    // The first bar has no kind chosen and uses the dark selection; the second starts on a kind
    // and is wrapped and raised, so the two show different settings of the same widget.
    layout->addWidget(new RecordFilterBar(std::nullopt, [](std::optional<RecordKind>) {}, options));
    RecordFilterBarOptions wrapped;
    wrapped.wrap = true;
    wrapped.raised = true;
    layout->addWidget(new RecordFilterBar(RecordKind::counselStudent, [](std::optional<RecordKind>) {}, wrapped));
    for (const RecordQueryItem &item : items) {
        CoreRecordCardOptions card;
        card.clock = &clock;
        // Empty callbacks are still set callbacks, so a card that tests for their presence finds
        // them.
        card.onAttachStudent = [] {};
        card.onCancelPhoneRelay = [] {};
        layout->addWidget(new CoreRecordCard(item, [] {}, card));
        // The counselling's detail continues below its card: the transcript
        // kept apart and the imported originals.
        if (item.id == QStringLiteral("r-counsel") && coordinator)
            layout->addWidget(new M4RecordExtras(item, [] {}));
    }
    layout->addStretch(1);
    if (coordinator)
        SharedSession::provide(window, coordinator);
}

// Returns the number of images written, or -1 if the service cannot listen, the sign-up leaves no
// account scope, or an image cannot be saved. The setup is shared by both pages and done once; the
// locals are declared so that later ones may refer to earlier ones.
int writeRecordWidgetsGallery(const QString &folder)
{
    // A fixed afternoon, so that the relative dates read the same every run.
    VirtualClock clock(QDateTime(QDate(2025, 3, 12), QTime(15, 30)));
    // A teacher signed up to the development service's state: the record
    // extras read through the signed-in session, and fetch the photo's
    // thumbnail from the service.
    fake::FakeService service;
    if (!service.listen())
        return -1;
    // Declared before the state object, whose callback writes to it by reference, so it is also
    // destroyed after it.
    QHash<QString, QString> mailed;
    fake::DevServiceState state(service,
                                [&mailed](const QString &email, const QString &code) { mailed.insert(email, code); });
    fake::FakeAttachmentService attachments(service);
    attachments.addStoredObject(QString::fromLatin1(kGalleryPhotoId), galleryPhotoBytes());
    test::SessionInstance instance(service.baseUrl(), clock);
    const QString email = QStringLiteral("gallery-teacher@example.com");
    // Has to finish before the sign-up: this step makes the service send the code, which the
    // callback stores under the address, and the next line looks it up there.
    test::runCoro(instance.client->startSignup(email));
    test::runCoro(instance.session->signUp(email, mailed.value(email), QStringLiteral("password-s3cr3t")));
    if (!instance.session->scope())
        return -1;
    // These references and the pointer to set belong to the signed-in session, so they hold only
    // while it stays signed in and instance lives.
    const AccountScope &scope = *instance.session->scope();
    RepositorySet &set = scope.repositories();
    const std::shared_ptr<AppDatabase> database = scope.resources()->database;

    test::runCoro(seedRecordGallery(database, set, clock.now()));
    RecordQueries queries(database);
    // Read between the two seeding steps, so the items reflect the database without the AI rows.
    const QList<RecordQueryItem> items = test::runCoro(queries.allRecords());
    // The AI sections read what an extraction of the counselling brought.
    test::runCoro(seedRecordAiSections(set, clock.now()));
    // Read again after the second seeding, by id. If the row were missing, the page would get a
    // default item instead of an exception from an empty optional.
    const RecordQueryItem counselling =
        test::runCoro(queries.recordById(QStringLiteral("r-counsel"))).value_or(RecordQueryItem{});
    M2Repository repository(*instance.client, database, set);
    m2sections::_Snapshot snapshot;
    // Labels the three domains the counselling's extraction names: peer, emotion and behavior. A
    // further domain in those seed rows needs an entry here too.
    snapshot.catalog = CatalogConfig::fromJson(Json{
        {"taxonomy", Json{{"domains", Json::array({Json{{"key", "peer"}, {"label", "교우관계"}},
                                                    Json{{"key", "emotion"}, {"label", "정서·심리"}},
                                                    Json{{"key", "behavior"}, {"label", "생활지도"}}})}}},
        {"risk", Json::object()},
        {"errors", Json::array()}});
    // The three reads happen up front, so the page builder needs no database.
    snapshot.extraction = test::runCoro(repository.extractionForRecord(counselling.id));
    snapshot.evidence = test::runCoro(repository.evidenceForRecord(counselling.id));
    snapshot.promises = test::runCoro(queries.promisesForRecord(counselling.id));

    // A plain pointer; the session object stays owned by instance.
    SessionCoordinator *coordinator = instance.session.get();
    // The lambdas hold references to locals of this function, which is sound only because both
    // pieces are rendered before it returns. Do not store them in the static catalogue.
    const GalleryPiece piece{
        QStringLiteral("record-widgets"), QSize(520, 1220),
        [&items, &clock, coordinator](QWidget *window) { buildRecordWidgetsPage(window, items, clock, coordinator); },
        [](QWidget *window) { (void)QTest::qWaitFor([window] { return recordExtrasSettled(window); }, 10000); }};
    QDir().mkpath(folder);
    int written = 0;
    const GalleryPiece sections{QStringLiteral("record-ai-sections"), QSize(560, 900),
                                [&counselling, &snapshot, &clock](QWidget *window) {
                                    buildRecordAiSectionsPage(window, counselling, snapshot, clock);
                                }};
    // Two pages at five steps give 10 images, from record-widgets-step1.png to
    // record-ai-sections-step5.png. Each render builds its widgets anew from the same data.
    for (const GalleryPiece *page : {&piece, &sections}) {
        for (int step = 0; step < 5; ++step) {
            const QImage image = renderPiece(*page, static_cast<AppFontSize>(step));
            const QString path = QDir(folder).filePath(QStringLiteral("%1-step%2.png").arg(page->name).arg(step + 1));
            // Stops at the first failed save; images written earlier remain in the folder.
            if (!image.save(path))
                return -1;
            ++written;
        }
    }
    return written;
}

} // namespace norvash::gallery
