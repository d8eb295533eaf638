/*
 * Checks how the development service announces a desktop update from a feed file, and how the
 * program's client reads it back. Each test writes a feed into a temporary folder, starts an
 * in-process service with it and fetches the configuration over HTTP. The expected values cover
 * the installer's address and digest, the minimum version in the catalogue and the verdict the
 * program reaches. Malformed feeds are given straight to the file reader without starting a
 * service.
 */
#include "../account/SessionFixture.h"

#include "api/ApiClient.h"
#include "api/AppConfig.h"
#include "api/CatalogConfig.h"
#include "core/Errors.h"
#include "desktop/updates/DesktopUpdateInfo.h"
#include "dev-service/DevServiceState.h"
#include "platform/UrlLauncher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// The length is passed for the second part because it begins with a zero byte, where a plain C
// string would end at once.
const QByteArray kInstaller = QByteArray("MZ stand-in installer bytes ") + QByteArray("\x00\x01\x02", 3);

class DevServiceUpdateFeedTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        write(QStringLiteral("norvash setup 1.0.70.exe"), kInstaller);
    }

    // Opening for writing empties an existing file, so a name can be used again, as the malformed
    // cases do with feed.json. The file is flushed and closed when the function returns.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(folder.path()).filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    // The service with this feed (none: without one), and a program instance.
    void start(std::optional<QByteArray> feed)
    {
        // The order matters: the feed is read first, the state is put on the service, the service
        // listens, and only then is the client built from its base URL.
        fake::DevServiceOptions options;
        if (feed)
            options.updateFeed = fake::DevUpdateFeed::fromFile(write(QStringLiteral("feed.json"), *feed));
        // Sign-up codes arrive through this callback and are kept by address, so a test can look
        // one up right after it asked for it.
        dev = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { codes.insert(email, code); },
            std::move(options));
        ASSERT_TRUE(service.listen());
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
    }

    Json windows()
    {
        // Asks the service each time. A configuration without a Windows entry gives a null value
        // here.
        const AppConfig config = runCoro(instance->client->fetchConfig());
        return config.value(QStringLiteral("desktop.update")).value("windows", Json());
    }

    QByteArray download(const QString &address)
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(address))));
        // A timeout and an HTTP error both end as empty bytes, which is how the test tells that a
        // file is not offered.
        if (!test::waitUntil([&] { return reply->isFinished(); }) || reply->error() != QNetworkReply::NoError)
            return QByteArray();
        return reply->readAll();
    }

    // Members are destroyed from the last to the first: the client goes before the state and the
    // service, and the codes outlive the state that writes to them.
    QTemporaryDir folder;
    fake::FakeService service;
    QHash<QString, QString> codes;
    std::unique_ptr<fake::DevServiceState> dev;
    std::unique_ptr<test::SessionInstance> instance;
};

TEST_F(DevServiceUpdateFeedTest, AFeedFileIsAnnouncedWithItsInstallerAndCatalogueMinimum)
{
    start(QByteArrayLiteral(R"({"latest_version": "1.0.70+70", "min_supported_version": "1.0.0",
        "release_notes": "고쳤어요", "installer": "norvash setup 1.0.70.exe", "catalog_min_windows": "1.0.65"})"));
    const Json feed = windows();
    const QString address = service.baseUrl() + QStringLiteral("/downloads/norvash%20setup%201.0.70.exe");
    // The whole object is compared, so an extra key would fail too. The feed gave no digest, so
    // the one expected here is computed from the installer's bytes.
    EXPECT_EQ(feed, (Json{{"latest_version", "1.0.70+70"},
                          {"min_supported_version", "1.0.0"},
                          {"download_url", json::toStd(address)},
                          {"release_notes", "고쳤어요"},
                          {"sha256", QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256).toHex().toStdString()}}));
    EXPECT_EQ(download(address), kInstaller);
    EXPECT_TRUE(download(service.baseUrl() + QStringLiteral("/downloads/other.exe")).isEmpty());

    // The catalogue is read through a signed-in session, so an account is made first, with the
    // code the callback stored.
    runCoro(instance->client->startSignup(QStringLiteral("t@example.com")));
    runCoro(instance->session->signUp(QStringLiteral("t@example.com"), codes.value(QStringLiteral("t@example.com")),
                                      QStringLiteral("password-s3cr3t")));
    const std::optional<CatalogConfig> catalog = runCoro(instance->session->refreshCatalogConfig());
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->minAppVersion.windows, QStringLiteral("1.0.65"));

    // The program reads it as a required update it may install itself here.
    const DesktopUpdateResult result = DesktopUpdateInfo::fromConfig(
        runCoro(instance->client->fetchConfig()).values(), QStringLiteral("1.0.64+64"), catalog->minAppVersion.windows);
    // Build 1.0.64 is above the feed's minimum of 1.0.0 but below the catalogue's 1.0.65, so it is
    // the catalogue that makes the update required.
    EXPECT_EQ(result.type, DesktopUpdateResultType::required);
    // The download address is plain HTTP on this machine. The same result answers differently once
    // the switch is turned back, so the rule is applied at each call; the switch is static and
    // must end up off for other tests.
    UrlLauncher::setServiceLoopbackHttpAllowed(true);
    EXPECT_TRUE(result.info->canInstallInApp());
    UrlLauncher::setServiceLoopbackHttpAllowed(false);
    EXPECT_FALSE(result.info->canInstallInApp());
}

TEST_F(DevServiceUpdateFeedTest, AGivenDigestIsPassedOnInLowerCase)
{
    start(QByteArrayLiteral(R"({"latest_version": "99.0.0+1", "min_supported_version": "99.0.0+1",
        "installer": "norvash setup 1.0.70.exe", "sha256": "ABC"})"));
    // The value is passed on from the feed, changed only in case: "ABC" is no digest of the
    // installer, yet it is not replaced by a computed one.
    EXPECT_EQ(windows()["sha256"], "abc");
    EXPECT_EQ(windows()["min_supported_version"], "99.0.0+1");
}

TEST_F(DevServiceUpdateFeedTest, WithoutAFeedEveryBuildIsUpToDate)
{
    start(std::nullopt);
    const Json feed = windows();
    EXPECT_EQ(feed, (Json{{"latest_version", "0.0.0"}, {"min_supported_version", "0.0.0"}}));
    const DesktopUpdateResult result = DesktopUpdateInfo::fromConfig(
        runCoro(instance->client->fetchConfig()).values(), QStringLiteral("0.1.0+0"), std::nullopt);
    // With a minimum and latest version of 0.0.0, even build 0.1.0 is ahead of both, and no
    // catalogue minimum is given.
    EXPECT_EQ(result.type, DesktopUpdateResultType::upToDate);
}

TEST_F(DevServiceUpdateFeedTest, AMalformedFeedFileIsRefusedWithItsReason)
{
    // Each feed is paired with a piece of text its error must contain. In the third case the
    // installer "x" does not exist either, yet the complaint expected is the one about the number
    // given for the version.
    const std::pair<const char *, const char *> cases[] = {
        {"[]", "not a JSON object"},
        {R"({"min_supported_version": "1.0.0", "installer": "norvash setup 1.0.70.exe"})", "\"latest_version\" is missing"},
        {R"({"latest_version": 1, "min_supported_version": "1.0.0", "installer": "x"})", "must be a text"},
        {R"({"latest_version": "1.0.1", "min_supported_version": "1.0.0", "installer": "missing.exe"})", "missing.exe"},
    };
    for (const auto &[feed, reason] : cases) {
        const QString path = write(QStringLiteral("feed.json"), QByteArray(feed));
        try {
            fake::DevUpdateFeed::fromFile(path);
            // Runs only if the reader accepted the feed. Another exception type would not be
            // caught below and would fail the test as well.
            ADD_FAILURE() << feed;
        } catch (const FormatException &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QString::fromUtf8(reason))) << error.what();
        }
    }
}

} // namespace
} // namespace norvash
