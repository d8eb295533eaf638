// The promise pane over a signed-up account database against the development
// service: its lists, the promise dialog, the suggestions and the undo of a
// cancellation on a virtual clock.
#include "DevServiceAccount.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "shared/students/StudentPromisePane.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneSheets.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// Switches the process's local zone while it lives.
class PaneLocalZone {
public:
    // The old value is saved in the initializer list, before the body overwrites it.
    explicit PaneLocalZone(const char *zone)
        : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library caches its zone data; tzset() makes it read TZ again.
        tzset();
    }
    ~PaneLocalZone()
    {
        // Runs on every way out of the scope, so the zone does not leak into later tests.
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

// Runs the label rule in one zone ahead of UTC and one behind it, because an error in converting
// the stored instant shifts the day in one direction or the other.
TEST(PromiseDueLabelTest, TheYearShowsOnlyOutsideTheClocksYear)
{
    struct Case {
        QDate due;
        const char *label;
    };
    // The clock stands in 2026, so dates in 2025 and 2027 carry their year, and 31 December 2026
    // does not although it is months ahead.
    const Case cases[] = {
        {QDate(2026, 3, 5), "3월 5일"},
        {QDate(2027, 3, 5), "2027년 3월 5일"},
        {QDate(2025, 12, 31), "2025년 12월 31일"},
        {QDate(2026, 12, 31), "12월 31일"},
        // The days the clocks of a zone with daylight saving change.
        {QDate(2026, 3, 8), "3월 8일"},
        {QDate(2026, 11, 1), "11월 1일"},
    };
    for (const char *zone : {"Asia/Seoul", "America/New_York"}) {
        // The zone has to be in force before the clock and the due dates are built, since both are
        // made from local times.
        PaneLocalZone local(zone);
        VirtualClock clock(QDateTime(QDate(2026, 6, 1), QTime(9, 0)));
        for (const Case &c : cases) {
            // Stored as the instant of local midnight.
            const QDateTime due = QDateTime(c.due, QTime(0, 0)).toUTC();
            // Midnight on 5 March in Seoul is 15:00 UTC on 4 March, so a label made from the UTC
            // date would be a day early.
            EXPECT_EQ(promiseDueLabel(due, clock), QString::fromUtf8(c.label)) << zone << ' ' << c.label;
        }
        // Late on New Year's Eve the clock's year is still the old one.
        VirtualClock lastEvening(QDateTime(QDate(2025, 12, 31), QTime(23, 30)));
        // In New York, 23:30 on 31 December 2025 is already 04:30 UTC on 1 January 2026. A year
        // compared in UTC would differ from the clock's and wrongly add "2025년".
        EXPECT_EQ(promiseDueLabel(QDateTime(QDate(2025, 12, 31), QTime(0, 0)), lastEvening), QStringLiteral("12월 31일"));
    }
}

// Tests store rows through the repositories, call show(), act on the real widgets and then read
// both the widgets and the stored rows. Every step that leads to a reload follows one pattern:
// note loadCount(), click, then pass the noted count to reloaded().
class StudentPromisePaneTest : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal assertion in the base does not stop this function, so it has to be asked for.
        if (HasFatalFailure())
            return;
        // Snack bars run on a clock of their own, apart from the fixture's `clock`. A test can let
        // an offer expire without also moving the time that the pane and the sync use.
        SnackBarHost::setDefaultClock(&snackClock);
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        // Two separate faults, each behind its own flag. The write counter stands last in the
        // condition, so it moves only while failSecondWrite is set and only for inserts into
        // promises; the trailing space in the text keeps out tables whose names merely begin the
        // same way.
        instance->statementHook = [this](const QString &sql) {
            if (failReads.load() && sql.contains(QLatin1String("FROM promises")))
                throw std::runtime_error("promise read fault");
            // The second promises write from now on (the dismissal of a suggestion).
            if (failSecondWrite.load() && sql.startsWith(QLatin1String("INSERT INTO promises ")) &&
                ++promiseWrites == 2)
                throw std::runtime_error("promise write fault");
        };
        // The class goes in first, because the student needs the id it was given.
        const QString classId = put(QStringLiteral("classes"), {{QStringLiteral("academic_year"), 2025},
                                                                {QStringLiteral("grade"), 3},
                                                                {QStringLiteral("name"), QStringLiteral("3학년 2반")}});
        student = put(QStringLiteral("students"), {{QStringLiteral("class_id"), classId},
                                                   {QStringLiteral("name"), QStringLiteral("김하늘")},
                                                   {QStringLiteral("number"), 4}});
        // `m3` is built on `*m2`, so this order is fixed and TearDown reverses it.
        m2 = std::make_unique<M2Repository>(*instance->client, scope().sharedDatabase(), repositories(),
                                            &scope().syncEngine());
        m3 = std::make_unique<M3Repository>(*instance->client, repositories(), *m2, &scope().syncEngine());
    }

    void TearDown() override
    {
        // The window, with the pane and any open dialog, goes before the repositories that they
        // use; events still queued are then handled while those are alive.
        window.reset();
        QCoreApplication::processEvents();
        instance->statementHook = nullptr;
        setDetachedErrorHandler(nullptr);
        // `snackClock` is a member of the fixture, so the default must stop pointing at it before
        // the fixture is destroyed.
        SnackBarHost::setDefaultClock(nullptr);
        m3.reset();
        m2.reset();
        DevServiceScreenTest::TearDown();
    }

    AccountScope scope() const { return *instance->session->scope(); }
    // scope() returns a copy that is gone when this function returns, so the reference relies on
    // the repository set living outside that copy.
    RepositorySet &repositories() const { return scope().repositories(); }

    QString put(const QString &table, MirrorPayload payload, QString id = QString())
    {
        // Without an id the row gets a new one. Tests that look a row up later pass a readable id
        // instead.
        if (id.isEmpty())
            id = repositories().newUuid();
        return runCoro(repositories().put(table, std::move(payload), id, false));
    }

    QDateTime day(int month, int dayOfMonth, int year = 2025) const
    {
        // Local midnight, the form in which the tests store and compare due dates.
        return QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0));
    }

    // The defaults describe an ordinary promise: accepted, with no due date and no record behind
    // it. Suggestions override the last three.
    void putPromise(const QString &id, const QString &content, const QString &status,
                    std::optional<QDateTime> due = std::nullopt, const QString &review = QStringLiteral("accepted"),
                    std::optional<QString> recordId = std::nullopt)
    {
        put(QStringLiteral("promises"),
            {{QStringLiteral("record_id"), MirrorValue(recordId)},
             {QStringLiteral("student_id"), student},
             {QStringLiteral("content"), content},
             {QStringLiteral("review_state"), review},
             {QStringLiteral("status"), status},
             {QStringLiteral("due_on"), MirrorValue(due)}},
            id);
    }
    QString addRecord()
    {
        // Returns the record's id, which the suggestions carry so that a test can see whether the
        // link is kept.
        return put(QStringLiteral("records"), {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                                               {QStringLiteral("capture_source"), QStringLiteral("typed")},
                                               {QStringLiteral("occurred_at"), clock.now()},
                                               {QStringLiteral("academic_year"), 2025},
                                               {QStringLiteral("body"), QStringLiteral("숙제 이야기")},
                                               {QStringLiteral("primary_student_id"), student},
                                               {QStringLiteral("review_state"), QStringLiteral("draft")},
                                               {QStringLiteral("ai_fields"), Json::object()},
                                               {QStringLiteral("sensitive"), false},
                                               {QStringLiteral("risk_flag"), false}});
    }
    void suggest(int count, const QString &recordId)
    {
        // Ids run from "sg1" and due dates from 21 March, one day later each, so "sg5" is due on
        // 25 March. The count has to stay at 11 or below, since a twelfth would fall on 32 March.
        for (int i = 1; i <= count; ++i)
            putPromise(QStringLiteral("sg%1").arg(i), QStringLiteral("AI 제안 %1: 매일 아침 알림장을 함께 확인하기").arg(i),
                       QStringLiteral("open"), day(3, 20 + i), QStringLiteral("suggested"), recordId);
    }
    std::optional<LocalMirrorRow> stored(const QString &id) { return runCoro(repositories().get(QStringLiteral("promises"), id)); }
    QString storedText(const QString &id, const char *column)
    {
        // A row that does not exist and a column without text both read as an empty string; use
        // stored() where the difference matters.
        const auto row = stored(id);
        return row ? row->payload.value(QString::fromLatin1(column)).text().value_or(QString()) : QString();
    }

    void show(QSize size = QSize(640, 900))
    {
        // Replacing the window deletes the one before it together with its pane, so a test can
        // call show() repeatedly.
        window = test::themedWindow(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        pane = new StudentPromisePane(*m3, student, clock);
        layout->addWidget(pane);
        // Keeps the pane at the top at its own height.
        layout->addStretch(1);
        ASSERT_TRUE(test::showAndWait(window.get()));
        // Focus and key handling depend on an active window, and the dialog tests rely on both.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    // Waits for the pane's load and the layout that follows.
    void settle()
    {
        // Also fails when the pane has been deleted, instead of reading through a null pointer.
        ASSERT_TRUE(waitUntil([this] { return pane && !pane->isLoading(); }));
        QTest::qWait(20);
    }
    // Waits for the reload that a write starts.
    void reloaded(int before)
    {
        // `before` has to be read ahead of the click. Read afterwards, it might already include
        // the reload, and this wait would run out. isLoading() alone is not enough either, because
        // it is still false until the write has finished.
        ASSERT_TRUE(waitUntil([this, before] { return pane->loadCount() > before && !pane->isLoading(); }));
        QTest::qWait(20);
    }

    QWidget *row(const QString &id) const { return pane->findChild<QWidget *>(QStringLiteral("promise-row-") + id); }
    // Asks whether the row would show inside the pane. A row in the collapsed history still exists
    // but is hidden, so finding it proves nothing.
    bool rowShown(const QString &id) const { return row(id) && row(id)->isVisibleTo(pane); }
    QStringList openRows() const
    {
        // History rows may sit inside the same card and use the same names, so they are recognised
        // by their ancestor and left out. The prefix "promise-row-" is 12 characters long, which
        // mid(12) removes.
        QStringList ids;
        auto *card = pane->findChild<QWidget *>(QStringLiteral("promise-card"));
        auto *history = pane->findChild<QWidget *>(QStringLiteral("promise-history"));
        for (QWidget *widget : card ? card->findChildren<QWidget *>() : QList<QWidget *>())
            if (widget->objectName().startsWith(u"promise-row-") && (!history || !history->isAncestorOf(widget)))
                ids.append(widget->objectName().mid(12));
        return ids;
    }
    QString dueOf(const QString &id) const
    {
        // Empty both for a row that is not there and for a promise without a due date.
        auto *due = row(id) ? row(id)->findChild<ElidedText *>(QStringLiteral("promise-due")) : nullptr;
        return due ? due->text() : QString();
    }
    QRgb dueColorOf(const QString &id) const
    {
        // Unlike dueOf(), this needs the row and its due label to exist.
        auto *due = row(id)->findChild<ElidedText *>(QStringLiteral("promise-due"));
        return due->effectiveStyle().color;
    }
    QAbstractButton *paneButton(const QString &key) const { return pane->findChild<QAbstractButton *>(key); }
    QAbstractButton *rowButton(const QString &id, const char *key) const
    {
        return row(id) ? row(id)->findChild<QAbstractButton *>(QString::fromLatin1(key)) : nullptr;
    }
    DCheckbox *check(const QString &id) const { return row(id)->findChild<DCheckbox *>(QStringLiteral("promise-check")); }
    QString historyTitle() const
    {
        // An empty title means that there is no history toggle at all.
        auto *toggle = paneButton(QStringLiteral("promise-history-toggle"));
        return toggle ? toggle->text() : QString();
    }
    QStringList suggestionIds(QWidget *within) const
    {
        // The "sg" in the prefix matters: the buttons within a suggestion also have names
        // beginning with "promise-suggestion-", and only the ids made by suggest() begin with
        // "sg". The part before the id is 19 characters long.
        QStringList ids;
        for (QWidget *widget : within->findChildren<QWidget *>())
            if (widget->objectName().startsWith(u"promise-suggestion-sg"))
                ids.append(widget->objectName().mid(19));
        return ids;
    }

    // Null while no dialog is open; waitNoDialog() relies on that.
    ModalOverlay *top() const { return DialogHost::of(window.get())->top(); }
    QString topTitle() const
    {
        auto *card = top() ? qobject_cast<DModalCard *>(top()->card()) : nullptr;
        return card ? card->titleText()->text() : QString();
    }
    template<typename T = QWidget>
    T *inDialog(const QString &name) const
    {
        // Looks only in the topmost dialog. While a confirmation or date sheet lies over the
        // editor, the editor's widgets are not found.
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    QPushButton *dialogButton(const QString &text) const
    {
        // Matches the visible text, for confirmations whose buttons are not looked up by name. A
        // dialog has to be open.
        for (QPushButton *button : top()->card()->findChildren<QPushButton *>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    QPlainTextEdit *editor(const char *key) const
    {
        // Null if the dialog has no such field or if the field is not a plain text editor.
        auto *field = inDialog<QWidget>(QString::fromLatin1(key));
        return qobject_cast<QPlainTextEdit *>(field);
    }
    void click(QWidget *widget)
    {
        // An assertion in a helper only leaves the helper, so the test goes on after a null widget
        // with a failure recorded.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    void waitTop(const QString &title)
    {
        // On a timeout the message shows the wanted title and the one that was on top.
        ASSERT_TRUE(waitUntil([&] { return topTitle() == title; })) << title.toStdString() << " / " << topTitle().toStdString();
    }
    void waitNoDialog() { ASSERT_TRUE(waitUntil([&] { return top() == nullptr; })); }
    void escape()
    {
        // The key goes to the focused widget, as a real key press would; the overlay is the target
        // only when nothing has focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : top();
        QTest::keyClick(target, Qt::Key_Escape);
    }
    void replaceText(QPlainTextEdit *edit, const QString &text)
    {
        // Edits through key presses rather than by setting the text, so the editor reacts as it
        // does to a user.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        test::typeText(edit, text);
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }

    VirtualClock snackClock;
    std::unique_ptr<M2Repository> m2;
    std::unique_ptr<M3Repository> m3;
    QString student;
    // Several tests delete the pane themselves; this then turns null instead of dangling.
    QPointer<StudentPromisePane> pane;
    QStringList uncaught;
    std::atomic<bool> failReads{false};
    std::atomic<bool> failSecondWrite{false};
    // Counts inserts into promises only while failSecondWrite is set, so rows stored beforehand
    // are not included.
    std::atomic<int> promiseWrites{0};
};

TEST_F(StudentPromisePaneTest, TickingMovesAPromiseBetweenTheOpenListAndTheCollapsedHistory)
{
    // Today is 12 March 2025 on the fixture's clock.
    putPromise(QStringLiteral("late"), QStringLiteral("밀린 숙제 내기"), QStringLiteral("open"), day(3, 11));
    // Due in 2026 while the clock stands in 2025, so its label has to carry the year.
    putPromise(QStringLiteral("later"), QStringLiteral("독서록 쓰기"), QStringLiteral("open"), day(4, 2, 2026));
    show();
    EXPECT_EQ(openRows(), (QStringList{QStringLiteral("late"), QStringLiteral("later")}));
    EXPECT_EQ(dueOf(QStringLiteral("late")), QStringLiteral("3월 11일 · 기한 지남"));
    EXPECT_EQ(dueColorOf(QStringLiteral("late")), tokens::error);
    EXPECT_EQ(dueOf(QStringLiteral("later")), QStringLiteral("2026년 4월 2일"));
    EXPECT_NE(dueColorOf(QStringLiteral("later")), tokens::error);
    // With nothing done or cancelled there is no toggle, rather than one that reads zero.
    EXPECT_EQ(paneButton(QStringLiteral("promise-history-toggle")), nullptr);
    EXPECT_EQ(pane->findChild<QWidget *>(QStringLiteral("promise-suggestions")), nullptr);

    // Ticked, the overdue one goes into the collapsed history, without its mark.
    int loads = pane->loadCount();
    click(check(QStringLiteral("late")));
    reloaded(loads);
    EXPECT_EQ(storedText(QStringLiteral("late"), "status"), QStringLiteral("done"));
    EXPECT_EQ(openRows(), QStringList{QStringLiteral("later")});
    EXPECT_EQ(historyTitle(), QStringLiteral("완료 1 · 취소 0"));
    // The row now exists in the history but is hidden until the toggle is pressed.
    EXPECT_FALSE(rowShown(QStringLiteral("late")));
    click(paneButton(QStringLiteral("promise-history-toggle")));
    EXPECT_TRUE(rowShown(QStringLiteral("late")));
    EXPECT_TRUE(check(QStringLiteral("late"))->isChecked());
    // "기한 지남" belongs to open promises only: the same past date is shown plain once the promise is
    // done.
    EXPECT_EQ(dueOf(QStringLiteral("late")), QStringLiteral("3월 11일"));

    // With none open left: the empty line, and two done and none cancelled.
    loads = pane->loadCount();
    click(check(QStringLiteral("later")));
    reloaded(loads);
    EXPECT_TRUE(openRows().isEmpty());
    auto *empty = pane->findChild<KoreanWordText *>(QStringLiteral("promise-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("진행 중인 약속이 없어요."));
    EXPECT_EQ(historyTitle(), QStringLiteral("완료 2 · 취소 0"));
    // The history stays open across the reload; unticking brings a promise back.
    ASSERT_TRUE(rowShown(QStringLiteral("later")));
    // The toggle is not pressed again here: the row can be clicked because the history kept its
    // expanded state while the list was rebuilt.
    loads = pane->loadCount();
    click(check(QStringLiteral("later")));
    reloaded(loads);
    EXPECT_EQ(storedText(QStringLiteral("later"), "status"), QStringLiteral("open"));
    EXPECT_EQ(openRows(), QStringList{QStringLiteral("later")});
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(StudentPromisePaneTest, TheTickBoxSitsMidRowWithATargetAsLargeAsTheRowsButtons)
{
    putPromise(QStringLiteral("a1"), QStringLiteral("밀린 수학 익힘책 풀어 오기"), QStringLiteral("open"), day(3, 20));
    show(QSize(640, 420));
    test::saveScreen(window.get(), QStringLiteral("promise-row-tick-box"));
    QWidget *line = row(QStringLiteral("a1"));
    auto *edit = line->findChild<QWidget *>(QStringLiteral("promise-edit"));
    auto *target = line->findChild<QWidget *>(QStringLiteral("promise-check-target"));
    // The geometry below reads through both pointers, so the test stops here if either is null.
    ASSERT_TRUE(edit && target);
    // The box and the buttons share the row's middle; the box's target is a button's size.
    const auto middleOf = [line](QWidget *widget) { return widget->mapTo(line, widget->rect().center()).y(); };
    // Half of an odd height is rounded down, so one pixel of difference is allowed.
    EXPECT_NEAR(middleOf(check(QStringLiteral("a1"))), line->height() / 2, 1);
    EXPECT_NEAR(middleOf(edit), line->height() / 2, 1);
    EXPECT_GE(target->width(), edit->width());
    EXPECT_GE(target->height(), edit->height());

    // A click in the target's corner, beside the 18-pixel box, ticks the promise.
    const int loads = pane->loadCount();
    // Sent to the target and not to the check box, so the target itself has to pass the click on
    // as a tick.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(2, 2));
    reloaded(loads);
    EXPECT_EQ(storedText(QStringLiteral("a1"), "status"), QStringLiteral("done"));
}

TEST_F(StudentPromisePaneTest, AFailingLoadLooksLikeAStudentWithoutPromisesAndAFailingWriteReachesTheReporter)
{
    putPromise(QStringLiteral("p1"), QStringLiteral("준비물 챙기기"), QStringLiteral("open"));
    suggest(2, addRecord());
    // Set before the pane is created, so that its first load fails.
    failReads = true;
    show();
    auto *empty = pane->findChild<KoreanWordText *>(QStringLiteral("promise-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("진행 중인 약속이 없어요."));
    EXPECT_EQ(pane->findChild<QWidget *>(QStringLiteral("promise-suggestions")), nullptr);
    // A failed load is absorbed by the pane: it shows the empty line and reports nothing, in
    // contrast to the failed write further down.
    EXPECT_TRUE(uncaught.isEmpty());

    // The next reload tries again.
    failReads = false;
    // Called directly, since nothing else in this test would start another load.
    pane->_reload();
    settle();
    EXPECT_EQ(openRows(), QStringList{QStringLiteral("p1")});
    EXPECT_EQ(suggestionIds(pane).size(), 2);

    // A failed write reloads nothing and goes to the program-wide reporting.
    const int loads = pane->loadCount();
    // Replaces the fixture's whole hook, so its flags have no effect for the rest of the test.
    // From here every insert into promises fails, not just the second.
    instance->statementHook = [](const QString &sql) {
        if (sql.startsWith(QLatin1String("INSERT INTO promises ")))
            throw std::runtime_error("promise write fault");
    };
    click(check(QStringLiteral("p1")));
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
    // The handler receives the name of the failed action, and exactly one report arrives.
    EXPECT_EQ(uncaught, QStringList{QStringLiteral("promise tick")});
    EXPECT_EQ(pane->loadCount(), loads);
    EXPECT_EQ(storedText(QStringLiteral("p1"), "status"), QStringLiteral("open"));
}

TEST_F(StudentPromisePaneTest, CancellingOffersAnUndoForFourSecondsThatRestoresTheEarlierStatus)
{
    // The first two ids repeat the status, which is also the status that the undo has to bring
    // back.
    putPromise(QStringLiteral("open"), QStringLiteral("급식 남기지 않기"), QStringLiteral("open"));
    putPromise(QStringLiteral("done"), QStringLiteral("사물함 정리"), QStringLiteral("done"));
    putPromise(QStringLiteral("gone"), QStringLiteral("지각하지 않기"), QStringLiteral("canceled"), day(3, 1));
    show();
    // The done and cancelled rows are in the history, which starts collapsed; they have to be
    // visible to be clicked.
    click(paneButton(QStringLiteral("promise-history-toggle")));

    // A cancelled row can be neither ticked, edited nor cancelled again.
    EXPECT_FALSE(check(QStringLiteral("gone"))->isChecked());
    EXPECT_FALSE(check(QStringLiteral("gone"))->isEnabled());
    EXPECT_EQ(rowButton(QStringLiteral("gone"), "promise-edit"), nullptr);
    EXPECT_EQ(rowButton(QStringLiteral("gone"), "promise-cancel"), nullptr);
    ASSERT_NE(rowButton(QStringLiteral("done"), "promise-cancel"), nullptr);
    EXPECT_EQ(rowButton(QStringLiteral("done"), "promise-cancel")->toolTip(), QStringLiteral("약속 취소"));
    EXPECT_EQ(rowButton(QStringLiteral("done"), "promise-edit")->toolTip(), QStringLiteral("고치기"));

    struct Case {
        const char *id;
        const char *earlier;
    };
    // A done promise must come back as done, not simply as open, so the undo has to remember the
    // status that the cancellation replaced.
    for (const Case c : {Case{"done", "done"}, Case{"open", "open"}}) {
        const QString id = QString::fromLatin1(c.id);
        const int loads = pane->loadCount();
        click(rowButton(id, "promise-cancel"));
        reloaded(loads);
        EXPECT_EQ(storedText(id, "status"), QStringLiteral("canceled")) << c.id;
        ASSERT_TRUE(snacks()->isShowingSnack());
        EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("약속을 취소했어요"));
        auto *undo = snacks()->findChild<QPushButton *>();
        ASSERT_NE(undo, nullptr);
        EXPECT_EQ(undo->text(), QStringLiteral("되돌리기"));
        // 100 milliseconds short of the limit, so the offer must still be there.
        snackClock.advance(3900ms);
        ASSERT_TRUE(snacks()->isShowingSnack());
        // Counted anew, because the cancellation's own reload has already raised the number.
        const int beforeUndo = pane->loadCount();
        click(undo);
        reloaded(beforeUndo);
        EXPECT_EQ(storedText(id, "status"), QString::fromLatin1(c.earlier)) << c.id;
        EXPECT_FALSE(snacks()->isShowingSnack());
    }
    // Both cancellations were undone, so the history again holds "done" and "gone".
    EXPECT_EQ(historyTitle(), QStringLiteral("완료 1 · 취소 1"));

    // Not pressed, the offer goes after 4 seconds, action or not.
    const int loads = pane->loadCount();
    click(rowButton(QStringLiteral("open"), "promise-cancel"));
    reloaded(loads);
    ASSERT_TRUE(snacks()->isShowingSnack());
    // Exactly four seconds on the virtual clock; the offer goes without any real waiting.
    snackClock.advance(4s);
    EXPECT_FALSE(snacks()->isShowingSnack());
    EXPECT_EQ(storedText(QStringLiteral("open"), "status"), QStringLiteral("canceled"));

    // The offer outlives the pane: pressed after it is gone, it still writes.
    click(rowButton(QStringLiteral("done"), "promise-cancel"));
    // Waits for the offer rather than for the reload, as the pane is about to be deleted.
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    // The snack bar belongs to the window and survives this. The undo therefore must not reach the
    // repository through the pane.
    delete pane;
    click(snacks()->findChild<QPushButton *>());
    ASSERT_TRUE(waitUntil([this] { return storedText(QStringLiteral("done"), "status") == u"done"; }));
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(StudentPromisePaneTest, ThePromiseDialogSavesTrimmedTextAndAsksBeforeDroppingAChange)
{
    putPromise(QStringLiteral("p1"), QStringLiteral("알림장 쓰기"), QStringLiteral("open"), day(3, 20));
    show();

    // "약속 추가": spaces only keep "저장" off; the saved text is trimmed, without a due date.
    click(paneButton(QStringLiteral("promise-add")));
    waitTop(QStringLiteral("약속 추가"));
    EXPECT_EQ(qobject_cast<DModalCard *>(top()->card())->closeButton(), nullptr);
    // The width to hold against the larger dialog that lists all suggestions, which is 560 pixels
    // wide.
    EXPECT_EQ(top()->card()->width(), 480);
    QPlainTextEdit *edit = editor("promise-dialog-content");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(waitUntil([edit] { return edit->hasFocus(); }));
    QPushButton *save = inDialog<QPushButton>(QStringLiteral("promise-dialog-save"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    // Text that is blank after trimming counts as empty, so saving stays off.
    test::typeText(edit, QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    auto *due = inDialog<DsDialogField>(QStringLiteral("promise-dialog-due"));
    ASSERT_NE(due, nullptr);
    EXPECT_EQ(due->box()->accessibleName().contains(QStringLiteral("기한 미지정")), true);
    // The text for "no due date" must not use the ink colour, or it would look like a chosen
    // value.
    EXPECT_NE(due->valueColor(), tokens::ink);
    EXPECT_EQ(inDialog<QPushButton>(QStringLiteral("promise-dialog-due-clear")), nullptr);
    // A click beside the dialog does nothing.
    QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(5, 5));
    // Leaves time for a close to happen, since a check straight after the click could pass too
    // early.
    QTest::qWait(30);
    EXPECT_EQ(topTitle(), QStringLiteral("약속 추가"));
    // The editor still holds the three spaces typed before, so the full text has blanks at both
    // ends and the stored content shows that both are trimmed.
    test::typeText(edit, QStringLiteral("받아쓰기 연습  "));
    EXPECT_TRUE(save->isEnabled());
    int loads = pane->loadCount();
    click(save);
    waitNoDialog();
    reloaded(loads);
    const QStringList open = openRows();
    ASSERT_EQ(open.size(), 2);
    // The new id is not known in advance. The promise without a due date is expected after "p1",
    // which has one, so the last row is the added one.
    const QString added = open.last();
    EXPECT_EQ(storedText(added, "content"), QStringLiteral("받아쓰기 연습"));
    EXPECT_EQ(storedText(added, "review_state"), QStringLiteral("accepted"));
    EXPECT_TRUE(stored(added)->payload.value(QStringLiteral("due_on")).isNull());

    // "약속 고치기": a trailing space is a change, so Escape and "취소" ask first.
    click(rowButton(QStringLiteral("p1"), "promise-edit"));
    waitTop(QStringLiteral("약속 고치기"));
    edit = editor("promise-dialog-content");
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("알림장 쓰기"));
    edit->setFocus();
    // The cursor goes to the end so that the typed space is a trailing one. Saving would trim it
    // away, yet closing compares the untrimmed text and treats it as a change.
    edit->moveCursor(QTextCursor::End);
    test::typeText(edit, QStringLiteral(" "));
    escape();
    waitTop(QStringLiteral("저장 안 하고 닫을까요?"));
    // This is the confirmation's "취소", found in the topmost dialog; it returns to the editor,
    // where the unsaved text must still stand. The editor's own cancel button is addressed by name
    // below.
    click(dialogButton(QStringLiteral("취소")));
    waitTop(QStringLiteral("약속 고치기"));
    EXPECT_EQ(editor("promise-dialog-content")->toPlainText(), QStringLiteral("알림장 쓰기 "));
    click(inDialog<QPushButton>(QStringLiteral("promise-dialog-cancel")));
    waitTop(QStringLiteral("저장 안 하고 닫을까요?"));
    click(dialogButton(QStringLiteral("저장 안 하고 닫기")));
    waitNoDialog();
    // Dropping the change leaves the stored text as it was.
    EXPECT_EQ(storedText(QStringLiteral("p1"), "content"), QStringLiteral("알림장 쓰기"));

    // Unchanged, Escape and "취소" close at once.
    for (bool viaEscape : {true, false}) {
        // Opened afresh on each round, because both ways out close the dialog.
        click(rowButton(QStringLiteral("p1"), "promise-edit"));
        waitTop(QStringLiteral("약속 고치기"));
        if (viaEscape)
            escape();
        else
            click(inDialog<QPushButton>(QStringLiteral("promise-dialog-cancel")));
        waitNoDialog();
    }

    // The date sheet runs from 2020 to 2100 and opens on the due date; "기한 지우기" drops it.
    click(rowButton(QStringLiteral("p1"), "promise-edit"));
    waitTop(QStringLiteral("약속 고치기"));
    // Looked up again: the earlier pointer belonged to a dialog that has since closed.
    due = inDialog<DsDialogField>(QStringLiteral("promise-dialog-due"));
    EXPECT_TRUE(due->box()->accessibleName().contains(QStringLiteral("2025.03.20")));
    click(due->box());
    ASSERT_TRUE(waitUntil([&] { return inDialog<ui::phone::_MonthPicker>(QStringLiteral("month-picker")) != nullptr; }));
    auto *picker = inDialog<ui::phone::_MonthPicker>(QStringLiteral("month-picker"));
    EXPECT_EQ(picker->selected(), QDate(2025, 3, 20));
    EXPECT_TRUE(picker->isSelectable(QDate(2020, 1, 1)));
    EXPECT_FALSE(picker->isSelectable(QDate(2019, 12, 31)));
    EXPECT_TRUE(picker->isSelectable(QDate(2100, 1, 1)));
    // The range ends on 1 January 2100, not at the end of that year.
    EXPECT_FALSE(picker->isSelectable(QDate(2100, 1, 2)));
    click(picker->findChild<QWidget *>(QStringLiteral("day-2025-03-27")));
    EXPECT_EQ(picker->selected(), QDate(2025, 3, 27));
    // Choosing a day only marks it in the picker; the confirm button takes it over into the
    // dialog.
    click(inDialog<QWidget>(QStringLiteral("ds-date-confirm")));
    waitTop(QStringLiteral("약속 고치기"));
    // The field is looked up on every poll, so the check holds even if the dialog replaces it when
    // the date changes.
    ASSERT_TRUE(waitUntil([&] {
        auto *field = inDialog<DsDialogField>(QStringLiteral("promise-dialog-due"));
        return field && field->box()->accessibleName().contains(QStringLiteral("2025.03.27"));
    }));
    click(inDialog<QPushButton>(QStringLiteral("promise-dialog-due-clear")));
    ASSERT_TRUE(waitUntil([&] {
        auto *field = inDialog<DsDialogField>(QStringLiteral("promise-dialog-due"));
        return field && field->box()->accessibleName().contains(QStringLiteral("기한 미지정"));
    }));
    loads = pane->loadCount();
    click(inDialog<QPushButton>(QStringLiteral("promise-dialog-save")));
    waitNoDialog();
    reloaded(loads);
    // Clearing has to store a null, not leave the earlier date in place.
    EXPECT_TRUE(stored(QStringLiteral("p1"))->payload.value(QStringLiteral("due_on")).isNull());
    EXPECT_TRUE(dueOf(QStringLiteral("p1")).isEmpty());

    // Saved unchanged, the promise is still written: the pane reloads and a sync follows.
    clock.advance(3s);
    // The writes so far lead to a sync of their own. It has to be seen and finished before the
    // requests are cleared; otherwise a late request from it could pass for the one that the
    // unchanged save should cause.
    ASSERT_TRUE(waitUntil([this] { return !service.requestsTo(QStringLiteral("/sync")).isEmpty(); }));
    ASSERT_TRUE(waitUntil([this] { return !scope().syncEngine().isSyncing(); }));
    service.clearRequests();
    click(rowButton(QStringLiteral("p1"), "promise-edit"));
    waitTop(QStringLiteral("약속 고치기"));
    loads = pane->loadCount();
    click(inDialog<QPushButton>(QStringLiteral("promise-dialog-save")));
    waitNoDialog();
    reloaded(loads);
    clock.advance(3s);
    EXPECT_TRUE(waitUntil([this] { return !service.requestsTo(QStringLiteral("/sync")).isEmpty(); }));

    // The dialog belongs to the window: saved after the pane is gone, it still adds.
    click(paneButton(QStringLiteral("promise-add")));
    waitTop(QStringLiteral("약속 추가"));
    test::typeText(editor("promise-dialog-content"), QStringLiteral("창문 닫기"));
    // Only the window and its dialog remain, so the save must not depend on the pane.
    delete pane;
    click(inDialog<QPushButton>(QStringLiteral("promise-dialog-save")));
    waitNoDialog();
    ASSERT_TRUE(waitUntil([this] {
        // Read through the repository, as there is no pane left to look at: "p1", the promise
        // added first and this one make three.
        return runCoro(m3->promises(clock.now(), student)).open.size() == 3;
    }));
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(StudentPromisePaneTest, SuggestionsShowThreeAndTheRestInTheAiDialog)
{
    const QString record = addRecord();
    struct Case {
        int count;
        int shown;
        const char *more;
    };
    // Three suggestions fit without a button. With five, the pane shows three and the button
    // counts the other two.
    for (const Case c : {Case{3, 3, nullptr}, Case{5, 3, "더 보기 2"}}) {
        // Each round uses the ids from "sg1" again, so the rows of the round before are removed
        // first.
        runCoro(scope().database().runStatement(QStringLiteral("DELETE FROM promises")));
        suggest(c.count, record);
        show(QSize(640, 1000));
        auto *section = pane->findChild<QWidget *>(QStringLiteral("promise-suggestions"));
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(suggestionIds(section).size(), c.shown) << c.count;
        auto *more = paneButton(QStringLiteral("promise-suggestions-more"));
        // A button that does not exist and a case without text both become an empty string, so one
        // comparison covers both.
        EXPECT_EQ(more ? more->text() : QString(), c.more ? QString::fromUtf8(c.more) : QString()) << c.count;
    }

    // "더 보기 2" opens every suggestion in the extra-large "AI 제안".
    click(paneButton(QStringLiteral("promise-suggestions-more")));
    waitTop(QStringLiteral("AI 제안"));
    EXPECT_EQ(top()->card()->width(), 560);
    auto *list = inDialog<QScrollArea>(QStringLiteral("promise-all-suggestions-list"));
    ASSERT_NE(list, nullptr);
    // 55 % of 1000, kept within 320 to 520.
    EXPECT_EQ(list->height(), 520);
    // The dialog lists all five, including the three that the pane already shows.
    EXPECT_EQ(suggestionIds(top()->card()).size(), 5);
    // "맞아요" in the dialog closes it and accepts that one: it joins the open
    // list with its record link.
    auto *fifth = inDialog<QWidget>(QStringLiteral("promise-suggestion-sg5"));
    ASSERT_NE(fifth, nullptr);
    int loads = pane->loadCount();
    click(fifth->findChild<QPushButton *>(QStringLiteral("promise-suggestion-accept")));
    waitNoDialog();
    reloaded(loads);
    EXPECT_EQ(storedText(QStringLiteral("sg5"), "review_state"), QStringLiteral("accepted"));
    EXPECT_EQ(storedText(QStringLiteral("sg5"), "record_id"), record);
    EXPECT_EQ(openRows(), QStringList{QStringLiteral("sg5")});
    // Four suggestions are left, three shown and one behind the button.
    EXPECT_EQ(paneButton(QStringLiteral("promise-suggestions-more"))->text(), QStringLiteral("더 보기 1"));

    // "고치기" saved unchanged: a promise of the teacher's own with the same text
    // and due date, without the record; the suggestion goes.
    auto *first = pane->findChild<QWidget *>(QStringLiteral("promise-suggestion-sg1"));
    click(first->findChild<QPushButton *>(QStringLiteral("promise-suggestion-edit")));
    waitTop(QStringLiteral("약속 고치기"));
    EXPECT_EQ(qobject_cast<DModalCard *>(top()->card())->closeButton(), nullptr);
    EXPECT_TRUE(waitUntil([this] { return editor("promise-suggestion-editor-content")->hasFocus(); }));
    loads = pane->loadCount();
    click(inDialog<QPushButton>(QStringLiteral("promise-suggestion-editor-save")));
    waitNoDialog();
    reloaded(loads);
    // Editing does not change the suggestion into the new promise: the suggestion is marked as
    // dismissed, and a second row holds the teacher's version.
    EXPECT_EQ(storedText(QStringLiteral("sg1"), "review_state"), QStringLiteral("dismissed"));
    const PromiseOverview overview = runCoro(m3->promises(clock.now(), student));
    ASSERT_EQ(overview.open.size(), 2);
    // The new promise takes over the due date of "sg1", 21 March, and so stands before "sg5" with
    // 25 March.
    const M3PromiseItem own = overview.open.first();
    EXPECT_NE(own.id, QStringLiteral("sg1"));
    EXPECT_EQ(own.content, runCoro(repositories().get(QStringLiteral("promises"), QStringLiteral("sg1")))
                               ->payload.value(QStringLiteral("content"))
                               .text()
                               .value());
    EXPECT_EQ(own.dueDate, day(3, 21));
    // Accepting kept the record link on "sg5"; a promise written through the editor carries none.
    EXPECT_EQ(storedText(own.id, "record_id"), QString());
    EXPECT_EQ(suggestionIds(pane), (QStringList{QStringLiteral("sg2"), QStringLiteral("sg3"), QStringLiteral("sg4")}));
    // Exactly three are left, so the button has to disappear rather than count zero.
    EXPECT_EQ(paneButton(QStringLiteral("promise-suggestions-more")), nullptr);

    // The editor asks before dropping a change, and writes nothing once the pane is gone.
    auto *second = pane->findChild<QWidget *>(QStringLiteral("promise-suggestion-sg2"));
    click(second->findChild<QPushButton *>(QStringLiteral("promise-suggestion-edit")));
    waitTop(QStringLiteral("약속 고치기"));
    replaceText(editor("promise-suggestion-editor-content"), QStringLiteral("  "));
    EXPECT_FALSE(inDialog<QPushButton>(QStringLiteral("promise-suggestion-editor-save"))->isEnabled());
    // Blank text cannot be saved, but it still differs from the suggestion, so closing has to ask.
    escape();
    waitTop(QStringLiteral("저장 안 하고 닫을까요?"));
    click(dialogButton(QStringLiteral("취소")));
    waitTop(QStringLiteral("약속 고치기"));
    // The two spaces are still there; with words after them the text is no longer blank and saving
    // is possible.
    test::typeText(editor("promise-suggestion-editor-content"), QStringLiteral("알림장 확인"));
    // Unlike the dialog for adding a promise, this editor must give up its write when the pane is
    // gone, though it still closes.
    delete pane;
    click(inDialog<QPushButton>(QStringLiteral("promise-suggestion-editor-save")));
    waitNoDialog();
    // Gives an unwanted write time to arrive before the stored rows are checked for having stayed
    // the same.
    QTest::qWait(50);
    EXPECT_EQ(storedText(QStringLiteral("sg2"), "review_state"), QStringLiteral("suggested"));
    EXPECT_EQ(runCoro(m3->promises(clock.now(), student)).open.size(), 2);
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(StudentPromisePaneTest, AFailingDismissalKeepsTheSuggestionAndAddsNothing)
{
    suggest(1, addRecord());
    show();
    click(pane->findChild<QWidget *>(QStringLiteral("promise-suggestion-sg1"))
              ->findChild<QPushButton *>(QStringLiteral("promise-suggestion-edit")));
    waitTop(QStringLiteral("약속 고치기"));
    replaceText(editor("promise-suggestion-editor-content"), QStringLiteral("내가 고친 약속"));
    // Set only now, so that storing the suggestion is not counted. Saving then writes twice: the
    // new promise first, the dismissal second, and the second one fails.
    failSecondWrite = true;
    const int loads = pane->loadCount();
    click(inDialog<QPushButton>(QStringLiteral("promise-suggestion-editor-save")));
    waitNoDialog();
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
    failSecondWrite = false;
    // Proves that the fault struck the dismissal and that the new promise had been written before
    // it.
    EXPECT_EQ(promiseWrites.load(), 2);
    EXPECT_EQ(pane->loadCount(), loads);
    EXPECT_EQ(storedText(QStringLiteral("sg1"), "review_state"), QStringLiteral("suggested"));
    // The first write must leave nothing behind when the second fails; otherwise the teacher would
    // have both the new promise and the suggestion.
    EXPECT_TRUE(runCoro(m3->promises(clock.now(), student)).open.isEmpty());
    // The failed save started no reload, so one is started here to show what the database really
    // holds.
    pane->_reload();
    settle();
    EXPECT_EQ(suggestionIds(pane), QStringList{QStringLiteral("sg1")});
    EXPECT_TRUE(openRows().isEmpty());
}

TEST_F(StudentPromisePaneTest, Screenshot)
{
    const QString record = addRecord();
    // Due on 10 March, before the fixture's today, so the picture includes an overdue row.
    putPromise(QStringLiteral("a1"), QStringLiteral("밀린 수학 익힘책 풀어 오기"), QStringLiteral("open"), day(3, 10));
    putPromise(QStringLiteral("a2"), QStringLiteral("매일 아침 8시 40분까지 등교하기"), QStringLiteral("open"), day(3, 28));
    putPromise(QStringLiteral("a3"), QStringLiteral("친구에게 먼저 사과하기"), QStringLiteral("open"));
    putPromise(QStringLiteral("d1"), QStringLiteral("사물함 정리하기"), QStringLiteral("done"), day(3, 5));
    putPromise(QStringLiteral("c1"), QStringLiteral("점심시간에 축구 대신 책 읽기"), QStringLiteral("canceled"));
    // Four suggestions, one more than the pane shows, so that the button for the rest is in the
    // picture too.
    suggest(4, record);
    show(QSize(640, 1040));
    click(paneButton(QStringLiteral("promise-history-toggle")));
    // Lets the layout settle after the history opens, before the picture is taken.
    QTest::qWait(50);
    EXPECT_EQ(historyTitle(), QStringLiteral("완료 1 · 취소 1"));
    EXPECT_EQ(paneButton(QStringLiteral("promise-suggestions-more"))->text(), QStringLiteral("더 보기 1"));
    test::saveScreen(window.get(), QStringLiteral("promise-pane"));
}

} // namespace
} // namespace norvash
