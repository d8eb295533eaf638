// The in-process channel between the main window and its widget windows:
// values cross as copies, deliveries are queued, failures reach the caller.
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"

#include "support/CoroTest.h"
#include "support/JsonText.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::jsonText;
using test::runCoro;

class WidgetChannelTest : public ::testing::Test {
protected:
    // The command handler is shared by the whole process, so one left behind could be called in a
    // later test with captures that no longer exist.
    void TearDown() override { setWidgetCommandHandler({}); }

    WidgetChannel channel;
};

TEST_F(WidgetChannelTest, ValuesCrossAsCopies)
{
    auto kept = std::make_shared<Json>(jsonText(R"({"whole":2,"real":2.0,"list":[null,true,"가"],"map":{"b":1,"a":2}})"));
    Json seen;
    // A coroutine lambda's captures live in the closure, not in the coroutine frame, so the
    // closure must exist for as long as the call runs.
    channel.setHandler([kept, &seen](QString method, Json argument) -> QCoro::Task<Json> {
        seen = Json{{"method", json::toStd(method)}, {"argument", argument}};
        co_return *kept;
    });
    Json argument = jsonText(R"({"studentId":"s1"})");
    QCoro::Task<Json> call = channel.invoke(QStringLiteral("snapshot"), argument);
    // Changed while the call is still queued, so `seen` would show this text if invoke kept only a
    // reference.
    argument["studentId"] = "changed after sending";
    const Json reply = runCoro(std::move(call));
    (*kept)["whole"] = 3;

    EXPECT_EQ(seen, jsonText(R"({"method":"snapshot","argument":{"studentId":"s1"}})"));
    // Compared as text because key order (b before a) and the difference between 2.0 and 2 count
    // here; Json equality treats 2 and 2.0 as equal.
    EXPECT_EQ(json::dump(reply), QByteArray(R"({"whole":2,"real":2.0,"list":[null,true,"가"],"map":{"b":1,"a":2}})"));
    EXPECT_TRUE(reply["real"].is_number_float());
}

TEST_F(WidgetChannelTest, FailuresReachTheCaller)
{
    channel.setHandler([](QString, Json) -> QCoro::Task<Json> {
        // The co_return below is not reached, but it makes the lambda a coroutine, so the
        // exception is kept in the task and comes out when that is awaited.
        throw StateException(QStringLiteral("저장하지 못했어요."));
        co_return Json();
    });
    try {
        runCoro(channel.invoke(QStringLiteral("snapshot"), Json::object()));
        ADD_FAILURE() << "the call succeeded";
    } catch (const WidgetChannelException &error) {
        // The StateException type does not cross the channel; its message does, under the kind
        // `failed`.
        EXPECT_EQ(error.kind(), WidgetChannelException::Kind::failed);
        EXPECT_EQ(error.message(), QStringLiteral("저장하지 못했어요."));
    }

    channel.setHandler({});
    try {
        runCoro(channel.invoke(QStringLiteral("snapshot"), Json::object()));
        ADD_FAILURE() << "a call without handler succeeded";
    } catch (const WidgetChannelException &error) {
        EXPECT_EQ(error.kind(), WidgetChannelException::Kind::noHandler);
    }

    // Binary data has no form on the channel; nothing is sent.
    EXPECT_THROW(runCoro(channel.invoke(QStringLiteral("snapshot"), Json::binary({1, 2}))), FormatException);
}

TEST_F(WidgetChannelTest, CommandChannelServesOnlyItsMethod)
{
    setWidgetCommandHandler([](Json command) -> QCoro::Task<Json> {
        co_return Json{{"ok", true}, {"payload", Json{{"echo", command["type"]}}}};
    });
    try {
        runCoro(widgetCommandChannel().invoke(QStringLiteral("other"), Json::object()));
        ADD_FAILURE() << "method \"other\" was served";
    } catch (const WidgetChannelException &error) {
        // A handler is set here, so an unknown method is told apart from a channel without a
        // handler, which gives noHandler.
        EXPECT_EQ(error.kind(), WidgetChannelException::Kind::notImplemented);
    }
    const WidgetCommandResult result = runCoro(WidgetCommandClient::shared().send(
        WidgetCommand{WidgetCommandType::openMain, QStringLiteral("E"), Json{{"scheduleId", nullptr}}}));
    EXPECT_EQ(result, (WidgetCommandResult{true, Json{{"echo", "openMain"}}}));

    // No answer reads as a refusal; a handler's failure reaches the client as it is.
    setWidgetCommandHandler([](Json) -> QCoro::Task<Json> { co_return Json(); });
    // The client turns a null answer into ok = false with an empty payload;
    // WidgetCommandResult::fromJson itself refuses null.
    EXPECT_EQ(runCoro(WidgetCommandClient::shared().send(WidgetCommand{})), (WidgetCommandResult{false, Json::object()}));
    setWidgetCommandHandler([](Json) -> QCoro::Task<Json> {
        throw FormatException(QStringLiteral("widget command: unknown type"));
        co_return Json();
    });
    EXPECT_THROW(runCoro(WidgetCommandClient::shared().send(WidgetCommand{})), WidgetChannelException);
}

TEST_F(WidgetChannelTest, CallsNeverRunInsideTheirCaller)
{
    QStringList steps;
    WidgetChannel window;
    window.setHandler([&steps](QString method, Json) -> QCoro::Task<Json> {
        steps << QStringLiteral("window ") + method;
        co_return Json();
    });
    // Carries the inner call out of the handler, which does not wait for it; the test runs it to
    // its end afterwards.
    std::optional<QCoro::Task<Json>> nested;
    channel.setHandler([&](QString, Json) -> QCoro::Task<Json> {
        steps << QStringLiteral("main handler starts");
        nested.emplace(window.invoke(QStringLiteral("invalidate"), Json{{"sessionEpoch", "E2"}}));
        steps << QStringLiteral("main handler returns");
        co_return Json::object();
    });
    // The handler has not run when invoke returns, so the caller's step comes first. The nested
    // call follows the same rule: "window invalidate" comes after the main handler's last step.
    QCoro::Task<Json> call = channel.invoke(QStringLiteral("command"), Json::object());
    steps << QStringLiteral("caller goes on");
    runCoro(std::move(call));
    ASSERT_TRUE(nested.has_value());
    runCoro(std::move(*nested));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("caller goes on"), QStringLiteral("main handler starts"),
                                  QStringLiteral("main handler returns"), QStringLiteral("window invalidate")}));
}

} // namespace
} // namespace norvash
