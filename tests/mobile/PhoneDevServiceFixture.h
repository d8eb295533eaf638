/*
 * Builds what a phone screen needs, from the service up to a visible window, before each test, and
 * takes it down afterwards. SetUp signs up with the code caught in mailed, writes the seed rows
 * through the new session's repositories, refreshes the store after them and then builds the
 * navigator, which gets plain pointers to the store, session, routes and haptics. One virtual
 * clock drives the session, notifications, store and snacks. TearDown goes from the top down,
 * because each layer points at the one below it.
 */
#pragma once
// A phone screen host against the development service in this process: an
// account signed up to it, its real database with class c1 (grade 3, "2반")
// and the students s1 "김민준" and s2 "이서연", the phone store, and a phone
// navigator in a phone-sized window with the program's routes.

#include "SessionFixture.h"
#include "ui/ModalTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "mobile/RecordingNotificationsPlatform.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/MobileStore.h"
#include "ui/DPressable.h"

#include <gtest/gtest.h>

namespace norvash::test {

class PhoneDevServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The callback keeps the latest code for each address. The options come from a virtual
        // call, which reaches a derived fixture's override because SetUp runs after construction.
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); },
            serviceOptions());
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        // Has to finish before signUp, whose second argument looks the mailed code up at once.
        runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                          mailed.value(QStringLiteral("teacher@example.com")),
                                          QStringLiteral("password-s3cr3t")));
        notifications = std::make_unique<mobile::NotificationService>(platform, clock);
        store = std::make_unique<mobile::MobileStore>(*instance->session, *notifications, clock);
        RepositorySet &repos = *instance->session->repositories();
        runCoro(repos.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 3, QStringLiteral("2반")}));
        runCoro(repos.students().put(StudentEntity{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김민준"), 1}));
        runCoro(repos.students().put(StudentEntity{QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이서연"), 2}));
        runCoro(store->refresh());

        SnackBarHost::setDefaultClock(&clock);
        platformUi.setReduceMotion(true);
        PlatformUi::setCurrent(&platformUi);
        window = themedWindow(mobile::PhoneNavigator::frameSize);
        // The window is the parent and deletes the navigator, so the member is a plain pointer.
        navigator = new mobile::PhoneNavigator(
            mobile::PhoneContext{store.get(), instance->session.get(), &routes, &haptics}, new QWidget, window.get());
        navigator->setGeometry(QRect(QPoint(0, 0), mobile::PhoneNavigator::frameSize));
        window->show();
        window->activateWindow();
        // A failed ASSERT leaves only this function; a derived SetUp has to check HasFatalFailure
        // itself.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // The widgets go first, while the store and session they point to still exist.
        window.reset();
        QCoreApplication::processEvents();
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        store.reset();
        notifications.reset();
        instance.reset();
    }
    virtual fake::DevServiceOptions serviceOptions() const { return {}; }

    // Takes a Pressable or a widget around one, and clicks the widget itself when it holds none. A
    // null widget fails the test, but only this helper returns.
    static void pressIn(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        auto *pressable = qobject_cast<Pressable *>(widget);
        if (!pressable)
            pressable = widget->findChild<Pressable *>();
        QTest::mouseClick(pressable ? static_cast<QWidget *>(pressable) : widget, Qt::LeftButton);
    }

    // Declared before state, which is built on it, so it is destroyed after it.
    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    std::shared_ptr<RecordingNotificationsPlatform> platform = std::make_shared<RecordingNotificationsPlatform>();
    std::unique_ptr<mobile::NotificationService> notifications;
    std::unique_ptr<mobile::MobileStore> store;
    DesktopPlatformUi platformUi;
    std::unique_ptr<QWidget> window;
    mobile::PhoneRoutes routes = mobile::PhoneRoutes::standIns();
    mobile::NoopHaptics haptics;
    mobile::PhoneNavigator *navigator = nullptr;
};

} // namespace norvash::test
