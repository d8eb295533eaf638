// Test-only program: signs in to the given service, gives the account a
// recording, an attachment and a voice profile, deletes the account, and ends
// itself with _exit(77) right after its n-th clean-up step, as a crash would.
// The steps are the sign-out notice, every change of the secure store and
// every file removal after the deletion was asked for. Used by
// AccountDeletionCrashTest.
//
//   norvash-account-deletion-crash-child <support dir> <service url> <store file> <e-mail> <password> <end after step n, 0: none>
//
// The secure store lives in <store file> (JSON), so that the next start sees
// what the crash left. Prints "steps=<count>" when it runs to the end.

#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Json.h"
#include "data/AppDatabase.h"
#include "platform/SecureStore.h"
#include "stt/SecureSttEngineStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace norvash;

namespace {

// Stays false during sign-in and while the test data is made, so the store changes made there are
// not counted.
bool g_armed = false;
int g_steps = 0;
// With 0 the program runs to its end and only counts the steps, which tells how many places there
// are to crash at.
int g_endAfter = 0;

// Called after a step has taken effect, so at the exit the disk holds step n and nothing later.
// With n = 3 the first two calls only count and the third ends the process. The counter rises
// inside the condition when n is positive and in the second branch when n is 0, so no call counts
// twice.
void step()
{
    if (!g_armed)
        return;
    if (g_endAfter > 0 && ++g_steps == g_endAfter) {
        // _exit neither flushes the output buffers nor runs destructors. The second is wanted, as
        // a crash would not tidy up either, so the output is flushed by hand.
        std::fflush(stdout);
        _exit(77);
    }
    if (g_endAfter == 0)
        ++g_steps;
}

// A secure store kept in a JSON file, rewritten in full at every change.
class FileSecureStore final : public SecureStore {
public:
    // A file that is missing, unreadable or not a JSON object leaves the store empty, which is how
    // a first start begins.
    explicit FileSecureStore(QString path)
        : m_path(std::move(path))
    {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            if (const auto stored = json::tryParse(file.readAll()); stored && stored->is_object())
                m_values = *stored;
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = m_values.find(key.toStdString());
        if (it == m_values.end())
            co_return std::nullopt;
        co_return json::string(*it);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        m_values[key.toStdString()] = value.toStdString();
        save();
        co_return;
    }
    // Removing a key that is not there also rewrites the file and counts as a step.
    QCoro::Task<> remove(QString key) override
    {
        m_values.erase(key.toStdString());
        save();
        co_return;
    }

private:
    // QSaveFile writes to a temporary file and puts it in place on commit, so the store file is
    // the old one or the new one but never half written. The step is counted only after the
    // commit, so the change is on disk if the process ends there.
    void save()
    {
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(json::dump(m_values)) < 0 || !file.commit())
            throw SecureStoreException(QStringLiteral("Cannot write the store file"));
        step();
    }

    QString m_path;
    Json m_values = Json::object();
};

// Creates the missing folders first. The single byte is mere filler, and false means that the file
// could not be opened or written.
bool writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Signs in, creates the rows and files, arms the counter and then deletes the account. Returns 0
// when the deletion succeeds and 3 on any std::exception; when the chosen step is reached it does
// not return at all.
QCoro::Task<int> run(QStringList args)
{
    const QString support = args.at(0);
    // One store serves the tokens, the login markers and the speech engine setting, so a change to
    // any of them lands in the same file and counts as a step.
    auto store = std::make_shared<FileSecureStore>(args.at(2));
    ApiClientSettings settings;
    settings.baseUrl = args.at(1);
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
    ApiClient client(QStringLiteral("device-crash"), settings);
    SttEngineController engine(client, std::make_shared<SecureSttEngineStorage>(store));

    SessionCoordinatorOptions options;
    options.supportDirectory = support;
    const AccountCleanupFileSystem real = AccountCleanupFileSystem::real();
    // The real removal runs first and the step is counted after it. If the removal throws, no step
    // is counted.
    options.cleanupFiles.removeEntry = [real](const QString &path) {
        real.removeEntry(path);
        step();
    };
    options.cleanupFiles.removeTree = [real](const QString &path) {
        real.removeTree(path);
        step();
    };
    SessionCoordinator session(client, false, engine, options);
    // Each change signal that arrives in the signed-out state counts, so a second one would be a
    // further step.
    QObject::connect(&session, &SessionCoordinator::changed, [&session] {
        if (session.status() == SessionStatus::signedOut)
            step();
    });

    try {
        auto signIn = session.signIn(args.at(3), args.at(4));
        co_await signIn;
        AppDatabase &db = session.scope()->database();
        // The folder and file names below use the sanitized form of the user id, not the id
        // itself.
        const QString safeId = AppDatabase::sanitizeUserId(*session.userId());
        const QString recording = QDir(support).filePath(QStringLiteral("audio/") + safeId + QStringLiteral("/rec.m4a"));
        const QString attachment = QDir(support).filePath(QStringLiteral("assets/") + safeId + QStringLiteral("/a.png"));
        auto rows = db.runStatement(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, created_at, "
                                                   "updated_at) VALUES ('rec-1', 'failed', ?, 0, 0)"),
                                    {recording});
        co_await rows;
        // The attachment row below refers to this record by its id, so the record is inserted
        // first.
        auto record = db.runStatement(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, "
                                                     "occurred_at, academic_year, review_state) VALUES ('r1', 0, "
                                                     "'counsel_unknown', 'typed', 0, 2026, 'draft')"));
        co_await record;
        auto outbox = db.runStatement(QStringLiteral("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, "
                                                     "sha256, size_bytes, content_type, original_filename, ord, state, "
                                                     "created_at) VALUES ('o1', 'r1', 'image', ?, 'h', 1, 'image/png', "
                                                     "'a.png', 0, 'done', 0)"),
                                      {attachment});
        co_await outbox;
        // The first two paths are the ones stored in the rows above, so rows and files belong
        // together. The .f32 and .json files make up the voice profile.
        for (const QString &path : {recording, attachment,
                                    QDir(support).filePath(QStringLiteral("stt/voice/") + safeId + QStringLiteral(".f32")),
                                    QDir(support).filePath(QStringLiteral("stt/voice/") + safeId + QStringLiteral(".json"))})
            if (!writeFile(path))
                throw Exception(QStringLiteral("Cannot write ") + path);

        // From here on steps count. Arming earlier would make the chosen step fall into the
        // preparation.
        g_armed = true;
        auto deletion = session.deleteAccount(args.at(4));
        co_await deletion;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "account deletion failed: %s\n", error.what());
        // The session is disposed of on this path as well, before the coroutine's locals are
        // destroyed.
        session.dispose();
        co_return 3;
    }
    session.dispose();
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program name and six arguments.
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <support dir> <service url> <store file> <e-mail> <password> <end after step n>\n",
                     argv[0]);
        return 2;
    }
    QStringList args;
    // Passes on the first five arguments, so args.at(0) in run is argv[1]. The sixth is read
    // separately as the step number.
    for (int n = 1; n < 6; ++n)
        args.append(QString::fromLocal8Bit(argv[n]));
    // Text that is not a number gives 0, which means running to the end.
    g_endAfter = QString::fromLocal8Bit(argv[6]).toInt();
    int exitCode = 0;
    // Starts the work from within the event loop, since a call to QCoreApplication::exit before
    // exec has no effect.
    QTimer::singleShot(0, &app, [&] {
        // The arguments and the result pointer are parameters because the lambda is a temporary
        // and its captures would be gone after the first suspension. The result itself lives in
        // main, which waits in exec.
        [](QStringList args, int *code) -> QCoro::Task<> {
            auto work = run(args);
            *code = co_await work;
            // Reached when n is 0 or larger than the number of steps that occur, and also after a
            // failure, where the exit code is 3.
            std::printf("steps=%d\n", g_steps);
            std::fflush(stdout);
            QCoreApplication::exit(*code);
        }(args, &exitCode);
    });
    return app.exec();
}
