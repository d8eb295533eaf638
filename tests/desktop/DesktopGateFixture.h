#pragma once

#include "../account/SessionFixture.h"

#include "dev-service/DevServiceState.h"
#include "platform/PlatformUi.h"
#include "platform/UrlLauncher.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash::test {

// A signed-in program instance against the development service's state, a
// themed window to show gates in and a browser launcher that records.
class DesktopGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        UrlLauncher::setCurrent(&launcher);
        UrlLauncher::setServiceLoopbackHttpAllowed(true);
        ASSERT_TRUE(service.listen());
        dev = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { codes.insert(email, code); });
    }

    void TearDown() override
    {
        window.reset();
        instance.reset();
        UrlLauncher::setServiceLoopbackHttpAllowed(false);
        UrlLauncher::setCurrent(nullptr);
        PlatformUi::setCurrent(nullptr);
    }

    SessionInstance &makeInstance(std::shared_ptr<InMemorySecureStore> store = {})
    {
        instance = std::make_unique<SessionInstance>(service.baseUrl(), Clock::system(), std::move(store));
        return *instance;
    }

    // Signs up a new account through the coordinator; the instance is made
    // when there is none.
    void signUp(const QString &email, const QString &password = QStringLiteral("first-pass-1"))
    {
        if (!instance)
            makeInstance();
        runCoro(instance->client->startSignup(email));
        runCoro(instance->session->signUp(email, codes.value(email), password));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }

    void signIn(const QString &email, const QString &password)
    {
        runCoro(instance->session->signIn(email, password));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }

    // Waits until a sign-out started by a button has run all its steps (the
    // scope's database closed, the service told), so that nothing of it runs
    // after the instance is gone.
    bool waitForSignOut()
    {
        return waitUntil([this] {
            if (instance->session->status() != SessionStatus::signedOut
                || service.requestsTo(QStringLiteral("/auth/logout")).isEmpty())
                return false;
            for (const auto &scope : instance->builtScopes)
                if (scope->database && !scope->database->hasFinishedClosing())
                    return false;
            return true;
        }) && (QTest::qWait(100), true);
    }

    // A shown window whose only content is `content`.
    void show(QWidget *content, QSize size = QSize(900, 760))
    {
        window = themedWindow(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(window.get());
        layout->addWidget(content);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    static QLabel *makeChild()
    {
        auto *child = new QLabel(QStringLiteral("shell"));
        child->setObjectName(QStringLiteral("gate-child"));
        return child;
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return window ? window->findChild<T *>(name) : nullptr;
    }

    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    QPushButton *snackRetry() const
    {
        for (QPushButton *button : snacks()->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("다시 시도") && button->isVisible())
                return button;
        return nullptr;
    }
    int requestsTo(const QString &method, const QString &path) const
    {
        int count = 0;
        for (const auto &request : service.requestsTo(path))
            if (request.method == method.toLatin1())
                ++count;
        return count;
    }

    DesktopPlatformUi platform;
    RecordingUrlLauncher launcher;
    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> dev;
    QHash<QString, QString> codes;
    std::unique_ptr<SessionInstance> instance;
    std::unique_ptr<QWidget> window;
};

} // namespace norvash::test
