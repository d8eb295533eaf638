#pragma once

// Waits that fail the test. Qt's QTRY_ macros report to a QTest run only:
// under GoogleTest a wait that timed out returned from the test body quietly
// and the test passed. These process events until the condition holds (the
// limit of test::waitUntil) and fail the test with the values otherwise.

#include "CoroTest.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#define NORVASH_ASSERT_EVENTUALLY(condition)                                                                  \
    ASSERT_TRUE(::norvash::test::waitUntil([&] { return static_cast<bool>(condition); }))                   \
        << "never held: " #condition

#define NORVASH_ASSERT_EVENTUALLY_EQ(actual, expected)                                                        \
    do {                                                                                                      \
        ::norvash::test::waitUntil([&] { return (actual) == (expected); });                                 \
        ASSERT_EQ(actual, expected);                                                                          \
    } while (false)
