#include "desktop/assist/DesktopCounselAssistRepository.h"

#include "account/MirrorFixture.h"
#include "desktop/CounselTestData.h"

#include "core/Async.h"
#include "data/DatabaseException.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using namespace norvash;
using namespace norvash::test;

namespace {

const QString kSkippedKey = QStringLiteral("pref.desktop_unrecorded_skipped_schedule_ids");

// "Now" is the 10th of March at 10:00.
const QDateTime kAssistNow = march(10, 10, 0);

QStringList scheduleIds(const QList<UnrecordedScheduleInput> &schedules)
{
    QStringList ids;
    for (const auto &schedule : schedules)
        ids.append(schedule.id);
    return ids;
}

QStringList recordIds(const QList<PendingAiReviewInput> &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item.recordId);
    return ids;
}

// A real account database seeded through the repositories. Every statement
// run is kept, so a test can tell what was written.
class CounselAssistTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        failWhen = [this](const QString &sql) {
            std::lock_guard lock(m_statementsMutex);
            m_statements.append(sql);
            return failStatement && failStatement(sql);
        };
        repository.emplace(*set);
    }

    void addStudent(const QString &id, const QString &name)
    {
        runCoro(set->students().put({id, QStringLiteral("c1"), name, std::nullopt}));
    }

    void addReservation(const QString &id, const QString &studentId, const QDateTime &startsAt)
    {
        ScheduleEntity schedule;
        schedule.id = id;
        schedule.studentId = studentId;
        schedule.startsAt = startsAt;
        schedule.title = QStringLiteral("진로 상담");
        runCoro(set->schedules().put(schedule));
    }

    void addRecord(const QString &id, const QString &kind, const QString &reviewState,
                   const std::optional<QString> &studentId)
    {
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("kind"), kind},
                          {QStringLiteral("capture_source"), QStringLiteral("typed")},
                          {QStringLiteral("occurred_at"), march(9, 15, 0)},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("primary_student_id"), studentId},
                          {QStringLiteral("review_state"), reviewState},
                          {QStringLiteral("ai_fields"), Json::object()},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_flag"), false}},
                         id));
    }

    void addSession(const QString &id, const QString &recordId, const QString &status, const QString &source,
                    const std::optional<QString> &studentId, const std::optional<QString> &scheduleId = std::nullopt,
                    const QDateTime &occurredAt = march(9, 15, 0))
    {
        runCoro(set->put(QStringLiteral("sessions"),
                         {{QStringLiteral("student_id"), studentId},
                          {QStringLiteral("record_id"), recordId},
                          {QStringLiteral("schedule_id"), scheduleId},
                          {QStringLiteral("topics"), QStringList()},
                          {QStringLiteral("source"), source},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("occurred_at"), occurredAt},
                          {QStringLiteral("academic_year"), 2025}},
                         id));
    }

    void addExtraction(const QString &id, const QString &recordId, const QString &status)
    {
        runCoro(set->put(QStringLiteral("record_extractions"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("domains"), QStringList()},
                          {QStringLiteral("risk_flag"), false},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_reasons"), QStringList()},
                          {QStringLiteral("purged"), false}},
                         id));
    }

    TodayCounselAssistData loadToday(const Json &config = Json::object())
    {
        return runCoro(repository->loadToday(config, kAssistNow));
    }

    std::optional<QString> stored() { return runCoro(db->readState(kSkippedKey)); }

    // Statements run from now on.
    void forgetStatements()
    {
        std::lock_guard lock(m_statementsMutex);
        m_statements.clear();
    }
    // The statements that changed something, other than the key/value state.
    QStringList otherWrites()
    {
        std::lock_guard lock(m_statementsMutex);
        QStringList writes;
        for (const QString &sql : std::as_const(m_statements)) {
            const QString verb = sql.trimmed().section(u' ', 0, 0).toUpper();
            const bool writes_ = verb == u"INSERT" || verb == u"UPDATE" || verb == u"DELETE" || verb == u"REPLACE";
            if (writes_ && !sql.contains(QLatin1String("sync_state_rows")))
                writes.append(sql);
        }
        return writes;
    }

    std::optional<DesktopCounselAssistRepository> repository;
    // Fails the statements it accepts; set before the work starts.
    std::function<bool(const QString &sql)> failStatement;

private:
    std::mutex m_statementsMutex;
    QStringList m_statements;
};

} // namespace

TEST_F(CounselAssistTest, CandidatesAreLiveCounselReservationsWithTheirStudentsName)
{
    addStudent(QStringLiteral("st-gone"), QStringLiteral("김하늘"));
    addStudent(QStringLiteral("st-here"), QStringLiteral("이바다"));
    addReservation(QStringLiteral("sc-gone-student"), QStringLiteral("st-gone"), march(10, 8, 0));
    addReservation(QStringLiteral("sc-here"), QStringLiteral("st-here"), march(9, 8, 0));
    addReservation(QStringLiteral("sc-deleted"), QStringLiteral("st-here"), march(9, 9, 0));
    addReservation(QStringLiteral("sc-meeting"), QStringLiteral("st-here"), march(9, 10, 0));
    runCoro(set->put(QStringLiteral("schedules"), {{QStringLiteral("type"), QStringLiteral("meeting")}},
                     QStringLiteral("sc-meeting")));
    runCoro(set->schedules().softDelete(QStringLiteral("sc-deleted")));
    runCoro(set->students().softDelete(QStringLiteral("st-gone")));

    const TodayCounselAssistData today = loadToday();
    ASSERT_EQ(scheduleIds(today.unrecorded), (QStringList{"sc-gone-student", "sc-here"}));
    EXPECT_EQ(today.unrecorded[0].studentName, QStringLiteral("김하늘"));
    EXPECT_EQ(today.unrecorded[0].title, QStringLiteral("진로 상담"));
    EXPECT_EQ(today.unrecorded[0].startsAt, march(10, 8, 0));
    EXPECT_EQ(today.unrecorded[1].studentName, QStringLiteral("이바다"));
    EXPECT_TRUE(today.skippedUnrecorded.isEmpty());
}

TEST_F(CounselAssistTest, PendingResultsComeFromDraftSessionsAndFromImportsWithoutSession)
{
    addStudent(QStringLiteral("st-1"), QStringLiteral("김하늘"));
    addStudent(QStringLiteral("st-2"), QStringLiteral("이바다"));
    addRecord(QStringLiteral("r1-voice"), QStringLiteral("counsel_student"), QStringLiteral("draft"), std::nullopt);
    addSession(QStringLiteral("se1"), QStringLiteral("r1-voice"), QStringLiteral("draft_ready"), QStringLiteral("voice"),
               QStringLiteral("st-1"));
    addRecord(QStringLiteral("r2-text"), QStringLiteral("parent_call"), QStringLiteral("draft"), std::nullopt);
    addSession(QStringLiteral("se2"), QStringLiteral("r2-text"), QStringLiteral("draft_ready"), QStringLiteral("text"),
               std::nullopt);
    // A record with a session is the session's, whatever its extraction says.
    addRecord(QStringLiteral("r3-session"), QStringLiteral("counsel_student"), QStringLiteral("draft"), std::nullopt);
    addSession(QStringLiteral("se3"), QStringLiteral("r3-session"), QStringLiteral("confirmed"), QStringLiteral("voice"),
               QStringLiteral("st-1"));
    addExtraction(QStringLiteral("x3"), QStringLiteral("r3-session"), QStringLiteral("done"));
    addRecord(QStringLiteral("r4-import"), QStringLiteral("document"), QStringLiteral("draft"), QStringLiteral("st-2"));
    addExtraction(QStringLiteral("x4"), QStringLiteral("r4-import"), QStringLiteral("done"));
    addRecord(QStringLiteral("r5-reviewed"), QStringLiteral("document"), QStringLiteral("reviewed"), std::nullopt);
    addExtraction(QStringLiteral("x5"), QStringLiteral("r5-reviewed"), QStringLiteral("done"));
    addRecord(QStringLiteral("r6-running"), QStringLiteral("document"), QStringLiteral("draft"), std::nullopt);
    addExtraction(QStringLiteral("x6"), QStringLiteral("r6-running"), QStringLiteral("running"));
    addRecord(QStringLiteral("r7-deleted"), QStringLiteral("counsel_student"), QStringLiteral("draft"), std::nullopt);
    addSession(QStringLiteral("se7"), QStringLiteral("r7-deleted"), QStringLiteral("draft_ready"),
               QStringLiteral("voice"), QStringLiteral("st-1"));
    runCoro(set->records().softDelete(QStringLiteral("r7-deleted")));
    // The link gives the text session its student's name.
    runCoro(set->recordStudents().put({QStringLiteral("l2"), QStringLiteral("r2-text"), QStringLiteral("st-2")}));

    const TodayCounselAssistData today = loadToday();
    ASSERT_EQ(recordIds(today.pendingReviews), (QStringList{"r1-voice", "r2-text", "r4-import"}));
    const PendingAiReviewInput &voice = today.pendingReviews[0];
    EXPECT_EQ(voice.sourceLabel, QStringLiteral("녹음"));
    EXPECT_EQ(voice.kindLabel, QStringLiteral("학생 상담"));
    EXPECT_EQ(voice.studentLabel, QStringLiteral("김하늘"));
    EXPECT_EQ(voice.occurredAt, march(9, 15, 0));
    const PendingAiReviewInput &text = today.pendingReviews[1];
    EXPECT_EQ(text.sourceLabel, QStringLiteral("글 입력"));
    EXPECT_EQ(text.kindLabel, QStringLiteral("통화"));
    EXPECT_EQ(text.studentLabel, QStringLiteral("이바다"));
    const PendingAiReviewInput &import = today.pendingReviews[2];
    EXPECT_EQ(import.sourceLabel, QStringLiteral("가져오기"));
    EXPECT_EQ(import.kindLabel, QStringLiteral("서류"));
    EXPECT_EQ(import.studentLabel, QStringLiteral("이바다"));
}

TEST(CounselAssistJoin, LabelsAndReadyTimesFallBackInTheirOrder)
{
    const QDateTime occurred = march(9, 15, 0);
    const QDateTime server = march(9, 16, 0);
    const QDateTime local = march(9, 17, 0);
    const QDateTime extracted = march(9, 18, 0);

    struct Case {
        const char *name;
        std::optional<QString> recordKind;
        std::optional<QString> sessionStudent; // none: the result comes from an extraction
        bool linked;
        std::optional<QDateTime> extractedAt;
        std::optional<QDateTime> serverUpdatedAt;
        std::optional<QDateTime> localUpdatedAt;
        QString kindLabel;
        QString studentLabel;
        QDateTime readyAt;
    };
    const Case cases[] = {
        {"counsel_student", QStringLiteral("counsel_student"), QStringLiteral("s-named"), false, {}, server, local,
         QStringLiteral("학생 상담"), QStringLiteral("김하늘"), server},
        {"counsel_parent", QStringLiteral("counsel_parent"), QStringLiteral("s-named"), false, {}, {}, local,
         QStringLiteral("학부모 상담"), QStringLiteral("김하늘"), local},
        {"counsel_unknown", QStringLiteral("counsel_unknown"), QStringLiteral("s-named"), false, {}, {}, {},
         QStringLiteral("상담"), QStringLiteral("김하늘"), occurred},
        {"parent_call, unnamed student, linked name", QStringLiteral("parent_call"), QStringLiteral("s-unnamed"), true,
         {}, {}, {}, QStringLiteral("통화"), QStringLiteral("이바다"), occurred},
        {"parent_chat, no student, no link", QStringLiteral("parent_chat"), QString(), false, {}, {}, {},
         QStringLiteral("대화"), QStringLiteral("학생 미지정"), occurred},
        {"observation from an import", QStringLiteral("observation"), std::nullopt, false, extracted, server, local,
         QStringLiteral("관찰 메모"), QStringLiteral("김하늘"), extracted},
        {"voice_memo from an import", QStringLiteral("voice_memo"), std::nullopt, false, {}, server, local,
         QStringLiteral("말 메모"), QStringLiteral("김하늘"), server},
        {"document from an import", QStringLiteral("document"), std::nullopt, false, {}, {}, local,
         QStringLiteral("서류"), QStringLiteral("김하늘"), local},
        {"unknown kind from an import", QStringLiteral("interview"), std::nullopt, false, {}, {}, {},
         QStringLiteral("기록"), QStringLiteral("김하늘"), occurred},
        {"no kind at all", std::nullopt, QStringLiteral("s-named"), false, {}, {}, {}, QStringLiteral("기록"),
         QStringLiteral("김하늘"), occurred},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopCounselAssistRepository::TodayRows rows;
        rows.students.append(memoryRow("students", QStringLiteral("s-named"), {{QStringLiteral("name"), QStringLiteral("김하늘")}}));
        rows.students.append(memoryRow("students", QStringLiteral("s-linked"), {{QStringLiteral("name"), QStringLiteral("이바다")}}));
        rows.records.append(memoryRow("records", QStringLiteral("r1"),
                                {{QStringLiteral("kind"), c.recordKind},
                                 {QStringLiteral("review_state"), QStringLiteral("draft")},
                                 {QStringLiteral("primary_student_id"), QStringLiteral("s-named")},
                                 {QStringLiteral("occurred_at"), occurred}}));
        if (c.linked) {
            rows.recordStudents.append(memoryRow("record_students", QStringLiteral("l1"),
                                           {{QStringLiteral("record_id"), QStringLiteral("r1")},
                                            {QStringLiteral("student_id"), QStringLiteral("s-linked")}}));
        }
        LocalMirrorRow source;
        if (c.sessionStudent) {
            source = memoryRow("sessions", QStringLiteral("se1"),
                         {{QStringLiteral("record_id"), QStringLiteral("r1")},
                          {QStringLiteral("status"), QStringLiteral("draft_ready")},
                          {QStringLiteral("student_id"),
                           c.sessionStudent->isEmpty() ? MirrorValue() : MirrorValue(*c.sessionStudent)},
                          {QStringLiteral("occurred_at"), occurred}});
        } else {
            source = memoryRow("record_extractions", QStringLiteral("x1"),
                         {{QStringLiteral("record_id"), QStringLiteral("r1")},
                          {QStringLiteral("status"), QStringLiteral("done")},
                          {QStringLiteral("extracted_at"), c.extractedAt}});
        }
        source.serverUpdatedAt = c.serverUpdatedAt;
        source.localUpdatedAt = c.localUpdatedAt;
        (c.sessionStudent ? rows.sessions : rows.extractions).append(source);

        const auto joined = DesktopCounselAssistRepository::joinToday(rows, {}, kAssistNow);
        ASSERT_EQ(joined.pendingReviews.size(), 1);
        EXPECT_EQ(joined.pendingReviews[0].kindLabel, c.kindLabel);
        EXPECT_EQ(joined.pendingReviews[0].studentLabel, c.studentLabel);
        EXPECT_EQ(joined.pendingReviews[0].readyAt, c.readyAt);
    }
}

TEST(CounselAssistJoin, CancelledReservationsAndMissingRowsDropOut)
{
    // Rows the account's tables cannot hold: a cancelled reservation, one of
    // a student without a row, and a draft session whose record is gone.
    DesktopCounselAssistRepository::TodayRows rows;
    const auto reservation = [](const QString &id, const QString &studentId, const QString &status) {
        return memoryRow("schedules", id,
                   {{QStringLiteral("type"), QStringLiteral("counsel")},
                    {QStringLiteral("status"), status},
                    {QStringLiteral("student_id"), studentId},
                    {QStringLiteral("starts_at"), march(10, 8, 0)}});
    };
    rows.schedules = {reservation(QStringLiteral("sc-cancelled"), QStringLiteral("s1"), QStringLiteral("canceled")),
                      reservation(QStringLiteral("sc-nobody"), QStringLiteral("s-missing"), QStringLiteral("planned"))};
    rows.sessions = {memoryRow("sessions", QStringLiteral("se1"),
                         {{QStringLiteral("record_id"), QStringLiteral("r-gone")},
                          {QStringLiteral("status"), QStringLiteral("draft_ready")},
                          {QStringLiteral("occurred_at"), march(9, 15, 0)}})};

    const auto joined = DesktopCounselAssistRepository::joinToday(rows, {}, kAssistNow);
    ASSERT_EQ(scheduleIds(joined.unrecorded), QStringList{"sc-nobody"});
    EXPECT_EQ(joined.unrecorded[0].studentName, QStringLiteral("학생 정보를 찾지 못했어요"));
    EXPECT_EQ(joined.keptScheduleIds, QSet<QString>{"sc-nobody"});
    EXPECT_TRUE(joined.pendingReviews.isEmpty());
}

TEST_F(CounselAssistTest, ReminderSettingsComeFromTheConfigWithTheirDefaults)
{
    // Follow-up: reservations started k minutes before now.
    addStudent(QStringLiteral("st-followup"), QStringLiteral("김하늘"));
    for (int minutes : {44, 45, 59, 60, 89, 90})
        addReservation(QStringLiteral("f%1").arg(minutes), QStringLiteral("st-followup"), kAssistNow.addSecs(-60 * minutes));
    // Look-back (default 7 days before today's midnight).
    addStudent(QStringLiteral("st-lookback"), QStringLiteral("이바다"));
    addReservation(QStringLiteral("lookback-start"), QStringLiteral("st-lookback"), march(3, 0, 0));
    addReservation(QStringLiteral("lookback-before"), QStringLiteral("st-lookback"), march(2, 23, 59, 59));
    // Match lead (default 30 minutes before the start).
    addStudent(QStringLiteral("st-lead"), QStringLiteral("박구름"));
    addReservation(QStringLiteral("lead-30"), QStringLiteral("st-lead"), march(8, 10, 0));
    addRecord(QStringLiteral("r30"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"), std::nullopt);
    addSession(QStringLiteral("se30"), QStringLiteral("r30"), QStringLiteral("confirmed"), QStringLiteral("voice"),
               QStringLiteral("st-lead"), std::nullopt, march(8, 9, 30));
    addReservation(QStringLiteral("lead-31"), QStringLiteral("st-lead"), march(7, 10, 0));
    addRecord(QStringLiteral("r31"), QStringLiteral("counsel_student"), QStringLiteral("reviewed"), std::nullopt);
    addSession(QStringLiteral("se31"), QStringLiteral("r31"), QStringLiteral("confirmed"), QStringLiteral("voice"),
               QStringLiteral("st-lead"), std::nullopt, march(7, 9, 29));

    struct Case {
        const char *name;
        Json followup;
        QStringList followupListed;
    };
    const Case cases[] = {
        {"numeric text", Json("90"), {"f90"}},
        {"negative", Json(-5), {"f60", "f89", "f90"}},
        {"unreadable", Json("abc"), {"f60", "f89", "f90"}},
        {"fraction", Json(45.7), {"f45", "f59", "f60", "f89", "f90"}},
        {"missing", Json(), {"f60", "f89", "f90"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json config = Json::object();
        if (!c.followup.is_null())
            config["reminder.followup_memo_minutes"] = c.followup;
        QStringList listed = scheduleIds(loadToday(config).unrecorded);
        QStringList followup = listed.filter(QRegularExpression(QStringLiteral("^f")));
        followup.sort();
        EXPECT_EQ(followup, c.followupListed);
        EXPECT_TRUE(listed.contains(QStringLiteral("lookback-start")));
        EXPECT_FALSE(listed.contains(QStringLiteral("lookback-before")));
        EXPECT_FALSE(listed.contains(QStringLiteral("lead-30")));
        EXPECT_TRUE(listed.contains(QStringLiteral("lead-31")));
    }
}

TEST_F(CounselAssistTest, SkippedSetIsStoredSortedAndChangesRunInCallOrderAcrossRepositories)
{
    runCoro(repository->skipUnrecorded(QStringLiteral("b2")));
    runCoro(repository->skipUnrecorded(QStringLiteral("a1")));
    EXPECT_EQ(stored(), QStringLiteral(R"(["a1","b2"])"));

    // Issued back to back without waiting, from two repository objects over
    // the same database: each change reads the one before.
    DesktopCounselAssistRepository other(*set);
    std::vector<QCoro::Task<>> changes;
    changes.push_back(repository->skipUnrecorded(QStringLiteral("c3")));
    changes.push_back(other.undoSkipUnrecorded(QStringLiteral("c3")));
    changes.push_back(other.undoSkipUnrecorded(QStringLiteral("b2")));
    changes.push_back(repository->skipUnrecorded(QStringLiteral("d4")));
    runCoro(whenAll(std::move(changes)));
    EXPECT_EQ(stored(), QStringLiteral(R"(["a1","d4"])"));
}

TEST_F(CounselAssistTest, StoredValueThatIsNoArrayReadsAsEmpty)
{
    for (const char *value : {"not json", R"({"a":1})", "[1, null, \"x\"]"}) {
        SCOPED_TRACE(value);
        runCoro(db->writeState(kSkippedKey, QString::fromUtf8(value)));
        runCoro(repository->skipUnrecorded(QStringLiteral("sc1")));
        const QString expected = QByteArrayView(value).startsWith("[") ? QStringLiteral(R"(["sc1","x"])")
                                                                       : QStringLiteral(R"(["sc1"])");
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(CounselAssistTest, LoadTodayPrunesAndSplitsTheSkippedReservations)
{
    addStudent(QStringLiteral("st-1"), QStringLiteral("김하늘"));
    addReservation(QStringLiteral("sc-old"), QStringLiteral("st-1"), march(8, 9, 0));
    addReservation(QStringLiteral("sc-mid"), QStringLiteral("st-1"), march(9, 9, 0));
    addReservation(QStringLiteral("sc-new"), QStringLiteral("st-1"), march(10, 9, 0));
    addReservation(QStringLiteral("sc-deleted"), QStringLiteral("st-1"), march(9, 8, 0));
    for (const char *id : {"sc-old", "sc-new", "sc-deleted", "sc-never-existed"})
        runCoro(repository->skipUnrecorded(QString::fromLatin1(id)));
    runCoro(set->schedules().softDelete(QStringLiteral("sc-deleted")));

    const TodayCounselAssistData today = loadToday();
    EXPECT_EQ(scheduleIds(today.unrecorded), QStringList{"sc-mid"});
    EXPECT_EQ(scheduleIds(today.skippedUnrecorded), (QStringList{"sc-new", "sc-old"}));
    EXPECT_EQ(stored(), QStringLiteral(R"(["sc-new","sc-old"])"));

    // Written back also when nothing was removed: a hand-written value comes
    // back in the stored form.
    runCoro(db->writeState(kSkippedKey, QStringLiteral(R"([ "sc-old" ])")));
    loadToday();
    EXPECT_EQ(stored(), QStringLiteral(R"(["sc-old"])"));
}

TEST_F(CounselAssistTest, NothingRaisesAMutationOrWritesAMirroredRow)
{
    addStudent(QStringLiteral("st-1"), QStringLiteral("김하늘"));
    addReservation(QStringLiteral("sc-1"), QStringLiteral("st-1"), march(9, 9, 0));
    addRecord(QStringLiteral("r1"), QStringLiteral("counsel_student"), QStringLiteral("draft"), std::nullopt);
    // A day before the reservation, so that it does not count as its record.
    addSession(QStringLiteral("se1"), QStringLiteral("r1"), QStringLiteral("draft_ready"), QStringLiteral("voice"),
               QStringLiteral("st-1"), std::nullopt, march(8, 9, 0));
    mutations = 0;
    forgetStatements();

    runCoro(repository->skipUnrecorded(QStringLiteral("sc-1")));
    const TodayCounselAssistData today = loadToday();
    runCoro(repository->undoSkipUnrecorded(QStringLiteral("sc-1")));

    EXPECT_EQ(today.skippedUnrecorded.size(), 1);
    EXPECT_EQ(today.pendingReviews.size(), 1);
    EXPECT_EQ(mutations, 0);
    EXPECT_EQ(otherWrites(), QStringList());
}

TEST_F(CounselAssistTest, AFailingReadOrPrunedWriteFailsTheWholeLoad)
{
    addStudent(QStringLiteral("st-1"), QStringLiteral("김하늘"));
    addReservation(QStringLiteral("sc-1"), QStringLiteral("st-1"), march(9, 9, 0));

    failStatement = [](const QString &sql) {
        return sql.startsWith(QLatin1String("SELECT")) && sql.contains(QLatin1String("FROM sessions"));
    };
    EXPECT_THROW(loadToday(), DatabaseException);

    failStatement = [](const QString &sql) {
        return sql.startsWith(QLatin1String("INSERT")) && sql.contains(QLatin1String("sync_state_rows"));
    };
    EXPECT_THROW(loadToday(), DatabaseException);

    failStatement = {};
    EXPECT_EQ(loadToday().unrecorded.size(), 1);
}

TEST_F(CounselAssistTest, AFailedChangeFailsOnlyItsCallerAndTheNextStillRuns)
{
    std::atomic<int> failures{1};
    failStatement = [&failures](const QString &sql) {
        return sql.startsWith(QLatin1String("INSERT")) && sql.contains(QLatin1String("sync_state_rows"))
            && failures.fetch_sub(1) > 0;
    };
    auto first = repository->skipUnrecorded(QStringLiteral("a1"));
    auto second = repository->skipUnrecorded(QStringLiteral("b2"));
    EXPECT_NE(failureOf(std::move(first)), nullptr);
    EXPECT_EQ(failureOf(std::move(second)), nullptr);
    // The injected fault fails the request after its statement ran, so the
    // second change reads a1 back; what counts is that it ran at all.
    EXPECT_EQ(stored(), QStringLiteral(R"(["a1","b2"])"));
}

TEST_F(CounselAssistTest, ADestroyedDatabaseLeavesNoChainBehind)
{
    const qsizetype before = DesktopCounselAssistRepository::skippedChangeChainCount();
    {
        AppDatabaseOptions options;
        options.supportDirectory = dir.path();
        std::shared_ptr<AppDatabase> second = runCoro(AppDatabase::openForUser(QStringLiteral("teacher-2"), options));
        auto secondSet = std::make_unique<RepositorySet>(second, QStringLiteral("teacher-2"), clock);
        DesktopCounselAssistRepository secondRepository(*secondSet);
        runCoro(secondRepository.skipUnrecorded(QStringLiteral("a1")));
        EXPECT_EQ(DesktopCounselAssistRepository::skippedChangeChainCount(), before + 1);
        runCoro(second->close());
        secondSet.reset();
        second.reset();
    }
    EXPECT_TRUE(waitUntil([&] { return DesktopCounselAssistRepository::skippedChangeChainCount() == before; }));
    // This database's chain goes on as before.
    runCoro(repository->skipUnrecorded(QStringLiteral("b2")));
    EXPECT_EQ(stored(), QStringLiteral(R"(["b2"])"));
}
