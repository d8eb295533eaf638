/*
 * Answers the HTTP routes a client calls around sign-in with fixed JSON, then signs a session in
 * against them. The order matters: the service listens first, then gets its handlers, and only
 * then is the session built on its base URL, because signing in at once posts to the login route.
 * No handler looks at its request, so the replies stay the same however often they are asked for.
 */
#pragma once
// The fake service's answers a signed-in benchmark account needs: sign-in,
// configuration, formats, profile, catalogue and empty sync passes.
#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include "account/SessionFixture.h"
#include "core/Clock.h"
#include "support/CoroTest.h"

#include <memory>

namespace norvash {

// Registers the handlers on a service owned by the caller. They capture nothing, so they depend on
// no object that could go away before them.
inline void scriptBenchAccountService(fake::FakeService &service)
{
    service.on("POST", QStringLiteral("/auth/login"), [](const fake::FakeRequest &) {
        // The token is made for the same id that the user object carries, so both parts of the
        // reply name one account.
        return fake::FakeResponse::json(
            200, Json{{"access_token", test::accessTokenFor(QStringLiteral("bench-teacher")).toStdString()},
                      {"refresh_token", "refresh"},
                      {"token_type", "bearer"},
                      {"user", Json{{"id", "bench-teacher"}, {"email", "bench@example.com"},
                                    {"display_name", "담임"}, {"password_must_change", false}}}});
    });
    service.on("GET", QStringLiteral("/config"),
               [](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json{{"config", Json::object()}}); });
    service.on("GET", QStringLiteral("/formats"),
               [](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json::array()); });
    service.on("GET", QStringLiteral("/me"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, Json{{"email", "bench@example.com"}, {"password_must_change", false}});
    });
    service.on("GET", QStringLiteral("/catalog/config"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, Json{{"taxonomy", Json::object()}, {"risk", Json::object()},
                                                  {"errors", Json::array()}});
    });
    service.on("POST", QStringLiteral("/sync"), [](const fake::FakeRequest &) {
        // No changes and a constant server time: repeated passes bring in nothing, and the data
        // stays what the benchmark itself stored.
        return fake::FakeResponse::json(200, Json{{"changes", Json::object()}, {"server_time", "2026-01-01T00:00:00Z"}});
    });
}

// A session signed in to `service`, which listens and answers as scripted
// above; null when it cannot listen.
inline std::unique_ptr<test::SessionInstance> signedInBenchInstance(fake::FakeService &service)
{
    if (!service.listen())
        return nullptr;
    scriptBenchAccountService(service);
    auto instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
    test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
    return instance;
}

} // namespace norvash
