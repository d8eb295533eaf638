#pragma once

#include "CoroTest.h"
#include "ui/ModalTestSupport.h"

#include "core/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace norvash::test {

// Lets real I/O run and moves virtual time a second at a time until `done`
// holds, for work that waits on both the network and the clock.
inline bool driveUntil(VirtualClock &clock, const std::function<bool()> &done, int steps = 300)
{
    for (int i = 0; i < steps; ++i) {
        if (waitUntil(done, std::chrono::milliseconds(30)))
            return true;
        clock.advance(std::chrono::seconds(1));
    }
    return done();
}

// Runs `task` as `driveUntil` does and hands back its result.
template<typename T>
std::optional<T> drive(VirtualClock &clock, QCoro::Task<T> task)
{
    auto started = start(std::move(task));
    EXPECT_TRUE(driveUntil(clock, [started] { return started->done; }));
    return started->value;
}

} // namespace norvash::test
