// Building the sync request body grows linearly: 10k dirty rows take at most
// 12x the time of 1k. Prints the body bytes per row.
#include "QtBenchmarkMain.h"
#include "account/sync/SyncWireFormat.h"
#include "core/Json.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

// Dirty rows of the tables a teacher writes most: records, their sessions and
// links, and memos.
QList<LocalMirrorRow> dirtyRows(int count)
{
    QList<LocalMirrorRow> rows;
    rows.reserve(count);
    const QDateTime base(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime);
    for (int i = 0; i < count; ++i) {
        LocalMirrorRow row;
        // The index is zero-padded to 12 decimal digits, so i = 42 ends in 000000000042. Ids are
        // unique within a list, and all have the same length at both sizes.
        row.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        row.mutationRevision = 1;
        // The tables take turns by index, so 1,000 rows give 250 of each table and 10,000 give
        // 2,500. The same mix at both sizes means the ratio measures the row count, not a change
        // in content.
        switch (i % 4) {
        case 0:
            row.table = QStringLiteral("records");
            // Nulls, booleans, numbers, date-times and an empty object sit beside the strings, so
            // the serializer meets more than one kind of value. The Korean text takes more bytes
            // in UTF-8 than it has characters.
            row.payload = {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                           {QStringLiteral("capture_source"), QStringLiteral("typed")},
                           {QStringLiteral("occurred_at"), base.addSecs(i)},
                           {QStringLiteral("academic_year"), 2025},
                           {QStringLiteral("period"), MirrorValue()},
                           {QStringLiteral("body"), QStringLiteral("친구 관계와 학업 계획에 대해 이야기함 %1").arg(i)},
                           {QStringLiteral("summary"), MirrorValue()},
                           {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                           {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                           {QStringLiteral("ai_fields"), Json::object()},
                           {QStringLiteral("sensitive"), false},
                           {QStringLiteral("risk_flag"), false},
                           {QStringLiteral("record_no"), MirrorValue()},
                           {QStringLiteral("revision_count"), 0}};
            break;
        case 1:
            row.table = QStringLiteral("sessions");
            row.payload = {{QStringLiteral("student_id"), QStringLiteral("s1")},
                           {QStringLiteral("record_id"), QStringLiteral("r%1").arg(i)},
                           {QStringLiteral("pipeline"), QStringLiteral("counsel")},
                           {QStringLiteral("topics"), QStringList{QStringLiteral("peer")}},
                           {QStringLiteral("source"), QStringLiteral("text")},
                           {QStringLiteral("status"), QStringLiteral("confirmed")},
                           {QStringLiteral("occurred_at"), base.addSecs(i)},
                           {QStringLiteral("academic_year"), 2025},
                           {QStringLiteral("final_text"), QStringLiteral("상담 결과 정리 %1").arg(i)},
                           {QStringLiteral("confirmed_at"), base.addSecs(i + 60)}};
            break;
        case 2:
            row.table = QStringLiteral("record_students");
            row.payload = {{QStringLiteral("record_id"), QStringLiteral("r%1").arg(i)},
                           {QStringLiteral("student_id"), QStringLiteral("s1")},
                           {QStringLiteral("role"), QStringLiteral("primary")},
                           {QStringLiteral("link_source"), QStringLiteral("teacher")}};
            break;
        default:
            row.table = QStringLiteral("memos");
            // Dates wrap within 30 days of the base: row 31 gets 3 March, one day after it.
            row.payload = {{QStringLiteral("date"), base.addDays(i % 30)},
                           {QStringLiteral("content"), QStringLiteral("메모 %1").arg(i)}};
            break;
        }
        rows.append(std::move(row));
    }
    return rows;
}

// The fastest time of several runs, with the size of the serialized body.
struct Built {
    double ms;
    qsizetype bytes;
};

// Repeats the same build five times and keeps the smallest time, since interruptions by other work
// can only make a run slower.
Built buildMs(const QList<LocalMirrorRow> &rows)
{
    // The start value is larger than any real time, so the first run always replaces it.
    Built best{1e300, 0};
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        // The timed span covers both building the JSON tree and dumping it to text, so growth
        // worse than linear in either step shows up in the ratio.
        const Json body = syncwire::buildSyncRequest({QStringLiteral("cursor-1"), std::nullopt}, 30, rows);
        const QByteArray text = json::dump(body);
        // The clock is read before body and text are destroyed, so freeing them is not counted.
        best.ms = std::min(best.ms, double(elapsed.nsecsElapsed()) / 1e6);
        best.bytes = text.size();
    }
    return best;
}

// Both row lists are made before the loop and passed by const reference, so creating them stays
// out of the timings and each run sees the same input.
void BM_RequestBody(benchmark::State &state)
{
    const auto small = dirtyRows(1'000);
    const auto large = dirtyRows(10'000);
    for (auto _ : state) {
        const Built smallBody = buildMs(small);
        const Built largeBody = buildMs(large);
        state.counters["rows1k_ms"] = smallBody.ms;
        state.counters["rows10k_ms"] = largeBody.ms;
        // Linear growth gives about 10, for example 2 ms against 20 ms. A ratio above 12 is only
        // reported here; it does not make the benchmark fail.
        state.counters["ratio"] = largeBody.ms / smallBody.ms;
        // The divisor must match the row count of the large list. The part of the body that is not
        // rows is spread over the 10,000 rows as well.
        std::printf("request body: 1k rows %.2f ms, 10k rows %.2f ms, ratio %.2f (goal <= 12); %.1f bytes per row\n",
                    smallBody.ms, largeBody.ms, largeBody.ms / smallBody.ms, double(largeBody.bytes) / 10'000.0);
    }
}
// One iteration is enough, because buildMs does its own repeats and each iteration prints a line.
BENCHMARK(BM_RequestBody)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
