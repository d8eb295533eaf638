// The phone's sign-in status, followed from a session coordinator signed up
// to the development service's state, and the tab controller of the phone shell.
#include "DevServiceAccount.h"

#include "mobile/state/AuthController.h"
#include "mobile/state/MobileNavigationController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash::mobile {
namespace {

using test::runCoro;

// The account the fixture has already signed in: the first test expects this address before it
// makes any sign-in call, and later uses the pair to sign in again.
const QString kEmail = QStringLiteral("teacher@example.com");
const QString kPassword = QStringLiteral("password-s3cr3t");

class AuthControllerTest : public test::DevServiceAccountTest {
protected:
    SessionCoordinator &session() { return *instance->session; }
};

TEST_F(AuthControllerTest, FollowsEveryTransitionAndKeepsTheLastEmailAfterSignOut)
{
    // The session is already signed in here, so the controller must take its status and email at
    // construction; no notice arrives to supply them.
    AuthController auth(session());
    EXPECT_EQ(auth.status(), AuthStatus::signedIn);
    EXPECT_EQ(auth.lastEmail(), kEmail);

    QList<AuthStatus> told;
    // Reading the status inside the handler records what a listener would see at the moment of
    // each notice, including states that pass before the coroutine returns.
    QObject::connect(&auth, &AuthController::changed, [&] { told.append(auth.status()); });
    QSignalSpy coordinatorChanges(&session(), &SessionCoordinator::changed);

    runCoro(session().signOut());
    EXPECT_EQ(auth.status(), AuthStatus::signedOut);
    EXPECT_EQ(auth.lastEmail(), kEmail);

    runCoro(session().signIn(kEmail, kPassword));
    EXPECT_EQ(auth.status(), AuthStatus::signedIn);
    EXPECT_TRUE(told.contains(AuthStatus::signingIn)) << "the opening account shows as signing in";

    // One notice for each change of the coordinator, changed here or not.
    EXPECT_EQ(told.size(), coordinatorChanges.size());
    EXPECT_EQ(told.first(), AuthStatus::signedOut);
}

TEST_F(AuthControllerTest, ACoordinatorStillRestoringShowsAsSigningIn)
{
    // A second instance on the same service, checked before anything has run its restore. The
    // assert stops the test if that starting state doesn't hold.
    test::SessionInstance starting(service.baseUrl(), clock);
    ASSERT_EQ(starting.session->status(), SessionStatus::restoring);
    AuthController auth(*starting.session);
    EXPECT_EQ(auth.status(), AuthStatus::signingIn);
    EXPECT_FALSE(auth.lastEmail());
}

TEST_F(AuthControllerTest, DisposeStopsFollowingAndDropsListeners)
{
    AuthController auth(session());
    QSignalSpy told(&auth, &AuthController::changed);

    auth.dispose();
    runCoro(session().signOut());
    // The session is now signed out, but the controller keeps the status it held when disposed.
    EXPECT_EQ(auth.status(), AuthStatus::signedIn);

    // The spy was one of its listeners: it hears nothing more.
    Q_EMIT auth.changed();
    EXPECT_EQ(told.size(), 0);
}

TEST(MobileNavigationControllerTest, SelectsOtherTabsButNeverTabTwoOrTheCurrentOne)
{
    MobileNavigationController navigation;
    EXPECT_EQ(navigation.index(), 0);
    QSignalSpy changed(&navigation, &MobileNavigationController::changed);

    // Tab 2 is refused, and tab 0 is already current, so neither call moves the index or sends a
    // notice.
    navigation.goToTab(2);
    navigation.goToTab(0);
    EXPECT_EQ(navigation.index(), 0);
    EXPECT_EQ(changed.size(), 0);

    navigation.goToTab(3);
    EXPECT_EQ(navigation.index(), 3);
    EXPECT_EQ(changed.size(), 1);
    navigation.goToTab(3);
    // Refusing tab 2 doesn't depend on the starting tab: from tab 3 the index and the notice count
    // stay as they were.
    navigation.goToTab(2);
    EXPECT_EQ(navigation.index(), 3);
    EXPECT_EQ(changed.size(), 1);
}

} // namespace
} // namespace norvash::mobile
