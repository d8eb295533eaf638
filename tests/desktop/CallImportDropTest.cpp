// One call recording dropped on the shell of a signed-in account: the real
// import flow opens the call dialog with the student the students section
// shows.
#include "DesktopGateFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/shell/DesktopSidebar.h"
#include "domain/Entities.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/CallImportDialog.h"
#include "shared/imports/M4ImportLauncher.h"
#include "support/TestFiles.h"
#include "ui/DialogHost.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// The shell is deleted in TearDown, before the base fixture's teardown and before the store member
// it was built with goes away.
class CallImportDropTest : public test::DesktopGateTest {
protected:
    void TearDown() override
    {
        // The QPointer reads null if the window has already destroyed its child shell, and
        // deleting null does nothing.
        delete shell;
        test::DesktopGateTest::TearDown();
    }

    QTemporaryDir dir;
    DemoStore store;
    QPointer<DesktopShell> shell;
    // Empty until the students page is built; the page factory in the test fills it.
    std::function<void(StudentPtr)> selectStudent;
};

TEST_F(CallImportDropTest, OneRecordingDroppedOnAStudentOpensTheCallDialogForThatStudent)
{
    ASSERT_TRUE(dir.isValid());
    signUp(QStringLiteral("drop@example.com"));
    M4ImportLauncher::_setPath(M4ImportKind::callFile, &M4ImportLauncher::_callFile);
    RepositorySet &repositories = *instance->session->repositories();
    runCoro(repositories.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
    // Two students share the class, so st-7 in the dialog cannot come from there being just one to
    // choose.
    runCoro(repositories.students().put(
        StudentEntity{QStringLiteral("st-7"), QStringLiteral("c1"), QStringLiteral("김민준"), 7}));
    runCoro(repositories.students().put(
        StudentEntity{QStringLiteral("st-2"), QStringLiteral("c1"), QStringLiteral("이서연"), 2}));
    // The file name holds neither student's name, so a match on the name cannot explain the st-7
    // expected below.
    const QString path = dir.filePath(QStringLiteral("엄마_260304_140530.m4a"));
    ASSERT_TRUE(test::writeFile(path, "not really audio"));

    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    // The page stays the standard one. The wrapper only keeps a copy of its selection callback, so
    // the test can select a student without clicking in the list.
    registry.studentsPage = [this](DesktopStudentsPageArgs args) {
        selectStudent = args.onSelected;
        return DesktopPageRegistry::standard().studentsPage(args);
    };
    DesktopShellData data;
    data.repositories = [] { return nullptr; };
    window = test::themedWindow(QSize(1280, 800));
    SharedSession::provide(window.get(), instance->session.get());
    shell = new DesktopShell(data, store, registry, nullptr, window.get());
    shell->resize(window->size());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Opening this row builds the students page, which runs the wrapper above; both asserts below
    // depend on it.
    QTest::mouseClick(shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-1")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(shell->selectedIndex(), 1);
    ASSERT_TRUE(selectStudent);
    selectStudent(std::make_shared<const Student>(Student{QStringLiteral("st-7"), 7, QStringLiteral("김민준")}));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // A drop follows an accepted drag enter in Qt, so both events are sent in that order.
    // sendEvent returns after delivery, which lets them share the mime data on the stack.
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);

    DialogHost *host = DialogHost::of(window.get());
    // The dialog opens some time after the drop event returns, so its presence is polled for.
    ASSERT_TRUE(waitUntil([host] { return host->count() == 1 && host->top()->findChild<CallImportDialog *>(); }));
    auto *form = host->top()->findChild<CallImportDialog *>();
    EXPECT_EQ(form->details().studentId, QStringLiteral("st-7"));
    host->top()->pop();
    ASSERT_TRUE(waitUntil([host] { return host->count() == 0; }));
    // Lets the event loop run on after the dialog has left the host, before TearDown deletes the
    // shell.
    QTest::qWait(50);
}

} // namespace
} // namespace norvash
