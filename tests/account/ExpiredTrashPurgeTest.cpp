// The expired-trash purge: which rows of the trash go for good, in which
// order, with their outbox rows, pending-import markers and managed files;
// the switch and retention that the coordinator reads; and the all-or-nothing
// transaction.
#include "MirrorFixture.h"
#include "SessionFixture.h"

#include "account/repositories/ExpiredMirrorPurge.h"
#include "data/ManagedAssetPaths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

// Seconds, the unit in which the tests write deleted_at and pass the cutoff: 30 * kDay is
// 2,592,000. It multiplies the ages of the seeded rows, such as 29, 31 and 400 days.
constexpr qint64 kDay = 24 * 60 * 60;

// A mirrored row inserted raw with its deletion time and sync state.
struct TrashRow {
    // Joined into the SQL text as it stands, so it has to be a real table name; it cannot be bound
    // like a value.
    QString table;
    QString id;
    // Without a value the row gets a NULL deletion time, which makes it a live row.
    std::optional<qint64> deletedAt;
    // Chooses synced_revision: 2 when true, equal to the row's mutation_revision, and 1 when
    // false, one behind it.
    bool synced = true;
    // The columns that one table needs beyond the five that insertRow writes for each row; a key
    // here must not repeat one of those five.
    QVariantMap columns;
};

// Writes the row with plain SQL, past the repositories, so that a test can set a deletion time and
// a pair of revisions freely. Column names and values grow side by side and must keep the same
// length and order. The row that another one refers to has to be inserted first.
void insertRow(AppDatabase &db, const TrashRow &row)
{
    QStringList names{QStringLiteral("id"), QStringLiteral("local_updated_at"), QStringLiteral("deleted_at"),
                      QStringLiteral("mutation_revision"), QStringLiteral("synced_revision")};
    // The mutation revision is fixed at 2, so an unsynced row is 2 against 1: a local change, here
    // the deletion, that has not been sent yet.
    QVariantList values{row.id, 0, row.deletedAt ? QVariant(*row.deletedAt) : QVariant(), 2, row.synced ? 2 : 1};
    // The name and the value are appended in the same step, which keeps position n of one list
    // matched to position n of the other.
    for (auto it = row.columns.cbegin(); it != row.columns.cend(); ++it) {
        names.append(it.key());
        values.append(it.value());
    }
    QStringList marks;
    // One mark for each name: a memo with its two own columns gets 5 + 2 = 7.
    for (qsizetype n = 0; n < names.size(); ++n)
        marks.append(QStringLiteral("?"));
    // Table and column names are part of the text, while the values are bound, so Korean text
    // needs no quoting and an invalid QVariant arrives as NULL.
    runCoro(db.runStatement(QString(u"INSERT INTO " + row.table + u" (" + names.join(u", ") + u") VALUES ("
                                    + marks.join(u", ") + u")"),
                            values));
}

// Returns live and trashed rows alike, since it does not filter on deleted_at. The order by id is
// text order, so an expected list has to be written that way: live, m0, m29, m31, unsynced.
QStringList remainingIds(AppDatabase &db, const QString &table)
{
    QStringList ids;
    for (const SqlRow &row : runCoro(db.selectRows(QString(u"SELECT id FROM " + table + u" ORDER BY id"))))
        ids.append(row.text(QStringLiteral("id")));
    return ids;
}

// The default student s1 is not inserted by these tests; it comes from the base fixture, along
// with s2, s3 and class c1, which is why those ids turn up in the expected leftovers.
QVariantMap recordColumns(const QString &student = QStringLiteral("s1"))
{
    return {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
            {QStringLiteral("capture_source"), QStringLiteral("typed")},
            {QStringLiteral("occurred_at"), 0},
            {QStringLiteral("academic_year"), 2025},
            {QStringLiteral("primary_student_id"), student},
            {QStringLiteral("review_state"), QStringLiteral("draft")}};
}

// An empty record id stands for a session without a record, and the default schedule for one
// without a schedule. se2 uses the first link, se3 the second.
QVariantMap sessionColumns(const QString &record, const QVariant &schedule = QVariant())
{
    // The empty id is turned into NULL, because an empty string would be stored as a reference to
    // a record whose id is empty.
    return {{QStringLiteral("record_id"), record.isEmpty() ? QVariant() : QVariant(record)},
            {QStringLiteral("schedule_id"), schedule},
            {QStringLiteral("source"), QStringLiteral("text")},
            {QStringLiteral("status"), QStringLiteral("draft_ready")},
            {QStringLiteral("occurred_at"), 0},
            {QStringLiteral("academic_year"), 2025}};
}

// The item refers to a record and to an extraction at once, so it has to be deleted before either
// of them can go. That makes it the deepest row in the purge.
QVariantMap evidenceColumns(const QString &record, const QString &extraction)
{
    return {{QStringLiteral("record_id"), record},
            {QStringLiteral("student_id"), QStringLiteral("s1")},
            {QStringLiteral("extraction_id"), extraction},
            {QStringLiteral("domain"), QStringLiteral("peer")},
            {QStringLiteral("valence"), QStringLiteral("positive")},
            {QStringLiteral("content"), QStringLiteral("c")},
            {QStringLiteral("review_state"), QStringLiteral("pending")},
            {QStringLiteral("occurred_at"), 0}};
}

class ExpiredTrashPurgeTest : public MirrorTest {
protected:
    qint64 now() const { return clock.now().toSecsSinceEpoch(); }
    // The purge function is handed a finished cutoff, so the 30 days are this fixture's own
    // choice; reading the retention from the configuration is tested through the coordinator
    // further down.
    qint64 cutoff() const { return now() - 30 * kDay; }

    // Puts a real file into the first managed folder of teacher-1 and returns its path, so that
    // addOutbox can point a row at it and the test can look for it on disk after the purge.
    QString managedFile(const QString &name)
    {
        const QString folder = accountManagedFolders(db->supportDirectory(), QStringLiteral("teacher-1")).first();
        // QFile does not create folders, so without this the open below fails. Calling it again
        // for a second file is fine, since mkpath also succeeds on a folder that exists.
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a function that returns a path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Three bytes, in step with the size_bytes of 3 that addOutbox stores. The file is closed
        // when the QFile leaves scope, so the content is on disk when the caller gets the path.
        file.write("png");
        return path;
    }

    // The row ties a local file to a record. The purge has to find it through record_id and take
    // the file to delete from local_path; the other columns are fixed filler for this test.
    void addOutbox(const QString &id, const QString &record, const QString &path)
    {
        exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
             "original_filename, ord, state, created_at) VALUES (?, ?, 'image', ?, 'h', 3, 'image/png', 'a.png', 0, "
             "'done', 0)",
             {id, record, path});
    }
};

// Runs one purge over a mixed trash in which rows hold each other in place. A row goes when its
// deletion is synced, lies before the cutoff and nothing left refers to it. Since children go
// before parents, a chain such as e5, x5, r5 disappears in a single run, while one live child
// keeps its parent.
TEST_F(ExpiredTrashPurgeTest, RemovesWhatHangsOnARowFirstAndKeepsWhatIsStillReferred)
{
    // Ten seconds on either side of the cutoff, so that these rows do not depend on how a row
    // deleted exactly at the cutoff is treated.
    const qint64 old = cutoff() - 10;
    const qint64 young = cutoff() + 10;
    const QString linkedFile = managedFile(QStringLiteral("linked.png"));
    const QString freeFile = managedFile(QStringLiteral("free.png"));
    // Ordered so that a row stands after the row it refers to: c2 before s9, r5 before x5 before
    // e5, sc1 before se3. Keep that order when adding rows, since they are inserted from top to
    // bottom.
    const QList<TrashRow> rows{
        // A trashed class with a trashed, removable student goes in one run;
        // one whose student is live stays.
        {QStringLiteral("classes"), QStringLiteral("c2"), old, true,
         {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("name"), QStringLiteral("3-3")}}},
        {QStringLiteral("students"), QStringLiteral("s9"), old, true,
         {{QStringLiteral("class_id"), QStringLiteral("c2")}, {QStringLiteral("name"), QStringLiteral("가")}}},
        {QStringLiteral("classes"), QStringLiteral("c3"), old, true,
         {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("name"), QStringLiteral("3-4")}}},
        {QStringLiteral("students"), QStringLiteral("s8"), std::nullopt, true,
         {{QStringLiteral("class_id"), QStringLiteral("c3")}, {QStringLiteral("name"), QStringLiteral("나")}}},
        // r1 is still linked by a live record_students row: it stays, its uploads go.
        {QStringLiteral("records"), QStringLiteral("r1"), old, true, recordColumns()},
        {QStringLiteral("record_students"), QStringLiteral("l1"), std::nullopt, true,
         {{QStringLiteral("record_id"), QStringLiteral("r1")}, {QStringLiteral("student_id"), QStringLiteral("s1")},
          {QStringLiteral("role"), QStringLiteral("primary")}, {QStringLiteral("link_source"), QStringLiteral("manual")}}},
        // r2 goes with its expired session and promise.
        {QStringLiteral("records"), QStringLiteral("r2"), old, true, recordColumns()},
        {QStringLiteral("sessions"), QStringLiteral("se2"), old, true, sessionColumns(QStringLiteral("r2"))},
        {QStringLiteral("promises"), QStringLiteral("p2"), old, true,
         {{QStringLiteral("record_id"), QStringLiteral("r2")}, {QStringLiteral("content"), QStringLiteral("약속")},
          {QStringLiteral("review_state"), QStringLiteral("accepted")}, {QStringLiteral("status"), QStringLiteral("open")}}},
        // An unsynced deletion and a young one stay.
        {QStringLiteral("records"), QStringLiteral("r3"), old - 400 * kDay, false, recordColumns()},
        {QStringLiteral("records"), QStringLiteral("r4"), young, true, recordColumns()},
        // An expired extraction whose only evidence is expired goes with it, then its record.
        {QStringLiteral("records"), QStringLiteral("r5"), old, true, recordColumns()},
        {QStringLiteral("record_extractions"), QStringLiteral("x5"), old, true,
         {{QStringLiteral("record_id"), QStringLiteral("r5")}, {QStringLiteral("status"), QStringLiteral("done")}}},
        {QStringLiteral("evidence_items"), QStringLiteral("e5"), old, true,
         evidenceColumns(QStringLiteral("r5"), QStringLiteral("x5"))},
        // An expired extraction with live evidence stays.
        {QStringLiteral("records"), QStringLiteral("r6"), std::nullopt, true, recordColumns()},
        {QStringLiteral("record_extractions"), QStringLiteral("x6"), old, true,
         {{QStringLiteral("record_id"), QStringLiteral("r6")}, {QStringLiteral("status"), QStringLiteral("done")}}},
        {QStringLiteral("evidence_items"), QStringLiteral("e6"), std::nullopt, true,
         evidenceColumns(QStringLiteral("r6"), QStringLiteral("x6"))},
        // A schedule that a session still points at stays.
        {QStringLiteral("schedules"), QStringLiteral("sc1"), old, true,
         {{QStringLiteral("type"), QStringLiteral("counsel")}, {QStringLiteral("starts_at"), 0},
          {QStringLiteral("notify_minutes_before"), QStringLiteral("[]")}, {QStringLiteral("one_tap_record"), 0}}},
        {QStringLiteral("sessions"), QStringLiteral("se3"), std::nullopt, true, sessionColumns(QString(), QStringLiteral("sc1"))},
        {QStringLiteral("schedules"), QStringLiteral("sc2"), old, true,
         {{QStringLiteral("type"), QStringLiteral("counsel")}, {QStringLiteral("starts_at"), 0},
          {QStringLiteral("notify_minutes_before"), QStringLiteral("[]")}, {QStringLiteral("one_tap_record"), 0}}},
        {QStringLiteral("attendance"), QStringLiteral("a1"), old, true,
         {{QStringLiteral("student_id"), QStringLiteral("s1")}, {QStringLiteral("date"), 0},
          {QStringLiteral("status"), QStringLiteral("absent")}}},
        {QStringLiteral("timetable_slots"), QStringLiteral("t1"), old, true,
         {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("semester"), 1}, {QStringLiteral("day_of_week"), 1},
          {QStringLiteral("period"), 1}, {QStringLiteral("subject"), QStringLiteral("국어")}}},
        {QStringLiteral("memos"), QStringLiteral("m1"), old, true,
         {{QStringLiteral("date"), 0}, {QStringLiteral("content"), QStringLiteral("메모")}}},
        {QStringLiteral("memos"), QStringLiteral("m2"), young, true,
         {{QStringLiteral("date"), 0}, {QStringLiteral("content"), QStringLiteral("메모")}}},
        {QStringLiteral("todos"), QStringLiteral("td1"), old, true, {{QStringLiteral("content"), QStringLiteral("할 일")}}},
    };
    for (const TrashRow &row : rows)
        insertRow(*db, row);
    // One upload for a record that stays (r1) and one for a record that goes (r2). Both rows and
    // both files are expected to go, because r1 is expired too and is only held by its link.
    addOutbox(QStringLiteral("o1"), QStringLiteral("r1"), linkedFile);
    addOutbox(QStringLiteral("o2"), QStringLiteral("r2"), freeFile);
    // Markers for a record that is kept by a link, one that goes and one that is unsynced. Only
    // the marker of the removed record may disappear.
    for (const char *id : {"r1", "r2", "r3"})
        runCoro(db->writeCache(QStringLiteral("m4.pending.") + QLatin1String(id), Json::object()));

    const int removed = runCoro(purgeExpiredMirrorRows(*db, cutoff()));

    // e5 x5 p2 se2 o1 o2 r2 r5 sc2 a1 s9 c2 m1 t1 td1; the pending marker of r2 is not counted.
    EXPECT_EQ(removed, 15);
    // r3 was deleted 400 days before the others and still stays, because its deletion is unsynced:
    // removing it would lose a change that the service has not seen. r4 is too young, r1 is linked
    // and r6 is live. r5 is absent because its evidence and extraction went earlier in the same
    // run.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("records")),
              (QStringList{QStringLiteral("r1"), QStringLiteral("r3"), QStringLiteral("r4"), QStringLiteral("r6")}));
    // o1 is gone although its record r1 remains, so the clearing of uploads follows the expiry of
    // the record and not its removal.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("asset_outbox_rows")), QStringList());
    EXPECT_FALSE(QFile::exists(linkedFile));
    EXPECT_FALSE(QFile::exists(freeFile));
    // x6 is expired as well, but the live item e6 still refers to it.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("record_extractions")), QStringList{QStringLiteral("x6")});
    EXPECT_EQ(remainingIds(*db, QStringLiteral("evidence_items")), QStringList{QStringLiteral("e6")});
    // se3 is live and, in turn, is what keeps the expired schedule sc1 below.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("sessions")), QStringList{QStringLiteral("se3")});
    EXPECT_EQ(remainingIds(*db, QStringLiteral("promises")), QStringList());
    EXPECT_EQ(remainingIds(*db, QStringLiteral("schedules")), QStringList{QStringLiteral("sc1")});
    // c1 belongs to the fixture. c3 is expired but has the live student s8, whereas c2 lost its
    // one student s9 a step earlier and could follow.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("classes")), (QStringList{QStringLiteral("c1"), QStringLiteral("c3")}));
    EXPECT_EQ(remainingIds(*db, QStringLiteral("students")),
              (QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3"), QStringLiteral("s8")}));
    // m1 and m2 differ in their deletion time alone, 20 seconds apart across the cutoff.
    EXPECT_EQ(remainingIds(*db, QStringLiteral("memos")), QStringList{QStringLiteral("m2")});
    // The table name is added to the failure text, since the three checks come from the same line.
    for (const QString &table : {QStringLiteral("attendance"), QStringLiteral("timetable_slots"), QStringLiteral("todos")})
        EXPECT_EQ(remainingIds(*db, table), QStringList()) << qPrintable(table);
    // The markers follow the rows: r1 and r3 are still in the table and keep theirs.
    EXPECT_TRUE(runCoro(db->readCache(QStringLiteral("m4.pending.r1"))).has_value());
    EXPECT_FALSE(runCoro(db->readCache(QStringLiteral("m4.pending.r2"))).has_value());
    EXPECT_TRUE(runCoro(db->readCache(QStringLiteral("m4.pending.r3"))).has_value());

    // A second run finds nothing left.
    EXPECT_EQ(runCoro(purgeExpiredMirrorRows(*db, cutoff())), 0);
}

TEST_F(ExpiredTrashPurgeTest, AFailingLastStatementRemovesNothingAndDeletesNoFile)
{
    const QString file = managedFile(QStringLiteral("kept.png"));
    // One second past the cutoff, and synced, so this row would go if the purge were allowed to
    // finish.
    insertRow(*db, {QStringLiteral("records"), QStringLiteral("r1"), cutoff() - 1, true, recordColumns()});
    addOutbox(QStringLiteral("o1"), QStringLiteral("r1"), file);
    insertRow(*db, {QStringLiteral("memos"), QStringLiteral("m1"), cutoff() - 1, true,
                    {{QStringLiteral("date"), 0}, {QStringLiteral("content"), QStringLiteral("메모")}}});
    failWhen = [](const QString &sql) { return sql.startsWith(QLatin1String("DELETE FROM todos")); };

    EXPECT_THROW(runCoro(purgeExpiredMirrorRows(*db, cutoff())), DatabaseException);
    // Taken off before the checks, which read through the same database.
    failWhen = nullptr;
    EXPECT_EQ(remainingIds(*db, QStringLiteral("records")), QStringList{QStringLiteral("r1")});
    EXPECT_EQ(remainingIds(*db, QStringLiteral("asset_outbox_rows")), QStringList{QStringLiteral("o1")});
    EXPECT_EQ(remainingIds(*db, QStringLiteral("memos")), QStringList{QStringLiteral("m1")});
    // A deleted file cannot be rolled back with the transaction, so files may be removed only once
    // the database work has succeeded.
    EXPECT_TRUE(QFile::exists(file));
}

// --- through the coordinator: the switch, the retention and the foreground ---

class CoordinatorPurgeTest : public ::testing::Test {
protected:
    // Answers the calls of a sign-in and of a sync pass with fixed replies. The configuration is
    // the exception: it comes from a member that a test fills in.
    void SetUp() override
    {
        // Fatal on purpose, since signIn takes the base URL from the running service.
        ASSERT_TRUE(service.listen());
        service.on("POST", QStringLiteral("/auth/login"), [](const fake::FakeRequest &) {
            return fake::FakeResponse::json(
                200, Json{{"access_token", accessTokenFor(QStringLiteral("teacher-1")).toStdString()},
                          {"refresh_token", "refresh-new"},
                          {"token_type", "bearer"},
                          {"user", Json{{"id", "teacher-1"}, {"email", "t@example.com"}, {"display_name", "담임"}, {"password_must_change", false}}}});
        });
        // Captures the fixture and reads config when a request comes in, so a test has to set
        // config before the sign-in that should see it.
        service.on("GET", QStringLiteral("/config"), [this](const fake::FakeRequest &) {
            return fake::FakeResponse::json(200, Json{{"config", config}});
        });
        service.onJson("GET", QStringLiteral("/formats"), 200, Json::array());
        service.onJson("GET", QStringLiteral("/me"), 200,
                       Json{{"email", "t@example.com"}, {"display_name", "담임"}, {"school_name", "한빛초"},
                            {"password_must_change", false}, {"has_mobile_device", false}});
        service.onJson("GET", QStringLiteral("/catalog/config"), 200,
                       Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}});
        // No changes from the service, so a sync pass leaves the memos that the test seeded as
        // they are.
        service.onJson("POST", QStringLiteral("/sync"), 200,
                       Json{{"changes", Json::object()}, {"server_time", "2026-03-02T00:00:00Z"}});
    }

    // Ends the session while the service, the clock and the flag read by the statement hook still
    // exist.
    void TearDown() override { instance.reset(); }

    // Builds a new session, signs in and returns the database of the signed-in account. The
    // reference belongs to that session and is dead once instance is reset or replaced.
    AppDatabase &signIn(std::function<void(const QString &)> hook = {})
    {
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock, nullptr, nullptr,
                                                     [hook](SessionCoordinatorOptions &options) {
                                                         // This hook has no result and fails a statement by
                                                         // throwing, unlike failWhen in the mirror fixture,
                                                         // which returns true.
                                                         options.statementHook = hook;
                                                     });
        // Has to finish first: scope() on the next line is read for the account that this call
        // signs in.
        runCoro(instance->session->signIn(QStringLiteral("t@example.com"), QStringLiteral("pw")));
        return instance->session->scope()->database();
    }

    // Memos deleted 31 days, 29 days and 0 seconds ago (synced), one deleted
    // long ago but not yet synced, and a live one.
    void seedMemos(AppDatabase &db)
    {
        // The same clock drives the session, so the ages below are exact when the purge works out
        // its cutoff.
        const qint64 now = clock.now().toSecsSinceEpoch();
        const QVariantMap memo{{QStringLiteral("date"), 0}, {QStringLiteral("content"), QStringLiteral("메모")}};
        insertRow(db, {QStringLiteral("memos"), QStringLiteral("m31"), now - 31 * kDay, true, memo});
        insertRow(db, {QStringLiteral("memos"), QStringLiteral("m29"), now - 29 * kDay, true, memo});
        insertRow(db, {QStringLiteral("memos"), QStringLiteral("m0"), now, true, memo});
        insertRow(db, {QStringLiteral("memos"), QStringLiteral("unsynced"), now - 400 * kDay, false, memo});
        insertRow(db, {QStringLiteral("memos"), QStringLiteral("live"), std::nullopt, true, memo});
    }

    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30, 15), Qt::UTC)};
    fake::FakeService service;
    // The value sent under "config". Left empty, it has no trash_retention_days key.
    Json config = Json::object();
    // Read by the statement hook on the database's thread.
    std::atomic<bool> failing{false};
    // Declared last and so destroyed first, before the clock and the service that it uses.
    std::unique_ptr<SessionInstance> instance;
};

// Runs the same five memos through combinations of the stored switch and the configured retention.
// The switch has to be the exact text true, and the retention has to give a whole number of days
// that is not negative; anything else in the table leaves the trash untouched.
TEST_F(CoordinatorPurgeTest, OnlyTheExactSwitchAndAWholeRetentionPurge)
{
    const QStringList untouched{QStringLiteral("live"), QStringLiteral("m0"), QStringLiteral("m29"),
                                QStringLiteral("m31"), QStringLiteral("unsynced")};
    struct Case {
        const char *label;
        // No value means that the switch is not written at all, which differs from writing some
        // other text.
        std::optional<QString> enabled;
        // Kept as JSON because the type is part of the case: the number 30, the text "30" and the
        // fraction 30.9 are all accepted, the text "abc" is not.
        std::optional<Json> retention;
        int removed;
        QStringList remaining;
    };
    // With 30 days m31 goes and m29 stays; 30.9 gives the same result, as 31 days lie beyond it
    // and 29 do not. Zero is a real retention and not "off": m31, m29 and even m0, deleted in the
    // second of the purge, make 3. The unsynced and the live memo survive there too.
    const QList<Case> cases{
        {"no switch", std::nullopt, Json(30), 0, untouched},
        {"TRUE", QStringLiteral("TRUE"), Json(30), 0, untouched},
        {"1", QStringLiteral("1"), Json(30), 0, untouched},
        {"true with a space", QStringLiteral("true "), Json(30), 0, untouched},
        {"30", QStringLiteral("true"), Json(30), 1,
         {QStringLiteral("live"), QStringLiteral("m0"), QStringLiteral("m29"), QStringLiteral("unsynced")}},
        {"\"30\"", QStringLiteral("true"), Json("30"), 1,
         {QStringLiteral("live"), QStringLiteral("m0"), QStringLiteral("m29"), QStringLiteral("unsynced")}},
        {"30.9", QStringLiteral("true"), Json(30.9), 1,
         {QStringLiteral("live"), QStringLiteral("m0"), QStringLiteral("m29"), QStringLiteral("unsynced")}},
        {"abc", QStringLiteral("true"), Json("abc"), 0, untouched},
        {"absent", QStringLiteral("true"), std::nullopt, 0, untouched},
        {"-1", QStringLiteral("true"), Json(-1), 0, untouched},
        {"0", QStringLiteral("true"), Json(0), 3, {QStringLiteral("live"), QStringLiteral("unsynced")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Set before signIn, so that a request for the configuration finds the value of this case.
        config = c.retention ? Json{{"trash_retention_days", *c.retention}} : Json::object();
        AppDatabase &db = signIn();
        // The same ids are inserted in each round, which works because a new SessionInstance
        // starts with a database of its own. The switch of an earlier case does not carry over
        // either.
        seedMemos(db);
        if (c.enabled)
            runCoro(db.writeState(QStringLiteral("automatic_trash_purge_enabled"), *c.enabled));
        EXPECT_EQ(runCoro(instance->session->purgeExpiredLocalPayloads()), c.removed);
        EXPECT_EQ(remainingIds(db, QStringLiteral("memos")), c.remaining);
        // Closes this session before the next one is built; a plain assignment in signIn would
        // create the new one first.
        instance.reset();
    }
}

// Shows that a failing purge is not swallowed on the way up through onForeground, that it leaves
// the memo in place, and that the next purge works again.
TEST_F(CoordinatorPurgeTest, AStorageFaultInThePurgeReachesTheForegroundRefreshAndRemovesNothing)
{
    config = Json{{"trash_retention_days", 30}};
    // The flag keeps the fault out of the sign-in and the seeding; it is switched on just before
    // the foreground call.
    AppDatabase &db = signIn([this](const QString &sql) {
        if (failing && sql.startsWith(QLatin1String("DELETE FROM todos")))
            throw DatabaseException(QStringLiteral("Injected storage fault"));
    });
    seedMemos(db);
    runCoro(db.writeState(QStringLiteral("automatic_trash_purge_enabled"), QStringLiteral("true")));
    failing = true;

    // Caught by hand instead of with EXPECT_THROW, because the message has to show that this is
    // the injected fault and not some other database error.
    try {
        runCoro(instance->session->onForeground());
        ADD_FAILURE() << "the foreground refresh succeeded";
    } catch (const DatabaseException &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Injected storage fault"))) << qPrintable(error.message());
    }
    failing = false;
    EXPECT_TRUE(remainingIds(db, QStringLiteral("memos")).contains(QStringLiteral("m31")));
    // The retry removes m31, 31 days old against a retention of 30, so the failed run left nothing
    // behind that blocks a later one.
    EXPECT_GE(runCoro(instance->session->purgeExpiredLocalPayloads()), 1);
    EXPECT_FALSE(remainingIds(db, QStringLiteral("memos")).contains(QStringLiteral("m31")));
}

} // namespace
} // namespace norvash::test
