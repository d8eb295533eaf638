/*
 * Drives an in-memory secure store through its coroutine calls, each run to its end by runCoro.
 * One test covers a plain round trip, where an absent key reads as nullopt. The other injects
 * failures in two ways: by call number for one operation, or switched on for an operation until
 * switched off again.
 */
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using Op = InMemorySecureStore::Operation;

TEST(InMemorySecureStore, ReadsWritesAndRemoves)
{
    InMemorySecureStore store;
    EXPECT_EQ(test::runCoro(store.read(QStringLiteral("k"))), std::nullopt);
    test::runCoro(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(test::runCoro(store.read(QStringLiteral("k"))), QStringLiteral("v"));
    test::runCoro(store.remove(QStringLiteral("k")));
    test::runCoro(store.remove(QStringLiteral("k"))); // removing nothing succeeds
    EXPECT_EQ(test::runCoro(store.read(QStringLiteral("k"))), std::nullopt);
}

TEST(InMemorySecureStore, FailsExactlyTheInjectedCalls)
{
    InMemorySecureStore store;
    // Calls are counted from 1 for each operation separately. Writing "1" is write 1 and passes,
    // writing "2" is write 2 and throws, and the write to b is write 3 and passes again.
    store.failCall(Op::Write, 2, QStringLiteral("disk full"));
    store.failCall(Op::Read, 1);

    EXPECT_THROW(test::runCoro(store.read(QStringLiteral("a"))), SecureStoreException);
    test::runCoro(store.write(QStringLiteral("a"), QStringLiteral("1")));
    try {
        test::runCoro(store.write(QStringLiteral("a"), QStringLiteral("2")));
        ADD_FAILURE() << "second write should fail";
    } catch (const SecureStoreException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("disk full"));
    }
    test::runCoro(store.write(QStringLiteral("b"), QStringLiteral("3")));
    EXPECT_EQ(test::runCoro(store.read(QStringLiteral("a"))), QStringLiteral("1")); // the failed write changed nothing
    // Failed calls count too: three writes with the second thrown, two reads with the first
    // thrown.
    EXPECT_EQ(store.callCount(Op::Write), 3);
    EXPECT_EQ(store.callCount(Op::Read), 2);

    store.setFailing(Op::Remove, true);
    EXPECT_THROW(test::runCoro(store.remove(QStringLiteral("a"))), SecureStoreException);
    EXPECT_THROW(test::runCoro(store.remove(QStringLiteral("a"))), SecureStoreException);
    store.setFailing(Op::Remove, false);
    test::runCoro(store.remove(QStringLiteral("a")));
    EXPECT_FALSE(store.values().contains(QStringLiteral("a")));
}
