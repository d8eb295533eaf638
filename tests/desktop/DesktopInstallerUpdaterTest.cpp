/*
 * Runs the installer updater against a scripted local service and checks the file it leaves, the
 * progress it reports and the message of each failure. Every test scripts an answer for a path, or
 * calls the updater directly, then looks at the temporary folder, the recorded fractions or the
 * recorded launches. Downloads go through a real ApiClient whose time limits run on a virtual
 * clock, so a minute's wait takes no real minute. The service must be listening before the client
 * and the updater are built on its address.
 */
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "desktop/updates/DesktopInstallProgress.h"
#include "desktop/updates/InstallerLauncher.h"
#include "desktop/updates/WindowsInstallerUpdater.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

// The fixture's download() passes this for every download, so a file left by a successful one is
// named norvash-setup-1.0.70+70.exe.
const QString kVersion = QStringLiteral("1.0.70+70");

// Byte i is (i * 31 + 7) % 251: 7, 38, 69 and so on, with byte 8 wrapping from 255 to 4. The
// pattern repeats only every 251 bytes, which divides none of the piece sizes used here, so a lost
// or swapped piece changes the content and the digest.
QByteArray installerBytes(int size)
{
    // Leaving the memory unset is fine because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

// toHex() gives lowercase digits; a test that needs the other case converts the result itself.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The installer in pieces, with or without a declared length.
fake::FakeResponse pieces(const QByteArray &bytes, int pieceSize, bool declareLength, int delayMs = 0)
{
    // The body stays empty here because the chunks carry it.
    fake::FakeResponse answer = fake::FakeResponse::text(200, {}, "application/octet-stream");
    // The first piece goes out at once and only the later ones wait delayMs. mid() cuts the last
    // piece short when the size is no multiple: 200 KiB in 16 KiB pieces makes 13, the last of 8
    // KiB.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        answer.chunks.append(fake::FakeChunk{at == 0 ? 0 : delayMs, bytes.mid(at, pieceSize)});
    // Left unset, the client learns no total, and the updater then reports progress without a
    // value.
    if (declareLength)
        answer.streamedLength = bytes.size();
    return answer;
}

// Keeps each program and its arguments in call order instead of starting a process, so a test can
// compare them exactly.
class RecordingInstallerLauncher final : public InstallerLauncher {
public:
    void launchDetached(const QString &program, const QStringList &arguments) override
    {
        starts.append({program, arguments});
    }
    QList<QPair<QString, QStringList>> starts;
};

// The updater against the scripted service on a virtual clock, downloading
// into a temporary folder.
class DesktopInstallerUpdaterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(temporary.isValid());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        // The client's waiting limits follow this clock, which stands still until a test advances
        // it.
        settings.clock = &clock;
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device"), settings);
        // The updater gets the folder through a callback that reads the fixture's temporary
        // directory, so that directory has to outlive it.
        updater = std::make_unique<WindowsInstallerUpdater>(*client, launcher, [this] { return temporary.path(); });
    }

    QString folder() const { return QDir(temporary.path()).filePath(WindowsInstallerUpdater::folderName); }
    // Hidden and system entries are listed too, so that a leftover partial file cannot go
    // unnoticed. A folder that does not exist also gives an empty list, so the emptiness checks
    // accept both outcomes.
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    QUrl address(const QString &path = QStringLiteral("/setup.exe")) const { return QUrl(service.baseUrl() + path); }

    // Not a coroutine itself: it hands on the updater's task. The callback adds to fractions,
    // which is not cleared between downloads of the same test.
    QCoro::Task<QString> download(QUrl uri, QString sha256)
    {
        return updater->download(std::move(uri), std::move(sha256), kVersion,
                                 [this](std::optional<double> fraction) { fractions.append(fraction); });
    }

    // The message of a failed download.
    QString failure(QUrl uri, QString sha256)
    {
        // Only DesktopInstallException counts as the expected failure; another exception leaves
        // this method and fails the test. A download that succeeds is recorded as a failure below
        // and gives an empty string.
        try {
            runCoro(download(std::move(uri), std::move(sha256)));
        } catch (const DesktopInstallException &error) {
            return error.message();
        }
        ADD_FAILURE() << "the download did not fail with a message";
        return QString();
    }

    // Starts a download, waits for `ready`, moves the clock by 60 s and gives
    // the message it failed with.
    QString failureAfterWait(const QString &sha256, const std::function<bool()> &ready)
    {
        std::optional<QString> message;
        // The detached task writes both locals through pointers, so message is read only after the
        // wait for done.
        bool done = false;
        // The lambda captures nothing and takes all it needs as parameters. Those are copied into
        // the coroutine's frame, while captures would die with the temporary lambda object at the
        // first suspension.
        launchDetached([](DesktopInstallerUpdaterTest *self, QString sha, std::optional<QString> *out,
                          bool *finished) -> QCoro::Task<> {
            try {
                auto downloading = self->download(self->address(), sha);
                co_await downloading;
            } catch (const DesktopInstallException &error) {
                *out = error.message();
            }
            *finished = true;
        }(this, sha256, &message, &done), QStringLiteral("download"));
        // The download must already be waiting before the clock moves; otherwise the jump would
        // pass before its limit had begun to count.
        EXPECT_TRUE(test::waitUntil(ready));
        // The limit is crossed in two steps to check both sides of it: still running one second
        // before, ended once the last second is added.
        clock.advance(ApiClient::downloadWaitLimit - 1s);
        EXPECT_FALSE(done) << "gave up before the limit";
        clock.advance(1s);
        EXPECT_TRUE(test::waitUntil([&done] { return done; }));
        // Empty when the download ended without a DesktopInstallException.
        return message.value_or(QString());
    }

    // Members are destroyed in reverse order, so the updater goes first, then the client, and the
    // launcher, folder, service and clock they use go after them. Keep that order when adding
    // members.
    VirtualClock clock;
    fake::FakeService service;
    QTemporaryDir temporary;
    RecordingInstallerLauncher launcher;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<WindowsInstallerUpdater> updater;
    QList<std::optional<double>> fractions;
};

TEST_F(DesktopInstallerUpdaterTest, StreamsTheInstallerToDiskWithRisingProgressAndVerifiesIt)
{
    const QByteArray bytes = installerBytes(200 * 1024);
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) { return pieces(bytes, 16 * 1024, true, 5); });

    // The digest is given in uppercase to show that its case does not matter to the check.
    const QString path = runCoro(download(address(), sha256Of(bytes).toUpper()));

    EXPECT_EQ(path, QDir(folder()).filePath(QStringLiteral("norvash-setup-1.0.70+70.exe")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // Pieces may be joined on the way, so the test asks for at least two reports and not for one
    // per piece.
    ASSERT_GE(fractions.size(), 2);
    for (qsizetype i = 0; i < fractions.size(); ++i) {
        ASSERT_TRUE(fractions[i].has_value());
        EXPECT_GT(*fractions[i], 0.0);
        if (i > 0) {
            // Equal neighbours are allowed; only a step backwards is wrong.
            EXPECT_GE(*fractions[i], *fractions[i - 1]);
        }
    }
    EXPECT_DOUBLE_EQ(*fractions.last(), 1.0);
    // Sent as a plain public download: nothing of the program's own.
    const fake::FakeRequest request = service.requestsTo(QStringLiteral("/setup.exe")).first();
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_FALSE(request.hasHeader("x-request-id"));
    EXPECT_FALSE(request.hasHeader("cookie"));
}

TEST_F(DesktopInstallerUpdaterTest, WithoutADeclaredLengthEveryPieceReportsAnAbsentProgress)
{
    const QByteArray bytes = installerBytes(64 * 1024);
    // The same kind of streamed answer as above, but with no declared length, so there is no total
    // to divide by.
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) { return pieces(bytes, 8 * 1024, false, 5); });

    runCoro(download(address(), sha256Of(bytes)));

    ASSERT_FALSE(fractions.isEmpty());
    for (const std::optional<double> &fraction : fractions)
        EXPECT_FALSE(fraction.has_value());
}

TEST_F(DesktopInstallerUpdaterTest, EachFailureHasItsMessageAndLeavesNoFile)
{
    const QByteArray bytes = installerBytes(32 * 1024);
    const QString digest = sha256Of(bytes);
    struct Case {
        const char *name;
        // A function, so that each request gets a newly built answer.
        std::function<fake::FakeResponse()> answer;
        QString sha256;
        QString message;
    };
    const QList<Case> cases{
        {"not found", [] { return fake::FakeResponse::text(404, "missing"); }, digest,
         QStringLiteral("설치 파일을 받지 못했어요. (404)")},
        {"server error", [] { return fake::FakeResponse::text(503, "busy"); }, digest,
         QStringLiteral("설치 파일을 받지 못했어요. (503)")},
        {"other digest", [&] { return pieces(bytes, 4096, true); }, sha256Of("other"),
         WindowsInstallerUpdater::digestMessage},
        {"dropped before the answer",
         [] {
             fake::FakeResponse answer;
             answer.dropConnection = true;
             return answer;
         },
         digest, WindowsInstallerUpdater::connectionMessage},
        {"dropped inside the body",
         [&] {
             // All the bytes are sent, and the digest would match them. Only the cut before the
             // proper end of the body makes this a failure.
             fake::FakeResponse answer = pieces(bytes, 4096, false);
             answer.dropAfterChunks = true;
             return answer;
         },
         digest, WindowsInstallerUpdater::connectionMessage},
        {"shorter than declared",
         [&] {
             // Sends 1000 of the 32768 declared bytes.
             fake::FakeResponse answer = fake::FakeResponse::text(200, bytes.left(1000), "application/octet-stream");
             answer.declaredLength = bytes.size();
             return answer;
         },
         digest, WindowsInstallerUpdater::connectionMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", QStringLiteral("/setup.exe"), [&c](const fake::FakeRequest &) { return c.answer(); });
        EXPECT_EQ(failure(address(), c.sha256), c.message);
        // Checked after each case, so a leftover is reported under the case that made it.
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
    }
}

// A host that sends more than the largest installer (here 1 MB) is stopped,
// whether it declares the length or keeps streaming without one.
TEST_F(DesktopInstallerUpdaterTest, AnInstallerLargerThanTheLimitIsStoppedAndLeavesNoFile)
{
    // Replaces the fixture's updater with one whose limit is 1 MiB, which keeps the test body
    // small.
    updater = std::make_unique<WindowsInstallerUpdater>(*client, launcher, [this] { return temporary.path(); }, 1 << 20);
    // 1.25 MiB in 64 KiB pieces: the first 16 reach the limit exactly and the 17th passes it.
    const QByteArray bytes = installerBytes((1 << 20) + 256 * 1024);
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "streamed");
        service.on("GET", QStringLiteral("/setup.exe"),
                   [&](const fake::FakeRequest &) { return pieces(bytes, 64 * 1024, declared); });
        // The digest given is the right one, so only the size can be the reason for the failure.
        EXPECT_EQ(failure(address(), sha256Of(bytes)),
                  QStringLiteral("설치 파일이 1MB를 넘어 받기를 멈췄어요. 잠시 후 다시 시도해 주세요."));
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(u',').toStdString();
    }
    // Up to the limit is taken.
    const QByteArray limit = installerBytes(1 << 20);
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) { return pieces(limit, 64 * 1024, true); });
    EXPECT_FALSE(runCoro(download(address(), sha256Of(limit))).isEmpty());
}

TEST_F(DesktopInstallerUpdaterTest, NoHeadWithinAMinuteIsASlowConnection)
{
    service.on("GET", QStringLiteral("/setup.exe"), [](const fake::FakeRequest &) {
        fake::FakeResponse answer = fake::FakeResponse::text(200, "late");
        // Holds back the whole answer, head included. The body matches the digest passed below, so
        // nothing but the wait can fail.
        answer.delayMs = 60'000;
        return answer;
    });
    EXPECT_EQ(failureAfterWait(sha256Of("late"), [this] { return !service.requestsTo(QStringLiteral("/setup.exe")).isEmpty(); }),
              WindowsInstallerUpdater::slowMessage);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(DesktopInstallerUpdaterTest, AMinuteWithoutAPieceIsASlowConnection)
{
    const QByteArray bytes = installerBytes(16 * 1024);
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) {
        fake::FakeResponse answer = pieces(bytes, 8 * 1024, true);
        // The first of the two pieces arrives normally and the second is held back.
        answer.chunks[1].delayMs = 60'000;
        return answer;
    });
    // The first reported fraction shows that a piece has arrived, so the wait that runs out is the
    // one between pieces and not the one for the head.
    EXPECT_EQ(failureAfterWait(sha256Of(bytes), [this] { return !fractions.isEmpty(); }),
              WindowsInstallerUpdater::slowMessage);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(DesktopInstallerUpdaterTest, FollowsFiveRedirectsButNotSix)
{
    const QByteArray bytes = installerBytes(4096);
    // Each hop leads to the one below it and hop 1 to the installer, so /hop/n takes n redirects:
    // 5, 4, 3, 2, 1, then /setup.exe.
    service.on("GET", QStringLiteral("/hop/{n}"), [this](const fake::FakeRequest &request) {
        const int n = request.params.value(QStringLiteral("n")).toInt();
        const QString next = n <= 1 ? QStringLiteral("/setup.exe") : QStringLiteral("/hop/%1").arg(n - 1);
        return fake::FakeResponse::text(302, {}).withHeader("Location", (service.baseUrl() + next).toUtf8());
    });
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) { return pieces(bytes, 4096, true); });

    const QString path = runCoro(download(address(QStringLiteral("/hop/5")), sha256Of(bytes)));
    EXPECT_TRUE(QFile::exists(path));

    EXPECT_EQ(failure(address(QStringLiteral("/hop/6")), sha256Of(bytes)), WindowsInstallerUpdater::connectionMessage);
    // The file of the successful download above is gone as well: a failed attempt does not keep
    // the earlier installer.
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(DesktopInstallerUpdaterTest, NamesTheFileAfterTheVersionWithOnlySafeCharacters)
{
    // Each character outside the accepted set becomes one underscore: the space and the slash of
    // "1.0 /x" give two, and so do the two Korean syllables, counted as characters and not as
    // bytes. Dots stay, but without separators the name remains a single path segment.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("1.0.70+70"), QStringLiteral("norvash-setup-1.0.70+70.exe")},
        {QStringLiteral("1.0 /x"), QStringLiteral("norvash-setup-1.0__x.exe")},
        {QStringLiteral("../..\\a"), QStringLiteral("norvash-setup-.._.._a.exe")},
        {QStringLiteral("2.0.0-rc.1"), QStringLiteral("norvash-setup-2.0.0-rc.1.exe")},
        {QStringLiteral("버전1"), QStringLiteral("norvash-setup-__1.exe")},
    };
    for (const auto &[version, name] : cases)
        EXPECT_EQ(WindowsInstallerUpdater::installerFileName(version), name) << version.toStdString();
}

TEST_F(DesktopInstallerUpdaterTest, EmptiesTheFolderFirstAndRemovesALinkWithoutFollowingIt)
{
    const QByteArray bytes = installerBytes(4096);
    service.on("GET", QStringLiteral("/setup.exe"), [&](const fake::FakeRequest &) { return pieces(bytes, 4096, true); });

    // An earlier download's leftovers.
    ASSERT_TRUE(QDir().mkpath(QDir(folder()).filePath(QStringLiteral("old"))));
    // Placed in a subfolder, so that emptying has to remove directories with their content and not
    // just files.
    QFile stale(QDir(folder()).filePath(QStringLiteral("old/norvash-setup-0.9.exe")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();
    runCoro(download(address(), sha256Of(bytes)));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("norvash-setup-1.0.70+70.exe")});

    // A link of that name to another folder: the link goes, its target stays.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    QFile keep(QDir(elsewhere.path()).filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    // The real folder has to go first, since the link takes its name.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder()));
    runCoro(download(address(), sha256Of(bytes)));
    EXPECT_FALSE(QFileInfo(folder()).isSymLink());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("norvash-setup-1.0.70+70.exe")});
    // Shows both that the target's file was not deleted and that the installer was not written
    // through the link.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

TEST_F(DesktopInstallerUpdaterTest, LaunchesTheInstallerWithTheSilentSwitchesInOrder)
{
    // The file is not created: launching only passes the path on to the recording launcher.
    const QString installer = QDir(temporary.path()).filePath(QStringLiteral("norvash-setup-1.exe"));
    updater->launchSilent(installer);
    ASSERT_EQ(launcher.starts.size(), 1);
    EXPECT_EQ(launcher.starts[0].first, QDir::toNativeSeparators(installer));
    // The lists are compared as a whole, so a missing, extra or reordered switch fails.
    EXPECT_EQ(launcher.starts[0].second,
              (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                           QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS")}));

    // Here the system's package manager installs.
    PackageManagedInstallerLauncher packaged;
    // This launcher must throw instead of returning, so reaching the line after the call is a
    // failure.
    try {
        packaged.launchDetached(installer, WindowsInstallerUpdater::silentSwitches);
        ADD_FAILURE() << "started an installer";
    } catch (const DesktopInstallException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("이 컴퓨터에서는 앱 안에서 설치할 수 없어요. 시스템의 패키지 관리자로 "
                                                  "업데이트해 주세요."));
    }
}

} // namespace
} // namespace norvash
