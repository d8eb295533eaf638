/*
 * Checks how the installation's device id is obtained from secure storage: a stored id is used as
 * it is, and an absent or empty one leads to a second read before a new UUID is made and written.
 * An in-memory store counts reads and writes and can be told to fail, and a hand-written store
 * changes its answer between reads.
 */
#include "account/session/DeviceIdentity.h"
#include "platform/InMemorySecureStore.h"
#include "platform/SecureDeviceIdStore.h"
#include "support/CoroTest.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using Operation = InMemorySecureStore::Operation;

class DeviceIdentityTest : public ::testing::Test {
public:
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    // Keeps the store it was built with. A test that replaces `store` has to build its own
    // identity, or it would go on using the first one.
    DeviceIdentity identity{SecureDeviceIdStore(store)};
    const QString key = QStringLiteral("norvash.installation_device_id");
};

TEST_F(DeviceIdentityTest, AStoredIdIsUsedAndNotWrittenAgain)
{
    // Planting a value this way does not count as a write, so the count below covers getOrCreate
    // alone.
    store->setValue(key, QStringLiteral("5f0c7a52-0f0e-4b8e-9d7c-0d1a2b3c4d5e"));
    EXPECT_EQ(test::runCoro(identity.getOrCreate()), QStringLiteral("5f0c7a52-0f0e-4b8e-9d7c-0d1a2b3c4d5e"));
    EXPECT_EQ(store->callCount(Operation::Write), 0);
    EXPECT_EQ(store->callCount(Operation::Read), 1);
}

TEST_F(DeviceIdentityTest, AnEmptyOrMissingIdIsReplacedByANewVersion4UuidWrittenOnce)
{
    for (const bool storedEmpty : {true, false}) {
        SCOPED_TRACE(storedEmpty ? "stored empty" : "nothing stored");
        // A new store for each pass starts the write count at zero and drops the id made in the
        // pass before.
        store = std::make_shared<InMemorySecureStore>();
        if (storedEmpty)
            store->setValue(key, QString());
        DeviceIdentity fresh{SecureDeviceIdStore(store)};

        const QString id = test::runCoro(fresh.getOrCreate());
        const QUuid uuid(id);
        EXPECT_FALSE(uuid.isNull()) << id.toStdString();
        EXPECT_EQ(uuid.version(), QUuid::Random);
        // Formatting the parsed id again and comparing pins the exact text form, not just that it
        // parses.
        EXPECT_EQ(id, uuid.toString(QUuid::WithoutBraces)); // hyphenated, no braces
        EXPECT_EQ(store->values().value(key), id);
        EXPECT_EQ(store->callCount(Operation::Write), 1);

        // Later starts keep it.
        EXPECT_EQ(test::runCoro(fresh.getOrCreate()), id);
        EXPECT_EQ(store->callCount(Operation::Write), 1);
    }
}

TEST_F(DeviceIdentityTest, AValueThatAppearsOnTheSecondReadIsWrittenBackAndUsed)
{
    // The store answers empty once, then with the id.
    class WakingStore final : public SecureStore {
    public:
        int reads = 0;
        QStringList writes;
        QCoro::Task<std::optional<QString>> read(QString) override
        {
            // The counter goes up before the comparison, so read 1 gives nullopt and read 2
            // onwards gives the id.
            co_return ++reads == 1 ? std::optional<QString>() : std::optional<QString>(QStringLiteral("kept-id"));
        }
        QCoro::Task<> write(QString, QString value) override
        {
            writes.append(value);
            co_return;
        }
        QCoro::Task<> remove(QString) override { co_return; }
    };
    auto waking = std::make_shared<WakingStore>();
    DeviceIdentity late{SecureDeviceIdStore(waking)};
    EXPECT_EQ(test::runCoro(late.getOrCreate()), QStringLiteral("kept-id"));
    // The late value is written back once and no new UUID takes its place.
    EXPECT_EQ(waking->writes, QStringList{QStringLiteral("kept-id")});
}

TEST_F(DeviceIdentityTest, AFailingStoreFailsTheCall)
{
    // A failed read must not pass for a missing id, or a new one could replace the id already
    // stored. A failed write must not hand out an id that was never kept.
    for (const Operation failing : {Operation::Read, Operation::Write}) {
        store = std::make_shared<InMemorySecureStore>();
        store->setFailing(failing, true, QStringLiteral("keychain locked"));
        DeviceIdentity broken{SecureDeviceIdStore(store)};
        EXPECT_THROW(test::runCoro(broken.getOrCreate()), SecureStoreException);
        EXPECT_FALSE(store->values().contains(key));
    }
}

} // namespace
} // namespace norvash
