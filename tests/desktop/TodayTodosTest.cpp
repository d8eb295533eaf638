// The today page's to-dos: the card, the management dialog with its inline
// undo, the add and edit form, and failures of the store's writes, driven
// with key and mouse events over the signed-in account of the today page
// fixture (Wednesday 4 March 2026, 10:00).
#include "TodayPageFixture.h"

#include "api/ErrorReporter.h"
#include "data/DatabaseException.h"
#include "desktop/today/TodayTodosCard.h"
#include "desktop/today/TodayTodosManager.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;
using Part = TodayTodoDelegate::Part;

// The write switches work on the database's side and the helpers on the widgets' side, so a test
// can freeze or break a change and look at the page meanwhile. Rows are prepared before a switch
// is set, because a switch acts on matching statements whoever sends them.
class TodayTodosTest : public test::TodayPageFixture {
protected:
    // The switches are released first: a write still held keeps the database's thread asleep, and
    // the fixture's own teardown should not have to wait for it. Messages are cleared while the
    // window still exists.
    void TearDown() override
    {
        holdTodoWrites = false;
        failTodoWrites = 0;
        if (window)
            SnackBarHost::of(window.get())->clearAll();
        TodayPageFixture::TearDown();
    }

    // Holds or fails the writes of to-do rows on the database's thread.
    void onStatement(const QString &sql) override
    {
        const bool todoWrite = sql.startsWith(u"INSERT INTO todos (") || sql.startsWith(u"UPDATE todos ");
        if (!todoWrite)
            return;
        // Sleeps on the database's thread, so the test's thread keeps handling events and can look
        // at the busy page. The loop ends after 2000 rounds of 5 ms, about 10 seconds, so a hold
        // that is never released cannot hang the run.
        for (int i = 0; holdTodoWrites.load() && i < 2000; ++i)
            QThread::msleep(5);
        // Counts the writes still to fail. With 1, the first write throws and the next one, such
        // as a retry, goes through. A held write reaches this check once it is released.
        if (failTodoWrites.load() > 0) {
            --failTodoWrites;
            throw DatabaseException(QStringLiteral("Injected storage fault"));
        }
    }

    // Writes through the repository and not through the store's own actions, so tests call
    // reload() before they look at the store or the page. A doneAt makes the to-do done; there is
    // no separate flag to pass.
    void putTodo(const QString &id, const QString &content, std::optional<QDate> due = std::nullopt,
                 bool weekly = false, std::optional<QDateTime> doneAt = std::nullopt)
    {
        // A due day is stored as the start of that day in local time, and the repeat as the word
        // "weekly" or nothing.
        runCoro(repos().todos().put(TodoEntity{id, content,
                                               due ? std::optional<QDateTime>(due->startOfDay()) : std::nullopt,
                                               weekly ? std::optional<QString>(QStringLiteral("weekly")) : std::nullopt,
                                               doneAt}));
    }
    // Looks in the store's full list, done to-dos included, so null means that the store no longer
    // has it. The store may replace its to-dos after a change, so tests call this again instead of
    // keeping an old result.
    TodoPtr stored(const QString &id) const
    {
        for (const TodoPtr &todo : store.todos())
            if (todo->id == id)
                return todo;
        return nullptr;
    }
    void openPage()
    {
        openShell();
        ASSERT_NE(todayPage, nullptr);
    }
    // A disabled widget would swallow the click and the test would fail later for no visible
    // reason, so this is checked first. The ASSERTs leave the helper only; the test itself goes
    // on.
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isEnabled());
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    // The page keeps two busy flags, one for changes and one for undoing, which can be set
    // together, so both have to clear. The result is false when the wait runs out, hence the
    // ASSERT_TRUE around the calls.
    bool waitIdle()
    {
        return waitUntil([this] { return !todayPage->isTodoBusy() && !todayPage->isTodoUndoBusy(); });
    }

    // The card.
    QList<TodayTodoRow *> cardRows() const
    {
        TodayTodosCard *card = todayPage ? todayPage->todosCard() : nullptr;
        return card ? card->findChildren<TodayTodoRow *>() : QList<TodayTodoRow *>();
    }
    // The row's object name ends in the to-do's id. Tests fetch the row again after a change, as
    // the card may have built new rows by then.
    TodayTodoRow *cardRow(const QString &id) const
    {
        return inPage<TodayTodoRow>(QStringLiteral("desktop-today-todo-") + id);
    }
    QStringList cardContents() const
    {
        QStringList contents;
        for (TodayTodoRow *row : cardRows())
            if (auto *text = row->findChild<ElidedText *>(QStringLiteral("desktop-today-todo-content")))
                contents << text->text();
        return contents;
    }
    // Empty both without a card and for a card that shows rows, so it is only compared where the
    // message is expected.
    QString cardEmptyText() const
    {
        TodayTodosCard *card = todayPage ? todayPage->todosCard() : nullptr;
        auto *text = card ? card->findChild<ElidedText *>(QStringLiteral("desktop-today-empty-text")) : nullptr;
        return text ? text->text() : QString();
    }
    QPushButton *manageButton() const { return inPage<QPushButton>(QStringLiteral("desktop-today-todos-manage")); }

    // The management dialog.
    TodayTodosManager *openManager()
    {
        QPushButton *manage = manageButton();
        EXPECT_NE(manage, nullptr);
        if (!manage)
            return nullptr;
        QTest::mouseClick(manage, Qt::LeftButton);
        settle();
        EXPECT_TRUE(waitUntil([this] { return todayPage->todoManager() != nullptr; }));
        return todayPage->todoManager();
    }
    // Rows move when to-dos are added or removed, so tests find them by id each time. The result
    // is -1 when the id is not listed or no dialog is open.
    int managerRow(const QString &id) const
    {
        TodayTodosManager *manager = todayPage->todoManager();
        for (int row = 0; manager && row < manager->model()->rowCount(); ++row)
            if (manager->model()->todoAt(row)->id == id)
                return row;
        return -1;
    }
    // The check box, edit and delete parts of a row are areas of the list view and not widgets of
    // their own, so the click goes to the viewport at the centre of the part's rectangle.
    void clickPart(const QString &id, Part part)
    {
        TodayTodosManager *manager = todayPage->todoManager();
        ASSERT_NE(manager, nullptr);
        const int row = managerRow(id);
        ASSERT_GE(row, 0) << id.toStdString();
        QTest::mouseClick(manager->view()->viewport(), Qt::LeftButton, {}, manager->partRect(row, part).center());
        settle();
    }
    // The bar exists, hidden, as long as the dialog does, so its visibility tells whether an undo
    // is offered. Null means there is no dialog.
    QWidget *undoBar() const
    {
        return todayPage->todoManager() ? todayPage->todoManager()->findChild<QWidget *>(
                                              QStringLiteral("desktop-todo-undo-bar"))
                                        : nullptr;
    }

    // The form.
    QLineEdit *titleField() const { return find<QLineEdit>(QStringLiteral("desktop-todo-title-field")); }
    QPushButton *saveButton() const { return find<QPushButton>(QStringLiteral("desktop-todo-save")); }
    // The text includes the arrow at its end, as in "3월 9일 ▾". Empty when the form is not open.
    QString dueValue() const
    {
        auto *row = find<DSelectRow>(QStringLiteral("desktop-todo-due"));
        auto *value = row ? row->findChild<ElidedText *>(QStringLiteral("d-select-row-value")) : nullptr;
        return value ? value->text() : QString();
    }
    // Tests use this to tell which dialog is in front, for instance to wait until the form has
    // given way to the list.
    QString title() const { return card() ? card()->titleText()->text() : QString(); }
    // Picks a day in the open picker: back or forth month by month, then "선택".
    void pickDay(const QDate &day)
    {
        auto *choose = find<QPushButton>(QStringLiteral("d-calendar-choose"));
        ASSERT_NE(choose, nullptr);
        // The cell is found by its ISO date, such as "2026-03-07", and no month is turned here, so
        // the day has to be in the month that the picker shows.
        auto *cell = find<QAbstractButton>(day.toString(Qt::ISODate));
        ASSERT_NE(cell, nullptr) << day.toString(Qt::ISODate).toStdString();
        click(cell);
        click(choose);
        // Waits until the picker has gone, so that the caller reads the form and not the picker
        // above it.
        ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("d-calendar-choose")) == nullptr; }));
    }
    QString pickerMonth() const
    {
        auto *month = find<ElidedText>(QStringLiteral("d-calendar-month"));
        return month ? month->text() : QString();
    }

    // The messages belong to the window and not to the page, so they can still be read after the
    // page has been deleted.
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // Takes the first button found in the host, which is the message's action as long as one
    // message is showing. Null when there is no button.
    QPushButton *snackAction() const { return snacks()->findChild<QPushButton *>(); }

    // Both switches are set on the test's thread and read on the database's, so they are atomic.
    std::atomic<bool> holdTodoWrites{false};
    std::atomic<int> failTodoWrites{0};
};

// --- the card ------------------------------------------------------------------------------

TEST_F(TodayTodosTest, theCardShowsEachTodoWithItsBadgeAndRepeatMark)
{
    const QDate today(2026, 3, 4);
    const QDateTime doneAt(QDate(2026, 3, 3), QTime(9, 0));
    struct Case {
        const char *name;
        Todo todo;
        bool struck;
        QString badge;
        std::optional<desktop::DBadgeVariant> variant;
        bool repeat;
    };
    const QList<Case> cases{
        {"due yesterday: red", {QStringLiteral("t1"), QStringLiteral("숙제 확인"), QDate(2026, 3, 3).startOfDay()},
         false, QStringLiteral("~3/3"), desktop::DBadgeVariant::red, false},
        {"due today: orange",
         {QStringLiteral("t2"), QStringLiteral("가정통신문"), QDate(2026, 3, 4).startOfDay(), false, {}, true},
         false, QStringLiteral("~3/4"), desktop::DBadgeVariant::orange, true},
        {"due later: orange", {QStringLiteral("t3"), QStringLiteral("상담 준비"), QDate(2026, 3, 9).startOfDay()},
         false, QStringLiteral("~3/9"), desktop::DBadgeVariant::orange, false},
        {"done: struck through, no badge, no repeat",
         {QStringLiteral("t4"), QStringLiteral("교실 청소"), QDate(2026, 3, 2).startOfDay(), true, doneAt, true}, true,
         QString(), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The card is built without a page and is given the day, so the badge colours follow from
        // 4 March and not from a clock. With a single to-do, each lookup by name below has one
        // possible match.
        TodayTodosCard card({std::make_shared<const Todo>(c.todo)}, today, {}, false);
        auto *content = card.findChild<ElidedText *>(QStringLiteral("desktop-today-todo-content"));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->text(), c.todo.content);
        EXPECT_EQ(content->isStrikeOut(), c.struck);
        // Compares both ways: a done to-do has to be in the hint colour, and an open one must not
        // be.
        EXPECT_EQ(content->effectiveStyle().color == tokens::hint, c.struck);
        auto *badge = card.findChild<desktop::DBadge *>(QStringLiteral("desktop-today-todo-due"));
        // A missing badge counts as an empty text, so a badge that should not be there fails here
        // as well.
        EXPECT_EQ(badge ? badge->accessibleName() : QString(), c.badge);
        if (badge && c.variant) {
            EXPECT_EQ(badge->variant(), *c.variant);
        }
        EXPECT_EQ(card.findChild<QWidget *>(QStringLiteral("desktop-today-todo-repeat")) != nullptr, c.repeat);
        auto *check = card.findChild<DCheckbox *>(QStringLiteral("desktop-today-todo-check"));
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->accessibleName(), c.todo.content + QStringLiteral(" 완료"));
        EXPECT_EQ(check->isChecked(), c.todo.done);
    }
}

TEST_F(TodayTodosTest, aClickTicksATodoWhichThenLeavesTheCardButStaysInTheDialog)
{
    // The page is opened with no to-dos and the rows come afterwards, so the open card has to
    // replace its empty text.
    openPage();
    EXPECT_EQ(cardEmptyText(), QStringLiteral("할 일이 없어요. 관리에서 추가할 수 있어요."));
    ASSERT_NE(manageButton(), nullptr);
    EXPECT_EQ(manageButton()->text(), QStringLiteral("관리"));
    EXPECT_GE(manageButton()->minimumHeight(), 48);

    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    putTodo(QStringLiteral("t2"), QStringLiteral("가정통신문 회수"), QDate(2026, 3, 6));
    putTodo(QStringLiteral("t3"), QStringLiteral("교실 청소"), std::nullopt, false, march(3, 9));
    reload();
    // The card is compared with the store's visible to-dos, contents and order. Of the three rows
    // t3 is already done, which leaves two.
    QStringList visible;
    for (const TodoPtr &todo : store.visibleTodos())
        visible << todo->content;
    EXPECT_EQ(cardContents(), visible);
    EXPECT_EQ(visible.size(), 2);

    // A click on the row ticks it; with no visible days configured it leaves the card.
    click(cardRow(QStringLiteral("t1")));
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) && stored(QStringLiteral("t1"))->done; }));
    // The store can show the tick before the page has finished, and rows are disabled while it is
    // busy, so the next click has to wait for this.
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(cardContents(), QStringList{QStringLiteral("가정통신문 회수")});
    // The time of completion is the fixture's clock, not the real time.
    EXPECT_EQ(stored(QStringLiteral("t1"))->doneAt, now);

    // Its check box ticks the other one.
    auto *check = cardRow(QStringLiteral("t2"))->findChild<DCheckbox *>(QStringLiteral("desktop-today-todo-check"));
    click(check);
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t2"))->done; }));
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_TRUE(cardRows().isEmpty());
    EXPECT_EQ(cardEmptyText(), QStringLiteral("할 일이 없어요. 관리에서 추가할 수 있어요."));

    // The dialog keeps every to-do, the ticked ones checked (drawn struck through).
    TodayTodosManager *manager = openManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(title(), QStringLiteral("할 일 관리"));
    // The three are t1 and t2, ticked above, and t3, which was done from the start and never stood
    // on the card.
    ASSERT_EQ(manager->model()->rowCount(), 3);
    const QModelIndex ticked = manager->model()->index(managerRow(QStringLiteral("t1")));
    EXPECT_TRUE(ticked.data(TodayTodoListModel::doneRole).toBool());
    EXPECT_EQ(ticked.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // The model gives screen readers the same wording as the card's check box: the content
    // followed by "완료".
    EXPECT_EQ(ticked.data(Qt::AccessibleTextRole).toString(), QStringLiteral("숙제 확인 완료"));

    // The dialog's check box unticks it, and it comes back to the card.
    clickPart(QStringLiteral("t1"), Part::check);
    ASSERT_TRUE(waitUntil([this] { return !stored(QStringLiteral("t1"))->done; }));
    ASSERT_TRUE(waitIdle());
    settle();
    // Only t1 was unticked, so it comes back alone; t2 and t3 are still done.
    EXPECT_EQ(cardContents(), QStringList{QStringLiteral("숙제 확인")});
}

TEST_F(TodayTodosTest, whileAChangeRunsTheControlsWaitAndALongPressEdits)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    putTodo(QStringLiteral("t2"), QStringLiteral("학급 회의"));
    reload();
    openPage();

    // Without the hold the write could finish before the busy state is looked at. The tick of t1
    // now stays under way until the hold is released.
    holdTodoWrites = true;
    click(cardRow(QStringLiteral("t1")));
    EXPECT_TRUE(todayPage->isTodoBusy());
    EXPECT_FALSE(manageButton()->isEnabled());
    // The whole card waits, so the row of t2 is disabled although the change concerns t1.
    EXPECT_FALSE(cardRow(QStringLiteral("t2"))->isEnabled());
    holdTodoWrites = false;
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_TRUE(manageButton()->isEnabled());
    ASSERT_NE(cardRow(QStringLiteral("t2")), nullptr);
    EXPECT_TRUE(cardRow(QStringLiteral("t2"))->isEnabled());

    // A long press opens the edit form and ticks nothing.
    TodayTodoRow *row = cardRow(QStringLiteral("t2"));
    QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
    // The button is held 150 ms longer than the platform's own press-and-hold time. qWait keeps
    // the event loop running, without which the long press could not be noticed.
    QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 150);
    // The release must not count as a click on top of the long press, which would tick the to-do;
    // that is why done is still false below.
    QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
    settle();
    EXPECT_EQ(title(), QStringLiteral("할 일 고치기"));
    ASSERT_NE(titleField(), nullptr);
    EXPECT_EQ(titleField()->text(), QStringLiteral("학급 회의"));
    EXPECT_FALSE(stored(QStringLiteral("t2"))->done);
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

// --- the management dialog -------------------------------------------------------------

TEST_F(TodayTodosTest, theDialogListsEveryTodoAndUndoesADeletionInline)
{
    openPage();
    TodayTodosManager *manager = openManager();
    ASSERT_NE(manager, nullptr);
    // The label is kept and looked at again after the rows have arrived, so the open dialog has to
    // update in place: label hidden, list shown.
    auto *none = manager->findChild<ElidedText *>(QStringLiteral("desktop-todo-manage-empty"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(), QStringLiteral("할 일이 없어요."));
    EXPECT_FALSE(manager->view()->isVisible());
    // "＋ 추가" opens the form.
    auto *add = find<QPushButton>(QStringLiteral("desktop-todo-manage-add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("＋ 추가"));
    click(add);
    EXPECT_EQ(title(), QStringLiteral("할 일 추가"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 관리"); }));

    // Attached while the model is empty, so the reload to three rows and the later removals and
    // undo are checked for correct model signals. A breach ends the run at once.
    QAbstractItemModelTester tester(manager->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // t1 has a due date, a repeat and a time of completion, so that the undo further down has
    // something in each field to bring back.
    putTodo(QStringLiteral("t1"), QStringLiteral("가정통신문 회수"), QDate(2026, 3, 7), true, march(3, 9));
    putTodo(QStringLiteral("t2"), QStringLiteral("학급 회의"));
    putTodo(QStringLiteral("t3"), QStringLiteral("상담 준비"), QDate(2026, 3, 9));
    reload();
    ASSERT_EQ(manager->model()->rowCount(), 3);
    EXPECT_TRUE(manager->view()->isVisible());
    EXPECT_FALSE(none->isVisible());
    // The dialog's label puts the due date and the repeat together, and shows them for t1 although
    // it is done, unlike the card, which drops both. A to-do with neither has an empty label.
    const auto dueLabel = [&](const QString &id) {
        return manager->model()->index(managerRow(id)).data(TodayTodoListModel::dueLabelRole).toString();
    };
    EXPECT_EQ(dueLabel(QStringLiteral("t1")), QStringLiteral("마감 3/7 · 매주"));
    EXPECT_EQ(dueLabel(QStringLiteral("t2")), QString());
    EXPECT_EQ(dueLabel(QStringLiteral("t3")), QStringLiteral("마감 3/9"));

    // "고치기" opens the form on the to-do.
    clickPart(QStringLiteral("t3"), Part::edit);
    EXPECT_EQ(title(), QStringLiteral("할 일 고치기"));
    ASSERT_NE(titleField(), nullptr);
    EXPECT_EQ(titleField()->text(), QStringLiteral("상담 준비"));
    EXPECT_EQ(dueValue(), QStringLiteral("3월 9일 ▾"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 관리"); }));

    // "삭제" removes it and offers the undo in a bar.
    const Todo before = *stored(QStringLiteral("t1"));
    clickPart(QStringLiteral("t1"), Part::remove);
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) == nullptr; }));
    ASSERT_TRUE(waitIdle());
    settle();
    ASSERT_NE(undoBar(), nullptr);
    EXPECT_TRUE(undoBar()->isVisible());
    EXPECT_EQ(manager->model()->rowCount(), 2);
    // A deletion in the dialog offers its undo in the bar alone; the message is how a deletion
    // from the edit form offers it.
    EXPECT_FALSE(snacks()->isShowingSnack());
    auto *undo = find<QPushButton>(QStringLiteral("desktop-todo-inline-undo"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), QStringLiteral("되돌리기"));
    test::saveScreen(window.get(), QStringLiteral("today-todos"));

    click(undo);
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) != nullptr; }));
    const TodoPtr restored = stored(QStringLiteral("t1"));
    EXPECT_EQ(restored->content, before.content);
    EXPECT_EQ(restored->dueDate, before.dueDate);
    EXPECT_EQ(restored->done, before.done);
    EXPECT_EQ(restored->doneAt, before.doneAt);
    EXPECT_EQ(restored->weekly, before.weekly);
    // Guards the comparisons above, which would also hold if the fields had been empty from the
    // start.
    EXPECT_TRUE(before.done && before.weekly && before.dueDate);
    EXPECT_FALSE(undoBar()->isVisible());

    // Closing the dialog drops an undo still offered.
    clickPart(QStringLiteral("t2"), Part::remove);
    ASSERT_TRUE(waitUntil([this] { return undoBar() && undoBar()->isVisible(); }));
    ASSERT_NE(card()->closeButton(), nullptr);
    click(card()->closeButton());
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr && todayPage->todoManager() == nullptr; }));
    // The earlier pointer belongs to the dialog just closed, so it is replaced before use. The new
    // dialog starts with its bar hidden, and t2 stays deleted.
    manager = openManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(undoBar()->isVisible());
    EXPECT_EQ(stored(QStringLiteral("t2")), nullptr);
}

// --- the form ------------------------------------------------------------------------------

TEST_F(TodayTodosTest, addingTrimsTheTextAndTakesTheDueDateAndRepeat)
{
    openPage();
    openManager();
    click(find<QPushButton>(QStringLiteral("desktop-todo-manage-add")));
    EXPECT_EQ(title(), QStringLiteral("할 일 추가"));
    // The pointer is used until the end of the test: the form stays open under the date picker, so
    // its field remains the same.
    QLineEdit *field = titleField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("할 일 내용"));
    ASSERT_NE(saveButton(), nullptr);
    EXPECT_FALSE(saveButton()->isEnabled());

    // Blanks only: "저장" stays off and Enter does nothing.
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(saveButton()->isEnabled());
    // Enter is a second way to save and does not pass through the button, so it is tried
    // separately from the disabled button.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(title(), QStringLiteral("할 일 추가"));

    test::typeText(field, QStringLiteral("숙제 확인  "));
    EXPECT_TRUE(saveButton()->isEnabled());

    // The due date: none yet; the picker covers this school year only.
    EXPECT_EQ(dueValue(), QStringLiteral("설정 안 함 ▾"));
    auto *clear = find<QPushButton>(QStringLiteral("desktop-todo-due-clear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    click(find<DSelectRow>(QStringLiteral("desktop-todo-due")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2026년 3월"));
    // The school year runs from March to February, so March 2026 is its first month and there is
    // no way back from it.
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("d-calendar-prev"))->isEnabled());
    // Eleven steps lead from March 2026 to February 2027. Each click also checks that the arrow is
    // still enabled, so a range that ends too early fails on the way.
    for (int i = 0; i < 11; ++i)
        click(find<QToolButton>(QStringLiteral("d-calendar-next")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2027년 2월"));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("d-calendar-next"))->isEnabled());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("2027-02-28"))->isEnabled());
    // Cancelling the picker changes nothing.
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 추가"); }));
    EXPECT_EQ(dueValue(), QStringLiteral("설정 안 함 ▾"));

    click(find<DSelectRow>(QStringLiteral("desktop-todo-due")));
    pickDay(QDate(2026, 3, 7));
    EXPECT_EQ(dueValue(), QStringLiteral("3월 7일 ▾"));
    EXPECT_TRUE(clear->isVisible());
    // Opened again with a date set, the picker is cancelled once more: the chosen 7 March has to
    // survive that, just as the empty value did before.
    click(find<DSelectRow>(QStringLiteral("desktop-todo-due")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2026년 3월"));
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 추가"); }));
    EXPECT_EQ(dueValue(), QStringLiteral("3월 7일 ▾"));

    // A click anywhere on the repeat row flips it.
    auto *weekly = find<DsCheckRow>(QStringLiteral("desktop-todo-weekly"));
    ASSERT_NE(weekly, nullptr);
    EXPECT_FALSE(weekly->value());
    // Ten pixels from the right edge is well away from the check box, so the row itself has to
    // react. Over the three clicks the value goes from false to true, false and true.
    QTest::mouseClick(weekly, Qt::LeftButton, {}, QPoint(weekly->width() - 10, weekly->height() / 2));
    EXPECT_TRUE(weekly->value());
    // A click on the box has to flip the value once. If box and row both acted on it, the value
    // would flip twice and still be true.
    QTest::mouseClick(weekly->box(), Qt::LeftButton, {}, weekly->box()->rect().center());
    EXPECT_FALSE(weekly->value());
    QTest::mouseClick(weekly, Qt::LeftButton, {}, QPoint(weekly->width() / 2, weekly->height() / 2));
    EXPECT_TRUE(weekly->value());
    test::saveScreen(window.get(), QStringLiteral("today-todo-form"));

    // Typed text begins with blanks too; Enter saves like "저장".
    field->setCursorPosition(0);
    // The text now has blanks at both ends, and the saved content below has neither.
    QTest::keyClicks(field, QStringLiteral("  "));
    QTest::keyClick(field, Qt::Key_Return);
    // The new to-do's id is not known to the test, so it waits for the list to grow from none to
    // one and takes the first.
    ASSERT_TRUE(waitUntil([this] { return store.todos().size() == 1; }));
    const TodoPtr added = store.todos().first();
    EXPECT_EQ(added->content, QStringLiteral("숙제 확인"));
    ASSERT_TRUE(added->dueDate.has_value());
    // The due time is turned into local time before its day is read, since in another zone the
    // start of 7 March can fall on the 6th.
    EXPECT_EQ(added->dueDate->toLocalTime().date(), QDate(2026, 3, 7));
    EXPECT_TRUE(added->weekly);
    EXPECT_FALSE(added->done);
}

TEST_F(TodayTodosTest, theEditFormAsksBeforeDiscardingOnlyAfterAChange)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"), QDate(2026, 3, 7));
    reload();
    openPage();
    TodayTodosManager *manager = openManager();
    ASSERT_NE(manager, nullptr);
    // Gives back whether the form came up, so that the calls can stop the test; the ASSERTs inside
    // clickPart cannot.
    const auto openEdit = [&] {
        clickPart(QStringLiteral("t1"), Part::edit);
        return title() == QStringLiteral("할 일 고치기");
    };
    const auto backToList = [&] { return waitUntil([this] { return title() == QStringLiteral("할 일 관리"); }); };

    // Unchanged: Escape closes at once.
    ASSERT_TRUE(openEdit());
    EXPECT_EQ(QApplication::focusWidget(), titleField());
    pressEscape();
    ASSERT_TRUE(backToList());

    // One letter typed: Escape asks; "취소" keeps the form.
    ASSERT_TRUE(openEdit());
    QTest::keyClicks(titleField(), QStringLiteral("x"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("저장 안 하고 닫을까요?"); }));
    click(find<QPushButton>(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 고치기"); }));
    // Takes the typed letter out again. The form compares its values with the original ones
    // instead of remembering that something was typed, so this no longer counts as a change.
    QTest::keyClick(titleField(), Qt::Key_Backspace);

    // Picking the same day again is no change.
    click(find<DSelectRow>(QStringLiteral("desktop-todo-due")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2026년 3월"));
    pickDay(QDate(2026, 3, 7));
    // One Escape covers both points: the text put back and the same day picked again leave nothing
    // to ask about.
    pressEscape();
    ASSERT_TRUE(backToList());

    // Removing the due date is; saving clears it in the store.
    ASSERT_TRUE(openEdit());
    click(find<QPushButton>(QStringLiteral("desktop-todo-due-clear")));
    EXPECT_EQ(dueValue(), QStringLiteral("설정 안 함 ▾"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("저장 안 하고 닫을까요?"); }));
    click(find<QPushButton>(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("할 일 고치기"); }));
    // The question was answered with "취소", so the form still holds the cleared date, and this
    // saves it.
    click(saveButton());
    // The wait is for the date to go while the to-do stays; the content was not edited and must be
    // unchanged.
    ASSERT_TRUE(waitUntil([this] { return !stored(QStringLiteral("t1"))->dueDate.has_value(); }));
    EXPECT_EQ(stored(QStringLiteral("t1"))->content, QStringLiteral("숙제 확인"));

    // After a change, "저장 안 하고 닫기" drops it.
    ASSERT_TRUE(backToList());
    ASSERT_TRUE(openEdit());
    QTest::keyClicks(titleField(), QStringLiteral("!"));
    // The form's own "취소" button asks the same question as Escape.
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return title() == QStringLiteral("저장 안 하고 닫을까요?"); }));
    click(find<QPushButton>(QStringLiteral("d-discard-ok")));
    ASSERT_TRUE(backToList());
    EXPECT_EQ(stored(QStringLiteral("t1"))->content, QStringLiteral("숙제 확인"));
}

TEST_F(TodayTodosTest, deletingFromTheEditFormOffersTheUndoAsAMessage)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"), QDate(2026, 3, 7), true);
    reload();
    openPage();
    openManager();
    clickPart(QStringLiteral("t1"), Part::edit);
    ASSERT_EQ(title(), QStringLiteral("할 일 고치기"));
    click(find<QPushButton>(QStringLiteral("desktop-todo-delete")));
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) == nullptr; }));
    // The deletion comes from the form, so the undo is offered in the window's message, and the
    // bar of the dialog underneath stays hidden.
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("할 일을 지웠어요"));
    EXPECT_FALSE(undoBar()->isVisible());
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), QStringLiteral("되돌리기"));
    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) != nullptr; }));
    // The undo brings back the whole to-do, including the repeat and the due date, and not just
    // its text.
    EXPECT_TRUE(stored(QStringLiteral("t1"))->weekly);
    EXPECT_EQ(stored(QStringLiteral("t1"))->dueDate, QDate(2026, 3, 7).startOfDay());
}

TEST_F(TodayTodosTest, aDueDateOfAnotherSchoolYearOpensThePickerOnThatYear)
{
    // 10 May 2027 is in the school year that starts in March 2027, while today is in the one
    // before.
    putTodo(QStringLiteral("t1"), QStringLiteral("생활기록부 마감"), QDate(2027, 5, 10));
    reload();
    openPage();
    openManager();
    clickPart(QStringLiteral("t1"), Part::edit);
    // The form shows month and day without the year, so the year can be seen in the picker only.
    EXPECT_EQ(dueValue(), QStringLiteral("5월 10일 ▾"));
    click(find<DSelectRow>(QStringLiteral("desktop-todo-due")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2027년 5월"));
    click(find<QToolButton>(QStringLiteral("d-calendar-prev")));
    click(find<QToolButton>(QStringLiteral("d-calendar-prev")));
    EXPECT_EQ(pickerMonth(), QStringLiteral("2027년 3월"));
    // Two steps back from May reach March 2027, where the range ends. It follows the due date's
    // school year: with today's, May 2027 could not be shown at all.
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("d-calendar-prev"))->isEnabled());
    click(button(QStringLiteral("취소")));
}

// --- failures ------------------------------------------------------------------------------

TEST_F(TodayTodosTest, aFailedTickOffersARetryThatSucceeds)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    reload();
    openPage();
    // Set after the row has been written, as that write would have used up the failure. The tick
    // fails and its retry goes through.
    failTodoWrites = 1;
    click(cardRow(QStringLiteral("t1")));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    // A failed tick leaves the store as it was: the to-do must not look done while the retry is
    // offered.
    EXPECT_FALSE(stored(QStringLiteral("t1"))->done);
    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1"))->done; }));
    ASSERT_TRUE(waitIdle());
}

TEST_F(TodayTodosTest, aFailedDeletionOffersNoUndo)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    reload();
    openPage();
    openManager();
    failTodoWrites = 1;
    clickPart(QStringLiteral("t1"), Part::remove);
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    // The message goes unanswered.
    snacks()->dismissCurrent();
    // The change is over once the message has gone unanswered; the page has to become idle again
    // without a retry.
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_NE(stored(QStringLiteral("t1")), nullptr);
    // The to-do is still there, so an undo would have nothing to bring back. Dismissing the
    // message must not bring up another one either.
    EXPECT_FALSE(undoBar()->isVisible());
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(TodayTodosTest, aTodoRemovedElsewhereFailsThroughTheSameMessage)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    reload();
    openPage();
    openManager();
    clickPart(QStringLiteral("t1"), Part::edit);
    ASSERT_EQ(title(), QStringLiteral("할 일 고치기"));
    // Another window of the account removes it meanwhile.
    runCoro(repos().todos().softDelete(QStringLiteral("t1")));
    // No reload here: the store has to notice by itself that the row has gone, while the edit form
    // is still open on it.
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) == nullptr; }));
    QTest::keyClicks(titleField(), QStringLiteral("!"));
    click(saveButton());
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    // The reporter is one instance for the whole process and may hold records from earlier tests,
    // so the last one is looked at and not the count.
    const QList<ErrorRecord> recent = ErrorReporter::instance().recent();
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_TRUE(recent.last().message().contains(QStringLiteral("Todo no longer exists."))) << recent.last().message().toStdString();
    snacks()->dismissCurrent();
    ASSERT_TRUE(waitIdle());
    // The failed save must not bring the to-do back by writing its row anew.
    EXPECT_EQ(stored(QStringLiteral("t1")), nullptr);
}

TEST_F(TodayTodosTest, anUndoIsNotRefusedWhileATickRuns)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    putTodo(QStringLiteral("t2"), QStringLiteral("학급 회의"));
    reload();
    openPage();
    openManager();
    clickPart(QStringLiteral("t1"), Part::remove);
    ASSERT_TRUE(waitUntil([this] { return undoBar() && undoBar()->isVisible(); }));
    // The deletion has to be finished before writes are held, or the busy flag below could come
    // from it and not from the tick.
    ASSERT_TRUE(waitIdle());

    holdTodoWrites = true;
    clickPart(QStringLiteral("t2"), Part::check);
    ASSERT_TRUE(todayPage->isTodoBusy());
    // The click checks that the undo button is enabled although a tick is under way.
    click(find<QPushButton>(QStringLiteral("desktop-todo-inline-undo")));
    EXPECT_TRUE(todayPage->isTodoUndoBusy());
    // Both flags are set at once: the undo has started without waiting for the tick or ending it.
    EXPECT_TRUE(todayPage->isTodoBusy());
    holdTodoWrites = false;
    // Once released, both writes have to arrive: t1 is back and t2 is done.
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) != nullptr && stored(QStringLiteral("t2"))->done; }));
    ASSERT_TRUE(waitIdle());
}

// --- after the page ------------------------------------------------------------------------

TEST_F(TodayTodosTest, answersAfterThePageHasGoneChangeNothing)
{
    putTodo(QStringLiteral("t1"), QStringLiteral("숙제 확인"));
    reload();
    openPage();
    openManager();
    click(find<QPushButton>(QStringLiteral("desktop-todo-manage-add")));
    // The text makes the form ready to save, so that "저장" can still be pressed after the page has
    // gone.
    test::typeText(titleField(), QStringLiteral("새 할 일"));
    // A deletion still running when the page goes.
    holdTodoWrites = true;
    TodayTodosManager *manager = todayPage->todoManager();
    // t1 is the only to-do, so it is in row 0. The dialog is still open behind the form, and the
    // click goes straight to its list.
    QTest::mouseClick(manager->view()->viewport(), Qt::LeftButton, {}, manager->partRect(0, Part::remove).center());
    ASSERT_TRUE(todayPage->isTodoBusy());
    // Deleting the shell takes the page with it while the deletion is still held; todayPage turns
    // null by itself.
    delete shell.data();
    ASSERT_EQ(todayPage, nullptr);
    holdTodoWrites = false;
    // The write had already been handed over, so it completes and reaches the store without the
    // page.
    ASSERT_TRUE(waitUntil([this] { return stored(QStringLiteral("t1")) == nullptr; }));

    // The form answers after the page: nothing is added and no undo is offered.
    ASSERT_NE(saveButton(), nullptr);
    click(saveButton());
    // That nothing happens cannot be waited for as a condition, so a wrongly added to-do is given
    // 100 ms to show up.
    QTest::qWait(100);
    settle();
    // The list is empty on both counts: t1 was deleted and the form's new to-do was not added.
    EXPECT_TRUE(store.todos().isEmpty());
    EXPECT_FALSE(snacks()->isShowingSnack());
}

} // namespace
} // namespace norvash
