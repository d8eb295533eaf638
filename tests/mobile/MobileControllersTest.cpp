// The phone's sign-in status, followed from a session coordinator that signs
// up, out and in again against the development service's state, and the tab
// controller of the phone shell.
#include "SessionFixture.h"

#include "dev-service/DevServiceState.h"
#include "mobile/state/AuthController.h"
#include "mobile/state/MobileNavigationController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;

const QString kEmail = QStringLiteral("teacher@example.com");
const QString kPassword = QStringLiteral("password-s3cr3t");

class AuthControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
    }

    void TearDown() override { instance.reset(); }

    SessionCoordinator &session() { return *instance->session; }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 30))};
    std::unique_ptr<test::SessionInstance> instance;
};

TEST_F(AuthControllerTest, FollowsEveryTransitionAndKeepsTheLastEmailAfterSignOut)
{
    AuthController auth(session());
    // The coordinator starts out restoring.
    EXPECT_EQ(auth.status(), AuthStatus::signingIn);
    EXPECT_FALSE(auth.lastEmail());

    QList<AuthStatus> told;
    QObject::connect(&auth, &AuthController::changed, [&] { told.append(auth.status()); });
    QSignalSpy coordinatorChanges(&session(), &SessionCoordinator::changed);

    runCoro(session().initialize());
    EXPECT_EQ(auth.status(), AuthStatus::signedOut);

    runCoro(instance->client->startSignup(kEmail));
    runCoro(session().signUp(kEmail, mailed.value(kEmail), kPassword));
    EXPECT_EQ(auth.status(), AuthStatus::signedIn);
    EXPECT_EQ(auth.lastEmail(), kEmail);
    EXPECT_TRUE(told.contains(AuthStatus::signingIn)) << "the opening account shows as signing in";

    runCoro(session().signOut());
    EXPECT_EQ(auth.status(), AuthStatus::signedOut);
    EXPECT_EQ(auth.lastEmail(), kEmail);

    // One notice for each change of the coordinator, changed here or not.
    EXPECT_EQ(told.size(), coordinatorChanges.size());
    EXPECT_EQ(told.last(), AuthStatus::signedOut);
}

TEST_F(AuthControllerTest, DisposeStopsFollowingAndDropsListeners)
{
    runCoro(session().initialize());
    AuthController auth(session());
    EXPECT_EQ(auth.status(), AuthStatus::signedOut);
    QSignalSpy told(&auth, &AuthController::changed);

    auth.dispose();
    runCoro(instance->client->startSignup(kEmail));
    runCoro(session().signUp(kEmail, mailed.value(kEmail), kPassword));
    EXPECT_EQ(auth.status(), AuthStatus::signedOut);
    EXPECT_FALSE(auth.lastEmail());

    // The spy was one of its listeners: it hears nothing more.
    Q_EMIT auth.changed();
    EXPECT_EQ(told.size(), 0);
}

TEST(MobileNavigationControllerTest, SelectsOtherTabsButNeverTabTwoOrTheCurrentOne)
{
    MobileNavigationController navigation;
    EXPECT_EQ(navigation.index(), 0);
    QSignalSpy changed(&navigation, &MobileNavigationController::changed);

    navigation.goToTab(2);
    navigation.goToTab(0);
    EXPECT_EQ(navigation.index(), 0);
    EXPECT_EQ(changed.size(), 0);

    navigation.goToTab(3);
    EXPECT_EQ(navigation.index(), 3);
    EXPECT_EQ(changed.size(), 1);
    navigation.goToTab(3);
    navigation.goToTab(2);
    EXPECT_EQ(navigation.index(), 3);
    EXPECT_EQ(changed.size(), 1);
}

} // namespace
} // namespace norvash::mobile
