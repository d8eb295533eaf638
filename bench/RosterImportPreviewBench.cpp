// Goal: parsing and previewing a 1,000-line pasted roster against 1,000
// stored students takes at most 12 times as long as 100 lines against 100.
#include "desktop/students/RosterImportRules.h"
#include "domain/roster/RosterPasteParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>

namespace norvash {
namespace {

// Builds a stored class and a pasted text of equal size, times parsing the text and previewing it
// against the class, and compares two sizes. Both fixtures draw on the same list of names, so line
// i of the paste belongs to stored row i. The timing benchmark leaves its mean milliseconds in
// this map under the line count, and the ratio benchmark reads the entries for 100 and 1000, so
// the timing runs have to come first. They do because benchmarks run in the order they are
// registered.
std::map<int, double> rosterPreviewMs;

const QStringList &rosterBenchNames()
{
    static const QStringList names{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("박하늘"),
                                   QStringLiteral("최지우"), QStringLiteral("정도윤"), QStringLiteral("한예림")};
    return names;
}

// Every fourth stored student has no number; every third stored name differs
// from the pasted one, so skips, collisions and additions all occur.
QList<LocalMirrorRow> rosterBenchStored(int count)
{
    QList<LocalMirrorRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        LocalMirrorRow row;
        row.table = QStringLiteral("students");
        row.id = QStringLiteral("student-%1").arg(i);
        // The comparison adds 1 when i is divisible by 3: row 6 is stored as 김민준7 with number 7,
        // while the paste has 김민준6 under 7. Row 7 has the same name on both sides.
        const QString name = rosterBenchNames()[i % rosterBenchNames().size()] + QString::number(i + (i % 3 == 0));
        row.payload = MirrorPayload{{QStringLiteral("class_id"), QStringLiteral("c1")},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("number"), i % 4 == 3 ? MirrorValue() : MirrorValue(qint64(i + 1))}};
        rows.append(std::move(row));
    }
    return rows;
}

// Numbered lines, lines without a number and a header, as pasted from a sheet.
QString rosterBenchPaste(int count)
{
    QStringList lines{QStringLiteral("번호\t이름")};
    for (int i = 0; i < count; ++i) {
        const QString name = rosterBenchNames()[i % rosterBenchNames().size()] + QString::number(i);
        // For i = 4 the line is the bare name 정도윤4; for i = 5 it is 6, a tab and 한예림5.
        lines.append(i % 5 == 4 ? name : QString::number(i + 1) + u'\t' + name);
    }
    return lines.join(u'\n');
}

void BM_RosterParseAndPreview(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<LocalMirrorRow> stored = rosterBenchStored(count);
    const QString paste = rosterBenchPaste(count);
    const RosterRenameChoices choices{{2, true}, {5, true}};
    QElapsedTimer timer;
    double total = 0;
    for (auto _ : state) {
        timer.start();
        const RosterPasteResult parsed = RosterPasteParser::parse(paste);
        const QList<_RosterImportPreview> entries = rosterImportPreview(stored, parsed, choices);
        benchmark::DoNotOptimize(entries.size());
        // Read before parsed and entries are destroyed, so freeing them is not in the total.
        total += timer.nsecsElapsed() / 1e6;
    }
    rosterPreviewMs[count] = total / double(state.iterations());
    state.counters["lines"] = count;
}
BENCHMARK(BM_RosterParseAndPreview)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RosterParseAndPreviewRatio(benchmark::State &state)
{
    // The library expects the state loop to run to its end; the figure itself comes from the map.
    for (auto _ : state) {
    }
    const double ratio = rosterPreviewMs[1000] / rosterPreviewMs[100];
    state.counters["1000_over_100"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the roster took more than twelve times as long to preview");
}
BENCHMARK(BM_RosterParseAndPreviewRatio)->Iterations(1);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
