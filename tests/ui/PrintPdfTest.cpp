/*
 * Follows a document from printPdfDocument through a print service to the printed result. A
 * recording fake shows what is asked of the service, and the real DialogPrintService is driven
 * through an actual print dialog onto a printer that writes PDF files. The layout callback may run
 * only once the dialog is accepted, and it gets the page format that comes back from the printer.
 * The service is a global pointer, which the fixture clears after each test.
 */
#include "UiTestSupport.h"

#include "support/CoroTest.h"
#include "ui/PrintPdf.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

QByteArray twoPages(const PdfPageFormat &format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // The orientation stays Portrait even for a 297 by 210 page. The size is already turned, and
    // QPageLayout would swap its sides again for Landscape.
    writer.setPageLayout(QPageLayout(QPageSize(format.sizeMm, QPageSize::Millimeter), QPageLayout::Portrait,
                                     format.marginsMm, QPageLayout::Millimeter));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("page 1"));
    writer.newPage();
    painter.drawText(QPointF(100, 100), QStringLiteral("page 2"));
    // Ending the painter writes the closing part of the PDF. Reading the buffer before this would
    // give a truncated document.
    painter.end();
    return buffer.data();
}

class PrintPdfTest : public testing::Test {
protected:
    // The services are locals of the test bodies, so the global pointer must not outlast the test
    // that set it.
    void TearDown() override { setUiPrintService(nullptr); }
};

TEST_F(PrintPdfTest, cancelledDialogAnswersFalseWithoutLayingOut)
{
    RecordingPrintService fake;
    setUiPrintService(&fake);
    bool laidOut = false;
    const bool printed = test::runCoro(printPdfDocument(QStringLiteral("상담일지.pdf"), [&](PdfPageFormat) -> QCoro::Task<QByteArray> {
        laidOut = true;
        co_return QByteArray();
    }));
    EXPECT_FALSE(printed);
    EXPECT_FALSE(laidOut);
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().front().documentName, QStringLiteral("상담일지.pdf"));
    // The call names no format, so the request must carry the default: 210 by 297 mm with 20 mm
    // margins.
    EXPECT_EQ(fake.requests().front().format, PdfPageFormat::a4());
    EXPECT_EQ(PdfPageFormat::a4().sizeMm, QSizeF(210, 297));
    EXPECT_EQ(PdfPageFormat::a4().marginsMm, QMarginsF(20, 20, 20, 20));
}

TEST_F(PrintPdfTest, confirmedDialogPrintsEveryPageOnA4EitherWayUp)
{
    // The pageSize text is what pdfinfo prints, in rounded points of 1/72 inch: 210 mm / 25.4 * 72
    // is 595.28, shown as 595, and 297 mm gives 841.89, shown as 842.
    struct Case {
        PdfPageFormat offered;
        QString pageSize;
    };
    // Landscape paper must stay landscape through the printer's page layout,
    // which turns whatever it is given by its orientation.
    const std::vector<Case> cases{
        {PdfPageFormat::a4(), QStringLiteral("595 x 842 pts (A4)")},
        {PdfPageFormat{QSizeF(297, 210), QMarginsF(20, 20, 20, 20)}, QStringLiteral("842 x 595 pts (A4)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageSize.toStdString());
        QTemporaryDir folder;
        const QString output = folder.filePath(QStringLiteral("printed.pdf"));
        // The service holds a bare pointer to the printer, so the printer is declared first and
        // destroyed after it.
        const auto printer = test::filePrinter(output);
        DialogPrintService service(printer.get());
        setUiPrintService(&service);

        std::optional<bool> printed;
        std::optional<PdfPageFormat> chosen;
        QByteArray made;
        // The closure has a name because the coroutine reads its captures through it after
        // suspending. A temporary closure would be gone by the time the dialog is answered.
        auto run = [&]() -> QCoro::Task<> {
            printed = co_await printPdfDocument(
                QStringLiteral("상담일지.pdf"),
                [&](PdfPageFormat format) -> QCoro::Task<QByteArray> {
                    chosen = format;
                    const QByteArray pdf = twoPages(format);
                    made = pdf;
                    co_return pdf;
                },
                c.offered);
        };
        // The coroutine runs at once up to the open dialog. The task is kept in a variable while
        // the test answers that dialog.
        auto task = run();
        ASSERT_TRUE(test::waitUntil([] { return test::openPrintDialog() != nullptr; }));
        QPrintDialog *dialog = test::openPrintDialog();
        // The dialog is up but unanswered, so nothing may have been laid out yet.
        EXPECT_FALSE(chosen.has_value());
        dialog->accept();
        ASSERT_TRUE(test::waitUntil([&] { return printed.has_value(); }));
        EXPECT_TRUE(*printed);
        ASSERT_TRUE(chosen.has_value());
        // The format has been through the printer, so half a millimetre of rounding is allowed. A
        // landscape page turned back to portrait would be 87 mm off.
        EXPECT_NEAR(chosen->sizeMm.width(), c.offered.sizeMm.width(), 0.5);
        EXPECT_NEAR(chosen->sizeMm.height(), c.offered.sizeMm.height(), 0.5);
        EXPECT_NEAR(chosen->marginsMm.left(), 20, 0.5);

        // A printer that writes a PDF file gets the document as it was made.
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), made);
        QProcess pdfinfo;
        pdfinfo.start(QStringLiteral("pdfinfo"), {output});
        // Also false when the pdfinfo program cannot be started, so this test needs it on the
        // search path.
        ASSERT_TRUE(pdfinfo.waitForFinished(20000));
        const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+") + QRegularExpression::escape(c.pageSize))))
            << info.toStdString();
    }
}

TEST_F(PrintPdfTest, escapeInTheRealDialogCancels)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QTemporaryDir folder;
    // Should the dialog be accepted by mistake, the output lands in the temporary folder.
    printer.setOutputFileName(folder.filePath(QStringLiteral("never.pdf")));
    DialogPrintService service(&printer);
    setUiPrintService(&service);
    std::optional<bool> printed;
    bool laidOut = false;
    auto run = [&]() -> QCoro::Task<> {
        printed = co_await printPdfDocument(QStringLiteral("x.pdf"), [&](PdfPageFormat) -> QCoro::Task<QByteArray> {
            laidOut = true;
            co_return QByteArray();
        });
    };
    auto task = run();
    ASSERT_TRUE(test::waitUntil([] { return test::openPrintDialog() != nullptr; }));
    // The key goes to the real dialog, so this covers the path from its rejection back to the
    // waiting coroutine, which must resume with false and never call the layout.
    QTest::keyClick(test::openPrintDialog(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return printed.has_value(); }));
    EXPECT_FALSE(*printed);
    EXPECT_FALSE(laidOut);
}

} // namespace
} // namespace norvash
