// The preview dialog of a counselling log: its size, the spinner while the
// document is built, the pages, the failure text, and printing the same
// bytes once however often "인쇄" is pressed.
#include "desktop/journal/PdfPreviewDialog.h"

#include "SessionFixture.h"
#include "core/Async.h"
#include "platform/PrintService.h"
#include "support/TestFiles.h"
#include "support/TestPdf.h"
#include "ui/CircularSpinner.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

namespace norvash {
namespace {

// A build the test finishes by hand.
struct HeldBuild {
    // Shared by the test and the running task, so the bytes can still be delivered after the
    // dialog that awaited them has gone.
    std::shared_ptr<detail::Completion<QByteArray>> gate = std::make_shared<detail::Completion<QByteArray>>();

    QCoro::Task<QByteArray> task() const
    {
        // The gate goes in as a parameter rather than a capture. Parameters are copied into the
        // coroutine's frame, while captures stay in the closure, which is destroyed when task()
        // returns, before the build has finished.
        return [](std::shared_ptr<detail::Completion<QByteArray>> held) -> QCoro::Task<QByteArray> {
            typename detail::Completion<QByteArray>::Awaiter waiting{held};
            QByteArray bytes = co_await waiting;
            co_return bytes;
        }(gate);
    }
};

// Holds every print until the test lets it go, then hands it to the recorder
// (or fails it).
class HeldPrintService final : public PrintService {
public:
    QCoro::Task<bool> printPdf(PrintRequest request) override
    {
        // Counted before the wait, so a second call would show up even while the first is still
        // held.
        ++started;
        // Every call waits on the same gate. After release() it stays open, so the failing print
        // later in the test runs through without another release.
        typename detail::Completion<void>::Awaiter waiting{gate};
        co_await waiting;
        // Read after the wait and ahead of the recorder: a failing print counts as started but
        // leaves no recorded request.
        if (fail)
            throw StateException(QStringLiteral("No printer"));
        auto recording = recorder.printPdf(std::move(request));
        const bool printed = co_await std::move(recording);
        co_return printed;
    }
    void release() { gate->succeed(std::monostate{}); }

    std::shared_ptr<detail::Completion<void>> gate = std::make_shared<detail::Completion<void>>();
    RecordingPrintService recorder;
    int started = 0;
    bool fail = false;
};

class PdfPreviewDialogTest : public test::ModalFixture {
protected:
    // Writes a two-page PDF, one page per string, and keeps its bytes in memory. The temporary
    // folder is removed when SetUp returns, so the tests can't go back to the file.
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        PrintService::setCurrent(&printer);
        printer.recorder.setAccept(true);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("log.pdf"));
        ASSERT_TRUE(test::writeTextPdf(path, {QStringLiteral("상 담 일 지\n첫 쪽"), QStringLiteral("둘째 쪽")}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        pdf = file.readAll();
    }
    // Dialogs are closed and their pending events run while the print service is still installed.
    // The global pointer is then cleared, because it points at a member of this fixture.
    void TearDown() override
    {
        while (top())
            top()->pop();
        QCoreApplication::processEvents();
        PrintService::setCurrent(nullptr);
        test::ModalFixture::TearDown();
    }

    // Starts the dialog without waiting for it to close. On return its body exists, and the
    // result's `done` turns true once the dialog has been closed.
    std::shared_ptr<test::Started<bool>> open(PendingPdf pending)
    {
        auto shown = test::start([](QWidget *context, PendingPdf p) -> QCoro::Task<bool> {
            auto dialog = showPdfPreviewDialog(context, std::move(p));
            co_await std::move(dialog);
            co_return true;
        }(window.get(), std::move(pending)));
        EXPECT_TRUE(test::waitUntil([this] { return body() != nullptr; }));
        QCoreApplication::processEvents();
        return shown;
    }
    // Looked up afresh on each call and null when no preview is open, which open() relies on to
    // see the dialog appear.
    _PdfPreviewBody *body() const { return find<_PdfPreviewBody>(QStringLiteral("pdf-preview-body")); }
    // Asks for visibility relative to the body, so a child on a hidden stack page counts as not
    // showing. A missing body or child gives false.
    bool showing(const QString &name) const
    {
        QWidget *widget = body() ? body()->findChild<QWidget *>(name) : nullptr;
        return widget && widget->isVisibleTo(body());
    }

    HeldPrintService printer;
    QByteArray pdf;
};

// The expected values fit the window width less 48, held between 360 and 760: 800 gives 752, 808
// just reaches 760, and 300 would give 252 but is raised to 360.
TEST_F(PdfPreviewDialogTest, widthFollowsTheWindowWithinItsBounds)
{
    const struct {
        int window;
        int dialog;
    } widths[] = {{300, 360}, {408, 360}, {800, 752}, {808, 760}, {2000, 760}};
    for (const auto &w : widths)
        EXPECT_EQ(pdfPreviewDialogWidth(w.window), w.dialog) << w.window;
}

TEST_F(PdfPreviewDialogTest, showsASpinnerThenThePagesAndPrintsTheSameBytesOnce)
{
    HeldBuild build;
    auto shown = open(PendingPdf::start(build.task()));
    auto *title = top()->card()->findChild<ElidedText *>(QStringLiteral("d-workspace-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("양식 미리보기"));
    EXPECT_EQ(top()->card()->width(), 760);
    EXPECT_TRUE(showing(QStringLiteral("pdf-preview-spinner")));
    // The same button is kept through the whole test; it changes its text and enabled state but is
    // not replaced.
    QPushButton *print = body()->printButton();
    EXPECT_EQ(print->objectName(), QStringLiteral("pdf-preview-print"));
    EXPECT_EQ(print->text(), QStringLiteral("인쇄"));
    EXPECT_FALSE(print->isEnabled());

    build.gate->succeed(pdf);
    ASSERT_TRUE(test::waitUntil([this] { return body()->isReady(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(body()->pageCount(), 2);
    const QList<QWidget *> pages = body()->findChildren<QWidget *>(QStringLiteral("pdf-preview-page"));
    ASSERT_EQ(pages.size(), 2);
    EXPECT_LE(pages[0]->width(), _PdfPreviewBody::maxPageWidth);
    // A4 proportions, about 1.414. The tolerance leaves room for rounding to whole pixels.
    EXPECT_NEAR(double(pages[0]->height()) / pages[0]->width(), 297.0 / 210.0, 0.01);
    EXPECT_TRUE(print->isEnabled());
    QTest::qWait(50);
    test::saveScreen(window.get(), QStringLiteral("pdf-preview"));

    // Two quick presses: the second finds the button disabled.
    QTest::mouseClick(print, Qt::LeftButton);
    // The held printer keeps the first print unfinished, so the busy text can be checked without
    // racing against it.
    EXPECT_EQ(print->text(), QStringLiteral("인쇄 창 여는 중…"));
    EXPECT_FALSE(print->isEnabled());
    QTest::mouseClick(print, Qt::LeftButton);
    // Calls the print step directly, past the disabled button, to show that it also refuses by
    // itself to start a second print.
    launchDetached(body()->_print(), QStringLiteral("second print"));
    printer.release();
    ASSERT_TRUE(test::waitUntil([this] { return !body()->isPrinting(); }));
    // One start after three attempts: the click on the disabled button and the direct call never
    // reached the service.
    EXPECT_EQ(printer.started, 1);
    ASSERT_EQ(printer.recorder.requests().size(), 1);
    EXPECT_EQ(printer.recorder.requests()[0].documentName, QStringLiteral("상담일지.pdf"));
    ASSERT_EQ(printer.recorder.printed().size(), 1);
    EXPECT_EQ(printer.recorder.printed()[0], pdf);
    EXPECT_EQ(print->text(), QStringLiteral("인쇄"));
    EXPECT_TRUE(print->isEnabled());

    // A failing print dialog says so, without a retry, and can be tried again.
    printer.fail = true;
    test::LogCapture logs;
    QTest::mouseClick(print, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] {
        return SnackBarHost::of(window.get())->currentMessage() == QStringLiteral("인쇄 창을 열지 못했어요. 다시 시도해 주세요.");
    }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Print PDF preview")));
    // Hidden buttons may remain in the host; just a visible one offering a retry counts as wrong.
    for (QPushButton *button : SnackBarHost::of(window.get())->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isVisible() && button->text() == QStringLiteral("다시 시도"));
    EXPECT_TRUE(print->isEnabled());
    top()->pop();
    EXPECT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// Two ways to fail with one outcome: the build throws, or it succeeds with bytes that can't be
// opened as a PDF. Both give the same text and log entry and leave printing off.
TEST_F(PdfPreviewDialogTest, aFailedOrUnreadableDocumentShowsTheFailureAndKeepsPrintOff)
{
    const struct {
        const char *name;
        bool fails;
        QByteArray bytes;
    } cases[] = {
        {"build fails", true, {}},
        {"not a PDF", false, QByteArray("<html>상담일지</html>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldBuild build;
        test::LogCapture logs;
        auto shown = open(PendingPdf::start(build.task()));
        if (c.fails)
            build.gate->fail(std::make_exception_ptr(FormatException(QStringLiteral("Invalid PDF build request."))));
        else
            build.gate->succeed(c.bytes);
        ASSERT_TRUE(test::waitUntil([this] { return body()->hasFailed(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(showing(QStringLiteral("pdf-preview-failure")));
        auto *text = body()->findChild<KoreanWordText *>(QStringLiteral("pdf-preview-failure"));
        EXPECT_EQ(text->text(), QStringLiteral("미리보기를 만들지 못했어요. 창을 닫고 다시 시도해 주세요."));
        EXPECT_TRUE(logs.contains(QStringLiteral("Build PDF preview")));
        EXPECT_FALSE(body()->printButton()->isEnabled());
        top()->pop();
        // The old dialog must be gone before the next row, or body() could find it instead of the
        // new one.
        ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    }
}

// The dialog is fully closed before the gate opens. The late bytes must then cause neither a
// logged build failure nor a print.
TEST_F(PdfPreviewDialogTest, bytesArrivingAfterTheDialogClosedAreDropped)
{
    HeldBuild build;
    auto shown = open(PendingPdf::start(build.task()));
    top()->pop();
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    test::LogCapture logs;
    build.gate->succeed(pdf);
    QCoreApplication::processEvents();
    EXPECT_FALSE(logs.contains(QStringLiteral("Build PDF preview")));
    EXPECT_EQ(printer.started, 0);
}

} // namespace
} // namespace norvash
