#pragma once
// One program instance signed up to the development service's state on a
// virtual clock, for the shared widgets that look up the session coordinator.
#include "SessionFixture.h"

#include "dev-service/DevServiceState.h"

#include <gtest/gtest.h>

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

} // namespace norvash::test
