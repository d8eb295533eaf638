/*
 * Checks that textRecoverySessionId derives a repeatable UUID from an id, whatever the case of its
 * letters.
 */
#include "domain/EntityIds.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(EntityIds, TextRecoverySessionIdIsStableAndIgnoresCase)
{
    const QString lower = QStringLiteral("0f8e9b2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
    // Computed independently: uuid5(7a823320-..., "recording-manual-entry:" + id).
    const QString expected = QStringLiteral("a2ca3e00-b666-5a7e-a42f-67136e9f3694");

    // Comparing against a literal pins the namespace and the name prefix: changing either one
    // breaks this line.
    EXPECT_EQ(textRecoverySessionId(lower), expected);
    EXPECT_EQ(textRecoverySessionId(lower.toUpper()), expected);
    EXPECT_EQ(textRecoverySessionId(lower), textRecoverySessionId(lower));
    EXPECT_NE(textRecoverySessionId(QStringLiteral("another-session")), expected);
}
