#pragma once

#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace norvash::test {

// The error of a failed task as type E, or none (no error, another type).
template<typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runCoro(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct JobNotice {
    QString jobId;
    QString targetType;
    QString targetId;
    bool operator==(const JobNotice &) const = default;
};

// A client on a fake service, with a device id and a recording job hook.
class EndpointFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client = makeClient();
        client->onJobCreated = [this](const QString &jobId, const QString &targetType, const QString &targetId) {
            jobNotices.append({jobId, targetType, targetId});
        };
    }

    std::unique_ptr<ApiClient> makeClient(std::optional<QString> deviceId = QStringLiteral("device-1"),
                                          Clock *clock = nullptr)
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = clock;
        settings.allowLoopbackHttpTransfers = true;
        return std::make_unique<ApiClient>(std::move(deviceId), settings);
    }

    // The one request the service received at `path`.
    fake::FakeRequest onlyRequestTo(const QString &path) const
    {
        const auto requests = service.requestsTo(path);
        EXPECT_EQ(requests.size(), 1) << path.toStdString();
        return requests.value(0);
    }

    fake::FakeService service;
    std::unique_ptr<ApiClient> client;
    QList<JobNotice> jobNotices;
};

// A signed-in client without a device id that records the failures it reports
// and the jobs it starts.
class SignedInFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client = makeClient();
        signIn(*client);
    }

    // Another client on the same service, not signed in.
    std::unique_ptr<ApiClient> makeClient(Clock *clock = nullptr)
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = clock;
        auto made = std::make_unique<ApiClient>(std::nullopt, settings);
        made->onRequestFailure = [this](const QString &method, const QString &path, std::exception_ptr) {
            reported.append(method + QLatin1Char(' ') + path);
        };
        made->onJobCreated = [this](const QString &jobId, const QString &targetType, const QString &targetId) {
            jobs.append(QStringList{jobId, targetType, targetId});
        };
        return made;
    }

    static void signIn(ApiClient &signedIn) { ApiClientTesting::adoptSession(signedIn, QStringLiteral("access-1")); }

    // The one request the service received.
    const fake::FakeRequest &onlyRequest() const
    {
        EXPECT_EQ(service.requests().size(), 1);
        return service.requests().constFirst();
    }

    fake::FakeService service;
    std::unique_ptr<ApiClient> client;
    QStringList reported;
    QList<QStringList> jobs;
};

} // namespace norvash::test
