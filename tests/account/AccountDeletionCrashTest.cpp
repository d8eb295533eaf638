// A deletion that stops at any clean-up step is finished by the next start:
// the child process deletes an account of the development service and ends
// itself after its n-th step; a new coordinator on the same folder and secure
// store then starts, and nothing of the account may remain.
#include "support/TestPaths.h"
#include "SessionFixture.h"

#include "api/ApiException.h"
#include "dev-service/DevServiceState.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;

const QString kPassword = QStringLiteral("password-s3cr3t");

// The crash points are dealt to three shards, so that each test stays well
// inside its time limit on a busy machine.
constexpr int kShards = 3;

class AccountDeletionCrashTest : public ::testing::Test, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    std::unique_ptr<ApiClient> makeClient()
    {
        auto store = std::make_shared<InMemorySecureStore>();
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        return std::make_unique<ApiClient>(std::nullopt, settings);
    }

    // A new account of the development service; gives its user id.
    QString signUp(const QString &email)
    {
        auto client = makeClient();
        runCoro(client->startSignup(email));
        const AuthUser user = runCoro(client->verifySignup(email, mailed.value(email), kPassword));
        runCoro(client->logout());
        return user.id;
    }

    // Runs the child; gives its exit code and output.
    QPair<int, QString> runChild(const QString &support, const QString &storeFile, const QString &email, int endAfter)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.start(norvash::test::builtProgram(QStringLiteral("norvash-account-deletion-crash-child")),
                    {support, service.baseUrl(), storeFile, email, kPassword, QString::number(endAfter)});
        EXPECT_TRUE(child.waitForStarted(10000));
        EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s));
        return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                QString::fromLocal8Bit(child.readAll())};
    }

    // The secure store as the child left it.
    static std::shared_ptr<InMemorySecureStore> storeFrom(const QString &storeFile)
    {
        auto store = std::make_shared<InMemorySecureStore>();
        QFile file(storeFile);
        if (file.open(QIODevice::ReadOnly))
            if (const auto values = json::tryParse(file.readAll()); values && values->is_object())
                for (auto it = values->begin(); it != values->end(); ++it)
                    store->setValue(QString::fromStdString(it.key()), json::string(it.value()));
        return store;
    }

    // Starts again on the folder and checks that nothing of the account is left.
    void startAgainAndCheck(const QString &support, const QString &storeFile, const QString &userId)
    {
        auto store = storeFrom(storeFile);
        SessionInstance next(service.baseUrl(), clock, store, nullptr,
                             [support](SessionCoordinatorOptions &options) { options.supportDirectory = support; });
        const QString marker = QDir(support).filePath(QStringLiteral("pending_account_cleanup/")
                                                      + AppDatabase::sanitizeUserId(userId) + QStringLiteral(".json"));
        runCoro(next.session->initialize());
        // With the deleted account's credentials still stored, the service
        // refuses its refresh token and the loss of authentication finishes
        // the start.
        EXPECT_TRUE(waitUntil([&] {
            return next.session->status() == SessionStatus::signedOut && !QFileInfo::exists(marker);
        }, 20s));
        EXPECT_FALSE(next.hasStoredToken());
        EXPECT_FALSE(next.hasStoredMarker());
        const QString safeId = AppDatabase::sanitizeUserId(userId);
        QStringList left;
        const QStringList accountPaths{QStringLiteral("audio/") + safeId, QStringLiteral("assets/") + safeId,
                                       QStringLiteral("stt/voice/") + safeId + QStringLiteral(".f32"),
                                       QStringLiteral("stt/voice/") + safeId + QStringLiteral(".json"),
                                       AppDatabase::fileNameForUser(userId),
                                       QStringLiteral("pending_account_cleanup/") + safeId + QStringLiteral(".json")};
        for (const QString &relative : accountPaths)
            if (QFileInfo::exists(QDir(support).filePath(relative)))
                left.append(relative);
        EXPECT_EQ(left, QStringList());
    }

    VirtualClock clock;
    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
};

TEST_P(AccountDeletionCrashTest, EveryCleanUpStepCanBeTheLast)
{
    const int shard = GetParam();
    // A clean run tells how many steps there are.
    QTemporaryDir cleanDir;
    const QString cleanEmail = QStringLiteral("clean@example.com");
    const QString cleanUser = signUp(cleanEmail);
    const QString cleanStore = QDir(cleanDir.path()).filePath(QStringLiteral("store.json"));
    const auto [cleanCode, cleanOutput] = runChild(cleanDir.path(), cleanStore, cleanEmail, 0);
    ASSERT_EQ(cleanCode, 0) << qPrintable(cleanOutput);
    const int steps = cleanOutput.section(QStringLiteral("steps="), 1).trimmed().toInt();
    // The notice, the secure store's changes and the files of the account.
    ASSERT_GE(steps, 8) << qPrintable(cleanOutput);
    if (shard == 0)
        startAgainAndCheck(cleanDir.path(), cleanStore, cleanUser);

    for (int n = 1 + shard; n <= steps; n += kShards) {
        SCOPED_TRACE(QStringLiteral("ended after step %1 of %2").arg(n).arg(steps).toStdString());
        QTemporaryDir dir;
        const QString email = QStringLiteral("crash-%1@example.com").arg(n);
        const QString userId = signUp(email);
        const QString storeFile = QDir(dir.path()).filePath(QStringLiteral("store.json"));
        const auto [code, output] = runChild(dir.path(), storeFile, email, n);
        EXPECT_EQ(code, 77) << qPrintable(output);
        startAgainAndCheck(dir.path(), storeFile, userId);
        // The service has the deletion: the account no longer signs in.
        EXPECT_THROW(runCoro(makeClient()->login(email, kPassword)), ApiException);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, AccountDeletionCrashTest, ::testing::Range(0, kShards));

} // namespace
} // namespace norvash::test
