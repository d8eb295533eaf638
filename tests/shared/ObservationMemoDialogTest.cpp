// The observation memo dialog over a real account database, signed in to the
// development service in this process, driven with key and mouse events.
#include "SessionFixture.h"

#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "data/RecordQueries.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "shared/records/MemoChip.h"
#include "shared/records/ObservationMemoDialog.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Monday 9 March 2026, during the third period.
const QDateTime kMonday(QDate(2026, 3, 9), QTime(11, 10));

// Mirrors three payload fields of a record_students row. The defaulted comparison lets a test
// check a whole QList<Link> in one EXPECT_EQ, so a wrong role or source fails just as a wrong
// student does.
struct Link {
    QString studentId;
    QString role;
    QString source;
    bool operator==(const Link &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints
// st-7/primary/auto_match rather than raw bytes.
std::ostream &operator<<(std::ostream &out, const Link &link)
{
    return out << link.studentId.toStdString() << '/' << link.role.toStdString() << '/' << link.source.toStdString();
}

// Each test gets its own service, account, store and window. Two sources of time are in play: the
// virtual clock drives delays and moves only when a test advances it, while now answers the
// store's question of what day and time it is. The two atomic flags steer record writes through
// the statement hook, so a test can make storage fail or stall at a chosen moment.
class ObservationMemoDialogTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        window->resize(1100, 900);
        // The host keeps a pointer to a member of this fixture, which is why TearDown sets it back
        // to null before the clock goes away.
        SnackBarHost::setDefaultClock(&clock);
        ASSERT_TRUE(service.listen());
        // Instead of sending mail, the service hands the code to this callback. The sign-up below
        // reads it back from mailed by address, so startSignup has to finish first.
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        // Sees the text of SQL statements. The prefix ends in "records", so inserts into
        // record_students, which continue with an underscore at that point, pass untouched.
        instance->statementHook = [this](const QString &sql) {
            if (!sql.startsWith(QStringLiteral("INSERT INTO records")))
                return;
            if (failRecordWrites)
                throw DatabaseException(QStringLiteral("Injected storage fault"));
            // Holds the statement in steps of 5 ms and rereads the flag at each step, so clearing
            // it lets the write go on. The limit of 1000 steps, about 5 seconds, keeps a forgotten
            // flag from hanging the run; checks made during a hold have to fit in that time.
            for (int i = 0; holdRecordWrites && i < 1000; ++i)
                QThread::msleep(5);
        };
        test::runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        test::runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                                mailed.value(QStringLiteral("teacher@example.com")),
                                                QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The lambda reads the member at each call, so a test can assign now after this setup and
        // still move the store to another day.
        store.setNow([this] { return now; });
        store.setClock(clock);
        test::runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
        // The roster is chosen for its names: 민준 fits both st-3 and st-5 and so is ambiguous, 김민준
        // and 박민준 are each clear in full, and 이서연 fits st-7 alone.
        putStudent(QStringLiteral("st-3"), QStringLiteral("김민준"), 3);
        putStudent(QStringLiteral("st-5"), QStringLiteral("박민준"), 5);
        putStudent(QStringLiteral("st-7"), QStringLiteral("이서연"), 7);
        store.bindSession(*instance->session);
        // The store fills its roster some time after it is bound. Without this wait a test could
        // open the dialog with no students to match against.
        ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 3; }));
    }

    // The order matters. A held write is let go first, then the window is destroyed while the
    // store and session its widgets may use still exist, then the store lets go of the session's
    // scope before the session itself is destroyed.
    void TearDown() override
    {
        holdRecordWrites = false;
        window.reset();
        QCoreApplication::processEvents();
        store.clearScope();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        test::ModalFixture::TearDown();
    }

    // Writes through the repository and not through the store, so the store learns of the student
    // later. Callers wait until store.students() has the expected size.
    void putStudent(const QString &id, const QString &name, int number)
    {
        test::runCoro(repos().students().put(StudentEntity{id, QStringLiteral("c1"), name, number}));
    }
    // Dereferences the session's repositories, so it may be called only once sign-up has
    // succeeded.
    RepositorySet &repos() { return *instance->session->repositories(); }

    // Three periods on Mondays of the first semester of 2026.
    void seedTimetable()
    {
        const char *subjects[] = {"국어", "수학", "과학"};
        // Periods count from 1 and the array from 0, hence period - 1: period 3 takes 과학 and gets
        // the id slot-3. Day 1 is Monday, the day of kMonday.
        for (int period = 1; period <= 3; ++period)
            test::runCoro(repos().put(QStringLiteral("timetable_slots"),
                                      {{QStringLiteral("academic_year"), 2026},
                                       {QStringLiteral("semester"), 1},
                                       {QStringLiteral("day_of_week"), 1},
                                       {QStringLiteral("period"), period},
                                       {QStringLiteral("subject"), QString::fromUtf8(subjects[period - 1])}},
                                      u"slot-" + QString::number(period)));
        // The key joins year and semester as 2026:1, matching the slots above. The third range,
        // 11:00 to 11:50, contains the 11:10 of kMonday, which is what makes the dialog show the
        // third period.
        test::runCoro(instance->session->scope()->database().writeState(
            QStringLiteral("desktop.timetable.times"),
            QStringLiteral(R"({"2026:1":["9:00~9:50","10:00~10:50","11:00~11:50"]})")));
    }

    // Fills in the fixture's store only when the caller gave none, so a test can pass an unbound
    // one; the clock is always replaced. The task runs on after the return: done turns true when
    // the dialog has answered, and value then holds the answer. One pass of the event loop lets
    // the dialog appear before the caller looks for it.
    std::shared_ptr<test::Started<bool>> open(ObservationMemoDialogArgs args = {})
    {
        if (!args.store)
            args.store = &store;
        args.clock = &clock;
        auto started = test::start(showDesktopObservationMemoDialog(window.get(), std::move(args)));
        QCoreApplication::processEvents();
        return started;
    }
    ObservationMemoDialog *dialog() { return find<ObservationMemoDialog>(QStringLiteral("desktop-observation-memo")); }
    QPlainTextEdit *field() { return find<QPlainTextEdit>(QStringLiteral("desktop-observation-memo-field")); }
    QPushButton *saveButton() { return find<QPushButton>(QStringLiteral("desktop-observation-save")); }
    MemoChip *chip(const QString &name) { return find<MemoChip>(name); }
    MemoChip *studentChip(const QString &id) { return chip(u"desktop-student-chip-" + id); }
    // Chips are found by name prefix because the rest of the name differs from chip to chip.
    // Visibility is asked relative to the card, so a chip that exists but is hidden does not
    // count. With no dialog on top the list is empty.
    QList<MemoChip *> ambiguousChips()
    {
        QList<MemoChip *> chips;
        if (top() && top()->card())
            for (MemoChip *c : top()->card()->findChildren<MemoChip *>())
                if (c->objectName().startsWith(u"desktop-ambiguous-") && c->isVisibleTo(top()->card()))
                    chips.append(c);
        return chips;
    }
    // The warning widget may exist while hidden, so finding it is not enough; it must also be
    // visible within the card.
    bool warningShown()
    {
        auto *warning = find<KoreanWordText>(QStringLiteral("desktop-observation-unresolved"));
        return warning && warning->isVisibleTo(top()->card());
    }
    // Korean arrives as committed input, as from an IME.
    void insert(const QString &text)
    {
        field()->setFocus();
        // Inserts at the cursor and replaces nothing unless text is selected. A second call
        // therefore continues the memo, or lands at its start if the test has moved the cursor
        // there.
        field()->insertPlainText(text);
        QCoreApplication::processEvents();
    }
    void typeAndSettle(const QString &text)
    {
        insert(text);
        // Exactly the matching delay, so the match falls due without real time passing.
        clock.advance(220ms);
        // The match builds its chips in a new row; a chip added to a shown
        // layout shows itself in a later pass of the event loop, which a busy
        // machine may not reach within a pass or two. The "학생" chip closes
        // every row, so the row is shown once it is.
        QCoreApplication::processEvents();
        // The outcome of the wait is not asserted here. If the row never appears, the test goes on
        // after the timeout and its own checks report what is missing.
        test::waitUntil([this] {
            MemoChip *add = chip(QStringLiteral("desktop-add-student-chip"));
            return add != nullptr && top() && top()->card() && add->isVisibleTo(top()->card());
        });
    }
    void click(QWidget *widget)
    {
        // A fatal assertion leaves only this helper, not the test that called it. It keeps a
        // missing widget from being clicked through a null pointer; the test itself continues.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QString snack() { return SnackBarHost::of(window.get())->currentMessage(); }

    // Returns rows as the repository gives them, without the check for deletion that linksOf
    // makes.
    QList<LocalMirrorRow> records() { return test::runCoro(repos().all(QStringLiteral("records"))); }
    QList<Link> linksOf(const QString &recordId)
    {
        QList<Link> links;
        for (const LocalMirrorRow &row : test::runCoro(repos().all(QStringLiteral("record_students")))) {
            // Deleted links are passed over, so what remains is what the memo is linked to now.
            // text() gives an optional, and an empty one never equals an id, so a row without a
            // record_id is skipped too.
            if (row.deletedAt || row.payload.value(QStringLiteral("record_id")).text() != recordId)
                continue;
            links.append({row.payload.value(QStringLiteral("student_id")).text().value_or(QString()),
                          row.payload.value(QStringLiteral("role")).text().value_or(QString()),
                          row.payload.value(QStringLiteral("link_source")).text().value_or(QString())});
        }
        // The rows come in storage order, which the tests do not fix. Sorting by student id makes
        // the list comparable; expected lists must be written in that order.
        std::sort(links.begin(), links.end(), [](const Link &a, const Link &b) { return a.studentId < b.studentId; });
        return links;
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    // Members are destroyed in reverse order of declaration, so the clock outlives the instance
    // and the store that were given it. The window is inherited and would outlive them all, which
    // is why TearDown destroys it by hand.
    VirtualClock clock{kMonday};
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    QDateTime now = kMonday;
    std::atomic<bool> failRecordWrites = false;
    std::atomic<bool> holdRecordWrites = false;
};

// --- the screen -------------------------------------------------------------------

TEST_F(ObservationMemoDialogTest, ShowsTheMemoWithItsPeriodStudentsAndQuestions)
{
    // Has to come before open(), so that the dialog finds a timetable when it looks up its period.
    seedTimetable();
    auto result = open();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("메모 쓰기"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("무슨 일이 있었나요? 학생 이름을 함께 적어 주세요."));
    // The period is looked up asynchronously and its chip joins the open dialog later, so a direct
    // check could run too early.
    ASSERT_TRUE(test::waitUntil([this] { return chip(QStringLiteral("desktop-observation-period")) != nullptr; }));
    EXPECT_EQ(chip(QStringLiteral("desktop-observation-period"))->label(), QStringLiteral("3교시 · 시간표에서"));

    // One sentence covers both outcomes: 이서연 gives a plain chip for st-7, while 민준, shared by two
    // students, gives a chip asking for an answer and the warning beneath.
    typeAndSettle(QStringLiteral("이서연과 민준 사이에 다툼이 있었다. 서로 사과하고 화해했다."));
    ASSERT_NE(studentChip(QStringLiteral("st-7")), nullptr);
    EXPECT_EQ(studentChip(QStringLiteral("st-7"))->label(), QStringLiteral("이서연"));
    ASSERT_EQ(ambiguousChips().size(), 1);
    EXPECT_EQ(ambiguousChips().first()->label(), QStringLiteral("민준 · 확인"));
    EXPECT_TRUE(warningShown());
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("desktop-observation-unresolved"))->text(),
              QStringLiteral("확인하지 않은 이름은 학생 미지정으로 저장됩니다."));
    EXPECT_NE(chip(QStringLiteral("desktop-add-student-chip")), nullptr);
    EXPECT_NE(button(QStringLiteral("취소")), nullptr);
    EXPECT_EQ(saveButton()->text(), QStringLiteral("저장"));
    test::saveScreen(window.get(), QStringLiteral("memo-dialog"));
}

// --- matching ---------------------------------------------------------------------

TEST_F(ObservationMemoDialogTest, MatchesOnce220MillisecondsAfterTheLastKey)
{
    auto result = open();
    EXPECT_FALSE(saveButton()->isEnabled());
    insert(QStringLiteral("이서연"));
    EXPECT_TRUE(saveButton()->isEnabled()); // at once, before any match
    clock.advance(100ms);
    QTest::keyClick(field(), Qt::Key_Space);
    clock.advance(100ms);
    QTest::keyClick(field(), Qt::Key_A);
    // By now 419 ms have passed since the first insertion but only 219 since the last key. Zero
    // runs therefore shows that each edit starts the delay afresh; counted from the first edit,
    // the match would already have run.
    clock.advance(219ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog()->matchRuns(), 0);
    EXPECT_EQ(studentChip(QStringLiteral("st-7")), nullptr);
    // Completes the 220 ms after the last key, the first moment at which the match may run.
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog()->matchRuns(), 1);
    EXPECT_NE(studentChip(QStringLiteral("st-7")), nullptr);
    // A further second without typing must not run it again: the delay fires once per pause.
    clock.advance(1s);
    EXPECT_EQ(dialog()->matchRuns(), 1);

    field()->selectAll();
    QTest::keyClick(field(), Qt::Key_Delete);
    // Spaces alone count as an empty memo, so saving stays off although the field holds text.
    QTest::keyClicks(field(), QStringLiteral("   "));
    EXPECT_FALSE(saveButton()->isEnabled());
}

// --- links ------------------------------------------------------------------------

TEST_F(ObservationMemoDialogTest, SavesTheLinksTheTeacherChose)
{
    // The assertions inside these lambdas and the steps below leave only the lambda. The loop
    // therefore checks again that the dialog is there before it saves.
    const auto pressRemove = [this](const QString &id) {
        ASSERT_NE(studentChip(id), nullptr);
        click(studentChip(id)->removeButton());
    };
    const auto answer = [this](const QString &buttonName) {
        ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>(buttonName) != nullptr; }));
        click(find<QPushButton>(buttonName));
    };
    // A row of the table: an optional student the dialog opens with, the actions taken in it, and
    // the links the saved memo must then have, sorted by student id.
    struct Case {
        const char *name;
        std::optional<QString> presetStudent;
        std::function<void()> steps;
        QList<Link> links;
    };
    // The expected source tells who decided. Where the teacher changed nothing, linksByHand stays
    // false and the link is saved as auto_match; a student picked, answered for or preset is saved
    // as teacher.
    const QList<Case> cases{
        {"one clear name is linked by the service", std::nullopt,
         [&] {
             typeAndSettle(QStringLiteral("이서연 발표를 잘함"));
             EXPECT_NE(studentChip(QStringLiteral("st-7")), nullptr);
             EXPECT_FALSE(dialog()->state().linksByHand);
         },
         {{QStringLiteral("st-7"), QStringLiteral("primary"), QStringLiteral("auto_match")}}},
        {"a removed student stays out until added by hand", std::nullopt,
         [&] {
             typeAndSettle(QStringLiteral("김민준 발표"));
             pressRemove(QStringLiteral("st-3"));
             EXPECT_EQ(studentChip(QStringLiteral("st-3")), nullptr);
             // Names the same student again at another place in the text. The chip must stay away,
             // which shows that the removal is remembered for the student and not for one
             // position.
             typeAndSettle(QStringLiteral(" 김민준 다시"));
             EXPECT_EQ(studentChip(QStringLiteral("st-3")), nullptr);
             click(chip(QStringLiteral("desktop-add-student-chip")));
             ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("3번 · 김민준")) != nullptr; }));
             EXPECT_EQ(card()->titleText()->text(), QStringLiteral("학생 추가"));
             click(button(QStringLiteral("3번 · 김민준")));
             ASSERT_TRUE(test::waitUntil([this] { return studentChip(QStringLiteral("st-3")) != nullptr; }));
         },
         {{QStringLiteral("st-3"), QStringLiteral("primary"), QStringLiteral("teacher")}}},
        {"dropping an ambiguous name links nobody", std::nullopt,
         [&] {
             typeAndSettle(QStringLiteral("민준 발표"));
             ASSERT_EQ(ambiguousChips().size(), 1);
             click(ambiguousChips().first());
             ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("이 이름 빼기")) != nullptr; }));
             EXPECT_EQ(card()->titleText()->text(), QStringLiteral("이 이름은 누구인가요?"));
             EXPECT_NE(button(QStringLiteral("김민준 · 3번")), nullptr);
             EXPECT_NE(button(QStringLiteral("박민준 · 5번")), nullptr);
             // Settles the name without choosing anybody: the chip and the warning go, and the
             // memo is saved with no links at all.
             answer(QStringLiteral("desktop-resolve-drop"));
             ASSERT_TRUE(test::waitUntil([this] { return dialog() != nullptr && ambiguousChips().isEmpty(); }));
             EXPECT_FALSE(warningShown());
         },
         {}},
        {"an answered name is asked again once text moves it", std::nullopt,
         [&] {
             typeAndSettle(QStringLiteral("민준 발표"));
             click(ambiguousChips().first());
             answer(QStringLiteral("desktop-resolve-st-5"));
             ASSERT_TRUE(test::waitUntil([this] { return studentChip(QStringLiteral("st-5")) != nullptr; }));
             EXPECT_TRUE(ambiguousChips().isEmpty());
             // Typing at the start moves the name. An answer is remembered by position and
             // candidates, and "오늘 " is three characters long, so 민준 goes from 0..2 to 3..5 and no
             // longer fits the remembered key. The question returns, while st-5, already linked by
             // the answer, stays linked and is saved.
             field()->moveCursor(QTextCursor::Start);
             typeAndSettle(QStringLiteral("오늘 "));
             ASSERT_EQ(ambiguousChips().size(), 1);
             EXPECT_EQ(ambiguousChips().first()->label(), QStringLiteral("민준 · 확인"));
         },
         {{QStringLiteral("st-5"), QStringLiteral("primary"), QStringLiteral("teacher")}}},
        {"a preset student is primary for a text naming nobody", QStringLiteral("st-5"),
         [&] {
             EXPECT_NE(studentChip(QStringLiteral("st-5")), nullptr);
             // Opening with a student already chosen is not a change, so closing at this point
             // would ask nothing.
             EXPECT_FALSE(dialog()->state()._dirty());
             typeAndSettle(QStringLiteral("발표를 잘함"));
         },
         {{QStringLiteral("st-5"), QStringLiteral("primary"), QStringLiteral("teacher")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one account and their memos pile up. Remembering the ids present
        // beforehand lets the new memo be told apart afterwards, whatever order the rows come in.
        const QSet<QString> before = [this] {
            QSet<QString> ids;
            for (const LocalMirrorRow &row : records())
                ids.insert(row.id);
            return ids;
        }();
        ObservationMemoDialogArgs args;
        if (c.presetStudent)
            args.initialStudent = *store.studentForId(c.presetStudent);
        auto result = open(args);
        ASSERT_NE(dialog(), nullptr);
        c.steps();
        ASSERT_NE(dialog(), nullptr);
        click(saveButton());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
        EXPECT_EQ(result->value, true);
        QString created;
        for (const LocalMirrorRow &row : records())
            if (!before.contains(row.id))
                created = row.id;
        ASSERT_FALSE(created.isEmpty());
        EXPECT_EQ(linksOf(created), c.links);
        // Lets the event loop run, deferred deletions included, so the closed dialog is gone
        // before the next case opens one in the same window.
        QTest::qWait(1);
    }
}

TEST_F(ObservationMemoDialogTest, AnUnchangedEditSavesTheSameLinks)
{
    // The memo is made through the service and not the dialog, with one primary and one mentioned
    // student. Its text names neither, so the links shown on opening can come only from storage,
    // not from matching.
    ObservationMemoService memos(repos(), clock);
    MemoCreateOptions options;
    options.studentLinks = QList<MemoStudentLink>{{QStringLiteral("st-3"), RecordStudentRole::primary},
                                                  {QStringLiteral("st-7"), RecordStudentRole::mentioned}};
    const QString id = test::runCoro(memos.createMemo(QStringLiteral("복도에서 뛰었다"), options));
    RecordQueries queries(instance->session->scope()->sharedDatabase());
    ObservationMemoDialogArgs args;
    args.record = test::runCoro(queries.recordById(id));
    ASSERT_TRUE(args.record);
    auto result = open(args);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("메모 고치기"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("복도에서 뛰었다"));
    // Refers to the dialog's own state and is valid only while the dialog lives, so it is read
    // before saving.
    const _ObservationMemoDialogState &state = dialog()->state();
    EXPECT_FALSE(state._dirty());
    // Compared as sets, since the order of the linked ids carries no meaning here.
    EXPECT_EQ(QSet<QString>(state.linkedIds.cbegin(), state.linkedIds.cend()), state.initialIds);
    EXPECT_TRUE(state.excludedIds.isEmpty());
    // Taken from storage before saving, with role and source. Saving an untouched edit must not
    // turn the mentioned student into a primary one or change who chose a link.
    const QList<Link> linksBefore = linksOf(id);
    click(saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value, true);
    EXPECT_EQ(linksOf(id), linksBefore);
}

TEST_F(ObservationMemoDialogTest, DerivedValuesFollowTheRules)
{
    const auto match = [](qsizetype start, qsizetype end, QStringList ids, bool ambiguous = false) {
        StudentNameMatch m;
        m.start = start;
        m.end = end;
        m.studentIds = std::move(ids);
        m.ambiguous = ambiguous;
        return m;
    };
    // The state is used on its own, without a dialog, so the matches can be set up by hand.
    _ObservationMemoDialogState state;
    state.linkedIds = {QStringLiteral("b"), QStringLiteral("x")};
    state.excludedIds = {QStringLiteral("x"), QStringLiteral("c")};
    // Traced through: b and x are linked but x is excluded, leaving b. Then a is added as a clear
    // match, b is already there, c is excluded, d,e has two candidates and f is flagged ambiguous.
    // The result is b, a, with linked students ahead of matched ones.
    state.matches = {match(0, 2, {QStringLiteral("a")}), match(3, 5, {QStringLiteral("b")}),
                     match(6, 8, {QStringLiteral("c")}), match(9, 11, {QStringLiteral("d"), QStringLiteral("e")}),
                     match(12, 14, {QStringLiteral("f")}, true)};
    EXPECT_EQ(state._selectedIds(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(memoNameMatchKey(state.matches[3]), QStringLiteral("9:11:d,e"));
    // Settles the match at 9 by its key, leaving the one at 12. So a match counts as ambiguous
    // either for having several candidates or for its flag, even with a single candidate.
    state.resolvedNames = {QStringLiteral("9:11:d,e")};
    ASSERT_EQ(state._ambiguous().size(), 1);
    EXPECT_EQ(state._ambiguous().first().start, 12);

    _ObservationMemoDialogState clean;
    clean.baseline = QStringLiteral("메모");
    clean.text = QStringLiteral("메모");
    clean.linkedIds = {QStringLiteral("a")};
    clean.initialIds = {QStringLiteral("a")};
    EXPECT_FALSE(clean._dirty());
    // Each check starts from a fresh copy of clean, so exactly one difference decides it. A single
    // trailing space already counts as a change: the text is compared as typed, without trimming.
    auto changed = clean;
    changed.text += u' ';
    EXPECT_TRUE(changed._dirty());
    changed = clean;
    changed.linkedIds.append(QStringLiteral("b"));
    EXPECT_TRUE(changed._dirty());
    changed = clean;
    // An exclusion alone makes the dialog dirty, even of a student who was never linked.
    changed.excludedIds.insert(QStringLiteral("z"));
    EXPECT_TRUE(changed._dirty());
}

// --- saving -----------------------------------------------------------------------

TEST_F(ObservationMemoDialogTest, WhileSavingNothingClosesAndADoubleClickWritesOnce)
{
    auto result = open();
    typeAndSettle(QStringLiteral("이서연 발표"));
    // Set before the click, so the write stalls inside its INSERT and the dialog stays in its
    // saving state for the checks that follow.
    holdRecordWrites = true;
    // Two quick presses.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // Comes before the event loop is run again. The first press has to block a second one at once;
    // the single record counted at the end would otherwise be two.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog()->state().saving);
    EXPECT_EQ(saveButton()->text(), QStringLiteral("저장 중"));
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("취소"))->isEnabled());
    // Checks the chips that can be seen, apart from the period chip, which is left out by name.
    for (MemoChip *c : top()->card()->findChildren<MemoChip *>())
        if (c->isVisibleTo(top()->card()) && c->objectName() != u"desktop-observation-period")
            EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    pressEscape();
    clickBarrier();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(top()->isClosing());
    // Nor do the dialog's own close requests.
    auto allowed = test::start(dialog()->allowDismiss());
    // Started without waiting. While saving, the request has to be dropped without even asking
    // whether to discard, so the check below finds no such button.
    launchDetached(dialog()->requestClose(), QStringLiteral("test close request"));
    QCoreApplication::processEvents();
    EXPECT_EQ(allowed->value, false);
    EXPECT_EQ(button(QStringLiteral("저장 안 하고 닫기")), nullptr);
    ASSERT_NE(dialog(), nullptr);
    // Lets the stalled write finish. The dialog then closes by itself with true, although it
    // refused every attempt to close it before.
    holdRecordWrites = false;
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value, true);
    EXPECT_EQ(records().size(), 1);
}

TEST_F(ObservationMemoDialogTest, AFailedWriteKeepsEverythingTyped)
{
    auto result = open();
    typeAndSettle(QStringLiteral("이서연 발표"));
    // From here on the INSERT throws, so saving fails after the text has been typed and matched.
    failRecordWrites = true;
    click(saveButton());
    ASSERT_TRUE(test::waitUntil([this] { return !dialog()->state().saving; }));
    EXPECT_EQ(snack(), QStringLiteral("메모를 저장하지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("이서연 발표"));
    EXPECT_NE(studentChip(QStringLiteral("st-7")), nullptr);
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_FALSE(result->done);
    // The message times itself by the virtual clock, so advancing it by 4 seconds clears the
    // message without a real wait.
    clock.advance(4s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(snack().isEmpty());

    failRecordWrites = false;
    // Tries again with nothing retyped: the text and students kept from the failed attempt are
    // enough to save.
    click(saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value, true);
}

TEST_F(ObservationMemoDialogTest, WithoutStorageItAnswersFalseAtOnce)
{
    // Never bound to a session, so it has no storage behind it. Passing it in args keeps open()
    // from putting the fixture's store in its place.
    DemoStore unbound;
    ObservationMemoDialogArgs args;
    args.store = &unbound;
    auto result = open(args);
    // Already answered after the single pass in open(). No dialog was shown, only the message, so
    // a caller waiting for an answer is not left hanging.
    EXPECT_TRUE(result->done);
    EXPECT_EQ(result->value, false);
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(snack(), QStringLiteral("저장소를 준비하고 있어요. 잠시 뒤 다시 시도해 주세요."));
}

TEST_F(ObservationMemoDialogTest, ASaturdayShowsNoPeriod)
{
    seedTimetable();
    // A Saturday at the same time of day. The timetable is seeded as on a Monday, so only the day
    // can explain the missing period.
    now = QDateTime(QDate(2026, 3, 14), QTime(11, 10));
    auto result = open();
    // There is no event to wait for when nothing should appear, so the lookup gets 100 ms of real
    // time to bring a chip if it were going to.
    QTest::qWait(100);
    EXPECT_FALSE(dialog()->state().period);
    EXPECT_EQ(chip(QStringLiteral("desktop-observation-period")), nullptr);
}

// --- closing ----------------------------------------------------------------------

TEST_F(ObservationMemoDialogTest, ClosingAsksOnlyAfterAChange)
{
    // Closed before its period arrives.
    seedTimetable();
    auto clean = open();
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(test::waitUntil([&] { return clean->done; }));
    EXPECT_EQ(clean->value, false);

    // Both ways of closing must lead to the same question. The text is inserted without waiting
    // for a match: typing alone is enough to make closing ask.
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "취소");
        auto result = open();
        insert(QStringLiteral("메모"));
        if (byEscape)
            pressEscape();
        else
            click(button(QStringLiteral("취소")));
        ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("저장 안 하고 닫기")) != nullptr; }));
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("저장 안 하고 닫을까요?"));
        auto *message = qobject_cast<KoreanWordText *>(card()->body());
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QStringLiteral("입력한 메모가 사라져요."));
        click(button(QStringLiteral("저장 안 하고 닫기")));
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
        EXPECT_EQ(result->value, false);
        // Discarding must leave storage untouched; no memo has been saved in this test, so any row
        // would come from here.
        EXPECT_TRUE(records().isEmpty());
    }
}

// --- bad input and faults -----------------------------------------------------------

TEST_F(ObservationMemoDialogTest, NamesShowAsPlainTextAndLeaversGiveNoChip)
{
    putStudent(QStringLiteral("st-9"), QStringLiteral("<b>한별</b>"), 9);
    ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 4; }));
    auto result = open();
    // The tags are part of the memo's text and the name between them must still be matched, as the
    // check for st-7 below expects.
    typeAndSettle(QStringLiteral("<i>이서연</i> 발표"));
    click(chip(QStringLiteral("desktop-add-student-chip")));
    ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("9번 · <b>한별</b>")) != nullptr; }));
    click(button(QStringLiteral("9번 · <b>한별</b>")));
    ASSERT_TRUE(test::waitUntil([this] { return studentChip(QStringLiteral("st-9")) != nullptr; }));
    EXPECT_EQ(studentChip(QStringLiteral("st-9"))->label(), QStringLiteral("<b>한별</b>"));
    ASSERT_NE(studentChip(QStringLiteral("st-7")), nullptr);

    // 이서연 leaves the roster while the dialog is open.
    test::runCoro(store.removeStudent(*store.studentForId(QStringLiteral("st-7")), false));
    // The memo still names 이서연 and nobody pressed remove, so the chip can go only because the open
    // dialog follows the store's roster.
    ASSERT_TRUE(test::waitUntil([this] { return studentChip(QStringLiteral("st-7")) == nullptr; }));
}

TEST_F(ObservationMemoDialogTest, AWindowClosedWhileSavingChangesNothingOnScreen)
{
    auto result = open();
    typeAndSettle(QStringLiteral("이서연 발표"));
    holdRecordWrites = true;
    click(saveButton());
    // Destroys the dialog while its write is still held, and only then is the write let go. The
    // save therefore resumes with no window left and has to finish without touching a widget; the
    // caller gets false.
    window.reset();
    holdRecordWrites = false;
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(result->value, false);
}

} // namespace
} // namespace norvash
