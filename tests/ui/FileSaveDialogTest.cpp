/*
 * Drives the save dialog as a user would and checks the path it gives back. The question runs as a
 * detached coroutine while the test finds the QFileDialog under the window, types or presses
 * Escape, and then waits for the shared answer to be filled. Because the coroutine and the test
 * run on one event loop, the waits are what let the answer arrive.
 */
#include "ui/FileSaveDialog.h"

#include "UiTestSupport.h"
#include "core/Async.h"
#include "support/CoroTest.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

// Starts the question, waits for the dialog and gives it with the pending answer.
struct OpenDialog {
    QFileDialog *dialog = nullptr;
    // The outer optional is empty until the question ends; the inner one is empty when the user
    // cancels. Shared ownership keeps the slot alive for the coroutine even if the test returns
    // early.
    std::shared_ptr<std::optional<std::optional<QString>>> answer;
};

// Name, groups and answer are taken by value so that they live in the coroutine frame across the
// suspension. The save dialog is only referenced and must outlive the question.
QCoro::Task<> ask(FileSaveDialog &saveDialog, QString name, QList<SaveFileTypeGroup> groups,
                  std::shared_ptr<std::optional<std::optional<QString>>> answer)
{
    auto task = saveDialog.chooseSavePath(std::move(name), std::move(groups));
    answer->emplace(co_await task);
}

OpenDialog openDialog(QWidget *window, FileSaveDialog &saveDialog, const QString &name, QList<SaveFileTypeGroup> groups)
{
    OpenDialog open;
    open.answer = std::make_shared<std::optional<std::optional<QString>>>();
    launchDetached(ask(saveDialog, name, std::move(groups), open.answer), QStringLiteral("save dialog test"));
    // The wait may run out, in which case the dialog stays null; callers check for that before
    // they use it.
    waitUntil([&] { return window->findChild<QFileDialog *>(QStringLiteral("save-dialog")) != nullptr; });
    open.dialog = window->findChild<QFileDialog *>(QStringLiteral("save-dialog"));
    if (open.dialog)
        EXPECT_TRUE(QTest::qWaitForWindowExposed(open.dialog));
    return open;
}

TEST(FileSaveDialogTest, TypingANameAndPressingEnterGivesThePathWithTheGroupsExtension)
{
    auto window = themedWindow(QSize(900, 600));
    ASSERT_TRUE(showAndWait(window.get()));
    QTemporaryDir dir;
    FileSaveDialog saveDialog(window.get());
    OpenDialog open = openDialog(window.get(), saveDialog, QStringLiteral("데이터.zip"),
                                 {{QStringLiteral("ZIP 압축 파일"), {QStringLiteral("zip")}, {QStringLiteral("application/zip")}}});
    ASSERT_NE(open.dialog, nullptr);
    EXPECT_EQ(open.dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(open.dialog->nameFilters(), QStringList({QStringLiteral("ZIP 압축 파일 (*.zip)")}));
    auto *nameEdit = open.dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameEdit, nullptr);
    EXPECT_EQ(nameEdit->text(), QStringLiteral("데이터.zip"));
    // Points the dialog at an empty temporary folder, so the expected path is known and no
    // existing file can bring up an overwrite question.
    open.dialog->setDirectory(dir.path());
    saveScreen(open.dialog, QStringLiteral("file-save-dialog"));

    nameEdit->selectAll();
    // The typed name has no extension; the zip in the result has to come from the group.
    QTest::keyClicks(nameEdit, QStringLiteral("class notes"));
    QTest::keyClick(nameEdit, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return open.answer->has_value(); }));
    // The first star goes through the shared pointer, the second into the outer optional, leaving
    // the optional path to compare.
    EXPECT_EQ(**open.answer, QDir(dir.path()).filePath(QStringLiteral("class notes.zip")));
}

TEST(FileSaveDialogTest, EscapeCancels)
{
    auto window = themedWindow(QSize(900, 600));
    ASSERT_TRUE(showAndWait(window.get()));
    FileSaveDialog saveDialog(window.get());
    OpenDialog open = openDialog(window.get(), saveDialog, QStringLiteral("보고서"), {});
    ASSERT_NE(open.dialog, nullptr);
    QTest::keyClick(open.dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return open.answer->has_value(); }));
    // A cancelled question still fills the outer optional; only the inner one is empty.
    EXPECT_EQ(**open.answer, std::nullopt);
}

} // namespace
} // namespace norvash::test
