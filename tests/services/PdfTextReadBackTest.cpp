// Every kind of document the program writes, read back by poppler-utils:
// punctuation between figures and next to Hangul, spaces, tabs, control
// characters, decomposed Hangul and the characters the bundled faces cannot
// draw must come out as the teacher wrote them.
#include "api/GuidanceDto.h"
#include "core/Clock.h"
#include "platform/PrintService.h"
#include "services/ComplaintReportTestSupport.h"
#include "services/DesktopPdfService.h"
#include "services/DocumentPdfFixture.h"
#include "services/DocumentClock.h"
#include "services/GuidanceHandoffPdf.h"
#include "services/PdfTestSupport.h"
#include "services/complaint/ComplaintReportPdf.h"
#include "services/timetable/TimetablePdf.h"
#include "support/CoroTest.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace norvash;
using namespace norvash::test;

namespace {

// The two differ where a writer has to change the text: a tab reads as a space, the control
// character vanishes, and decomposed Hangul reads as whole syllables.
struct WrittenText {
    QString given;
    QString reads;
};

// Short enough for a timetable cell, so no text wraps.
const QList<WrittenText> &writtenTexts()
{
    // Copies are counted exactly, so a new entry must not occur inside another one or in the fixed
    // wording of the documents.
    static const QList<WrittenText> texts{
        {QStringLiteral("기록 2026-0001"), QStringLiteral("기록 2026-0001")},
        {QStringLiteral("10:30-11:00 상담"), QStringLiteral("10:30-11:00 상담")},
        {QStringLiteral("기록부: (2-3)"), QStringLiteral("기록부: (2-3)")},
        {QStringLiteral("보호자 010-1234-5678"), QStringLiteral("보호자 010-1234-5678")},
        {QStringLiteral("<b>학교</b> 표시"), QStringLiteral("<b>학교</b> 표시")},
        {QStringLiteral("웃음 😀 표시"), QStringLiteral("웃음 😀 표시")},
        {QStringLiteral("인사 مرحبا"), QStringLiteral("인사 مرحبا")},
        {QStringLiteral("가나\t다라"), QStringLiteral("가나 다라")},
        {QStringLiteral("벨\u0007소리"), QStringLiteral("벨소리")},
        {QStringLiteral("학급 회의").normalized(QString::NormalizationForm_D), QStringLiteral("학급 회의")},
        // Letters first drawn in code point order, which the writer maps as
        // one range.
        {QStringLiteral("러시아어 абвгдежзий"), QStringLiteral("러시아어 абвгдежзий")},
    };
    return texts;
}

QStringList givenTexts()
{
    QStringList given;
    for (const WrittenText &text : writtenTexts())
        given.append(text.given);
    return given;
}

class PdfTextReadBackTest : public DocumentPdfFixture {};

// Each text stands in both records, which is why this document expects two copies.
QByteArray counsellingLog(const QStringList &texts)
{
    // The second record starts on a later page, so pages after the first
    // are read back too.
    PdfRecordDto first = sampleRecord();
    first.body = texts.join(u'\n');
    PdfRecordDto second = sampleRecord(QStringLiteral("박서연 · 7번"));
    second.body = QStringList(60, QStringLiteral("이어지는 줄")).join(u'\n') + u'\n' + texts.join(u'\n');
    return runCoro(DesktopPdfService::buildIsolated(sampleExport({first, second}), nullptr));
}

QByteArray complaintFile(const QStringList &texts)
{
    OutputDto output = complaintOutput();
    // Evidence numbers run from E2 for the first text, so this loop does not use E1.
    for (qsizetype i = 0; i < texts.size(); ++i)
        output.snapshot->table.append(evidenceRow(QStringLiteral("E%1").arg(i + 2), texts.at(i)));
    // The bold face comes first here, the reverse of PdfBuilder::build. Both are byte arrays, so
    // swapped arguments would still compile.
    return ComplaintReportPdf::build(modelOf(output), boldFont(), regularFont());
}

// The export returns no bytes to the caller; they are taken from the recording print service,
// newest last. If nothing was printed the result is empty, which the test rejects.
QByteArray handoffSummary(const QStringList &texts, RecordingPrintService &printer)
{
    GuidanceHandoffDto summary;
    summary.status = QStringLiteral("approved");
    summary.canExport = true;
    Json supports = Json::array();
    for (const QString &text : texts)
        supports.push_back(text.toStdString());
    summary.content = Json{{"supports_tried", supports}};
    runCoro(GuidanceHandoffPdf::exportPdf(summary, QStringLiteral("김민준")));
    return printer.printed().isEmpty() ? QByteArray() : printer.printed().constLast();
}

QByteArray timetableDocument(const QStringList &texts)
{
    TimetablePdfRequest request;
    request.classLabel = QStringLiteral("2학년 3반");
    request.academicYear = 2026;
    // Five texts fill one row of the grid, so eleven give rows of 5, 5 and 1; mid simply returns
    // fewer at the end.
    for (qsizetype i = 0; i < texts.size(); i += 5)
        request.grid.append(texts.mid(i, 5));
    // One time for each grid row, so the two lists have equal length.
    for (qsizetype period = 0; period < request.grid.size(); ++period)
        request.periodTimes.append(QStringLiteral("09:00~09:50"));
    request.format = TimetablePdf::defaultFormat();
    request.regularFont = regularFont();
    request.boldFont = boldFont();
    return TimetablePdf::build(request);
}

// The first UTF-16 unit of every character the ToUnicode maps give a glyph
// code, read from qpdf's uncompressed copy of the file. Readers that keep
// a tab as a tab (copying in many viewers) follow these maps.
QSet<int> mappedCharacters(const QByteArray &pdf)
{
    // Every failure below returns this set empty, and the test then fails because it expects a
    // space in it.
    QSet<int> mapped;
    QTemporaryDir folder;
    QFile in(folder.filePath(QStringLiteral("in.pdf")));
    if (!in.open(QIODevice::WriteOnly) || in.write(pdf) != pdf.size())
        return mapped;
    // Closing writes out the buffered bytes before qpdf opens the file.
    in.close();
    const QString outPath = folder.filePath(QStringLiteral("out.pdf"));
    // The maps are normally compressed; this form has plain streams and no object streams, so
    // patterns can find them. A warning from qpdf also counts as failure, since its exit code is
    // then not 0.
    if (QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                                   in.fileName(), outPath})
        != 0)
        return mapped;
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly))
        return mapped;
    // Latin-1 turns each byte into one character, so binary data elsewhere in the file cannot
    // upset the decoding.
    const QString text = QString::fromLatin1(out.readAll());
    // The back reference pairs beginbfchar with endbfchar and beginbfrange with endbfrange, and
    // the lazy match stops at the first end.
    const QRegularExpression sections(QStringLiteral("beginbf(char|range)(.*?)endbf\\1"),
                                      QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    // A range ends either in one start value or in a bracketed list with a value for each code;
    // the third and fourth captures tell them apart.
    const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(?:<([0-9A-Fa-f]+)>|\\[([^\\]]*)\\])"));
    const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]+)>"));
    // Four hex digits are one UTF-16 unit, so D83DDE00 is entered as its first half, D83D.
    const auto unit = [](const QString &digits) { return digits.left(4).toInt(nullptr, 16); };
    for (const QRegularExpressionMatch &section : sections.globalMatch(text)) {
        if (section.captured(1) == u"char") {
            for (const QRegularExpressionMatch &entry : pair.globalMatch(section.captured(2)))
                mapped.insert(unit(entry.captured(2)));
            continue;
        }
        for (const QRegularExpressionMatch &entry : range.globalMatch(section.captured(2))) {
            // In the list form each value stands for itself, so none are computed.
            if (entry.captured(3).isEmpty()) {
                for (const QRegularExpressionMatch &each : hex.globalMatch(entry.captured(4)))
                    mapped.insert(unit(each.captured(1)));
                continue;
            }
            // This is one less than the number of codes, hence the inclusive loop: <0005> <0007>
            // <0430> gives 2 and adds 0430, 0431 and 0432.
            const int count = entry.captured(2).toInt(nullptr, 16) - entry.captured(1).toInt(nullptr, 16);
            for (int i = 0; i <= count; ++i)
                mapped.insert(unit(entry.captured(3)) + i);
        }
    }
    return mapped;
}

TEST_F(PdfTextReadBackTest, EveryDocumentReadsBackAsWritten)
{
    const struct {
        const char *document;
        // Called inside the loop, so a failure while building is reported under the document's
        // name.
        std::function<QByteArray()> build;
        // How often each text is printed.
        int copies;
    } documents[] = {
        {"counselling log", [] { return counsellingLog(givenTexts()); }, 2},
        {"complaint incident file", [] { return complaintFile(givenTexts()); }, 1},
        {"guidance hand-off", [this] { return handoffSummary(givenTexts(), printer); }, 1},
        {"timetable", [] { return timetableDocument(givenTexts()); }, 1},
    };
    for (const auto &document : documents) {
        SCOPED_TRACE(document.document);
        const QByteArray pdf = document.build();
        // An ASSERT ends the whole test, so the documents after a failing one are not examined.
        ASSERT_FALSE(pdf.isEmpty());
        ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf);
        ASSERT_EQ(text.exitCode, 0) << text.out.toStdString();
        // pdftotext wraps a right-to-left run in embedding marks, which are
        // no part of what was written.
        text.out.remove(QRegularExpression(QStringLiteral("[\u202A-\u202E]")));
        // An exact count catches a text printed too often as well as one that was lost or altered.
        for (const WrittenText &written : writtenTexts())
            EXPECT_EQ(text.out.count(written.reads), document.copies) << written.reads.toStdString() << "\n"
                                                                       << text.out.toStdString();
        EXPECT_FALSE(text.out.contains(QChar(0x07)));
        // Spaces copy out as spaces, never as tabs.
        const QSet<int> mapped = mappedCharacters(pdf);
        // This has to come first: an empty set, as left by a failed qpdf run, would satisfy the
        // tab check on its own.
        EXPECT_TRUE(mapped.contains(0x20));
        EXPECT_FALSE(mapped.contains(0x09));

        const QList<std::pair<QString, QString>> fonts = fontsOf(pdf);
        // Without a row the loop below would check nothing and pass.
        ASSERT_FALSE(fonts.isEmpty());
        for (const auto &[name, embedded] : fonts) {
            // Either name is accepted for each font, since the test does not require a document to
            // use both faces.
            EXPECT_TRUE(name == u"Pretendard-Regular" || name == u"Pretendard-Bold") << name.toStdString();
            EXPECT_EQ(embedded, QStringLiteral("yes")) << name.toStdString();
        }
        const ToolOutput check = runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf);
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    }
}

} // namespace
