#pragma once
// One program instance signed up to the development service's state on a
// virtual clock, for the shared widgets that look up the session coordinator.
#include "SessionFixture.h"

#include "dev-service/DevServiceState.h"
#include "platform/PlatformUi.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace norvash::test {

class DevServiceAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        signUp(QStringLiteral("teacher@example.com"));
    }

    void TearDown() override { instance.reset(); }

    void signUp(const QString &email)
    {
        runCoro(instance->client->startSignup(email));
        runCoro(instance->session->signUp(email, mailed.value(email), QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{QDateTime(QDate(2025, 3, 12), QTime(15, 30))};
    std::unique_ptr<SessionInstance> instance;
};

// The same for screens: the signed-in user's id, dialogs that close without
// their fade, and a window the test makes and this fixture closes first.
class DevServiceScreenTest : public DevServiceAccountTest {
protected:
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        if (HasFatalFailure())
            return;
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        userId = instance->session->scope()->userId();
    }

    void TearDown() override
    {
        window.reset();
        PlatformUi::setCurrent(nullptr);
        DevServiceAccountTest::TearDown();
    }

    // Holds the service's answers on a route for a while, as a slow network would.
    void slowRoute(const QByteArray &method, const QString &route, int delayMs)
    {
        const fake::FakeHandler real = service.handler(method, route);
        service.on(method, route, [real, delayMs](const fake::FakeRequest &request) {
            fake::FakeResponse response = real(request);
            response.delayMs = delayMs;
            return response;
        });
    }

    DesktopPlatformUi platform;
    QString userId;
    std::unique_ptr<QWidget> window;
};

} // namespace norvash::test
