/*
 * Tests the naming, building, saving and printing of counselling PDFs through DesktopPdfService.
 * The fixture swaps the font folder, clock, save dialog and print service for controlled ones, so
 * a test scripts the user's answer and then reads back what was asked, written or printed. Results
 * are checked from outside with python3, qpdf and pdftotext, which must be installed. The replaced
 * services are process-wide, so each test relies on SetUp and TearDown to set and clear them.
 */
#include "support/TestPaths.h"
#include "services/DesktopPdfService.h"

#include "core/Clock.h"
#include "services/DocumentClock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "domain/FileSha256.h"
#include "platform/PrintService.h"
#include "platform/SaveDialog.h"
#include "services/DocumentFileNames.h"
#include "services/PdfTestSupport.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Forbidden characters become one underscore each, while a run of white space shrinks to one space
// and is cut from the ends. A tab therefore counts as space although it is a control character,
// unlike 0x01, which turns into an underscore. Dots stay, so "../a" loses just its slash. A name
// with nothing left gets the fallback name, also when it held a no-break space or U+FEFF.
TEST(DocumentFileNames, SanitizeFileName)
{
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("3/2 반: 상담?"), QStringLiteral("3_2 반_ 상담_")},
        {QStringLiteral("김\t민준   5번"), QStringLiteral("김 민준 5번")},
        {QStringLiteral("  \t김민준 \n"), QStringLiteral("김민준")},
        {QStringLiteral("../a"), QStringLiteral(".._a")},
        {QStringLiteral("<>|*\""), QStringLiteral("_____")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QString(QChar(0x01)), QStringLiteral("_")},
        {QStringLiteral(" / / "), QStringLiteral("_ _")},
        {QStringLiteral("   "), QStringLiteral("노르바시")},
        {QString(), QStringLiteral("노르바시")},
        {QStringLiteral("\u00A0\uFEFF"), QStringLiteral("노르바시")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeFileName(c.name), c.expected) << c.name.toStdString();
}

// The cases share one set and depend on their order, because each call adds the name it returns.
// The number goes before the last dot, so x.tar.gz becomes "x.tar (2).gz", and at the end when
// there is no dot. Counting starts at 2.
TEST(DocumentFileNames, UniqueArchiveFileName)
{
    QSet<QString> used;
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("a.pdf"), QStringLiteral("a.pdf")},
        {QStringLiteral("a.pdf"), QStringLiteral("a (2).pdf")},
        {QStringLiteral("a.pdf"), QStringLiteral("a (3).pdf")},
        {QStringLiteral("README"), QStringLiteral("README")},
        {QStringLiteral("README"), QStringLiteral("README (2)")},
        {QStringLiteral("x.tar.gz"), QStringLiteral("x.tar.gz")},
        {QStringLiteral("x.tar.gz"), QStringLiteral("x.tar (2).gz")},
        // A taken "(2)" is skipped rather than reused.
        {QStringLiteral("b (2).pdf"), QStringLiteral("b (2).pdf")},
        {QStringLiteral("b.pdf"), QStringLiteral("b.pdf")},
        {QStringLiteral("b.pdf"), QStringLiteral("b (3).pdf")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uniqueArchiveFileName(c.name, used), c.expected) << c.name.toStdString();
    // Ten calls gave ten different names, and the numbered ones were recorded too.
    EXPECT_EQ(used.size(), 10);
}

// The draft doubles as the marker that the archive test looks for in the extracted text, so drafts
// used together must differ and none may contain another. A record without a student id is grouped
// by name and number instead.
CounselRecord counselRecord(const QString &name, std::optional<int> number, std::optional<QString> studentId,
                            const QString &draft)
{
    CounselRecord record;
    record.occurredAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
    record.source = QStringLiteral("글 입력");
    record.studentName = name;
    record.studentNumber = number;
    record.studentId = std::move(studentId);
    record.topics = {QStringLiteral("교우관계")};
    record.aiDraft = draft;
    record.status = QStringLiteral("confirmed");
    return record;
}

// What Python's zipfile reads in an archive: per entry its name, compression,
// permission bits, UTF-8 flag and bytes.
struct ArchiveEntry {
    QString name;
    // The ZIP method number, where 8 is deflate and 0 is stored. The starting value -1 matches no
    // method, and likewise no permission bits in mode.
    int compression = -1;
    int mode = -1;
    bool utf8 = false;
    QByteArray data;
};

// Runs the script on the archive and parses the JSON it prints. Entry bytes travel as base64
// because JSON cannot hold raw bytes. Reading an entry also makes zipfile check its CRC, so a
// damaged entry ends in a non-zero exit code. On failure the result is empty and failure receives
// Python's error output; on success failure is left untouched.
std::optional<QList<ArchiveEntry>> readWithZipfile(const QString &path, QString *failure)
{
    // The statements must start in the first column, since Python takes indentation as syntax. The
    // Unix mode sits in the upper 16 bits of external_attr, and flag bit 0x800 marks a UTF-8 name.
    static const char script[] = R"py(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, i.compress_type, (i.external_attr >> 16) & 0o777, bool(i.flag_bits & 0x800),
                       base64.b64encode(z.read(i)).decode()] for i in z.infolist()]))
)py";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // waitForFinished is also false when python3 cannot be started or runs longer than 60 seconds.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *failure = QString::fromUtf8(python.readAllStandardError());
        return std::nullopt;
    }
    QList<ArchiveEntry> entries;
    for (const Json &entry : json::parse(python.readAllStandardOutput())) {
        // The positions follow the list built in the script, so a change to one needs the same
        // change in the other.
        entries.append({json::string(entry[0]), entry[1].get<int>(), entry[2].get<int>(), entry[3].get<bool>(),
                        QByteArray::fromBase64(json::toQString(entry[4].get<std::string>()).toLatin1())});
    }
    return entries;
}

// Puts controlled services in place of the process-wide ones for one test at a time. The services
// are handed over as pointers to members of this object, so TearDown has to clear them before the
// object is destroyed.
class DesktopPdfSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops fonts that an earlier test may have loaded, so this test starts from the folder
        // set next.
        DesktopPdfService::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
        setDocumentClock(&clock);
        SaveDialog::setCurrent(&dialog);
        PrintService::setCurrent(&printer);
    }
    void TearDown() override
    {
        // Hooks capture locals of the test body by reference, and those are gone by now, so the
        // hook must not outlive the test.
        DesktopPdfService::setBuildStartHookForTests({});
        DesktopPdfService::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(QString());
        setDocumentClock(nullptr);
        SaveDialog::setCurrent(nullptr);
        PrintService::setCurrent(nullptr);
    }

    QString target(const QString &name) const { return QDir(folder.path()).filePath(name); }

    // Holds the class label and options constant, so tests differ in the records and mode they
    // pass. It returns the service's task, which the caller runs with runCoro.
    QCoro::Task<std::optional<QString>> saveBatch(QList<CounselRecord> records, BatchPdfMode mode)
    {
        return DesktopPdfService::saveBatch(std::move(records), QStringLiteral("2학년 3반"), std::nullopt, false, false,
                                            mode, nullptr);
    }

    // Gives the 20260304 in the suggested file names.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(8, 30))};
    ScriptedSaveDialog dialog;
    RecordingPrintService printer;
    QTemporaryDir folder;
};

// An empty batch is refused in both modes before a build starts and before the user is asked for a
// path. ADD_FAILURE is reached when nothing was thrown; an exception of another type leaves the
// test body and fails it too.
TEST_F(DesktopPdfSaveTest, BatchWithoutRecordsFailsBeforeBuilding)
{
    int builds = 0;
    DesktopPdfService::setBuildStartHookForTests([&] { ++builds; });
    for (const BatchPdfMode mode : {BatchPdfMode::combined, BatchPdfMode::perStudentAndCombined}) {
        try {
            runCoro(saveBatch({}, mode));
            ADD_FAILURE() << "no failure";
        } catch (const StateException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("내보낼 상담 기록이 없습니다."));
        }
    }
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(dialog.requests().isEmpty());
}

// The mode decides the name, the file type label and the extension together. An empty answer plays
// the user closing the dialog, and the save then returns no path instead of throwing.
TEST_F(DesktopPdfSaveTest, BatchSuggestsDatedNameAndCancelWritesNothing)
{
    const QList<CounselRecord> records{counselRecord(QStringLiteral("김민준"), 5, QStringLiteral("s1"), QStringLiteral("첫 기록"))};
    const struct {
        BatchPdfMode mode;
        QString name;
        QString group;
        QString extension;
    } cases[] = {
        {BatchPdfMode::combined, QStringLiteral("상담일지_통합_20260304.pdf"), QStringLiteral("PDF 문서"),
         QStringLiteral("pdf")},
        {BatchPdfMode::perStudentAndCombined, QStringLiteral("상담일지_일괄_20260304.zip"),
         QStringLiteral("ZIP 압축 파일"), QStringLiteral("zip")},
    };
    for (const auto &c : cases) {
        dialog.setAnswer(std::nullopt);
        EXPECT_EQ(runCoro(saveBatch(records, c.mode)), std::nullopt) << c.name.toStdString();
        // Stops here if no dialog was opened, because constLast needs a non-empty list.
        ASSERT_FALSE(dialog.requests().isEmpty());
        const ScriptedSaveDialog::Request &request = dialog.requests().constLast();
        EXPECT_EQ(request.suggestedName, c.name);
        ASSERT_EQ(request.groups.size(), 1);
        EXPECT_EQ(request.groups[0].label, c.group);
        EXPECT_EQ(request.groups[0].extensions, QStringList{c.extension});
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// Nine records form seven groups, and the archive gets eight entries: one per group in order of
// first appearance, then the combined document. A student who happens to be called 통합 takes the
// plain name 상담일지_통합.pdf first, so the combined document moves to "(2)". Student names are
// sanitised as well, which keeps a slash from making a folder inside the archive.
TEST_F(DesktopPdfSaveTest, ArchiveHoldsOneDocumentPerStudentThenTheCombinedOne)
{
    const QList<CounselRecord> records{
        counselRecord(QStringLiteral("김민준"), 5, QStringLiteral("s1"), QStringLiteral("민준 첫째 기록")),
        counselRecord(QStringLiteral("통합"), std::nullopt, QStringLiteral("s2"), QStringLiteral("통합 학생 기록")),
        // Same label as the first student, another id: a second entry.
        counselRecord(QStringLiteral("김민준"), 5, QStringLiteral("s3"), QStringLiteral("동명이인 기록")),
        counselRecord(QStringLiteral("김민준"), 5, QStringLiteral("s1"), QStringLiteral("민준 둘째 기록")),
        // Without ids: by name and number.
        counselRecord(QStringLiteral("박서연"), 7, std::nullopt, QStringLiteral("서연 칠번 기록")),
        counselRecord(QStringLiteral("박서연"), 8, std::nullopt, QStringLiteral("서연 팔번 기록")),
        counselRecord(QStringLiteral("이하늘"), std::nullopt, std::nullopt, QStringLiteral("하늘 첫째 기록")),
        counselRecord(QStringLiteral("이하늘"), std::nullopt, std::nullopt, QStringLiteral("하늘 둘째 기록")),
        counselRecord(QStringLiteral("../최/윤"), 2, QStringLiteral("s4"), QStringLiteral("윤 기록")),
    };
    // The key is the student id, or legacy:name:number without one; a missing number leaves the
    // last part empty, as in "legacy:이하늘:". The first and fourth records share s1 and so form one
    // group of two.
    const StudentRecordGroups groups = DesktopPdfService::_groupByStudent(records);
    QStringList keys;
    for (const auto &group : groups)
        keys.append(group.first + u'=' + QString::number(group.second.size()));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("s1=2"), QStringLiteral("s2=1"), QStringLiteral("s3=1"),
                                 QStringLiteral("legacy:박서연:7=1"), QStringLiteral("legacy:박서연:8=1"),
                                 QStringLiteral("legacy:이하늘:=2"), QStringLiteral("s4=1")}));

    const QString path = target(QStringLiteral("상담일지_일괄.zip"));
    dialog.setAnswer(path);
    EXPECT_EQ(runCoro(saveBatch(records, BatchPdfMode::perStudentAndCombined)), path);
    QString failure;
    const auto entries = readWithZipfile(path, &failure);
    ASSERT_TRUE(entries) << failure.toStdString();

    // An empty list of held texts stands for the combined document and is replaced by all drafts
    // in the loop below.
    const struct {
        QString name;
        QStringList holds;
    } expected[] = {
        {QStringLiteral("상담일지_김민준 · 5번.pdf"), {QStringLiteral("민준 첫째 기록"), QStringLiteral("민준 둘째 기록")}},
        {QStringLiteral("상담일지_통합.pdf"), {QStringLiteral("통합 학생 기록")}},
        {QStringLiteral("상담일지_김민준 · 5번 (2).pdf"), {QStringLiteral("동명이인 기록")}},
        {QStringLiteral("상담일지_박서연 · 7번.pdf"), {QStringLiteral("서연 칠번 기록")}},
        {QStringLiteral("상담일지_박서연 · 8번.pdf"), {QStringLiteral("서연 팔번 기록")}},
        {QStringLiteral("상담일지_이하늘.pdf"), {QStringLiteral("하늘 첫째 기록"), QStringLiteral("하늘 둘째 기록")}},
        {QStringLiteral("상담일지_.._최_윤 · 2번.pdf"), {QStringLiteral("윤 기록")}},
        {QStringLiteral("상담일지_통합 (2).pdf"), {}},
    };
    // Must stop on a mismatch, since the loop indexes expected by the entry's position.
    ASSERT_EQ(entries->size(), std::size(expected));
    QStringList allRecords;
    for (const CounselRecord &record : records)
        allRecords.append(*record.aiDraft);
    for (qsizetype i = 0; i < entries->size(); ++i) {
        const ArchiveEntry &entry = entries->at(i);
        const auto &want = expected[i];
        SCOPED_TRACE(want.name.toStdString());
        EXPECT_EQ(entry.name, want.name);
        // Method 8 is deflate.
        EXPECT_EQ(entry.compression, 8);
        EXPECT_EQ(entry.mode, 0644);
        // Without this flag zipfile decodes names as code page 437, and Korean names come out
        // garbled.
        EXPECT_TRUE(entry.utf8);
        // qpdf exits with 0 when it finds neither errors nor warnings.
        EXPECT_EQ(runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, entry.data).exitCode, 0);
        const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {}, entry.data);
        ASSERT_EQ(text.exitCode, 0);
        // The combined document holds every record; a student's only theirs.
        const QStringList holds = want.holds.isEmpty() ? allRecords : want.holds;
        // Compares presence with expectation for each draft, so a record that leaked into another
        // student's document fails as surely as a missing one.
        for (const QString &body : allRecords)
            EXPECT_EQ(text.out.contains(body), holds.contains(body)) << body.toStdString();
    }
}

// Shows that the archive's documents are built before the dialog opens. The first student's build
// succeeds, the second fails for want of fonts, and the combined build never starts, hence a count
// of two.
TEST_F(DesktopPdfSaveTest, FailedBuildInTheSecondGroupAsksNothing)
{
    QTemporaryDir noFonts;
    int builds = 0;
    DesktopPdfService::setBuildStartHookForTests([&] {
        // The first build has already loaded the fonts, so the cache has to be emptied as well as
        // the folder changed for the second one to fail.
        if (++builds == 2) {
            DesktopPdfService::clearFontCacheForTests();
            DesktopPdfService::setFontFolderForTests(noFonts.path());
        }
    });
    // A usable path, so a dialog opened by mistake would lead to a file and be noticed in the
    // folder check.
    dialog.setAnswer(target(QStringLiteral("never.zip")));
    const QList<CounselRecord> records{
        counselRecord(QStringLiteral("김민준"), 5, QStringLiteral("s1"), QStringLiteral("첫 기록")),
        counselRecord(QStringLiteral("박서연"), 7, QStringLiteral("s2"), QStringLiteral("둘째 기록")),
    };
    EXPECT_THROW(runCoro(saveBatch(records, BatchPdfMode::perStudentAndCombined)), FileReadException);
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(dialog.requests().isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// The name passed in is sanitised just for the dialog's suggestion; the file goes to the path that
// the dialog returns, and that path is the result.
TEST_F(DesktopPdfSaveTest, SaveSingleWritesTheBuiltBytesUnderTheSanitisedName)
{
    const QString path = target(QStringLiteral("saved.pdf"));
    dialog.setAnswer(path);
    const PdfExportDto exported = sampleExport({sampleRecord()});
    EXPECT_EQ(runCoro(DesktopPdfService::saveSingle(exported, QStringLiteral("김민준/5번: 상담.pdf"), nullptr)), path);
    ASSERT_EQ(dialog.requests().size(), 1);
    EXPECT_EQ(dialog.requests()[0].suggestedName, QStringLiteral("김민준_5번_ 상담.pdf"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {}, bytes);
    // Compares extracted text with a second build, so the test does not need two builds to be
    // identical byte for byte.
    const ToolOutput expected =
        runOnPdf(QStringLiteral("pdftotext"), {}, runCoro(DesktopPdfService::buildIsolated(exported, nullptr)));
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, expected.out);
}

// The parent folders do not exist, so the file cannot be opened for writing. The caller gets an
// exception, which keeps a failed write apart from the empty result of a cancelled dialog.
TEST_F(DesktopPdfSaveTest, FailedWriteReachesTheCaller)
{
    dialog.setAnswer(target(QStringLiteral("missing/folder/saved.pdf")));
    EXPECT_THROW(runCoro(DesktopPdfService::saveSingle(sampleExport({sampleRecord()}), QStringLiteral("a.pdf"), nullptr)),
                 StateException);
}

// Without a name argument the job is called 상담일지.pdf; a given name is passed through. The printed
// text must equal that of buildIsolated for the same export.
TEST_F(DesktopPdfSaveTest, PreviewPrintsTheIsolatedBuild)
{
    printer.setAccept(true);
    const PdfExportDto exported = sampleExport({sampleRecord(), sampleRecord(QStringLiteral("박서연"))});
    runCoro(DesktopPdfService::preview(exported, nullptr));
    runCoro(DesktopPdfService::preview(exported, nullptr, QStringLiteral("김민준_20260304_상담.pdf")));
    ASSERT_EQ(printer.requests().size(), 2);
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("상담일지.pdf"));
    EXPECT_EQ(printer.requests()[1].documentName, QStringLiteral("김민준_20260304_상담.pdf"));
    EXPECT_EQ(printer.requests()[0].format, PdfPageFormat::a4());
    const ToolOutput expected =
        runOnPdf(QStringLiteral("pdftotext"), {}, runCoro(DesktopPdfService::buildIsolated(exported, nullptr)));
    ASSERT_EQ(printer.printed().size(), 2);
    const ToolOutput printed = runOnPdf(QStringLiteral("pdftotext"), {}, printer.printed()[0]);
    ASSERT_EQ(printed.exitCode, 0);
    EXPECT_EQ(printed.out, expected.out);
}

// Covers two separate causes: fonts that cannot be read, and no print service to send the job to.
TEST_F(DesktopPdfSaveTest, PreviewFailuresPrintNothing)
{
    QTemporaryDir noFonts;
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    printer.setAccept(true);
    EXPECT_THROW(runCoro(DesktopPdfService::preview(sampleExport({sampleRecord()}), nullptr)), FileReadException);
    EXPECT_TRUE(printer.printed().isEmpty());

    // Fonts work again from here, which leaves the absent print service as the sole cause of the
    // next failure.
    DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
    PrintService::setCurrent(nullptr);
    EXPECT_THROW(runCoro(DesktopPdfService::preview(sampleExport({sampleRecord()}), nullptr)), StateException);
    // The one request comes from the first preview: it reached the print service before its build
    // failed on the fonts. The second could add none, as the printer was no longer current.
    EXPECT_EQ(printer.requests().size(), 1);
}

} // namespace
