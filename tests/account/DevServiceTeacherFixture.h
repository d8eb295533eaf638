#pragma once

// A teacher signed up with the development service's state on a loopback
// service, the program's session over it, and both on one virtual clock
// (`serviceNow` is the service's time and may be moved on its own).
#include "SessionFixture.h"

#include "dev-service/DevServiceState.h"

#include <gtest/gtest.h>

#include <QHash>

#include <memory>

namespace norvash::test {

class DevServiceTeacherFixture : public ::testing::Test {
protected:
    explicit DevServiceTeacherFixture(const QDateTime &start) : clock(start), serviceNow(start) { }

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        fake::DevServiceOptions options;
        options.now = [this] { return serviceNow; };
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }, options);
        instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        signUpTeacher(*instance, mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock;
    QDateTime serviceNow;
    std::unique_ptr<SessionInstance> instance;
};

} // namespace norvash::test
