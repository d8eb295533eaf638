// The development service seals a record's body the first time it receives
// it and sends the seal back in sync; rows the service makes itself reach the
// program the same way.
#include "DevServiceTeacherFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "data/RecordQueries.h"
#include "domain/RecordIntegrity.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Runs the program and the development service side by side. putRecord writes on the program's
// side only, sync carries rows both ways, and record reads what the program then holds, so a test
// must sync before it looks for anything the service adds.
class RecordSealDevServiceTest : public test::DevServiceTeacherFixture {
protected:
    // 06:00 UTC is 15:00 in Seoul on the same day, well away from a change of year, so the first
    // records are numbered under 2025.
    RecordSealDevServiceTest() : DevServiceTeacherFixture(QDateTime(QDate(2025, 3, 12), QTime(6, 0), Qt::UTC)) { }

    AccountScope scope() const { return *instance->session->scope(); }
    QString userId() const { return scope().userId(); }
    void sync() { runCoro(scope().syncEngine().syncForRemoteSignal()); }
    RecordQueryItem record(const QString &id)
    {
        const auto item = runCoro(RecordQueries(scope().sharedDatabase()).recordById(id));
        // A missing record fails the test here but still returns an empty item, so the caller can
        // go on without dereferencing an empty optional. ASSERT_TRUE would not compile in a
        // function that returns a value.
        EXPECT_TRUE(item.has_value());
        return item.value_or(RecordQueryItem());
    }

    // The academic year is fixed at 2025 whatever the service's clock says, which lets the
    // numbering test show that record numbers do not follow this column.
    QString putRecord(const QString &body)
    {
        RepositorySet &set = scope().repositories();
        return runCoro(set.put(QStringLiteral("records"),
                               {{QStringLiteral("kind"), QStringLiteral("observation")},
                                {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                {QStringLiteral("occurred_at"), clock.now()},
                                {QStringLiteral("academic_year"), 2025},
                                {QStringLiteral("body"), body},
                                {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                                {QStringLiteral("ai_fields"), Json::object()},
                                {QStringLiteral("sensitive"), false},
                                {QStringLiteral("risk_flag"), false}},
                               set.newUuid(), false));
    }

};

TEST_F(RecordSealDevServiceTest, FirstReceiptSealsTheBodyAndEditsLeaveTheSeal)
{
    const QString id = putRecord(QStringLiteral("  관찰 내용\r\n둘째 줄 \n"));
    sync();
    RecordQueryItem item = record(id);
    // Must stop the test when it fails, because first() below needs a list that is not empty.
    ASSERT_EQ(item.seals.size(), 1);
    const RecordSealItem seal = item.seals.first();
    EXPECT_EQ(seal.kind, QStringLiteral("original"));
    // The body was written with a Windows line break and ended in a space and a newline. The seal
    // matches the text with a plain line break and a trimmed end, while the two leading spaces
    // still count.
    EXPECT_EQ(seal.sha256, canonicalBodySha256(QStringLiteral("  관찰 내용\n둘째 줄")));
    EXPECT_TRUE(canonicalBodyMatchesSeal(item.body, seal.sha256));
    EXPECT_EQ(item.revisionCount, 0);
    EXPECT_EQ(item.recordNo, QStringLiteral("2025-0001"));

    // The service keeps the seal as a row of its own.
    const std::optional<Json> stored = state->sync().serviceRow(userId(), QStringLiteral("record_seals"), seal.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["record_id"], Json(id.toStdString()));
    EXPECT_EQ((*stored)["sha256"], Json(seal.sha256.toStdString()));

    // Writing to an existing id with only the body given is an edit. After it syncs, the seal is
    // the same one as before, the new body no longer matches it, and the revision count goes from
    // 0 to 1.
    runCoro(scope().repositories().put(QStringLiteral("records"),
                                       {{QStringLiteral("body"), QStringLiteral("  관찰 내용\n고친 줄")}}, id, false));
    sync();
    item = record(id);
    ASSERT_EQ(item.seals.size(), 1);
    EXPECT_EQ(item.seals.first(), seal);
    EXPECT_FALSE(canonicalBodyMatchesSeal(item.body, seal.sha256));
    EXPECT_EQ(item.revisionCount, 1);
    EXPECT_EQ(recordModificationText(false, item.revisionCount), QStringLiteral("수정됨 1회"));
}

TEST_F(RecordSealDevServiceTest, RecordsAreNumberedWithinTheYearTheServiceReceivesThem)
{
    const QString first = putRecord(QStringLiteral("첫 기록"));
    sync();
    const QString second = putRecord(QStringLiteral("둘째 기록"));
    sync();
    // Received on 1 January in Seoul, still 31 December in UTC.
    serviceNow = QDateTime(QDate(2025, 12, 31), QTime(15, 30), Qt::UTC);
    // 15:30 UTC is 00:30 the next day in Seoul, which is nine hours ahead. The number takes its
    // year from that moment, and the count starts again at 0001.
    const QString third = putRecord(QStringLiteral("새해 기록"));
    sync();
    QStringList numbers;
    for (const QString &id : {first, second, third})
        numbers.append(record(id).recordNo.value_or(QStringLiteral("none")));
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("2025-0001"), QStringLiteral("2025-0002"), QStringLiteral("2026-0001")}));
}

TEST_F(RecordSealDevServiceTest, ServiceRowsTakeTheNextSequenceAndRaiseTheVersion)
{
    const QString id = putRecord(QStringLiteral("본문"));
    sync();
    const QString extraction = QStringLiteral("x-1");
    EXPECT_FALSE(state->sync().serviceRow(userId(), QStringLiteral("record_extractions"), extraction).has_value());
    state->sync().writeServiceRow(userId(), QStringLiteral("record_extractions"), extraction,
                                  Json{{"record_id", id.toStdString()},
                                       {"status", "running"},
                                       {"domains", Json::array()},
                                       {"risk_flag", false},
                                       {"sensitive", false},
                                       {"risk_reasons", Json::array()},
                                       {"purged", false}});
    // The second write names only two columns. It raises the version to 2, and record_id must
    // survive from the first write.
    state->sync().writeServiceRow(userId(), QStringLiteral("record_extractions"), extraction,
                                  Json{{"status", "done"}, {"summary", "요약"}});
    const std::optional<Json> row = state->sync().serviceRow(userId(), QStringLiteral("record_extractions"), extraction);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)["version"], Json(2));
    // Laid over the stored columns, not in place of them.
    EXPECT_EQ((*row)["record_id"], Json(id.toStdString()));
    EXPECT_EQ((*row)["status"], Json("done"));

    sync();
    // The service made this row and the program never wrote it, so the summary can only have
    // arrived through the sync.
    EXPECT_EQ(record(id).extractionSummary, QStringLiteral("요약"));
    // The record exists for the signed-in teacher, but service rows are looked up per user, so
    // another user id finds nothing.
    EXPECT_FALSE(state->sync().serviceRow(QStringLiteral("nobody"), QStringLiteral("records"), id).has_value());
}

} // namespace
} // namespace norvash
