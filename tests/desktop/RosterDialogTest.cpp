/*
 * Drives the roster dialog with simulated clicks and key presses, then checks both what its
 * widgets show and what the repositories hold. Tests that need students store them after signing
 * in and before the page opens; the roster is launched over that page and its handle kept until
 * the dialog has closed. Dialogs stack, so the expected count tells which one is on top: 1 is the
 * roster, 2 the name or removal dialog, 3 the question about dropping typed text. Saves and
 * removals show up later, so the tests wait for the listed rows to change before they compare
 * anything.
 */
#include "SettingsDialogsFixture.h"

#include "ui/StudentDeletionDialog.h"

#include <QClipboard>
#include <QToolButton>

using namespace norvash;
using namespace norvash::test;

namespace {

// Looks widgets up by object name on each call, so a helper used after a save sees the rows as
// they are then, not those of an earlier call.
class RosterDialogTest : public SettingsDialogsTest {
protected:
    // Gives back the handle that finished() later waits on to prove the dialog has closed. The
    // title is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    std::shared_ptr<Running<bool>> openRoster()
    {
        auto running = launch(showRosterDialog(page, store, &session()));
        EXPECT_EQ(dialogTitle(), QStringLiteral("학생 명부"));
        return running;
    }
    // The listed rows, top to bottom.
    QList<QWidget *> listedRows() const
    {
        QList<QWidget *> rows;
        // No list widget counts as no rows, so a wait on the rows keeps polling instead of
        // crashing.
        auto *list = find(QStringLiteral("roster-list"));
        if (!list)
            return rows;
        // Direct children only, which leaves out the labels and buttons inside a row. isHidden()
        // skips rows hidden themselves but not those whose parent isn't shown yet.
        for (QWidget *child : list->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->objectName().startsWith(QStringLiteral("roster-row:")) && !child->isHidden())
                rows.append(child);
        // Child order needn't match the order on screen, so the y position decides. This is only
        // right once the layout has placed the rows.
        std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return rows;
    }
    // The names of the listed rows, top to bottom.
    QStringList listedNames() const
    {
        QStringList names;
        for (QWidget *row : listedRows()) {
            auto *number = row->findChild<KoreanWordText *>(QStringLiteral("roster-number"));
            auto *name = row->findChild<KoreanWordText *>(QStringLiteral("roster-name"));
            names.append(number->text() + QLatin1Char(' ') + name->text());
        }
        return names;
    }
    QWidget *row(const QString &id) const { return find(QStringLiteral("roster-row:") + id); }
    // Replaces the whole text, so it also works on the filled-in field of a rename. If the input
    // is missing the test fails, but only this helper returns: the caller runs on.
    void typeName(const QString &text)
    {
        auto *input = find<QLineEdit>(QStringLiteral("student-name-input"));
        ASSERT_NE(input, nullptr);
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        typeText(input, text);
    }
    // The stored row's revision, which gives away a write even when the name stays the same. The
    // student must exist, since the result is dereferenced unchecked.
    qint64 revisionOf(const QString &id) { return runCoro(repos().get(QStringLiteral("students"), id))->mutationRevision; }
};

} // namespace

TEST_F(RosterDialogTest, ListsByNumberAndAddsATrimmedName)
{
    signIn();
    // Stored in the opposite order to the one expected, so 3 before 12 proves a sort by number.
    // Sorting as text would put "12" first as well.
    putStudent(QStringLiteral("s12"), QStringLiteral("이도윤"), 12);
    putStudent(QStringLiteral("s3"), QStringLiteral("박서연"), 3);
    open();
    auto running = openRoster();
    // Taken while the roster is the top dialog; the last click of the test closes it through this
    // pointer.
    auto *card = qobject_cast<DModalCard *>(top()->card());
    ASSERT_TRUE(card->subtitleText());
    EXPECT_EQ(card->subtitleText()->text(), QStringLiteral("2학년 3반 · 이름을 눌러 수정할 수 있어요."));
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("3 박서연"), QStringLiteral("12 이도윤")}));
    auto *remove = find(QStringLiteral("roster-remove:s3"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), QStringLiteral("명부에서 빼기"));
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("박서연 학생 명부에서 빼기"));

    click(button(QStringLiteral("roster-add")));
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(dialogTitle(), QStringLiteral("학생 추가"));
    EXPECT_FALSE(button(QStringLiteral("student-name-save"))->isEnabled());
    typeName(QStringLiteral("   "));
    EXPECT_FALSE(button(QStringLiteral("student-name-save"))->isEnabled());
    typeName(QStringLiteral("  김민준 "));
    EXPECT_TRUE(button(QStringLiteral("student-name-save"))->isEnabled());
    click(button(QStringLiteral("student-name-save")));
    ASSERT_TRUE(waitUntil([this] { return listedNames().size() == 3; })) << listedNames().join(u',').toStdString();
    // The blanks around the name are gone, and the new student gets 13, one above the highest
    // number, though 1, 2 and 4 are free.
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("3 박서연"), QStringLiteral("12 이도윤"), QStringLiteral("13 김민준")}));
    saveScreen(window.get(), QStringLiteral("settings-roster-dialog"));

    click(card->closeButton());
    ASSERT_TRUE(finished(running));
}

TEST_F(RosterDialogTest, RenamingWritesOnlyARealChange)
{
    signIn();
    putStudent(QStringLiteral("s3"), QStringLiteral("박서연"), 3);
    open();
    auto running = openRoster();
    const qint64 before = revisionOf(QStringLiteral("s3"));

    click(row(QStringLiteral("s3")));
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(dialogTitle(), QStringLiteral("학생 이름 변경"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("student-name-input"))->text(), QStringLiteral("박서연"));
    // Trimmed, this equals the stored name, so Return has to close the dialog without a write.
    typeName(QStringLiteral(" 박서연  "));
    QTest::keyClick(find<QLineEdit>(QStringLiteral("student-name-input")), Qt::Key_Return);
    ASSERT_TRUE(dialogsBecome(1));
    // No event marks a write that doesn't happen, so a late one gets 50 ms to appear before the
    // revisions are compared.
    QTest::qWait(50);
    EXPECT_EQ(revisionOf(QStringLiteral("s3")), before);

    click(row(QStringLiteral("s3")));
    ASSERT_TRUE(dialogsBecome(2));
    typeName(QStringLiteral("박서윤"));
    click(button(QStringLiteral("student-name-save")));
    ASSERT_TRUE(waitUntil([this] { return listedNames() == QStringList{QStringLiteral("3 박서윤")}; }));
    EXPECT_GT(revisionOf(QStringLiteral("s3")), before);
    pressEscape();
    ASSERT_TRUE(finished(running));
}

TEST_F(RosterDialogTest, TheNameDialogAsksBeforeDroppingTypedText)
{
    open();
    auto running = openRoster();
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("roster-empty"))->text(), QStringLiteral("아직 등록된 학생이 없어요."));
    saveScreen(window.get(), QStringLiteral("settings-roster-empty"));

    // Unchanged: "취소" closes at once.
    click(button(QStringLiteral("roster-add")));
    ASSERT_TRUE(dialogsBecome(2));
    click(button(QStringLiteral("student-name-cancel")));
    ASSERT_TRUE(dialogsBecome(1));

    click(button(QStringLiteral("roster-add")));
    ASSERT_TRUE(dialogsBecome(2));
    typeName(QStringLiteral("김"));
    // With text typed, a click on the barrier neither closes the name dialog nor asks; "취소" and
    // Escape do ask.
    clickBarrier();
    EXPECT_EQ(dialogCount(), 2);
    click(button(QStringLiteral("student-name-cancel")));
    ASSERT_TRUE(dialogsBecome(3));
    EXPECT_EQ(dialogTitle(), QStringLiteral("저장 안 하고 닫을까요?"));
    click(button(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("student-name-input"))->text(), QStringLiteral("김"));
    pressEscape();
    ASSERT_TRUE(dialogsBecome(3));
    click(button(QStringLiteral("d-discard-ok")));
    ASSERT_TRUE(dialogsBecome(1));
    EXPECT_TRUE(store.students().isEmpty());

    clickBarrier();
    ASSERT_TRUE(finished(running));
}

TEST_F(RosterDialogTest, RemovingAsksWithTheTrashRetention)
{
    // The retention is given as text, and the note in the removal dialog must quote the same 14
    // days.
    config = Json{{"trash_retention_days", "14"}};
    signIn();
    putStudent(QStringLiteral("s3"), QStringLiteral("박서연"), 3);
    putStudent(QStringLiteral("s4"), QStringLiteral("최하준"), 4);
    open();
    auto running = openRoster();
    click(find(QStringLiteral("roster-remove:s3")));
    ASSERT_TRUE(dialogsBecome(2));
    EXPECT_EQ(dialogTitle(), QStringLiteral("박서연 학생을 명부에서 뺄까요?"));
    click(find(QStringLiteral("student-deletion-linked-data")));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("student-deletion-note"))->text(),
              QStringLiteral("휴지통으로 옮기고 14일이 지나면 영구 삭제돼요."));
    // The confirming button is found by its label among the buttons of the top card.
    QPushButton *remove = nullptr;
    for (QPushButton *b : top()->card()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("빼기"))
            remove = b;
    click(remove);
    ASSERT_TRUE(waitUntil([this] { return listedNames() == QStringList{QStringLiteral("4 최하준")}; }))
        << listedNames().join(u',').toStdString();
    // Removal keeps the row and marks it deleted, so it can still be read by id.
    EXPECT_TRUE(runCoro(repos().get(QStringLiteral("students"), QStringLiteral("s3")))->isDeleted());
    clickBarrier();
    ASSERT_TRUE(finished(running));
}

TEST_F(RosterDialogTest, AFiveThousandCharacterNameKeepsItsRowToOneLine)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("박서연"), 1);
    putStudent(QStringLiteral("s2"), QStringLiteral("이도윤"), 2);
    open();
    auto running = openRoster();
    click(button(QStringLiteral("roster-add")));
    ASSERT_TRUE(dialogsBecome(2));
    // Only the hint names the field: no label band above it.
    auto *input = find<QLineEdit>(QStringLiteral("student-name-input"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->mapTo(find(QStringLiteral("student-name-field")), QPoint()).y(), 0);
    saveScreen(window.get(), QStringLiteral("settings-student-name-dialog"));

    QString name;
    // Five characters a round reach exactly 5000 after 1000 rounds; the truncation matters only if
    // the sample's length changes.
    while (name.size() < 5000)
        name += QStringLiteral("김민준서연");
    name.truncate(5000);
    QApplication::clipboard()->setText(name);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // The field must take the paste uncut, or the row checks below would run on a shorter name.
    ASSERT_EQ(input->text(), name);
    click(button(QStringLiteral("student-name-save")));
    ASSERT_TRUE(waitUntil([this] { return listedRows().size() == 3; }));

    // Every row keeps the height of one line; none reaches into the next.
    auto expectOneLineRows = [this] {
        // The new row is laid out on the layouts' next turn.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QList<QWidget *> rows = listedRows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Adds the row's index to each failure message inside the loop.
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i]->height(), 52);
            auto *shown = rows[i]->findChild<KoreanWordText *>(QStringLiteral("roster-name"));
            EXPECT_LE(shown->y() + shown->height(), rows[i]->height());
            if (i > 0) {
                // With rows 52 high, one at y 0 means the next may start at 52 or lower down, but
                // not above.
                EXPECT_GE(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height());
            }
        }
    };
    expectOneLineRows();
    // After 1 and 2 the new student gets 3 and comes last. The label still holds all 5000
    // characters, however little of them fits on the line.
    EXPECT_EQ(listedNames().last(), QStringLiteral("3 ") + name);
    saveScreen(window.get(), QStringLiteral("settings-roster-long-name"));
    auto *card = qobject_cast<DModalCard *>(top()->card());
    click(card->closeButton());
    ASSERT_TRUE(finished(running));

    // Opening the roster again lays the long name out the same way.
    auto again = openRoster();
    expectOneLineRows();
    pressEscape();
    ASSERT_TRUE(finished(again));
}
