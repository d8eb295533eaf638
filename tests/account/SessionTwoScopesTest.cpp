// Two program instances sign in to one account of the development service
// through their session coordinators and converge by the passes that their
// own writes schedule.
#include "SessionFixture.h"

#include "account/repositories/MirrorTableColumns.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncWireFormat.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"

#include <QHash>
#include <QMap>

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::SessionInstance;
using test::waitUntil;

// Every mirrored row's payload and deletion time, by table and id.
std::map<std::string, std::string> mirroredState(RepositorySet &set)
{
    std::map<std::string, std::string> state;
    for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
        for (const LocalMirrorRow &row : runCoro(set.all(spec.table, true))) {
            QStringList values;
            for (const auto &[column, kind] : spec.columns)
                values.append(column + u'=' + row.payload.value(column).debugText());
            values.append(QStringLiteral("deleted_at=%1").arg(row.deletedAt ? row.deletedAt->toSecsSinceEpoch() : -1));
            state.emplace(QString(spec.table + u'/' + row.id).toStdString(), values.join(u';').toStdString());
        }
    }
    return state;
}

int dirtyCount(RepositorySet &set)
{
    int dirty = 0;
    for (const QString &table : syncwire::pushableTables())
        dirty += int(runCoro(set.dirtyRows(table)).size());
    return dirty;
}

class SessionTwoScopesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        a = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        b = std::make_unique<SessionInstance>(service.baseUrl(), clock);
        runCoro(a->client->startSignup(email));
        runCoro(a->session->signUp(email, mailed.value(email), password));
        runCoro(b->session->signIn(email, password));
        ASSERT_EQ(a->session->status(), SessionStatus::signedIn);
        ASSERT_EQ(b->session->status(), SessionStatus::signedIn);
        ASSERT_EQ(a->session->userId(), b->session->userId());
        for (SessionInstance *side : {a.get(), b.get()})
            runCoro(side->session->scope()->syncEngine().idle());
    }

    void TearDown() override
    {
        a.reset();
        b.reset();
    }

    // Lets the 3 s debounce of the side's scheduled pass run out and waits for the pass.
    void settle(SessionInstance &side)
    {
        SyncEngine &engine = side.session->scope()->syncEngine();
        clock.advance(SyncEngine::debounceDelay);
        ASSERT_TRUE(waitUntil([&] { return !engine.isSyncing(); }));
        runCoro(engine.idle());
        ASSERT_EQ(engine.status(), SyncStatus::idle) << syncStatusText(engine.status()).toStdString();
    }

    RepositorySet &repositories(SessionInstance &side) { return *side.session->repositories(); }

    const QString email = QStringLiteral("teacher@example.com");
    const QString password = QStringLiteral("password-s3cr3t");
    fake::FakeService service;
    QDateTime serviceNow = QDateTime(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC);
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service,
                                [this](const QString &address, const QString &code) { mailed.insert(address, code); },
                                {30, [this] { return serviceNow; }}};
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};
    std::unique_ptr<SessionInstance> a;
    std::unique_ptr<SessionInstance> b;
};

TEST_F(SessionTwoScopesTest, WritesThroughEachScopeConvergeAndTheLaterEditOfOneRecordIsTheConflict)
{
    ClassesRepository classesA(repositories(*a));
    StudentsRepository studentsA(repositories(*a));
    RecordsRepository recordsA(repositories(*a));
    RecordsRepository recordsB(repositories(*b));
    MemosRepository memosB(repositories(*b));

    ClassEntity homeroom{QStringLiteral("class-1"), 2025, 3, QStringLiteral("3-2")};
    runCoro(classesA.put(homeroom));
    StudentEntity student{QStringLiteral("student-1"), homeroom.id, QStringLiteral("김하늘"), 7};
    runCoro(studentsA.put(student));
    RecordEntity record;
    record.id = QStringLiteral("record-1");
    record.occurredAt = clock.now();
    record.academicYear = 2025;
    record.primaryStudentId = student.id;
    record.body = QStringLiteral("A1");
    runCoro(recordsA.put(record));
    const qint64 revisionA = a->session->dataRevision();
    settle(*a);
    EXPECT_GT(a->session->dataRevision(), revisionA); // the pass raised it too
    // B learns of them on its next pass, asked for by a write of its own.
    MemoEntity memo;
    memo.id = QStringLiteral("memo-1");
    memo.date = QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    memo.content = QStringLiteral("메모");
    runCoro(memosB.put(memo));
    settle(*b);
    // A has nothing to push; its return to the foreground pulls.
    runCoro(a->session->onForeground());
    ASSERT_EQ(mirroredState(repositories(*b)), mirroredState(repositories(*a)));
    ASSERT_EQ(mirroredState(repositories(*a)).size(), 4);

    // Both edit the record from the same version; A's pass comes first (the
    // virtual clock is shared, so B edits only after A's pass, before it pulls).
    RecordEntity editA = record;
    editA.body = QStringLiteral("A2");
    runCoro(recordsA.put(editA));
    settle(*a);
    RecordEntity editB = record;
    editB.body = QStringLiteral("B2");
    runCoro(recordsB.put(editB));
    settle(*b);
    // A's write asks for no pass any more; a foreground return brings it up to date.
    runCoro(a->session->onForeground());

    EXPECT_EQ(mirroredState(repositories(*b)), mirroredState(repositories(*a)));
    for (SessionInstance *side : {a.get(), b.get()}) {
        const auto row = runCoro(repositories(*side).get(QStringLiteral("records"), record.id));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->payload.value(QStringLiteral("body")), MirrorValue(QStringLiteral("A2")));
        EXPECT_EQ(dirtyCount(repositories(*side)), 0);
    }

    EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 1);
    const ConflictPage page = runCoro(a->client->fetchConflicts(1));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().entityTable, QStringLiteral("records"));
    EXPECT_EQ(page.items.first().entityId, record.id);
    const ConflictDetail detail = runCoro(b->client->fetchConflictDetail(page.items.first().id));
    EXPECT_EQ(detail.losingPayload["body"], "B2");
}

} // namespace
} // namespace norvash
