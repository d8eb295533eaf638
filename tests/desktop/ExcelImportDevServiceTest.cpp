// The schedule import against the development service's own program: a
// workbook imported from the calendar's "엑셀 가져오기" shows in the month,
// and its undo takes it out again.
#include "DevServiceProcessAccount.h"
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "desktop/calendar/CalendarMonthGrid.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/calendar/ExcelImportPage.h"
#include "domain/Entities.h"
#include "domain/xlsx/XlsxCodec.h"
#include "shared/session/SharedSession.h"
#include "support/TestFiles.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

const QString kImportProcessEmail = QStringLiteral("calendar-import@example.com");

// Holds what must outlive the test body: the account's program instance, the store behind the
// calendar and the calendar page. The page is tracked by a guarded pointer, so deleting it twice
// cannot happen if the window took it down first.
class ExcelImportDevServiceTest : public test::ModalFixture {
protected:
    void TearDown() override
    {
        // The calendar is built on the store, so it goes first. The store then lets go of the
        // account before the session signs out and the instance is dropped.
        delete calendar;
        QCoreApplication::processEvents();
        store.clearScope();
        // TearDown also runs when the sign-up failed, and then there is no instance to sign out.
        if (instance && instance->session->status() == SessionStatus::signedIn)
            runCoro(instance->session->signOut());
        instance.reset();
        // The factory is shared by the whole program, so a later test would otherwise get this
        // test's page.
        setExcelImportPageFactory({});
        test::ModalFixture::TearDown();
    }

    // Counts over the days the month grid currently shows, so schedules outside that month are not
    // seen.
    int importedPills() const
    {
        int count = 0;
        for (const QList<CalendarPill> &day : calendar->grid()->content().pills)
            for (const CalendarPill &pill : day)
                count += pill.kind == CalendarPill::Kind::imported ? 1 : 0;
        return count;
    }

    QTemporaryDir dir;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    QPointer<CalendarPage> calendar;
};

TEST_F(ExcelImportDevServiceTest, ImportedRowsShowInTheCalendarUntilTheyAreUndone)
{
    test::DevServiceProcess process({});
    instance = test::signUpOnDevServiceProcess(process, Clock::system(), kImportProcessEmail);
    ASSERT_TRUE(instance);
    SessionCoordinator &session = *instance->session;
    ASSERT_EQ(session.status(), SessionStatus::signedIn);
    RepositorySet &repositories = *session.repositories();
    // The import matches rows by name and class, so the roster has to exist first. This class
    // holds 3 and "1", which is what "3-1" in the workbook refers to.
    runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c-1"), 2026, 3, QStringLiteral("1")}));
    for (const auto &[id, name] : {std::pair{"st-1", "가온"}, std::pair{"st-2", "나래"}, std::pair{"st-3", "다솜"}})
        runCoro(repositories.students().put(
            StudentEntity{QString::fromLatin1(id), QStringLiteral("c-1"), QString::fromUtf8(name), std::nullopt}));
    // Brings the roster to the service before the import starts, so the pass after the import has
    // only its schedules to carry.
    runCoro(session.scope()->syncEngine().syncNow());

    // Three rows on the first days of this month.
    const QDate today = QDate::currentDate();
    QList<QList<XlsxValue>> sheet{{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"),
                                   QStringLiteral("반"), QStringLiteral("메모")}};
    const QStringList names{QStringLiteral("가온"), QStringLiteral("나래"), QStringLiteral("다솜")};
    // Days 1 to 3 exist in every month, so the rows fall into the month the calendar opens on
    // whatever day the test runs: in July 2026 they are 2026-07-01 to 2026-07-03.
    for (int i = 0; i < 3; ++i)
        sheet.append({QDate(today.year(), today.month(), i + 1).toString(Qt::ISODate), QStringLiteral("15:00"),
                      names[i], QStringLiteral("3-1"), QString()});
    const QString workbook = dir.filePath(QStringLiteral("이번 달.xlsx"));
    ASSERT_TRUE(test::writeFile(workbook, XlsxCodec::encodeRows(sheet)));

    window->resize(1280, 900);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The session is provided on the window before the calendar is placed in it, and the factory
    // is set before the button that needs it is pressed.
    SharedSession::provide(window.get(), &session);
    setExcelImportPageFactory([] { return new ExcelImportPage; });
    store.bindSession(session);
    calendar = new CalendarPage(store);
    layout->addWidget(calendar);
    QCoreApplication::processEvents();

    QTest::mouseClick(calendar->findChild<QPushButton *>(QStringLiteral("calendar-excel-import-button")), Qt::LeftButton);
    ExcelImportPage *page = nullptr;
    // The lambda assigns the page as it looks for it, so the wait ends with the pointer set. The
    // second wait lets the page finish what it does on opening before it is given a file.
    ASSERT_TRUE(waitUntil([&] { return (page = find<ExcelImportPage>(QStringLiteral("excel-import-page"))); }));
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    // Hands the file over directly; the drag and drop events themselves are covered by the page's
    // own test.
    page->_acceptDroppedFiles({workbook});
    // Not being busy is not enough, since that also holds before reading begins. The three rows
    // show that the read has ended.
    ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->rows().size() == 3; }, 20s));
    QTest::mouseClick(page->applyButton(), Qt::LeftButton);
    SnackBarHost *messages = SnackBarHost::of(window.get());
    ASSERT_TRUE(waitUntil([&] { return messages->isShowingSnack(); }, 30s));
    // A pass the account scheduled for the written schedules may still run
    // when the import's own pass ends (a slow machine); the import waits for
    // it instead of asking for another press.
    EXPECT_EQ(messages->currentMessage(), QStringLiteral("3건을 반영했어요."));
    // Without this the wait after the undo would be satisfied at once by the message of the
    // import.
    messages->clearAll();

    // The month shows them as imported (dashed) pills.
    EXPECT_TRUE(waitUntil([&] { return importedPills() == 3; }, 20s)) << importedPills();

    QTest::mouseClick(page->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages->isShowingSnack(); }, 30s));
    EXPECT_EQ(messages->currentMessage(), QStringLiteral("되돌림: 3건 삭제 · 0건 편집되어 유지 · 0건 이미 삭제됨"));
    messages->clearAll();
    // A further pass gives the service the chance to send the schedules back; the checks below
    // show that they stay gone, both in the grid and in the repository.
    runCoro(session.scope()->syncEngine().syncNow());
    EXPECT_TRUE(waitUntil([&] { return importedPills() == 0; }, 20s)) << importedPills();
    EXPECT_TRUE(runCoro(repositories.schedules().all()).isEmpty());
    // Closes the import window, so that no modal is left over the calendar when TearDown deletes
    // it.
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-workspace-close")), Qt::LeftButton);
}

} // namespace
} // namespace norvash
