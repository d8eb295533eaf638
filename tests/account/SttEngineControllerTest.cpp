/*
 * Checks how the speech engine mode is chosen before login and kept in secure storage. A real
 * controller and a real ApiClient talk to a fake HTTP service, while the store is in memory and
 * the clock moves only when a test advances it. A test seeds the store and sets the service's
 * answer first, then runs initializeBeforeLogin() or update(), and compares the mode with the text
 * left in the store.
 */
#include "account/session/SttEngineController.h"

#include "api/ApiClient.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "stt/SecureSttEngineStorage.h"
#include "support/CoroTest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using fake::FakeResponse;
using test::runCoro;

// The tests seed and read the raw store under this key, so it has to equal the one the storage
// class uses; otherwise seeded values would go unseen.
const QString engineKey = QStringLiteral("norvash.stt_engine");

// Builds an answer with a well-formed manifest. With nullopt the engine key is left out
// altogether, which is not the same case as a null or wrong value.
Json manifestWith(std::optional<const char *> engine)
{
    Json answer = Json::object();
    if (engine)
        answer["engine"] = *engine;
    answer["version"] = "v1";
    // One file serves for every model part below, so the file list and the asr section agree.
    answer["files"] = Json::array({Json{{"name", "a.onnx"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}}});
    answer["asr"] = Json{{"type", "offline"}, {"encoder", "a.onnx"}, {"decoder", "a.onnx"}, {"joiner", "a.onnx"}, {"tokens", "a.onnx"}};
    return answer;
}

// A controller on a fake service, with an in-memory secure store and
// virtual time.
class Harness {
public:
    // The service listens before its base URL is read, so the client is built with the address of
    // a running service.
    Harness()
    {
        EXPECT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = &clock;
        client = std::make_unique<ApiClient>(std::nullopt, settings);
        store = std::make_shared<InMemorySecureStore>();
        controller = std::make_unique<SttEngineController>(*client, std::make_shared<SecureSttEngineStorage>(store), clock);
    }

    void answer(const Json &body) { service.onJson("GET", QStringLiteral("/stt/models"), 200, body); }
    // Gives nullopt for a missing key, so "nothing was written" stays distinct from an empty text.
    std::optional<QString> stored() const
    {
        return store->values().contains(engineKey) ? std::optional(store->values().value(engineKey)) : std::nullopt;
    }

    // Members are destroyed in reverse order: the controller goes before the client it was built
    // on, and the client before the clock whose address its settings hold.
    VirtualClock clock;
    fake::FakeService service;
    std::unique_ptr<ApiClient> client;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<SttEngineController> controller;
};

class SttEngineControllerTest : public ::testing::Test, protected Harness {
};

TEST_F(SttEngineControllerTest, TheServiceAnswerDecidesAndIsStored)
{
    // A usable engine name wins over the stored one, but on_device counts only with a valid
    // manifest: stored clova with on_device and version ".." stays clova. The name whisper gives
    // server mode and is stored as clova, while the number 5 decides nothing and stores nothing.
    const struct {
        const char *name;
        std::optional<QString> stored;
        Json answer;
        SttEngineMode expected;
        std::optional<QString> storedAfter;
    } cases[] = {
        {"stored on_device, answer clova", QStringLiteral("on_device"), Json{{"engine", "clova"}}, SttEngineMode::server,
         QStringLiteral("clova")},
        {"stored clova, answer without engine", QStringLiteral("clova"), manifestWith(std::nullopt), SttEngineMode::server,
         QStringLiteral("clova")},
        {"stored clova, answer without engine and an invalid manifest", QStringLiteral("clova"),
         Json{{"version", "v1.part"}}, SttEngineMode::server, QStringLiteral("clova")},
        {"stored clova, answer on_device with an invalid manifest", QStringLiteral("clova"),
         Json{{"engine", "on_device"}, {"version", ".."}}, SttEngineMode::server, QStringLiteral("clova")},
        {"nothing stored, answer on_device", std::nullopt, manifestWith("on_device"), SttEngineMode::onDevice,
         QStringLiteral("on_device")},
        {"nothing stored, answer whisper", std::nullopt, Json{{"engine", "whisper"}}, SttEngineMode::server,
         QStringLiteral("clova")},
        {"stored unknown text, answer not an object", QStringLiteral("tiny"), Json::array(), SttEngineMode::server,
         QStringLiteral("tiny")},
        {"engine a number", std::nullopt, Json{{"engine", 5}}, SttEngineMode::onDevice, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so that the mode, the store and the count of one request
        // start over.
        Harness h;
        if (c.stored)
            h.store->setValue(engineKey, *c.stored);
        h.answer(c.answer);
        runCoro(h.controller->initializeBeforeLogin());
        EXPECT_EQ(h.controller->mode(), c.expected);
        EXPECT_EQ(h.stored(), c.storedAfter);
        ASSERT_EQ(h.service.requests().size(), 1);
        EXPECT_EQ(h.service.requests().constFirst().target, "/stt/models?asr=online");
        EXPECT_FALSE(h.service.requests().constFirst().hasHeader("authorization"));
    }
}

TEST_F(SttEngineControllerTest, GivesUpOnASilentServiceAfterFourSeconds)
{
    store->setValue(engineKey, QStringLiteral("clova"));
    service.on("GET", QStringLiteral("/stt/models"), [](const fake::FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json{{"engine", "on_device"}});
        response.delayMs = 60'000;
        return response;
    });
    bool done = false;
    // The lambda captures nothing and takes pointers, because a coroutine's parameters live in its
    // frame while captures would live in the lambda object. It is not waited for, so the test can
    // move the clock while the request hangs.
    auto run = [](SttEngineController *c, bool *finished) -> QCoro::Task<> {
        auto initialize = c->initializeBeforeLogin();
        co_await initialize;
        *finished = true;
    };
    run(controller.get(), &done);
    ASSERT_TRUE(test::waitUntil([&] { return !service.requests().isEmpty(); }));
    // 3900 ms leaves the call waiting; the next 100 ms reach the limit of 4000 ms. The clock moves
    // only after the request has arrived, so the time counts against a call under way.
    clock.advance(3'900ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(100ms);
    EXPECT_TRUE(test::waitUntil([&] { return done; }, 2s));
    EXPECT_EQ(controller->mode(), SttEngineMode::server);
    EXPECT_EQ(store->values().value(engineKey), QStringLiteral("clova"));
}

TEST_F(SttEngineControllerTest, FailingStorageChangesNothingAndThrowsNothing)
{
    store->setValue(engineKey, QStringLiteral("clova"));
    store->setFailing(InMemorySecureStore::Operation::Read, true);
    store->setFailing(InMemorySecureStore::Operation::Write, true);
    answer(Json::array());
    runCoro(controller->initializeBeforeLogin());
    // The seeded clova cannot be read and an array names no engine, so the mode stays at its
    // default.
    EXPECT_EQ(controller->mode(), SttEngineMode::onDevice);

    runCoro(controller->update(SttEngineMode::server));
    EXPECT_EQ(controller->mode(), SttEngineMode::server);
    EXPECT_EQ(store->values().value(engineKey), QStringLiteral("clova"));
}

TEST_F(SttEngineControllerTest, UpdateNotifiesOnlyOnAChange)
{
    QSignalSpy changed(controller.get(), &SttEngineController::changed);
    // The controller starts in on-device mode, so this is no change and gives no signal, yet the
    // choice is still written to the store.
    runCoro(controller->update(SttEngineMode::onDevice));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store->values().value(engineKey), QStringLiteral("on_device"));
    runCoro(controller->update(SttEngineMode::server));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->values().value(engineKey), QStringLiteral("clova"));
    runCoro(controller->update(SttEngineMode::server));
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace norvash
