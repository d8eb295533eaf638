// Observation memos and student links: which students a memo links, how
// edits keep teacher links and follow the text for recognised ones, the
// primary-student rule of counselling records, and the period of a time.
#include "MirrorFixture.h"

#include "account/repositories/ObservationMemoService.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvash;
using namespace norvash::test;

namespace {

// Gives each test four students in class data built by MirrorTest, a service over the mirrored
// tables, and readers for the two places a primary student shows up: the link rows and the
// record's own column. s2 and s3 share a name on purpose, so that name in a text cannot tell which
// student is meant.
class ObservationMemoTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        // These updates rely on the base SetUp having created s1 to s3. Without those rows they
        // would change nothing and raise no error.
        exec("UPDATE students SET name = '김하나', number = 1 WHERE id = 's1'");
        exec("UPDATE students SET name = '이두리', number = 2 WHERE id = 's2'");
        exec("UPDATE students SET name = '이두리', number = 3 WHERE id = 's3'");
        exec("INSERT INTO students (id, local_updated_at, class_id, name, number) VALUES ('s4', 0, 'c1', '박세나', 4)");
        // New ids come from a counter, giving new-1, new-2 and so on. GoogleTest builds a fresh
        // fixture for each test, so the count restarts every time.
        service = std::make_unique<ObservationMemoService>(*set, clock,
                                                           [this] { return QStringLiteral("new-%1").arg(++newIds); });
    }

    struct Link {
        QString student;
        QString role;
        QString source;
        friend bool operator==(const Link &, const Link &) = default;
        // GoogleTest finds this friend by argument lookup and uses it to print a failed comparison
        // as student/role/source instead of raw bytes.
        friend void PrintTo(const Link &link, std::ostream *out)
        {
            *out << link.student.toStdString() << '/' << link.role.toStdString() << '/' << link.source.toStdString();
        }
    };
    // Reads only rows whose deleted_at is null, so a link marked as deleted counts as gone.
    // Student, role and link_source must all hold text, since each value is dereferenced directly.
    QList<Link> links(const QString &recordId)
    {
        QList<Link> result;
        for (const LocalMirrorRow &row : runCoro(set->readWhere(QStringLiteral("record_students"), {recordId},
                                                                QStringLiteral("record_id = ? AND deleted_at IS NULL"))))
            result.append({*row.payload.value(QStringLiteral("student_id")).text(),
                           *row.payload.value(QStringLiteral("role")).text(),
                           *row.payload.value(QStringLiteral("link_source")).text()});
        // The table's order is its ids'; compare by student.
        std::sort(result.begin(), result.end(), [](const Link &a, const Link &b) { return a.student < b.student; });
        return result;
    }
    // The record must exist, as the row is dereferenced. A null primary_student_id comes back as
    // nullopt, which the tests read as having no primary.
    std::optional<QString> primaryOf(const QString &recordId)
    {
        return row(QStringLiteral("records"), recordId)->payload.value(QStringLiteral("primary_student_id")).text();
    }

    // Leaving teacherLinks out keeps studentLinks unset, the case where students are recognised
    // from names in the text. Passing a list gives the teacher's own choice.
    QString memo(const QString &text, std::optional<QList<MemoStudentLink>> teacherLinks = std::nullopt)
    {
        ObservationMemoService::CreateOptions options;
        options.studentLinks = std::move(teacherLinks);
        return runCoro(service->createMemo(text, options));
    }

    std::unique_ptr<ObservationMemoService> service;
    int newIds = 0;
};

using Role = RecordStudentRole;

} // namespace

TEST_F(ObservationMemoTest, CreatedMemosLinkTheirStudents)
{
    struct Case {
        const char *what;
        QString text;
        std::optional<QList<MemoStudentLink>> teacherLinks;
        QList<Link> expected;
    };
    const QString teacher = QStringLiteral("teacher");
    const QString auto_ = QStringLiteral("auto_match");
    const QString primary = QStringLiteral("primary");
    const QString mentioned = QStringLiteral("mentioned");
    // In the first case s2 appears twice: its first entry, mentioned, wins, the later primary one
    // is dropped, and so is the empty id. In the second nobody is marked primary, so s4, listed
    // first, gets the role although s1 has the lower id. In the third the shared name fits both s2
    // and s3 and links neither.
    const QList<Case> cases{
        {"teacher links, the primary first, each student once", QStringLiteral("복도에서 다툼"),
         QList<MemoStudentLink>{{QStringLiteral("s2"), Role::mentioned}, {QStringLiteral("s1"), Role::primary},
                                {QStringLiteral("s2"), Role::primary}, {QString(), Role::primary}},
         {{QStringLiteral("s1"), primary, teacher}, {QStringLiteral("s2"), mentioned, teacher}}},
        {"teacher links without a primary", QStringLiteral("칭찬"),
         QList<MemoStudentLink>{{QStringLiteral("s4"), Role::mentioned}, {QStringLiteral("s1"), Role::mentioned}},
         {{QStringLiteral("s1"), mentioned, teacher}, {QStringLiteral("s4"), primary, teacher}}},
        {"recognised names; one matching two students is left out", QStringLiteral("이두리와 김하나, 박세나가 청소했다"),
         std::nullopt, {{QStringLiteral("s1"), primary, auto_}, {QStringLiteral("s4"), mentioned, auto_}}},
        {"no student named", QStringLiteral("오늘은 조용했다"), std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = memo(c.text, c.teacherLinks);
        EXPECT_EQ(links(id), c.expected);
        // The expected primary is worked out from the expected roles, so the record's column and
        // the link rows must agree. A case with no links expects no primary.
        std::optional<QString> expectedPrimary;
        for (const Link &link : c.expected)
            if (link.role == primary)
                expectedPrimary = link.student;
        EXPECT_EQ(primaryOf(id), expectedPrimary);
        const auto record = row(QStringLiteral("records"), id);
        EXPECT_EQ(record->payload.value(QStringLiteral("kind")), MirrorValue(QStringLiteral("observation")));
        EXPECT_EQ(record->payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("reviewed")));
        EXPECT_EQ(record->payload.value(QStringLiteral("body")), MirrorValue(text::trim(c.text)));
    }
}

TEST_F(ObservationMemoTest, BlankTextAndOtherKindsAreRefused)
{
    try {
        // U+FEFF, the byte order mark, is not whitespace in Unicode terms, so a plain whitespace
        // trim would leave it and the text would not count as blank.
        memo(QStringLiteral(" \uFEFF "));
        ADD_FAILURE();
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("text"));
    }
    addRecord(QStringLiteral("r1"));
    // r1 is stored but is not accepted as a memo, and the other id has no row. Both get the same
    // error, with the id at the end of the message.
    for (const QString &id : {QStringLiteral("r1"), QStringLiteral("missing")}) {
        try {
            runCoro(service->updateMemo(id, QStringLiteral("글"), {}, {}));
            ADD_FAILURE();
        } catch (const StateException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Observation memo not found: ") + id);
        }
    }
    const QString id = memo(QStringLiteral("김하나 발표"));
    EXPECT_THROW(runCoro(service->updateMemo(id, QStringLiteral("  "), {}, {})), ArgumentException);
}

TEST_F(ObservationMemoTest, EditsKeepTeacherLinksAndFollowTheTextForRecognisedOnes)
{
    const QString primary = QStringLiteral("primary");
    const QString mentioned = QStringLiteral("mentioned");
    const QString teacher = QStringLiteral("teacher");
    const QString auto_ = QStringLiteral("auto_match");

    // s1 recognised (primary), s4 added by the teacher.
    const QString id = memo(QStringLiteral("김하나 발표"));
    // The last two arguments are the students to add and the students to remove. After this edit
    // s1 and s4 are linked because the text names them and s2 because it was added by hand. s1 was
    // already primary, so the newcomers are only mentioned.
    runCoro(service->updateMemo(id, QStringLiteral("김하나 발표, 박세나 도움"), {QStringLiteral("s2")}, {}));
    EXPECT_EQ(links(id), (QList<Link>{{QStringLiteral("s1"), primary, auto_}, {QStringLiteral("s2"), mentioned, teacher},
                                      {QStringLiteral("s4"), mentioned, auto_}}));
    // Names leave the text: the recognised links go, the teacher's stays.
    runCoro(service->updateMemo(id, QStringLiteral("발표"), {}, {}));
    EXPECT_EQ(links(id), (QList<Link>{{QStringLiteral("s2"), mentioned, teacher}}));
    // The primary student went with its link: the memo has none now, even
    // when links are added.
    EXPECT_EQ(primaryOf(id), std::nullopt);
    // s2 is still linked, so this memo is not bare, and a new link is not promoted to primary. The
    // memo below starts with no links at all and does get one.
    runCoro(service->updateMemo(id, QStringLiteral("발표"), {QStringLiteral("s4")}, {}));
    EXPECT_EQ(primaryOf(id), std::nullopt);

    // Neither links nor primary: the first new link becomes primary, a
    // recognised student before a teacher-added one.
    const QString bare = memo(QStringLiteral("조용한 하루"));
    runCoro(service->updateMemo(bare, QStringLiteral("박세나 지각"), {QStringLiteral("s1")}, {}));
    EXPECT_EQ(links(bare), (QList<Link>{{QStringLiteral("s1"), mentioned, teacher}, {QStringLiteral("s4"), primary, auto_}}));
    EXPECT_EQ(primaryOf(bare), QStringLiteral("s4"));

    // Removing the primary leaves no primary.
    runCoro(service->updateMemo(bare, QStringLiteral("지각"), {}, {QStringLiteral("s4")}));
    // s4 is on the removal list and its name has left the text as well. s1 keeps its teacher link
    // but is not moved up to primary.
    EXPECT_EQ(links(bare), (QList<Link>{{QStringLiteral("s1"), mentioned, teacher}}));
    EXPECT_EQ(primaryOf(bare), std::nullopt);
}

TEST_F(ObservationMemoTest, AddingAndRemovingLinks)
{
    const QString id = memo(QStringLiteral("메모"), QList<MemoStudentLink>{{QStringLiteral("s1"), Role::primary}});
    const qsizetype before = runCoro(set->all(QStringLiteral("record_students"))).size();
    // Linking a student who is already linked adds no row and returns the id of the existing link.
    // Asking again with the primary flag set returns that same id.
    const QString existing = runCoro(service->addStudentLink(id, QStringLiteral("s1"), false));
    EXPECT_EQ(runCoro(set->all(QStringLiteral("record_students"))).size(), before);
    EXPECT_EQ(runCoro(service->addStudentLink(id, QStringLiteral("s1"), true)), existing);

    // A new primary demotes the old one.
    runCoro(service->addStudentLink(id, QStringLiteral("s2"), true));
    EXPECT_EQ(primaryOf(id), QStringLiteral("s2"));
    EXPECT_EQ(links(id), (QList<Link>{{QStringLiteral("s1"), QStringLiteral("mentioned"), QStringLiteral("teacher")},
                                      {QStringLiteral("s2"), QStringLiteral("primary"), QStringLiteral("teacher")}}));
    // A memo that loses its primary simply has none.
    runCoro(service->removeStudentLink(id, QStringLiteral("s2"), QStringLiteral("s1")));
    // s1 was offered as the replacement and is linked, yet the memo ends with no primary. Only a
    // counselling record, tested below, moves the role to the replacement.
    EXPECT_EQ(primaryOf(id), std::nullopt);
    // Removing a student who was never linked finishes without an error.
    runCoro(service->removeStudentLink(id, QStringLiteral("nobody")));
}

// A record with a session must keep a primary student. Removing that student works only when
// another linked student takes over, and the role is then changed in three places together: the
// link row, the record's column and the session's student_id.
TEST_F(ObservationMemoTest, ACounsellingRecordKeepsAPrimaryStudent)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("s1"));
    addSession(QStringLiteral("sess1"), QStringLiteral("r1"));
    runCoro(service->addStudentLink(QStringLiteral("r1"), QStringLiteral("s1"), true));
    runCoro(service->addStudentLink(QStringLiteral("r1"), QStringLiteral("s2"), false));
    // Taken before the refused removal, so the comparison after it shows that the check comes
    // first and no link is left half changed.
    const QList<Link> before = links(QStringLiteral("r1"));

    EXPECT_THROW(runCoro(service->removeStudentLink(QStringLiteral("r1"), QStringLiteral("s1"))),
                 CounselPrimaryStudentRequiredException);
    EXPECT_EQ(links(QStringLiteral("r1")), before);
    try {
        // s4 is a real student but has no link to r1, so it cannot take over as primary and the
        // removal is refused just as if no replacement were named.
        runCoro(service->removeStudentLink(QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("s4")));
        ADD_FAILURE();
    } catch (const CounselPrimaryStudentRequiredException &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("상담 기록에는 대표 학생이 필요해요. 다른 학생을 대표로 지정한 뒤 제거해 주세요."));
    }

    // s2 is already linked as mentioned, so it can take over. Its link turns primary and the link
    // of s1 goes.
    runCoro(service->removeStudentLink(QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("s2")));
    EXPECT_EQ(primaryOf(QStringLiteral("r1")), QStringLiteral("s2"));
    EXPECT_EQ(links(QStringLiteral("r1")), (QList<Link>{{QStringLiteral("s2"), QStringLiteral("primary"), QStringLiteral("teacher")}}));
    EXPECT_EQ(row(QStringLiteral("sessions"), QStringLiteral("sess1"))->payload.value(QStringLiteral("student_id")),
              MirrorValue(QStringLiteral("s2")));
}

TEST_F(ObservationMemoTest, AFailingTransactionWritesNothing)
{
    // Only inserts into the link table are made to fail. An empty records table afterwards
    // therefore shows that a memo is not kept without its links: both are written in one
    // transaction or not at all.
    failWhen = [](const QString &sql) { return sql.startsWith(QStringLiteral("INSERT INTO record_students")); };
    EXPECT_THROW(memo(QStringLiteral("김하나 발표")), Exception);
    failWhen = nullptr;
    EXPECT_TRUE(runCoro(set->all(QStringLiteral("records"))).isEmpty());
    EXPECT_TRUE(runCoro(set->all(QStringLiteral("record_students"))).isEmpty());
}

TEST_F(ObservationMemoTest, PeriodOfATime)
{
    // Monday 9 March 2026 (semester 1 of 2026): periods 1 and 2, and an empty 3.
    const char *const slots[] = {
        "INSERT INTO timetable_slots (id, local_updated_at, academic_year, semester, day_of_week, period, subject)"
        " VALUES ('p1', 0, 2026, 1, 1, 1, '국어'), ('p2', 0, 2026, 1, 1, 2, '수학'), ('p3', 0, 2026, 1, 1, 3, '—'),"
        " ('sat', 0, 2026, 1, 6, 1, '토요')",
    };
    for (const char *sql : slots)
        exec(sql);
    // Midnight on the Monday, so each time below is an offset: 9 * 3600 seconds gives 09:00. Five
    // days later is the Saturday, day_of_week 6 in the slots.
    const QDateTime monday(QDate(2026, 3, 9), QTime(0, 0));
    EXPECT_EQ(runCoro(service->periodFor(monday.addSecs(9 * 3600))), std::nullopt); // no times yet
    // Times are stored per year and semester under a key such as 2026:1, and the position in the
    // list gives the period, the first entry being period 1. The entries mix separators and
    // spacing on purpose.
    runCoro(db->writeState(QStringLiteral("desktop.timetable.times"),
                           QStringLiteral(R"({"2026:1":["9:00~9:50","10:00 - 10:50","11:00~11:50"]})")));
    struct Case {
        QDateTime at;
        std::optional<int> period;
    };
    // The end of a period is not part of it: 09:49 is still period 1 and 09:50 is in none. At
    // 11:10 the third time range fits, but a slot whose subject is a dash counts as empty.
    // Saturday has a slot for period 1 and 09:10 lies in its time, yet no period is given.
    const QList<Case> cases{
        {monday.addSecs(9 * 3600), 1},
        {monday.addSecs(9 * 3600 + 49 * 60), 1},
        {monday.addSecs(9 * 3600 + 50 * 60), std::nullopt},
        {monday.addSecs(10 * 3600 + 30 * 60), 2},
        {monday.addSecs(11 * 3600 + 10 * 60), std::nullopt}, // "—"
        {monday.addDays(5).addSecs(9 * 3600 + 10 * 60), std::nullopt}, // Saturday
    };
    for (const Case &c : cases)
        EXPECT_EQ(runCoro(service->periodFor(c.at)), c.period) << c.at.toString(Qt::ISODate).toStdString();
    // A memo written during a period remembers it.
    ObservationMemoService::CreateOptions options;
    // 10:05 lies in the second range, 10:00 to 10:50, so the memo stores period 2 without being
    // told it.
    options.occurredAt = monday.addSecs(10 * 3600 + 5 * 60);
    const QString id = runCoro(service->createMemo(QStringLiteral("수업 중"), options));
    EXPECT_EQ(row(QStringLiteral("records"), id)->payload.value(QStringLiteral("period")), MirrorValue(2));

    // Stored times that are not valid JSON are treated like missing ones: no period, and no
    // exception.
    runCoro(db->writeState(QStringLiteral("desktop.timetable.times"), QStringLiteral("{oops")));
    EXPECT_EQ(runCoro(service->periodFor(monday.addSecs(9 * 3600))), std::nullopt);
}

TEST_F(ObservationMemoTest, TimeRanges)
{
    struct Case {
        QString text;
        std::optional<std::pair<int, int>> range;
    };
    // A range is a pair of minutes since midnight: 9:50 is 9 * 60 + 50 = 590 and 13:40 is 820.
    // Blanks around the text are accepted, but other characters before or after it are not. The
    // end must be later than the start, so 10:00 to 10:00 gives nothing.
    const QList<Case> cases{
        {QStringLiteral("9:00~9:50"), std::pair{540, 590}},
        {QStringLiteral("09:00 - 09:50"), std::pair{540, 590}},
        {QStringLiteral(" 13:40~14:30 "), std::pair{820, 870}},
        {QStringLiteral("10:00~09:00"), std::nullopt},
        {QStringLiteral("10:00~10:00"), std::nullopt},
        {QStringLiteral("x09:00~09:50"), std::nullopt},
        {QStringLiteral("09:00~09:50분"), std::nullopt},
        {QStringLiteral("시간 미정"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ObservationMemoService::_parseTimeRange(c.text), c.range) << c.text.toStdString();
}
