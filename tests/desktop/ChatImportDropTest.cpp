// A chat export dropped on the shell of an account signed in to the
// development service in this process, reviewed and saved.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/outbox/AssetOutboxService.h"
#include "account/session/AccountScope.h"
#include "account/sync/SyncEngine.h"
#include "account/store/DemoStore.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/shell/DesktopSidebar.h"
#include "domain/Entities.h"
#include "fakeservice/FakeAttachmentService.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/ChatImportPreviewScreen.h"
#include "shared/imports/ChatMessageList.h"
#include "shared/imports/ImportPreviewControls.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// Also the key under which SetUp finds the mailed sign-up code.
const QString kChatDropEmail = QStringLiteral("teacher@example.com");

// A PC export: a title, the save time, then one day of three messages.
const QString kChatDropExport = QStringLiteral(
    "김민준 엄마 님과 카카오톡 대화\n"
    "저장한 날짜 : 2026-03-06 10:00:00\n"
    "\n"
    "--------------- 2026년 3월 5일 목요일 ---------------\n"
    "[김민준 엄마] [오후 1:58] 선생님 안녕하세요\n"
    "[박지훈] [오후 2:01] 네 어머님 안녕하세요\n"
    "[김민준 엄마] [오후 2:05] 민준이가 <b>요즘</b> 힘들어해요\n");

// Each test starts signed in to the in-process service, with class c1, student st-3 and the export
// already on disk. A test that needs other text overwrites exportPath, then opens the shell and
// drops the file. The shell is not built in SetUp, so a test can still change the roster or the
// window size first.
class ChatImportDropTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The default clock is a pointer to a member of this fixture, so TearDown sets it back to
        // null before the member is destroyed.
        SnackBarHost::setDefaultClock(&clock);
        window->resize(1280, 900);
        // Without margins the shell fills the window, and a point in the window is the same point
        // in the shell.
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The service has to be listening before its base URL is handed to the session instance.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // Has to finish before the next line, which reads the code this request caused to be
        // mailed.
        runCoro(instance->client->startSignup(kChatDropEmail));
        runCoro(session().signUp(kChatDropEmail, dev.mailed.value(kChatDropEmail), QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        SharedSession::provide(window.get(), &session());
        runCoro(repositories().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
        runCoro(repositories().students().put(
            StudentEntity{QStringLiteral("st-3"), QStringLiteral("c1"), QStringLiteral("김민준"), 3}));
        exportPath = dir.filePath(QStringLiteral("KakaoTalk_Chat_김민준 엄마.txt"));
        QFile file(exportPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // No explicit close is needed: the QFile destructor flushes and closes at the end of
        // SetUp, before a test body reads the file.
        file.write(kChatDropExport.toUtf8());
    }
    // Takes things down in the reverse order of use: the shell first, then the events it left
    // behind, then the window's fixture, and the session last. The service is a member, so it
    // still answers while the session signs out.
    void TearDown() override
    {
        delete shell;
        QCoreApplication::processEvents();
        test::ModalFixture::TearDown();
        // TearDown also runs when an ASSERT in SetUp stopped early, and then there may be no
        // instance to sign out of.
        if (instance)
            runCoro(session().signOut());
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
    }

    SessionCoordinator &session() { return *instance->session; }
    // Goes through the session's scope on every call, so it is meant for a signed-in session.
    RepositorySet &repositories() { return session().scope()->repositories(); }

    // The shell on the students page, showing 김민준, or on the home page.
    void openShellOnStudent(bool onStudent = true)
    {
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        // Keeps a copy of the page's selection callback and otherwise builds the standard page. It
        // has to be in the registry before the shell is constructed, because the registry is moved
        // into the shell.
        registry.studentsPage = [this](DesktopStudentsPageArgs args) {
            selectStudent = args.onSelected;
            return DesktopPageRegistry::standard().studentsPage(args);
        };
        shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store, std::move(registry));
        // Adding the shell to the layout makes the window its parent, hence the QPointer member:
        // it turns null if the window deletes the shell first.
        window->layout()->addWidget(shell);
        shell->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (!onStudent)
            return;
        QTest::mouseClick(shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-1")), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(shell->selectedIndex(), 1);
        // The callback is set only once the students page has been built, so an empty one means
        // the click on the sidebar did not get there.
        ASSERT_TRUE(selectStudent);
        selectStudent(std::make_shared<const Student>(Student{QStringLiteral("st-3"), 3, QStringLiteral("김민준")}));
    }

    // Sends the drop and waits for the review to be ready for checks. Returns null if the review
    // never became the top page, so callers assert on the result. EXPECT is used inside because a
    // gtest ASSERT needs a function that returns void.
    ChatImportPreviewScreen *dropExport()
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(exportPath)});
        // The enter event comes first, as in a real drag, and has to be accepted for the drop to
        // count as offered.
        QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        EXPECT_TRUE(event.isAccepted());
        // The file is read after the drop event has returned, so the screen appears later and is
        // polled for.
        EXPECT_TRUE(waitUntil([this] { return qobject_cast<ChatImportPreviewScreen *>(shell->topPage()) != nullptr; }));
        auto *screen = qobject_cast<ChatImportPreviewScreen *>(shell->topPage());
        // The student field loads its choices on its own. Without this wait a test could read the
        // preselected student too early.
        if (screen)
            EXPECT_TRUE(waitUntil([screen] { return screen->studentField()->isLoaded(); }));
        QTest::qWait(50);
        return screen;
    }

    // Clicks the centre of the widget unless a point is given. QPoint::isNull() is true for (0,
    // 0), so that corner also means the centre. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void click(QWidget *widget, QPoint at = {})
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
        QCoreApplication::processEvents();
    }
    // Clicks a part of a message's row in the list.
    void clickInRow(ChatImportPreviewScreen *screen, int row, bool sender)
    {
        // Rows are drawn by a delegate and have no widgets of their own, so the place to click is
        // worked out from the delegate's geometry.
        QListView *list = screen->messageList();
        const QModelIndex index = screen->model()->index(row);
        // A row scrolled out of sight has its rectangle outside the viewport, where a click would
        // miss it.
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        // The delegate lays out a row that starts a day differently, so both rectangles need this
        // flag. In the standard export that is row 0.
        const bool startsDay = index.data(ChatMessageListModel::startsDayRole).toBool();
        const auto *delegate = qobject_cast<ChatMessageDelegate *>(list->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const QRect part = sender ? delegate->senderRect(rect, startsDay) : ChatMessageDelegate::checkRect(rect, startsDay);
        // visualRect() gives viewport coordinates, so the click goes to the viewport and not to
        // the list itself.
        click(list->viewport(), part.center());
    }
    // Picks an entry of an open dialog by its label. It waits for the entry to appear, and after
    // the click for every dialog to be gone, so the next step does not hit a dialog that is still
    // closing.
    void choose(const QString &label)
    {
        ASSERT_TRUE(waitUntil([this, label] { return find<QAbstractButton>(label) != nullptr; }));
        click(find<QAbstractButton>(label));
        ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));
    }
    // Reads the row from the local repositories, not from the service, so it shows a save before
    // any sync has run.
    std::optional<LocalMirrorRow> record(const QString &id)
    {
        return runCoro(repositories().get(QStringLiteral("records"), id));
    }
    // Finds the record by its kind alone and returns the first match, which is enough while a test
    // imports one chat. An empty string means there is none. The id has to be taken before saving
    // or deleting, as the later checks look the record up by it.
    QString recordIdOfDraft()
    {
        for (const LocalMirrorRow &row : runCoro(repositories().all(QStringLiteral("records"))))
            if (row.payload.value(QStringLiteral("kind")).text() == u"parent_chat")
                return row.id;
        return {};
    }

    QTemporaryDir dir;
    QString exportPath;
    // Half an hour after the save time in the export and a day after its messages, so a time taken
    // from the clock cannot be confused with one from the chat.
    VirtualClock clock{QDateTime(QDate(2026, 3, 6), QTime(10, 30))};
    test::RootDevService dev;
    // Built on the service above, so it has to be declared after dev; members are destroyed in
    // reverse order, which removes it first.
    fake::FakeAttachmentService attachments{dev.service};
    // Declared after the clock and the service it is built from, so it would also be destroyed
    // before them.
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    QPointer<DesktopShell> shell;
    std::function<void(StudentPtr)> selectStudent;
};

// Follows one import from the drop to the service: the guesses made on opening, the changes made
// by hand, the saved record, and finally the uploaded file.
TEST_F(ChatImportDropTest, ADroppedExportIsReviewedAndSavedAsAParentChat)
{
    openShellOnStudent();
    ChatImportPreviewScreen *screen = dropExport();
    ASSERT_NE(screen, nullptr);
    auto *heading = screen->findChild<ElidedText *>(QStringLiteral("d-page-title"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("대화 미리보기"));
    test::saveRootScreen(window.get(), QStringLiteral("chat-import-preview"));

    // The draft exists from the start, with the export as its attachment.
    const QString recordId = recordIdOfDraft();
    ASSERT_FALSE(recordId.isEmpty());
    EXPECT_EQ(record(recordId)->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("draft"));

    // "엄마" is a parent's word, so the other sender is the teacher; the
    // student shown on the students page is preselected.
    EXPECT_EQ(screen->teacherName(), QStringLiteral("박지훈"));
    const QList<ChatSender> guessed{ChatSender::parent, ChatSender::teacher, ChatSender::parent};
    // Compares by position, because the messages keep the order of the export: parent, teacher,
    // parent.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(screen->messages()[i].sender(), guessed[i]) << i;
    EXPECT_EQ(screen->studentId(), QStringLiteral("st-3"));
    // Text that looks like markup stays text.
    EXPECT_TRUE(screen->messages()[2].text().startsWith(QStringLiteral("민준이가 <b>요즘</b> 힘들어해요")));

    // "이름 선택" makes every named sender a parent, a name makes it the teacher again.
    auto *teacher = screen->findChild<DSSelectField<QString> *>(QStringLiteral("chat-import-teacher"));
    ASSERT_NE(teacher, nullptr);
    // Opens the list of names; choose() then picks from it and waits until it has closed.
    click(teacher->field()->box());
    choose(QStringLiteral("이름 선택"));
    for (const ImportedChatMessage &message : screen->messages())
        EXPECT_EQ(message.sender(), ChatSender::parent);
    // Looked up again after the choice, so the click does not rely on the earlier field widget
    // still being there.
    teacher = screen->findChild<DSSelectField<QString> *>(QStringLiteral("chat-import-teacher"));
    click(teacher->field()->box());
    choose(QStringLiteral("박지훈"));
    // Message 1 is the one from 박지훈, so it turns back from parent to teacher.
    EXPECT_EQ(screen->messages()[1].sender(), ChatSender::teacher);

    // The first message left out, the last one said by "기타".
    clickInRow(screen, 0, false);
    EXPECT_FALSE(screen->messages()[0].included());
    clickInRow(screen, 2, true);
    choose(QStringLiteral("기타"));
    EXPECT_EQ(screen->messages()[2].sender(), ChatSender::other);
    // A copy, taken now because the screen is popped once the save has gone through.
    const QList<ImportedChatMessage> reviewed = screen->messages();

    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-save")));
    // The review leaves the shell when the save is done, so an empty page stack is the signal to
    // read the record.
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));
    const std::optional<LocalMirrorRow> saved = record(recordId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->payload.value(QStringLiteral("review_state")).text(), QStringLiteral("reviewed"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("kind")).text(), QStringLiteral("parent_chat"));
    EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(), assembleChatBody(reviewed));
    // The literal pins the format that the comparison with assembleChatBody() alone would not. The
    // unticked first message is missing, 오후 2:01 becomes 14:01 and 오후 2:05 becomes 14:05, and each
    // sender's name is replaced by the role chosen for it.
    EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(),
              QStringLiteral("2026년 3월 5일\n14:01 교사: 네 어머님 안녕하세요\n14:05 기타: 민준이가 <b>요즘</b> 힘들어해요"));
    // The time of the last message kept, 14:05. It is neither the first one kept, 14:01, nor the
    // clock's 10:30 on the next day.
    EXPECT_EQ(saved->payload.value(QStringLiteral("occurred_at")), MirrorValue(QDateTime(QDate(2026, 3, 5), QTime(14, 5))));
    EXPECT_EQ(saved->payload.value(QStringLiteral("primary_student_id")).text(), QStringLiteral("st-3"));

    // The export itself reaches the service with the record's next pass.
    runCoro(session().scope()->syncEngine().syncNow());
    runCoro(session().scope()->uploadOutbox().reconcileAll());
    // The upload goes on after reconcileAll() has returned, so the service is polled until an
    // attachment is marked completed.
    ASSERT_TRUE(waitUntil([this] {
        for (const fake::FakeAttachmentService::Attachment &attachment : attachments.attachments())
            if (attachment.completed)
                return true;
        return false;
    }, std::chrono::seconds(20)));
    const fake::FakeAttachmentService::Attachment &held = attachments.attachments().first();
    EXPECT_EQ(held.recordId, recordId);
    // The service holds the original export byte for byte, including the message that was left out
    // of the body.
    EXPECT_EQ(held.object, kChatDropExport.toUtf8());
    EXPECT_EQ(held.originalFilename, QStringLiteral("KakaoTalk_Chat_김민준 엄마.txt"));
}

// A year of chat: read and parsed off the window's thread under the progress
// dialog, which shows as soon as the file is dropped and closes before the
// review opens.
TEST_F(ChatImportDropTest, ALongExportIsReadUnderTheProgressDialog)
{
    QString text = QStringLiteral("김민준 엄마 님과 카카오톡 대화\n저장한 날짜 : 2026-03-06 10:00:00\n");
    int messages = 0;
    // The size is counted in QChars, not bytes, and is tested between days, so the last day is
    // always whole.
    for (QDate day(2025, 3, 2); text.size() < 400'000; day = day.addDays(1)) {
        static const QStringList weekdays{QStringLiteral("월"), QStringLiteral("화"), QStringLiteral("수"), QStringLiteral("목"),
                                          QStringLiteral("금"), QStringLiteral("토"), QStringLiteral("일")};
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, hence the minus one. The first day,
        // 2 March 2025, is a Sunday: 7 - 1 = 6 gives 일.
        text += QStringLiteral("--------------- %1년 %2월 %3일 %4요일 ---------------\n")
                    .arg(day.year())
                    .arg(day.month())
                    .arg(day.day())
                    .arg(weekdays.at(day.dayOfWeek() - 1));
        // Forty messages a day, with the running total kept for the last check. Odd ones are the
        // teacher's in the afternoon, even ones the parent's in the morning. For i = 13 the hour
        // is 1 + 13 / 4 = 4 and the minute 13, so the line reads 오후 4:13.
        for (int i = 0; i < 40; ++i, ++messages)
            text += (i % 2 ? QStringLiteral("[박지훈] [오후 %1:%2] 네 어머님, 내일 상담 시간은 오후 세 시로 할게요.\n")
                           : QStringLiteral("[김민준 엄마] [오전 %1:%2] 선생님 안녕하세요, 민준이가 숙제를 어려워해요.\n"))
                        .arg(1 + i / 4)
                        .arg(i % 60, 2, 10, QLatin1Char('0'));
    }
    QFile file(exportPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    // Closed before the drop, as buffered text would not yet be on disk for the import to read.
    file.close();
    openShellOnStudent();

    // The events are sent here and not through dropExport(), which waits for the review and would
    // let the progress dialog come and go unseen.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(exportPath)});
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    // Once true it stays true, because the dialog is expected to be gone by the time the wait
    // ends.
    bool progressShown = false;
    ChatImportPreviewScreen *screen = nullptr;
    // The condition also serves as the observer: every poll notes whether the progress dialog is
    // visible before it looks for the review.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (const auto *progress = window->findChild<QWidget *>(QStringLiteral("import-progress")))
                progressShown = progressShown || progress->isVisible();
            screen = qobject_cast<ChatImportPreviewScreen *>(shell->topPage());
            return screen != nullptr;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(progressShown);
    // Waits for the dialog to be destroyed, not just hidden, since findChild() would still find a
    // hidden one.
    ASSERT_TRUE(waitUntil([this] { return window->findChild<QWidget *>(QStringLiteral("import-progress")) == nullptr; }));
    // Every generated line has to come back as a message of its own, so none may be lost or joined
    // to another.
    EXPECT_EQ(screen->messages().size(), messages);
}

// At 1280 × 800, six warnings leave the room to the messages, and a time of
// the afternoon shows whole.
TEST_F(ChatImportDropTest, TheReviewShowsWholeTimesAndLeavesRoomToTheMessages)
{
    // Replaces the height of 900 set in SetUp and has to happen before the shell is laid out and
    // the geometry measured.
    window->resize(1280, 800);
    QString text = QStringLiteral("김민준 엄마 님과 카카오톡 대화\n저장한 날짜 : 2026-03-06 10:00:00\n\n");
    // The title, the save time and three lines the parser cannot read.
    for (int i = 1; i <= 3; ++i)
        text += QStringLiteral("알 수 없는 줄 %1\n").arg(i);
    text += QStringLiteral("--------------- 2026년 3월 5일 목요일 ---------------\n");
    // The minutes run from 05 to 14, padded to two digits, so the first row shows 오후 12:05, the
    // text measured below.
    for (int i = 0; i < 10; ++i)
        text += (i % 2 ? QStringLiteral("[박지훈] [오후 12:%1] 네 어머님, 확인했습니다.\n")
                       : QStringLiteral("[김민준 엄마] [오후 12:%1] 선생님 안녕하세요\n"))
                    .arg(5 + i, 2, 10, QLatin1Char('0'));
    QFile file(exportPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    openShellOnStudent();
    ChatImportPreviewScreen *screen = dropExport();
    ASSERT_NE(screen, nullptr);
    QCoreApplication::processEvents();

    const auto *warnings = screen->findChild<QListWidget *>(QStringLiteral("chat-import-warnings"));
    ASSERT_NE(warnings, nullptr);
    EXPECT_EQ(warnings->count(), 6);
    QListView *list = screen->messageList();
    const auto *delegate = qobject_cast<ChatMessageDelegate *>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const QModelIndex first = screen->model()->index(0);
    // The flag is true because the first message starts its day. The rectangle has to be at least
    // as wide as the text in the list's font, or the time would be cut.
    const QRect time = delegate->timeRect(list->visualRect(first), true);
    EXPECT_GE(time.width(), QFontMetrics(list->font()).horizontalAdvance(QStringLiteral("오후 12:05")));
    int whole = 0;
    // QRect::contains() needs the whole row inside the viewport, so a row cut at the edge does not
    // count.
    for (int row = 0; row < screen->model()->rowCount(); ++row)
        if (list->viewport()->rect().contains(list->visualRect(screen->model()->index(row))))
            ++whole;
    EXPECT_GE(whole, 3) << "messages in sight";
    test::saveRootScreen(window.get(), QStringLiteral("chat-import-review-warnings"));
}

TEST_F(ChatImportDropTest, NothingTickedSavesAnEmptyBodyAndDeletingAsksFirst)
{
    openShellOnStudent();
    ChatImportPreviewScreen *screen = dropExport();
    ASSERT_NE(screen, nullptr);
    // Taken while the draft is open, for the checks after declining and after saving.
    const QString recordId = recordIdOfDraft();

    // Declining keeps the screen and the draft.
    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-delete")));
    ASSERT_TRUE(waitUntil([this] { return card() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("가져오기를 그만둘까요?"));
    // The name belongs to a wrapper, so the button to click is looked up inside it.
    click(find<QWidget>(QStringLiteral("import-delete-keep"))->findChild<QPushButton *>());
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));
    EXPECT_EQ(shell->topPage(), screen);
    // A soft delete leaves the row in place and sets deletedAt, so finding the row is not enough
    // to show that the draft was kept.
    EXPECT_TRUE(record(recordId) && !record(recordId)->deletedAt);

    for (int i = 0; i < 3; ++i)
        screen->setIncluded(i, false);
    // A student taken off the roster meanwhile is not offered but still saved.
    runCoro(repositories().students().put(
        StudentEntity{QStringLiteral("st-gone"), QStringLiteral("c1"), QStringLiteral("최하은"), 9}));
    runCoro(repositories().softDelete(QStringLiteral("students"), QStringLiteral("st-gone")));
    // Set directly on the screen, as the field does not offer a deleted student.
    screen->setStudentId(QStringLiteral("st-gone"));
    // The requests' time limits run on this clock: a pass still waiting for
    // its answer when the clock jumps would time out, and the save after it
    // would then meet the service's newer version as a conflict.
    runCoro(session().scope()->syncEngine().idle());
    clock.advance(std::chrono::minutes(5));
    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-save")));
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));
    const std::optional<LocalMirrorRow> saved = record(recordId);
    ASSERT_TRUE(saved);
    // QString compares null and empty as equal, so this holds for either form of an empty body.
    EXPECT_EQ(saved->payload.value(QStringLiteral("body")).text(), QString());
    // With no message kept there is no chat time to use, so the time comes from the clock when
    // saving: 10:30 plus the five minutes above is 10:35.
    EXPECT_EQ(saved->payload.value(QStringLiteral("occurred_at")), MirrorValue(QDateTime(QDate(2026, 3, 6), QTime(10, 35))));
    EXPECT_EQ(saved->payload.value(QStringLiteral("primary_student_id")).text(), QStringLiteral("st-gone"));
}

TEST_F(ChatImportDropTest, TwoStudentsOfOneNameAskAndDeletingTheImportRemovesTheDraft)
{
    // 박민준 and 김민준 share the given name 민준, which is all that the message text mentions.
    runCoro(repositories().students().put(
        StudentEntity{QStringLiteral("st-5"), QStringLiteral("c1"), QStringLiteral("박민준"), 5}));
    // Opened on the home page, so no student shown in the shell can settle the choice in place of
    // the text.
    openShellOnStudent(false);
    ChatImportPreviewScreen *screen = dropExport();
    ASSERT_NE(screen, nullptr);
    // "민준이가" fits both students: nobody is chosen and the chip asks.
    ASSERT_TRUE(waitUntil([screen] { return screen->hasAmbiguousStudentMatch(); }));
    EXPECT_EQ(screen->studentId(), std::nullopt);
    auto *chip = screen->findChild<QWidget *>(QStringLiteral("chat-import-ambiguous"));
    ASSERT_TRUE(chip && chip->isVisible());

    const QString recordId = recordIdOfDraft();
    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-delete")));
    ASSERT_TRUE(waitUntil([this] { return find<QWidget>(QStringLiteral("import-delete-confirm")) != nullptr; }));
    QWidget *confirm = find<QWidget>(QStringLiteral("import-delete-confirm"));
    // The name may sit on the button itself or on a wrapper around it; the click goes to an inner
    // button if there is one.
    click(confirm->findChild<QPushButton *>() ? confirm->findChild<QPushButton *>() : confirm);
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));
    const std::optional<LocalMirrorRow> removed = record(recordId);
    // Either outcome counts as removed: the row is gone, or it is still there with deletedAt set.
    EXPECT_TRUE(!removed || removed->deletedAt);
}

// Leaves the review between the start of a save and the service's answer. The save still has to
// finish, and nothing may be announced on the window afterwards.
TEST_F(ChatImportDropTest, LeavingTheReviewWhileItSavesEndsQuietly)
{
    openShellOnStudent();
    ChatImportPreviewScreen *screen = dropExport();
    ASSERT_NE(screen, nullptr);
    const QString recordId = recordIdOfDraft();
    // The save's sync pass answers slowly.
    const fake::FakeHandler real = dev.service.handler("POST", QStringLiteral("/sync"));
    dev.service.on("POST", QStringLiteral("/sync"), [real](const fake::FakeRequest &request) {
        fake::FakeResponse response = real(request);
        response.delayMs = 500;
        return response;
    });
    click(shell->findChild<QPushButton *>(QStringLiteral("import-preview-save")));
    // Shows that the save is still running when the back link is clicked; otherwise the test would
    // only cover leaving after a finished save.
    ASSERT_TRUE(screen->isSaving());
    click(screen->findChild<DesktopPageFrame *>()->header()->backLink());
    ASSERT_TRUE(waitUntil([this] { return shell->pushedPageCount() == 0; }));
    // The screen has left the shell by now, so the result is read from the record and the screen
    // pointer is not used again.
    ASSERT_TRUE(waitUntil([this, recordId] {
        const std::optional<LocalMirrorRow> row = record(recordId);
        return row && row->payload.value(QStringLiteral("review_state")).text() == u"reviewed";
    }));
    // Longer than the 500 ms delay, so the slow answer has had time to arrive and show a message
    // if it were going to.
    QTest::qWait(700);
    EXPECT_TRUE(SnackBarHost::of(window.get())->currentMessage().isEmpty());
}

} // namespace
} // namespace norvash
