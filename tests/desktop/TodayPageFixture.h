#pragma once

#include "CalendarFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/today/TodayPage.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace norvash::test {

// The today page's setting: the development service in this process with a
// signed-up teacher, the class "2학년 3반" with the given number of students
// (the first one 김민준), a desktop store of the test's own on the test's
// clock (Wednesday 4 March 2026, 10:00), and a shell around the page whose
// dialogs and pushed pages only note what they were asked for.
class TodayPageFixture : public CalendarFixture {
protected:
    explicit TodayPageFixture(int studentCount = 25)
        : CalendarFixture(QDateTime(QDate(2026, 3, 4), QTime(10, 0)), todayStudents(studentCount))
    {
    }

    static QList<CalendarStudent> todayStudents(int count)
    {
        // Parallel to the names below: the same index gives a student's id and name, and the
        // number is the index plus one, so index 2 is s03, 박도윤, number 3. A change to one array
        // needs the same change to the other.
        static const char *const ids[] = {"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09",
                                          "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18",
                                          "s19", "s20", "s21", "s22", "s23", "s24", "s25"};
        static const char *const names[] = {"김민준", "이서연", "박도윤", "최하은", "정시우", "강지아", "조예준",
                                            "윤수아", "장주원", "임하린", "한지호", "오서윤", "서은우", "신지유",
                                            "권건우", "황채원", "안도현", "송유나", "류민재", "홍다은", "전우진",
                                            "고나은", "문준서", "양수빈", "손태윤"};
        QList<CalendarStudent> students;
        // A count above 25 yields 25 students; zero or less yields none.
        for (int i = 0; i < count && i < 25; ++i)
            students.append({ids[i], names[i], i + 1});
        return students;
    }

    void SetUp() override
    {
        CalendarFixture::SetUp();
        // The intents are static and outlive a test, so they are cleared here and again in
        // TearDown; one left over could steer the next test's shell.
        DesktopNavigationIntent::clearAll();
        // The class of grade 2.
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
        reload();
    }

    void TearDown() override
    {
        // Both members are QPointers: a page that went down with its shell reads as null and the
        // second delete does nothing, while a page mounted without a shell is still deleted there.
        delete shell;
        delete todayPage;
        // Lets events queued by the deletions run while the store and the session still exist.
        QCoreApplication::processEvents();
        DesktopNavigationIntent::clearAll();
        CalendarFixture::TearDown();
    }

    // Padded to two digits to match the ids of todayStudents(): 3 gives "s03", 12 gives "s12".
    static QString studentId(int number) { return QStringLiteral("s%1").arg(number, 2, 10, QLatin1Char('0')); }
    // Days before 1 March need addDays() on the result, since a day of 0 or less makes an invalid
    // date.
    static QDateTime march(int day, int hour = 0, int minute = 0) { return {QDate(2026, 3, day), QTime(hour, minute)}; }

    void addSchedule(const QString &id, std::optional<QString> student, const QDateTime &startsAt,
                     std::optional<QString> title = std::nullopt, std::optional<QString> preMemo = std::nullopt)
    {
        ScheduleEntity schedule;
        schedule.id = id;
        schedule.studentId = std::move(student);
        schedule.startsAt = startsAt;
        schedule.title = std::move(title);
        schedule.preMemo = std::move(preMemo);
        runCoro(repos().schedules().put(schedule));
    }
    // A counselling session with its own record; the same id again writes
    // the session over.
    void addSession(const QString &id, const QString &student, const QDateTime &occurredAt,
                    CounselSessionStatus status, QList<CounselTopic> topics = {},
                    CounselSource source = CounselSource::text, std::optional<QString> finalText = std::nullopt)
    {
        // The record goes in before the session that points to it through record_id. Session
        // "se-1" gets record "r-se-1".
        RecordEntity record;
        record.id = QStringLiteral("r-") + id;
        record.kind = RecordKind::counselStudent;
        record.occurredAt = occurredAt;
        record.academicYear = 2026;
        record.body = QStringLiteral("상담 내용");
        runCoro(repos().records().put(record));
        // The session is written as raw columns, so its topics have to be spelled out as stored
        // strings. A topic without a case of its own becomes "etc".
        const auto wire = [](CounselTopic topic) {
            switch (topic) {
            case CounselTopic::academic:
                return QStringLiteral("academic");
            case CounselTopic::peer:
                return QStringLiteral("peer");
            case CounselTopic::career:
                return QStringLiteral("career");
            case CounselTopic::emotion:
                return QStringLiteral("emotion");
            default:
                return QStringLiteral("etc");
            }
        };
        QStringList topicNames;
        for (CounselTopic topic : topics)
            topicNames << wire(topic);
        // A status other than confirmed or draftReady is written as "recording".
        const char *statusName = status == CounselSessionStatus::confirmed    ? "confirmed"
                                 : status == CounselSessionStatus::draftReady ? "draft_ready"
                                                                              : "recording";
        MirrorPayload columns{{QStringLiteral("record_id"), record.id},
                              {QStringLiteral("student_id"), student},
                              {QStringLiteral("topics"), topicNames},
                              {QStringLiteral("source"), source == CounselSource::voice ? QStringLiteral("voice")
                                                                                        : QStringLiteral("text")},
                              {QStringLiteral("status"), QString::fromLatin1(statusName)},
                              {QStringLiteral("occurred_at"), occurredAt},
                              {QStringLiteral("academic_year"), 2026}};
        // Without a text the column is left out of the payload, not written as null.
        if (finalText)
            columns.set(QStringLiteral("final_text"), *finalText);
        runCoro(repos().put(QStringLiteral("sessions"), std::move(columns), id));
    }
    void addPromise(const QString &id, const QString &student, const QString &content, const QDateTime &due)
    {
        // Accepted and still open, so the due date decides whether the promise is overdue.
        runCoro(repos().promises().put(
            {id, std::nullopt, student, content, PromiseReviewState::accepted, PromiseStatus::open, due}));
    }
    // The page's account: the signed-in scope, with a configuration map the
    // test may change.
    TodayPageData pageData()
    {
        TodayPageData data = TodayPageData::forCoordinator(*instance->session);
        // Reads the member at the time of the call, so an edit to `config` shows the next time the
        // page asks. It captures the fixture, which therefore has to outlive the page.
        data.appConfig = [this]() -> std::optional<Json> { return config; };
        return data;
    }

    DesktopPageRegistry registry()
    {
        DesktopPageRegistry r = DesktopPageRegistry::standard();
        // Builds a new page on each call. After leaving the today page and selecting it again, a
        // test must take shell->rootPage() anew.
        r.todayPage = [this]() -> QWidget * { return new TodayPage(pageData(), &store); };
        r.calendarPage = [] { return new QLabel(QStringLiteral("calendar")); };
        r.requestReservation = [this](QDateTime day) {
            log.append(QStringLiteral("reservation ") + day.toString(Qt::ISODate));
        };
        r.textEntryPage = [this](DesktopTextEntryArgs args) -> QWidget * {
            // The context is taken out of the store only when the caller asks for it. Otherwise an
            // empty optional is noted, so `drafts` gets one entry for each text entry opened.
            std::optional<DraftContext> context;
            if (args.consumeDraftContext)
                context = store.consumeDraftContext();
            drafts.append(context);
            log.append(QStringLiteral("text entry"));
            return new QLabel(QStringLiteral("text entry"));
        };
        r.counselBriefPage = [this](DesktopCounselBriefArgs args) -> QWidget * {
            log.append(QStringLiteral("brief ") + args.scheduleId);
            return new QLabel(QStringLiteral("brief"));
        };
        // Finishes at once, so to the page the dialog has closed as soon as it was opened.
        r.showRecordDetail = [this](QWidget *, DesktopRecordDetailArgs args) -> QCoro::Task<> {
            log.append(QStringLiteral("record detail ") + args.record.id.value_or(QString()));
            openedRecords.append(args.record);
            co_return;
        };
        r.showScheduleDetail = [this](QWidget *, Schedule schedule, DemoStore *) -> QCoro::Task<> {
            log.append(QStringLiteral("schedule detail ") + schedule.id.value_or(QString()));
            co_return;
        };
        return r;
    }

    // The shell on the today page, once its first loads are in.
    TodayPage *openShell()
    {
        shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store, registry(),
                                 nullptr);
        window->layout()->addWidget(shell);
        shell->show();
        settle();
        todayPage = qobject_cast<TodayPage *>(shell->rootPage());
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // Callers check `todayPage` themselves before going on.
        EXPECT_NE(todayPage, nullptr);
        if (todayPage)
            waitForLoads();
        return todayPage;
    }
    void waitForLoads()
    {
        // Waits for both loads to leave pending, so done, failed and none each end the wait. The
        // checklist may be absent; if present, its test for records must be over too. `todayPage`
        // must be set.
        EXPECT_TRUE(waitUntil(
            [this] {
                return todayPage->attentionState() != TodayPage::LoadState::pending
                    && todayPage->assistState() != TodayPage::LoadState::pending
                    && (!todayPage->checklist() || !todayPage->checklist()->isTestingRecords());
            },
            std::chrono::seconds(30)));
        settle();
    }

    template<typename T = QWidget>
    T *inPage(const QString &name) const
    {
        // Searches at any depth; null when there is no page or no such widget.
        return todayPage ? todayPage->findChild<T *>(name) : nullptr;
    }

    // Starts as an empty object and not as nullopt, so tests can write keys through *config
    // directly.
    std::optional<Json> config = Json::object();
    QPointer<DesktopShell> shell;
    QPointer<TodayPage> todayPage;
    QStringList log;
    // The records the detail was opened with.
    QList<CounselRecord> openedRecords;
    QList<std::optional<DraftContext>> drafts;

};

} // namespace norvash::test
