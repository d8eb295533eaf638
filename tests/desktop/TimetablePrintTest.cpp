// The timetable page's "인쇄" over a real signed-in account database: the
// button while the document is prepared, what goes to the print service,
// the messages of an unfinished print and of a failed build, a page closed
// under the print dialog, and the real dialog on a file-backed printer.
#include "TimetablePageFixture.h"

#include "core/Async.h"
#include "platform/PrintService.h"
#include "services/PdfTestSupport.h"
#include "services/pdf/PdfFontCache.h"
#include "services/timetable/TimetablePdf.h"
#include "ui/PrintPdf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvash;
using namespace norvash::test;

namespace {

// Keeps every print request open until the test answers it, as the print
// dialog does while the teacher looks at it.
class HeldPrintService final : public PrintService {
public:
    // Takes the request by value, so it stays in the coroutine's frame while the call is
    // suspended. The request and its completion are stored before the wait, and the caller gets
    // its result when the test calls succeed on that completion.
    QCoro::Task<bool> printPdf(PrintRequest request) override
    {
        requests.append(request);
        auto answer = std::make_shared<norvash::detail::Completion<bool>>();
        answers.append(answer);
        norvash::detail::Completion<bool>::Awaiter awaiter{answer};
        const bool printed = co_await awaiter;
        co_return printed;
    }

    // Filled together in printPdf, so requests[i] belongs to answers[i]. A test may read a request
    // long before it answers it.
    QList<PrintRequest> requests;
    QList<std::shared_ptr<norvash::detail::Completion<bool>>> answers;
};

class TimetablePrintTest : public TimetablePageTest {
protected:
    // The print service in these tests is a local of the test body and is gone by now, so the
    // global pointer to it is cleared before the base class takes the page down. The font folder
    // is global too and would carry over into the next test.
    void TearDown() override
    {
        PdfFontCache::setFolder(QString());
        setUiPrintService(nullptr);
        TimetablePageTest::TearDown();
    }

    QPushButton *printButton() const { return button(QStringLiteral("timetable-print")); }
    // Checks the label as well as the enabled state, because both change while a document is
    // prepared.
    bool printButtonReady() const { return printButton()->isEnabled() && printButton()->text() == u"인쇄"; }

    // The bytes a request lays out for a format, and pdftotext's reading of them.
    static QString textOf(const PrintRequest &request, const PdfPageFormat &format)
    {
        // A request carries a layout function rather than finished bytes, so this call builds the
        // document at this moment, for the given format.
        const QByteArray pdf = runCoro(request.layout(format));
        return runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-layout")}, pdf).out;
    }
};

TEST_F(TimetablePrintTest, TheButtonWaitsWhileTheStoredTermIsPrinted)
{
    putClass(QStringLiteral("c1"), 2, QStringLiteral("3반"));
    putCells({{1, 0, 0, QStringLiteral("국어")}, {1, 1, 2, QStringLiteral("수학")}});
    HeldPrintService service;
    setUiPrintService(&service);
    open();
    EXPECT_TRUE(printButtonReady());

    // An edit still queued is neither written first nor printed.
    startEditing();
    replaceText(cellEdit(0, 1), QStringLiteral("미술"));
    // Without a pending edit the later check that "미술" is not printed would prove nothing, so the
    // test stops here if the edit was already saved.
    ASSERT_TRUE(page->hasPendingEdits());
    click(printButton());
    // This state lasts until the held service is answered further down, so the checks in between
    // don't race with the end of the print.
    EXPECT_EQ(printButton()->text(), QStringLiteral("준비 중…"));
    EXPECT_FALSE(printButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !service.requests.isEmpty(); }));
    click(printButton());
    // There is no condition to wait for when nothing should happen, so a second request gets 50 ms
    // to show up before the count.
    QTest::qWait(50);
    EXPECT_EQ(service.requests.size(), 1) << "a second press starts nothing";
    EXPECT_TRUE(page->isPrinting());
    EXPECT_TRUE(page->hasPendingEdits());

    const PrintRequest &request = service.requests.front();
    EXPECT_EQ(request.documentName, QStringLiteral("시간표_2026_1학기.pdf"));
    // A4 on its side in millimetres, width first. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(request.format, (PdfPageFormat{QSizeF(297, 210), QMarginsF(20, 20, 20, 20)}));
    EXPECT_EQ(request.context, page.data());
    const QString printed = textOf(request, request.format);
    EXPECT_TRUE(printed.contains(QStringLiteral("2학년 3반 2026학년도 1학기 시간표"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("국어")));
    EXPECT_TRUE(printed.contains(QStringLiteral("수학")));
    EXPECT_FALSE(printed.contains(QStringLiteral("미술"))) << "the queued edit";

    // Resumes printPdf with true. The checks that follow run without a wait, so the page has to
    // return to its ready state within this call.
    service.answers.front()->succeed(true);
    EXPECT_TRUE(printButtonReady());
    EXPECT_FALSE(page->isPrinting());
    EXPECT_EQ(snack(), QString());
}

TEST_F(TimetablePrintTest, AnUnfinishedPrintAndAFailedBuildSayWhatHappened)
{
    const QString unfinished = QStringLiteral("인쇄를 마치지 못했어요. 다시 시도해 주세요.");
    const QString failed = QStringLiteral("인쇄 문서를 만들지 못했어요. 다시 시도해 주세요.");
    // Stays empty, so both font files are missing. The other folder gets a real regular font and a
    // bold file that exists but can't be parsed, which lets the print get further before it fails.
    QTemporaryDir noFonts;
    QTemporaryDir badBold;
    const QString fontDir = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts/");
    ASSERT_TRUE(QFile::copy(fontDir + QStringLiteral("Pretendard-Regular.ttf"),
                            QDir(badBold.path()).filePath(QStringLiteral("Pretendard-Regular.ttf"))));
    QFile bold(QDir(badBold.path()).filePath(QStringLiteral("Pretendard-Bold.ttf")));
    ASSERT_TRUE(bold.open(QIODevice::WriteOnly));
    bold.write("not a font");
    // Closing writes the buffered text to disk, so the font code finds a file with content in it.
    bold.close();

    // What one press must lead to: requests counts what reached the print service, an empty
    // message means no snack bar, and logged tells whether a failure line was written.
    struct Case {
        const char *name;
        QString fontFolder;
        bool accept;
        int requests;
        QString message;
        bool logged;
    };
    // The request count tells the two failures apart. With a missing file the print stops before
    // the service is called (0), while the broken bold file is found out after the request was
    // handed over (1). Closing the dialog is not an error, so it shows a message but logs nothing.
    const std::vector<Case> cases{
        {"the dialog closed without printing", QString(), false, 1, unfinished, false},
        {"a font file missing", noFonts.path(), true, 0, failed, true},
        {"a build that fails", badBold.path(), true, 1, failed, true},
        {"a finished print", QString(), true, 1, QString(), false},
    };
    // One page serves every case, so each case also proves that the one before left the button
    // usable.
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the message and log lines of the case before, which would otherwise be taken for
        // this one's.
        SnackBarHost::of(window.get())->clearAll();
        logs.clear();
        PdfFontCache::setFolder(c.fontFolder);
        RecordingPrintService service;
        service.setAccept(c.accept);
        setUiPrintService(&service);
        click(printButton());
        // Waits for the end of the print and not for a request, since the case with the missing
        // font makes none.
        ASSERT_TRUE(waitUntil([&] { return !page->isPrinting(); }));
        EXPECT_EQ(service.requests().size(), c.requests);
        EXPECT_EQ(snack(), c.message);
        EXPECT_EQ(logs.contains(QStringLiteral("Timetable print failed: ")), c.logged);
        EXPECT_TRUE(printButtonReady());
        // The service dies with this turn of the loop, so the global pointer must let go of it
        // first.
        setUiPrintService(nullptr);
    }
}

TEST_F(TimetablePrintTest, WithoutAClassTheTitleStartsAtTheYear)
{
    RecordingPrintService service;
    service.setAccept(true);
    setUiPrintService(&service);
    open();
    ASSERT_EQ(store.className(), QString());
    click(printButton());
    ASSERT_TRUE(waitUntil([&] { return !page->isPrinting(); }));
    // Stops the test on an empty list, because front() below needs an element.
    ASSERT_EQ(service.printed().size(), 1);
    const QString printed = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-layout")}, service.printed().front()).out;
    EXPECT_TRUE(printed.contains(QStringLiteral("2026학년도 1학기 시간표"))) << printed.toStdString();
    // The title is also stored in the document's properties. Here the whole string is compared, so
    // a leading space or an empty class name in front of the year would show.
    const QString info = runOnPdf(QStringLiteral("pdfinfo"), {}, service.printed().front()).out;
    EXPECT_EQ(infoField(info, QStringLiteral("Title")), QStringLiteral("2026학년도 1학기 시간표"));
    EXPECT_EQ(snack(), QString());
}

TEST_F(TimetablePrintTest, APageClosedUnderThePrintDialogSaysNothing)
{
    HeldPrintService service;
    setUiPrintService(&service);
    open();
    click(printButton());
    ASSERT_TRUE(waitUntil([&] { return !service.requests.isEmpty(); }));
    // The print coroutine is still waiting for its answer at this point. The request outlives the
    // page in the service's list, so its layout function has to work from data of its own when it
    // is run below.
    delete page;
    QCoreApplication::processEvents();
    // The print service may still ask for the page after the dialog.
    const QString printed = textOf(service.requests.front(), service.requests.front().format);
    EXPECT_TRUE(printed.contains(QStringLiteral("2026학년도 1학기 시간표")));
    // With the page alive, false leads to the message about an unfinished print. Here there is no
    // page left to show it, and the wait gives a late message time to appear.
    service.answers.front()->succeed(false);
    QTest::qWait(50);
    EXPECT_EQ(snack(), QString());
}

TEST_F(TimetablePrintTest, TheRealDialogPrintsOneLandscapePage)
{
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("printed.pdf"));
    // The service holds a plain pointer to this printer. Declared later, the service is destroyed
    // first.
    const auto printer = filePrinter(output);
    DialogPrintService service(printer.get());
    setUiPrintService(&service);
    putCells({{1, 0, 0, QStringLiteral("국어")}});
    open();
    click(printButton());
    ASSERT_TRUE(waitUntil([] { return openPrintDialog() != nullptr; }));
    // Read while the dialog is still open, so the name and the orientation must be set before the
    // teacher sees it.
    EXPECT_EQ(printer->docName(), QStringLiteral("시간표_2026_1학기.pdf"));
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);
    openPrintDialog()->accept();
    ASSERT_TRUE(waitUntil([&] { return !page->isPrinting(); }));
    EXPECT_EQ(snack(), QString());

    // A print to a file keeps the document itself, text and fonts, not a
    // picture of its page.
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray printed = file.readAll();
    const QString info = runOnPdf(QStringLiteral("pdfinfo"), {}, printed).out;
    EXPECT_EQ(infoField(info, QStringLiteral("Pages")), QStringLiteral("1")) << info.toStdString();
    // 297 mm / 25.4 * 72 = 841.89 points and 210 mm gives 595.28. With a rotation of 0 the page
    // itself is wide, not an upright page turned for display.
    EXPECT_EQ(infoField(info, QStringLiteral("Page size")), QStringLiteral("841.89 x 595.28 pts (A4)")) << info.toStdString();
    EXPECT_EQ(infoField(info, QStringLiteral("Page rot")), QStringLiteral("0"));
    const QString text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-layout")}, printed).out;
    EXPECT_TRUE(text.contains(QStringLiteral("2026학년도 1학기 시간표"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("국어"))) << text.toStdString();
    // The order in which fonts are listed is not part of the check, so they are sorted by name:
    // Bold before Regular.
    auto fonts = fontsOf(printed);
    std::sort(fonts.begin(), fonts.end());
    EXPECT_EQ(fonts, (QList<std::pair<QString, QString>>{{QStringLiteral("Pretendard-Bold"), QStringLiteral("yes")},
                                                         {QStringLiteral("Pretendard-Regular"), QStringLiteral("yes")}}));
    // pdfimages prints two header lines even for a document without images, so 2 line breaks mean
    // none. One picture would make it 3.
    EXPECT_EQ(runOnPdf(QStringLiteral("pdfimages"), {QStringLiteral("-list")}, printed).out.count(u'\n'), 2)
        << "no pictures beyond the two header lines";
}

} // namespace
