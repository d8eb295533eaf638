/*
 * Checks what NativeM4Bridge sends to the native side and what it makes of the answers. Most cases
 * run on a ScriptedM4Bridge, whose handler gives the answers and can call back into the bridge as
 * the native side would; the last one uses the DesktopM4Bridge. runCoro runs each call to its end,
 * so recorded calls and reported fractions can be read right after it.
 */
#include "stt/NativeM4Bridge.h"

#include "ScriptedM4Bridge.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <functional>


namespace norvash {
namespace {

using test::runCoro;

TEST(NativeM4BridgeTest, DurationsAreRoundedUpAndNoneStaysNone)
{
    struct Case {
        const char *name;
        Json answer;
        std::optional<qint64> expected;
    };
    // 61.2 seconds become 62 and a whole 61 stays as it is. A null answer and the text "61" both
    // give no duration, so text is not parsed as a number.
    const QList<Case> cases{
        {"fraction", 61.2, 62},
        {"whole", 61, 61},
        {"none", Json(), std::nullopt},
        {"text", "61", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new bridge for each case, so that exactly one recorded call can be expected.
        test::ScriptedM4Bridge bridge([&](const QString &, const Json &) { return c.answer; });
        EXPECT_EQ(runCoro(bridge.audioDurationSeconds(QStringLiteral("/rec/a.m4a"))), c.expected);
        ASSERT_EQ(bridge.calls.size(), 1);
        EXPECT_EQ(bridge.calls[0].first, QStringLiteral("audioDurationSeconds"));
        EXPECT_EQ(bridge.calls[0].second, (Json{{"path", "/rec/a.m4a"}}));
    }

    test::ScriptedM4Bridge settings([](const QString &, const Json &) { return Json(); });
    runCoro(settings.openAppSettings());
    ASSERT_EQ(settings.calls.size(), 1);
    EXPECT_EQ(settings.calls[0].first, QStringLiteral("openAppSettings"));
}

TEST(NativeM4BridgeTest, ProgressReachesOnlyTheRunningEncodeOfItsTarget)
{
    QList<double> fractions;
    // The handler has to call back into the bridge it is passed to, so it goes through this
    // pointer, which is set once the bridge exists and before the first encode.
    test::ScriptedM4Bridge *scripted = nullptr;
    bool fail = false;
    test::ScriptedM4Bridge bridge([&](const QString &, const Json &arguments) -> Json {
        // Progress is matched by the output path, so the handler echoes the m4aPath it was given
        // as the target.
        const std::string target = arguments["m4aPath"].get<std::string>();
        const QString progress = QStringLiteral("codecProgress");
        // Fractions are limited to 0 to 1: 1.3 is reported as 1.0 and -0.2 as 0.0. They are passed
        // on in order of arrival, even when they fall.
        scripted->handleIncomingCall(progress, Json{{"target", target}, {"fraction", 1.3}});
        scripted->handleIncomingCall(progress, Json{{"target", target}, {"fraction", -0.2}});
        scripted->handleIncomingCall(progress, Json{{"target", target}, {"fraction", 0.4}});
        // Ignored: another target, arguments that are no map, a fraction
        // that is no number, another method.
        scripted->handleIncomingCall(progress, Json{{"target", "/other.m4a"}, {"fraction", 0.5}});
        scripted->handleIncomingCall(progress, Json::array({target, 0.5}));
        scripted->handleIncomingCall(progress, Json{{"target", target}, {"fraction", "0.5"}});
        scripted->handleIncomingCall(QStringLiteral("other"), Json{{"target", target}, {"fraction", 0.5}});
        // Thrown after the progress calls, so a failing encode has reported its fractions before
        // the exception comes out.
        if (fail)
            throw NativeChannelException(QStringLiteral("encoder failed"));
        return Json();
    });
    scripted = &bridge;
    const auto report = [&](double fraction) { fractions.append(fraction); };

    runCoro(bridge.encodeAac(QStringLiteral("/rec/a.wav"), QStringLiteral("/rec/a.m4a"), report));
    EXPECT_EQ(bridge.calls[0].second,
              (Json{{"wavPath", "/rec/a.wav"}, {"m4aPath", "/rec/a.m4a"}, {"progress", true}}));
    // Seven progress calls were made, and only the first three count.
    EXPECT_EQ(fractions, (QList<double>{1.0, 0.0, 0.4}));

    fail = true;
    // Emptied so that the next comparison covers the second encode alone.
    fractions.clear();
    EXPECT_THROW(runCoro(bridge.encodeAac(QStringLiteral("/rec/b.wav"), QStringLiteral("/rec/b.m4a"), report)),
                 NativeChannelException);
    EXPECT_EQ(fractions, (QList<double>{1.0, 0.0, 0.4}));
    // Both registrations ended with their calls, the failed one too.
    for (const char *target : {"/rec/a.m4a", "/rec/b.m4a"})
        bridge.handleIncomingCall(QStringLiteral("codecProgress"), Json{{"target", target}, {"fraction", 0.9}});
    // Still the three fractions of the second encode: the late 0.9 was dropped for both targets.
    EXPECT_EQ(fractions.size(), 3);

    // Without a callback the native side is told so.
    fail = false;
    // The handler sends its progress here too, so the bridge must also cope with progress that
    // nobody listens to.
    runCoro(bridge.encodeAac(QStringLiteral("/rec/c.wav"), QStringLiteral("/rec/c.m4a")));
    EXPECT_EQ(bridge.calls.last().second["progress"], false);
}

TEST(NativeM4BridgeTest, DesktopBridgeFailsEveryCallWithItsChannelError)
{
    DesktopM4Bridge desktop;
    // The two calls return tasks of different types, and wrapping each in a void function lets one
    // list hold both.
    const QList<std::function<void()>> calls{
        [&] { runCoro(desktop.audioDurationSeconds(QStringLiteral("/rec/a.m4a"))); },
        [&] { runCoro(desktop.openAppSettings()); },
    };
    for (const auto &call : calls) {
        try {
            call();
            // Reached only if the call returns normally, which would otherwise let the test pass
            // without any error having been seen.
            ADD_FAILURE() << "answered without a handler";
        } catch (const NativeChannelException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("No handler for kr.norvash/m4"));
        }
    }
}

} // namespace
} // namespace norvash
