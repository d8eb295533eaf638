/*
 * Checks the storage of the refresh token and the login marker over an in-memory store, and the
 * probe that tells whether a secure store works. Coroutines are run to their end by test::runCoro,
 * so each step has finished before the store is inspected.
 */
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using SecureTokenStorageOp = InMemorySecureStore::Operation;

TEST(SecureTokenStorage, KeepsTheRefreshTokenAndTheMarkerUnderTheirKeys)
{
    // Both storages share this store, so the test also shows that their keys do not collide.
    auto store = std::make_shared<InMemorySecureStore>();
    SecureTokenStorage tokens(store);
    SecureLoginMarkerStorage marker(store);
    test::runCoro(tokens.writeRefreshToken(QStringLiteral("r-1")));
    test::runCoro(marker.writeUserId(QStringLiteral("user-1")));
    EXPECT_EQ(store->values().value(QStringLiteral("norvash.refresh_token")), QStringLiteral("r-1"));
    EXPECT_EQ(store->values().value(QStringLiteral("norvash.authenticated_user_id")), QStringLiteral("user-1"));
    EXPECT_EQ(test::runCoro(tokens.readRefreshToken()), QStringLiteral("r-1"));
    EXPECT_EQ(test::runCoro(marker.readUserId()), QStringLiteral("user-1"));

    test::runCoro(tokens.deleteRefreshToken());
    test::runCoro(marker.remove());
    EXPECT_TRUE(store->values().isEmpty());
    EXPECT_EQ(test::runCoro(tokens.readRefreshToken()), std::nullopt);
}

TEST(SecureTokenStorage, ProbeIsRemovedWhateverFails)
{
    struct Case {
        const char *name;
        std::optional<SecureTokenStorageOp> failing;
        bool expectThrow;
    };
    const Case cases[] = {
        {"all works", std::nullopt, false},
        {"write fails", SecureTokenStorageOp::Write, true},
        {"read fails", SecureTokenStorageOp::Read, true},
        {"remove fails", SecureTokenStorageOp::Remove, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<InMemorySecureStore>();
        // The fault is set before the probe starts and hits the first call of that operation.
        if (c.failing)
            store->failCall(*c.failing, 1);
        SecureTokenStorage tokens(store);
        if (c.expectThrow) {
            EXPECT_THROW(test::runCoro(tokens.verifyAvailability()), SecureStoreException);
        } else {
            EXPECT_TRUE(test::runCoro(tokens.verifyAvailability()));
        }
        // The removal has to be attempted even after a failed write or read, or a probe value
        // could stay behind.
        EXPECT_EQ(store->callCount(SecureTokenStorageOp::Remove), 1);
        // When the removal itself fails, the probe may remain, so its absence is not checked. An
        // empty failing differs from Remove, so the case without faults is checked too.
        if (c.failing != SecureTokenStorageOp::Remove) {
            EXPECT_FALSE(store->values().contains(QStringLiteral("norvash.secure_storage_probe")));
        }
    }
}

namespace {
// Storage that silently loses what is written (a broken keyring).
class ForgetfulStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override
    {
        ++removes;
        co_return;
    }
    int removes = 0;
};
} // namespace

TEST(SecureTokenStorage, ProbeThatDoesNotReadBackAnswersNo)
{
    auto store = std::make_shared<ForgetfulStore>();
    SecureTokenStorage tokens(store);
    // No operation throws here, so only comparing the value read back can reveal the loss. The
    // answer is false, not an exception, and the probe is still cleaned up once.
    EXPECT_FALSE(test::runCoro(tokens.verifyAvailability()));
    EXPECT_EQ(store->removes, 1);
}
