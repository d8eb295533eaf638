// Account deletion: the refused password, the sign-out with its notice, the
// clean-up in order, the marker that survives a failed file deletion and the
// later start that finishes the work, the marker's own form, and the paths
// outside the account's folders that are never touched.
#include "SessionFixture.h"

#include "api/ApiException.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;

const QString kAccountDeletionPassword = QStringLiteral("typed-secret-7");

// Creates the missing parent folders first, so a test can name a deep path directly. The result is
// true when the file opened and took every byte; the one-byte default serves files whose existence
// alone matters.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives nullopt, so comparing the result with an expected object
// fails the test instead of throwing.
std::optional<Json> readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return json::tryParse(file.readAll());
}

// Runs real session instances against a scripted service. Tests set the switches among the fields
// to make chosen clean-up steps fail; the hooks installed by makeInstance read them at the moment
// of each call, so they can be changed while an instance is running.
class AccountDeletionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The answer is built per request from the current userId, so a test that needs another
        // account changes the field before signing in. The password is not looked at here.
        service.on("POST", QStringLiteral("/auth/login"), [this](const FakeRequest &) {
            return FakeResponse::json(200, Json{{"access_token", accessTokenFor(userId).toStdString()},
                                                {"refresh_token", "refresh-new"},
                                                {"token_type", "bearer"},
                                                {"user", Json{{"id", userId.toStdString()},
                                                              {"email", "t@example.com"},
                                                              {"display_name", "담임"},
                                                              {"password_must_change", false}}}});
        });
        service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
        service.onJson("GET", QStringLiteral("/config"), 200, Json{{"config", Json::object()}});
        service.onJson("GET", QStringLiteral("/formats"), 200, Json::array());
        service.onJson("GET", QStringLiteral("/me"), 200,
                       Json{{"email", "t@example.com"}, {"display_name", "담임"}, {"school_name", "한빛초"},
                            {"password_must_change", false}, {"has_mobile_device", false}});
        service.onJson("GET", QStringLiteral("/catalog/config"), 200,
                       Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}});
        service.onJson("POST", QStringLiteral("/sync"), 200,
                       Json{{"changes", Json::object()}, {"server_time", "2026-03-02T00:00:00Z"}});
        // Accepts the deletion only with the password the tests sign in with; an unparsable body
        // or one without a password gets the same 401 as a wrong one. The purge_after moment is
        // the source of both the result's purgeAfter and the date in the notice.
        service.on("POST", QStringLiteral("/me/delete"), [this](const FakeRequest &request) {
            const auto body = json::tryParse(request.body);
            if (!body || body->value("password", std::string()) != kAccountDeletionPassword.toStdString())
                return FakeResponse::json(401, Json{{"code", "password_incorrect"},
                                                    {"message", "비밀번호가 맞지 않아요."},
                                                    {"retryable", false}});
            return FakeResponse::json(200, Json{{"deleted_at", "2026-03-03T15:30:00Z"},
                                                {"purge_after", "2026-04-02T15:30:00Z"}});
        });
    }

    // The hooks capture this fixture and read fields declared after the instances. Members are
    // destroyed in reverse order, so without these resets an instance could outlive the switches
    // its hooks read. The later instance goes first because it works in the other one's folder.
    void TearDown() override
    {
        later.reset();
        instance.reset();
    }

    // A program instance whose clean-up file operations go through the
    // test's seam; `support` (when given) is another instance's folder.
    std::unique_ptr<SessionInstance> makeInstance(const QString &support = QString(),
                                                  std::shared_ptr<InMemorySecureStore> store = {})
    {
        // A null store is passed on as it is. An empty `support` leaves the directory already in
        // the options.
        return std::make_unique<SessionInstance>(
            service.baseUrl(), clock, std::move(store), nullptr, [this, support](SessionCoordinatorOptions &options) {
                if (!support.isEmpty())
                    options.supportDirectory = support;
                // Fails only the query for recording paths, and only while the switch is on. The
                // matching query for attachments is untouched, which lets a test show that one
                // failure does not stop the other.
                options.statementHook = [this](const QString &sql) {
                    if (failCollection && sql.startsWith(QLatin1String("SELECT file_path FROM recording_outbox_rows")))
                        throw Exception(QStringLiteral("no such column"));
                };
                // Each hook holds its own copy of the real operations, so it can still do the work
                // after the option's function has been replaced.
                const AccountCleanupFileSystem real = AccountCleanupFileSystem::real();
                options.cleanupFiles.removeEntry = [this, real](const QString &path) {
                    // Recorded before the refusal is decided, so a removal that then fails is
                    // listed too.
                    onRemoval(path);
                    if (failRemoval && failRemoval(path))
                        throw Exception(QStringLiteral("The file is in use"));
                    real.removeEntry(path);
                };
                // Folder removals are recorded but never refused here: failRemoval is asked about
                // single entries alone.
                options.cleanupFiles.removeTree = [this, real](const QString &path) {
                    onRemoval(path);
                    real.removeTree(path);
                };
                options.cleanupFiles.listFolder = [this, real](const QString &folder) {
                    if (failListing)
                        throw Exception(QStringLiteral("Permission denied"));
                    return real.listFolder(folder);
                };
            });
    }

    // Needs `instance` to be set, since paths are noted relative to its folder. The callback is
    // moved out and the field cleared before it runs, so it is called once even if it leads to
    // another removal.
    void onRemoval(const QString &path)
    {
        removals.append(QDir(support()).relativeFilePath(path));
        if (onFirstRemoval) {
            auto once = std::move(onFirstRemoval);
            onFirstRemoval = nullptr;
            once();
        }
    }

    SessionCoordinator &session() { return *instance->session; }
    QString support() const { return instance->supportDirectory; }
    QString at(const QString &relative) const { return QDir(support()).filePath(relative); }
    QString safeId() const { return AppDatabase::sanitizeUserId(userId); }
    QString databasePath() const { return at(AppDatabase::fileNameForUser(userId)); }
    QString markerPath() const { return at(QStringLiteral("pending_account_cleanup/") + safeId() + QStringLiteral(".json")); }

    // Signs in and gives the account a recording, an attachment and a voice
    // profile, with the outbox rows that name the first two.
    void signInWithFiles()
    {
        // Replaces any earlier instance; the support folder, and with it every path built below,
        // belongs to the new one.
        instance = makeInstance();
        runCoro(session().signIn(QStringLiteral("t@example.com"), kAccountDeletionPassword));
        AppDatabase &db = session().scope()->database();
        recording = at(QStringLiteral("audio/") + safeId() + QStringLiteral("/rec.m4a"));
        attachment = at(QStringLiteral("assets/") + safeId() + QStringLiteral("/a.png"));
        // The clean-up learns of this file in two ways: from the path in this row and from the
        // account's audio folder. Tests that break the query rely on the second.
        runCoro(db.runStatement(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, created_at, "
                                               "updated_at) VALUES ('rec-1', 'failed', ?, 0, 0)"),
                                {recording}));
        // The attachment row below names record r1, so the record is inserted first.
        runCoro(db.runStatement(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, "
                                               "occurred_at, academic_year, review_state) VALUES ('r1', 0, "
                                               "'counsel_unknown', 'typed', 0, 2026, 'draft')")));
        runCoro(db.runStatement(QStringLiteral("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, "
                                               "size_bytes, content_type, original_filename, ord, state, created_at) "
                                               "VALUES ('o1', 'r1', 'image', ?, 'h', 1, 'image/png', 'a.png', 0, 'done', 0)"),
                                {attachment}));
        // The voice profile has no outbox row, so its two files have to be found from the
        // account's id.
        for (const QString &path : {recording, attachment,
                                    at(QStringLiteral("stt/voice/") + safeId() + QStringLiteral(".f32")),
                                    at(QStringLiteral("stt/voice/") + safeId() + QStringLiteral(".json"))})
            ASSERT_TRUE(writeFile(path));
    }

    // Looks at seven paths: the recording, the attachment, their two folders, the two voice files
    // and the database. An untouched account therefore gives 7 entries and a fully cleaned one an
    // empty list. The marker is not among them and is checked separately.
    QStringList accountFilesLeft() const
    {
        QStringList left;
        for (const QString &path : {recording, attachment, at(QStringLiteral("audio/") + safeId()),
                                    at(QStringLiteral("assets/") + safeId()),
                                    at(QStringLiteral("stt/voice/") + safeId() + QStringLiteral(".f32")),
                                    at(QStringLiteral("stt/voice/") + safeId() + QStringLiteral(".json")), databasePath()})
            if (QFileInfo::exists(path))
                left.append(QDir(support()).relativeFilePath(path));
        return left;
    }

    // 15:30 UTC is 00:30 of the next day in Seoul, so a date worked out in the wrong zone differs
    // by a day.
    VirtualClock clock{QDateTime(QDate(2026, 3, 3), QTime(15, 30), Qt::UTC)};
    fake::FakeService service;
    LogCapture logs;
    // Goes into the login answer, the access token and the expected paths, so it must have its
    // final value before sign-in.
    QString userId = QStringLiteral("teacher-1");
    std::unique_ptr<SessionInstance> instance;
    // A second program start on the folder of `instance`, which stays alive because the path
    // helpers ask it for that folder.
    std::unique_ptr<SessionInstance> later;
    QString recording;
    QString attachment;
    // Files and folders in the order their removal was tried, refused ones included.
    QStringList removals;
    std::function<void()> onFirstRemoval;
    // Returns true for a path whose removal is to throw; while unset, nothing is refused.
    std::function<bool(const QString &)> failRemoval;
    bool failListing = false;
    // Read by the statement hook on the database's thread.
    std::atomic<bool> failCollection{false};
};

TEST_F(AccountDeletionTest, AWrongPasswordChangesNothing)
{
    signInWithFiles();
    // Kept to show that the scope after the refusal is the very same one, not one closed and
    // opened again.
    const AccountScopeTokenPtr token = session().scope()->token();

    try {
        runCoro(session().deleteAccount(QStringLiteral("wrong")));
        ADD_FAILURE() << "the deletion succeeded";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.code().value_or(QString()), QStringLiteral("password_incorrect"));
    }
    EXPECT_EQ(session().status(), SessionStatus::signedIn);
    ASSERT_TRUE(session().scope().has_value());
    EXPECT_TRUE(session().scope()->sameTokenAs(token));
    // The whole folder must be missing, not just the marker: nothing is prepared on disk before
    // the service has accepted the password.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("pending_account_cleanup"))));
    EXPECT_TRUE(instance->hasStoredToken());
    EXPECT_TRUE(instance->hasStoredMarker());
    EXPECT_EQ(accountFilesLeft().size(), 7);
    EXPECT_EQ(session().takeAccountDeletionNotice(), std::nullopt);
}

TEST_F(AccountDeletionTest, SignsOutTellsListenersThenClearsCredentialsScopeCacheAndFilesInThatOrder)
{
    signInWithFiles();
    const QString cache = at(QStringLiteral("attachment_cache"));
    // The cache needs a file in it, since its disappearance is what shows at the first removal
    // that it was cleared.
    ASSERT_TRUE(writeFile(QDir(cache).filePath(safeId() + QStringLiteral("/cached.png"))));
    // Holding the database keeps the object alive after the scope has ended, so that isClosed can
    // still be asked.
    const std::shared_ptr<AppDatabase> database = session().scope()->sharedDatabase();

    // What was true at one moment of the deletion; taken at the sign-out notice and again just
    // before the first file removal. The second use differs: credentialsStored there covers the
    // token or the login marker, and filesLeft stands for the attachment cache alone.
    struct Seen {
        bool signedOut = false;
        bool markerWritten = false;
        bool credentialsStored = false;
        bool databaseOpen = false;
        QStringList filesLeft;
    };
    std::optional<Seen> atNotice;
    const QMetaObject::Connection watching = QObject::connect(&session(), &SessionCoordinator::changed, [&] {
        // The signal may come more than once. Only the first one that finds the session signed out
        // counts, since later ones could already see clean-up done.
        if (atNotice || session().status() != SessionStatus::signedOut)
            return;
        atNotice = Seen{true, QFileInfo::exists(markerPath()), instance->hasStoredToken(), !database->isClosed(),
                        accountFilesLeft()};
    });
    std::optional<Seen> atFirstRemoval;
    // Runs inside the removal hook, before the real operation, so it sees the state in which the
    // first file is still untouched.
    onFirstRemoval = [&] {
        atFirstRemoval = Seen{session().status() == SessionStatus::signedOut, QFileInfo::exists(markerPath()),
                              instance->hasStoredToken() || instance->hasStoredMarker(), !database->isClosed(),
                              QStringList{QFileInfo::exists(cache) ? cache : QString()}};
    };

    const AccountDeletionResult result = runCoro(session().deleteAccount(kAccountDeletionPassword));
    // The lambda refers to local variables, while the session lives on until TearDown.
    QObject::disconnect(watching);

    EXPECT_EQ(result.purgeAfter, QDateTime(QDate(2026, 4, 2), QTime(15, 30), Qt::UTC));
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
    EXPECT_FALSE(session().scope().has_value());

    // Listeners hear of the sign-out once the marker is written, before any clean-up.
    ASSERT_TRUE(atNotice.has_value());
    EXPECT_TRUE(atNotice->markerWritten);
    EXPECT_TRUE(atNotice->credentialsStored);
    EXPECT_TRUE(atNotice->databaseOpen);
    EXPECT_EQ(atNotice->filesLeft.size(), 7);

    // Credentials, scope and attachment cache are gone before the first file.
    ASSERT_TRUE(atFirstRemoval.has_value());
    EXPECT_FALSE(atFirstRemoval->credentialsStored);
    EXPECT_FALSE(atFirstRemoval->databaseOpen);
    // One entry, which would be the cache's path if the cache were still there.
    EXPECT_EQ(atFirstRemoval->filesLeft, QStringList{QString()});

    // Whether SQLite's -wal and -shm files are among the removals is left open, so they are
    // dropped before the order is compared.
    QStringList accountRemovals;
    for (const QString &removal : std::as_const(removals))
        if (!removal.endsWith(QLatin1String("-wal")) && !removal.endsWith(QLatin1String("-shm")))
            accountRemovals.append(removal);
    // Files named by outbox rows go first, then the account's folders, the voice profile and the
    // database. The marker comes last, so an interruption anywhere earlier leaves it for the next
    // start. The attachment cache is absent because it is not cleared through these hooks.
    EXPECT_EQ(accountRemovals,
              (QStringList{QStringLiteral("audio/teacher-1/rec.m4a"), QStringLiteral("assets/teacher-1/a.png"),
                           QStringLiteral("audio/teacher-1"), QStringLiteral("assets/teacher-1"),
                           QStringLiteral("stt/voice/teacher-1.f32"), QStringLiteral("stt/voice/teacher-1.json"),
                           QStringLiteral("norvash_teacher-1.db"), QStringLiteral("pending_account_cleanup/teacher-1.json")}));
    EXPECT_EQ(accountFilesLeft(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(markerPath()));

    // Under TZ=Asia/Seoul the purge moment is already the next day.
    EXPECT_EQ(session().takeAccountDeletionNotice(), QStringLiteral("2026년 4월 3일 이후 영구 삭제돼요."));
    // Taking the notice also clears it, so it is shown once.
    EXPECT_EQ(session().takeAccountDeletionNotice(), std::nullopt);
}

TEST_F(AccountDeletionTest, AFailedDatabaseDeletionKeepsTheMarkerForTheNextStart)
{
    // One retry after a deletion whose database file could not be removed; the rows differ in who
    // is signed in by then.
    struct Case {
        const char *label;
        // The user id the next start restores, or none.
        std::optional<QString> currentUser;
        // False when the restored user is the deleted account: its database is then in use again
        // and must stay, yet the marker still goes.
        bool databaseDeleted;
    };
    const QList<Case> cases{
        {"no user", std::nullopt, true},
        {"another user", QStringLiteral("teacher-2"), true},
        {"the deleted account itself", QStringLiteral("teacher-1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        removals.clear();
        signInWithFiles();
        // Refuses the database file alone, so the rest of the clean-up can be seen to go on past
        // the failure.
        failRemoval = [this](const QString &path) { return path == databasePath(); };
        // A failing collection query is printed and the next table is still collected.
        failCollection = true;
        // Drops lines from the sign-in and from earlier rounds, so those found below come from
        // this deletion.
        logs.clear();
        runCoro(session().deleteAccount(kAccountDeletionPassword));
        failCollection = false;
        EXPECT_TRUE(logs.contains(QStringLiteral("Deleted-account recording_outbox_rows path collection failed: ")));
        EXPECT_TRUE(logs.contains(QStringLiteral("Deleted-account path cleanup failed for ") + databasePath()
                                  + QStringLiteral(": The file is in use")));
        // The recording is gone as well, although its query failed: removing the account's audio
        // folder took it.
        EXPECT_EQ(accountFilesLeft(), QStringList{QStringLiteral("norvash_teacher-1.db")});
        const std::optional<Json> marker = readJson(markerPath());
        ASSERT_TRUE(marker.has_value());
        // The marker lists what the queries gave, not what is still on disk. The attachment stays
        // in it though its file is removed, the recording was never collected, and the database is
        // not listed because its name follows from the account id.
        EXPECT_EQ(*marker, (Json{{"account_id", "teacher-1"}, {"paths", Json::array({attachment.toStdString()})}}));

        failRemoval = nullptr;
        runCoro(session().retryPendingAccountCleanup(c.currentUser));
        EXPECT_EQ(QFileInfo::exists(databasePath()), !c.databaseDeleted);
        EXPECT_FALSE(QFileInfo::exists(markerPath()));
        // Ends this round's instance before the next round creates its own.
        instance.reset();
    }
}

TEST_F(AccountDeletionTest, TheNextStartFinishesTheCleanUpWithoutTheDeletedAccountsCredentials)
{
    // Under 022 a file created without special care would get 0644 and a folder 0755. The checks
    // for 0600 and 0700 therefore cannot pass just because the test runs with a stricter umask.
    const mode_t umask = ::umask(022);
    signInWithFiles();
    failRemoval = [this](const QString &path) { return path == databasePath(); };
    runCoro(session().deleteAccount(kAccountDeletionPassword));
    ::umask(umask);
    ASSERT_TRUE(QFileInfo::exists(markerPath()));
    failRemoval = nullptr;
    // The marker names the account's files: the user's alone.
    for (const auto &[path, mode] : {std::pair{markerPath(), mode_t(0600)},
                                     std::pair{QFileInfo(markerPath()).absolutePath(), mode_t(0700)},
                                     std::pair{support(), mode_t(0700)}}) {
        // The mask drops the file type bits and keeps the permissions together with the set-id and
        // sticky bits.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << path.toStdString();
    }

    // A new program start on the same folder with the stored credentials gone.
    later = makeInstance(support());
    // No retry is called here: initialize itself has to pick up the marker, even though it finds
    // nobody to sign in.
    runCoro(later->session->initialize());
    EXPECT_EQ(later->session->status(), SessionStatus::signedOut);
    // Looks in the folder of `instance`, which is the one `later` was given.
    EXPECT_EQ(accountFilesLeft(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(markerPath()));
}

TEST_F(AccountDeletionTest, AMarkerWrittenAgainKeepsTheEarlierPathsFirstWithoutDuplicates)
{
    // Contains a slash and a dot, which both become underscores in file names: "a/b.c" gives
    // "a_b_c". Inside the marker the id stays as it was.
    userId = QStringLiteral("a/b.c");
    signInWithFiles();
    ASSERT_EQ(safeId(), QStringLiteral("a_b_c"));
    ASSERT_TRUE(QFileInfo::exists(at(QStringLiteral("norvash_a_b_c.db"))));
    const QString earlier = at(QStringLiteral("audio/a_b_c/earlier.m4a"));
    // A marker left by an earlier attempt. The attachment is in it and will also be collected
    // again from the database, while the recording will be new.
    ASSERT_TRUE(writeFile(markerPath(), json::dump(Json{{"account_id", "a/b.c"},
                                                        {"paths", Json::array({earlier.toStdString(),
                                                                               attachment.toStdString()})}})));
    // Keeps the database, and so the marker, in place; a complete clean-up would delete the marker
    // before it could be read.
    failRemoval = [this](const QString &path) { return path == databasePath(); };

    runCoro(session().deleteAccount(kAccountDeletionPassword));

    // The two earlier paths keep their places, the attachment is not added a second time, and the
    // recording is appended: two old and two collected paths make three.
    EXPECT_EQ(readJson(markerPath()),
              (Json{{"account_id", "a/b.c"},
                    {"paths", Json::array({earlier.toStdString(), attachment.toStdString(), recording.toStdString()})}}));
    EXPECT_EQ(accountFilesLeft(), QStringList{QStringLiteral("norvash_a_b_c.db")});
}

TEST_F(AccountDeletionTest, PlantedOrDamagedMarkersAreReadStrictlyAndOnlyTheirTextPathsCount)
{
    // Nobody signs in, so what happens below follows from the marker files alone.
    instance = makeInstance();
    const QString folder = at(QStringLiteral("pending_account_cleanup"));
    const QString goneFile = at(QStringLiteral("audio/gone/one.m4a"));
    const QString goneDatabase = at(QStringLiteral("norvash_gone.db"));
    ASSERT_TRUE(writeFile(goneFile));
    // Not listed in the marker's paths; it has to go because of the account id.
    ASSERT_TRUE(writeFile(goneDatabase));
    // Numbers and nested lists are dropped; the text path still goes.
    const QString mixed = QDir(folder).filePath(QStringLiteral("gone.json"));
    // Two of the three entries are not text. They must neither make the whole marker invalid nor
    // keep it from being removed afterwards.
    ASSERT_TRUE(writeFile(mixed, json::dump(Json{{"account_id", "gone"},
                                                 {"paths", Json::array({1, Json::array({"x"}), goneFile.toStdString()})}})));
    // Damaged markers stay and are reported.
    struct Damaged {
        QString name;
        QByteArray bytes;
        QString reason;
    };
    // The first two are valid JSON with a field of the wrong type, the last is cut off in the
    // middle.
    const QList<Damaged> damaged{
        {QStringLiteral("number-id.json"), R"({"account_id": 5, "paths": []})", QStringLiteral("Invalid account cleanup marker")},
        {QStringLiteral("text-paths.json"), R"({"account_id": "x", "paths": "a"})", QStringLiteral("Invalid account cleanup marker")},
        {QStringLiteral("not-json.json"), "{account", QString()},
    };
    for (const Damaged &d : damaged)
        ASSERT_TRUE(writeFile(QDir(folder).filePath(d.name), d.bytes));
    // Not markers: another extension and a subfolder.
    const QString otherFile = at(QStringLiteral("audio/other/keep.m4a"));
    ASSERT_TRUE(writeFile(otherFile));
    // A well-formed marker for the account "other". If either copy were read, the clean-up would
    // take that account's audio folder, so keep.m4a tells whether they were ignored.
    const QByteArray otherMarker = json::dump(Json{{"account_id", "other"}, {"paths", Json::array()}});
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("other.txt")), otherMarker));
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("sub/other.json")), otherMarker));

    runCoro(instance->session->retryPendingAccountCleanup(std::nullopt));

    EXPECT_FALSE(QFileInfo::exists(goneFile));
    EXPECT_FALSE(QFileInfo::exists(goneDatabase));
    EXPECT_FALSE(QFileInfo::exists(mixed));
    // The valid marker was finished in the same pass, so a damaged one is reported without ending
    // the scan.
    for (const Damaged &d : damaged) {
        const QString path = QDir(folder).filePath(d.name);
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(d.name);
        EXPECT_TRUE(logs.contains(QStringLiteral("Pending account cleanup failed for ") + path + QStringLiteral(": ") + d.reason))
            << qPrintable(d.name);
    }
    EXPECT_TRUE(QFileInfo::exists(otherFile));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("other.txt"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("sub/other.json"))));
}

TEST_F(AccountDeletionTest, PathsOutsideTheAccountsFoldersAreSkippedAndDoNotKeepTheMarker)
{
    instance = makeInstance();
    QTemporaryDir outside;
    const QString outsideFile = QDir(outside.path()).filePath(QStringLiteral("lesson-plan.hwp"));
    ASSERT_TRUE(writeFile(outsideFile));
    // A link inside the account's folder that leads outside it.
    const QString link = at(QStringLiteral("audio/gone/link"));
    QDir().mkpath(at(QStringLiteral("audio/gone")));
    // The path through this link starts with the account's own folder, so comparing text would let
    // it pass; only resolving the link shows that it leads outside.
    ASSERT_TRUE(QFile::link(outside.path(), link));
    const QString throughLink = QDir(link).filePath(QStringLiteral("lesson-plan.hwp"));
    // Another account's database in the same support folder: lying inside that folder is not
    // enough for a path to be removed.
    const QString sibling = at(QStringLiteral("norvash_other.db"));
    ASSERT_TRUE(writeFile(sibling));
    const QString marker = at(QStringLiteral("pending_account_cleanup/gone.json"));
    // Four absolute paths that must be skipped and one relative one, which the check of the log
    // below leaves out.
    ASSERT_TRUE(writeFile(marker, json::dump(Json{{"account_id", "gone"},
                                                  {"paths", Json::array({outside.path().toStdString(),
                                                                         outsideFile.toStdString(),
                                                                         throughLink.toStdString(),
                                                                         sibling.toStdString(), "relative/path"})}})));

    runCoro(instance->session->retryPendingAccountCleanup(std::nullopt));

    // Also covers the entry that goes through the link, since both name the same file.
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    EXPECT_TRUE(QFileInfo::exists(sibling));
    for (const QString &path : {outside.path(), outsideFile, throughLink, sibling})
        EXPECT_TRUE(logs.contains(QStringLiteral("Deleted-account path outside the account's folders skipped: ") + path))
            << qPrintable(path);
    // The account's own folder went, the link with it but not what it led to.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("audio/gone"))));
    // A skipped path does not count as a failed one. Otherwise a marker with such an entry would
    // be tried again at every start.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(AccountDeletionTest, AnUnreadableMarkerFolderIsPrintedAndTheStartGoesOn)
{
    instance = makeInstance();
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("pending_account_cleanup"))));
    // The listing hook reads this when called, so it takes effect on the instance made above.
    failListing = true;
    // The listing error has to be caught inside initialize; if it came out here, the test would
    // fail before the checks below.
    runCoro(session().initialize());
    EXPECT_TRUE(logs.contains(QStringLiteral("Pending account cleanup scan failed: Permission denied")));
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
}

} // namespace
} // namespace norvash::test
