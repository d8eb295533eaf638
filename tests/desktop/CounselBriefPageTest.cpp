/*
 * Checks the counselling brief page by clicking and typing in a real window and comparing what
 * appears, what reaches the account database and which callbacks run. Most tests hand the page a
 * brief whose load they finish by hand, so the loading state, a failure and a late answer can each
 * be produced at a chosen moment. The fixture supplies a settable clock, a log of callback names
 * and a hook that records statements and can make schedule writes fail. The last test goes through
 * the page registry instead and loads the brief from the stored reservation. Events must be
 * processed after a load ends before the page is examined.
 */
#include "support/TestPaths.h"
#include "desktop/brief/CounselBriefPage.h"

#include "account/MirrorFixture.h"
#include "desktop/CounselTestData.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "platform/PlatformUi.h"
#include "support/CoroTest.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

using BriefPending = norvash::detail::Completion<std::optional<CounselBriefBundle>>;

// Turns a completion the test holds into the load task the page awaits. The pointer is taken by
// value, so the coroutine keeps its share of the completion for as long as it is suspended.
QCoro::Task<std::optional<CounselBriefBundle>> held(std::shared_ptr<BriefPending> pending)
{
    BriefPending::Awaiter waiting{pending};
    co_return co_await waiting;
}

// Every record belongs to student "st". A preview of std::nullopt means there is none, which the
// tests keep apart from an empty string.
CounselBriefRecordInput record(const QString &id, const QString &kind, const QString &label, const QDateTime &at,
                               std::optional<QString> preview, QStringList promises = {})
{
    return {id, QStringLiteral("st"), at, kind, label, std::move(preview), std::move(promises)};
}

// Starts at 14:30 on 4 March, half an hour after the time args() reports, which is where the
// expected label "30분 뒤" comes from.
CounselBriefSchedule appointment()
{
    CounselBriefSchedule schedule;
    schedule.id = QStringLiteral("sc");
    schedule.studentId = QStringLiteral("st");
    schedule.studentName = QStringLiteral("김하늘");
    schedule.number = 5;
    schedule.classLabel = QStringLiteral("2학년 3반");
    schedule.startsAt = march(4, 14, 30);
    schedule.title = QStringLiteral("상담");
    return schedule;
}

// A brief with every section: four counselling records (the oldest with a
// promise that must not show), two other records, attendance and promises.
CounselBriefBundle fullBrief()
{
    // The three newest counselling records are c1, c2 and c3, so c4-oldest is the one that falls
    // out, and its promise with it. The section test relies on these dates, so a newer counselling
    // record added here would change its expected rows.
    const QList<CounselBriefRecordInput> records{
        record(QStringLiteral("c1"), QStringLiteral("counsel_student"), QStringLiteral("학생 상담"), march(3, 15),
               QStringLiteral("진로 고민을 나눴다. 이과와 문과 사이에서 고민이 많고 부모님과도 이야기해 보기로 했다."),
               {QStringLiteral("주 2회 독서 기록 쓰기")}),
        record(QStringLiteral("c2"), QStringLiteral("counsel_parent"), QStringLiteral("학부모 상담"), march(2, 16),
               QStringLiteral("어머니와 통화. 등교 시간 지키기."), {QStringLiteral("지각하지 않기"), QStringLiteral("알림장 확인")}),
        record(QStringLiteral("c3"), QStringLiteral("counsel_student"), QStringLiteral("학생 상담"), march(1, 10),
               std::nullopt),
        record(QStringLiteral("c4-oldest"), QStringLiteral("counsel_student"), QStringLiteral("학생 상담"),
               march(1, 8), QStringLiteral("오래된 상담"), {QStringLiteral("오래된 약속")}),
        record(QStringLiteral("o1"), QStringLiteral("observation"), QStringLiteral("관찰 메모"), march(3, 11),
               QStringLiteral("쉬는 시간에 친구를 도와 교실 정리를 함께 했다. 첫 줄만 보여야 하는 긴 미리보기.")),
        record(QStringLiteral("o2"), QStringLiteral("document"), QStringLiteral("서류"), march(2, 9), QString()),
    };
    // The second reason is only spaces. The page should treat it as no reason, so that row shows
    // just its date and badge.
    const QList<CounselBriefAttendanceInput> attendance{
        {march(2, 0), QStringLiteral("late"), QStringLiteral("지각"), QStringLiteral("버스를 놓쳤어요")},
        {march(1, 0), QStringLiteral("absent"), QStringLiteral("결석"), QStringLiteral("  ")},
    };
    // One promise has a due date, shown as "3/12", and the other has none, so both forms of the
    // row are covered.
    const QList<CounselBriefPromiseInput> promises{
        {QStringLiteral("p1"), QStringLiteral("수학 오답 노트 정리"), QDate(2026, 3, 12)},
        {QStringLiteral("p2"), QStringLiteral("상담 일지 함께 보기"), std::nullopt},
    };
    CounselBriefBundle bundle;
    bundle.schedule = appointment();
    bundle.data = buildCounselBrief(QStringLiteral("st"), records, attendance, promises, 5, std::nullopt);
    return bundle;
}

// The page over a real account database, in a themed window; every
// statement run is kept.
class CounselBriefPageTest : public MirrorTest {
protected:
    // Order matters: the database has to exist before the reservation is stored, and the platform
    // and clock are set before any page or snack bar is created.
    void SetUp() override
    {
        MirrorTest::SetUp();
        // Without motion, checks made right after processing events do not depend on how far an
        // animation has run.
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        // Snack bars time out by the fixture's clock, so a test moves time itself instead of
        // waiting.
        SnackBarHost::setDefaultClock(&clock);
        window = themedWindow(QSize(1100, 900));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        // Called with each statement's SQL; returning true makes that statement fail. The text is
        // recorded before the decision, so failed writes are counted as well. The lock is needed
        // because statements may run on another thread than the test.
        failWhen = [this](const QString &sql) {
            std::lock_guard lock(m_mutex);
            m_statements.append(sql);
            return failWrites && sql.contains(QLatin1String("INSERT INTO schedules"));
        };
        // The stored reservation belongs to "s1", while the hand-made briefs say "st", so an
        // expected id tells which source a value came from. This write passes through the hook
        // too, so tests compare write counts instead of expecting zero at the start.
        ScheduleEntity schedule;
        schedule.id = QStringLiteral("sc");
        schedule.studentId = QStringLiteral("s1");
        schedule.startsAt = march(4, 14, 30);
        runCoro(set->schedules().put(schedule));
    }
    // The page goes first, while its window is alive; deleting a null pointer is fine if a test
    // already removed it. The window, with any snack bar in it, must go before the clock and
    // platform it uses are withdrawn.
    void TearDown() override
    {
        delete page;
        window.reset();
        SnackBarHost::setDefaultClock(nullptr);
        PlatformUi::setCurrent(nullptr);
        MirrorTest::TearDown();
    }

    // Builds the page's arguments around a load that stays open until the test completes the
    // pending object. Callbacks write to the log in call order, so a test can check sequence as
    // well as occurrence.
    CounselBriefPageArgs args(std::shared_ptr<BriefPending> pending)
    {
        CounselBriefPageArgs a;
        a.brief = std::make_shared<QCoro::Task<std::optional<CounselBriefBundle>>>(held(std::move(pending)));
        a.repositories = set.get();
        a.backLabel = QStringLiteral("오늘");
        // Deletion is posted, not immediate, because this runs inside the page's own click
        // handler, which still has work to do after closing.
        a.close = [this] {
            log.append(QStringLiteral("close"));
            if (page)
                page->deleteLater();
        };
        a.onOpenStudent = [this](QString id) { log.append(QStringLiteral("student ") + id); };
        a.onWriteRecord = [this](CounselBriefSchedule schedule) {
            log.append(QStringLiteral("write ") + schedule.id);
        };
        // A coroutine lambda's captures live in the closure, not in the coroutine frame. The
        // capture is read only before the co_await, and this should stay so, since a test deletes
        // the page right after starting a save.
        a.onSavePreMemo = [this](std::optional<QString> text) -> QCoro::Task<> {
            auto write = set->put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), text}}, QStringLiteral("sc"));
            co_await std::move(write);
        };
        a.openRecordDetail = [this](QWidget *, RecordQueryItem item) -> QCoro::Task<> {
            log.append(QStringLiteral("detail ") + item.id);
            co_return;
        };
        // A fixed time keeps the relative time labels the same on every run.
        a.now = [] { return march(4, 14, 0); };
        return a;
    }
    // Puts the page in the window's layout, which makes the window its parent, and lets pending
    // events settle. The fixture tracks one page at a time, so a test should dispose of the
    // previous one first.
    CounselBriefPage *open(CounselBriefPageArgs a)
    {
        page = new CounselBriefPage(std::move(a));
        window->layout()->addWidget(page);
        page->show();
        QCoreApplication::processEvents();
        return page;
    }
    // The load finishes after the page is shown, so each test using this passes through the
    // loading state before the content appears.
    CounselBriefPage *openWith(const std::optional<CounselBriefBundle> &bundle)
    {
        auto pending = std::make_shared<BriefPending>();
        open(args(pending));
        pending->succeed(bundle);
        QCoreApplication::processEvents();
        return page;
    }

    // Returns null both when the page is gone and when nothing has that name and type, so a check
    // for absence needs no separate guard.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return page ? page->findChild<T *>(name) : nullptr;
    }
    QString wordText(const QString &name) const
    {
        auto *text = find<KoreanWordText>(name);
        return text ? text->text() : QStringLiteral("<none>");
    }
    // Collects the text of the two label classes only; buttons and badges are left out. A null
    // widget gives an empty list, so a check on a missing section fails instead of crashing.
    QStringList textsIn(const QWidget *widget) const
    {
        QStringList texts;
        if (!widget)
            return texts;
        for (QWidget *child : widget->findChildren<QWidget *>()) {
            if (auto *word = qobject_cast<KoreanWordText *>(child))
                texts.append(word->text());
            else if (auto *elided = qobject_cast<ElidedText *>(child))
                texts.append(elided->text());
        }
        return texts;
    }
    // Cuts the 22-character prefix from each section's object name, so
    // "counsel-brief-section-records" yields "records". The order is that of the child widgets,
    // not of measured screen positions.
    QStringList sectionKeys() const
    {
        QStringList keys;
        for (QWidget *child : page->findChildren<QWidget *>()) {
            if (child->objectName().startsWith(QLatin1String("counsel-brief-section-")))
                keys.append(child->objectName().mid(22));
        }
        return keys;
    }
    QString snack() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host ? host->currentMessage() : QString();
    }
    // Adds one for each recorded statement that inserts into schedules, whether or not it was made
    // to fail.
    int scheduleWrites()
    {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (const QString &sql : std::as_const(m_statements))
            count += sql.contains(QLatin1String("INSERT INTO schedules"));
        return count;
    }
    // Gives std::nullopt when the memo is null and also when the reservation's row is absent.
    std::optional<QString> storedMemo()
    {
        const auto row = runCoro(set->schedules().all(true));
        for (const LocalMirrorRow &r : row)
            if (r.id == QStringLiteral("sc"))
                return r.payload.value(QStringLiteral("pre_memo")).text();
        return std::nullopt;
    }
    QPlainTextEdit *memo() const { return find<QPlainTextEdit>(QStringLiteral("desktop-counsel-prep-note")); }
    QPushButton *saveButton() const { return find<QPushButton>(QStringLiteral("desktop-counsel-prep-note-save")); }
    // Replaces the whole memo through key events, as a user would. An empty text just clears the
    // field.
    void typeMemo(const QString &text)
    {
        memo()->setFocus();
        memo()->selectAll();
        QTest::keyClick(memo(), Qt::Key_Delete);
        // Typed as one key event: QTest spells out only ASCII keys.
        if (!text.isEmpty())
            QTest::sendKeyEvent(QTest::Click, memo(), Qt::Key_unknown, text, Qt::NoModifier);
    }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
    // Becomes null by itself when the page is deleted, whether by a test or by the close callback,
    // so teardown and find() can rely on it.
    QPointer<CounselBriefPage> page;
    QStringList log;
    // Switched by the test while the statement hook may be reading it on another thread.
    std::atomic<bool> failWrites = false;

private:
    // Guards m_statements, which the hook appends to and scheduleWrites() reads.
    std::mutex m_mutex;
    QStringList m_statements;
};

} // namespace

// Units are cut off, never rounded: 30 min 59 s gives 30 minutes, and 23 h 59 min gives 23 hours.
// Less than a minute but at least a second reads "곧 시작", while 500 ms truncates to zero seconds
// and so counts as already under way, like a past start.
TEST(CounselBriefTimeLabel, WholeUnitsTruncated)
{
    const QDateTime now = march(4, 14, 0);
    const struct {
        const char *name;
        qint64 aheadMs;
        const char *label;
    } cases[] = {
        {"30 min 59 s", (30 * 60 + 59) * 1000, "30분 뒤"},
        {"59 s", 59'000, "곧 시작"},
        {"1 s", 1'000, "곧 시작"},
        {"exactly 24 h", 24 * 3600'000LL, "1일 뒤"},
        {"23 h 59 min", (23 * 60 + 59) * 60'000LL, "23시간 뒤"},
        {"1 h", 3600'000, "1시간 뒤"},
        {"0.5 s", 500, "진행 중"},
        {"now", 0, "진행 중"},
        {"past", -3600'000, "진행 중"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(counselBriefTimeLabel(now.addMSecs(c.aheadMs), now), QString::fromUtf8(c.label)) << c.name;
}

// Covers the two endings without content, a failed load and a reservation that was not found. Each
// must replace the loading state with its own message.
TEST_F(CounselBriefPageTest, FollowsTheLoadItWasGiven)
{
    const struct {
        const char *name;
        std::function<void(BriefPending &)> finish;
        const char *key;
        const char *text;
    } cases[] = {
        {"failed", [](BriefPending &p) { p.fail(std::make_exception_ptr(std::runtime_error("disk I/O error"))); },
         "counsel-brief-failed", "상담 준비 내용을 불러오지 못했어요."},
        {"none", [](BriefPending &p) { p.succeed(std::nullopt); }, "counsel-brief-none", "학생이 연결된 일정을 찾지 못했어요."},
    };
    for (const auto &c : cases) {
        // A new completion for each case, since each one is finished once.
        auto pending = std::make_shared<BriefPending>();
        open(args(pending));
        EXPECT_TRUE(page->isLoading()) << c.name;
        EXPECT_NE(find(QStringLiteral("counsel-brief-loading")), nullptr) << c.name;
        EXPECT_EQ(page->frame()->header()->backLink()->text(), QStringLiteral("← 오늘"));
        c.finish(*pending);
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->isLoading()) << c.name;
        EXPECT_TRUE(textsIn(find(QString::fromLatin1(c.key))).contains(QString::fromUtf8(c.text))) << c.name;
        EXPECT_EQ(find(QStringLiteral("counsel-brief-content")), nullptr) << c.name;
        // The spinner may be either destroyed or merely hidden, so both are accepted.
        QWidget *spinner = find(QStringLiteral("counsel-brief-loading"));
        EXPECT_TRUE(!spinner || !spinner->isVisible()) << c.name;
        delete page;
    }

    // An answer after the page is gone changes nothing.
    auto pending = std::make_shared<BriefPending>();
    open(args(pending));
    // The test still holds the completion, so the load can be finished after the page is
    // destroyed. Nothing is asserted; the test passes if resuming the load does not touch the dead
    // page.
    delete page;
    pending->succeed(fullBrief());
    QCoreApplication::processEvents();
}

TEST_F(CounselBriefPageTest, ShowsEverySectionInOrderWithItsRows)
{
    openWith(fullBrief());
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-student-name")), QStringLiteral("김하늘"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-student-meta")), QStringLiteral("2학년 3반 · 5번"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-when")), QStringLiteral("3월 4일 (수) 14:30 · 상담"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-time-label")), QStringLiteral("30분 뒤"));
    EXPECT_EQ(find(QStringLiteral("counsel-brief-empty")), nullptr);
    // Compared as a list, so a missing, extra or reordered section fails the test.
    EXPECT_EQ(sectionKeys(), (QStringList{"counsels", "promises", "records", "attendance"}));

    const QStringList counsels = textsIn(find(QStringLiteral("counsel-brief-section-counsels")));
    EXPECT_TRUE(counsels.contains(QStringLiteral("지난 상담")));
    EXPECT_TRUE(counsels.contains(QStringLiteral("2026.03.03")));
    EXPECT_FALSE(counsels.contains(QStringLiteral("오래된 상담")));
    // c3 has no preview and o2 an empty one.
    EXPECT_EQ(page->findChildren<KoreanWordText *>(QStringLiteral("counsel-brief-record-preview")).size(), 2 + 1);

    // Each promise carries the date of the record it came from: c1 gives one row dated 3/3, and c2
    // gives two dated 3/2. Nothing from c4-oldest may appear.
    QStringList promiseRows;
    for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("counsel-brief-promise")))
        promiseRows.append(textsIn(row).join(u'|'));
    EXPECT_EQ(promiseRows, (QStringList{"주 2회 독서 기록 쓰기|3/3", "지각하지 않기|3/2", "알림장 확인|3/2"}));

    // The status is drawn as a badge, which textsIn() does not collect, so its accessible name is
    // appended to the row. The blank reason leaves no gap: the second row is "2026.03.01|결석".
    QStringList attendanceRows;
    for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("counsel-brief-attendance"))) {
        auto *badge = row->findChild<desktop::DBadge *>();
        attendanceRows.append(textsIn(row).join(u'|') + u'|' + (badge ? badge->accessibleName() : QString()));
    }
    EXPECT_EQ(attendanceRows, (QStringList{"2026.03.02|버스를 놓쳤어요|지각", "2026.03.01|결석"}));

    // These are the open promises passed in separately, not the ones written in counselling
    // records. With two of them present, the line saying there are none must be absent.
    const QStringList check = textsIn(find(QStringLiteral("counsel-brief-check")));
    EXPECT_TRUE(check.contains(QStringLiteral("확인할 것")));
    EXPECT_TRUE(check.contains(QStringLiteral("수학 오답 노트 정리")));
    EXPECT_TRUE(check.contains(QStringLiteral("3/12")));
    EXPECT_TRUE(check.contains(QStringLiteral("상담 일지 함께 보기")));
    EXPECT_FALSE(check.contains(QStringLiteral("진행 중인 약속이 없어요.")));
    // The memo field is at least two lines high.
    EXPECT_GE(memo()->viewport()->height(), 2 * memo()->fontMetrics().lineSpacing());

    // Saves a picture of the page for people to look at. The result of saving is not checked, so
    // it cannot fail the test.
    const QString folder = norvash::test::screensDir();
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(QStringLiteral("counsel-brief-page.png")));
}

TEST_F(CounselBriefPageTest, EmptyAndPromiseOnlyBriefs)
{
    // With neither class nor number the student line falls back to "학생 정보", and a start equal to
    // the current time reads "진행 중".
    CounselBriefBundle empty;
    empty.schedule = appointment();
    empty.schedule.classLabel.clear();
    empty.schedule.number.reset();
    empty.schedule.startsAt = march(4, 14, 0);
    openWith(empty);
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-student-meta")), QStringLiteral("학생 정보"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-time-label")), QStringLiteral("진행 중"));
    EXPECT_EQ(textsIn(find(QStringLiteral("counsel-brief-empty"))),
              (QStringList{"아직 이 학생 기록이 없어요", "상담 전에 참고할 기록이 생기면 여기에 모아 드려요."}));
    EXPECT_EQ(sectionKeys(), QStringList());
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-no-open-promise")), QStringLiteral("진행 중인 약속이 없어요."));
    delete page;

    // One open promise is enough to suppress the empty message, although no section has rows. The
    // appointment card and both buttons must still be there.
    CounselBriefBundle promisesOnly;
    promisesOnly.schedule = appointment();
    promisesOnly.data.openPromises = {{QStringLiteral("p1"), QStringLiteral("숙제 확인"), std::nullopt}};
    openWith(promisesOnly);
    EXPECT_EQ(find(QStringLiteral("counsel-brief-empty")), nullptr);
    EXPECT_EQ(sectionKeys(), QStringList());
    EXPECT_NE(find(QStringLiteral("counsel-brief-appointment")), nullptr);
    EXPECT_NE(find(QStringLiteral("counsel-brief-open-promise-p1")), nullptr);
    EXPECT_NE(find<QPushButton>(QStringLiteral("counsel-brief-open-student")), nullptr);
    EXPECT_NE(find<QPushButton>(QStringLiteral("counsel-brief-write")), nullptr);
    delete page;

    // A reservation without a start shows its title alone and no time label.
    CounselBriefBundle noStart;
    noStart.schedule = appointment();
    noStart.schedule.startsAt = QDateTime();
    openWith(noStart);
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-when")), QStringLiteral("상담"));
    EXPECT_EQ(find(QStringLiteral("counsel-brief-time-label")), nullptr);
}

// A memo of only spaces is stored as no memo, and surrounding spaces are removed from a real one.
TEST_F(CounselBriefPageTest, MemoSavesTrimmedTextOrClearsIt)
{
    openWith(fullBrief());
    typeMemo(QStringLiteral("   "));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // Checked before any events are processed, so the save is still running and the button shows
    // its busy state.
    EXPECT_EQ(saveButton()->text(), QStringLiteral("저장 중…"));
    EXPECT_FALSE(saveButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return saveButton()->isEnabled(); }));
    EXPECT_EQ(saveButton()->text(), QStringLiteral("메모 저장"));
    EXPECT_EQ(storedMemo(), std::nullopt);
    EXPECT_EQ(snack(), QStringLiteral("사전 메모를 저장했어요."));
    // The message is still there at 3.9 s and gone at 4.1 s, which pins its lifetime to about four
    // seconds without waiting in real time.
    clock.advance(3900ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QStringLiteral("사전 메모를 저장했어요."));
    clock.advance(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QString());

    typeMemo(QStringLiteral(" 반 배정 문의 "));
    const int before = scheduleWrites();
    // Two quick clicks write once.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // The first click has already disabled the button, so this one has no effect.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return saveButton()->isEnabled(); }));
    EXPECT_EQ(scheduleWrites(), before + 1);
    EXPECT_EQ(storedMemo(), QStringLiteral("반 배정 문의"));
    // Trimming applies to the stored value only; the field keeps what was typed.
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral(" 반 배정 문의 "));
}

// After a failed write the button must become usable again and the text must remain, so the user
// can retry.
TEST_F(CounselBriefPageTest, AFailedSaveKeepsTheTextAndAClosedPageShowsNothing)
{
    openWith(fullBrief());
    failWrites = true;
    typeMemo(QStringLiteral("학부모 동석"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return saveButton()->isEnabled(); }));
    EXPECT_EQ(snack(), QStringLiteral("사전 메모를 저장하지 못했어요."));
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("학부모 동석"));
    EXPECT_EQ(storedMemo(), std::nullopt);
    // Removes the failure message, so the final check for no message can only be about the second
    // save.
    window->findChild<SnackBarHost *>()->clearAll();

    failWrites = false;
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // The page goes while the save may still be running. The wait gives the write time to finish,
    // after which no success message may appear.
    delete page;
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(snack(), QString());
}

// The page must close before the action runs, hence the ordered log. The ids come from the brief
// given to the page: "st", not the stored "s1".
TEST_F(CounselBriefPageTest, ButtonsCloseThePageThenAct)
{
    openWith(fullBrief());
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-brief-open-student")), Qt::LeftButton);
    EXPECT_EQ(log, (QStringList{"close", "student st"}));
    // Gives the closed page's posted deletion a chance to run before a second page joins the
    // window.
    QCoreApplication::processEvents();
    log.clear();

    openWith(fullBrief());
    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-brief-write")), Qt::LeftButton);
    EXPECT_EQ(log, (QStringList{"close", "write sc"}));
}

TEST_F(CounselBriefPageTest, ARecordRowOpensItsDetailUnlessTheRecordIsGone)
{
    // The rows come from the hand-made brief, but opening one looks the record up in the database.
    // Only c1 and o1, the two rows clicked below, are stored.
    for (const char *id : {"c1", "o1"}) {
        runCoro(set->put(QStringLiteral("records"),
                         {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                          {QStringLiteral("capture_source"), QStringLiteral("typed")},
                          {QStringLiteral("occurred_at"), march(3)},
                          {QStringLiteral("academic_year"), 2025},
                          {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
                          {QStringLiteral("review_state"), QStringLiteral("reviewed")},
                          {QStringLiteral("ai_fields"), Json::object()},
                          {QStringLiteral("sensitive"), false},
                          {QStringLiteral("risk_flag"), false}},
                         QString::fromLatin1(id)));
    }
    openWith(fullBrief());
    // Makes the page tall enough to give the record rows room for a direct click.
    page->resize(1000, 1600);
    QTest::mouseClick(find(QStringLiteral("counsel-brief-record-c1")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{"detail c1"});

    // The row stays on screen because the page keeps the brief it was given, so the click has to
    // notice that the stored record has been deleted.
    runCoro(set->records().softDelete(QStringLiteral("o1")));
    log.clear();
    QTest::mouseClick(find(QStringLiteral("counsel-brief-record-o1")), Qt::LeftButton);
    // Nothing can signal that a callback did not run, so the test waits a fixed time before
    // checking that the log is empty.
    QTest::qWait(100);
    EXPECT_EQ(log, QStringList());
}

TEST_F(CounselBriefPageTest, TheRegistryLoadsTheBriefAndHandsTheReservationOn)
{
    // Adds a memo and a title to the reservation from SetUp. Its start time must survive, as the
    // header below still shows 14:30.
    runCoro(set->put(QStringLiteral("schedules"),
                     {{QStringLiteral("pre_memo"), QStringLiteral("준비물")}, {QStringLiteral("title"), QStringLiteral("진로")}},
                     QStringLiteral("sc")));
    std::optional<DraftContext> handed;
    DesktopCounselBriefArgs brief;
    brief.scheduleId = QStringLiteral("sc");
    brief.repositories = set.get();
    brief.backLabel = QStringLiteral("캘린더");
    // Only logs and does not delete the page, unlike the close callback in args().
    brief.close = [this] { log.append(QStringLiteral("close")); };
    brief.startCounsel = [&handed](DraftContext context) { handed = std::move(context); };
    // Exactly 24 hours before the start, so the label reads "1일 뒤".
    brief.now = [] { return march(3, 14, 30); };
    // Kept in the fixture's pointer so the helpers and teardown work on it. The cast is unchecked
    // and depends on the registry creating this page type.
    page = static_cast<CounselBriefPage *>(DesktopPageRegistry::standard().counselBriefPage(brief));
    window->layout()->addWidget(page);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->objectName(), QStringLiteral("desktop-counsel-brief-page"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-when")), QStringLiteral("3월 4일 (수) 14:30 · 진로"));
    EXPECT_EQ(wordText(QStringLiteral("counsel-brief-time-label")), QStringLiteral("1일 뒤"));
    EXPECT_EQ(memo()->toPlainText(), QStringLiteral("준비물"));

    QTest::mouseClick(find<QPushButton>(QStringLiteral("counsel-brief-write")), Qt::LeftButton);
    EXPECT_EQ(log, QStringList{"close"});
    // The write button leads to startCounsel with a draft context taken from the stored
    // reservation. Its time is the reservation's start on 4 March, not the current time on 3
    // March.
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->scheduleId, QStringLiteral("sc"));
    EXPECT_EQ(handed->studentId, QStringLiteral("s1"));
    EXPECT_EQ(handed->studentName, QStringLiteral("학생"));
    EXPECT_EQ(handed->at, march(4, 14, 30));
    EXPECT_EQ(handed->preMemo, QStringLiteral("준비물"));
}
