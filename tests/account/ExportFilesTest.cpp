/*
 * Checks how exported bytes reach a path that the user picks and how the saved file is then shown
 * in Explorer. A scripted dialog sits in the global SaveDialog slot and records what it was asked;
 * its answer, a path or nothing, decides whether bytes are written and what the caller gets back.
 * The reveal test does the same with the PlatformShell slot and a launcher that only records. Both
 * slots have to be emptied before the objects behind them are reused.
 */
#include "account/repositories/ExportFiles.h"
#include "core/Errors.h"
#include "platform/PlatformShell.h"
#include "platform/windows/WindowsPlatformShell.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

class ExportFilesTest : public ::testing::Test {
protected:
    void SetUp() override { SaveDialog::setCurrent(&dialog); }
    void TearDown() override
    {
        // The slots hold plain pointers, one to a member of this fixture and one to a local of the
        // reveal test, so neither may stay set for the next test.
        SaveDialog::setCurrent(nullptr);
        PlatformShell::setCurrent(nullptr);
    }

    QByteArray contents(const QString &path)
    {
        QFile file(path);
        // The marker text keeps a missing file from comparing equal to an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    ScriptedSaveDialog dialog;
    QTemporaryDir dir;
};

TEST_F(ExportFilesTest, OffersOneFileTypeGroupByTheSuggestedNamesExtension)
{
    struct Case {
        const char *name;
        const char *mimeType;
        // No value means that the dialog is offered no group, as for a name without an extension.
        std::optional<SaveFileTypeGroup> group;
    };
    // The extension is what follows the last dot, in lower case: PDF gives pdf and c.tar.hwp gives
    // hwp. An extension without a label of its own gets one made from itself.
    const Case cases[] = {
        {"보고서.PDF", "application/pdf", SaveFileTypeGroup{QStringLiteral("PDF 문서"), {"pdf"}, {"application/pdf"}}},
        {"a.zip", "application/zip", SaveFileTypeGroup{QStringLiteral("ZIP 압축 파일"), {"zip"}, {"application/zip"}}},
        {"b.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         SaveFileTypeGroup{QStringLiteral("Excel 통합 문서"),
                           {"xlsx"},
                           {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}}},
        {"c.tar.hwp", "application/x-hwp", SaveFileTypeGroup{QStringLiteral("hwp 파일"), {"hwp"}, {"application/x-hwp"}}},
        {"상담 기록", "text/plain", std::nullopt},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        // The dialog has no answer set, so the save ends as cancelled; the recorded request is
        // what counts.
        EXPECT_EQ(runCoro(saveWithUserSelectedPath("x", QString::fromUtf8(c.mimeType), name)), std::nullopt);
        ASSERT_FALSE(dialog.requests().isEmpty());
        const ScriptedSaveDialog::Request &request = dialog.requests().last();
        EXPECT_EQ(request.suggestedName, name);
        const QList<SaveFileTypeGroup> expected = c.group ? QList<SaveFileTypeGroup>{*c.group} : QList<SaveFileTypeGroup>{};
        EXPECT_EQ(request.groups, expected) << c.name;
    }
}

TEST_F(ExportFilesTest, WritesTheBytesToTheChosenPathReplacingAnEarlierFile)
{
    const QString path = dir.filePath(QStringLiteral("내보내기.zip"));
    dialog.setAnswer(path);
    EXPECT_EQ(runCoro(saveWithUserSelectedPath("first", QStringLiteral("application/zip"), QStringLiteral("a.zip"))), path);
    EXPECT_EQ(contents(path), QByteArray("first"));
    EXPECT_EQ(runCoro(saveWithUserSelectedPath("second", QStringLiteral("application/zip"), QStringLiteral("a.zip"))), path);
    EXPECT_EQ(contents(path), QByteArray("second"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("내보내기.zip")}));

    // Cancelling writes nothing.
    dialog.setAnswer(std::nullopt);
    EXPECT_EQ(runCoro(saveWithUserSelectedPath("third", QStringLiteral("application/zip"), QStringLiteral("a.zip"))),
              std::nullopt);
    EXPECT_EQ(contents(path), QByteArray("second"));
}

TEST_F(ExportFilesTest, AFailedWriteReachesTheCallerAndLeavesNoFile)
{
    // The folder "missing" is never created, so the file cannot be opened for writing.
    const QString path = dir.filePath(QStringLiteral("missing/a.pdf"));
    dialog.setAnswer(path);
    EXPECT_THROW(runCoro(saveWithUserSelectedPath("pdf", QStringLiteral("application/pdf"), QStringLiteral("a.pdf"))),
                 StateException);
    EXPECT_FALSE(QFile::exists(path));

    // With no dialog installed the caller gets the same exception type, not a result that looks
    // like a cancel.
    SaveDialog::setCurrent(nullptr);
    EXPECT_THROW(runCoro(saveWithUserSelectedPath("pdf", QStringLiteral("application/pdf"), QStringLiteral("a.pdf"))),
                 StateException);
}

TEST_F(ExportFilesTest, RevealsTheFileThroughExplorerWithTwoSeparateArguments)
{
    RecordingProcessLauncher launcher;
    WindowsPlatformShell shell(launcher);
    PlatformShell::setCurrent(&shell);
    // A space and a comma in the name show that the path stays one argument, apart from the
    // /select, switch.
    const QString path = dir.filePath(QStringLiteral("학생 기록, 2025.zip"));
    runCoro(revealFileInFolder(path));
    ASSERT_EQ(launcher.starts().size(), 1);
    EXPECT_EQ(launcher.starts().first().program, QStringLiteral("explorer.exe"));
    EXPECT_EQ(launcher.starts().first().arguments, QStringList({QStringLiteral("/select,"), QDir::toNativeSeparators(path)}));
}

} // namespace
} // namespace norvash::test
