/*
 * Tests buildIsolated and the font loading behind it, without dialogs or printing. The fixture
 * empties the font cache and points the service at the test fonts, and tests then change the
 * folder or the export to provoke failures. Tasks are run to their end with runCoro, which hands a
 * thrown exception on to the test.
 */
#include "support/TestPaths.h"
#include "services/DesktopPdfService.h"

#include "core/Async.h"
#include "domain/FileSha256.h"
#include "services/PdfTestSupport.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Font folder and cache are shared by the whole process, so both are reset before and after each
// test.
class DesktopPdfServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesktopPdfService::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
    }
    void TearDown() override
    {
        DesktopPdfService::clearFontCacheForTests();
        DesktopPdfService::setFontFolderForTests(QString());
    }
};

// Both tasks exist before either is awaited, and the exports differ in size, with one and two
// records. This guards against builds that disturb each other through shared state such as the
// font cache.
TEST_F(DesktopPdfServiceTest, TwoBuildsAtOnceBothSucceed)
{
    std::vector<QCoro::Task<QByteArray>> builds;
    builds.push_back(DesktopPdfService::buildIsolated(sampleExport({sampleRecord()}), nullptr));
    builds.push_back(DesktopPdfService::buildIsolated(sampleExport({sampleRecord(), sampleRecord()}), nullptr));
    const std::vector<QByteArray> pdfs = runCoro(whenAll(std::move(builds)));
    ASSERT_EQ(pdfs.size(), 2u);
    for (const QByteArray &pdf : pdfs) {
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        // Trimmed first, because a line end may follow the end marker.
        EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    }
}

// A failed load must not be remembered: the cache is not cleared between the failures and the last
// build, yet that build succeeds once both font files are in the folder.
TEST_F(DesktopPdfServiceTest, MissingFontFailsUntilItAppears)
{
    QTemporaryDir folder;
    DesktopPdfService::setFontFolderForTests(folder.path());
    EXPECT_THROW(runCoro(DesktopPdfService::_fonts()), FileReadException);
    EXPECT_THROW(runCoro(DesktopPdfService::buildIsolated(sampleExport({sampleRecord()}), nullptr)), FileReadException);
    for (const QString &name : {QStringLiteral("Pretendard-Regular.ttf"), QStringLiteral("Pretendard-Bold.ttf")})
        ASSERT_TRUE(QFile::copy(norvash::test::fontDir() + QStringLiteral("/") + name, QDir(folder.path()).filePath(name)));
    const QByteArray pdf = runCoro(DesktopPdfService::buildIsolated(sampleExport({sampleRecord()}), nullptr));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
}

TEST_F(DesktopPdfServiceTest, WorkerErrorReachesTheCallerAsItIs)
{
    PdfExportDto exported = sampleExport({sampleRecord()});
    // A null date makes the build fail on its data. Its text is empty, which is why the expected
    // message ends right after the colon.
    exported.records[0].date = QDateTime();
    try {
        runCoro(DesktopPdfService::buildIsolated(exported, nullptr));
        ADD_FAILURE() << "no failure";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid date format: "));
    }
}

} // namespace
