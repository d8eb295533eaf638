// The phone beside the desktop: two devices signed in to one account of the
// development service in this process, each with its own database and sync
// engine. What the desktop changes reaches the phone's open screens by the
// phone's own passes, and an edit on the phone never overwrites newer text
// from the desktop, whether the phone was online or offline when it saved:
// the desktop's text stays and the phone's goes to the service as a conflict
// copy, which the desktop's conflicts page shows.
#include "SessionFixture.h"
#include "ui/ModalTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "mobile/RecordingNotificationsPlatform.h"
#include "mobile/home/PhoneHomeScreen.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/MobileStore.h"
#include "mobile/state/MobileSyncSchedule.h"
#include "support/WaitAssert.h"
#include "ui/DPressable.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QPushButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;
using test::waitUntil;

const QString kEmail = QStringLiteral("teacher@example.com");
const QString kPassword = QStringLiteral("password-s3cr3t");
const QString kFirstText = QStringLiteral("쉬는 시간에 친구와 다툰 일을 이야기함.");
const QString kDesktopText = kFirstText + QStringLiteral(" 다음 주에 다시 만나기로 함.");
const QString kPhoneText = kFirstText + QStringLiteral(" 보호자에게 알리기로 함.");

class PhoneBesideDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        // While "offline" no pass reaches the service; the tests run each
        // device's passes themselves, so only the phone meets it.
        const fake::FakeHandler sync = service.handler("POST", QStringLiteral("/sync"));
        ASSERT_TRUE(bool(sync));
        service.on("POST", QStringLiteral("/sync"), [this, sync](const fake::FakeRequest &request) {
            if (offline) {
                fake::FakeResponse dropped;
                dropped.dropConnection = true;
                return dropped;
            }
            return sync(request);
        });

        desktop = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        test::signUpTeacher(*desktop, mailed);
        RepositorySet &repositories = desktopRepositories();
        runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 3, QStringLiteral("2반")}));
        const QStringList names{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("박도윤"),
                                QStringLiteral("최하은"), QStringLiteral("정시우"), QStringLiteral("강지아"),
                                QStringLiteral("조하준"), QStringLiteral("윤서아"), QStringLiteral("장은우"),
                                QStringLiteral("임지호")};
        for (int i = 0; i < names.size(); ++i)
            runCoro(repositories.students().put(
                StudentEntity{QStringLiteral("s%1").arg(i + 1), QStringLiteral("c1"), names.at(i), i + 1}));
        syncDesktop();

        phone = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        notifications = std::make_unique<NotificationService>(platform, clock);
        store = std::make_unique<MobileStore>(*phone->session, *notifications, clock);
        schedule = std::make_unique<MobileSyncSchedule>(*phone->session, clock);

        SnackBarHost::setDefaultClock(&clock);
        platformUi.setReduceMotion(true);
        PlatformUi::setCurrent(&platformUi);
        window = test::themedWindow(PhoneNavigator::frameSize);
        PhoneHomeScreen::Options home;
        home.hasMicrophone = [] { return false; };
        navigator = new PhoneNavigator(PhoneContext{store.get(), phone->session.get(), &routes, &haptics},
                                       new PhoneHomeScreen(home), window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), PhoneNavigator::frameSize));
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        schedule.reset();
        store.reset();
        notifications.reset();
        phone.reset();
        desktop.reset();
    }

    RepositorySet &desktopRepositories() { return *desktop->session->repositories(); }
    RepositorySet &phoneRepositories() { return *phone->session->repositories(); }
    SyncEngine &phoneEngine() { return phone->session->scope()->syncEngine(); }
    // The desktop's pass, its writes' debounced one included, so that none
    // is left to come later.
    void syncDesktop()
    {
        clock.advance(SyncEngine::debounceDelay);
        runCoro(desktop->session->scope()->syncEngine().syncForRemoteSignal());
    }
    // One pass of the phone's, with the passes it asks for after it.
    void syncPhone() { runCoro(phoneEngine().syncForRemoteSignal()); }
    void signInPhone()
    {
        if (phone->session->status() == SessionStatus::signedIn)
            return;
        runCoro(phone->session->signIn(kEmail, kPassword));
        ASSERT_EQ(phone->session->status(), SessionStatus::signedIn);
        runCoro(phoneEngine().idle());
    }
    // A new typed counselling record of 김민준, confirmed on the desktop and
    // carried to the phone; the phone shows its detail.
    RecordDetailScreen *openSharedRecord()
    {
        sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        SessionEntity session;
        session.id = sessionId;
        session.studentId = QStringLiteral("s1");
        session.source = CounselSource::text;
        session.status = CounselSessionStatus::confirmed;
        session.occurredAt = QDateTime(QDate(2026, 3, 9), QTime(15, 0));
        session.academicYear = 2026;
        session.inputText = QStringLiteral("민준이와 쉬는 시간 일을 이야기함");
        session.formatKey = QStringLiteral("fmt_neis");
        session.draftText = kFirstText;
        session.finalText = kFirstText;
        session.confirmedAt = session.occurredAt;
        runCoro(desktopRepositories().createCounselSession(session, RecordCaptureSource::typed, true));
        syncDesktop();
        signInPhone();
        syncPhone();
        if (!waitUntil([this] { return store->recordForId(sessionId) != nullptr; }))
            return nullptr;
        const CounselRecordPtr record = store->recordForId(sessionId);
        pushed = test::start(navigator->push(routes.counselRecordDetail({record, record->recordId()})));
        auto *detail = qobject_cast<RecordDetailScreen *>(navigator->top());
        settle();
        return detail;
    }
    // The desktop adds its sentence and sends it; `advancing` lets the
    // clock run to the debounced pass (and any other device's pending one).
    void desktopAddsItsSentence(bool advancing = true)
    {
        runCoro(desktopRepositories().put(QStringLiteral("sessions"), {{QStringLiteral("final_text"), kDesktopText}},
                                          sessionId));
        if (advancing)
            syncDesktop();
        else
            runCoro(desktop->session->scope()->syncEngine().syncForRemoteSignal());
    }
    // From the detail, "수정", the phone's text typed over the body.
    DraftReviewScreen *editOnPhone()
    {
        pressIn(navigator->top()->findChild<QWidget *>(QStringLiteral("record-detail-edit")));
        if (!waitUntil([this] { return qobject_cast<DraftReviewScreen *>(navigator->top()) != nullptr; }))
            return nullptr;
        auto *review = static_cast<DraftReviewScreen *>(navigator->top());
        settle();
        review->body()->setWholeText(kPhoneText);
        return review;
    }
    QString sessionText(RepositorySet &repositories)
    {
        const std::optional<LocalMirrorRow> row = runCoro(repositories.get(QStringLiteral("sessions"), sessionId));
        return row ? row->payload.value(QStringLiteral("final_text")).text().value_or(QString()) : QString();
    }
    // The "final_text" of every open conflict of the session on the service,
    // as the desktop's conflicts page reads them.
    QStringList keptCopies()
    {
        QStringList texts;
        ApiClient &client = *desktop->client;
        const ConflictPage page = runCoro(client.fetchConflicts(1));
        for (const ConflictSummary &item : page.items) {
            if (item.entityTable != u"sessions" || item.entityId != sessionId)
                continue;
            const ConflictDetail detail = runCoro(client.fetchConflictDetail(item.id));
            const auto text = detail.losingPayload.find("final_text");
            texts.append(text != detail.losingPayload.end() && text->is_string()
                             ? QString::fromStdString(text->get<std::string>())
                             : QString());
        }
        return texts;
    }
    QString badge() const
    {
        QWidget *top = navigator->top();
        QWidget *badge = top ? top->findChild<QWidget *>(QStringLiteral("record-detail-status")) : nullptr;
        return badge ? badge->accessibleName() : QString();
    }
    QString detailText() const
    {
        QWidget *top = navigator->top();
        auto *draft = top ? top->findChild<KoreanWordText *>(QStringLiteral("record-detail-draft")) : nullptr;
        return draft ? draft->text() : QString();
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // The detail's notice of an edit kept apart, while shown.
    QWidget *keptApartNotice() const
    {
        QWidget *top = navigator->top();
        if (!top)
            return nullptr;
        for (QWidget *notice : top->findChildren<QWidget *>(QStringLiteral("record-detail-kept-apart")))
            if (notice->isVisibleTo(top))
                return notice;
        return nullptr;
    }
    // Saves the window once what was rebuilt last has shown.
    void shoot(const QString &name)
    {
        for (int i = 0; i < 3; ++i)
            settle();
        test::saveScreen(window.get(), name);
    }
    static void pressIn(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        auto *pressable = qobject_cast<Pressable *>(widget);
        if (!pressable)
            pressable = widget->findChild<Pressable *>();
        QTest::mouseClick(pressable ? static_cast<QWidget *>(pressable) : widget, Qt::LeftButton);
    }
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    bool offline = false;
    // The session of the record on view.
    QString sessionId;
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(10, 0))};
    std::unique_ptr<test::SessionInstance> desktop;
    std::unique_ptr<test::SessionInstance> phone;
    std::shared_ptr<test::RecordingNotificationsPlatform> platform = std::make_shared<test::RecordingNotificationsPlatform>();
    std::unique_ptr<NotificationService> notifications;
    std::unique_ptr<MobileStore> store;
    std::unique_ptr<MobileSyncSchedule> schedule;
    DesktopPlatformUi platformUi;
    std::unique_ptr<QWidget> window;
    PhoneRoutes routes = PhoneRoutes::standIns();
    NoopHaptics haptics;
    PhoneNavigator *navigator = nullptr;
    std::shared_ptr<test::Started<PhoneNavigator::Result>> pushed;
};

// --- the phone shows what its database holds ------------------------------------------------

TEST_F(PhoneBesideDesktopTest, APhoneSignedInForTheFirstTimeShowsTheClassItsFirstSyncBrought)
{
    signInPhone();
    ASSERT_TRUE(waitUntil([this] { return store->students().size() == 10; }));
    EXPECT_EQ(store->classTitle(), u"3학년 2반");
    EXPECT_EQ(store->students().constFirst().name, u"김민준");
    // The home names the class.
    ASSERT_TRUE(waitUntil([this] {
        auto *klass = navigator->top()->findChild<ElidedText *>(QStringLiteral("home-class"));
        return klass && klass->isVisible() && klass->text() == u"3학년 2반";
    }));
    shoot(QStringLiteral("phone-beside-desktop-first-sync-home"));
}

TEST_F(PhoneBesideDesktopTest, ADesktopEditReachesAnOpenPhoneScreenWithinOnePass)
{
    const struct {
        const char *name;
        bool byTheMinuteTick;
    } cases[] = {{"a pass the phone asks for", false}, {"the phone's pass while it sits idle", true}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        RecordDetailScreen *detail = openSharedRecord();
        ASSERT_NE(detail, nullptr);
        ASSERT_EQ(detailText(), kFirstText);
        desktopAddsItsSentence();

        const qsizetype passes = service.requestsTo(QStringLiteral("/sync")).size();
        if (entry.byTheMinuteTick)
            clock.advance(MobileSyncSchedule::tickInterval);
        else
            syncPhone();
        ASSERT_TRUE(waitUntil([this] { return detailText() == kDesktopText; })) << qPrintable(detailText());
        EXPECT_EQ(service.requestsTo(QStringLiteral("/sync")).size(), passes + 1);
        if (!entry.byTheMinuteTick)
            shoot(QStringLiteral("phone-beside-desktop-edit-arrives"));

        navigator->popUntilFirst();
    }
}

// --- edits never overwrite newer text -------------------------------------------------------

TEST_F(PhoneBesideDesktopTest, AnEditBegunFromOlderTextKeepsTheDesktopSentenceAndTheTeachersAside)
{
    const struct {
        const char *name;
        // The phone pulled the desktop's sentence before the teacher saved
        // (else the service refuses the phone's push).
        bool pulledFirst;
    } cases[] = {{"pulled before the save", true}, {"saved before the pull", false}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_NE(openSharedRecord(), nullptr);
        DraftReviewScreen *review = editOnPhone();
        ASSERT_NE(review, nullptr);
        desktopAddsItsSentence();
        if (entry.pulledFirst) {
            syncPhone();
            ASSERT_TRUE(waitUntil([this] { return store->recordForId(sessionId)->draftText() == kDesktopText; }));
            // The teacher's edit stays in the field.
            EXPECT_EQ(review->body()->text(), kPhoneText);
        }

        pressIn(review->findChild<QWidget *>(QStringLiteral("draft-save")));
        ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
        EXPECT_EQ(snacks()->currentMessage(), EditKeptApartException::message);
        // The review shows the text the session keeps, and a new edit begins there.
        ASSERT_EQ(navigator->top(), review);
        EXPECT_TRUE(waitUntil([review] { return review->body()->text() == kDesktopText; }))
            << qPrintable(review->body()->text());
        if (entry.pulledFirst)
            shoot(QStringLiteral("phone-beside-desktop-stale-save"));

        runCoro(phoneEngine().idle());
        syncPhone();
        syncDesktop();
        EXPECT_EQ(sessionText(desktopRepositories()), kDesktopText);
        EXPECT_EQ(sessionText(phoneRepositories()), kDesktopText);
        EXPECT_EQ(keptCopies(), QStringList{kPhoneText});

        snacks()->dismissCurrent();
        navigator->popUntilFirst();
    }
}

TEST_F(PhoneBesideDesktopTest, AnOfflineEditIsNeverCalledSavedAndIsKeptAndToldAfterReconnecting)
{
    ASSERT_NE(openSharedRecord(), nullptr);
    DraftReviewScreen *review = editOnPhone();
    ASSERT_NE(review, nullptr);

    // Offline: the save says it did not reach the service, and the record
    // does not read "저장됨 ✓" while it has not.
    offline = true;
    pressIn(review->findChild<QWidget *>(QStringLiteral("draft-save")));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), u"주제를 서버에 동기화하지 못했어요. 다시 시도해 주세요.");
    snacks()->dismissCurrent();
    navigator->pop();
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<RecordDetailScreen *>(navigator->top()) != nullptr; }));
    ASSERT_TRUE(waitUntil([this] { return detailText() == kPhoneText; })) << qPrintable(detailText());
    EXPECT_EQ(badge(), u"동기화 대기");
    shoot(QStringLiteral("phone-beside-desktop-offline-save"));

    // The desktop changes the same record meanwhile (before the phone's own
    // pass is due); the phone comes back.
    offline = false;
    desktopAddsItsSentence(false);
    syncPhone();
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), u"다른 기기에서 고친 기록과 겹쳐, 이 기기에서 고친 글은 따로 보관했어요.");
    ASSERT_TRUE(waitUntil([this] { return detailText() == kDesktopText; })) << qPrintable(detailText());
    EXPECT_EQ(badge(), u"동기화 확인");
    ASSERT_TRUE(waitUntil([this] { return keptApartNotice() != nullptr; }));
    shoot(QStringLiteral("phone-beside-desktop-kept-apart"));

    syncDesktop();
    EXPECT_EQ(sessionText(desktopRepositories()), kDesktopText);
    EXPECT_EQ(keptCopies(), QStringList{kPhoneText});

    // Read: the notice goes, and the record reads as the service holds it.
    // The phone's own passes meanwhile may have rebuilt the detail, whose new
    // sections show on the next turn of the event loop.
    snacks()->dismissCurrent();
    ASSERT_TRUE(waitUntil([this] { return keptApartNotice() != nullptr; }));
    pressIn(keptApartNotice()->findChild<QWidget *>(QStringLiteral("record-detail-kept-apart-seen")));
    ASSERT_TRUE(waitUntil([this] { return badge() == u"저장됨 ✓"; })) << qPrintable(badge());
    EXPECT_TRUE(waitUntil([this] { return keptApartNotice() == nullptr; }));
}

} // namespace
} // namespace norvash::mobile
