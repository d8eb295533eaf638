// Goal: decoding a 100k-row x 5-column workbook (shared strings and numbers)
// takes at most 12x the time of 10k rows, and so does encoding; peak memory
// grows linearly. Every hostile workbook fails with its message while the
// peak stays within a few times what the reader may inflate of it (declared
// sizes within the limits) plus the file itself.
#include "ProcessMemory.h"

#include "domain/xlsx/XlsxCodec.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"
#include "support/ZipPatch.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <malloc.h>

namespace norvash {
namespace {

constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRels[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray workbook(const QByteArray &sheetData, const QByteArray &sharedStrings = {},
                    const QByteArray &sheetXml = {})
{
    QList<ZipEntry> parts{
        {QStringLiteral("xl/workbook.xml"), QByteArray("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain
                                                + "\" xmlns:r=\"" + kRels
                                                + "\"><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         sheetXml.isNull() ? QByteArray("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMain + "\"><sheetData>"
                                 + sheetData + "</sheetData></worksheet>"
                           : sheetXml},
    };
    if (!sharedStrings.isNull())
        parts.append({QStringLiteral("xl/sharedStrings.xml"),
                      QByteArray("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\">" + sharedStrings + "</sst>"});
    return writeZip(parts);
}

QByteArray repeated(const QByteArray &unit, qsizetype count)
{
    QByteArray out;
    out.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Rows of a class list as a spreadsheet program saves them: a unique name and
// a club from a short list as shared strings, a number, a fraction, a date serial.
QByteArray classWorkbook(int rows)
{
    QByteArray shared;
    for (int club = 0; club < 10; ++club)
        shared += "<si><t>동아리 " + QByteArray::number(club) + "</t></si>";
    QByteArray data;
    for (int i = 0; i < rows; ++i) {
        shared += "<si><t>학생 " + QByteArray::number(i) + "</t></si>";
        const QByteArray r = QByteArray::number(i + 1);
        data += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + QByteArray::number(10 + i)
            + "</v></c><c r=\"B" + r + "\"><v>" + QByteArray::number(i % 30 + 1) + "</v></c><c r=\"C" + r
            + "\"><v>" + QByteArray::number(i * 0.25) + "</v></c><c r=\"D" + r + "\" t=\"s\"><v>"
            + QByteArray::number(i % 10) + "</v></c><c r=\"E" + r + "\"><v>" + QByteArray::number(45000 + i % 365)
            + "</v></c></row>";
    }
    return workbook(data, shared);
}

QList<QList<XlsxValue>> classRows(int rows)
{
    QList<QList<XlsxValue>> out;
    out.reserve(rows);
    for (int i = 0; i < rows; ++i)
        out.append({QStringLiteral("학생 %1").arg(i), qint64(i % 30 + 1), i * 0.25,
                    QStringLiteral("동아리 %1").arg(i % 10), QStringLiteral("상담 메모 <%1>").arg(i)});
    return out;
}

struct Measure {
    double bestMs = 1e300;
    double peakGrowthMb = 0;
};

// Best time of a few runs, so one slow scheduling blip does not decide the
// ratio; the largest peak growth of them.
Measure measure(const std::function<void()> &work)
{
    Measure result;
    for (int run = 0; run < 5; ++run) {
        // Freed memory goes back first, so that the peak counts what this
        // run takes rather than what an earlier one left in the heap.
        malloc_trim(0);
        resetPeak();
        const qint64 baselineKb = statusKb("VmRSS");
        QElapsedTimer elapsed;
        elapsed.start();
        work();
        result.bestMs = std::min(result.bestMs, double(elapsed.nsecsElapsed()) / 1e6);
        result.peakGrowthMb = std::max(result.peakGrowthMb, double(statusKb("VmHWM") - baselineKb) / 1024.0);
    }
    return result;
}

void report(benchmark::State &state, const char *what, const Measure &small, const Measure &large)
{
    const double ratio = large.bestMs / small.bestMs;
    const double peakRatio = large.peakGrowthMb / std::max(small.peakGrowthMb, 0.1);
    state.counters["ms10k"] = small.bestMs;
    state.counters["ms100k"] = large.bestMs;
    state.counters["ratio"] = ratio;
    state.counters["peak10k_MB"] = small.peakGrowthMb;
    state.counters["peak100k_MB"] = large.peakGrowthMb;
    std::printf("%s: 10k rows %.1f ms (peak +%.1f MB), 100k rows %.1f ms (peak +%.1f MB); time ratio %.2f "
                "(goal <= 12), peak ratio %.2f (linear: about 10 or less)\n",
                what, small.bestMs, small.peakGrowthMb, large.bestMs, large.peakGrowthMb, ratio, peakRatio);
    if (ratio > 12)
        state.SkipWithError("100k rows took more than 12x the time of 10k rows");
    else if (peakRatio > 12)
        state.SkipWithError("the peak memory grew faster than the rows");
}

void BM_DecodeScaling(benchmark::State &state)
{
    const QByteArray small = classWorkbook(10'000);
    const QByteArray large = classWorkbook(100'000);
    for (auto _ : state) {
        const Measure smallRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec().decode(small)); });
        const Measure largeRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec().decode(large)); });
        report(state, "decode", smallRun, largeRun);
    }
}
BENCHMARK(BM_DecodeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EncodeScaling(benchmark::State &state)
{
    const QList<QList<XlsxValue>> small = classRows(10'000);
    const QList<QList<XlsxValue>> large = classRows(100'000);
    for (auto _ : state) {
        const Measure smallRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec::encodeRows(small)); });
        const Measure largeRun = measure([&] { benchmark::DoNotOptimize(XlsxCodec::encodeRows(large)); });
        report(state, "encodeRows", smallRun, largeRun);
    }
}
BENCHMARK(BM_EncodeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the reader may inflate of a file: the declared sizes of its entries
// that are within the per-part limit.
qint64 inflatable(const QByteArray &bytes)
{
    try {
        ZipReader zip(bytes);
        qint64 total = 0;
        for (const ZipEntryInfo &entry : zip.entries())
            if (entry.uncompressedSize <= 64LL << 20)
                total += entry.uncompressedSize;
        return total;
    } catch (const std::exception &) {
        return 0;
    }
}

void BM_HostileWorkbooks(benchmark::State &state)
{
    const QString damaged = QStringLiteral("손상되었거나 지원하지 않는 .xlsx 파일이에요.");
    const QString tooLarge = QStringLiteral("파일이 너무 커서 읽을 수 없어요.");
    const QByteArray sheetPath("xl/worksheets/sheet1.xml");
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&i;</t></is></c></row></sheetData></worksheet>";
    struct Case {
        const char *label;
        QByteArray bytes;
        QString message;
    };
    const Case cases[] = {
        {"no ZIP", QByteArray(4096, 'x'), damaged},
        {"no workbook", writeZip({{QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>")}}),
         QStringLiteral("필수 문서가 없어요: xl/workbook.xml")},
        {"no sheet",
         writeZip({{QStringLiteral("xl/workbook.xml"),
                    QByteArray("<workbook xmlns=\"") + kMain + "\"><sheets/></workbook>"}}),
         QStringLiteral("워크시트가 없는 파일이에요.")},
        {"sheet part missing",
         writeZip({{QStringLiteral("xl/workbook.xml"), QByteArray("<workbook xmlns=\"") + kMain
                                                           + "\"><sheets><sheet/></sheets></workbook>"}}),
         QStringLiteral("필수 문서가 없어요: xl/worksheets/sheet1.xml")},
        {"shared index 7 of 7", workbook("<row><c t=\"s\"><v>7</v></c></row>", repeated("<si><t>x</t></si>", 7)),
         damaged},
        {"malformed XML", workbook("<row><c><v>1</v></row>"), damaged},
        {"invalid UTF-8", workbook("<row><c t=\"str\"><v>\xC3\x28</v></c></row>"), damaged},
        {"billion laughs", workbook({}, {}, laughs), damaged},
        {"reference ZZZZZZZZ5", workbook("<row><c r=\"ZZZZZZZZ5\"><v>1</v></c></row>"), damaged},
        {"sheet declaring 65 MiB", test::withDeclaredSize(workbook("<row/>"), sheetPath, 65u << 20), tooLarge},
        {"sheet declaring 1 KiB, inflating to 10 MiB",
         test::withDeclaredSize(
             workbook("<row><c t=\"inlineStr\"><is><t>" + QByteArray(10 << 20, 'a') + "</t></is></c></row>"),
             sheetPath, 1024),
         damaged},
        {"1,000,001 shared strings", workbook("<row/>", repeated("<si><t>a</t></si>", 1'000'001)), tooLarge},
    };
    for (auto _ : state) {
        bool allHeld = true;
        for (const Case &c : cases) {
            QString message;
            const Measure run = measure([&] {
                try {
                    XlsxCodec().decode(c.bytes);
                } catch (const XlsxFormatException &error) {
                    message = error.message();
                }
            });
            const double inputMb = double(c.bytes.size() + inflatable(c.bytes)) / (1 << 20);
            // Two megabytes for the allocator's and the page cache's noise.
            const bool held = message == c.message && run.peakGrowthMb <= 4 * inputMb + 2;
            allHeld = allHeld && held;
            std::printf("hostile %-45s file %8lld bytes, may inflate %9lld bytes, peak +%6.2f MB, %.1f ms: %s%s\n",
                        c.label, static_cast<long long>(c.bytes.size()), static_cast<long long>(inflatable(c.bytes)),
                        run.peakGrowthMb, run.bestMs, message.toStdString().c_str(), held ? "" : "  <-- FAILED");
        }
        if (!allHeld)
            state.SkipWithError("a hostile workbook was accepted, failed otherwise or took too much memory");
    }
}
BENCHMARK(BM_HostileWorkbooks)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

BENCHMARK_MAIN();
