/*
 * Opens account files of older releases and checks that the upgrade brings their schema and data
 * to version 15. A test writes a legacy file, seeds it through a raw SQLite connection, and then
 * opens it as an account database, which runs the upgrade. The results are compared with a newly
 * created file, with ids worked out independently, or with the rows of an undisturbed upgrade. The
 * last part stops the upgrade at one point after another and expects the next open to finish it.
 * Seeding has to come before the open, because rows added later would miss the conversion.
 */
#include "data/AccountSchema.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "data/DeclaredTables.h"
#include "data/SchemaOperations.h"
#include "data/SqlConnection.h"
#include "SchemaTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUuid>

#include <atomic>

namespace norvash {
namespace {

using namespace norvash::test;

// UUID v5 worked out by hand (SHA-1 of the namespace's bytes and the UTF-8
// name, version and variant bits set), apart from the program's own helper:
// the phone edition and the service derive the same ids.
QString uuidV5(const QString &name)
{
    // toRfc4122 gives the 16 bytes in network order, the form in which a name-based UUID hashes
    // its namespace. Another byte order would give different ids.
    const QByteArray space = QUuid(QStringLiteral("7a823320-7ef7-5140-85dd-47d4b961b56c")).toRfc4122();
    // SHA-1 yields 20 bytes and a UUID takes the first 16.
    QByteArray hash = QCryptographicHash::hash(QByteArray(space + name.toUtf8()), QCryptographicHash::Sha1).left(16);
    // Keeps the low four bits and sets the high four to 5, the version. In
    // 35864f3a-9129-544d-b1ea-a23ca89afdba this byte is 54, the start of the third group.
    hash[6] = char((hash[6] & 0x0f) | 0x50);
    // Keeps six bits and sets the top two to binary 10, so the fourth group starts with 8, 9, a or
    // b. In the same id the byte is b1.
    hash[8] = char((hash[8] & 0x3f) | 0x80);
    // toHex writes 32 lower-case digits, cut below into groups of 8, 4, 4, 4 and 12. Ids are
    // compared as text, so the case and the absence of braces matter.
    const QByteArray hex = hash.toHex();
    return QString::fromLatin1(QByteArray(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-'
                                          + hex.mid(16, 4) + '-' + hex.mid(20, 12)));
}

// --- upgrades -----------------------------------------------------------------

TEST_F(SchemaTest, EveryOlderReleaseReachesTheNewFileSchema)
{
    // Comes from a file created at the current version, so a schema change needs no edit of an
    // expected value here.
    const SchemaSnapshot reference = newFileSchema();
    for (int version = 1; version <= 14; ++version) {
        SCOPED_TRACE(version);
        const QString user = QStringLiteral("v%1").arg(version);
        legacyFile(user, version);
        auto db = open(user);
        const SchemaSnapshot upgraded = snapshot(*db);
        EXPECT_EQ(userVersion(*db), 15);
        // Compared as sets because ALTER TABLE appends columns at the end, which leaves an
        // upgraded table in a different order from a new one.
        EXPECT_EQ(upgraded.columnSets(), reference.columnSets());
        // Indexes are compared by name alone; the triggers are compared by their SQL text as well,
        // further down.
        EXPECT_EQ(upgraded.namesOf(QStringLiteral("index")), reference.namesOf(QStringLiteral("index")));
        EXPECT_EQ(upgraded.namesOf(QStringLiteral("trigger")), reference.namesOf(QStringLiteral("trigger")));
        // The full-text triggers of releases 10 to 14 deleted by record id;
        // the open replaced them.
        for (const QString &trigger : reference.namesOf(QStringLiteral("trigger")))
            EXPECT_EQ(upgraded.sql.value(trigger), reference.sql.value(trigger)) << trigger.toStdString();
        // Rebuilt tables take the current definition whole.
        if (version < 9) {
            EXPECT_EQ(upgraded.sql.value(QStringLiteral("sessions")), reference.sql.value(QStringLiteral("sessions")));
            EXPECT_EQ(upgraded.sql.value(QStringLiteral("recording_outbox_rows")),
                      reference.sql.value(QStringLiteral("recording_outbox_rows")));
        }
        // schedules is rebuilt just for files older than version 8. For later files only its set
        // of columns is compared.
        if (version < 8) {
            EXPECT_EQ(upgraded.sql.value(QStringLiteral("schedules")), reference.sql.value(QStringLiteral("schedules")));
        }
        // Methodology columns added to an existing table carry no CHECK.
        EXPECT_TRUE(runCoro(db->recordFtsAvailable()));
        const QString evidence = upgraded.sql.value(QStringLiteral("evidence_items"));
        // From version 10 on, evidence_items already exists and gains columns by ALTER TABLE. In
        // older files the table takes the current definition, so its text has to equal the
        // reference.
        if (version >= 10) {
            EXPECT_TRUE(evidence.contains(QStringLiteral("reported_speech INTEGER")));
            EXPECT_FALSE(evidence.contains(QStringLiteral("CHECK (\"reported_speech\"")));
            // SQLite adds a NOT NULL column to an existing table only with a default that is not
            // NULL, hence the 0.
            EXPECT_TRUE(evidence.contains(QStringLiteral("abuse_suspected INTEGER NOT NULL DEFAULT 0")));
        } else {
            EXPECT_EQ(evidence, reference.sql.value(QStringLiteral("evidence_items")));
        }
        runCoro(db->close());
    }
}

// The evidence_items check skips the first 23 columns and lists the 12 after them, 35 in all, the
// same total as in a new file.
TEST_F(SchemaTest, Version14RunsOnlyTheLastStep)
{
    const QString path = legacyFile(QStringLiteral("v14"), 14);
    {
        // The block ends the raw connection before the account database opens the same file. The
        // other tests seed their files in the same way.
        RawSqlite raw(path);
        seedRoster(raw);
        seedPullKeys(raw);
        // A session with a student but no record is what the backfill of step 9 would act on. If
        // that step ran, the record and the link would show up below.
        raw.exec(kInsertSession, sessionValues(QStringLiteral("sess-1"), QStringLiteral("s1"), QVariant()));
    }
    auto db = open(QStringLiteral("v14"));
    const SchemaSnapshot schema = snapshot(*db);
    EXPECT_EQ(userVersion(*db), 15);
    // Only the missing methodology columns are added, in their order.
    EXPECT_EQ(schema.columns.value(QStringLiteral("evidence_items")).mid(23),
              (QStringList{QStringLiteral("source_grade"), QStringLiteral("severity"), QStringLiteral("evidentiality"),
                           QStringLiteral("speaker"), QStringLiteral("reported_speech"), QStringLiteral("setting"),
                           QStringLiteral("impact"), QStringLiteral("teacher_response"), QStringLiteral("antecedent"),
                           QStringLiteral("consequence"), QStringLiteral("behavior_category"),
                           QStringLiteral("abuse_suspected")}));
    // The upgrade drops the two sync keys that seedPullKeys added and keeps the unrelated setting.
    EXPECT_EQ(stateKeys(*db), QStringList{QStringLiteral("desktop.theme")});
    // The session backfill of step 9 did not run again.
    EXPECT_TRUE(runCoro(db->selectOne(QStringLiteral("SELECT record_id FROM sessions"))).isNull(QStringLiteral("record_id")));
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM records"))).integer(QStringLiteral("n")), 0);
}

TEST_F(SchemaTest, Version8SessionsGetTheirOwnRecords)
{
    const QString path = legacyFile(QStringLiteral("v8"), 8);
    {
        RawSqlite raw(path);
        seedRoster(raw);
        seedPullKeys(raw);
        // Never seen by the service, with a student; the id's case must not matter.
        raw.exec(kInsertSession, sessionValues(QStringLiteral("S-UPPER-1"), QStringLiteral("s1"), QVariant(),
                                               QStringLiteral("voice"), QStringLiteral("confirmed")));
        // Known to the service, deleted, without a student.
        raw.exec(QStringLiteral("UPDATE sessions SET final_text = 'career counselling' WHERE id = 'S-UPPER-1'"));
        // Version 4 marks this session as one the service already knows, and it has no student, so
        // its record must get no link.
        raw.exec(kInsertSession, sessionValues(QStringLiteral("sess-2"), QVariant(), 4));
        raw.exec(QStringLiteral("UPDATE sessions SET server_updated_at = 1700000200, deleted_at = 1700000300, "
                                "has_conflict = 1 WHERE id = 'sess-2'"));
    }
    auto db = open(QStringLiteral("v8"));
    // The expected ids are written out as well as computed, so a change in the derivation is
    // noticed even if uuidV5 were changed along with it.
    const QString firstRecord = QStringLiteral("35864f3a-9129-544d-b1ea-a23ca89afdba");
    const QString firstLink = QStringLiteral("526c31f7-b028-5b6f-aa70-08096aa434f0");
    const QString secondRecord = QStringLiteral("47abd736-b7e8-547b-a855-e597ec8b2e61");
    // The lower-cased session id names the record, and with ":primary" its link.
    EXPECT_EQ(firstRecord, uuidV5(QStringLiteral("s-upper-1")));
    // The suffix is added after lower-casing and gives the link an id of its own that can be
    // derived again from the session.
    EXPECT_EQ(firstLink, uuidV5(QStringLiteral("s-upper-1:primary")));
    EXPECT_EQ(secondRecord, uuidV5(QStringLiteral("sess-2")));

    const auto records = runCoro(db->selectRows(QStringLiteral(
        "SELECT id, kind, capture_source, occurred_at, academic_year, period, body, summary, primary_student_id, "
        "review_state, ai_fields, sensitive, risk_flag, version, server_updated_at, deleted_at, mutation_revision, "
        "synced_revision, local_updated_at, has_conflict FROM records ORDER BY occurred_at, id")));
    ASSERT_EQ(records.size(), 2);
    // Expected conversion of the first session: source voice becomes recording, and status
    // confirmed becomes reviewed. Its text stays with the session, so body and summary are NULL.
    // The service has not seen it, so version is NULL and mutation_revision 1 stands ahead of
    // synced_revision 0.
    const SqlRow expectedFirst{{QStringLiteral("id"), firstRecord},
                               {QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                               {QStringLiteral("capture_source"), QStringLiteral("recording")},
                               {QStringLiteral("occurred_at"), kOccurred},
                               {QStringLiteral("academic_year"), 2023},
                               {QStringLiteral("period"), QVariant()},
                               {QStringLiteral("body"), QVariant()},
                               {QStringLiteral("summary"), QVariant()},
                               {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                               {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                               {QStringLiteral("ai_fields"), QStringLiteral("{}")},
                               {QStringLiteral("sensitive"), 0},
                               {QStringLiteral("risk_flag"), 0},
                               {QStringLiteral("version"), QVariant()},
                               {QStringLiteral("server_updated_at"), QVariant()},
                               {QStringLiteral("deleted_at"), QVariant()},
                               {QStringLiteral("mutation_revision"), 1},
                               {QStringLiteral("synced_revision"), 0},
                               {QStringLiteral("local_updated_at"), kLocalUpdated},
                               {QStringLiteral("has_conflict"), 0}};
    // Turns a row into one line of text. QVariantMap iterates in key order, so both sides list
    // their columns alike, and comparing text avoids a mismatch between integer types.
    const auto row = [&](const SqlRow &actual) {
        QStringList cells;
        const QVariantMap values = actual.values();
        for (auto it = values.begin(); it != values.end(); ++it)
            cells.append(it.key() + QLatin1Char('=') + (it.value().isValid() ? it.value().toString() : QStringLiteral("NULL")));
        return cells.join(QLatin1Char(' ')).toStdString();
    };
    // Chosen by id instead of by position, since both records share the same occurred_at and their
    // order rests on the ids.
    EXPECT_EQ(row(records[0].text(QStringLiteral("id")) == firstRecord ? records[0] : records[1]), row(expectedFirst));

    const SqlRow second = records[0].text(QStringLiteral("id")) == secondRecord ? records[0] : records[1];
    EXPECT_EQ(second.text(QStringLiteral("id")), secondRecord);
    // The second session takes the other branch of each mapping: source text becomes typed, and
    // status draft_ready becomes draft.
    EXPECT_EQ(second.text(QStringLiteral("capture_source")), QStringLiteral("typed"));
    EXPECT_EQ(second.text(QStringLiteral("review_state")), QStringLiteral("draft"));
    EXPECT_TRUE(second.isNull(QStringLiteral("primary_student_id")));
    EXPECT_EQ(second.integer(QStringLiteral("version")), 4);
    EXPECT_EQ(second.integer(QStringLiteral("server_updated_at")), 1'700'000'200);
    EXPECT_EQ(second.integer(QStringLiteral("deleted_at")), 1'700'000'300);
    // The service already has this session, so its record starts without a pending local change.
    // Its version, server time, deletion and conflict mark are carried over from the session.
    EXPECT_EQ(second.integer(QStringLiteral("mutation_revision")), 0);
    EXPECT_EQ(second.integer(QStringLiteral("has_conflict")), 1);

    const auto links = runCoro(db->selectRows(QStringLiteral(
        "SELECT id, record_id, student_id, role, link_source, version, mutation_revision, synced_revision, "
        "local_updated_at FROM record_students")));
    // One link for two records, since just the first session has a student.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].text(QStringLiteral("id")), firstLink);
    EXPECT_EQ(links[0].text(QStringLiteral("record_id")), firstRecord);
    EXPECT_EQ(links[0].text(QStringLiteral("student_id")), QStringLiteral("s1"));
    EXPECT_EQ(links[0].text(QStringLiteral("role")), QStringLiteral("primary"));
    EXPECT_EQ(links[0].text(QStringLiteral("link_source")), QStringLiteral("teacher"));
    EXPECT_TRUE(links[0].isNull(QStringLiteral("version")));
    // Like its record, the link is new to the service and starts one revision ahead of what has
    // been synced.
    EXPECT_EQ(links[0].integer(QStringLiteral("mutation_revision")), 1);
    EXPECT_EQ(links[0].integer(QStringLiteral("synced_revision")), 0);
    EXPECT_EQ(links[0].integer(QStringLiteral("local_updated_at")), kLocalUpdated);

    // Binary order puts upper-case letters before lower-case ones, so S-UPPER-1 comes first and
    // sess-2 second.
    const auto sessions = runCoro(db->selectRows(QStringLiteral("SELECT id, record_id, topics FROM sessions ORDER BY id")));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[0].text(QStringLiteral("record_id")), firstRecord);
    EXPECT_EQ(sessions[1].text(QStringLiteral("record_id")), secondRecord);
    // Version 8's topics column was nullable; the rebuild gives NULL the default.
    EXPECT_EQ(sessions[0].text(QStringLiteral("topics")), QStringLiteral("[]"));
    EXPECT_EQ(sessions[1].text(QStringLiteral("topics")), QStringLiteral("[]"));
    EXPECT_EQ(stateKeys(*db), QStringList{QStringLiteral("desktop.theme")});
    // The open indexed the new records with their confirmed session's text.
    const auto found = runCoro(db->selectRows(
        QStringLiteral("SELECT record_id FROM records_fts WHERE records_fts MATCH ?"), {QStringLiteral("counselling")}));
    // The record's own body is NULL, so the word can only have come from the session's final_text.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].text(QStringLiteral("record_id")), firstRecord);

    // The backfill again, with the session links lost: nothing new is
    // inserted and the links come back.
    const SchemaSnapshot schema = snapshot(*db);
    // Taken before the links are removed; it is the state that the repeated upgrade has to
    // restore.
    const QStringList before = contents(*db, schema);
    runCoro(db->runStatement(QStringLiteral("UPDATE sessions SET record_id = NULL")));
    // Setting the version back makes the next open run the steps after 8 again, this time on
    // tables that already have their final form.
    runCoro(db->runStatement(QStringLiteral("PRAGMA user_version = 8")));
    runCoro(db->close());
    auto again = open(QStringLiteral("v8"));
    // Covers the rows of all listed tables except the full-text index. Equality is possible
    // because record and link ids are derived from the session: random ids would have added a
    // second set of rows.
    EXPECT_EQ(contents(*again, schema), before);
}

// All three ids become abc-1 when lower-cased, so the usual rule would give them the same record.
TEST_F(SchemaTest, SessionIdsDifferingOnlyInCaseGetDistinctRecords)
{
    const QString path = legacyFile(QStringLiteral("v8case"), 8);
    {
        RawSqlite raw(path);
        seedRoster(raw);
        // The upper-case one first in the file: the lower-case one still keeps
        // the id every other device derives.
        raw.exec(kInsertSession, sessionValues(QStringLiteral("ABC-1"), QStringLiteral("s1"), QVariant()));
        raw.exec(kInsertSession, sessionValues(QStringLiteral("abc-1"), QStringLiteral("s1"), QVariant()));
        raw.exec(kInsertSession, sessionValues(QStringLiteral("Abc-1"), QVariant(), QVariant()));
    }
    auto db = open(QStringLiteral("v8case"));
    const auto sessions = runCoro(db->selectRows(QStringLiteral("SELECT id, record_id FROM sessions ORDER BY id")));
    ASSERT_EQ(sessions.size(), 3);
    QMap<QString, QString> recordOf;
    for (const SqlRow &session : sessions)
        recordOf.insert(session.text(QStringLiteral("id")), session.text(QStringLiteral("record_id")));
    // The session already written in lower case keeps the id of the usual rule. The other two are
    // hashed as spelled, which differs from S-UPPER-1 above, where nothing competed for the
    // lower-case form.
    EXPECT_EQ(recordOf.value(QStringLiteral("abc-1")), uuidV5(QStringLiteral("abc-1")));
    EXPECT_EQ(recordOf.value(QStringLiteral("ABC-1")), uuidV5(QStringLiteral("ABC-1")));
    EXPECT_EQ(recordOf.value(QStringLiteral("Abc-1")), uuidV5(QStringLiteral("Abc-1")));
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM records"))).integer(QStringLiteral("n")), 3);
    const auto links = runCoro(db->selectRows(QStringLiteral("SELECT id, record_id FROM record_students ORDER BY id")));
    QSet<QString> linkIds;
    for (const SqlRow &link : links)
        linkIds.insert(link.text(QStringLiteral("id")));
    // Links follow the spelling used for their records. Abc-1 has no student, so two links are
    // expected for three sessions.
    EXPECT_EQ(linkIds, (QSet<QString>{uuidV5(QStringLiteral("abc-1:primary")), uuidV5(QStringLiteral("ABC-1:primary"))}));
    // integrity_check answers with the single row "ok" when it finds no problem.
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("PRAGMA integrity_check"))).text(QStringLiteral("integrity_check")),
              QStringLiteral("ok"));
    // foreign_key_check returns a row for each broken reference, so an empty result means that
    // every reference resolves.
    EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("PRAGMA foreign_key_check"))).isEmpty());
    runCoro(db->close());
    // The next open goes through as well.
    auto again = open(QStringLiteral("v8case"));
    EXPECT_EQ(userVersion(*again), 15);
}

// Each case feeds the same topic and preset to a session and to a queued recording, because the
// two tables treat missing and unknown values differently.
TEST_F(SchemaTest, LegacyTopicsAndPresetsBecomeTopicListsAndFormatKeys)
{
    struct Case {
        QVariant topic;
        QVariant preset;
        QVariant expectedPreset;
        QVariant sessionTopics;
        QVariant sessionFormat;
        QVariant outboxTopics;
        QVariant outboxFormat;
        QVariant outboxExpectedFormat;
    };
    const QVariant null;
    // journal and narrative both become fmt_neis, w5h1 becomes fmt_incident and summary5 becomes
    // fmt_summary5. For an unknown or missing preset the session gets NULL and the queued
    // recording fmt_neis, while its expected format stays NULL. Among topics, school_life becomes
    // behavior and parent becomes etc. emotion has no counterpart, which leaves an empty list in
    // the session and NULL in the queue.
    const QList<Case> cases{
        {QStringLiteral("academic"), QStringLiteral("journal"), QStringLiteral("w5h1"), QStringLiteral("[\"academic\"]"),
         QStringLiteral("fmt_neis"), QStringLiteral("[\"academic\"]"), QStringLiteral("fmt_neis"), QStringLiteral("fmt_incident")},
        {QStringLiteral("peer"), QStringLiteral("w5h1"), QStringLiteral("narrative"), QStringLiteral("[\"peer\"]"),
         QStringLiteral("fmt_incident"), QStringLiteral("[\"peer\"]"), QStringLiteral("fmt_incident"), QStringLiteral("fmt_neis")},
        {QStringLiteral("career"), QStringLiteral("narrative"), QStringLiteral("summary5"), QStringLiteral("[\"career\"]"),
         QStringLiteral("fmt_neis"), QStringLiteral("[\"career\"]"), QStringLiteral("fmt_neis"), QStringLiteral("fmt_summary5")},
        {QStringLiteral("school_life"), QStringLiteral("summary5"), QStringLiteral("mystery"), QStringLiteral("[\"behavior\"]"),
         QStringLiteral("fmt_summary5"), QStringLiteral("[\"behavior\"]"), QStringLiteral("fmt_summary5"), null},
        {QStringLiteral("parent"), QStringLiteral("mystery"), null, QStringLiteral("[\"etc\"]"), null,
         QStringLiteral("[\"etc\"]"), QStringLiteral("fmt_neis"), null},
        {QStringLiteral("etc"), null, null, QStringLiteral("[\"etc\"]"), null, QStringLiteral("[\"etc\"]"),
         QStringLiteral("fmt_neis"), null},
        {QStringLiteral("emotion"), null, null, QStringLiteral("[]"), null, null, QStringLiteral("fmt_neis"), null},
        {null, null, null, QStringLiteral("[]"), null, null, QStringLiteral("fmt_neis"), null},
    };
    const QString path = legacyFile(QStringLiteral("v3"), 3);
    {
        RawSqlite raw(path);
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // The session and the queued recording share this id, so the loop after the upgrade
            // finds both rows of a case by its index.
            const QString id = QStringLiteral("case-%1").arg(i);
            raw.exec(kInsertSession, sessionValues(id, QVariant(), 1));
            raw.exec(QStringLiteral("UPDATE sessions SET topic = ?, preset_key = ? WHERE id = ?"),
                     {cases[i].topic, cases[i].preset, id});
            raw.exec(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, topic, preset_key, "
                                    "expected_preset_key, created_at, updated_at) VALUES (?, 'queued', '/a.m4a', ?, ?, ?, 1, 1)"),
                     {id, cases[i].topic, cases[i].preset, cases[i].expectedPreset});
        }
    }
    auto db = open(QStringLiteral("v3"));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantList id{QStringLiteral("case-%1").arg(i)};
        const SqlRow session = runCoro(db->selectOne(QStringLiteral("SELECT topics, format_key FROM sessions WHERE id = ?"), id));
        const SqlRow queued = runCoro(db->selectOne(
            QStringLiteral("SELECT topics, format_key, expected_format_key FROM recording_outbox_rows WHERE id = ?"), id));
        // Compares the raw values, so that NULL and an empty text count as different.
        EXPECT_EQ(session.value(QStringLiteral("topics")), cases[i].sessionTopics);
        EXPECT_EQ(session.value(QStringLiteral("format_key")), cases[i].sessionFormat);
        EXPECT_EQ(queued.value(QStringLiteral("topics")), cases[i].outboxTopics);
        EXPECT_EQ(queued.value(QStringLiteral("format_key")), cases[i].outboxFormat);
        EXPECT_EQ(queued.value(QStringLiteral("expected_format_key")), cases[i].outboxExpectedFormat);
    }
}

// A schema that dies right after the n-th statement of the upgrade (0: never)
// and counts the statements of a complete one.
class InterruptedSchema final : public AccountSchema {
public:
    explicit InterruptedSchema(int failAfter)
        : m_failAfter(failAfter)
    {
    }

    void upgrade(SqlConnection &connection, int storedVersion) override
    {
        // Durability is not what this test is about, and hundreds of opens
        // with a disk flush per statement would take minutes.
        connection.execute(QStringLiteral("PRAGMA synchronous = OFF"));
        int count = 0;
        bool inTransaction = false;
        connection.setAfterStatementHook([this, &count, &inTransaction](const QString &sql) {
            // Reads change nothing, and inside a transaction every point is
            // the same point (all of it rolls back): kill after the writes
            // outside transactions, after a BEGIN and after a COMMIT.
            const bool begin = sql == QLatin1String("BEGIN");
            // The comparison is exact, so the transaction tracking relies on the upgrade issuing
            // plain BEGIN and COMMIT.
            const bool commit = sql == QLatin1String("COMMIT");
            const bool read = sql.startsWith(QLatin1String("SELECT")) || sql.startsWith(QLatin1String("PRAGMA"));
            // For BEGIN, UPDATE, UPDATE, COMMIT, ALTER TABLE the points are BEGIN (1), COMMIT (2)
            // and ALTER TABLE (3). Stopping at 2 leaves the updates committed and the ALTER not
            // yet run.
            const bool point = begin || commit || (!inTransaction && !read);
            if (begin)
                inTransaction = true;
            if (commit || sql == QLatin1String("ROLLBACK"))
                inTransaction = false;
            // The count rises only at a point, and before it is compared. It is therefore at least
            // 1 here, which is why a limit of 0 never matches. Throwing from the hook means that
            // the statement itself has already taken effect.
            if (point && ++count == m_failAfter)
                throw DatabaseException(QStringLiteral("killed after: ") + sql);
        });
        // The exception is held back so that the hook is removed and the count stored on the
        // failing path too.
        std::exception_ptr failure;
        try {
            AccountSchema::upgrade(connection, storedVersion);
        } catch (...) {
            failure = std::current_exception();
        }
        // Needed before returning: the connection would otherwise keep a hook that refers to
        // locals that no longer exist.
        connection.setAfterStatementHook({});
        statements = count;
        if (failure)
            std::rethrow_exception(failure);
    }

    // Atomic because the upgrade runs on the database's worker while the test reads the count from
    // its own thread.
    std::atomic<int> statements{0};

private:
    int m_failAfter;
};

TEST_F(SchemaTest, UpgradeKilledAfterAnyStatementCompletesOnTheNextOpen)
{
    // 3 runs nearly every step (the conversion, the rebuilds, the backfill
    // and all the later ones); 9 the column adds only a 9 file gets.
    for (int version : {3, 9}) {
        SCOPED_TRACE(version);
        // Lies beside the account files under a name of its own and is not opened as an account.
        // Each run works on a copy, so all of them start from the same bytes.
        const QString template_ = QDir(dir.path()).filePath(QStringLiteral("template-%1.db").arg(version));
        test::writeLegacyFile(template_, version);
        {
            RawSqlite raw(template_);
            seedRoster(raw);
            seedPullKeys(raw);
            // One session with a student and one without, so that an interrupted backfill can be
            // caught between records, links and session updates.
            raw.exec(kInsertSession, sessionValues(QStringLiteral("S-1"), QStringLiteral("s1"), QVariant(),
                                                   QStringLiteral("voice"), QStringLiteral("confirmed")));
            raw.exec(kInsertSession, sessionValues(QStringLiteral("s-2"), QVariant(), 2));
            // Gives the rebuild of schedules, which the version 3 file goes through, a row to
            // carry over.
            raw.exec(QStringLiteral("INSERT INTO schedules (id, local_updated_at, type, starts_at, notify_minutes_before, "
                                    "one_tap_record) VALUES ('sch-1', 1, 'counsel', 1, '[10]', 1)"));
            if (version >= 3)
                raw.exec(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, created_at, "
                                        "updated_at) VALUES ('r-1', 'queued', '/a.m4a', 1, 1)"));
        }

        // The complete upgrade, for reference and to count its statements.
        const QString clean = QStringLiteral("clean-%1").arg(version);
        ASSERT_TRUE(QFile::copy(template_, pathFor(clean)));
        auto counting = std::make_shared<InterruptedSchema>(0);
        auto reference = open(clean, {QString(), counting, nullptr});
        // The snapshot runs a statement first and so waits for the open to finish. Reading the
        // count before this could give an incomplete number.
        const SchemaSnapshot referenceSchema = snapshot(*reference);
        const QStringList referenceRows = contents(*reference, referenceSchema);
        const int total = counting->statements.load();
        // Guards the loop below, which would pass without testing anything if the hook had counted
        // nothing.
        ASSERT_GT(total, 5);

        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            // Version and point together make the name unique, so each run has its own file;
            // QFile::copy refuses to overwrite an existing one.
            const QString user = QStringLiteral("killed-%1-%2").arg(version).arg(n);
            ASSERT_TRUE(QFile::copy(template_, pathFor(user)));
            auto killed = open(user, {QString(), std::make_shared<InterruptedSchema>(n), nullptr});
            // The interrupted open shows up as the failure of the first statement. Without this
            // check, a point that was not reached would count as a recovered upgrade.
            ASSERT_TRUE(failureOf(killed->runStatement(QStringLiteral("SELECT 1"))));
            // The file has to be released before it is opened again under the same user.
            runCoro(killed->close());

            // A limit of 0 lets the upgrade finish. The same class is used instead of the plain
            // schema because it also turns off the disk flushes.
            auto reopened = open(user, {QString(), std::make_shared<InterruptedSchema>(0), nullptr});
            const SchemaSnapshot schema = snapshot(*reopened);
            EXPECT_EQ(userVersion(*reopened), 15);
            // Stricter than the comparison with a new file: both files started from the same
            // version, so even the column order and the SQL text have to match.
            EXPECT_EQ(schema.columns, referenceSchema.columns);
            EXPECT_EQ(schema.sql, referenceSchema.sql);
            // Equal rows show that the resumed upgrade neither lost a row nor inserted one twice,
            // wherever it had stopped.
            EXPECT_EQ(contents(*reopened, schema), referenceRows);
            runCoro(reopened->close());
        }
    }
}

} // namespace
} // namespace norvash
