// A schedule import killed at every step, and at every request the service
// has answered without the program hearing of it, is completed or undone
// from its journal without losing or duplicating a schedule.
#include "support/TestPaths.h"
#include "services/scheduleimport/ImportService.h"

#include "ScheduleImportAccount.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;
using ScheduleImportCrashDevice = test::DevServiceDevice;
using namespace std::chrono_literals;

const QString kScheduleImportCrashJournal = QStringLiteral("5b7f0c3a-9e21-4d68-8c4f-0a1e2d3c4b5a");
constexpr int kRows = 3;

// Where the child dies: at one of the service's own steps, or right after
// the service has answered a request of the given route.
struct CrashPoint {
    const char *label;
    const char *mode; // "import" or "undo"
    const char *step; // the step's name, or "none"
    const char *route = nullptr;
};

const CrashPoint kPoints[] = {
    {"journal-written", "import", "journal-written"},
    {"batch request", "import", "none", "/import-batches"},
    {"batch-answered", "import", "batch-answered"},
    {"row-written", "import", "row-written"},
    {"local-committed", "import", "local-committed"},
    {"sync request", "import", "none", "/sync"},
    {"sync-finished", "import", "sync-finished"},
    {"undo request", "undo", "none", "/import-batches/{id}/undo"},
    {"undo-answered", "undo", "undo-answered"},
};

// A crash point and how the next start goes on: resume the import, or undo
// it. A crash inside an undo is only undone again.
struct CrashCase {
    CrashPoint point;
    bool undo = false;
};

std::vector<CrashCase> crashCases()
{
    std::vector<CrashCase> cases;
    for (const CrashPoint &point : kPoints) {
        if (QByteArrayView(point.mode) == "import")
            cases.push_back({point, false});
        cases.push_back({point, true});
    }
    return cases;
}

class ScheduleImportCrashTest : public ::testing::TestWithParam<CrashCase>, protected test::ScheduleImportAccount {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listening);
        signUpWithStudents({"가온", "나래"});
        device->close();
    }

    // Runs the child on the account's folder; kills it after the service has
    // answered the point's route. Gives the exit code, -1 for a killed child.
    QPair<int, QString> runChild(const CrashPoint &point)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        fake::FakeHandler original;
        if (point.route) {
            const QString route = QString::fromLatin1(point.route);
            original = dev.service.handler("POST", route);
            dev.service.on("POST", route, [&, original](const fake::FakeRequest &request) {
                fake::FakeResponse answer = original(request);
                // Only the pass that carries the batch's schedules.
                const bool pushesBatch = !request.path.endsWith(u"/sync") || request.body.contains(kScheduleImportCrashJournal.toUtf8());
                if (pushesBatch && child.state() == QProcess::Running) {
                    ::kill(pid_t(child.processId()), SIGKILL);
                    child.waitForFinished(10000);
                }
                return answer;
            });
        }
        child.start(norvash::test::builtProgram(QStringLiteral("norvash-schedule-import-crash-child")),
                    {device->folder.path(), dev.service.baseUrl(), QString::fromLatin1(dev.kEmail),
                     QString::fromLatin1(dev.kPassword), kScheduleImportCrashJournal, QString::fromLatin1(point.mode),
                     QString::fromLatin1(point.step)});
        EXPECT_TRUE(child.waitForStarted(10000));
        EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60s));
        if (point.route)
            dev.service.on("POST", QString::fromLatin1(point.route), original);
        return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                QString::fromLocal8Bit(child.readAll())};
    }

    // The batch's schedules on the service, as a fresh device of the account
    // pulls them: live ones and all.
    QPair<int, int> serviceSchedules()
    {
        const auto other = secondDevice();
        other->sync();
        const auto all = runCoro(other->set->readWhere(QStringLiteral("schedules"), {kScheduleImportCrashJournal},
                                                       QStringLiteral("import_batch_id = ?")));
        other->close();
        const int live = int(std::count_if(all.begin(), all.end(), [](const auto &row) { return !row.isDeleted(); }));
        return {live, int(all.size())};
    }

    void recover(const CrashPoint &point, bool undo)
    {
        SCOPED_TRACE(QString(QString::fromLatin1(point.label) + (undo ? u" then undo" : u" then resume")).toStdString());
        const auto [code, output] = runChild(point);
        EXPECT_EQ(code, -1) << qPrintable(output);

        device->open(userId);
        ImportService service(*device->client, device->db, *device->set, *device->engine, Json(), dev.clock);
        if (undo) {
            runCoro(service.undo(kScheduleImportCrashJournal));
        } else {
            EXPECT_EQ(runCoro(service.resume(kScheduleImportCrashJournal)), kScheduleImportCrashJournal);
        }
        const auto after = runCoro(service.journalEntry(kScheduleImportCrashJournal));
        ASSERT_TRUE(after.has_value()) << "the journal is written before anything else";
        EXPECT_EQ(after->state, undo ? ImportJournalState::undone : ImportJournalState::pushed);
        const auto local = runCoro(device->set->readWhere(QStringLiteral("schedules"), {kScheduleImportCrashJournal},
                                                          QStringLiteral("import_batch_id = ?")));
        const int localLive = int(std::count_if(local.begin(), local.end(), [](const auto &r) { return !r.isDeleted(); }));
        EXPECT_EQ(localLive, undo ? 0 : kRows);
        EXPECT_TRUE(runCoro(device->set->dirtyRows(QStringLiteral("schedules"))).isEmpty());
        QSet<QString> ids;
        for (const LocalMirrorRow &row : local)
            ids.insert(row.id);
        EXPECT_EQ(ids.size(), local.size());
        for (const QString &id : std::as_const(ids)) {
            const bool ours = id == ImportService::scheduleId(kScheduleImportCrashJournal, 2) || id == ImportService::scheduleId(kScheduleImportCrashJournal, 3)
                              || id == ImportService::scheduleId(kScheduleImportCrashJournal, 4);
            EXPECT_TRUE(ours) << qPrintable(id);
        }
        device->close();

        const auto [serviceLive, serviceAll] = serviceSchedules();
        EXPECT_EQ(serviceLive, undo ? 0 : kRows);
        EXPECT_LE(serviceAll, kRows) << "no schedule twice on the service";
        // An undo may end a journal whose batch never reached the service.
        const int batches = dev.state.importBatches().batchCount(userId);
        EXPECT_LE(batches, 1);
        EXPECT_TRUE(undo || batches == 1) << batches;
    }

};

TEST_P(ScheduleImportCrashTest, NextStartFinishesFromTheJournal)
{
    recover(GetParam().point, GetParam().undo);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ScheduleImportCrashTest, ::testing::ValuesIn(crashCases()),
                         [](const ::testing::TestParamInfo<CrashCase> &info) {
                             QString name = QString::fromLatin1(info.param.point.label)
                                            + (info.param.undo ? u"_undo" : u"_resume");
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z]")), QStringLiteral("_"));
                             return name.toStdString();
                         });

} // namespace
} // namespace norvash
