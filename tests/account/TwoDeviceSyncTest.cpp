// Two program instances signed in to one account of the development service
// converge through real sync passes.
#include "DevServiceDevice.h"

#include "account/repositories/MirrorTableColumns.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

using Device = test::DevServiceDevice;

// Every mirrored row's payload and deletion time, by table and id.
QMap<QString, QString> mirroredState(Device &device)
{
    QMap<QString, QString> state;
    for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
        for (const LocalMirrorRow &row : runCoro(device.set->all(spec.table, true))) {
            QStringList values;
            for (const auto &[column, kind] : spec.columns)
                values.append(column + u'=' + row.payload.value(column).debugText());
            values.append(QStringLiteral("deleted_at=%1").arg(row.deletedAt ? row.deletedAt->toSecsSinceEpoch() : -1));
            state.insert(spec.table + u'/' + row.id, values.join(u';'));
        }
    }
    return state;
}

int dirtyCount(Device &device)
{
    int dirty = 0;
    for (const QString &table : syncwire::pushableTables())
        dirty += int(runCoro(device.set->dirtyRows(table)).size());
    return dirty;
}

class TwoDeviceSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listening);
        a = std::make_unique<Device>(QStringLiteral("device-A"), service.baseUrl(), clock);
        b = std::make_unique<Device>(QStringLiteral("device-B"), service.baseUrl(), clock);
        const AuthUser user = dev.signUp(*a);
        runCoro(b->client->login(QString::fromLatin1(dev.kEmail), QString::fromLatin1(dev.kPassword)));
        ASSERT_EQ(b->client->authenticatedUserId(), user.id);
        a->open(user.id);
        b->open(user.id);
    }

    void TearDown() override
    {
        for (Device *device : {a.get(), b.get()})
            device->close();
    }

    test::DevServiceHarness dev;
    fake::FakeService &service = dev.service;
    QDateTime &serviceNow = dev.serviceNow;
    VirtualClock &clock = dev.clock;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

TEST_F(TwoDeviceSyncTest, ConcurrentEditsConvergeWithoutALostUpdateAndPurgesReachBoth)
{
    const QDateTime today(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const QString classId = a->put("classes", {{"academic_year", 2025}, {"grade", 3}, {"name", QStringLiteral("3-2")}});
    const QString studentId = a->put("students", {{"class_id", classId}, {"name", QStringLiteral("김하늘")}, {"number", 7}});
    const QString recordId = a->put("records", {{"kind", QStringLiteral("counsel_unknown")},
                                                {"capture_source", QStringLiteral("typed")},
                                                {"occurred_at", clock.now()},
                                                {"academic_year", 2025},
                                                {"primary_student_id", studentId},
                                                {"body", QStringLiteral("A1")},
                                                {"review_state", QStringLiteral("draft")},
                                                {"ai_fields", Json::object()},
                                                {"sensitive", false},
                                                {"risk_flag", false}});
    const QString memoId = a->put("memos", {{"date", today}, {"content", QStringLiteral("메모")}});
    const QString todoId = a->put("todos", {{"content", QStringLiteral("가정통신문 걷기")}});
    a->sync();
    b->sync();
    ASSERT_EQ(mirroredState(*b), mirroredState(*a));
    ASSERT_EQ(mirroredState(*b).size(), 5);

    // Unsynced, both sides change the record; each makes other changes too.
    a->put("records", {{"body", QStringLiteral("A2")}}, recordId);
    b->put("records", {{"body", QStringLiteral("B2")}}, recordId);
    a->put("memos", {{"content", QStringLiteral("메모 고침")}}, memoId);
    runCoro(b->set->softDelete(QStringLiteral("todos"), todoId, false));
    const auto schedule = [&](Device &device, const char *title) {
        return device.put("schedules", {{"student_id", studentId},
                                        {"type", QStringLiteral("counsel")},
                                        {"title", QString::fromUtf8(title)},
                                        {"starts_at", clock.now().addDays(1)},
                                        {"notify_minutes_before", QList<qint64>{10}},
                                        {"one_tap_record", false}});
    };
    const QString scheduleA = schedule(*a, "A 상담");
    const QString scheduleB = schedule(*b, "B 상담");

    a->sync();
    b->sync();
    a->sync();

    const auto stateA = mirroredState(*a);
    EXPECT_EQ(mirroredState(*b), stateA);
    for (Device *device : {a.get(), b.get()}) {
        const auto record = runCoro(device->set->get(QStringLiteral("records"), recordId));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->payload.value(QStringLiteral("body")), MirrorValue(QStringLiteral("A2")));
        EXPECT_EQ(runCoro(device->set->get(QStringLiteral("memos"), memoId))->payload.value(QStringLiteral("content")),
                  MirrorValue(QStringLiteral("메모 고침")));
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("todos"), todoId))->isDeleted());
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("schedules"), scheduleA)));
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("schedules"), scheduleB)));
        EXPECT_EQ(dirtyCount(*device), 0);
        EXPECT_TRUE(runCoro(device->set->pendingConflictCopies()).isEmpty());
    }

    // B's losing version is kept on the service as an open conflict.
    EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 1);
    const ConflictPage page = runCoro(a->client->fetchConflicts(1));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().entityTable, QStringLiteral("records"));
    EXPECT_EQ(page.items.first().entityId, recordId);
    const ConflictDetail detail = runCoro(a->client->fetchConflictDetail(page.items.first().id));
    EXPECT_EQ(detail.losingPayload["body"], "B2");
    runCoro(b->client->acknowledgeConflict(detail.id));
    EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 0);

    // Past the purge delay the deleted to-do reaches both as a tombstone.
    serviceNow = serviceNow.addDays(31);
    a->sync();
    b->sync();
    for (Device *device : {a.get(), b.get()}) {
        EXPECT_FALSE(runCoro(device->set->get(QStringLiteral("todos"), todoId)));
        const auto tombstones = runCoro(device->db->selectRows(
            QStringLiteral("SELECT entity_id FROM purged_tombstones WHERE entity_table = 'todos'")));
        ASSERT_EQ(tombstones.size(), 1);
        EXPECT_EQ(tombstones.first().text(QStringLiteral("entity_id")), todoId);
    }
    EXPECT_EQ(mirroredState(*b), mirroredState(*a));
}

TEST_F(TwoDeviceSyncTest, TheServiceRefusesStrangersAndRowsItCannotTake)
{
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    ApiClient stranger(std::nullopt, settings);
    EXPECT_THROW(runCoro(stranger.sync(Json{{"changes", Json::object()}})), ApiException);
    EXPECT_THROW(runCoro(stranger.fetchConflictCount()), ApiException);

    Json body = Json::parse(R"({"changes":{
        "memos":[{"id":"m1","date":"2026-03-02","content":5,"deleted_at":null,"version":null}],
        "attachments":[{"id":"a1","version":null}],
        "grades":[{"id":"g1"}]}})");
    const Json answer = runCoro(a->client->sync(body));
    QStringList codes;
    for (const Json &entry : answer["rejected"])
        codes.append(QString::fromStdString(entry["id"].get<std::string>() + ":" + entry["code"].get<std::string>()));
    EXPECT_EQ(codes, (QStringList{QStringLiteral("m1:invalid_row"), QStringLiteral("a1:not_pushable"),
                                  QStringLiteral("g1:not_pushable")}));
    EXPECT_TRUE(answer["changes"].empty());
}

} // namespace
} // namespace norvash
