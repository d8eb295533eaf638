/*
 * Checks the window that frames the schedule import page: how wide it gets, its title, and what it
 * holds with and without an installed page factory. The factory is state shared by the program, so
 * the fixture clears it after each test.
 */
#include "desktop/calendar/ExcelImportDialog.h"
#include "support/CoroTest.h"
#include "ui/KitText.h"
#include "ui/ModalTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace norvash {
namespace {

class ExcelImportDialogTest : public test::ModalFixture {
protected:
    void TearDown() override
    {
        setExcelImportPageFactory({});
        test::ModalFixture::TearDown();
    }
};

TEST_F(ExcelImportDialogTest, takesTheWindowsWidthBetween720And1040)
{
    // The width follows the window between two bounds: 600 is raised to 720, 900 stays, and 1500
    // is cut to 1040.
    const QList<std::pair<int, int>> cases{{600, 720}, {720, 720}, {900, 900}, {1040, 1040}, {1500, 1040}};
    for (const auto &[window, expected] : cases)
        EXPECT_EQ(excelImportDialogWidth(window), expected) << window;
}

TEST_F(ExcelImportDialogTest, showsTheInstalledImportPageUnderItsTitle)
{
    window->resize(1500, 900);
    QCoreApplication::processEvents();
    // Until the import page is installed an empty page frame stands in.
    auto shown = test::start(std::invoke([this]() -> QCoro::Task<bool> {
        co_await showExcelImportDialog(window.get());
        co_return true;
    }));
    ASSERT_NE(top(), nullptr);
    EXPECT_NE(find(QStringLiteral("desktop-excel-import-stand-in")), nullptr);
    auto *title = find<ElidedText>(QStringLiteral("d-workspace-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("엑셀로 상담 일정 가져오기"));
    // The window is 1500 wide, so the card stops at the upper bound.
    EXPECT_EQ(top()->card()->width(), 1040);
    pressEscape();
    // The coroutine ends only when the window is closed. It has to finish before the same variable
    // takes the second one.
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));

    // The page is created when the window opens, so setting the factory now affects the next
    // opening.
    setExcelImportPageFactory([] {
        auto *page = new QLabel(QStringLiteral("가져오기"));
        page->setObjectName(QStringLiteral("installed-import-page"));
        return page;
    });
    shown = test::start(std::invoke([this]() -> QCoro::Task<bool> {
        co_await showExcelImportDialog(window.get());
        co_return true;
    }));
    EXPECT_NE(find(QStringLiteral("installed-import-page")), nullptr);
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-workspace-close")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

} // namespace
} // namespace norvash
