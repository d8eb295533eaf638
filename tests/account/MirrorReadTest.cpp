/*
 * Checks how mirror rows come back from SQLite: which stored forms each kind of column accepts,
 * what a write rounds off, and which errors a bad value raises. The MirrorTest cases write through
 * the repository set or plant values with SQL, then compare what the set reads with the raw
 * columns or with a second way of reading. The MirrorValues cases call the conversion functions
 * directly and need no database. Tests that depend on local time run in two zones, and build their
 * expected times while the zone under test is in force. Rows left by one pass are deleted or
 * overwritten before the next.
 */
#include "MirrorFixture.h"

#include "core/Errors.h"

#include <gmock/gmock.h>

namespace norvash {
namespace {

using test::failureOf;
using test::LocalZone;
using test::MirrorTest;
using test::runCoro;

// A payload value for every column kind; reference columns point at rows the
// round trip writes earlier in sync table order.
MirrorValue sampleValue(const QString &table, const QString &column, WireKind kind)
{
    // Columns named here hold ids, so the name decides before the kind does. The rt- ids follow
    // the pattern the round trip uses, "rt-" plus the table name; changing one means changing the
    // other.
    if (column == u"class_id")
        return QStringLiteral("c1");
    if (column == u"student_id" || column == u"primary_student_id")
        return QStringLiteral("s1");
    if (column == u"record_id")
        return QStringLiteral("rt-records");
    if (column == u"extraction_id")
        return QStringLiteral("rt-record_extractions");
    if (column == u"schedule_id")
        return QStringLiteral("rt-schedules");
    switch (kind) {
    case WireKind::text:
        return QString(table + u'.' + column + u" 값");
    case WireKind::integer:
        return 7;
    case WireKind::boolean:
        return true;
    case WireKind::date:
        // The time of day is there to be lost: a date column must read back as midnight of the
        // same local day.
        return QDateTime(QDate(2024, 3, 5), QTime(15, 30), Qt::LocalTime);
    case WireKind::dateTime:
        // The 999 milliseconds tell cutting from rounding: 12:00:00.999 must come back as
        // 12:00:00, not 12:00:01.
        return QDateTime(QDate(2025, 3, 4), QTime(12, 0, 0, 999), Qt::LocalTime);
    case WireKind::intList:
        return QList<qint64>{10, 60};
    case WireKind::stringList:
        return QStringList{QStringLiteral("a"), QStringLiteral("b")};
    case WireKind::jsonObject:
        return Json::parse(R"({"z":1,"a":[true,null]})");
    }
    return {};
}

// What the sample reads back as.
MirrorValue expectedRead(const QString &table, const QString &column, const MirrorValue &written, WireKind kind)
{
    // These two record columns do not return what the payload held: record_no reads empty and
    // revision_count reads 0, whatever sample was put. They are tested ahead of the kind so that
    // the general rules do not apply to them.
    if (table == u"records" && column == u"record_no")
        return {};
    if (table == u"records" && column == u"revision_count")
        return 0;
    if (kind == WireKind::date)
        return QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime);
    if (kind == WireKind::dateTime)
        return QDateTime(QDate(2025, 3, 4), QTime(12, 0, 0), Qt::LocalTime);
    return written;
}

// Walks the table specs instead of a fixed list, so a new table or column is covered as soon as
// its spec exists. A new column that refers to another row may need its own case in sampleValue.
TEST_F(MirrorTest, EveryTableAndKindRoundTripsInBothZones)
{
    // The zones lie on opposite sides of UTC, so a day that slips through a UTC conversion shows
    // in one or the other. Midnight of 5 March in Seoul is still 4 March in UTC, while midnight
    // UTC of 5 March is still 4 March in Los Angeles.
    for (const char *zoneName : {"Asia/Seoul", "America/Los_Angeles"}) {
        const LocalZone zone(zoneName);
        SCOPED_TRACE(zoneName);
        for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
            SCOPED_TRACE(spec.table.toStdString());
            const QString id = QString(u"rt-" + spec.table);
            MirrorPayload payload;
            // Every column of the spec gets a value, which is why the read below can be checked
            // against the full column list.
            for (const auto &[column, kind] : spec.columns)
                payload.set(column, sampleValue(spec.table, column, kind));
            runCoro(set->put(spec.table, payload, id));
            const auto read = row(spec.table, id);
            ASSERT_TRUE(read.has_value());
            // The count is compared as well as the names, since the loop below would not notice
            // extra keys after the last expected one.
            EXPECT_EQ(read->payload.keys().size(), spec.columns.size());
            int index = 0;
            for (const auto &[column, kind] : spec.columns) {
                SCOPED_TRACE(column.toStdString());
                // Keys must come back in the order of the spec, not just as the same set.
                EXPECT_EQ(read->payload.keys().value(index++), column);
                const MirrorValue expected = expectedRead(spec.table, column, payload.value(column), kind);
                EXPECT_EQ(read->payload.value(column), expected);
                // QDateTime equality compares moments, so a UTC value would pass the check above;
                // the time spec has to be tested separately.
                if (const auto *time = read->payload.value(column).get<QDateTime>()) {
                    EXPECT_EQ(time->timeSpec(), Qt::LocalTime);
                }
            }
            // A first put under a new id counts as one local mutation that has not been synced:
            // revision 1 against 0, no version yet, and therefore dirty.
            EXPECT_EQ(read->mutationRevision, 1);
            EXPECT_EQ(read->syncedRevision, 0);
            EXPECT_FALSE(read->version.has_value());
            EXPECT_TRUE(read->isDirty());
        }
        // The next zone writes the same ids again: start from a clean file.
        for (auto it = MirrorTableSpec::all().rbegin(); it != MirrorTableSpec::all().rend(); ++it)
            exec(QString(u"DELETE FROM " + it->table + u" WHERE id LIKE 'rt-%'"));
    }
}

TEST_F(MirrorTest, StoredFormsReadAsTheirKinds)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("v1"), QStringLiteral("r1"));
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("date"), clock.now()}, {QStringLiteral("content"), QStringLiteral("메모")}},
                     QStringLiteral("m1")));
    runCoro(set->put(QStringLiteral("schedules"),
                     {{QStringLiteral("type"), QStringLiteral("counsel")}, {QStringLiteral("starts_at"), clock.now()},
                      {QStringLiteral("notify_minutes_before"), QList<qint64>{}}, {QStringLiteral("one_tap_record"), false}},
                     QStringLiteral("p1")));
    // Half past eleven at night in UTC is 08:30 on 6 March in Seoul and 15:30 on 5 March in Los
    // Angeles, so the two zones disagree even about the day.
    const qint64 seconds = QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC).toSecsSinceEpoch();
    // Plant values that the schema's checks would refuse.
    exec("PRAGMA ignore_check_constraints = ON");

    struct Case {
        const char *name;
        QString table, id, column;
        QVariant stored;
        // A function rather than a value, because a local QDateTime takes its meaning from the
        // zone in force; the loop calls it after LocalZone has switched.
        std::function<MirrorValue()> expected;
    };
    // The reads are lenient in particular ways. A day stored as text becomes local midnight, but
    // one stored as seconds keeps its time of day. List numbers lose their fraction, 7.9 giving 7,
    // and items that are not strings drop out of a string list. A payload boolean of 2 reads as
    // false.
    const QList<Case> cases{
        {"date text", "memos", "m1", "date", QStringLiteral("2024-03-05"),
         [] { return MirrorValue(QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime)); }},
        {"date seconds", "memos", "m1", "date", seconds,
         [seconds] { return MirrorValue(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime()); }},
        {"int list of numbers", "schedules", "p1", "notify_minutes_before", QStringLiteral("[5,7.9]"),
         [] { return MirrorValue(QList<qint64>{5, 7}); }},
        {"string list with other items", "sessions", "v1", "topics", QStringLiteral(R"(["a",1,"b"])"),
         [] { return MirrorValue(QStringList{QStringLiteral("a"), QStringLiteral("b")}); }},
        {"payload boolean 2", "records", "r1", "sensitive", 2, [] { return MirrorValue(false); }},
        {"final text cleaned on read", "sessions", "v1", "final_text", QStringLiteral("상담함 장소(미상) 끝"),
         [] { return MirrorValue(QStringLiteral("상담함 끝")); }},
    };
    for (const char *zoneName : {"Asia/Seoul", "America/Los_Angeles"}) {
        const LocalZone zone(zoneName);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + zoneName);
            // The value is planted with SQL because a put would convert it first. Each update
            // overwrites the same cell, so the second zone can repeat the cases without a cleanup.
            exec(QString(u"UPDATE " + c.table + u" SET " + c.column + u" = ? WHERE id = ?"), {c.stored, c.id});
            const auto read = row(c.table, c.id);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->payload.value(c.column), c.expected());
            if (const auto *time = read->payload.value(c.column).get<QDateTime>()) {
                EXPECT_EQ(time->timeSpec(), Qt::LocalTime);
            }
        }
    }
    // The cleaning is a read view: the column keeps the text.
    EXPECT_EQ(raw(QStringLiteral("sessions"), QStringLiteral("v1"), QStringLiteral("final_text")).toString(),
              QStringLiteral("상담함 장소(미상) 끝"));
    // Bookkeeping flags are true for any non-zero value, unlike payload booleans.
    exec("UPDATE records SET has_conflict = 2 WHERE id = 'r1'");
    // The same stored 2 that reads as false in the sensitive column reads as true here, so the two
    // conversions must not be merged.
    EXPECT_TRUE(row(QStringLiteral("records"), QStringLiteral("r1"))->hasConflict);
}

// Looks at the raw columns, since a read through the set could hide a wrong stored form by
// converting it back.
TEST_F(MirrorTest, DateTimesStoreWholeSecondsAndDatesTheLocalDay)
{
    for (const char *zoneName : {"Asia/Seoul", "America/Los_Angeles"}) {
        const LocalZone zone(zoneName);
        SCOPED_TRACE(zoneName);
        const QDateTime noon(QDate(2025, 3, 4), QTime(12, 0, 0, 999), Qt::LocalTime);
        // The due date is handed over in UTC on purpose. In Los Angeles 23:30 on 1 March is 07:30
        // on 2 March in UTC, so taking the day without going back to local time would store
        // 2025-03-02.
        runCoro(set->put(QStringLiteral("todos"),
                         {{QStringLiteral("content"), QStringLiteral("할 일")},
                          {QStringLiteral("due_date"), QDateTime(QDate(2025, 3, 1), QTime(23, 30), Qt::LocalTime).toUTC()},
                          {QStringLiteral("done_at"), noon}},
                         QStringLiteral("t1")));
        EXPECT_EQ(raw(QStringLiteral("todos"), QStringLiteral("t1"), QStringLiteral("done_at")).toLongLong(),
                  noon.toSecsSinceEpoch());
        EXPECT_EQ(raw(QStringLiteral("todos"), QStringLiteral("t1"), QStringLiteral("due_date")).toString(),
                  QStringLiteral("2025-03-01"));
        // The next zone uses the id t1 again and should insert it, not update the row from this
        // pass.
        exec("DELETE FROM todos");
    }
}

// One bad cell fails the whole read instead of skipping its row: m1 stays good while m2 is
// damaged, and reading the table must still throw.
TEST_F(MirrorTest, ReadsFailWholeOnStoredValuesOfTheWrongKind)
{
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("date"), clock.now()}, {QStringLiteral("content"), QStringLiteral("a")}},
                     QStringLiteral("m1")));
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("date"), clock.now()}, {QStringLiteral("content"), QStringLiteral("b")}},
                     QStringLiteral("m2")));
    runCoro(set->put(QStringLiteral("schedules"),
                     {{QStringLiteral("type"), QStringLiteral("counsel")}, {QStringLiteral("starts_at"), clock.now()},
                      {QStringLiteral("notify_minutes_before"), QList<qint64>{}}, {QStringLiteral("one_tap_record"), false}},
                     QStringLiteral("p1")));
    struct Case {
        const char *name;
        const char *table;
        const char *update;
        // True expects a TypeException, for a value of the wrong type, such as a JSON object where
        // a list belongs. False expects a FormatException, for text that cannot be parsed, such as
        // an unfinished list or a word in place of a day.
        bool typeError;
    };
    const Case cases[] = {
        {"text in a date-time column", "schedules", "UPDATE schedules SET starts_at = 'soon'", true},
        {"object in a list column", "schedules", "UPDATE schedules SET notify_minutes_before = '{}'", true},
        {"broken JSON in a list column", "schedules", "UPDATE schedules SET notify_minutes_before = '[1,'", false},
        {"text revision", "memos", "UPDATE memos SET mutation_revision = 'x' WHERE id = 'm2'", true},
        {"unparsable day", "memos", "UPDATE memos SET date = 'someday' WHERE id = 'm2'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QString::fromLatin1(c.table);
        // The table is saved through selectRows, which the restore below relies on to get back the
        // stored values rather than the set's converted ones.
        const auto before = runCoro(db->selectRows(QString(u"SELECT * FROM " + table)));
        exec(c.update);
        const auto failure = failureOf(set->all(table));
        // The test has to stop here if nothing failed, because rethrowing an empty exception
        // pointer is undefined behaviour.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const TypeException &) {
            EXPECT_TRUE(c.typeError);
        } catch (const FormatException &) {
            EXPECT_FALSE(c.typeError);
        } catch (...) {
            ADD_FAILURE() << "unexpected error type";
        }
        // Restore the row for the next case.
        exec(QString(u"DELETE FROM " + table));
        for (const SqlRow &saved : before) {
            // The column list comes from the saved row, so the restore keeps working when the
            // schema gains columns. Names and question marks are added in step with the values,
            // which keeps each value bound to its own column.
            QStringList columns = saved.columns();
            QStringList marks;
            QVariantList values;
            for (const QString &column : columns) {
                marks.append(QStringLiteral("?"));
                values.append(saved.value(column));
            }
            exec(QString(u"INSERT INTO " + table + u" (" + columns.join(u',') + u") VALUES (" + marks.join(u',') + u')'),
                 values);
        }
    }
}

// Covers a list long enough that a fault can sit far from its start. Neither a short result nor
// the 249 good rows before the fault may be returned in place of the error.
TEST_F(MirrorTest, LongListsReadWholeOrFailWhole)
{
    // The ids are padded to three digits, m001 to m300, so their text order agrees with their
    // numeric order.
    exec("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 300)"
         " INSERT INTO memos (id, local_updated_at, mutation_revision, date, content)"
         " SELECT printf('m%03d', i), 0, 1, '2026-03-02', 'memo' FROM seq");
    const auto rows = runCoro(set->all(QStringLiteral("memos")));
    ASSERT_EQ(rows.size(), 300);
    EXPECT_EQ(rows.last().payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("memo")));
    exec("UPDATE memos SET date = '{}' WHERE id = 'm250'");
    EXPECT_TRUE(failureOf(set->all(QStringLiteral("memos"))));

    // Read through a transaction's handle: the same error reaches the unit.
    bool formatError = false;
    // The error is caught inside the unit of work, which shows that it arrives at the co_await
    // itself. Caught outside runCoro, it could not be told apart from a failure of the
    // transaction.
    runCoro(db->transaction([&](Transaction tx) -> QCoro::Task<> {
        try {
            auto read = set->all(QStringLiteral("memos"), false, tx);
            co_await read;
        } catch (const FormatException &) {
            formatError = true;
        }
    }));
    EXPECT_TRUE(formatError);
}

// Guards against a cell taking the value of the row above it. Neighbouring rows repeat, differ by
// one character, shrink to a prefix or turn null, so a comparison by length, by prefix or against
// a stale value would give a wrong cell.
TEST_F(MirrorTest, EachRowOfALongReadKeepsItsOwnCellsWhereNeighboursRepeat)
{
    const QString longTitle = QString(60, QChar(u'상'));
    // Rows in read order, each against the row before it in the same column:
    // title (text), ends_at (date-time), notify_minutes_before (integer list)
    // and local_updated_at (a bookkeeping time).
    struct Case {
        const char *what;
        QVariant title;
        QVariant endsAt;
        QVariant notify;
        qint64 updatedAt;
    };
    const Case cases[] = {
        {"first", QStringLiteral("상담"), 1'772'400'000, QStringLiteral("[10,1440]"), 500},
        {"all repeat", QStringLiteral("상담"), 1'772'400'000, QStringLiteral("[10,1440]"), 500},
        {"each differs in as many characters", QStringLiteral("면담"), 1'772'403'600, QStringLiteral("[30,1440]"),
         501},
        {"nulls", QVariant(), QVariant(), QStringLiteral("[30,1440]"), 501},
        {"the row before the nulls again", QStringLiteral("면담"), 1'772'403'600, QStringLiteral("[30,1440]"), 500},
        {"a prefix of the title before", QStringLiteral("면"), 1'772'403'600, QStringLiteral("[]"), 500},
        {"the same title with a space", QStringLiteral("면 "), 1'772'407'200, QStringLiteral("[]"), 502},
        {"long", longTitle, 1'772'407'200, QStringLiteral("[ 10 ]"), 502},
        {"long again", longTitle, 1'772'400'000, QStringLiteral("[ 10 ]"), 500},
        {"long, last character differs", QString(longTitle.chopped(1) + u'하'), 1'772'400'000,
         QStringLiteral("[10,1440]"), 500},
    };
    for (qsizetype n = 0; n < qsizetype(std::size(cases)); ++n) {
        const Case &c = cases[n];
        // The two-digit number keeps id order equal to case order and leads back to the case: p05
        // is cases[5]. Inserting with SQL keeps list texts such as "[ 10 ]" exactly as written,
        // spaces included.
        exec("INSERT INTO schedules (id, local_updated_at, type, title, starts_at, ends_at, notify_minutes_before,"
             " one_tap_record) VALUES (?, ?, 'counsel', ?, 1772400000, ?, ?, 0)",
             {QStringLiteral("p%1").arg(n, 2, 10, QLatin1Char('0')), c.updatedAt, c.title, c.endsAt, c.notify});
    }

    const auto rows = runCoro(set->all(QStringLiteral("schedules")));
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    for (const LocalMirrorRow &read : rows) {
        const Case &c = cases[read.id.mid(1).toInt()];
        SCOPED_TRACE(c.what);
        // A row read alone has no neighbour to share with.
        const auto alone = row(QStringLiteral("schedules"), read.id);
        ASSERT_TRUE(alone.has_value());
        // Agreement with the single read catches a shared cell, and the checks against the case
        // below catch a mistake that both reads make alike.
        EXPECT_EQ(read.payload, alone->payload);
        // A null title must stay without text; an empty string, or the title from the row before,
        // would fail here.
        EXPECT_EQ(read.payload.value(QStringLiteral("title")).text(), c.title.isNull() ? std::nullopt
                                                                                       : std::optional(c.title.toString()));
        const auto *endsAt = read.payload.value(QStringLiteral("ends_at")).get<QDateTime>();
        EXPECT_EQ(endsAt ? std::optional(endsAt->toSecsSinceEpoch()) : std::nullopt,
                  c.endsAt.isNull() ? std::nullopt : std::optional(c.endsAt.toLongLong()));
        ASSERT_TRUE(read.localUpdatedAt.has_value());
        EXPECT_EQ(read.localUpdatedAt->toSecsSinceEpoch(), c.updatedAt);
        EXPECT_EQ(read.localUpdatedAt->timeSpec(), Qt::LocalTime);
    }
    // An id that is not found gives an empty value, which equals none of the lists expected below,
    // so a missing row fails the check too.
    const auto notifyOf = [&rows](const char *id) {
        for (const LocalMirrorRow &read : rows)
            if (read.id == QLatin1String(id))
                return read.payload.value(QStringLiteral("notify_minutes_before"));
        return MirrorValue();
    };
    // Three places where the list has just changed: p02 follows a text of equal length, p05
    // becomes an empty list, and p09 follows the spaced form.
    EXPECT_EQ(notifyOf("p02"), MirrorValue(QList<qint64>{30, 1440}));
    EXPECT_EQ(notifyOf("p05"), MirrorValue(QList<qint64>{}));
    EXPECT_EQ(notifyOf("p09"), MirrorValue(QList<qint64>{10, 1440}));
}

TEST_F(MirrorTest, ReadsSeeMarkersOnlyOfTheirOwnTable)
{
    EXPECT_TRUE(runCoro(set->all(QStringLiteral("memos"))).isEmpty());
    EXPECT_FALSE(row(QStringLiteral("memos"), QStringLiteral("none")).has_value());
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("date"), clock.now()}, {QStringLiteral("content"), QStringLiteral("a")}},
                     QStringLiteral("x1")));
    runCoro(set->put(QStringLiteral("todos"), {{QStringLiteral("content"), QStringLiteral("b")}}, QStringLiteral("x1")));
    runCoro(db->writeState(QStringLiteral("deleted_at_only_mutation:memos:x1"), QStringLiteral("1")));
    EXPECT_TRUE(row(QStringLiteral("memos"), QStringLiteral("x1"))->deletedAtOnlyMutation);
    EXPECT_FALSE(row(QStringLiteral("todos"), QStringLiteral("x1"))->deletedAtOnlyMutation);

    // A soft-deleted row leaves the plain list but can still be reached by asking for deleted rows
    // or by its id, where it shows its deletion time.
    runCoro(set->softDelete(QStringLiteral("memos"), QStringLiteral("x1")));
    EXPECT_TRUE(runCoro(set->all(QStringLiteral("memos"))).isEmpty());
    ASSERT_EQ(runCoro(set->all(QStringLiteral("memos"), true)).size(), 1);
    EXPECT_TRUE(row(QStringLiteral("memos"), QStringLiteral("x1"))->deletedAt.has_value());
}

TEST_F(MirrorTest, FirstRowByAColumnAndRowsInWriteOrder)
{
    // Written out of id order, so that neither the id nor an index stands in
    // for the write order.
    const qint64 at = QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::LocalTime).toSecsSinceEpoch();
    // b-tie is written before a-tie though its id sorts after it, so a tie broken by id would pick
    // the wrong one.
    const struct {
        const char *id;
        QVariant startsAt;
        QVariant deletedAt;
    } schedules[] = {
        {"z-later", at + 3600, {}},
        {"b-tie", at, {}},
        {"a-tie", at, {}},
        {"c-deleted", at - 60, at},
        // An earlier moment stored as text, which the mirror does not read:
        // it sorts after every moment in seconds.
        {"d-text", QStringLiteral("2026-04-02T08:00:00"), {}},
        {"e-past", at - 86400, {}},
    };
    for (const auto &row : schedules)
        exec("INSERT INTO schedules (id, local_updated_at, student_id, type, starts_at, notify_minutes_before,"
             " one_tap_record, deleted_at) VALUES (?, 0, 's1', 'counsel', ?, '[]', 0, ?)",
             {QString::fromLatin1(row.id), row.startsAt, row.deletedAt});

    // Turns no match into a plain word, so the table of cases can expect it like an id.
    const auto firstId = [this](const QString &condition, const QVariantList &arguments) {
        const auto first = runCoro(set->firstWhere(QStringLiteral("schedules"), QStringLiteral("starts_at"),
                                                   arguments, condition));
        return first ? first->id : QStringLiteral("(none)");
    };
    // SQLite orders integers before text, so d-text satisfies any lower bound in seconds yet comes
    // last. That is why the final case also asks for typeof integer: without it d-text would
    // match, while z-later, exactly at the bound, fails the strict comparison.
    const struct {
        const char *name;
        const char *condition;
        QVariantList arguments;
        const char *expected;
    } cases[] = {
        {"a tie goes to the first written", "deleted_at IS NULL AND starts_at >= ?", {at}, "b-tie"},
        {"a moment stored as text orders after those in seconds", "deleted_at IS NULL AND starts_at >= ?",
         {at - 120}, "b-tie"},
        {"the earliest of all", "deleted_at IS NULL", {}, "e-past"},
        {"no row holds", "deleted_at IS NULL AND typeof(starts_at) = 'integer' AND starts_at > ?", {at + 3600},
         "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(firstId(QString::fromLatin1(c.condition), c.arguments), QString::fromLatin1(c.expected)) << c.name;

    // Only a column of the table orders the read.
    for (const char *column : {"rowid", "starts_at DESC", "title; DELETE FROM schedules", "body"}) {
        // The name becomes part of the SQL, so it must be refused before a statement runs; an
        // unchanged count proves that. Even rowid, which SQLite would accept, is refused because
        // the table's own columns do not include it.
        const int before = statementCount;
        EXPECT_THROW(runCoro(set->firstWhere(QStringLiteral("schedules"), QString::fromLatin1(column), {},
                                             QStringLiteral("deleted_at IS NULL"))),
                     ArgumentException)
            << column;
        EXPECT_EQ(statementCount, before) << column;
    }
    // The six schedules written above are still there, although one of the refused names carried a
    // DELETE.
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT count(*) AS n FROM schedules")))
                  .first()
                  .value(QStringLiteral("n"))
                  .toInt(),
              6);

    // The student's promises through their index come by due date; in write
    // order they come as written.
    const struct {
        const char *id;
        int dueDay;
    } promises[] = {{"c-first", 20}, {"a-second", 5}, {"b-third", 10}};
    // Sorting by due date and sorting by id both give a-second, b-third, c-first, so an order that
    // starts with c-first can come from neither.
    for (const auto &promise : promises)
        runCoro(set->put(QStringLiteral("promises"),
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("content"), QStringLiteral("약속")},
                          {QStringLiteral("review_state"), QStringLiteral("accepted")},
                          {QStringLiteral("status"), QStringLiteral("open")},
                          {QStringLiteral("due_on"), QDateTime(QDate(2026, 3, promise.dueDay), QTime(0, 0), Qt::LocalTime)}},
                         QString::fromLatin1(promise.id)));
    QStringList ids;
    for (const LocalMirrorRow &read : runCoro(set->readWhereInWriteOrder(
             QStringLiteral("promises"), {QStringLiteral("s1")}, QStringLiteral("student_id = ? AND deleted_at IS NULL"))))
        ids.append(read.id);
    EXPECT_EQ(ids, (QStringList{"c-first", "a-second", "b-third"}));
}

// A read of a few columns must match the full row in those columns and in the bookkeeping fields,
// which arrive without being asked for.
TEST_F(MirrorTest, ReadsOfSomeColumnsAgreeWithWholeRows)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("se1"), QStringLiteral("r1"));
    // Gives the existing session a text that the cleaner changes, so the partial read is shown to
    // clean final_text as the whole read does.
    runCoro(set->put(QStringLiteral("sessions"),
                     {{QStringLiteral("final_text"), QStringLiteral("정리 장소(미상)")},
                      {QStringLiteral("pre_memo"), QStringLiteral("준비")}},
                     QStringLiteral("se1")));
    // The flags and the pending-edit marker are set to true because values left at their defaults
    // would match even if the partial read never loaded them.
    exec("UPDATE sessions SET needs_student = 1, has_conflict = 1 WHERE id = 'se1'");
    runCoro(db->writeState(QStringLiteral("session_final_text_edit:se1"), QStringLiteral("1")));
    addRecord(QStringLiteral("r2"));
    addSession(QStringLiteral("se2"), QStringLiteral("r2"));
    runCoro(set->softDelete(QStringLiteral("sessions"), QStringLiteral("se2")));

    // Asked for out of the table's order; the rows keep the table's order.
    const QStringList columns{QStringLiteral("final_text"), QStringLiteral("status"), QStringLiteral("student_id")};
    // Without the last argument the soft-deleted se2 is left out; with it, both sessions come back
    // and both are compared.
    const auto live = runCoro(set->allWithColumns(QStringLiteral("sessions"), columns));
    ASSERT_EQ(live.size(), 1);
    const auto every = runCoro(set->allWithColumns(QStringLiteral("sessions"), columns, true));
    ASSERT_EQ(every.size(), 2);
    for (const LocalMirrorRow &part : every) {
        SCOPED_TRACE(part.id.toStdString());
        const LocalMirrorRow whole = *row(QStringLiteral("sessions"), part.id);
        EXPECT_EQ(part.payload.keys(), (QStringList{"student_id", "status", "final_text"}));
        for (const QString &column : part.payload.keys())
            EXPECT_EQ(part.payload.value(column), whole.payload.value(column)) << column.toStdString();
        EXPECT_EQ(part.mutationRevision, whole.mutationRevision);
        EXPECT_EQ(part.syncedRevision, whole.syncedRevision);
        EXPECT_EQ(part.deletedAt, whole.deletedAt);
        EXPECT_EQ(part.hasConflict, whole.hasConflict);
        EXPECT_EQ(part.needsStudent, whole.needsStudent);
        EXPECT_EQ(part.pendingFinalTextEdit, whole.pendingFinalTextEdit);
    }
    EXPECT_EQ(live[0].payload.value(QStringLiteral("final_text")), MirrorValue(QStringLiteral("정리")));
    EXPECT_TRUE(live[0].needsStudent && live[0].hasConflict && live[0].pendingFinalTextEdit);

    const int before = statementCount;
    // The second name hides two columns in one string. It must match a column name as a whole, and
    // the refusal must come before a statement runs.
    EXPECT_THROW(runCoro(set->allWithColumns(QStringLiteral("sessions"), {QStringLiteral("status"),
                                                                          QStringLiteral("status, id")})),
                 ArgumentException);
    EXPECT_EQ(statementCount, before);
}

TEST(MirrorValues, PayloadEqualityIsDeep)
{
    const QDateTime utc(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The order of an object's keys does not count, at any depth, but the order of a list does, as
    // the next line shows.
    EXPECT_TRUE(_mirrorPayloadEquals(Json::parse(R"({"a":[1,2],"b":{"c":1}})"), Json::parse(R"({"b":{"c":1},"a":[1,2]})")));
    EXPECT_FALSE(_mirrorPayloadEquals(QList<qint64>{1, 2}, QList<qint64>{2, 1}));
    EXPECT_FALSE(_mirrorPayloadEquals(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":2})")));
    // Times are equal when they mark the same moment, whatever their time spec. Text that spells
    // out that moment is a different kind of value and is not parsed for the comparison.
    EXPECT_TRUE(_mirrorPayloadEquals(utc, utc.toLocalTime()));
    EXPECT_FALSE(_mirrorPayloadEquals(utc, QStringLiteral("2025-03-04T05:06:07Z")));
    EXPECT_TRUE(_mirrorPayloadEquals(MirrorValue(), MirrorValue()));
}

TEST(MirrorValues, ListTextsReadTheSameOnTheShortAndTheFullPath)
{
    // Plain arrays are read straight from the text; escapes, fractions and
    // faulty JSON take the full reader, which keeps its results and errors.
    struct Case {
        const char *stored;
        WireKind kind;
        std::optional<MirrorValue> expected; // none: FormatException
    };
    // The two paths must agree on what counts as an error. Trailing commas, text after the closing
    // bracket and leading zeros are refused rather than skipped over, while spaces between items
    // are accepted. In an integer list 1e3 reads as 1000 and 2.5 is cut to 2.
    const QList<Case> cases{
        {"[]", WireKind::stringList, MirrorValue(QStringList{})},
        {R"( [ "a" ,"진로 상담"] )", WireKind::stringList, MirrorValue(QStringList{QStringLiteral("a"), QStringLiteral("진로 상담")})},
        {R"(["a\"b","\u00e9"])", WireKind::stringList, MirrorValue(QStringList{QStringLiteral("a\"b"), QStringLiteral("é")})},
        {R"(["a",])", WireKind::stringList, std::nullopt},
        {R"(["a"] x)", WireKind::stringList, std::nullopt},
        {R"(["a)", WireKind::stringList, std::nullopt},
        {"[10, 1440]", WireKind::intList, MirrorValue(QList<qint64>{10, 1440})},
        {"[-5,0]", WireKind::intList, MirrorValue(QList<qint64>{-5, 0})},
        {"[1e3, 2.5]", WireKind::intList, MirrorValue(QList<qint64>{1000, 2})},
        {"[01]", WireKind::intList, std::nullopt},
        {"[1,,2]", WireKind::intList, std::nullopt},
        {"[-]", WireKind::intList, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const QVariant stored(QString::fromUtf8(c.stored));
        if (c.expected) {
            // Called without a table or a row, so a failure here points at the conversion and not
            // at the query around it.
            EXPECT_EQ(_fromSql(stored, c.kind), *c.expected);
        } else {
            EXPECT_THROW(_fromSql(stored, c.kind), FormatException);
        }
    }
}

TEST(MirrorValues, DateTimeArgumentsFailWithTheValue)
{
    // An empty value means no time and is not an error, unlike text that cannot be parsed.
    EXPECT_FALSE(_asDateTime(MirrorValue()).has_value());
    EXPECT_EQ(_asDateTime(QStringLiteral("2025-03-04T05:06:07Z"))->toSecsSinceEpoch(),
              QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch());
    // The number 5 is refused too: a bare integer is not taken as seconds since the epoch here,
    // although the columns store times that way.
    for (const MirrorValue &bad : {MirrorValue(QStringLiteral("garbage")), MirrorValue(5)}) {
        try {
            _asDateTime(bad);
            ADD_FAILURE() << "no error";
        } catch (const FormatException &error) {
            // The message must quote the rejected value, so whoever reads the error can see what
            // was passed.
            EXPECT_EQ(error.message(), QString(u"Expected datetime, got " + bad.debugText()));
        }
    }
    // Before the epoch the milliseconds are cut towards zero: -1500 ms gives -1, where rounding
    // down would give -2.
    EXPECT_EQ(_sqlArgument(QDateTime::fromMSecsSinceEpoch(-1500)).toLongLong(), -1);
    EXPECT_EQ(_sqlArgument(true).toLongLong(), 1);
}

} // namespace
} // namespace norvash
