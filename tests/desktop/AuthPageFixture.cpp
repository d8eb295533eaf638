/*
 * Builds and tears down a sign-in page wired to a fake service, and drives it through real mouse
 * and key events. SetUp only starts the service and installs the virtual clock; a test then calls
 * start(), which stacks the store, client, engine controller, coordinator, window and page in that
 * order. The helpers look widgets up by object name under the window, so they need start() to have
 * run. TearDown takes the stack apart in reverse and waits for the account databases in between.
 */
#include "AuthPageFixture.h"

#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "data/AppDatabase.h"
#include "stt/SecureSttEngineStorage.h"
#include "support/CoroTest.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

namespace norvash::test {

namespace {
// Scopes the coordinators of this suite opened, so tear-down can wait for
// their databases to close before the folders go.
QList<std::shared_ptr<AccountScopeResources>> &openedScopes()
{
    // Shared by the tests of one process, so each TearDown has to empty it for the next test.
    static QList<std::shared_ptr<AccountScopeResources>> scopes;
    return scopes;
}
} // namespace

Json failureBody(const char *code, const char *message)
{
    // The retryable flag is fixed at false; a test that needs the other value has to overwrite it
    // in the returned object.
    return Json{{"code", code}, {"message", message}, {"retryable", false}};
}

QString saveSettledScreen(QWidget *widget, const QString &name)
{
    // Wrapped texts settle their height one layout pass per level.
    QTest::qWait(100);
    return saveScreen(widget, name);
}

void AuthPageFixture::SetUp()
{
    // A fatal failure here skips the test body but not TearDown, which therefore has to cope with
    // members that start() never filled.
    ASSERT_TRUE(service.listen());
    ASSERT_TRUE(folder.isValid());
    SnackBarHost::setDefaultClock(&clock);
}

void AuthPageFixture::TearDown()
{
    // The page goes first because it was built on references to the session and the clock.
    destroyPage();
    window.reset();
    if (session) {
        session->dispose();
        // Databases may still be closing after dispose(), so this polls the recorded scopes for up
        // to five seconds. Scopes without a database count as closed.
        waitUntil([] {
            for (const auto &scope : openedScopes())
                if (scope->database && !scope->database->hasFinishedClosing())
                    return false;
            return true;
        }, std::chrono::seconds(5));
        // The coordinator was built over the engine controller and the client, so it goes before
        // both.
        session.reset();
    }
    openedScopes().clear();
    sttEngine.reset();
    client.reset();
    // The default clock is a member of this fixture, and the pointer must not outlive it.
    SnackBarHost::setDefaultClock(nullptr);
}

void AuthPageFixture::start(const QString &baseUrl)
{
    // One in-memory store backs the tokens, the login marker and the engine choice, so a test can
    // inspect or seed them in one place.
    store = std::make_shared<InMemorySecureStore>();
    ApiClientSettings settings;
    settings.baseUrl = baseUrl.isEmpty() ? service.baseUrl() : baseUrl;
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    client = std::make_unique<ApiClient>(QStringLiteral("device-auth-page"), settings);
    sttEngine = std::make_unique<SttEngineController>(*client, std::make_shared<SecureSttEngineStorage>(store), clock);
    SessionCoordinatorOptions options;
    options.supportDirectory = folder.path();
    // Collects the scopes as their databases open, which gives TearDown the list it waits on.
    options.databaseOpened = [](const std::shared_ptr<AccountScopeResources> &resources) {
        openedScopes().append(resources);
    };
    session = std::make_unique<SessionCoordinator>(*client, false, *sttEngine, options);

    registerAppFonts();
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    installAppTheme(window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    replacePage();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void AuthPageFixture::replacePage()
{
    // The old page goes before the new one is built, so a lookup by name can't find a field of the
    // previous page.
    destroyPage();
    page = new DesktopAuthPage(*session, clock, window.get());
    window->layout()->addWidget(page);
    page->show();
}

void AuthPageFixture::destroyPage()
{
    // Deleting the page clears the QPointer, so a second call deletes null and does nothing.
    delete page.data();
}

QLineEdit *AuthPageFixture::field(const QString &key) const
{
    return window->findChild<QLineEdit *>(key);
}

QPushButton *AuthPageFixture::button(const QString &key) const
{
    return window->findChild<QPushButton *>(key);
}

QPushButton *AuthPageFixture::buttonWithText(const QString &text) const
{
    const auto buttons = window->findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons)
        if (candidate->text() == text && candidate->isVisible())
            return candidate;
    return nullptr;
}

void AuthPageFixture::type(const QString &key, const QString &text) const
{
    QLineEdit *edit = field(key);
    if (!edit) {
        ADD_FAILURE() << "no field " << key.toStdString();
        return;
    }
    // The click gives focus, Ctrl+A with Backspace empties the field, and the text then arrives
    // key by key as user input. An empty text just clears the field.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void AuthPageFixture::click(const QString &key) const
{
    QPushButton *target = button(key);
    if (!target) {
        ADD_FAILURE() << "no button " << key.toStdString();
        return;
    }
    click(target);
}

void AuthPageFixture::click(QPushButton *target) const
{
    // Null is accepted and reported as a test failure, so callers such as pressRetry() can pass a
    // lookup result straight in.
    if (!target) {
        ADD_FAILURE() << "no button to click";
        return;
    }
    QTest::mouseClick(target, Qt::LeftButton);
}

void AuthPageFixture::pressEnter(const QString &key) const
{
    QLineEdit *edit = field(key);
    if (!edit) {
        ADD_FAILURE() << "no field " << key.toStdString();
        return;
    }
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
}

bool AuthPageFixture::settle() const
{
    // Reads the page anew on each poll. A missing page counts as not settled, while a missing
    // sign-up form doesn't hold the wait up.
    return waitUntil([this] {
        if (!page || page->isBusy())
            return false;
        const auto *form = page->signupForm();
        return !form || !form->isBusy();
    });
}

QString AuthPageFixture::snack() const
{
    return SnackBarHost::of(window.get())->currentMessage();
}

bool AuthPageFixture::snackHasRetry() const
{
    const auto *retry = window->findChild<QPushButton *>(QStringLiteral("snack-retry"));
    return retry && retry->isVisible();
}

void AuthPageFixture::pressRetry() const
{
    click(window->findChild<QPushButton *>(QStringLiteral("snack-retry")));
}

void AuthPageFixture::dismissSnack() const
{
    SnackBarHost::of(window.get())->dismissCurrent();
}

QString AuthPageFixture::errorUnder(const QString &key) const
{
    // The message widget is named after its field with "-error" appended; a hidden one reads as no
    // message, whatever text it still holds.
    const auto *text = window->findChild<KoreanWordText *>(key + QStringLiteral("-error"));
    return text && text->isVisible() ? text->text() : QString();
}

bool AuthPageFixture::isShown(const QString &key) const
{
    const auto *widget = window->findChild<QWidget *>(key);
    return widget && widget->isVisible();
}

Json AuthPageFixture::lastBody(const QString &path) const
{
    // Gives a default Json when the route was never called.
    const auto requests = service.requestsTo(path);
    return requests.isEmpty() ? Json() : requests.last().json();
}

} // namespace norvash::test
