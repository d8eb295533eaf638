/*
 * Sends paste keys and file drags to a desktop shell in a test window and checks what reaches the
 * import flow. The fixture first points the process-wide clipboard sources, snack clock and
 * temporary folder at objects of its own, then builds the shell with a page registry whose import
 * function records its arguments instead of importing. A test fills the clipboard sources, makes
 * the shell, sends events, and reads the recorded calls, the sources' read counters and the snack
 * text. A gate can hold a recorded import open, and a flag makes it throw. The shell has to be
 * deleted before the globals are put back.
 */
#include "support/TestPaths.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/shell/DesktopSidebar.h"
#include "platform/ClipboardFiles.h"
#include "platform/ClipboardImage.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using Gate = std::shared_ptr<detail::Completion<std::monostate>>;

// The gate is taken by value, so the coroutine frame keeps the completion alive even after the
// fixture has reset its own pointer.
QCoro::Task<> waitFor(Gate gate)
{
    detail::Completion<std::monostate>::Awaiter awaiter{gate};
    co_await awaiter;
}

// Every log line while alive.
class LogLines {
public:
    // The active pointer is set before the handler is installed, so the first message already
    // finds its collector. One instance at a time: a second would take over the pointer, and its
    // destructor would clear it for both.
    LogLines() { s_active = this, m_previous = qInstallMessageHandler(&LogLines::handle); }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : m_lines)
            if (line.contains(text))
                return true;
        return false;
    }

private:
    // Static because Qt takes a plain function pointer, hence the detour through s_active.
    // Messages are collected and not passed on to the previous handler, so they don't reach the
    // usual output meanwhile.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_active)
            s_active->m_lines.append(message);
    }
    static inline LogLines *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One call of the import flow as the fake saw it.
struct ImportCall {
    QWidget *context = nullptr;
    QStringList paths;
    std::optional<mobile::Student> student;
    // The first path while the import ran.
    bool existed = false;
    // Permissions and bytes are copied during the call, because a pasted picture's temporary file
    // is expected to be gone once the flow has ended.
    QFileDevice::Permissions permissions;
    QByteArray bytes;
};

// The shell with recording clipboard sources and a recording import flow
// that can be held open and made to fail; temporary pictures go to a folder
// of the test's own.
class DesktopShellImportTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        ASSERT_TRUE(tempDir.isValid());
        previousTmp = qgetenv("TMPDIR");
        // Qt takes its temporary path from TMPDIR on Unix, so a picture written for a paste lands
        // in tempDir, where leftoverPictures() looks for it.
        qputenv("TMPDIR", tempDir.path().toLocal8Bit());
        SnackBarHost::setDefaultClock(&clock);
        // The intent slots are static. Clearing them here and in TearDown keeps a notice from one
        // test from steering the next test's shell.
        DesktopNavigationIntent::clearAll();
        ClipboardFiles::setCurrent(&files);
        ClipboardImage::setCurrent(&image);
        window->resize(1280, 800);

        const QString file = tempDir.filePath(QStringLiteral("상담 메모.txt"));
        // The file stays empty, since the paste and drop tests need it to exist and don't look at
        // its contents.
        QFile created(file);
        ASSERT_TRUE(created.open(QIODevice::WriteOnly));
        existingFile = file;
        QDir(tempDir.path()).mkdir(QStringLiteral("folder"));
        folder = tempDir.filePath(QStringLiteral("folder"));
        // This path is never created. It plays a file that was copied and then deleted.
        deletedFile = tempDir.filePath(QStringLiteral("deleted.pdf"));
    }
    void TearDown() override
    {
        // The shell goes first, while the sources, store and clock it was given are still in
        // place. The QPointer is null if the shell is already gone, and deleting null does
        // nothing.
        delete shell;
        ClipboardFiles::setCurrent(nullptr);
        ClipboardImage::setCurrent(nullptr);
        DesktopNavigationIntent::clearAll();
        SnackBarHost::setDefaultClock(nullptr);
        qputenv("TMPDIR", previousTmp);
        test::ModalFixture::TearDown();
    }

    // Starts from the standard registry and replaces three entries: a today page with a text field
    // to paste into, a students page that hands out its selection callback, and the recording
    // import flow.
    DesktopPageRegistry registry()
    {
        DesktopPageRegistry r = DesktopPageRegistry::standard();
        r.todayPage = [this] {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("today-field"));
            layout->addWidget(field);
            layout->addStretch(1);
            return page;
        };
        r.studentsPage = [this](DesktopStudentsPageArgs args) {
            selectStudent = args.onSelected;
            // Asks a fresh standard registry for the real page, because the entry in r has just
            // been replaced by this very lambda.
            return DesktopPageRegistry::standard().studentsPage(args);
        };
        // This lambda is a coroutine. Its parameters are copied into the frame, but the fixture is
        // reached through the closure's captured this, so the closure has to outlive an import
        // that is held open.
        r.startImportPaths = [this](QWidget *context, QStringList paths,
                                    std::optional<mobile::Student> student) -> QCoro::Task<bool> {
            ImportCall call{context, paths, student};
            // The file is examined and the call recorded before the wait, so a test can see an
            // import that is still held.
            if (!paths.isEmpty()) {
                const QFileInfo info(paths.first());
                call.existed = info.exists();
                call.permissions = info.permissions();
                QFile file(paths.first());
                if (file.open(QIODevice::ReadOnly))
                    call.bytes = file.readAll();
            }
            imports.push_back(call);
            // A local copy of the gate lets a test reset importGate without freeing the completion
            // being awaited here.
            const Gate gate = importGate;
            if (gate)
                co_await waitFor(gate);
            // Read after the wait, so the flag counts as it stands when the gate opens. The
            // exception reaches whoever awaits the task.
            if (failImport)
                throw StateException(QStringLiteral("import flow broke"));
            co_return true;
        };
        return r;
    }

    DesktopShell *makeShell()
    {
        DesktopShellData data;
        // A null repository set means no open account, so these tests cover paste and drop without
        // one.
        data.repositories = [] { return nullptr; };
        shell = new DesktopShell(data, store, registry(), nullptr, window.get());
        shell->resize(window->size());
        shell->show();
        // Two passes give work that is queued during the first one, such as what follows the first
        // show, a chance to run before the test goes on.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return shell;
    }

    void pressCtrlV(QWidget *target) { QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier); }
    QString snack() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        // A missing host reads as an empty message, so a test can check that nothing was shown
        // without creating a host.
        return host ? host->currentMessage() : QString();
    }
    QStringList leftoverPictures() const
    {
        return QDir(tempDir.path()).entryList({QStringLiteral("norvash_clipboard_*")}, QDir::Files);
    }

    // Selects a student the way a user does: the click on the second row builds the students page,
    // which fills selectStudent, and the callback then reports the choice. A failed ASSERT leaves
    // this helper but not the calling test.
    void openStudentsOn(const QString &id, int number, const QString &name)
    {
        QTest::mouseClick(shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-1")), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(shell->selectedIndex(), 1);
        ASSERT_TRUE(selectStudent);
        selectStudent(std::make_shared<const Student>(Student{id, number, name}));
    }

    QMimeData *dropped(const QStringList &paths)
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        // The drag events keep a raw pointer and don't own the data, so the fixture holds it until
        // the test is over.
        mimes.emplace_back(data);
        return data;
    }
    bool dragEnter(QMimeData *data)
    {
        // Sent to the window and not to the shell, so the shell has to answer for drags over the
        // whole window. The point lies well inside 1280 by 800.
        QDragEnterEvent event(QPoint(600, 400), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }
    bool drop(QMimeData *data)
    {
        QDropEvent event(QPointF(600, 400), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        QCoreApplication::processEvents();
        return event.isAccepted();
    }
    void startDialog()
    {
        // The started task is kept in a member so that the dialog's coroutine lives on while the
        // test runs.
        dialog = test::start(showDModalAny(
            window.get(), QStringLiteral("확인"), [](ModalOverlay &) { return DModalParts{new QWidget, {}, nullptr}; },
            {}));
        QCoreApplication::processEvents();
        ASSERT_EQ(DialogHost::of(window.get())->count(), 1);
    }

    QTemporaryDir tempDir;
    QByteArray previousTmp;
    // No test here advances this clock, so a snack doesn't time out between the event and the
    // check.
    VirtualClock clock{QDateTime(QDate(2025, 4, 7), QTime(9, 0))};
    DemoStore store;
    RecordingClipboardFiles files;
    RecordingClipboardImage image;
    QPointer<DesktopShell> shell;
    QPointer<QLineEdit> field;
    std::function<void(StudentPtr)> selectStudent;
    std::vector<ImportCall> imports;
    Gate importGate;
    bool failImport = false;
    QString existingFile;
    QString folder;
    QString deletedFile;
    std::vector<std::unique_ptr<QMimeData>> mimes;
    std::shared_ptr<test::Started<std::optional<std::any>>> dialog;
};

TEST_F(DesktopShellImportTest, ctrlVInATextFieldPastesTextAndStartsNoImport)
{
    makeShell();
    // Files and text are both on offer, so the test shows which one wins while an editable field
    // has the focus.
    files.setFiles({existingFile});
    QApplication::clipboard()->setText(QStringLiteral("3번 김철수"));
    field->setFocus();
    pressCtrlV(field);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QStringLiteral("3번 김철수"));
    EXPECT_TRUE(imports.empty());
    EXPECT_EQ(files.reads(), 0);

    // A field that cannot be edited does not keep the paste for itself.
    field->setReadOnly(true);
    pressCtrlV(shell);
    EXPECT_EQ(imports.size(), 1u);
}

TEST_F(DesktopShellImportTest, ctrlVElsewhereImportsTheCopiedFilesThatStillExist)
{
    makeShell();
    EXPECT_TRUE(shell->hasFocus()) << "the shell takes the keyboard when first shown";
    // Of the three paths one is a folder and one is missing, so only existingFile may remain. The
    // picture set next must lose to that file without being read.
    files.setFiles({folder, existingFile, deletedFile});
    image.setImage(pngBytes());
    pressCtrlV(shell);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].paths, QStringList{existingFile});
    EXPECT_FALSE(imports[0].student);
    // The flow's pages go into the content column beside the sidebar.
    EXPECT_EQ(imports[0].context, shell->findChild<QWidget *>(QStringLiteral("desktop-content")));
    EXPECT_EQ(image.reads(), 0);
    // Without a gate the fake import finishes inside the key press, so the busy state is already
    // over here.
    EXPECT_FALSE(shell->isImporting());

    // The Windows key serves as Control does.
    QTest::keyClick(shell, Qt::Key_V, Qt::MetaModifier);
    EXPECT_EQ(imports.size(), 2u);
}

TEST_F(DesktopShellImportTest, withoutUsableFilesThePictureIsImportedFromATemporaryPng)
{
    makeShell();
    files.setFiles({folder, deletedFile});
    const QByteArray png = pngBytes();
    image.setImage(png);
    pressCtrlV(shell);
    ASSERT_EQ(imports.size(), 1u);
    ASSERT_EQ(imports[0].paths.size(), 1);
    const QFileInfo picture(imports[0].paths.first());
    EXPECT_EQ(picture.absolutePath(), QDir(tempDir.path()).absolutePath());
    EXPECT_TRUE(picture.fileName().startsWith(QStringLiteral("norvash_clipboard_")));
    EXPECT_TRUE(imports[0].existed);
    EXPECT_EQ(imports[0].bytes, png);
    // Masks out the bits for group and others, which must all be clear. Owner-only 0600 passes,
    // while 0644 would leave ReadGroup and ReadOther.
    EXPECT_EQ(imports[0].permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                        | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(leftoverPictures().isEmpty());
}

TEST_F(DesktopShellImportTest, anEmptyClipboardSaysSo)
{
    makeShell();
    pressCtrlV(shell);
    EXPECT_TRUE(imports.empty());
    // One read of each source shows that the picture is tried after the file list turned out
    // empty.
    EXPECT_EQ(files.reads(), 1);
    EXPECT_EQ(image.reads(), 1);
    EXPECT_EQ(snack(), QStringLiteral("붙여넣을 그림이나 파일이 없어요. 먼저 복사해 주세요."));
}

TEST_F(DesktopShellImportTest, failuresEndInTheFailureMessageAndLeaveNoPicture)
{
    makeShell();
    struct Case {
        const char *name;
        bool failImport;
        QString imageFailure;
    };
    const Case cases[] = {
        {"the import flow fails", true, {}},
        {"the clipboard cannot be read", false, QStringLiteral("clipboard busy")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SnackBarHost *host = SnackBarHost::of(window.get());
        // Both cases end in the same text, so the earlier snack has to go or the second check
        // could pass on it.
        host->dismissCurrent();
        image.setImage(pngBytes());
        image.setFailure(c.imageFailure);
        failImport = c.failImport;
        // A new collector for each case keeps the first case's log line from satisfying the
        // second.
        LogLines log;
        pressCtrlV(shell);
        QCoreApplication::processEvents();
        EXPECT_EQ(snack(), QStringLiteral("이미지를 붙여넣지 못했어요. 다시 시도해 주세요."));
        EXPECT_TRUE(log.contains(QStringLiteral("Clipboard image import failed: ")));
        EXPECT_TRUE(leftoverPictures().isEmpty());
        EXPECT_FALSE(shell->isImporting());
    }
    // A temporary folder that is gone.
    SnackBarHost::of(window.get())->dismissCurrent();
    image.setFailure({});
    failImport = false;
    // Points the temporary path at a folder that doesn't exist, so the picture can't be written
    // and the flow must not start. TearDown puts the variable back.
    qputenv("TMPDIR", tempDir.filePath(QStringLiteral("gone")).toLocal8Bit());
    // The failing flow was recorded before it threw, so the list isn't empty here and its size has
    // to be compared.
    const size_t before = imports.size();
    pressCtrlV(shell);
    EXPECT_EQ(imports.size(), before);
    EXPECT_EQ(snack(), QStringLiteral("이미지를 붙여넣지 못했어요. 다시 시도해 주세요."));
}

TEST_F(DesktopShellImportTest, keyRepeatsReleasesAndOtherKeysDoNothing)
{
    makeShell();
    files.setFiles({existingFile});
    // Built by hand because the last argument marks the press as an auto-repeat, which
    // QTest::keyClick doesn't offer.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"), true);
    QCoreApplication::sendEvent(shell, &repeat);
    QTest::keyRelease(shell, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(shell, Qt::Key_V);
    QTest::keyClick(shell, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(imports.empty());
    EXPECT_EQ(files.reads(), 0);
}

TEST_F(DesktopShellImportTest, aKitDialogOverTheWindowStopsPasteAndDrop)
{
    makeShell();
    files.setFiles({existingFile});
    startDialog();
    pressCtrlV(shell);
    // The dialog may have taken the focus, so the paste is also tried where a user's key press
    // would arrive.
    if (QWidget *focus = QApplication::focusWidget())
        pressCtrlV(focus);
    EXPECT_FALSE(dragEnter(dropped({existingFile})));
    EXPECT_FALSE(shell->isDragging());
    // Passes both when no overlay was ever made and when one exists but is hidden.
    EXPECT_FALSE(shell->dropOverlay() && shell->dropOverlay()->isVisible());
    // Sent although the drag was refused, to check that the drop handling itself also respects the
    // dialog.
    drop(dropped({existingFile}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(imports.empty());
    EXPECT_EQ(files.reads(), 0);
    EXPECT_EQ(snack(), QString());
}

TEST_F(DesktopShellImportTest, aDropOnTheStudentsPageShowsAndTakesThatStudent)
{
    makeShell();
    openStudentsOn(QStringLiteral("stu-7"), 7, QStringLiteral("김철수"));
    EXPECT_TRUE(dragEnter(dropped({existingFile})));
    ASSERT_TRUE(shell->isDragging());
    QWidget *overlay = shell->dropOverlay();
    ASSERT_TRUE(overlay && overlay->isVisible());
    // The overlay covers the entire window, sidebar included, and not just the content column.
    EXPECT_EQ(overlay->geometry(), window->rect());
    EXPECT_EQ(overlay->findChild<KoreanWordText *>(QStringLiteral("desktop-drop-title"))->text(),
              QStringLiteral("여기에 놓으면 가져옵니다"));
    auto *student = overlay->findChild<KoreanWordText *>(QStringLiteral("desktop-drop-student"));
    ASSERT_TRUE(student && student->isVisible());
    EXPECT_EQ(student->text(), QStringLiteral("김철수 학생 기록으로 연결해요."));
    QWidget *card = overlay->findChild<QWidget *>(QStringLiteral("desktop-drop-card"));
    EXPECT_GE(card->width(), 420);

    // Clicks pass through the overlay to the window beneath.
    const QPoint rowCentre = shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-0"))->geometry().center();
    const QPoint inWindow = shell->sidebar()->mapTo(window.get(), rowCentre);
    // childAt() skips widgets that are transparent for mouse events, so it finds what lies under
    // the overlay at the centre of the first row.
    QWidget *hit = window->childAt(inWindow);
    EXPECT_TRUE(hit && hit != overlay && !overlay->isAncestorOf(hit));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    QTest::qWait(50);
    const QString folderPath = norvash::test::screensDir();
    QDir().mkpath(folderPath);
    EXPECT_TRUE(window->grab().save(QDir(folderPath).filePath(QStringLiteral("drop-overlay.png"))));

    EXPECT_TRUE(drop(dropped({existingFile, folder})));
    EXPECT_FALSE(shell->isDragging());
    EXPECT_FALSE(overlay->isVisible());
    ASSERT_EQ(imports.size(), 1u);
    // Unlike a paste, a drop passes its paths on as they came, folder included.
    EXPECT_EQ(imports[0].paths, (QStringList{existingFile, folder}));
    ASSERT_TRUE(imports[0].student);
    EXPECT_EQ(*imports[0].student,
              (mobile::Student{QStringLiteral("stu-7"), 7, QStringLiteral("김철수"), QString()}));
}

TEST_F(DesktopShellImportTest, aDropElsewhereHasNoStudentAndLeavingEndsTheOverlay)
{
    makeShell();
    openStudentsOn(QStringLiteral("stu-7"), 7, QStringLiteral("김철수"));
    // Leaves the students page with a student still chosen, so the checks below show that the
    // choice counts only on that page.
    QTest::mouseClick(shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-2")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(shell->selectedIndex(), 2);

    EXPECT_TRUE(dragEnter(dropped({existingFile})));
    auto *student = shell->dropOverlay()->findChild<KoreanWordText *>(QStringLiteral("desktop-drop-student"));
    EXPECT_FALSE(student->isVisible());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window.get(), &leave);
    EXPECT_FALSE(shell->isDragging());
    EXPECT_FALSE(shell->dropOverlay()->isVisible());
    // A drag of text alone is no file drop.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("글"));
    mimes.emplace_back(text);
    EXPECT_FALSE(dragEnter(text));

    EXPECT_TRUE(dragEnter(dropped({existingFile})));
    drop(dropped({existingFile}));
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_FALSE(imports[0].student);
}

TEST_F(DesktopShellImportTest, aSecondPasteOrDropWhileAnImportWaitsDoesNothing)
{
    makeShell();
    files.setFiles({existingFile});
    // The first import stops at this gate, which keeps the shell in its importing state for the
    // middle part of the test.
    importGate = std::make_shared<detail::Completion<std::monostate>>();
    pressCtrlV(shell);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_TRUE(shell->isImporting());

    pressCtrlV(shell);
    EXPECT_FALSE(dragEnter(dropped({existingFile})));
    EXPECT_FALSE(shell->isDragging());
    drop(dropped({existingFile}));
    EXPECT_EQ(imports.size(), 1u);
    // The count stays at one: the second paste is turned away before the clipboard is read.
    EXPECT_EQ(files.reads(), 1);

    // Opening the gate ends the held import. The reset then lets the drop below run straight
    // through instead of finding an old gate.
    importGate->succeed(std::monostate{});
    importGate.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell->isImporting());
    EXPECT_TRUE(dragEnter(dropped({existingFile})));
    drop(dropped({existingFile}));
    EXPECT_EQ(imports.size(), 2u);
}

} // namespace
} // namespace norvash
