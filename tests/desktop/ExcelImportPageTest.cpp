// The schedule import page in its window "엑셀로 상담 일정 가져오기", over an
// account signed up to the development service in this process: workbooks
// read into the preview, applied as a journalled batch, undone, completed
// after an interruption, and the blank template saved.
#include "RootTestSupport.h"
#include "support/ProgramRoot.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "data/AppDatabase.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/calendar/ExcelImportPage.h"
#include "domain/Entities.h"
#include "domain/xlsx/XlsxCodec.h"
#include "platform/OpenFileDialog.h"
#include "platform/SaveDialog.h"
#include "services/scheduleimport/ImportService.h"
#include "shared/session/SharedSession.h"
#include "support/TestFiles.h"
#include "ui/KitText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

const QString kExcelPageEmail = QStringLiteral("homeroom@example.com");
const QString kExcelPagePython = QStringLiteral("/usr/bin/python3");

// The five template columns, then five rows: three importable, one with a
// student not on the roster and one with a date that cannot be read.
QList<QList<XlsxValue>> excelPageSheet()
{
    // SetUp puts 가온, 나래 and 다솜 on the roster, so 하람 is the unknown student. "3월 7일" is the date
    // that is not read, while "3/5" and "2026-03-09" both are. The last row writes the class as
    // "2" where the others say "3-2"; both mean the class SetUp makes.
    return {
        {QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"), QStringLiteral("반"),
         QStringLiteral("메모")},
        {QStringLiteral("3/5"), QStringLiteral("9:00"), QStringLiteral("가온"), QStringLiteral("3-2"),
         QStringLiteral("진로 상담")},
        {QStringLiteral("3/6"), QStringLiteral("10:30"), QStringLiteral("하람"), QStringLiteral("3-2"), QString()},
        {QStringLiteral("3월 7일"), QStringLiteral("11:00"), QStringLiteral("나래"), QStringLiteral("3-2"),
         QStringLiteral("<b>굵게</b>")},
        {QStringLiteral("2026-03-09"), QStringLiteral("13:00"), QStringLiteral("다솜"), QStringLiteral("3-2"),
         QStringLiteral("가정 연계")},
        {QStringLiteral("3/10"), QStringLiteral("14:00"), QStringLiteral("가온"), QStringLiteral("2"), QString()},
    };
}

// Runs a python3-openpyxl script with the arguments; its output, or none
// when it failed.
std::optional<QString> runOpenpyxl(const QString &script, const QStringList &arguments)
{
    // With "-c" the script's first own argument is sys.argv[1], which is where the scripts below
    // expect the path.
    QProcess process;
    process.start(kExcelPagePython, QStringList{QStringLiteral("-c"), script} + arguments);
    // The wait is also false when the program could not be started. The exit code means something
    // only after a normal exit, so that is tested before it.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Each test gets a fresh service, a signed-up account with one class and three students, and a
// workbook on disk. The usual path is to open the window, read a workbook, press a button, wait
// until the page is no longer busy and then take the message.
class ExcelImportPageTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        // The base fixture makes the window that the lines below resize and build on.
        test::ModalFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Messages take their time from the test clock, so a slow machine does not make one vanish
        // before it is read.
        SnackBarHost::setDefaultClock(&clock);
        window->resize(1280, 900);
        QCoreApplication::processEvents();
        // The scripted dialogs answer in place of the real file dialogs and record what was asked.
        // They are members set as shared pointers, so TearDown has to take them out before the
        // fixture is gone.
        SaveDialog::setCurrent(&saveDialog);
        OpenFileDialog::setCurrent(&openDialog);
        setExcelImportPageFactory([] { return new ExcelImportPage; });
        // The service has to listen before the client is built from its base URL.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // Asking for the sign-up makes the service put a code into its mail table, and the next
        // line reads it from there.
        runCoro(instance->client->startSignup(kExcelPageEmail));
        runCoro(session().signUp(kExcelPageEmail, dev.mailed.value(kExcelPageEmail), QStringLiteral("password-s3cr3t")));
        // The rest of the setup goes through the session's scope, so there is no point in going on
        // without a signed-in account.
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        root = new test::ProgramRoot(window.get(), &session());
        // The class comes before the students, who refer to it by id.
        runCoro(repositories().classes().put(ClassEntity{QStringLiteral("c-2"), 2026, 3, QStringLiteral("2")}));
        const QStringList names{QStringLiteral("가온"), QStringLiteral("나래"), QStringLiteral("다솜")};
        // Gives st-1 가온, st-2 나래 and st-3 다솜. The journal tests below use these ids directly.
        for (int i = 0; i < names.size(); ++i)
            runCoro(repositories().students().put(
                StudentEntity{QStringLiteral("st-%1").arg(i + 1), QStringLiteral("c-2"), names[i], i + 1}));
        // The roster is synchronised here, so a test that cuts the connection later has only the
        // import's own schedules waiting.
        runCoro(session().scope()->syncEngine().syncNow());
        workbook = writeWorkbook(QStringLiteral("상담일정.xlsx"), XlsxCodec::encodeRows(excelPageSheet()));
    }

    void TearDown() override
    {
        // A test may end with the window open or closed. An open one is closed through its own
        // button, so the coroutine behind it can run to its end before the base fixture takes the
        // window away.
        if (shown && !shown->done && top())
            QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-workspace-close")), Qt::LeftButton);
        if (shown)
            waitUntil([this] { return shown->done; });
        test::ModalFixture::TearDown();
        // TearDown runs even when SetUp stopped halfway, so the instance may be missing.
        if (instance)
            runCoro(session().signOut());
        instance.reset();
        setExcelImportPageFactory({});
        SaveDialog::setCurrent(nullptr);
        OpenFileDialog::setCurrent(nullptr);
        SnackBarHost::setDefaultClock(nullptr);
    }

    SessionCoordinator &session() { return *instance->session; }
    RepositorySet &repositories() { return session().scope()->repositories(); }

    QString writeWorkbook(const QString &name, const QByteArray &bytes)
    {
        // Also used for files that are no workbooks at all; the bytes are written as given.
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    // Opens the import window and waits until the page has looked for an
    // unfinished import.
    ExcelImportPage *open()
    {
        // The coroutine stays suspended for as long as the window is open, so its done flag tells
        // when the window has closed.
        shown = test::start(std::invoke([this]() -> QCoro::Task<bool> {
            co_await showExcelImportDialog(root);
            co_return true;
        }));
        page = find<ExcelImportPage>(QStringLiteral("excel-import-page"));
        // A function that returns a value cannot use ASSERT, so it records the failure and returns
        // null; the tests assert on the result.
        EXPECT_NE(page, nullptr);
        if (page) {
            // The page may not have begun its search yet, and then it would look idle. The short
            // pause lets the search start, so the wait below sees its end.
            QTest::qWait(20);
            EXPECT_TRUE(waitUntil([this] { return !page->busy(); }));
        }
        return page;
    }

    void waitSettled()
    {
        // As in opening, the pause lets work that was only just queued make the page busy before
        // the wait asks whether it is idle.
        QTest::qWait(5);
        ASSERT_TRUE(waitUntil([this] { return !page->busy(); }, std::chrono::seconds(20)));
        QCoreApplication::processEvents();
    }

    // The message at the window's foot, which is then taken away.
    QString takeMessage()
    {
        SnackBarHost *host = SnackBarHost::of(window.get());
        // Waits up to two seconds but does not insist: with no message the returned text simply
        // fails the caller's comparison. Clearing afterwards keeps this message from being taken
        // for the next one.
        waitUntil([host] { return host->isShowingSnack(); }, std::chrono::seconds(2));
        const QString message = host->currentMessage();
        host->clearAll();
        return message;
    }
    bool messageHasRetry()
    {
        SnackBarHost *host = SnackBarHost::of(window.get());
        // Hidden buttons are skipped, so a button that is not on screen does not count. Ask this
        // before taking the message, which clears the host.
        for (QPushButton *button : host->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("다시 시도") && button->isVisible())
                return true;
        return false;
    }
    void pressRetry()
    {
        SnackBarHost *host = SnackBarHost::of(window.get());
        for (QPushButton *button : host->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("다시 시도") && button->isVisible()) {
                // Returns right after the click, because handling it may remove buttons that are
                // still in the list being walked.
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no retry";
    }

    void drop(const QList<QUrl> &urls)
    {
        // Sends the two events a real drag would bring, enter and then drop, straight to the zone.
        // Both are handled before sendEvent returns, so the data can live on the stack.
        QWidget *zone = page->dropZone();
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &event);
    }
    void dropFile(const QString &path) { drop({QUrl::fromLocalFile(path)}); }

    void readWorkbook(const QString &path = {})
    {
        // An empty path stands for the workbook that SetUp wrote.
        dropFile(path.isEmpty() ? workbook : path);
        waitSettled();
    }

    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void clickTick(int row)
    {
        QTableView *grid = page->grid();
        const QModelIndex index = page->model()->index(row, ExcelImportPreviewModel::tickColumn);
        // The row has to be scrolled into view first, as the rectangle asked for next is the
        // cell's place in the viewport. The delegate then gives the tick box inside that cell, and
        // its centre is clicked.
        grid->scrollTo(index);
        const QRect box = ExcelImportRowDelegate::checkRect(grid->visualRect(index));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, box.center());
        QCoreApplication::processEvents();
        // Two clicks in a row are no double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
    }

    QList<LocalMirrorRow> batchSchedules(const QString &batchId, bool includeDeleted = false)
    {
        QList<LocalMirrorRow> found;
        // Schedules carry the id of the batch that wrote them, which ties them to one import. With
        // includeDeleted set, rows deleted since are found as well.
        for (const LocalMirrorRow &row : runCoro(repositories().schedules().all(includeDeleted)))
            if (row.payload.value(QStringLiteral("import_batch_id")).text() == batchId)
                found.append(row);
        return found;
    }
    // The account's batches on the service.
    int batchCreations() { return dev.state.importBatches().batchCount(session().scope()->userId()); }

    // Makes "/sync" drop its connection while syncFails is set.
    void failSync()
    {
        syncFails = true;
        // The original handler is fetched before it is replaced and kept in the new one. Setting
        // syncFails to false therefore brings the route back without registering it again. Only
        // this route is cut: batches can still be created and undone.
        const fake::FakeHandler devSync = dev.service.handler("POST", QStringLiteral("/sync"));
        dev.service.on("POST", QStringLiteral("/sync"), [devSync, this](const fake::FakeRequest &request) {
            if (!syncFails)
                return devSync(request);
            fake::FakeResponse dropped;
            // Closes the connection without an answer, so the client sees a network failure and
            // not an error status.
            dropped.dropConnection = true;
            return dropped;
        });
    }

    QTemporaryDir dir;
    QString workbook;
    // The fixed time is the morning before 3/5, the first date in the sheet. The clock stands
    // before the instance built with it, so it is destroyed later.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(8, 30))};
    test::RootDevService dev;
    std::unique_ptr<test::SessionInstance> instance;
    ScriptedSaveDialog saveDialog;
    ScriptedOpenFileDialog openDialog;
    std::shared_ptr<test::Started<bool>> shown;
    bool syncFails = false;
    // Turns null when the window deletes the page, which the test of a closed window relies on.
    QPointer<ExcelImportPage> page;
    // The page area the dialog is opened from; it provides the session.
    test::ProgramRoot *root = nullptr;
};

TEST_F(ExcelImportPageTest, ReadsAWorkbookIntoThePreviewWithItsVerdicts)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(find<ElidedText>(QStringLiteral("d-workspace-title"))->text(), QStringLiteral("엑셀로 상담 일정 가져오기"));
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기"));
    // The foot with the buttons is hidden until a workbook has been read.
    EXPECT_FALSE(page->foot()->isVisible());
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import-empty"));

    readWorkbook();
    // Five data rows less the unknown student and the unreadable date leave three.
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — 상담일정.xlsx (5행 중 3행 반영 가능)"));
    ASSERT_EQ(page->rows().size(), 5);
    const _PreviewRow &first = page->rows()[0];
    EXPECT_EQ(first.dateText, QStringLiteral("3/5"));
    // The sheet has "9:00"; the preview shows the time with two digits for the hour.
    EXPECT_EQ(first.timeText, QStringLiteral("09:00"));
    EXPECT_EQ(first.statusText, QStringLiteral("반영 가능"));
    EXPECT_EQ(first.badge, desktop::DBadgeVariant::green);
    const _PreviewRow &unknown = page->rows()[1];
    EXPECT_EQ(unknown.statusText, QStringLiteral("이름+반이 일치하는 학생이 없어요."));
    EXPECT_EQ(unknown.badge, desktop::DBadgeVariant::red);
    EXPECT_TRUE(unknown.studentError);
    EXPECT_FALSE(unknown.importable);
    // An empty memo cell is shown as a dash.
    EXPECT_EQ(unknown.memoText, QStringLiteral("—"));
    const _PreviewRow &badDate = page->rows()[2];
    // A date that cannot be read is shown as it was written, so the person can find it in the
    // workbook.
    EXPECT_EQ(badDate.dateText, QStringLiteral("3월 7일"));
    EXPECT_TRUE(badDate.dateError);
    // Text that looks like markup is kept letter for letter.
    EXPECT_EQ(badDate.memoText, QStringLiteral("<b>굵게</b>"));
    EXPECT_EQ(page->rows()[4].classText, QStringLiteral("2"));
    EXPECT_EQ(page->errorRows().size(), 2);

    // The grid: six titled columns after the tick column, the ticks in the model.
    QTableView *grid = page->grid();
    ASSERT_TRUE(grid->isVisible());
    const QStringList titles{QString(), QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"),
                             QStringLiteral("반"), QStringLiteral("메모"), QStringLiteral("결과")};
    // Column 0 holds the ticks and has no title, so the first title in the list is empty and the
    // data columns start at 1.
    for (int column = 0; column < titles.size(); ++column)
        EXPECT_EQ(page->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
    EXPECT_EQ(grid->columnWidth(0), 48);
    EXPECT_EQ(grid->columnWidth(1), 90);
    EXPECT_EQ(grid->columnWidth(2), 80);
    EXPECT_EQ(grid->columnWidth(4), 70);
    EXPECT_EQ(page->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("가온 상담 일정 가져오기"));
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("3건 캘린더에 반영"));
    EXPECT_TRUE(page->applyButton()->isEnabled());
    EXPECT_FALSE(page->undoButton()->isEnabled());
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import"));

    // The row of the unknown student cannot be ticked.
    clickTick(1);
    // The click lands on the tick box but changes nothing, because the row is not importable, and
    // the count stays at three.
    EXPECT_FALSE(page->rows()[1].ticked);
    EXPECT_EQ(page->_applyCount(), 3);
}

// Reading and parsing a workbook grow with the file: they never hold up the window.
TEST_F(ExcelImportPageTest, ReadsTheWorkbookAwayFromTheWindow)
{
    ASSERT_NE(open(), nullptr);
    const QByteArray bytes = XlsxCodec::encodeRows(excelPageSheet());
    // Written on the reading thread and looked at from the test's thread, hence atomic. It is
    // captured by reference, so the test must wait for the read to end before it returns.
    std::atomic<QThread *> readOn = nullptr;
    page->_loadFile(QStringLiteral("상담일정.xlsx"), [&readOn, bytes] {
        readOn = QThread::currentThread();
        return bytes;
    });
    // The call comes back before the reading is done, and the page is marked busy at once.
    EXPECT_TRUE(page->busy());
    waitSettled();
    EXPECT_EQ(page->rows().size(), 5);
    ASSERT_NE(readOn.load(), nullptr);
    // The loader must have run on a thread other than the one that serves the window.
    EXPECT_NE(readOn.load(), QCoreApplication::instance()->thread());
}

TEST_F(ExcelImportPageTest, UntickingEveryImportableRowDisablesTheApply)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    // Rows 0, 3 and 4 are importable, so unticking the first two leaves one.
    for (int row : {0, 3})
        clickTick(row);
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("1건 캘린더에 반영"));
    EXPECT_TRUE(page->applyButton()->isEnabled());
    // Space on the focused tick cell flips it as a click does.
    page->grid()->setFocus();
    page->grid()->setCurrentIndex(page->model()->index(4, 0));
    QTest::keyClick(page->grid(), Qt::Key_Space);
    EXPECT_FALSE(page->rows()[4].ticked);
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("0건 캘린더에 반영"));
    EXPECT_FALSE(page->applyButton()->isEnabled());
    // The title counts the rows that can be imported, not those that are ticked, so it still says
    // three.
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — 상담일정.xlsx (5행 중 3행 반영 가능)"));
    clickTick(0);
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("1건 캘린더에 반영"));
}

// Checks the reader against a file from another writer: the columns stand in another order than in
// the template, and the first row has real date and time cells instead of text.
TEST_F(ExcelImportPageTest, ReadsAWorkbookWrittenByOpenpyxl)
{
    const QString path = dir.filePath(QStringLiteral("openpyxl.xlsx"));
    const QString script = QStringLiteral(
        "import sys, datetime, openpyxl\n"
        "wb = openpyxl.Workbook(); ws = wb.active; ws.title = '상담 일정'\n"
        "ws.append(['메모', '학생 이름', '반', '날짜', '시간'])\n"
        "ws.append(['진로', '가온', '3-2', datetime.datetime(2026, 3, 5), datetime.time(9, 0)])\n"
        "ws.append([None, '하람', '3-2', '3/6', '10:30'])\n"
        "ws.append(['x', '나래', '3-2', 'soon', '11:00'])\n"
        "ws.append([None, '다솜', '2', '3/9', '13:00'])\n"
        "ws.append(['또', '나래', '3학년 2', '3/10', '14:00'])\n"
        "wb.save(sys.argv[1])\n");
    // Of the five rows 하람 is not on the roster and "soon" is no date. The classes "3-2", "2" and
    // "3학년 2" all lead to the same class, which leaves three.
    ASSERT_TRUE(runOpenpyxl(script, {path}).has_value());
    ASSERT_NE(open(), nullptr);
    readWorkbook(path);
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — openpyxl.xlsx (5행 중 3행 반영 가능)"));
    ASSERT_EQ(page->rows().size(), 5);
    // The date cell for 5 March 2026 is shown in the same short form as the text "3/5".
    EXPECT_EQ(page->rows()[0].dateText, QStringLiteral("3/5"));
    EXPECT_EQ(page->rows()[0].timeText, QStringLiteral("09:00"));
    EXPECT_EQ(page->rows()[1].memoText, QStringLiteral("—"));
    EXPECT_EQ(page->rows()[2].dateText, QStringLiteral("soon"));
    EXPECT_TRUE(page->rows()[2].dateError);
}

TEST_F(ExcelImportPageTest, AnUnreadableWorkbookKeepsTheEarlierPreview)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    ASSERT_EQ(page->rows().size(), 5);
    // A copy is kept, so that every field of every row can be compared after each failed read.
    const QList<_PreviewRow> before = page->rows();
    test::LogCapture log;

    QList<QList<XlsxValue>> noMemo = excelPageSheet();
    // Takes the memo column out of the header and of each row; an empty memo is fine, but a
    // missing column is not.
    for (QList<XlsxValue> &row : noMemo)
        row.removeLast();
    // Three ways to fail: a real workbook without a needed column, bytes that only begin like a
    // zip file, and plain text. The person gets the same message for each.
    const QList<std::pair<QString, QByteArray>> unreadable{
        {QStringLiteral("no-memo.xlsx"), XlsxCodec::encodeRows(noMemo)},
        {QStringLiteral("not-a-zip.xlsx"), QByteArrayLiteral("PK\x03\x04 but not really a workbook")},
        {QStringLiteral("text.xlsx"), QByteArrayLiteral("날짜,시간")},
    };
    for (const auto &[name, bytes] : unreadable) {
        readWorkbook(writeWorkbook(name, bytes));
        EXPECT_EQ(takeMessage(), QStringLiteral("엑셀 파일을 읽지 못했어요. 정해진 양식인지 확인해 주세요.")) << name.toStdString();
        EXPECT_EQ(page->rows(), before) << name.toStdString();
        // The file name has to stay as well, or the title would name a file whose rows are not the
        // ones shown.
        EXPECT_EQ(page->fileName(), QStringLiteral("상담일정.xlsx"));
    }
    // A folder named like a workbook is no file to read.
    const QString folder = dir.filePath(QStringLiteral("folder.xlsx"));
    // The name passes the check for the extension, so the refusal has to come from looking at what
    // the path is.
    ASSERT_TRUE(QDir().mkpath(folder));
    readWorkbook(folder);
    EXPECT_EQ(takeMessage(), QStringLiteral("엑셀 파일을 읽지 못했어요. 정해진 양식인지 확인해 주세요."));
    // Neither is a link to the workbook.
    const QString link = dir.filePath(QStringLiteral("link.xlsx"));
    // The link leads to a workbook that was read fine above, so it is the link itself that is
    // refused.
    ASSERT_TRUE(QFile::link(workbook, link));
    readWorkbook(link);
    EXPECT_EQ(takeMessage(), QStringLiteral("엑셀 파일을 읽지 못했어요. 정해진 양식인지 확인해 주세요."));
    EXPECT_EQ(page->rows(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("Excel preview parse failed")));

    // "다시 시도" opens the picker, whose choice is read.
    readWorkbook(folder);
    // The answer has to be in place before the retry is pressed, because the picker asks for it
    // then.
    openDialog.setAnswer({OpenedFile{dir.filePath(QStringLiteral("상담일정.xlsx")), std::nullopt}});
    ASSERT_TRUE(waitUntil([this] { return SnackBarHost::of(window.get())->isShowingSnack(); }));
    pressRetry();
    waitSettled();
    ASSERT_EQ(openDialog.requests().size(), 1);
    // The picker allows one file only, in line with the drop zone, which refuses two.
    EXPECT_FALSE(openDialog.requests()[0].multiple);
    ASSERT_EQ(openDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(openDialog.requests()[0].groups[0].label, QStringLiteral("Excel 통합 문서"));
    EXPECT_EQ(openDialog.requests()[0].groups[0].extensions, QStringList{QStringLiteral("xlsx")});
    EXPECT_EQ(page->rows().size(), 5);
}

TEST_F(ExcelImportPageTest, AHeaderOnlySheetShowsTheEmptyPreview)
{
    ASSERT_NE(open(), nullptr);
    // The template has a header and no rows. That is a readable workbook, so there is no error
    // message, just an empty preview with nothing to apply.
    readWorkbook(writeWorkbook(QStringLiteral("빈.xlsx"), XlsxCodec::blankTemplate()));
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — 빈.xlsx (0행 중 0행 반영 가능)"));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("excel-import-empty"))->isVisible());
    EXPECT_FALSE(page->grid()->isVisible());
    EXPECT_TRUE(page->foot()->isVisible());
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("0건 캘린더에 반영"));
    EXPECT_FALSE(page->applyButton()->isEnabled());
}

TEST_F(ExcelImportPageTest, AnAccountWithoutAClassCannotRead)
{
    // The class is deleted before the window opens, so the read finds no class to match rows
    // against.
    runCoro(repositories().softDelete(QStringLiteral("classes"), QStringLiteral("c-2")));
    ASSERT_NE(open(), nullptr);
    test::LogCapture log;
    readWorkbook();
    EXPECT_EQ(takeMessage(), QStringLiteral("엑셀 파일을 읽지 못했어요. 정해진 양식인지 확인해 주세요."));
    EXPECT_TRUE(page->rows().isEmpty());
    // The person sees the general message about the file; the actual reason is found in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("학급 정보가 없어요.")));
}

TEST_F(ExcelImportPageTest, TakesOneDroppedXlsxFileAndTintsTheZoneWhileDragging)
{
    ASSERT_NE(open(), nullptr);
    ExcelImportDropZone *zone = page->dropZone();
    EXPECT_EQ(zone->lineText(), QStringLiteral("가져올 엑셀 파일을 선택해 주세요"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(workbook)});
    // The event is built here and not through the helper, because the helper drops at once and the
    // state in between is what matters.
    QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(page->dragging());
    EXPECT_EQ(zone->lineText(), QStringLiteral("여기에 놓으면 가져와요"));
    // The tint comes over 120 ms.
    EXPECT_TRUE(waitUntil([zone] { return zone->background() == QColor(0xFE, 0xEF, 0xE1); }));
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import-dragging"));
    QDragLeaveEvent leave;
    // Leaving without a drop has to undo both the state and the text.
    QCoreApplication::sendEvent(zone, &leave);
    EXPECT_FALSE(page->dragging());
    EXPECT_EQ(zone->lineText(), QStringLiteral("가져올 엑셀 파일을 선택해 주세요"));

    const QString csv = writeWorkbook(QStringLiteral("상담.csv"), "날짜,시간\n");
    dropFile(csv);
    EXPECT_EQ(takeMessage(), QStringLiteral("정해진 양식의 .xlsx 파일만 가져올 수 있어요."));
    // One of the two files is a proper workbook, yet neither is taken: the page does not pick one
    // for the person.
    drop({QUrl::fromLocalFile(workbook), QUrl::fromLocalFile(csv)});
    EXPECT_EQ(takeMessage(), QStringLiteral("엑셀 파일은 한 번에 하나만 가져올 수 있어요."));
    EXPECT_TRUE(page->rows().isEmpty());

    // A name in capitals is still a workbook; a Windows path is named by its
    // last segment.
    EXPECT_EQ(ExcelImportPage::_fileNameOf(QStringLiteral("C:\\Users\\교사\\상담.XLSX")), QStringLiteral("상담.XLSX"));
    const QString capitals = writeWorkbook(QStringLiteral("A.XLSX"), XlsxCodec::encodeRows(excelPageSheet()));
    dropFile(capitals);
    // While the workbook is read, another drop does nothing.
    EXPECT_TRUE(page->busy());
    // Neither another file nor the template can be chosen while a read is under way.
    EXPECT_FALSE(page->pickButton()->isEnabled());
    EXPECT_FALSE(page->templateButton()->isEnabled());
    dropFile(csv);
    waitSettled();
    // The csv would normally bring up the message about the file type, so its absence shows that
    // the drop was ignored altogether.
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — A.XLSX (5행 중 3행 반영 가능)"));
}

TEST_F(ExcelImportPageTest, AppliesTheTickedRowsAsOneBatchAndUndoesItOnce)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    click(page->applyButton());
    // While the batch is applied nothing else starts, and its rows stay ticked.
    EXPECT_TRUE(page->busy());
    // These checks follow the click without a wait, so they see the page while the batch is still
    // being applied.
    EXPECT_FALSE(page->applyButton()->isEnabled());
    EXPECT_FALSE(page->undoButton()->isEnabled());
    EXPECT_FALSE(page->pickButton()->isEnabled());
    EXPECT_FALSE(page->templateButton()->isEnabled());
    const QRect box = ExcelImportRowDelegate::checkRect(page->grid()->visualRect(page->model()->index(0, 0)));
    // Clicks directly and not through clickTick, whose pause for the double-click interval would
    // give the batch time to finish.
    QTest::mouseClick(page->grid()->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(page->busy());
    EXPECT_TRUE(page->rows()[0].ticked);
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("3건을 반영했어요."));
    // The batch id is kept after completion, since the undo needs it.
    ASSERT_TRUE(page->runState().batchId());
    const QString batchId = *page->runState().batchId();
    EXPECT_TRUE(page->runState().completed());
    const QList<LocalMirrorRow> written = batchSchedules(batchId);
    ASSERT_EQ(written.size(), 3);
    // A row that is no longer dirty has reached the service, so the success message also stands
    // for the synchronisation.
    for (const LocalMirrorRow &row : written)
        EXPECT_FALSE(row.isDirty()) << qPrintable(row.id);
    EXPECT_EQ(batchCreations(), 1);
    EXPECT_TRUE(page->undoButton()->isEnabled());

    // The next apply starts a new batch.
    click(page->applyButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("3건을 반영했어요."));
    const QString second = page->runState().batchId().value_or(QString());
    // A completed batch is not continued, unlike one that failed: pressing again writes three more
    // schedules under a new id.
    EXPECT_NE(second, batchId);
    EXPECT_EQ(batchCreations(), 2);
    EXPECT_EQ(batchSchedules(second).size(), 3);

    click(page->undoButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("되돌림: 3건 삭제 · 0건 편집되어 유지 · 0건 이미 삭제됨"));
    EXPECT_FALSE(page->undoButton()->isEnabled());
    // The id is dropped with the undo, so the same batch cannot be undone twice.
    EXPECT_FALSE(page->runState().batchId());
    EXPECT_TRUE(batchSchedules(second).isEmpty());
    // Only the latest batch is taken back. The three schedules of the first one stay.
    EXPECT_EQ(batchSchedules(batchId).size(), 3);
    // The rows stay, to be applied again as a new batch.
    EXPECT_TRUE(page->applyButton()->isEnabled());
}

TEST_F(ExcelImportPageTest, ANewWorkbookAfterAnApplyDropsItsUndo)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    click(page->applyButton());
    waitSettled();
    takeMessage();
    ASSERT_TRUE(page->undoButton()->isEnabled());
    // Reads the very same file again: any new read ends the offer to undo, whatever the file
    // holds.
    readWorkbook();
    EXPECT_FALSE(page->runState().batchId());
    EXPECT_FALSE(page->undoButton()->isEnabled());
}

TEST_F(ExcelImportPageTest, ARetriedApplyContinuesItsBatch)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    // Only the synchronisation is cut, so the batch is still created on the service and the apply
    // fails afterwards.
    failSync();
    test::LogCapture log;
    click(page->applyButton());
    waitSettled();
    EXPECT_TRUE(messageHasRetry());
    EXPECT_EQ(takeMessage(), QStringLiteral("가져오기를 완료하지 못했어요. 다시 누르면 이어서 처리해요."));
    EXPECT_TRUE(log.contains(QStringLiteral("Excel import apply failed")));
    const QString batchId = page->runState().batchId().value_or(QString());
    // The id survives the failure, which is what lets the next press go on with the same batch.
    ASSERT_FALSE(batchId.isEmpty());
    EXPECT_FALSE(page->runState().completed());
    EXPECT_EQ(batchCreations(), 1);

    syncFails = false;
    click(page->applyButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("3건을 반영했어요."));
    // Same id, still one batch on the service and three schedules in all, so the second attempt
    // neither began anew nor wrote rows twice.
    EXPECT_EQ(page->runState().batchId(), batchId);
    EXPECT_EQ(batchCreations(), 1);
    EXPECT_EQ(batchSchedules(batchId).size(), 3);
    EXPECT_EQ(runCoro(repositories().schedules().all()).size(), 3);
}

// Ticks changed after a failed apply would not change what the batch writes:
// they stay as the batch has them until it is completed or undone.
TEST_F(ExcelImportPageTest, ARetriedBatchKeepsItsRowsTicked)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    failSync();
    click(page->applyButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("가져오기를 완료하지 못했어요. 다시 누르면 이어서 처리해요."));
    const QString batchId = page->runState().batchId().value_or(QString());
    ASSERT_FALSE(batchId.isEmpty());

    // The mouse is tried on one row and the space key on another, since both ways of ticking have
    // to be held.
    clickTick(0);
    EXPECT_TRUE(page->rows()[0].ticked);
    page->grid()->setFocus();
    page->grid()->setCurrentIndex(page->model()->index(3, 0));
    QTest::keyClick(page->grid(), Qt::Key_Space);
    EXPECT_TRUE(page->rows()[3].ticked);
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("3건 캘린더에 반영"));
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import-batch-under-way"));

    syncFails = false;
    click(page->applyButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("3건을 반영했어요."));
    EXPECT_EQ(batchSchedules(batchId).size(), 3);

    // Completed, the rows can be chosen again for the next batch.
    clickTick(0);
    // With the batch completed the tick gives way, and the count drops from three to two.
    EXPECT_FALSE(page->rows()[0].ticked);
    EXPECT_EQ(page->applyButton()->text(), QStringLiteral("2건 캘린더에 반영"));
}

// A batch whose schedules never reached the service is taken back here, and
// the service never gets them.
TEST_F(ExcelImportPageTest, UndoingABatchTheServiceNeverGotRemovesItsSchedules)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    failSync();
    click(page->applyButton());
    waitSettled();
    takeMessage();
    const QString batchId = page->runState().batchId().value_or(QString());
    // The schedules are written locally before the synchronisation, so they exist although the
    // apply failed.
    ASSERT_EQ(batchSchedules(batchId).size(), 3);

    // The connection is still cut at this point, so the undo has to work without a
    // synchronisation.
    click(page->undoButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("되돌림: 3건 삭제 · 0건 편집되어 유지 · 0건 이미 삭제됨"));
    EXPECT_TRUE(batchSchedules(batchId).isEmpty());
    EXPECT_FALSE(page->runState().batchId());
    clickTick(0);
    EXPECT_FALSE(page->rows()[0].ticked) << "the ticks are free again";

    syncFails = false;
    // With the route working again, anything still queued for this batch would be sent now.
    runCoro(session().scope()->syncEngine().syncNow());
    // Looks at the rows the service itself holds as live. A row without a batch id compares as
    // null and passes.
    for (const Json &row : dev.state.sync().liveRows(session().scope()->userId(), QStringLiteral("schedules")))
        EXPECT_NE(row.value("import_batch_id", Json()), Json(batchId.toStdString()));
}

// A journal an older version wrote with a start it cannot read back.
void writeUnreadableJournal(SessionCoordinator &session, const QString &id)
{
    // Overwrites the rows in the journal table directly, as the import code would not write such a
    // value. The year has five digits, which the usual date form with four cannot hold. Whatever
    // number of rows the journal had, it has one afterwards.
    runCoro(session.scope()->sharedDatabase()->runStatement(
        QStringLiteral("UPDATE import_journal SET rows_json = ? WHERE id = ?"),
        {QStringLiteral(R"([{"row_number": 2, "student_id": "st-1", "starts_at": "57370-10-28T09:00:00", "memo": null}])"),
         id}));
}

// Two unfinished journals are left behind, a good older one and a broken newer one. The broken one
// must not keep the good one from being completed.
TEST_F(ExcelImportPageTest, AJournalThatCannotBeReadStopsNothing)
{
    const QString older = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString unreadable = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The block ends the helper service before the page opens, so that only the page works on
        // the journals from then on.
        const AccountScope &scope = *session().scope();
        ImportService service(session().client(), scope.sharedDatabase(), scope.repositories(), scope.syncEngine(),
                              Json(), clock);
        // Records the import without running it, as if the program had stopped right after noting
        // what it was about to do.
        runCoro(service._ensureJournal(
            older, QStringLiteral("older.xlsx"),
            {{2, QStringLiteral("st-2"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), std::nullopt}}, {}));
        // Moves the test clock, so the two journals have different times and the broken one is
        // clearly the newer.
        clock.advance(std::chrono::seconds(5));
        runCoro(service._ensureJournal(
            unreadable, QStringLiteral("newer.xlsx"),
            {{2, QStringLiteral("st-1"), QDateTime(QDate(2026, 3, 6), QTime(9, 0)), std::nullopt}}, {}));
    }
    writeUnreadableJournal(session(), unreadable);

    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(takeMessage(), QStringLiteral("1건 가져오기를 이어서 완료했어요."));
    // The run state belongs to the older batch, whose single schedule was written.
    EXPECT_EQ(page->runState().batchId(), older);
    EXPECT_EQ(batchSchedules(older).size(), 1);
    const SqlRow marked = runCoro(session().scope()->sharedDatabase()->selectOne(
        QStringLiteral("SELECT state, last_error FROM import_journal WHERE id = ?"), {unreadable}));
    // The broken journal is marked failed with its reason, so it is told apart from one that can
    // still be completed.
    EXPECT_EQ(marked.text(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_TRUE(marked.text(QStringLiteral("last_error")).startsWith(QStringLiteral("가져오기 기록을 읽지 못했어요: ")));
}

// Alone, such a journal is named, and its schedules can be taken back.
TEST_F(ExcelImportPageTest, AJournalThatCannotBeReadCanStillBeUndone)
{
    const QString batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        const AccountScope &scope = *session().scope();
        ImportService service(session().client(), scope.sharedDatabase(), scope.repositories(), scope.syncEngine(),
                              Json(), clock);
        runCoro(service._ensureJournal(
            batchId, QStringLiteral("지난주.xlsx"),
            {{2, QStringLiteral("st-1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), std::nullopt},
             {3, QStringLiteral("st-2"), QDateTime(QDate(2026, 3, 6), QTime(9, 0)), std::nullopt}},
            {}));
        // With the synchronisation cut, resuming writes the two schedules locally and then throws,
        // which leaves an unfinished batch with schedules to take back.
        failSync();
        EXPECT_ANY_THROW(runCoro(service.resume(batchId)));
        syncFails = false;
    }
    // Comes after the resume, which still needed readable rows.
    writeUnreadableJournal(session(), batchId);
    ASSERT_EQ(batchSchedules(batchId).size(), 2);

    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return SnackBarHost::of(window.get())->isShowingSnack(); }));
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import-unreadable-journal"));
    EXPECT_EQ(takeMessage(), QStringLiteral("중단된 가져오기의 기록을 읽지 못해 이어서 완료할 수 없어요. "
                                            "‘방금 가져온 일정 되돌리기’로 그 가져오기의 일정을 지울 수 있어요."));
    // The file name could still be read and is shown, but none of the rows could, hence zero of
    // zero.
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — 지난주.xlsx (0행 중 0행 반영 가능)"));
    EXPECT_TRUE(page->undoButton()->isEnabled());
    // Nothing can be applied without rows, while the undo needs only the batch.
    EXPECT_FALSE(page->applyButton()->isEnabled());
    click(page->undoButton());
    waitSettled();
    // Both schedules go although the altered journal lists a single row, so the undo goes by the
    // batch and not by the rows in the journal.
    EXPECT_EQ(takeMessage(), QStringLiteral("되돌림: 2건 삭제 · 0건 편집되어 유지 · 0건 이미 삭제됨"));
    EXPECT_TRUE(batchSchedules(batchId).isEmpty());
}

TEST_F(ExcelImportPageTest, AFailedUndoOffersARetry)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    click(page->applyButton());
    waitSettled();
    takeMessage();
    // The working handler is kept, so that it can be put back for the retry.
    const fake::FakeHandler devUndo = dev.service.handler("POST", QStringLiteral("/import-batches/{id}/undo"));
    dev.service.on("POST", QStringLiteral("/import-batches/{id}/undo"), [](const fake::FakeRequest &) {
        fake::FakeResponse failed;
        failed.status = 500;
        failed.body = R"({"detail":"busy"})";
        return failed;
    });
    test::LogCapture log;
    click(page->undoButton());
    waitSettled();
    ASSERT_TRUE(waitUntil([this] { return SnackBarHost::of(window.get())->isShowingSnack(); }));
    // Read straight from the host and not taken, because taking the message would also remove the
    // retry button pressed below.
    EXPECT_EQ(SnackBarHost::of(window.get())->currentMessage(),
              QStringLiteral("가져온 일정을 되돌리지 못했어요. 다시 시도해 주세요."));
    EXPECT_TRUE(log.contains(QStringLiteral("Excel import undo failed")));
    // A failed undo keeps the batch, so it can be tried again from here or from the message.
    EXPECT_TRUE(page->undoButton()->isEnabled());
    dev.service.on("POST", QStringLiteral("/import-batches/{id}/undo"), devUndo);
    pressRetry();
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("되돌림: 3건 삭제 · 0건 편집되어 유지 · 0건 이미 삭제됨"));
}

TEST_F(ExcelImportPageTest, AnApplyWithoutAnAccountIsRefused)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    // Takes the session away after the workbook was read, so the preview is full and the apply
    // button can still be pressed.
    root->provide(nullptr);
    click(page->applyButton());
    EXPECT_TRUE(messageHasRetry());
    EXPECT_EQ(takeMessage(), QStringLiteral("로그인하고 동기화가 준비된 뒤 다시 시도해 주세요."));
    EXPECT_FALSE(page->runState().batchId());
    // Refused before any batch was made, neither here nor on the service.
    EXPECT_EQ(batchCreations(), 0);
    // The session is given back before TearDown closes the window.
    root->provide(&session());
}

TEST_F(ExcelImportPageTest, CompletesAnInterruptedImportWhenItOpens)
{
    // A crashed apply: the batch made on the service, the journal left behind.
    const QString batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        const AccountScope &scope = *session().scope();
        ImportService service(session().client(), scope.sharedDatabase(), scope.repositories(), scope.syncEngine(),
                              Json(), clock);
        // The first value is the row's number in the sheet. The header is row 1, so the data
        // begins at 2.
        const QList<ImportScheduleRow> rows{
            {2, QStringLiteral("st-1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), QStringLiteral("진로")},
            {3, QStringLiteral("st-2"), QDateTime(QDate(2026, 3, 6), QTime(10, 30)), std::nullopt},
            {4, QStringLiteral("st-3"), QDateTime(QDate(2026, 3, 9), QTime(13, 0)), QStringLiteral("가정")}};
        runCoro(service._ensureJournal(batchId, QStringLiteral("지난주.xlsx"), rows, {}));
        // Throws at the point where the service has answered for the batch and no further step has
        // run. The count of one below shows that the batch exists there.
        service.onStep = [](const QString &point) {
            if (point == QStringLiteral("batch-answered"))
                throw StateException(QStringLiteral("cut off"));
        };
        EXPECT_ANY_THROW(runCoro(service.resume(batchId)));
    }
    // One of the students is deleted between the crash and the next opening, which the restored
    // rows have to cope with.
    runCoro(repositories().students().softDelete(QStringLiteral("st-2")));
    EXPECT_EQ(batchCreations(), 1);

    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(takeMessage(), QStringLiteral("3건 가져오기를 이어서 완료했어요."));
    EXPECT_EQ(page->titleText(), QStringLiteral("미리보기 — 지난주.xlsx (3행 중 3행 반영 가능)"));
    ASSERT_EQ(page->rows().size(), 3);
    EXPECT_EQ(page->rows()[0].studentText, QStringLiteral("가온"));
    EXPECT_EQ(page->rows()[0].classText, QStringLiteral("2"));
    // The row is kept under a general name, since the journal knows the student only by id.
    EXPECT_EQ(page->rows()[1].studentText, QStringLiteral("삭제된 학생"));
    for (const _PreviewRow &row : page->rows())
        EXPECT_EQ(row.statusText, QStringLiteral("중단된 가져오기 복구됨"));
    EXPECT_EQ(page->runState().batchId(), batchId);
    // The restored batch is not marked completed, so the apply below continues it instead of
    // starting another.
    EXPECT_FALSE(page->runState().completed());
    // Deleted rows are counted too, because the question is what the batch wrote and not what is
    // still live.
    EXPECT_EQ(batchSchedules(batchId, true).size(), 3);
    EXPECT_EQ(batchCreations(), 1);
    test::saveRootScreen(window.get(), QStringLiteral("schedule-import-resumed"));

    // The apply takes the restored batch again and writes nothing more.
    click(page->applyButton());
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("3건을 반영했어요."));
    // Unchanged id and counts show that applying a restored batch again adds nothing.
    EXPECT_EQ(page->runState().batchId(), batchId);
    EXPECT_EQ(batchCreations(), 1);
    EXPECT_EQ(batchSchedules(batchId, true).size(), 3);
    EXPECT_TRUE(page->undoButton()->isEnabled());
}

TEST_F(ExcelImportPageTest, AFailedCompletionOffersARetryAndIsLookedForOncePerDatabase)
{
    const QString batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        const AccountScope &scope = *session().scope();
        ImportService service(session().client(), scope.sharedDatabase(), scope.repositories(), scope.syncEngine(),
                              Json(), clock);
        runCoro(service._ensureJournal(
            batchId, QStringLiteral("a.xlsx"),
            {{2, QStringLiteral("st-1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), std::nullopt}}, {}));
    }
    // Cut before the window opens, so it is the completion on opening that fails.
    failSync();
    test::LogCapture log;
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return SnackBarHost::of(window.get())->isShowingSnack(); }));
    EXPECT_EQ(SnackBarHost::of(window.get())->currentMessage(),
              QStringLiteral("중단된 가져오기를 완료하지 못했어요. 다시 누르면 이어서 처리해요."));
    EXPECT_TRUE(log.contains(QStringLiteral("Excel import resume failed")));
    // The rows come from the journal, so they are shown even though the completion failed.
    EXPECT_EQ(page->rows().size(), 1);

    // A change of the session's scope values does not look again.
    const int creations = batchCreations();
    Q_EMIT session().changed();
    // Leaves time for a second search to start, if the signal were to cause one; a check made at
    // once would prove nothing.
    QTest::qWait(50);
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(batchCreations(), creations);

    syncFails = false;
    // The retry in the message is the way to complete it without closing the window.
    pressRetry();
    waitSettled();
    EXPECT_EQ(takeMessage(), QStringLiteral("1건 가져오기를 이어서 완료했어요."));
    EXPECT_EQ(batchSchedules(batchId).size(), 1);
}

TEST_F(ExcelImportPageTest, SavesTheBlankTemplate)
{
    ASSERT_NE(open(), nullptr);
    const QString path = dir.filePath(QStringLiteral("양식.xlsx"));
    saveDialog.setAnswer(path);
    click(page->templateButton());
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(takeMessage(), QStringLiteral("빈 양식을 저장했어요."));
    ASSERT_EQ(saveDialog.requests().size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("노르바시_상담일정_빈양식.xlsx"));
    ASSERT_EQ(saveDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].groups[0].label, QStringLiteral("Excel 통합 문서"));
    // The saved file is read back with openpyxl and not with the program's own codec, so an error
    // made alike in writing and reading would be noticed.
    const auto read = runOpenpyxl(QStringLiteral("import sys, openpyxl\n"
                                                 "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                                 "print(ws.title)\n"
                                                 "print('|'.join(c.value for c in ws[1]))\n"),
                                  {path});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, QStringLiteral("상담 일정\n날짜|시간|학생 이름|반|메모\n"));

    // A cancel shows nothing; a failed write its message with a retry.
    saveDialog.setAnswer(std::nullopt);
    // An empty answer stands for a cancelled dialog.
    click(page->templateButton());
    QTest::qWait(20);
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
    test::LogCapture log;
    // The folder in this path does not exist, so the write fails.
    saveDialog.setAnswer(dir.filePath(QStringLiteral("missing/양식.xlsx")));
    click(page->templateButton());
    EXPECT_TRUE(messageHasRetry());
    EXPECT_EQ(takeMessage(), QStringLiteral("빈 양식을 저장하지 못했어요. 다시 시도해 주세요."));
    EXPECT_TRUE(log.contains(QStringLiteral("Excel template save failed")));
}

TEST_F(ExcelImportPageTest, AnAnswerAfterTheWindowClosedChangesNothing)
{
    ASSERT_NE(open(), nullptr);
    readWorkbook();
    failSync();
    click(page->applyButton());
    // The window is to be closed while the apply is still running, so the test is worth something
    // only if the page is busy here.
    ASSERT_TRUE(page->busy());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("d-workspace-close")), Qt::LeftButton);
    // Waits for both: the coroutine has ended and the page object is really deleted.
    ASSERT_TRUE(waitUntil([this] { return shown->done && !page; }));
    // The apply fails after the page is gone; its journal waits for the next opening.
    const AccountScope &scope = *session().scope();
    // Used only to look into the journal table, as there is no page left to ask.
    ImportService journals(session().client(), scope.sharedDatabase(), scope.repositories(), scope.syncEngine(),
                           Json(), clock);
    // The apply goes on after its page is gone. It has ended once its error stands in the journal,
    // and only then does the missing message below mean anything.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto entry = runCoro(journals.latestUnfinishedJournal());
            return entry && entry->lastError.has_value();
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());
    syncFails = false;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(takeMessage(), QStringLiteral("3건 가져오기를 이어서 완료했어요."));
    // The second opening finishes the batch that the closed window had begun: one batch on the
    // service and three schedules, none of them twice.
    EXPECT_EQ(batchCreations(), 1);
    EXPECT_EQ(runCoro(repositories().schedules().all()).size(), 3);
}

} // namespace
} // namespace norvash
