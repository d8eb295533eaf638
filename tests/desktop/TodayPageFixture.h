#pragma once

#include "RootTestSupport.h"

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
class TodayPageFixture : public ModalFixture {
protected:
    explicit TodayPageFixture(int studentCount = 25)
        : m_studentCount(studentCount)
    {
    }

    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1280, 800);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::setDefaultClock(&clock);
        DesktopNavigationIntent::clearAll();
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        instance->statementHook = [this](const QString &sql) { onStatement(sql); };
        runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                          dev.mailed.value(QStringLiteral("teacher@example.com")),
                                          QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        store.setNow([this] { return now; });
        store.setClock(clock);
        if (m_studentCount > 0)
            runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
        static const char *const names[] = {"김민준", "이서연", "박도윤", "최하은", "정시우", "강지아", "조예준",
                                            "윤수아", "장주원", "임하린", "한지호", "오서윤", "서은우", "신지유",
                                            "권건우", "황채원", "안도현", "송유나", "류민재", "홍다은", "전우진",
                                            "고나은", "문준서", "양수빈", "손태윤"};
        for (int i = 0; i < m_studentCount; ++i)
            runCoro(repos().students().put(StudentEntity{studentId(i + 1), QStringLiteral("c1"),
                                                         QString::fromUtf8(names[i % 25]), i + 1}));
        store.bindSession(*instance->session);
        ASSERT_TRUE(waitUntil([this] { return store.students().size() == m_studentCount; }));
    }

    void TearDown() override
    {
        delete shell;
        delete page;
        QCoreApplication::processEvents();
        CalendarPage::reservationRequest().set(std::nullopt);
        store.clearScope();
        instance.reset();
        DesktopNavigationIntent::clearAll();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    // Sees the SQL of every statement of the account database, on its thread;
    // a throw fails the statement.
    virtual void onStatement(const QString &) { }

    static QString studentId(int number) { return QStringLiteral("s%1").arg(number, 2, 10, QLatin1Char('0')); }
    static QDateTime march(int day, int hour = 0, int minute = 0) { return {QDate(2026, 3, day), QTime(hour, minute)}; }

    RepositorySet &repos() { return *instance->session->repositories(); }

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
    // A counselling session with its own record.
    void addSession(const QString &id, const QString &student, const QDateTime &occurredAt,
                    CounselSessionStatus status, QList<CounselTopic> topics = {},
                    CounselSource source = CounselSource::text)
    {
        RecordEntity record;
        record.id = QStringLiteral("r-") + id;
        record.kind = RecordKind::counselStudent;
        record.occurredAt = occurredAt;
        record.academicYear = 2026;
        record.body = QStringLiteral("상담 내용");
        runCoro(repos().records().put(record));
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
        const char *statusName = status == CounselSessionStatus::confirmed    ? "confirmed"
                                 : status == CounselSessionStatus::draftReady ? "draft_ready"
                                                                              : "recording";
        runCoro(repos().put(QStringLiteral("sessions"),
                            {{QStringLiteral("record_id"), record.id},
                             {QStringLiteral("student_id"), student},
                             {QStringLiteral("topics"), topicNames},
                             {QStringLiteral("source"), source == CounselSource::voice ? QStringLiteral("voice")
                                                                                       : QStringLiteral("text")},
                             {QStringLiteral("status"), QString::fromLatin1(statusName)},
                             {QStringLiteral("occurred_at"), occurredAt},
                             {QStringLiteral("academic_year"), 2026}},
                            id));
    }
    void addPromise(const QString &id, const QString &student, const QString &content, const QDateTime &due)
    {
        runCoro(repos().promises().put(
            {id, std::nullopt, student, content, PromiseReviewState::accepted, PromiseStatus::open, due}));
    }
    void reload()
    {
        runCoro(store.retryHydration());
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    // The page's account: the signed-in scope, with a configuration map the
    // test may change.
    TodayPageData pageData()
    {
        TodayPageData data = TodayPageData::forCoordinator(*instance->session);
        data.appConfig = [this]() -> std::optional<Json> { return config; };
        return data;
    }

    DesktopPageRegistry registry()
    {
        DesktopPageRegistry r = DesktopPageRegistry::standard();
        r.todayPage = [this]() -> QWidget * { return new TodayPage(pageData(), &store); };
        r.calendarPage = [] { return new QLabel(QStringLiteral("calendar")); };
        r.requestReservation = [this](QDateTime day) {
            log.append(QStringLiteral("reservation ") + day.toString(Qt::ISODate));
        };
        r.textEntryPage = [this](DesktopTextEntryArgs args) -> QWidget * {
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
        r.showRecordDetail = [this](QWidget *, DesktopRecordDetailArgs args) -> QCoro::Task<> {
            log.append(QStringLiteral("record detail ") + args.record.id.value_or(QString()));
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
        page = qobject_cast<TodayPage *>(shell->rootPage());
        EXPECT_NE(page, nullptr);
        if (page)
            waitForLoads();
        return page;
    }
    void waitForLoads()
    {
        EXPECT_TRUE(waitUntil(
            [this] {
                return page->attentionState() != TodayPage::LoadState::pending
                    && page->assistState() != TodayPage::LoadState::pending
                    && (!page->checklist() || !page->checklist()->isTestingRecords());
            },
            std::chrono::seconds(30)));
        settle();
    }

    template<typename T = QWidget>
    T *inPage(const QString &name) const
    {
        return page ? page->findChild<T *>(name) : nullptr;
    }

    RootDevService dev;
    QDateTime now = march(4, 10);
    VirtualClock clock{march(4, 10)};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    std::optional<Json> config = Json::object();
    QPointer<DesktopShell> shell;
    QPointer<TodayPage> page;
    QStringList log;
    QList<std::optional<DraftContext>> drafts;

private:
    int m_studentCount;
};

} // namespace norvash::test
