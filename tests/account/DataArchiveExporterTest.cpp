/*
 * Checks the account data export byte for byte. The archive tests seed a mirror database, await
 * DataArchiveExporter::build, unpack the returned bytes with readZip and compare the entries with
 * expected text, which csv prefixes for the tables. Rows have to be seeded and the clock set
 * before build runs, since both end up in the output. The value tests skip the database and feed
 * tables of inputs straight to the exporter's date, cell and kind conversions. Expected times are
 * nine hours ahead of UTC, so 00:05 UTC reads 09:05.
 */
#include "MirrorFixture.h"

#include "account/repositories/DataArchiveExporter.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

// Filled by position in readZip, so the order of the fields matters.
struct ReadEntry {
    QString name;
    bool utf8Flag = false;
    QByteArray data;
};

// The entries of a ZIP file in stored order, read with QuaZip.
QList<ReadEntry> readZip(const QByteArray &bytes)
{
    QList<ReadEntry> entries;
    // Declared before the QuaZip object that reads from it, so it is destroyed after it.
    QBuffer buffer;
    buffer.setData(bytes);
    QuaZip zip(&buffer);
    // Bytes that are not a readable ZIP give an empty list, which the callers notice through their
    // check for five entries.
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        // Reads whichever entry the archive is positioned at, so it is created anew after each
        // step of the loop.
        QuaZipFile file(&zip);
        file.open(QIODevice::ReadOnly);
        // Bit 0x800 of the ZIP flags marks the entry name as UTF-8; without it unpackers may read
        // Korean names in a legacy code page.
        entries.append({info.name, (info.flags & 0x800) != 0, file.readAll()});
        file.close();
    }
    return entries;
}

// Puts the UTF-8 byte order mark in front of the expected table. Excel needs it to recognise the
// encoding, so a table exported without it fails the comparison.
QByteArray csv(const char *lines)
{
    return QByteArray("\xEF\xBB\xBF") + QByteArray(lines);
}

QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

class DataArchiveExporterTest : public MirrorTest {
protected:
    // Writes the row by plain SQL. The number is a QVariant so that a null one is stored as NULL,
    // for a student without a number.
    void addStudent(const char *id, const char *classId, const char *name, const QVariant &number)
    {
        exec("INSERT INTO students (id, local_updated_at, class_id, name, number) VALUES (?, 0, ?, ?, ?)",
             {QString::fromUtf8(id), QString::fromUtf8(classId), QString::fromUtf8(name), number});
    }
    void putRecord(const QString &id, const char *kind, const QDateTime &occurredAt, const MirrorValue &primary,
                   const char *body, const MirrorValue &summary)
    {
        addRecord(id);
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("kind"), QString::fromUtf8(kind)},
                          {QStringLiteral("occurred_at"), occurredAt},
                          {QStringLiteral("primary_student_id"), primary},
                          {QStringLiteral("body"), QString::fromUtf8(body)},
                          {QStringLiteral("summary"), summary}},
                         id, false));
    }
    void putLink(const QString &id, const QString &recordId, const QString &studentId)
    {
        runCoro(set->put(QStringLiteral("record_students"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("role"), QStringLiteral("mentioned")},
                          {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                         id, false));
    }
    // The review state is always "suggested", so the expected promise rows also show that
    // unconfirmed suggestions are exported.
    void putPromise(const QString &id, const MirrorValue &student, const char *content, const char *status,
                    const MirrorValue &dueOn)
    {
        runCoro(set->put(QStringLiteral("promises"),
                         {{QStringLiteral("student_id"), student},
                          {QStringLiteral("content"), QString::fromUtf8(content)},
                          {QStringLiteral("review_state"), QStringLiteral("suggested")},
                          {QStringLiteral("status"), QString::fromUtf8(status)},
                          {QStringLiteral("due_on"), dueOn}},
                         id, false));
    }
    // Each schedule belongs to s1, which is why both expected schedule rows carry that student's
    // name.
    void putSchedule(const QString &id, const char *type, const char *title, const QDateTime &startsAt,
                     const MirrorValue &endsAt, const char *preMemo)
    {
        runCoro(set->put(QStringLiteral("schedules"),
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("type"), QString::fromUtf8(type)},
                          {QStringLiteral("title"), QString::fromUtf8(title)},
                          {QStringLiteral("starts_at"), startsAt},
                          {QStringLiteral("ends_at"), endsAt},
                          {QStringLiteral("pre_memo"), QString::fromUtf8(preMemo)},
                          {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                          {QStringLiteral("one_tap_record"), false}},
                         id, false));
    }
};

TEST_F(DataArchiveExporterTest, WritesFourQuotedCsvTablesAndTheReadmeInOrderWithUtf8Names)
{
    // Names and numbers run against the ids, so the expected order can only come from the data:
    // numbers 1, 2, 3 first, then the students without one by name. 가 (s3) precedes 마 (s0),
    // although s0 is the smaller id.
    exec("UPDATE students SET name = '나', number = 2 WHERE id = 's1'");
    exec("UPDATE students SET name = '다', number = 1 WHERE id = 's2'");
    exec("UPDATE students SET name = '가', number = NULL WHERE id = 's3'");
    addStudent("s0", "c1", "마", QVariant());
    // With foreign keys enforced, SQLite would reject a student whose class does not exist. This
    // one has to appear with empty year and class cells, still sorted by its number 3.
    exec("PRAGMA foreign_keys = OFF");
    addStudent("s4", "no-class", "=HYPERLINK(\"http://x\")", 3);
    exec("PRAGMA foreign_keys = ON");
    addStudent("s5", "c1", "전학", 4);
    // The deleted student must be missing from the student table and also from the names of record
    // r1, which links to it below.
    runCoro(set->softDelete(QStringLiteral("students"), QStringLiteral("s5"), false));

    // r1: linked to s1, to a deleted student and through a deleted link.
    putRecord(QStringLiteral("r1"), "counsel_student", utc(2025, 3, 7, 0, 5), QStringLiteral("s2"),
              "He said \"hi\"", QStringLiteral("요약"));
    // The primary student of r1 is s2, yet the expected cell holds only 나 (s1): a live link takes
    // precedence over the primary student, and the links l2 and l3 add no name.
    putLink(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    putLink(QStringLiteral("l2"), QStringLiteral("r1"), QStringLiteral("s5"));
    putLink(QStringLiteral("l3"), QStringLiteral("r1"), QStringLiteral("s3"));
    runCoro(set->softDelete(QStringLiteral("record_students"), QStringLiteral("l3"), false));
    // r2: no links, so its primary student; r3: neither.
    putRecord(QStringLiteral("r2"), "voiceMemo", utc(2025, 3, 8, 1, 0), QStringLiteral("s2"), "+1+1", MirrorValue());
    putRecord(QStringLiteral("r3"), "mystery", utc(2025, 3, 6, 1, 0), MirrorValue(), "", MirrorValue());
    // The newest record of all; as records are listed newest first, it would head the table if
    // deleted rows were not left out.
    putRecord(QStringLiteral("r4"), "observation", utc(2025, 3, 9, 1, 0), MirrorValue(), "지운 기록", MirrorValue());
    runCoro(set->softDelete(QStringLiteral("records"), QStringLiteral("r4"), false));

    // Due dates are built as local midnight, unlike the other times here, and are expected as a
    // date without a time.
    const auto day = [](int d) { return QDateTime(QDate(2025, 3, d), QTime(0, 0), Qt::LocalTime); };
    putPromise(QStringLiteral("p1"), QStringLiteral("s1"), "숙제", "done", day(10));
    putPromise(QStringLiteral("p2"), QStringLiteral("s1"), "청소", "open", MirrorValue());
    putPromise(QStringLiteral("p3"), MirrorValue(), "상담", "canceled", day(8));
    // An unknown status is expected to read like an open promise, 진행 중.
    putPromise(QStringLiteral("p4"), QStringLiteral("s2"), "독서", "whatever", MirrorValue());
    putPromise(QStringLiteral("p5"), QStringLiteral("s2"), "지운 약속", "open", day(1));
    runCoro(set->softDelete(QStringLiteral("promises"), QStringLiteral("p5"), false));

    // Stored in reverse of the expected order, which is by start time: sc2 on 5 March comes before
    // sc1 on 7 March. The missing end of sc2 becomes an empty cell.
    putSchedule(QStringLiteral("sc1"), "counsel", "면담", utc(2025, 3, 7, 1, 0), utc(2025, 3, 7, 1, 30), "");
    putSchedule(QStringLiteral("sc2"), "other", "행사", utc(2025, 3, 5, 1, 0), MirrorValue(), "-");

    // This time goes into the README: 03:04 UTC is printed as 12:04.
    clock.setNow(utc(2025, 3, 10, 3, 4));
    const QByteArray bytes = runCoro(DataArchiveExporter::build(*db, clock));
    const QList<ReadEntry> entries = readZip(bytes);
    // Stops the test here on a wrong count, because the at() calls below must not go past the end
    // of the list.
    ASSERT_EQ(entries.size(), 5);
    QStringList names;
    for (const ReadEntry &entry : entries) {
        names.append(entry.name);
        EXPECT_TRUE(entry.utf8Flag) << entry.name.toStdString();
    }
    EXPECT_EQ(names, QStringList({"학생.csv", "기록.csv", "약속.csv", "일정.csv", "README.txt"}));
    // Looks for the name in the raw archive, independently of how QuaZip decoded it above.
    EXPECT_TRUE(bytes.contains(QStringLiteral("학생.csv").toUtf8()));

    // Each cell is quoted, empty ones too, and a quote inside a cell is doubled. The apostrophe
    // against formulas stands inside the quotes.
    EXPECT_EQ(entries.at(0).data, csv("\"학년도\",\"학급\",\"번호\",\"이름\"\n"
                                      "\"2025\",\"3-2\",\"1\",\"다\"\n"
                                      "\"2025\",\"3-2\",\"2\",\"나\"\n"
                                      "\"\",\"\",\"3\",\"'=HYPERLINK(\"\"http://x\"\")\"\n"
                                      "\"2025\",\"3-2\",\"\",\"가\"\n"
                                      "\"2025\",\"3-2\",\"\",\"마\"\n"));
    EXPECT_EQ(entries.at(1).data, csv("\"학생\",\"날짜\",\"종류\",\"내용\",\"요약\"\n"
                                      "\"다\",\"2025.3.8 10:00\",\"말 메모\",\"'+1+1\",\"\"\n"
                                      "\"나\",\"2025.3.7 09:05\",\"학생 상담\",\"He said \"\"hi\"\"\",\"요약\"\n"
                                      "\"\",\"2025.3.6 10:00\",\"기록\",\"\",\"\"\n"));
    // Promises without a due date come first, then the dated ones in ascending order, 8 March
    // before 10 March.
    EXPECT_EQ(entries.at(2).data, csv("\"학생\",\"약속\",\"상태\",\"기한\"\n"
                                      "\"다\",\"독서\",\"진행 중\",\"\"\n"
                                      "\"나\",\"청소\",\"진행 중\",\"\"\n"
                                      "\"\",\"상담\",\"취소\",\"2025.3.8\"\n"
                                      "\"나\",\"숙제\",\"지킴\",\"2025.3.10\"\n"));
    EXPECT_EQ(entries.at(3).data, csv("\"학생\",\"종류\",\"제목\",\"시작\",\"종료\",\"사전 메모\"\n"
                                      "\"나\",\"기타\",\"행사\",\"2025.3.5 10:00\",\"\",\"'-\"\n"
                                      "\"나\",\"상담\",\"면담\",\"2025.3.7 10:00\",\"2025.3.7 10:30\",\"\"\n"));
    // Compared without csv, as the README carries no byte order mark.
    EXPECT_EQ(entries.at(4).data, QByteArray("노르바시 데이터 내려받기\n생성 시각: 2025.3.10 12:04\n"
                                             "학생·기록·약속·일정을 한국 시각으로 정리했어요. CSV 파일은 Excel에서 바로 "
                                             "열 수 있어요.\n"));
}

TEST_F(DataArchiveExporterTest, AnEmptyAccountStillGivesEveryFileWithItsHeader)
{
    exec("DELETE FROM students");
    const QList<ReadEntry> entries = readZip(runCoro(DataArchiveExporter::build(*db, clock)));
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries.at(0).data, csv("\"학년도\",\"학급\",\"번호\",\"이름\"\n"));
    EXPECT_EQ(entries.at(3).data, csv("\"학생\",\"종류\",\"제목\",\"시작\",\"종료\",\"사전 메모\"\n"));
}

TEST_F(DataArchiveExporterTest, DatabaseErrorsReachTheCaller)
{
    // Fails the export partway, at its read of the promises. The match depends on the SQL text, so
    // a reworded query would inject no fault and the check for a failure below would report it.
    failWhen = [](const QString &sql) { return sql.contains(u"FROM promises"); };
    const auto failure = failureOf(DataArchiveExporter::build(*db, clock));
    // Reset before the assertions, since a failing ASSERT_TRUE leaves the test at once and would
    // skip it.
    failWhen = nullptr;
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), DatabaseException);
}

TEST(DataArchiveValuesTest, LocalDatesReadSecondsMillisecondsAndIsoTextInLocalTime)
{
    struct Case {
        QVariant value;
        bool includeTime;
        const char *expected;
    };
    // Integers are told apart by size: 99999999999 is still read as seconds (year 5138), while
    // 100000000000 is read as milliseconds (1973). Zero is a real date, not a missing one. A date
    // without a time means local midnight, and null, empty or unparsable text and fractional
    // numbers give an empty string.
    const Case cases[] = {
        {QVariant(), true, ""},
        {QVariant(qint64(1741305900)), true, "2025.3.7 09:05"},
        {QVariant(qint64(1741305900)), false, "2025.3.7"},
        {QVariant(qint64(1741305900000)), true, "2025.3.7 09:05"},
        {QVariant(qint64(99999999999)), true, "5138.11.16 18:46"},
        {QVariant(qint64(100000000000)), true, "1973.3.3 18:46"},
        {QVariant(int(0)), true, "1970.1.1 09:00"},
        {QVariant(QStringLiteral("2025-03-07T00:05:00Z")), true, "2025.3.7 09:05"},
        {QVariant(QStringLiteral("2025-03-07")), false, "2025.3.7"},
        {QVariant(QStringLiteral("2025-03-07")), true, "2025.3.7 00:00"},
        {QVariant(QStringLiteral("어제")), true, ""},
        {QVariant(QString()), true, ""},
        {QVariant(1.5), true, ""},
        {QVariant(utc(2025, 3, 7, 0, 5)), true, "2025.3.7 09:05"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DataArchiveExporter::_localDate(c.value, c.includeTime), QString::fromUtf8(c.expected))
            << c.value.toString().toStdString();
}

TEST(DataArchiveValuesTest, CellsThatLookLikeFormulasAreDefused)
{
    // Only text gets the apostrophe, and only for its first character: "a=b" and " =x" stay as
    // they are, and the number -5 remains "-5". Quotes are not doubled at this level, although
    // they are in the finished table.
    const std::pair<QVariant, const char *> cases[] = {
        {QVariant(QStringLiteral("=HYPERLINK(\"http://x\")")), "'=HYPERLINK(\"http://x\")"},
        {QVariant(QStringLiteral("+1+1")), "'+1+1"},
        {QVariant(QStringLiteral("-")), "'-"},
        {QVariant(QStringLiteral("@SUM(A1)")), "'@SUM(A1)"},
        {QVariant(QStringLiteral("\tx")), "'\tx"},
        {QVariant(QStringLiteral("\rx")), "'\rx"},
        {QVariant(QStringLiteral("a=b")), "a=b"},
        {QVariant(QStringLiteral(" =x")), " =x"},
        {QVariant(QString()), ""},
        {QVariant(), ""},
        {QVariant(qint64(-5)), "-5"},
        {QVariant(int(2025)), "2025"},
        {QVariant(1.5), "1.5"},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(DataArchiveExporter::_csv(value), QString::fromUtf8(expected)) << value.toString().toStdString();
}

TEST(DataArchiveValuesTest, KindLabelsAcceptWireAndEnumerationNames)
{
    // Both spellings of a kind must give the same label. Matching is case-sensitive, so "Document"
    // falls back to 기록 like the empty string, whereas counsel_unknown is a known kind with its own
    // label.
    const std::pair<const char *, const char *> cases[] = {
        {"counsel_student", "학생 상담"}, {"counselStudent", "학생 상담"}, {"counsel_parent", "학부모 상담"},
        {"counselParent", "학부모 상담"}, {"counsel_unknown", "상담"},      {"counselUnknown", "상담"},
        {"parent_call", "통화"},          {"parentCall", "통화"},           {"parent_chat", "대화"},
        {"parentChat", "대화"},           {"observation", "관찰"},          {"voice_memo", "말 메모"},
        {"voiceMemo", "말 메모"},         {"document", "서류"},             {"Document", "기록"},
        {"", "기록"},
    };
    for (const auto &[kind, label] : cases)
        EXPECT_EQ(DataArchiveExporter::_recordKind(QString::fromUtf8(kind)), QString::fromUtf8(label)) << kind;
    // A null value cannot be written in the table of C strings above, so it is checked separately.
    EXPECT_EQ(DataArchiveExporter::_recordKind(QVariant()), QStringLiteral("기록"));
}

} // namespace
} // namespace norvash::test
