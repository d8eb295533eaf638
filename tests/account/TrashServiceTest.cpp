/*
 * Exercises the trash against a real database: listing deleted rows, restoring them within a
 * retention period and deleting them for good. Rows are created through the mirror set or by raw
 * SQL, then soft-deleted, and a TrashService built by trash() works on the same set and clock.
 * Permanent deletion needs a fixed order of calls: soft-delete, then markAllSynced, then
 * permanentlyDelete, because rows that are not yet synced are refused. The failWhen hook sees the
 * SQL of the statements and serves both to inject faults and to record what ran. Managed files are
 * removed only once the rows are gone.
 */
#include "MirrorFixture.h"

#include "account/repositories/TrashService.h"
#include "data/ManagedAssetPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

const QString kTrashServiceRecords = QStringLiteral("records");
const QString kTrashServiceSessions = QStringLiteral("sessions");
const QString kSchedules = QStringLiteral("schedules");
const QString kTrashServiceMemos = QStringLiteral("memos");

class TrashServiceTest : public MirrorTest {
protected:
    // Builds a new service on each call. Tests that move the clock do so before calling this, so
    // the service starts from the moved time.
    TrashService trash(int retentionDays = 30) { return TrashService(*set, retentionDays, clock); }

    // Fills in the columns of a schedule with fixed values, so that only the title, which the
    // listing tests vary, differs between rows.
    void addSchedule(const QString &id, const QString &title)
    {
        runCoro(set->put(kSchedules,
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("type"), QStringLiteral("counsel")},
                          {QStringLiteral("title"), title},
                          {QStringLiteral("starts_at"), clock.now()},
                          {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                          {QStringLiteral("one_tap_record"), false}},
                         id, false));
    }
    void addMemo(const QString &id, const QString &content)
    {
        runCoro(set->put(kTrashServiceMemos, {{QStringLiteral("date"), clock.now()}, {QStringLiteral("content"), content}}, id, false));
    }
    // Links a student to a record. The trash listing gets a record's student names through these
    // rows.
    void addLink(const QString &id, const QString &recordId, const QString &studentId)
    {
        runCoro(set->put(QStringLiteral("record_students"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("role"), QStringLiteral("mentioned")},
                          {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                         id, false));
    }
    void addPromise(const QString &id, const QString &recordId)
    {
        runCoro(set->put(QStringLiteral("promises"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("content"), QStringLiteral("약속")},
                          {QStringLiteral("review_state"), QStringLiteral("accepted")},
                          {QStringLiteral("status"), QStringLiteral("open")}},
                         id, false));
    }
    // Writes a single column and leaves the others alone. It also works on a soft-deleted row
    // without bringing it back, which the title checks rely on when they change r1 after its
    // deletion.
    void setText(const QString &table, const QString &id, const QString &column, const MirrorValue &value)
    {
        runCoro(set->put(table, {{column, value}}, id, false));
    }
    // Soft-deletes after moving the clock on, so each deletion has its own time.
    void deleteLater(const QString &table, const QString &id)
    {
        clock.advance(1min);
        runCoro(set->softDelete(table, id, false));
    }
    // Makes rows look pushed by levelling the two revision counters. It has to run after the last
    // put or softDelete, since a later change puts the row ahead again. Evidence items,
    // extractions and attachments are not covered; tests insert those with raw SQL and set their
    // revisions there.
    void markAllSynced()
    {
        for (const char *table : {"records", "sessions", "schedules", "memos", "record_students", "promises"})
            exec(QStringLiteral("UPDATE %1 SET synced_revision = mutation_revision").arg(QLatin1String(table)));
    }
    // The query must name its result n, as in SELECT COUNT(*) AS n.
    qint64 count(const QString &sql, const QVariantList &values = {})
    {
        return runCoro(db->selectOne(sql, values)).integer(QStringLiteral("n"));
    }
    QString entryTitle(const QList<TrashEntry> &entries, const QString &id)
    {
        for (const TrashEntry &entry : entries) {
            if (entry.id == id)
                return entry.title;
        }
        // A marker instead of an empty string, because an empty title is a valid result: the memo
        // m1 has one.
        return QStringLiteral("<missing>");
    }
};

TEST_F(TrashServiceTest, ListsDeletedRowsWithTheirTitlesLabelsAndStudentsNewestFirst)
{
    // One usable name, one blank and one padded with spaces. The blank one must vanish from the
    // record's student names, while the padded one is kept with its spaces.
    exec("UPDATE students SET name = '김하늘' WHERE id = 's1'");
    exec("UPDATE students SET name = '  ' WHERE id = 's2'");
    exec("UPDATE students SET name = ' 이 준 ' WHERE id = 's3'");

    // A counselling record: its session's text stands in for the blank summary.
    addRecord(QStringLiteral("r1"));
    setText(kTrashServiceRecords, QStringLiteral("r1"), QStringLiteral("summary"), QStringLiteral("  "));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    setText(kTrashServiceSessions, QStringLiteral("se1"), QStringLiteral("final_text"), QStringLiteral("세션 본문"));
    addLink(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    addLink(QStringLiteral("l2"), QStringLiteral("r1"), QStringLiteral("s2"));
    addLink(QStringLiteral("l3"), QStringLiteral("r1"), QStringLiteral("s3"));
    exec("INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s4', 0, 'c1', '박')");
    addLink(QStringLiteral("l4"), QStringLiteral("r1"), QStringLiteral("s4"));
    // A link that is itself deleted must not contribute its student, so the name of s4 stays out
    // of the list.
    runCoro(set->softDelete(QStringLiteral("record_students"), QStringLiteral("l4"), false));
    // A link to a student who does not exist can only be inserted with the checks off. The listing
    // has to skip it rather than fail or show an empty name.
    exec("PRAGMA foreign_keys = OFF");
    exec("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source) "
         "VALUES ('l5', 0, 'r1', 'gone', 'mentioned', 'teacher')");
    exec("PRAGMA foreign_keys = ON");
    // The first deletion and so the oldest, which puts r1 last in the listing. Its session se1
    // goes with it but gets no entry of its own.
    deleteLater(kTrashServiceRecords, QStringLiteral("r1"));

    // A record with nothing to show, of a kind the program knows.
    addRecord(QStringLiteral("r2"));
    setText(kTrashServiceRecords, QStringLiteral("r2"), QStringLiteral("kind"), QStringLiteral("observation"));
    setText(kTrashServiceRecords, QStringLiteral("r2"), QStringLiteral("body"), QString());
    deleteLater(kTrashServiceRecords, QStringLiteral("r2"));

    // Summary first, then body; an unknown kind gives none.
    addRecord(QStringLiteral("r3"));
    setText(kTrashServiceRecords, QStringLiteral("r3"), QStringLiteral("kind"), QStringLiteral("mystery"));
    setText(kTrashServiceRecords, QStringLiteral("r3"), QStringLiteral("body"), QStringLiteral("본문"));
    deleteLater(kTrashServiceRecords, QStringLiteral("r3"));

    // A session without a record stands alone in the trash and is listed as its own entry, unlike
    // se1.
    runCoro(set->put(kTrashServiceSessions,
                     {{QStringLiteral("student_id"), QStringLiteral("s1")},
                      {QStringLiteral("record_id"), MirrorValue()},
                      {QStringLiteral("topics"), QStringList()},
                      {QStringLiteral("source"), QStringLiteral("text")},
                      {QStringLiteral("status"), QStringLiteral("draft_ready")},
                      {QStringLiteral("occurred_at"), clock.now()},
                      {QStringLiteral("academic_year"), 2025}},
                     QStringLiteral("se2"), false));
    deleteLater(kTrashServiceSessions, QStringLiteral("se2"));
    addSchedule(QStringLiteral("sc1"), QStringLiteral(" "));
    deleteLater(kSchedules, QStringLiteral("sc1"));
    addMemo(QStringLiteral("m1"), QString());
    deleteLater(kTrashServiceMemos, QStringLiteral("m1"));
    addMemo(QStringLiteral("m2"), QStringLiteral(" 할 일 "));
    deleteLater(kTrashServiceMemos, QStringLiteral("m2"));
    // Never deleted, so it must not show up.
    addMemo(QStringLiteral("live"), QStringLiteral("남은 메모"));

    // Promises are not listed in the trash even when deleted on their own, so p1 is absent from
    // the order below.
    addRecord(QStringLiteral("r4"));
    addPromise(QStringLiteral("p1"), QStringLiteral("r4"));
    deleteLater(QStringLiteral("promises"), QStringLiteral("p1"));

    const QList<TrashEntry> entries = runCoro(trash().entries());
    QStringList order;
    for (const TrashEntry &entry : entries)
        order.append(entry.table + u':' + entry.id);
    // The reverse of the order of deletion above, across the tables and not grouped by table.
    EXPECT_EQ(order, QStringList({"memos:m2", "memos:m1", "schedules:sc1", "sessions:se2", "records:r3", "records:r2",
                                  "records:r1"}));
    // Strictly greater is possible because deleteLater moves the clock one minute before each
    // deletion.
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_GT(entries.at(i - 1).deletedAt, entries.at(i).deletedAt);

    const TrashEntry &r1 = entries.at(6);
    // The summary is only spaces and counts as empty, so the final text of the session takes its
    // place, even though that session was deleted along with the record.
    EXPECT_EQ(r1.title, QStringLiteral("세션 본문"));
    EXPECT_EQ(r1.label, QStringLiteral("상담 기록"));
    EXPECT_EQ(r1.displayType(), QStringLiteral("상담 기록"));
    EXPECT_EQ(r1.kind, RecordKind::counselUnknown);
    EXPECT_EQ(r1.occurredAt, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC));
    // Five links give two names: s2 is blank, the link to s4 is deleted and the fifth has no
    // student behind it.
    EXPECT_EQ(r1.studentNames, QStringList({QStringLiteral("김하늘"), QStringLiteral(" 이 준 ")}));

    const TrashEntry &r2 = entries.at(5);
    // With neither summary, session nor body there is a fixed placeholder text. The kind is known
    // but brings no label, so displayType falls back to the name of the table.
    EXPECT_EQ(r2.title, QStringLiteral("내용 없음"));
    EXPECT_FALSE(r2.label.has_value());
    EXPECT_EQ(r2.kind, RecordKind::observation);
    EXPECT_EQ(r2.displayType(), QStringLiteral("기록"));
    EXPECT_EQ(r2.studentNames, QStringList());

    EXPECT_EQ(entries.at(4).title, QStringLiteral("본문"));
    // An unknown kind is left unset and does not make the listing fail.
    EXPECT_FALSE(entries.at(4).kind.has_value());

    struct Case {
        QString id;
        QString title;
        QString displayType;
    };
    // Blank titles are treated differently by table: a schedule titled with a space gets its type
    // name as title, while an empty memo stays empty. The memo m2 keeps its surrounding spaces.
    const Case cases[] = {
        {QStringLiteral("se2"), QStringLiteral("상담 기록"), QStringLiteral("상담 기록")},
        {QStringLiteral("sc1"), QStringLiteral("상담 일정"), QStringLiteral("상담 일정")},
        {QStringLiteral("m1"), QString(), QStringLiteral("메모")},
        {QStringLiteral("m2"), QStringLiteral(" 할 일 "), QStringLiteral("메모")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const TrashEntry &e) { return e.id == c.id; });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->displayType(), c.displayType);
        // Holds for se2 and sc1 as well, although se2 has an occurred_at and both name the student
        // s1.
        EXPECT_FALSE(entry->occurredAt.has_value());
        EXPECT_TRUE(entry->studentNames.isEmpty());
    }

    // With a summary, the summary wins over the session's text.
    setText(kTrashServiceRecords, QStringLiteral("r1"), QStringLiteral("summary"), QStringLiteral("요약"));
    EXPECT_EQ(entryTitle(runCoro(trash().entries()), QStringLiteral("r1")), QStringLiteral("요약"));

    // A call not confirmed yet has no final text and no body: its session's
    // draft, else its transcript, as the record list shows it.
    const QString transcript = QStringLiteral("엄마: 선생님 안녕하세요\n교사: 네 어머님\n엄마: 숙제 때문에요\n교사: 알겠습니다");
    addRecord(QStringLiteral("r5"));
    setText(kTrashServiceRecords, QStringLiteral("r5"), QStringLiteral("kind"), QStringLiteral("parent_call"));
    setText(kTrashServiceRecords, QStringLiteral("r5"), QStringLiteral("body"), QString());
    addSession(QStringLiteral("se5"), QStringLiteral("r5"));
    setText(kTrashServiceSessions, QStringLiteral("se5"), QStringLiteral("transcript_text"), transcript);
    deleteLater(kTrashServiceRecords, QStringLiteral("r5"));
    // The transcript becomes the title whole, with its line breaks.
    EXPECT_EQ(entryTitle(runCoro(trash().entries()), QStringLiteral("r5")), transcript);
    // Once there is a draft it outranks the transcript, which is still stored.
    setText(kTrashServiceSessions, QStringLiteral("se5"), QStringLiteral("draft_text"), QStringLiteral("통화 초안"));
    EXPECT_EQ(entryTitle(runCoro(trash().entries()), QStringLiteral("r5")), QStringLiteral("통화 초안"));
}

TEST(TrashEntryTest, DisplayTypeFollowsTheLabelThenTheTable)
{
    const std::pair<const char *, const char *> cases[] = {
        {"records", "기록"},       {"sessions", "상담 기록"}, {"schedules", "상담 일정"}, {"record_students", "학생 연결"},
        {"promises", "약속"},      {"memos", "메모"},         {"todos", "todos"},
    };
    for (const auto &[table, expected] : cases) {
        TrashEntry entry;
        entry.table = QString::fromUtf8(table);
        EXPECT_EQ(entry.displayType(), QString::fromUtf8(expected)) << table;
    }
    // The label beats the table name, which alone would give the "기록" of the first pair.
    TrashEntry labelled;
    labelled.table = QStringLiteral("records");
    labelled.label = QStringLiteral("상담 기록");
    EXPECT_EQ(labelled.displayType(), QStringLiteral("상담 기록"));
}

TEST_F(TrashServiceTest, RestoresWithinTheRetentionPeriodOnly)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    // Both are deleted without moving the clock, so they share a deletion time. That is why the
    // entries are looked up by id below and not by position.
    runCoro(set->softDelete(kTrashServiceRecords, QStringLiteral("r1"), false));
    runCoro(set->softDelete(kTrashServiceRecords, QStringLiteral("r2"), false));
    const QList<TrashEntry> entries = runCoro(trash().entries());
    ASSERT_EQ(entries.size(), 2);
    const TrashEntry r1 = entries.at(0).id == u"r1" ? entries.at(0) : entries.at(1);
    const TrashEntry r2 = entries.at(0).id == u"r2" ? entries.at(0) : entries.at(1);
    const QDateTime deletedAt = r1.deletedAt;

    // The limit is exclusive: 30 days are 2,592,000 seconds, so 2,591,999 seconds after the
    // deletion still allows a restore and 2,592,000 no longer does.
    EXPECT_TRUE(trash().canRestore(r1, deletedAt.addSecs(30 * 86400 - 1)));
    EXPECT_FALSE(trash().canRestore(r1, deletedAt.addSecs(30 * 86400)));
    // The comparison is by instant, whatever zone the time is given in.
    EXPECT_TRUE(trash().canRestore(r1, deletedAt.addSecs(30 * 86400 - 1).toTimeZone(QTimeZone("Asia/Seoul"))));

    // canRestore was handed a time, but restore takes its own from the clock, so the clock itself
    // has to be moved to the last valid second.
    clock.setNow(deletedAt.addSecs(30 * 86400 - 1));
    runCoro(trash().restore(r1));
    EXPECT_FALSE(row(kTrashServiceRecords, QStringLiteral("r1"))->deletedAt.has_value());
    // The session was deleted with its record and must come back with it.
    EXPECT_FALSE(row(kTrashServiceSessions, QStringLiteral("se1"))->deletedAt.has_value());
    // The flag makes toPushJson send just id, deleted_at and version, so a restore does not push
    // the other columns.
    EXPECT_TRUE(row(kTrashServiceRecords, QStringLiteral("r1"))->deletedAtOnlyMutation);
    EXPECT_TRUE(row(kTrashServiceSessions, QStringLiteral("se1"))->deletedAtOnlyMutation);

    clock.setNow(deletedAt.addSecs(30 * 86400));
    // The whole row is captured, so that a refused restore which still touched a revision or a
    // timestamp would be noticed.
    const auto before = runCoro(db->selectRows(QStringLiteral("SELECT * FROM records WHERE id = 'r2'")));
    try {
        runCoro(trash().restore(r2));
        FAIL() << "restored past the retention period";
    } catch (const TrashExpiredException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("보존 기간이 지나 복원할 수 없습니다."));
    }
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT * FROM records WHERE id = 'r2'"))), before);
}

TEST_F(TrashServiceTest, PermanentDeletionWaitsForTheDeletionAndEverythingUnderTheRecordToBeSynced)
{
    const QString notSynced = QStringLiteral("삭제 동기화가 끝난 뒤 영구 삭제할 수 있어요.");
    const QString childrenNotSynced = QStringLiteral("하위 항목의 동기화가 끝난 뒤 영구 삭제할 수 있어요.");
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    addMemo(QStringLiteral("m1"), QStringLiteral("메모"));
    markAllSynced();
    // The entry carries only a table and an id, so the answer must come from the row's state in
    // the database. Returns the refusal text, or a marker if the deletion went through.
    auto messageOf = [this](const QString &table, const QString &id) -> QString {
        TrashEntry entry;
        entry.table = table;
        entry.id = id;
        try {
            runCoro(trash().permanentlyDelete(entry));
        } catch (const StateException &error) {
            return error.message();
        }
        return QStringLiteral("<deleted>");
    };

    // Live, then deleted but not yet pushed.
    EXPECT_EQ(messageOf(kTrashServiceMemos, QStringLiteral("m1")), notSynced);
    runCoro(set->softDelete(kTrashServiceMemos, QStringLiteral("m1"), false));
    EXPECT_EQ(messageOf(kTrashServiceMemos, QStringLiteral("m1")), notSynced);

    // From here on the record and its session are deleted and synced, so whatever still blocks
    // must be one of the rows added below.
    runCoro(set->softDelete(kTrashServiceRecords, QStringLiteral("r1"), false));
    markAllSynced();
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status) VALUES ('x1', 0, 'r1', 'done')");
    // Inserted with mutation_revision 1 and no synced revision, so the item counts as unsynced
    // until the update below sets synced_revision to 1.
    exec("INSERT INTO evidence_items (id, local_updated_at, mutation_revision, record_id, student_id, extraction_id, "
         "domain, valence, content, review_state, occurred_at) "
         "VALUES ('e1', 0, 1, 'r1', 's1', 'x1', 'peer', 'positive', 'c', 'pending', 0)");
    EXPECT_EQ(messageOf(kTrashServiceRecords, QStringLiteral("r1")), childrenNotSynced);
    exec("UPDATE evidence_items SET synced_revision = 1");

    // An upload still queued blocks the deletion too; one that has failed does not.
    exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
         "original_filename, ord, state, created_at) VALUES ('o1', 'r1', 'image', '/x/a.png', 'h', 3, 'image/png', "
         "'a.png', 0, 'queued', 0)");
    EXPECT_EQ(messageOf(kTrashServiceRecords, QStringLiteral("r1")), childrenNotSynced);
    exec("UPDATE asset_outbox_rows SET state = 'failed'");

    // The refused attempts must not have removed anything, neither the record nor its children.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM records")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM evidence_items")), 1);
    EXPECT_EQ(messageOf(kTrashServiceRecords, QStringLiteral("r1")), QStringLiteral("<deleted>"));
}

TEST_F(TrashServiceTest, PermanentlyDeletesARecordWithWhatHangsOnItAndThenItsManagedFiles)
{
    // Files inside this folder belong to the account and may be deleted with the record; the
    // second file lies beside it in the temporary directory.
    const QString folder = accountManagedFolders(dir.path(), QStringLiteral("teacher-1")).first();
    QDir().mkpath(folder);
    const QString managed = QDir(folder).filePath(QStringLiteral("a.png"));
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("outside.png"));
    for (const QString &path : {managed, outside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    addLink(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    addPromise(QStringLiteral("p1"), QStringLiteral("r1"));
    // A second record with a link, an extraction and a pending marker of its own, to show that the
    // deletion stays within r1.
    addRecord(QStringLiteral("r2"));
    addLink(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
    runCoro(set->softDelete(kTrashServiceRecords, QStringLiteral("r1"), false));
    markAllSynced();
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status) VALUES ('x1', 0, 'r1', 'done'), "
         "('x2', 0, 'r2', 'done')");
    // Unlike in the previous test no mutation_revision is given, so these rows do not count as
    // unsynced and do not block.
    exec("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, extraction_id, domain, valence, "
         "content, review_state, occurred_at) VALUES ('e1', 0, 'r1', 's1', 'x1', 'peer', 'positive', 'c', 'pending', 0), "
         "('e2', 0, 'r1', 's2', 'x1', 'peer', 'positive', 'c', 'pending', 0)");
    exec("INSERT INTO attachments (id, local_updated_at, record_id, kind, content_type, size_bytes, sha256, "
         "original_filename, ord, status, created_at) VALUES ('f1', 0, 'r1', 'image', 'image/png', 1, 'h', 'a.png', 0, "
         "'ready', 0)");
    // Two uploads, one done and one failed, neither of which blocks. Their local paths are bound
    // to the managed and the outside file.
    exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
         "original_filename, ord, state, created_at) VALUES ('o1', 'r1', 'image', ?, 'h', 3, 'image/png', 'a.png', 0, "
         "'done', 0), ('o2', 'r1', 'image', ?, 'h', 3, 'image/png', 'b.png', 1, 'failed', 0)",
         {managed, outside});
    runCoro(db->writeCache(QStringLiteral("m4.pending.r1"), Json::object()));
    runCoro(db->writeCache(QStringLiteral("m4.pending.r2"), Json::object()));

    QStringList deletes;
    // Used here only to listen: it notes each DELETE in order and returns false, so that no
    // statement fails.
    failWhen = [&deletes](const QString &sql) {
        if (sql.startsWith(u"DELETE"))
            deletes.append(sql);
        return false;
    };
    TrashEntry entry;
    entry.table = kTrashServiceRecords;
    entry.id = QStringLiteral("r1");
    // 2 evidence items, 1 extraction, 1 attachment, 1 session, 1 link, 1 promise,
    // 2 outbox rows, 1 pending marker and the record.
    EXPECT_EQ(runCoro(trash().permanentlyDelete(entry)), 11);
    // The hook refers to the local list deletes, so it is taken off before that list goes out of
    // scope.
    failWhen = nullptr;
    QStringList tables;
    // Takes the third word of the statement: "DELETE FROM sessions WHERE ..." gives sessions.
    for (const QString &sql : deletes)
        tables.append(sql.section(u' ', 2, 2));
    // One statement per table, nine for the eleven rows. Evidence items go before the extraction
    // they name, and the record goes last because the other rows refer to it.
    EXPECT_EQ(tables, QStringList({"evidence_items", "record_extractions", "attachments", "sessions", "record_students",
                                   "promises", "asset_outbox_rows", "cache_rows", "records"}));

    // The file may disappear only after the call has finished, so the test waits for it instead of
    // checking once.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(managed); }));
    // A path outside the account's folders is never touched.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(runCoro(db->readCache(QStringLiteral("m4.pending.r1"))).has_value());
    EXPECT_TRUE(runCoro(db->readCache(QStringLiteral("m4.pending.r2"))).has_value());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM records WHERE id = 'r2'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM record_students WHERE id = 'l2'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM record_extractions WHERE id = 'x2'")), 1);
    // Counts over the whole table are enough, since r2 was given no rows in these tables.
    for (const char *table : {"sessions", "promises", "evidence_items", "attachments", "asset_outbox_rows"})
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(QLatin1String(table))), 0) << table;

    // Gone already.
    EXPECT_EQ(runCoro(trash().permanentlyDelete(entry)), 0);
}

TEST_F(TrashServiceTest, PermanentlyDeletesAScheduleAsOneRow)
{
    // Two schedules, so that the count of 1 afterwards also shows that the other one was left
    // alone.
    addSchedule(QStringLiteral("sc1"), QStringLiteral("상담"));
    addSchedule(QStringLiteral("sc2"), QStringLiteral("상담"));
    runCoro(set->softDelete(kSchedules, QStringLiteral("sc1"), false));
    markAllSynced();
    TrashEntry entry;
    entry.table = kSchedules;
    entry.id = QStringLiteral("sc1");
    EXPECT_EQ(runCoro(trash().permanentlyDelete(entry)), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM schedules")), 1);
}

TEST_F(TrashServiceTest, AScheduleASessionStillUsesIsRefusedInKoreanAndKept)
{
    addRecord(QStringLiteral("r1"));
    addSchedule(QStringLiteral("sc1"), QStringLiteral("상담"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    // This reference is the sole obstacle. The schedule itself is deleted and synced, so the sync
    // messages cannot be what is reported.
    setText(QStringLiteral("sessions"), QStringLiteral("se1"), QStringLiteral("schedule_id"), QStringLiteral("sc1"));
    runCoro(set->softDelete(kSchedules, QStringLiteral("sc1"), false));
    markAllSynced();
    TrashEntry entry;
    entry.table = kSchedules;
    entry.id = QStringLiteral("sc1");
    // Stays in place if nothing is thrown, so an unwanted deletion shows up as a mismatch of
    // texts.
    QString message = QStringLiteral("<deleted>");
    try {
        runCoro(trash().permanentlyDelete(entry));
    } catch (const StateException &error) {
        message = error.message();
    }
    EXPECT_EQ(message, QStringLiteral("이 일정에 연결된 상담 기록이 있어 영구 삭제할 수 없어요."));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM schedules")), 1);
}

TEST_F(TrashServiceTest, AFailingStatementKeepsEveryRowAndEveryFile)
{
    const QString folder = accountManagedFolders(dir.path(), QStringLiteral("teacher-1")).first();
    QDir().mkpath(folder);
    const QString managed = QDir(folder).filePath(QStringLiteral("a.png"));
    {
        QFile file(managed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    runCoro(set->softDelete(kTrashServiceRecords, QStringLiteral("r1"), false));
    markAllSynced();
    exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
         "original_filename, ord, state, created_at) VALUES ('o1', 'r1', 'image', ?, 'h', 3, 'image/png', 'a.png', 0, "
         "'done', 0)", {managed});

    // Hits the last statement, when the session and the outbox row have already been deleted in
    // the same run, so keeping them requires a rollback. The prefix does not match record_students
    // or record_extractions, which differ from "records" after "record".
    failWhen = [](const QString &sql) { return sql.startsWith(u"DELETE FROM records"); };
    TrashEntry entry;
    entry.table = kTrashServiceRecords;
    entry.id = QStringLiteral("r1");
    EXPECT_TRUE(failureOf(trash().permanentlyDelete(entry)));
    failWhen = nullptr;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM records")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM sessions")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM asset_outbox_rows")), 1);
    // A wrongly scheduled file removal would run after the call, so the event loop gets 50
    // milliseconds to show it before the check.
    QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(managed));
}

TEST_F(TrashServiceTest, DatabaseErrorsOfTheListingReachTheCaller)
{
    // Fails just one of the tables the listing reads. The result must be an error and not a list
    // that silently lacks the schedules.
    failWhen = [](const QString &sql) { return sql.contains(u"FROM schedules"); };
    const auto failure = failureOf(trash().entries());
    failWhen = nullptr;
    ASSERT_TRUE(failure);
    try {
        // Rethrown so that the type can be checked as well as the text; any exception other than
        // DatabaseException leaves the test as a failure.
        std::rethrow_exception(failure);
    } catch (const DatabaseException &error) {
        EXPECT_TRUE(error.message().startsWith(u"Injected storage fault"));
    }
}

} // namespace
} // namespace norvash::test
