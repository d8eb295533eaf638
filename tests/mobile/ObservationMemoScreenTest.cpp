// The phone observation memo editor over a real store: its header, leaving
// with unsaved input, the names found after a pause in typing, names that fit
// two students, the timetable period, and what a save writes.
#include "PhoneScreenFixture.h"

#include "mobile/record/ObservationMemoScreen.h"
#include "shared/records/MemoChip.h"
#include "support/WaitAssert.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

namespace norvash::mobile {
namespace {

using namespace std::chrono_literals;

// One row of record_students, cut down to the three columns the tests compare.
struct MemoScreenLink {
    QString studentId;
    QString role;
    QString source;
    bool operator==(const MemoScreenLink &) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison as student/role/source
// instead of raw bytes.
void PrintTo(const MemoScreenLink &link, std::ostream *out)
{
    *out << link.studentId.toStdString() << "/" << link.role.toStdString() << "/" << link.source.toStdString();
}

// The screen is pushed on a real navigator over the fixture's store, and time moves when a test
// advances the clock. A test therefore opens the screen, types, advances past the matching delay,
// lets the screen settle, and then reads the chips or the rows a save has written.
class ObservationMemoScreenTest : public test::PhoneScreenTest {
protected:
    // The clock is set before the base set-up, so whatever is built there already sees this day
    // and hour.
    void SetUp() override
    {
        // Tuesday 10 March 2026 during the third period.
        clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(11, 10)));
        test::PhoneScreenTest::SetUp();
        // A fatal failure in the base ends the base's function but not this one, which would go on
        // without a store.
        if (HasFatalFailure())
            return;
        putClass(QStringLiteral("c1"), 2026, 3, QStringLiteral("2반"));
        putStudent(QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하나"), 1);
        // 이민준 is the name of two students. The later number is written first, so the order s2, s3
        // expected below can't come from the order of writing.
        putStudent(QStringLiteral("s3"), QStringLiteral("c1"), QStringLiteral("이민준"), 3);
        putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이민준"), 2);
        putStudent(QStringLiteral("s4"), QStringLiteral("c1"), QStringLiteral("박서연"), 4);
        test::runCoro(store->refresh());
    }
    void TearDown() override
    {
        // The widgets go first, and their pending events are handled while the store they use
        // still exists.
        window.reset();
        QCoreApplication::processEvents();
        test::PhoneScreenTest::TearDown();
    }

    // Tuesday's periods of the first semester: 수학, nothing, 국어.
    void seedTimetable()
    {
        // The dash stands for a period without a subject.
        const char *subjects[] = {"수학", "—", "국어"};
        for (int period = 1; period <= 3; ++period)
            test::runCoro(repos().put(QStringLiteral("timetable_slots"),
                                {{QStringLiteral("academic_year"), 2026},
                                 {QStringLiteral("semester"), 1},
                                 {QStringLiteral("day_of_week"), 2},
                                 {QStringLiteral("period"), period},
                                 {QStringLiteral("subject"), QString::fromUtf8(subjects[period - 1])}},
                                u"slot-" + QString::number(period)));
        // The key joins the academic year and the semester. 11:10 lies in the third range, 11:00
        // to 11:50, so the screen finds period 3.
        writeState(QStringLiteral("desktop.timetable.times"),
                   QStringLiteral(R"({"2026:1":["9:00~9:50","10:00~10:50","11:00~11:50"]})"));
        test::runCoro(store->refresh());
    }

    // Follows the most recently opened screen. Each open replaces it, so a result has to be read
    // before the next one.
    std::shared_ptr<test::Started<std::optional<MemoSaveResult>>> opened;
    ObservationMemoScreen *open(MemoEditorArgs args = {})
    {
        auto *screen = static_cast<ObservationMemoScreen *>(routes.memoEditor(args));
        // Pushed without waiting, since the task ends only when the screen closes.
        opened = test::start(navigator->pushFor<MemoSaveResult>(screen));
        settleScreen(screen);
        return screen;
    }
    // Korean arrives as committed input, as from an IME.
    void insert(ObservationMemoScreen *screen, const QString &text)
    {
        screen->field()->setFocus();
        // Inserts at the cursor: more typing continues the text, and a selection is replaced.
        screen->field()->insertPlainText(text);
        settleScreen(screen);
    }
    void typeAndSettle(ObservationMemoScreen *screen, const QString &text)
    {
        insert(screen, text);
        // Exactly the pause after which names are looked up. Without it the chips would still show
        // the earlier text.
        clock.advance(ObservationMemoScreen::matchDelay);
        settleScreen(screen);
    }
    // Null when no such chip is there.
    MemoChip *chip(const QString &name) const { return find<MemoChip>(name); }
    // The chips under "이 메모의 학생", by name, in order.
    QStringList chipNames() const
    {
        // Stays empty without the chip row. The add button sits in that row too and is part of the
        // result.
        QStringList names;
        if (auto *wrap = find<ActionWrap>(QStringLiteral("observation-memo-chips")))
            for (QWidget *chip : wrap->actions())
                names.append(chip->objectName());
        return names;
    }
    void click(QWidget *widget)
    {
        // A failed check leaves this helper but not the test that called it.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void answer(const QString &buttonName)
    {
        // The dialog may appear some time after the click that asked for it, so its button is
        // waited for.
        ASSERT_TRUE(test::waitUntil([&] { return window->findChild<QPushButton *>(buttonName) != nullptr; }));
        click(window->findChild<QPushButton *>(buttonName));
    }
    // The index counts from 0 in the roster's order: 3 is 박서연, s4.
    void pick(int index)
    {
        ASSERT_TRUE(test::waitUntil([&] { return window->findChild<ui::phone::_PickerSheetContent *>() != nullptr; }));
        QTest::mouseClick(window->findChild<ui::phone::_PickerSheetContent *>()->row(index), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    bool saveEnabled() const
    {
        // A missing button counts as disabled.
        auto *button = find<ui::phone::PrimaryButton>(QStringLiteral("observation-memo-save"));
        return button && button->reactsToTaps();
    }
    void save(ObservationMemoScreen *screen)
    {
        auto *button = find<ui::phone::PrimaryButton>(QStringLiteral("observation-memo-save"));
        ASSERT_NE(button, nullptr);
        // The click goes to the inner pressable part rather than to the button widget around it.
        QTest::mouseClick(button->pressable(), Qt::LeftButton);
        settleScreen(screen);
    }
    QString headerTitle() const
    {
        auto *header = find<ui::phone::ScreenHeader>(QStringLiteral("observation-memo-header"));
        auto *title = header ? header->findChild<ElidedText *>() : nullptr;
        return title ? title->text() : QString();
    }
    QList<LocalMirrorRow> memos()
    {
        QList<LocalMirrorRow> rows;
        // Deleted rows stay in the mirror with deletedAt set, so they are left out here, as are
        // records of other kinds.
        for (const LocalMirrorRow &row : test::runCoro(repos().all(QStringLiteral("records"))))
            if (!row.deletedAt && row.payload.value(QStringLiteral("kind")).text() == QStringLiteral("observation"))
                rows.append(row);
        return rows;
    }
    QList<MemoScreenLink> linksOf(const QString &recordId)
    {
        QList<MemoScreenLink> links;
        for (const LocalMirrorRow &row : test::runCoro(repos().all(QStringLiteral("record_students")))) {
            // Skips links removed by an edit as well as those of other records.
            if (row.deletedAt || row.payload.value(QStringLiteral("record_id")).text() != recordId)
                continue;
            links.append({row.payload.value(QStringLiteral("student_id")).text().value_or(QString()),
                          row.payload.value(QStringLiteral("role")).text().value_or(QString()),
                          row.payload.value(QStringLiteral("link_source")).text().value_or(QString())});
        }
        // Sorted by student, so a comparison doesn't depend on the order of writing; which student
        // came first shows in the role alone.
        std::sort(links.begin(), links.end(), [](const MemoScreenLink &a, const MemoScreenLink &b) { return a.studentId < b.studentId; });
        return links;
    }
    QString snackText() const { return snacks()->isShowingSnack() ? snacks()->currentMessage() : QString(); }
    // Whether some text of the window reads `words`.
    bool windowShows(const QString &words) const
    {
        // Text on this screen may be drawn by any of three widget classes. Hidden widgets don't
        // count.
        for (ElidedText *label : window->findChildren<ElidedText *>())
            if (label->text() == words && label->isVisible())
                return true;
        for (KoreanWordText *label : window->findChildren<KoreanWordText *>())
            if (label->text() == words && label->isVisible())
                return true;
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->text() == words && label->isVisible())
                return true;
        return false;
    }
    // There are two levels: the outer value is missing until the screen has closed, the inner one
    // when it closed without a save.
    std::optional<MemoSaveResult> result() const { return opened->value ? *opened->value : std::nullopt; }
};

// --- opening and leaving ----------------------------------------------------------------------

TEST_F(ObservationMemoScreenTest, HeaderSaysWhetherTheMemoIsNew)
{
    const struct {
        const char *name;
        std::optional<QString> recordId;
        bool writeAsNew;
        const char *title;
    } cases[] = {
        {"a new memo", std::nullopt, false, "메모 쓰기"},
        {"a record written for the first time", QStringLiteral("record-1"), true, "메모 쓰기"},
        {"an existing memo", QStringLiteral("record-1"), false, "메모 수정"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoEditorArgs args;
        args.recordId = c.recordId;
        // Makes a record that already has an id count as new, so the title doesn't depend on the
        // id alone.
        args.writeAsNew = c.writeAsNew;
        ObservationMemoScreen *screen = open(args);
        EXPECT_EQ(headerTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(screen->field()->placeholderText(), u"무슨 일이 있었나요? 학생 이름을 함께 적어 주세요.");
        // Nothing was typed, so leaving asks no question.
        navigator->back();
        ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
        EXPECT_FALSE(result());
    }
}

TEST_F(ObservationMemoScreenTest, ImportedTextCountsAsUnsavedInputAndLeavingAsksFirst)
{
    MemoEditorArgs args;
    args.initialText = QStringLiteral("김하나가 발표를 잘했다.");
    args.captureSource = RecordCaptureSource::fileImport;
    ObservationMemoScreen *screen = open(args);
    // Text handed over for a new memo has not been stored anywhere, so it counts as input from the
    // start.
    EXPECT_TRUE(screen->dirty());
    // The opening text is searched for names at once, without the pause that typing needs.
    EXPECT_EQ(chipNames(), (QStringList{"student-chip-s1", "add-student-chip"}));
    EXPECT_EQ(screen->field()->placeholderText(), u"무슨 일이 있었나요?");

    // The back gesture asks; "계속 작성" stays.
    QTest::keyClick(navigator, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return window->findChild<QPushButton *>(QStringLiteral("ds-confirm-ok")); }));
    EXPECT_TRUE(windowShows(QStringLiteral("작성 중인 메모를 버릴까요?")));
    EXPECT_TRUE(windowShows(QStringLiteral("지금 나가면 입력한 내용이 사라져요.")));
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("ds-confirm-cancel"))->text(), u"계속 작성");
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("ds-confirm-ok"))->text(), u"버리기");
    answer(QStringLiteral("ds-confirm-cancel"));
    // Waits until the dialog is gone, so the next question can't be mistaken for this one.
    ASSERT_TRUE(test::waitUntil([&] { return !window->findChild<QPushButton *>(QStringLiteral("ds-confirm-ok")); }));
    EXPECT_EQ(navigator->top(), screen);
    EXPECT_FALSE(opened->done);

    // The close mark asks too; "버리기" leaves without a result.
    tap(QStringLiteral("observation-memo-header"));
    answer(QStringLiteral("ds-confirm-ok"));
    ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
    EXPECT_FALSE(result());
    EXPECT_EQ(memos().size(), 0);

    // An existing memo opened unchanged closes at once.
    args.recordId = QStringLiteral("record-1");
    // With a record id the same text is the stored state to compare against, so nothing is
    // unsaved.
    screen = open(args);
    EXPECT_FALSE(screen->dirty());
    navigator->back();
    ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
}

// --- names --------------------------------------------------------------------------------------

TEST_F(ObservationMemoScreenTest, ChipsFollowTheTextOnlyAfterThePause)
{
    ObservationMemoScreen *screen = open();
    // Opening may already have run a match, so the test counts from here.
    const int runs = screen->matchRuns();
    EXPECT_FALSE(saveEnabled());
    // Seven characters 100 ms apart: 700 ms go by, but each keystroke starts the wait anew, so no
    // match runs.
    for (const QChar c : QStringLiteral("김하나가 왔다")) {
        insert(screen, QString(c));
        clock.advance(100ms);
        // The save button follows every keystroke.
        EXPECT_TRUE(saveEnabled());
    }
    settleScreen(screen);
    EXPECT_EQ(screen->matchRuns(), runs);
    EXPECT_EQ(chipNames(), QStringList{"add-student-chip"});
    // The last character was followed by 100 ms in the loop, so the pause is now 219 ms long and
    // still too short.
    clock.advance(119ms);
    settleScreen(screen);
    EXPECT_EQ(screen->matchRuns(), runs);
    // The 220th millisecond completes the pause, and one match covers the whole text.
    clock.advance(1ms);
    settleScreen(screen);
    EXPECT_EQ(screen->matchRuns(), runs + 1);
    EXPECT_EQ(chipNames(), (QStringList{"student-chip-s1", "add-student-chip"}));

    // Spaces only: nothing to save.
    screen->field()->selectAll();
    // Replaces the selected text. Blanks alone count as an empty memo, so there is nothing to save
    // and nothing to lose.
    insert(screen, QStringLiteral("   "));
    EXPECT_FALSE(saveEnabled());
    EXPECT_FALSE(screen->dirty());
}

TEST_F(ObservationMemoScreenTest, ANameOfTwoStudentsWaitsForADecision)
{
    seedTimetable();
    const struct {
        const char *name;
        const char *button;
        QStringList chips;
        QStringList picked;
    } cases[] = {
        {"one of them", "desktop-resolve-s3", {"student-chip-s3", "add-student-chip"}, {"s3"}},
        {"neither", "desktop-resolve-drop", {"add-student-chip"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ObservationMemoScreen *screen = open();
        typeAndSettle(screen, QStringLiteral("이민준이 복도에서 넘어졌다."));
        // The chip's key starts with 0:3, as the three characters of 이민준 open the text, and ends
        // with the ids of both candidates.
        EXPECT_EQ(chipNames(), (QStringList{"ambiguous-0:3:s2,s3", "add-student-chip"}));
        ASSERT_NE(chip(QStringLiteral("ambiguous-0:3:s2,s3")), nullptr);
        EXPECT_EQ(chip(QStringLiteral("ambiguous-0:3:s2,s3"))->label(), u"이민준 · 확인");
        // The timetable's period comes from the database a moment after the screen opens.
        NORVASH_ASSERT_EVENTUALLY_EQ(screen->period(), std::optional<int>(3));
        NORVASH_ASSERT_EVENTUALLY(chip(QStringLiteral("observation-memo-period-chip")) != nullptr);
        EXPECT_EQ(chip(QStringLiteral("observation-memo-period-chip"))->label(), u"3교시 · 국어");
        EXPECT_EQ(text(QStringLiteral("observation-memo-period-note")), u"시간표에서 자동으로 찾았어요");
        // One picture is enough, so the second case takes none.
        if (c.picked.size() == 1)
            test::saveScreen(window.get(), QStringLiteral("phone-memo-screen"));

        click(chip(QStringLiteral("ambiguous-0:3:s2,s3")));
        answer(QString::fromUtf8(c.button));
        settleScreen(screen);
        EXPECT_EQ(chipNames(), c.chips);
        EXPECT_EQ(screen->pickedIds(), c.picked);
        // Any answer, "neither" included, makes the selection the teacher's own.
        EXPECT_TRUE(screen->manualSelection());
        // The decision is kept under the key of the place in the text, so it is remembered even
        // when no student was picked.
        EXPECT_TRUE(screen->decidedKeys().contains(QStringLiteral("0:3:s2,s3")));
        // Closes the screen directly; going back would first ask about the unsaved text.
        navigator->pop();
        ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
    }
}

TEST_F(ObservationMemoScreenTest, PeriodLabelNamesTheSubjectOnlyWhenTodaysTimetableHasOne)
{
    seedTimetable();
    ObservationMemoScreen *screen = open();
    // Period 2 holds the dash and period 7 isn't in the timetable at all: both get the bare
    // number.
    const struct {
        int period;
        const char *label;
    } cases[] = {{1, "1교시 · 수학"}, {2, "2교시"}, {3, "3교시 · 국어"}, {7, "7교시"}};
    for (const auto &c : cases)
        EXPECT_EQ(screen->_periodLabel(c.period), QString::fromUtf8(c.label)) << c.period;
}

TEST_F(ObservationMemoScreenTest, ARemovedStudentStaysOutAfterMoreTyping)
{
    ObservationMemoScreen *screen = open();
    typeAndSettle(screen, QStringLiteral("김하나가 왔다"));
    ASSERT_NE(chip(QStringLiteral("student-chip-s1")), nullptr);
    click(chip(QStringLiteral("student-chip-s1"))->removeButton());
    settleScreen(screen);
    EXPECT_EQ(chipNames(), QStringList{"add-student-chip"});
    // Names 김하나 a second time. The removal belongs to the student, not to the place in the text,
    // so just 박서연 is added.
    typeAndSettle(screen, QStringLiteral(". 김하나와 박서연이 함께 왔다"));
    EXPECT_EQ(chipNames(), (QStringList{"student-chip-s4", "add-student-chip"}));
    EXPECT_EQ(screen->_selectedIds(), QStringList{"s4"});
}

TEST_F(ObservationMemoScreenTest, ARosterOfAnotherLengthGetsANewMatcher)
{
    ObservationMemoScreen *screen = open();
    const int builds = screen->matcherBuilds();
    // Nobody of this name is in the roster yet, so the match finds nothing.
    typeAndSettle(screen, QStringLiteral("최도윤이 "));
    EXPECT_EQ(chipNames(), QStringList{"add-student-chip"});
    putStudent(QStringLiteral("s5"), QStringLiteral("c1"), QStringLiteral("최도윤"), 5);
    test::runCoro(store->refresh());
    settleScreen(screen);
    // The fifth student changes the roster's length, and the matcher is rebuilt exactly once.
    EXPECT_EQ(screen->matcherBuilds(), builds + 1);
    // These characters hold no name. The chip comes from 최도윤 typed earlier, so the whole text is
    // searched with the new matcher.
    typeAndSettle(screen, QStringLiteral("왔다"));
    EXPECT_EQ(chipNames(), (QStringList{"student-chip-s5", "add-student-chip"}));
}

// --- saving -------------------------------------------------------------------------------------

TEST_F(ObservationMemoScreenTest, SavePassesLinksOnlyOnceTheyWereTouched)
{
    const QString auto_ = QStringLiteral("auto_match");
    const QString teacher = QStringLiteral("teacher");
    const struct {
        const char *name;
        const char *text;
        bool addParkSeoyeon;
        QList<MemoScreenLink> links;
        bool unassigned;
    } cases[] = {
        {"untouched: the store links the names", "김하나가 발표했다", false, {{"s1", "primary", auto_}}, false},
        {"touched: the exact list, the first primary",
         "김하나가 발표했다",
         true,
         {{"s1", "mentioned", teacher}, {"s4", "primary", teacher}},
         false},
        {"no student", "오늘은 비가 왔다", false, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a memo to the same store, so the new one is found by leaving out the ids
        // that were there before.
        QSet<QString> before;
        for (const LocalMirrorRow &row : memos())
            before.insert(row.id);
        ObservationMemoScreen *screen = open();
        typeAndSettle(screen, QString::fromUtf8(c.text));
        if (c.addParkSeoyeon) {
            click(chip(QStringLiteral("add-student-chip")));
            pick(3);
            settleScreen(screen);
            // The picked student goes ahead of the one found in the text. That makes s4 primary
            // and s1 mentioned in the saved links.
            EXPECT_EQ(screen->_selectedIds(), (QStringList{"s4", "s1"}));
        }
        save(screen);
        ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
        ASSERT_TRUE(result());
        // Tells the caller that the memo was saved without any student.
        EXPECT_EQ(result()->unassigned, c.unassigned);
        QList<LocalMirrorRow> made = memos();
        made.removeIf([&](const LocalMirrorRow &row) { return before.contains(row.id); });
        ASSERT_EQ(made.size(), 1);
        EXPECT_EQ(made.constFirst().payload.value(QStringLiteral("body")).text(), QString::fromUtf8(c.text));
        // Untouched names carry auto_match as their source. After one pick by hand the whole list
        // counts as the teacher's, including s1, which was found by matching.
        EXPECT_EQ(linksOf(made.constFirst().id), c.links);
    }
}

TEST_F(ObservationMemoScreenTest, AnEditSendsTheAddedAndRemovedStudents)
{
    ObservationMemoScreen *screen = open();
    typeAndSettle(screen, QStringLiteral("김하나가 발표했다"));
    save(screen);
    ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
    const QString recordId = memos().constFirst().id;

    MemoEditorArgs args;
    args.recordId = recordId;
    args.initialText = QStringLiteral("김하나가 발표했다");
    // The screen gets the current links from its caller, and the changes are worked out against
    // them.
    args.linkedStudentIds = {QStringLiteral("s1")};
    screen = open(args);
    EXPECT_EQ(headerTitle(), u"메모 수정");
    click(chip(QStringLiteral("student-chip-s1"))->removeButton());
    click(chip(QStringLiteral("add-student-chip")));
    pick(3);
    settleScreen(screen);
    EXPECT_EQ(screen->pickedIds(), QStringList{"s4"});
    // The text still names 김하나. Without this note of the removal the match would bring her back.
    EXPECT_EQ(screen->removedIds(), QSet<QString>{"s1"});
    save(screen);
    ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
    ASSERT_TRUE(result());
    EXPECT_FALSE(result()->unassigned);
    const QList<MemoScreenLink> links = linksOf(recordId);
    // The link to s1 is gone or marked deleted, and s4 has taken its place in the same record.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.constFirst().studentId, u"s4");
    EXPECT_EQ(links.constFirst().source, u"teacher");
}

TEST_F(ObservationMemoScreenTest, AFailedSaveKeepsEverything)
{
    ObservationMemoScreen *screen = open();
    typeAndSettle(screen, QStringLiteral("김하나가 발표했다"));
    click(chip(QStringLiteral("add-student-chip")));
    pick(3);
    settleScreen(screen);
    // Makes the writing of the record fail, while reading goes on working.
    failStatements(QStringLiteral("INSERT INTO records"));
    save(screen);
    // The failure arrives later than the tap, so its message is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == ObservationMemoScreen::saveFailedMessage; })) << qPrintable(snackText());
    settleScreen(screen);
    EXPECT_FALSE(screen->saving());
    EXPECT_TRUE(screen->dirty());
    EXPECT_EQ(screen->field()->toPlainText(), u"김하나가 발표했다");
    // The order is kept as well, so a second attempt would save the same primary student.
    EXPECT_EQ(screen->_selectedIds(), (QStringList{"s4", "s1"}));
    EXPECT_TRUE(saveEnabled());
    // The screen stays open for that attempt and reports no result.
    EXPECT_FALSE(opened->done);
    // The message stays 4 seconds.
    clock.advance(3900ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(snackText(), ObservationMemoScreen::saveFailedMessage);
    // 3900 and 200 ms make 4100, just past the 4 seconds.
    clock.advance(200ms);
    ASSERT_TRUE(test::waitUntil([&] { return snackText() == QString(); })) << qPrintable(snackText());
    // The failed save left no memo behind.
    EXPECT_EQ(memos().size(), 0);
}

TEST_F(ObservationMemoScreenTest, ResultsAfterTheScreenClosedAreIgnored)
{
    ObservationMemoScreen *screen = open();
    QPointer<ObservationMemoScreen> guarded(screen);
    typeAndSettle(screen, QStringLiteral("김하나가 발표했다"));
    // The save now hangs in the database, which gives the test time to close the screen in
    // between.
    stallStatements(QStringLiteral("INSERT INTO records"));
    save(screen);
    ASSERT_TRUE(screen->saving());
    // While a save runs the back gesture is not held back.
    navigator->back();
    ASSERT_TRUE(test::waitUntil([&] { return bool(opened->done); }));
    // The screen closed before the save was finished, so its opener gets no result.
    EXPECT_FALSE(result());
    releaseStatements();
    // Closing the screen doesn't cancel the save: the memo is still written once the database goes
    // on.
    ASSERT_TRUE(test::waitUntil([&] { return memos().size() == 1; }));
    QCoreApplication::processEvents();
    // The late result must not close another screen or show a message for one that is gone.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

} // namespace
} // namespace norvash::mobile
