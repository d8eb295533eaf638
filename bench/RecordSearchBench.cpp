// Record search over the trigram index against the LIKE fallback, and the
// full index rebuild (which an open runs only when the index is out of step),
// at 10k and 100k records.
// Goals: at 100k, trigram search at least 5x faster than LIKE; search time
// from 10k to 100k grows at most 3x; the rebuild grows at most 12x.

#include "data/AccountSchema.h"
#include "data/RecordFtsIndex.h"
#include "data/SqlConnection.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace norvash;

namespace {

const QString kTerm = QStringLiteral("등교거부");

const QStringList &words()
{
    static const QStringList pool = QString::fromUtf8(
        "학생 상담 친구 관계 수업 태도 운동장 급식 과제 발표 진로 고민 가정 부모 학부모 전화 면담 "
        "시험 성적 독서 봉사 동아리 체육 음악 미술 국어 수학 영어 과학 사회 지각 결석 조퇴 보건실 "
        "칭찬 격려 다툼 화해 사과 약속 규칙 청소 당번 회의 선거 체험 학습 방과후 돌봄 지도 관찰")
        .split(QLatin1Char(' '));
    return pool;
}

QString sentence(QRandomGenerator &random, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(words().at(int(random.bounded(quint32(words().size())))));
    return out.join(QLatin1Char(' '));
}

// One account file with `count` records, a third with a confirmed session and
// a third with a finished extraction; one record in a thousand holds kTerm.
struct Fixture {
    QTemporaryDir directory;
    std::unique_ptr<SqlConnection> connection;

    explicit Fixture(int count)
    {
        connection = std::make_unique<SqlConnection>(QDir(directory.path()).filePath(QStringLiteral("bench.db")));
        // Creating the schema also prepares the (still empty) index, so the
        // rows below go through the triggers as they do in the program.
        AccountSchema schema;
        schema.open(*connection);
        QRandomGenerator random(20250304);
        connection->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        connection->execute(QStringLiteral("BEGIN"));
        const QString recordSql = QStringLiteral(
            "INSERT INTO records (id, kind, capture_source, occurred_at, academic_year, body, summary, review_state, "
            "local_updated_at) VALUES (?, 'counsel_student', 'typed', 1741046400, 2025, ?, ?, 'draft', 1741046400)");
        const QString sessionSql = QStringLiteral(
            "INSERT INTO sessions (id, record_id, source, status, occurred_at, academic_year, final_text, "
            "local_updated_at) VALUES (?, ?, 'text', 'confirmed', 1741046400, 2025, ?, 1741046400)");
        const QString extractionSql = QStringLiteral(
            "INSERT INTO record_extractions (id, record_id, status, summary, local_updated_at) "
            "VALUES (?, ?, 'done', ?, 1741046400)");
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("r-%1").arg(i);
            QString body = sentence(random, 40);
            if (i % 1000 == 7)
                body += QLatin1Char(' ') + kTerm;
            connection->execute(recordSql, {id, body, sentence(random, 8)});
            if (i % 3 == 1)
                connection->execute(sessionSql, {QStringLiteral("s-%1").arg(i), id, sentence(random, 30)});
            if (i % 3 == 2)
                connection->execute(extractionSql, {QStringLiteral("x-%1").arg(i), id, sentence(random, 12)});
        }
        connection->execute(QStringLiteral("COMMIT"));
    }
};

// Owned by main, so that the connections end before the process does.
std::map<int, std::unique_ptr<Fixture>> *g_fixtures = nullptr;

Fixture &fixture(int count)
{
    auto &slot = (*g_fixtures)[count];
    if (!slot)
        slot = std::make_unique<Fixture>(count);
    return *slot;
}

void BM_TrigramSearch(benchmark::State &state)
{
    SqlConnection &connection = *fixture(int(state.range(0))).connection;
    const QString sql = QStringLiteral(
        "SELECT r.id FROM records r WHERE r.deleted_at IS NULL AND r.rowid IN "
        "(SELECT rowid FROM records_fts WHERE records_fts MATCH ?)");
    const QString match = QString(QLatin1Char('"') + kTerm + QLatin1Char('"'));
    for (auto _ : state)
        benchmark::DoNotOptimize(connection.select(sql, {match}).size());
}

void BM_LikeSearch(benchmark::State &state)
{
    SqlConnection &connection = *fixture(int(state.range(0))).connection;
    const QString sql = QStringLiteral(
        "SELECT r.id FROM records r WHERE r.deleted_at IS NULL AND (r.body LIKE ? OR r.summary LIKE ? OR "
        "EXISTS (SELECT 1 FROM sessions s WHERE s.record_id = r.id AND s.final_text LIKE ?) OR "
        "EXISTS (SELECT 1 FROM record_extractions x WHERE x.record_id = r.id AND x.summary LIKE ?))");
    const QString pattern = QString(QLatin1Char('%') + kTerm + QLatin1Char('%'));
    for (auto _ : state)
        benchmark::DoNotOptimize(connection.select(sql, {pattern, pattern, pattern, pattern}).size());
}

void BM_RebuildAtOpen(benchmark::State &state)
{
    SqlConnection &connection = *fixture(int(state.range(0))).connection;
    for (auto _ : state)
        benchmark::DoNotOptimize(RecordFtsIndex::prepare(connection, false, /*schemaChanged=*/true));
}

BENCHMARK(BM_TrigramSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LikeSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAtOpen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    std::map<int, std::unique_ptr<Fixture>> fixtures;
    g_fixtures = &fixtures;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Times are in each benchmark's own unit; convert to one unit first.
    const auto us = [&reporter](const std::string &name, double perUnit) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second * perUnit;
    };
    const double trigram100k = us("BM_TrigramSearch/100000", 1);
    const double trigram10k = us("BM_TrigramSearch/10000", 1);
    const double like100k = us("BM_LikeSearch/100000", 1000);
    const double rebuild10k = us("BM_RebuildAtOpen/10000/iterations:3", 1);
    const double rebuild100k = us("BM_RebuildAtOpen/100000/iterations:3", 1);
    std::printf("LIKE / trigram search at 100k records: %.1fx (goal >= 5)\n",
                trigram100k > 0 ? like100k / trigram100k : 0.0);
    std::printf("trigram search 100k / 10k records: %.2fx (goal <= 3)\n",
                trigram10k > 0 ? trigram100k / trigram10k : 0.0);
    std::printf("rebuild at open 100k / 10k records: %.2fx (goal <= 12)\n",
                rebuild10k > 0 ? rebuild100k / rebuild10k : 0.0);
    benchmark::Shutdown();
    fixtures.clear();
    g_fixtures = nullptr;
    return 0;
}
