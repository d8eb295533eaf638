/*
 * Checks the records page at two levels: its rules are called directly with fixed dates, and the
 * page itself runs over a real account database seeded for Thursday 5 March 2026. The fixture
 * signs up an account, writes raw rows, binds the store and then lets a test open the page, whose
 * queries, clicks and dialogs go through production code apart from a stub for text entry. Time
 * comes from a virtual clock, so search delays pass when a test advances it. Loads are
 * asynchronous: after changing a filter, a test has to settle the page before it reads the list.
 * Teardown takes the page down before the store's scope and the session it was built on.
 */
#include "RootTestSupport.h"
#include "TestPageNavigator.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "data/AppDatabase.h"
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/AllRecordsPage.h"
#include "desktop/records/AllRecordsRules.h"
#include "desktop/records/StudentPickerModal.h"
#include "domain/Entities.h"
#include "support/RecordsListClicks.h"
#include "support/CoroTest.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace norvash;
using namespace norvash::test;

namespace {

// --- the rules, without a database ----------------------------------------------------

RecordQueryItem recordsItemAt(const char *id, QDateTime at, QStringList students = {},
                              RecordKind kind = RecordKind::observation)
{
    // One list serves as both ids and names, so a test that passes students gets names equal to
    // their ids.
    RecordQueryItem item;
    item.id = QString::fromLatin1(id);
    item.kind = kind;
    item.occurredAt = std::move(at);
    item.studentIds = students;
    item.studentNames = students;
    return item;
}

// Pins the precedence: a search text wins over unassigned, unassigned over pending review, and a
// kind alone still reads the full list. The pending ids are needed in one case here, when the
// pending filter is on but the search query was chosen, because a search by itself does not tell
// which hits have pending evidence.
TEST(AllRecordsRulesTest, QueryChoiceFollowsItsOrder)
{
    struct Case {
        const char *name;
        AllRecordsFilters filters;
        RecordsQuery query;
        bool pendingIds;
    };
    // The filters are filled by position: search, kind, unassigned only, pending review only, then
    // the student id. Reordering the fields of the struct would silently change what these rows
    // mean.
    const Case cases[] = {
        {"nothing", {}, RecordsQuery::all, false},
        {"search over unassigned", {QStringLiteral("민준"), {}, true, false}, RecordsQuery::search, false},
        {"unassigned over pending", {{}, {}, true, true}, RecordsQuery::unassigned, false},
        {"pending", {{}, {}, false, true}, RecordsQuery::pendingEvidence, false},
        {"pending of a student", {{}, {}, false, true, QStringLiteral("s1")}, RecordsQuery::pendingEvidenceForStudent,
         false},
        {"pending with a search", {QStringLiteral("발표"), {}, false, true}, RecordsQuery::search, true},
        {"a kind alone", {{}, RecordKind::document}, RecordsQuery::all, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordsQueryFor(c.filters), c.query);
        EXPECT_EQ(recordsNeedsPendingIds(c.filters), c.pendingIds);
    }
}

// Ranges end on the day passed in, not at the end of the week or month. Thursday 5 March gives 2
// to 5 March for the week and 1 to 5 March for the month.
TEST(AllRecordsRulesTest, PeriodRangesEndTodayAndWeeksBeginOnMonday)
{
    const QDate thursday(2026, 3, 5);
    const QDate sunday(2026, 3, 8);
    const QDate monday(2026, 3, 9);
    using R = RecordsDayRange;
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::all, std::nullopt, thursday), std::nullopt);
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::today, std::nullopt, thursday), (R{thursday, thursday}));
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::week, std::nullopt, thursday), (R{QDate(2026, 3, 2), thursday}));
    // Sunday closes the week that began on Monday 2 March; the day after, the range shrinks to
    // Monday 9 March alone.
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::week, std::nullopt, sunday), (R{QDate(2026, 3, 2), sunday}));
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::week, std::nullopt, monday), (R{monday, monday}));
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::month, std::nullopt, thursday), (R{QDate(2026, 3, 1), thursday}));
    // A custom period without chosen days gives no range, the same result as no period at all.
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::custom, std::nullopt, thursday), std::nullopt);
    const R custom{QDate(2026, 2, 1), QDate(2026, 2, 3)};
    EXPECT_EQ(recordsPeriodRange(RecordsPeriod::custom, custom, thursday), custom);
}

// Item a is at 00:01 today and b at 23:59 the day before: two minutes apart, yet under different
// headers. Grouping goes by calendar day and not by elapsed hours, and a day without records, here
// 3 March, gets no header.
TEST(AllRecordsRulesTest, DayGroupsSplitAtMidnightAndNameTodayAndYesterday)
{
    const QDate today(2026, 3, 5);
    const QList<RecordQueryItem> items{
        recordsItemAt("a", QDateTime(today, QTime(0, 1))),
        recordsItemAt("b", QDateTime(today.addDays(-1), QTime(23, 59))),
        recordsItemAt("c", QDateTime(today.addDays(-1), QTime(8, 0))),
        recordsItemAt("d", QDateTime(today.addDays(-3), QTime(8, 0))),
    };
    const QList<AllRecordsRow> rows = recordsGroupedRows(items, today);
    QStringList seen;
    // Flattens the rows to text: a header becomes its label and count joined by a bar, a record
    // row becomes the id found through its index into the items.
    for (const AllRecordsRow &row : rows)
        seen.append(row.header ? row.label + u'|' + QString::number(row.count) : QString(items[row.item].id));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("오늘 · 3월 5일 (목)|1"), QStringLiteral("a"),
                                 QStringLiteral("어제 · 3월 4일 (수)|2"), QStringLiteral("b"), QStringLiteral("c"),
                                 QStringLiteral("3월 2일 (월)|1"), QStringLiteral("d")}));
    EXPECT_TRUE(rows.first().firstHeader);
    // The rows are header, a, header, b, c, header, d, so index 2 is the header of yesterday,
    // which must not count as the first one.
    EXPECT_FALSE(rows[2].firstHeader);
}

// Each part of the prefix ends in its own separator, so the count can be appended directly and an
// empty prefix leaves no stray dot. A range whose two ends are the same day is written as one
// date.
TEST(AllRecordsRulesTest, LabelsOfTheSummaryAndTheCustomChip)
{
    const RecordsDayRange week{QDate(2026, 3, 2), QDate(2026, 3, 5)};
    const RecordsDayRange day{QDate(2026, 3, 5), QDate(2026, 3, 5)};
    EXPECT_EQ(recordsSummaryPrefix(QStringLiteral("민준"), RecordsPeriod::week, week),
              QStringLiteral("'민준' 검색 · 이번 주 · 3월 2일 ~ 3월 5일 · "));
    EXPECT_EQ(recordsSummaryPrefix(QString(), RecordsPeriod::custom, day), QStringLiteral("날짜 · 3월 5일 · "));
    EXPECT_EQ(recordsSummaryPrefix(QString(), RecordsPeriod::all, std::nullopt), QString());
    EXPECT_EQ(recordsSummaryCount(3), QStringLiteral("기록 3건"));
    EXPECT_EQ(recordsCustomPeriodLabel(RecordsPeriod::custom, day), QStringLiteral("3월 5일 (목)"));
    EXPECT_EQ(recordsCustomPeriodLabel(RecordsPeriod::custom, week), QStringLiteral("3월 2일 ~ 3월 5일"));
    // A range is passed here too, but the chip shows it just while the period is custom; otherwise
    // it keeps its prompt.
    EXPECT_EQ(recordsCustomPeriodLabel(RecordsPeriod::all, week), QStringLiteral("날짜 고르기"));
}

// The key joins search, kind, unassigned, pending, student id, period, first day, last day and
// revision with colons. Missing values are written as null, while an empty search leaves its place
// empty. A filter left out of the key would let two different lists share one memo entry.
TEST(AllRecordsRulesTest, MemoKeyNamesEveryFilterAndTheRevision)
{
    AllRecordsFilters filters;
    filters.search = QStringLiteral("a:b");
    filters.kind = RecordKind::voiceMemo;
    filters.pendingReviewOnly = true;
    filters.period = RecordsPeriod::today;
    const RecordsDayRange today{QDate(2026, 3, 5), QDate(2026, 3, 5)};
    EXPECT_EQ(recordsMemoKey(filters, today, 7),
              QStringLiteral("a:b:voice_memo:false:true:null:today:2026-03-05:2026-03-05:7"));
    EXPECT_EQ(recordsMemoKey({}, std::nullopt, 0), QStringLiteral(":null:false:false:null:all:null:null:0"));
}

// --- the page over a real account database --------------------------------------------

using RecordsTestNavigator = test::TestPageNavigator;

// A student without a number is seeded with 0 and set to NULL by a separate statement in SetUp.
struct RecordsSeedStudent {
    const char *id;
    const char *name;
    std::optional<int> number;
};

// The page over a signed-up account of the development service in this
// process: a real account database with five students and nine records
// around Thursday 5 March 2026, 10:00 (the store's and the clock's now).
class AllRecordsPageTest : public ModalFixture {
protected:
    // The order matters: the service has to listen before the session uses its address, the
    // account has to be signed in before rows can be written, and the store is bound once the rows
    // exist. A failed ASSERT here ends SetUp early.
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1280, 800);
        navigator = new RecordsTestNavigator;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        auto *inner = new QVBoxLayout(navigator);
        inner->setContentsMargins(0, 0, 0, 0);
        // Snack bars follow the virtual clock as well. The pointer is global, so TearDown has to
        // clear it before the clock member goes.
        SnackBarHost::setDefaultClock(&clock);
        // Errors from detached tasks have no caller to report to; they are gathered here, and
        // tests check at their end that the list is empty.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        // Fails record list queries on demand, recognised by the text of their FROM clause. Other
        // statements still pass while the flag is on, so a rewritten list query with another table
        // alias would no longer trigger the fault.
        instance->statementHook = [this](const QString &sql) {
            if (failLists && sql.contains(QLatin1String("FROM records r")))
                throw std::runtime_error("list fault");
        };
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The same moment as the clock member's start. If the two differed in date, the store and
        // the page could disagree about which day is today.
        store.setNow([] { return QDateTime(QDate(2026, 3, 5), QTime(10, 0)); });
        store.setClock(clock);
        runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
        const RecordsSeedStudent students[] = {
            {"s1", "김민준", 1}, {"s3", "박하늘", 3}, {"s13", "이서연", 13}, {"s20", "최3호", 20}, {"sx", "전학생", {}},
        };
        for (const RecordsSeedStudent &seed : students)
            runCoro(repos().students().put(StudentEntity{QString::fromLatin1(seed.id), QStringLiteral("c1"),
                                                         QString::fromUtf8(seed.name), seed.number.value_or(0)}));
        // The loop above wrote 0 for the missing number; the picker test relies on a real NULL to
        // see how a student without a number is sorted.
        exec(QStringLiteral("UPDATE students SET number = NULL WHERE id = 'sx'"));
        // Newest first: what "전체" lists.
        addRecord("r-tomorrow", "voice_memo", at(6, 9, 0), nullptr, "내일 메모");
        addRecord("r-today-obs", "observation", at(5, 9, 0), "s1", "민준이 발표를 잘했다");
        addRecord("r-today-memo", "observation", at(5, 8, 0), nullptr, "민준 쉬는 시간 메모");
        // One minute past midnight on the 4th. Together with r-late, at 23:59 on the 3rd, it gives
        // two neighbours in the list that belong to different days.
        addRecord("r-early", "parent_chat", at(4, 0, 1), "s3", "학부모 대화");
        addRecord("r-parent", "counsel_parent", at(3, 15, 0), "s3", "하늘 어머니 상담");
        addRecord("r-late", "document", at(3, 23, 59), nullptr, "가정통신문");
        addRecord("r-unknown", "counsel_unknown", at(2, 10, 0), "s13", "민준 이야기가 나온 상담");
        addRecord("r-student", "counsel_student", at(2, 9, 0), "s1", "발표 연습 상담");
        // Lies before both 1 March and Monday 2 March, so the month and the week leave it out, yet
        // it falls on the first day of the range the calendar proposes.
        addRecord("r-old", "observation", QDateTime(QDate(2026, 2, 27), QTime(10, 0)), "s20", "지난달 관찰");
        // These two pending items are what the pending review filter and its badge of 2 rest on.
        addEvidence("e1", "r-today-obs", "s1");
        addEvidence("e2", "r-parent", "s3");
        // The two flags are read here, during SetUp, so a test body is too late to set them; the
        // derived fixtures do it in their constructors.
        if (withLoneCounsel)
            addRecord("r-lone-counsel", "counsel_unknown", at(1, 10, 0), nullptr, "학생이 안 붙은 상담");
        if (withSessions) {
            // The draft of this session is two spaces: present, but blank. The second session has
            // a real draft, so the pair covers both sources of the card's text.
            exec(QStringLiteral("INSERT INTO sessions (id, local_updated_at, student_id, record_id, source, status,"
                                " occurred_at, academic_year, input_text, draft_text) VALUES ('sess-1', 0, 's1',"
                                " 'r-student', 'text', 'confirmed', ?, 2025, '처음 쓴 상담 글', '  ')"),
                 {at(2, 9, 0).toSecsSinceEpoch()});
            exec(QStringLiteral("INSERT INTO sessions (id, local_updated_at, student_id, record_id, source, status,"
                                " occurred_at, academic_year, input_text, draft_text) VALUES ('sess-2', 0, 's3',"
                                " 'r-parent', 'text', 'confirmed', ?, 2025, '원문', 'AI 초안')"),
                 {at(3, 15, 0).toSecsSinceEpoch()});
        }
        // Binding follows the seeding, and SetUp does not return until the store holds all five
        // students, so tests can use names and the picker straight away.
        store.bindSession(*instance->session);
        ASSERT_TRUE(waitUntil([this] { return store.students().size() == 5; }));
    }

    // Undoes SetUp from the outside in. The page was built on the session and the store, so it
    // goes first; deleting it is harmless when a test already did, because the pointer is then
    // null.
    void TearDown() override
    {
        delete page;
        // Lets leftover events of the deleted page run while the error handler, the store and the
        // session are still there.
        QCoreApplication::processEvents();
        // The handler captures the fixture, so it must not outlive it.
        setDetachedErrorHandler(nullptr);
        // The store lets go of its account scope before the session that owns the scope is
        // destroyed.
        store.clearScope();
        instance.reset();
        SnackBarHost::setDefaultClock(nullptr);
        ModalFixture::TearDown();
    }

    static QDateTime at(int day, int hour, int minute) { return QDateTime(QDate(2026, 3, day), QTime(hour, minute)); }
    // Dereferences the session's repositories, so it needs the signed-in session that SetUp
    // asserts.
    RepositorySet &repos() { return *instance->session->repositories(); }
    // Runs raw SQL on the account database and waits for it. The values fill the question marks by
    // position, which lets tests write states and kinds without going through the repositories.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        runCoro(instance->session->scope()->database().runStatement(sql, values));
    }
    // A null student makes the record unassigned: the primary student column stays NULL and no
    // link row is written. With a student both are written, and they have to agree.
    void addRecord(const char *id, const char *kind, const QDateTime &when, const char *studentId, const char *body)
    {
        const QString record = QString::fromLatin1(id);
        exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                            " review_state, body, primary_student_id) VALUES (?, 0, ?, 'typed', ?, 2025, 'reviewed', ?, ?)"),
             {record, QString::fromLatin1(kind), when.toSecsSinceEpoch(), QString::fromUtf8(body),
              studentId ? QVariant(QString::fromLatin1(studentId)) : QVariant()});
        // The link id is derived from the record id, for example l-r-early, so one record can get
        // one link this way; a second call for the same record would repeat both ids.
        if (studentId)
            exec(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role,"
                                " link_source) VALUES (?, 0, ?, ?, 'primary', 'teacher')"),
                 {QString(QStringLiteral("l-") + record), record, QString::fromLatin1(studentId)});
    }
    // Writes a pending item, which is what makes its record count as waiting for review. The other
    // columns are the same for all items.
    void addEvidence(const char *id, const char *recordId, const char *studentId)
    {
        exec(QStringLiteral("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence,"
                            " content, review_state, occurred_at, version) VALUES (?, 0, ?, ?, 'peer', 'strength',"
                            " '내용', 'pending', 0, 1)"),
             {QString::fromLatin1(id), QString::fromLatin1(recordId), QString::fromLatin1(studentId)});
    }

    // Starts from the real wiring for a session and replaces just what a test must control or
    // watch.
    AllRecordsPageDeps deps()
    {
        AllRecordsPageDeps d = AllRecordsPageDeps::forCoordinator(*instance->session, store);
        d.clock = &clock;
        // Counts the statements the page issues; tests set the counter to zero and compare it
        // afterwards to tell a fresh load from a memoised one.
        d.statementObserver = [this](const QString &, const QVariantList &) { ++statements; };
        // Stands in for the text entry page and keeps the callback that closes it, so a test can
        // end the entry without filling in a form.
        d.textEntryPage = [this](TextEntryPageOptions options) -> QWidget * {
            auto *entry = new QWidget;
            entry->setObjectName(QStringLiteral("test-text-entry"));
            closeEntry = options.close;
            return entry;
        };
        return d;
    }
    // Adding the page to the navigator's layout gives it a parent, which then owns it. A test that
    // opens a second page deletes the first one beforehand, because the pointer tracks just the
    // latest. The result of settling is dropped here, so a page that fails to settle shows up in
    // later checks.
    AllRecordsPage *open(AllRecordsPageDeps d, DesktopRecordsPageArgs args = {})
    {
        page = new AllRecordsPage(std::move(d), std::move(args));
        navigator->layout()->addWidget(page);
        settleLoads();
        return page;
    }
    AllRecordsPage *open(DesktopRecordsPageArgs args = {}) { return open(deps(), std::move(args)); }

    // Several rounds, because handling one event can post the next. It does not wait for timers or
    // for work on other threads; use waitUntil for those.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until the list area no longer shows its progress indicator and
    // a shown list has laid out every row (the rows are measured in batches).
    bool settleLoads()
    {
        // Gives a change made just before the call the chance to take effect before the state is
        // read.
        settle();
        return waitUntil([this] {
            if (page->listState() == QLatin1String("loading"))
                return false;
            // Layout is awaited just for a visible list. The empty, error and noStore states end
            // the wait at once, since they have no rows to measure.
            return page->listState() != QLatin1String("list") || !page->listView()->isVisible() || listLaidOut();
        });
    }
    bool listLaidOut() const { return test::recordsListLaidOut(*page); }
    // Reads the records in list order, without the day headers that the list model mixes in
    // between them.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const RecordQueryItem &item : page->shownItems())
            ids.append(item.id);
        return ids;
    }
    template<typename T = QWidget>
    T *pageChild(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    DFilterChip *chip(const QString &name) const { return pageChild<DFilterChip>(name); }
    // Presses the chip through its accessible action and settles. The ASSERT leaves this helper
    // but not the calling test, so a missing chip is reported and the test goes on.
    void tap(const QString &name)
    {
        DFilterChip *found = chip(name);
        ASSERT_TRUE(found) << name.toStdString();
        found->accessiblePress();
        settleLoads();
    }
    // Joins the two labels as they read side by side; both must exist, so call it on an open page.
    QString summary() const
    {
        return pageChild<QLabel>(QStringLiteral("desktop-records-summary-prefix"))->text()
               + pageChild<QLabel>(QStringLiteral("desktop-records-summary-count"))->text();
    }
    // Gives an empty string when no empty state or title is found, so a comparison fails with a
    // readable difference instead of a crash.
    QString emptyTitle() const
    {
        auto *empty = pageChild<QWidget>(QStringLiteral("desktop-records-empty"));
        auto *title = empty ? empty->findChild<KoreanWordText *>(QStringLiteral("d-state-title")) : nullptr;
        return title ? title->text() : QString();
    }
    // In viewport coordinates, and valid just until the list scrolls or lays out again.
    QRect rowRect(const QString &recordId) const
    {
        return page->listView()->visualRect(page->listModel()->index(page->listModel()->rowOfRecord(recordId)));
    }
    // The actions are painted by the delegate and are not widgets, so their place has to be asked
    // for, using the row's current rectangle.
    QRect actionRect(const QString &recordId, AllRecordsAction action) const
    {
        const QModelIndex index = page->listModel()->index(page->listModel()->rowOfRecord(recordId));
        return page->listView()->recordsDelegate()->actionRect(index, rowRect(recordId), action);
    }
    void clickRecord(const QString &recordId, AllRecordsAction action = AllRecordsAction::open)
    {
        // As a teacher would: once the list stops moving, scroll the row into
        // view and click it where it shows.
        ASSERT_TRUE(waitUntil([this] { return listLaidOut(); })) << recordId.toStdString();
        // Scrolling comes before the rectangle is read, because it moves the row.
        page->listView()->scrollTo(page->listModel()->index(page->listModel()->rowOfRecord(recordId)));
        // To open a record, the bottom 20 pixels are cut off before the centre is taken, which
        // moves the click up by 10: a row 100 pixels high is hit near 40 instead of 50.
        const QRect rect = action == AllRecordsAction::open ? rowRect(recordId).adjusted(0, 0, 0, -20)
                                                            : actionRect(recordId, action);
        ASSERT_FALSE(rect.isEmpty()) << recordId.toStdString();
        // A click outside the visible area would miss the row and show up later as a puzzling
        // failure, so it is stopped here.
        ASSERT_TRUE(page->listView()->viewport()->rect().contains(rect.center())) << recordId.toStdString();
        // Item views take mouse events on their viewport, so the click goes there and not to the
        // view itself.
        QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    // Types each character as a key press with its text (QTest::keyClicks
    // takes ASCII only).
    static void typeText(QWidget *widget, const QString &text)
    {
        // A Hangul syllable is a single QChar, so each one arrives as one key press, without the
        // intermediate steps of an input method.
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    // A header action: the button itself or the one inside its wrapper.
    QPushButton *headerButton(const QString &name) const
    {
        // Gives null when neither name is found.
        if (auto *button = pageChild<QPushButton>(name))
            return button;
        return pageChild<QPushButton>(name + QStringLiteral("-button"));
    }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }

    bool withSessions = false;
    bool withLoneCounsel = false;
    // Flipped by the test body and read by the statement hook; being atomic, it stays well defined
    // even if statements run on another thread.
    std::atomic<bool> failLists = false;
    int statements = 0;
    // Empty until the page has asked for a text entry page; calling it earlier would throw.
    std::function<void()> closeEntry;

    // Members are destroyed in reverse order, so the service and the clock go after the session
    // and the store that were set up with them.
    RootDevService dev;
    // Advanced by hand in the tests, and the reason a delay can be checked to the millisecond.
    VirtualClock clock{QDateTime(QDate(2026, 3, 5), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    RecordsTestNavigator *navigator = nullptr;
    // Becomes null by itself when the page is destroyed, which lets tests delete the page and
    // TearDown delete it again.
    QPointer<AllRecordsPage> page;
    QStringList uncaught;
};

TEST_F(AllRecordsPageTest, FiltersChooseTheQueryAndNarrowItsList)
{
    open();
    struct Case {
        const char *name;
        std::function<void(AllRecordsPage &)> set;
        QStringList ids;
    };
    // The full list from newest to oldest; the cases below are parts of it in the same order.
    const auto all = QStringList{QStringLiteral("r-tomorrow"), QStringLiteral("r-today-obs"),
                                 QStringLiteral("r-today-memo"), QStringLiteral("r-early"),
                                 QStringLiteral("r-late"), QStringLiteral("r-parent"), QStringLiteral("r-unknown"),
                                 QStringLiteral("r-student"), QStringLiteral("r-old")};
    const Case cases[] = {
        {"everything", [](AllRecordsPage &) {}, all},
        {"a search still keeps to unassigned records",
         [](AllRecordsPage &p) {
             // Four seeded records match this search, but r-today-memo is the one among them
             // without a student. The search query is chosen, so the unassigned filter has to
             // narrow its result afterwards.
             p._toggleUnassigned();
             p.findChild<QLineEdit *>(QStringLiteral("desktop-record-search"))->setText(QStringLiteral("민준"));
             p._commitSearch();
         },
         {QStringLiteral("r-today-memo")}},
        {"unassigned", [](AllRecordsPage &p) { p._toggleUnassigned(); },
         {QStringLiteral("r-tomorrow"), QStringLiteral("r-today-memo"), QStringLiteral("r-late")}},
        {"pending review", [](AllRecordsPage &p) { p._togglePendingReview(); },
         {QStringLiteral("r-today-obs"), QStringLiteral("r-parent")}},
        {"pending review keeps only pending search hits",
         [](AllRecordsPage &p) {
             // The word is in the bodies of r-today-obs and r-student; just the first has pending
             // evidence.
             p._togglePendingReview();
             p.findChild<QLineEdit *>(QStringLiteral("desktop-record-search"))->setText(QStringLiteral("발표"));
             p._commitSearch();
         },
         {QStringLiteral("r-today-obs")}},
        {"student counselling lists all three counselling kinds",
         [](AllRecordsPage &p) { p._setKind(RecordKind::counselStudent); },
         {QStringLiteral("r-parent"), QStringLiteral("r-unknown"), QStringLiteral("r-student")}},
        {"today leaves tomorrow out", [](AllRecordsPage &p) { p._setPeriod(RecordsPeriod::today); },
         {QStringLiteral("r-today-obs"), QStringLiteral("r-today-memo")}},
        {"this week from Monday",
         [](AllRecordsPage &p) { p._setPeriod(RecordsPeriod::week); },
         {QStringLiteral("r-today-obs"), QStringLiteral("r-today-memo"), QStringLiteral("r-early"),
          QStringLiteral("r-late"), QStringLiteral("r-parent"), QStringLiteral("r-unknown"),
          QStringLiteral("r-student")}},
        {"this month", [](AllRecordsPage &p) { p._setPeriod(RecordsPeriod::month); }, all.mid(1, 7)},
    };
    // A fresh page for each case, so filters of one do not leak into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete page;
        open();
        c.set(*page);
        ASSERT_TRUE(settleLoads());
        EXPECT_EQ(shownIds(), c.ids);
    }

    delete page;
    // Opened with arguments that contradict each other: a record of student s1 cannot also be
    // unassigned, so the list ends up empty instead of one filter overriding the other.
    open(deps(), DesktopRecordsPageArgs{DesktopRecordsInitialFilter::unassigned, QStringLiteral("s1")});
    EXPECT_EQ(page->listState(), QStringLiteral("empty")) << "a chosen student with 학생 미지정";
    EXPECT_EQ(chip(QStringLiteral("desktop-records-student"))->findChildren<QWidget *>().isEmpty(), false);

    // The two view chips exclude each other; "전체" clears both.
    tap(QStringLiteral("desktop-pending-review-filter"));
    // The page was opened with the unassigned filter on, so this press has to switch that one off
    // as well.
    EXPECT_TRUE(page->filters().pendingReviewOnly);
    EXPECT_FALSE(page->filters().unassignedOnly);
    EXPECT_TRUE(chip(QStringLiteral("desktop-pending-review-filter"))->isSelected());
    EXPECT_FALSE(chip(QStringLiteral("desktop-unassigned-filter"))->isSelected());
    tap(QStringLiteral("desktop-unassigned-filter"));
    EXPECT_FALSE(page->filters().pendingReviewOnly);
    EXPECT_TRUE(page->filters().unassignedOnly);
    tap(QStringLiteral("desktop-records-view-all"));
    EXPECT_FALSE(page->filters().pendingReviewOnly || page->filters().unassignedOnly);
    EXPECT_TRUE(chip(QStringLiteral("desktop-records-view-all"))->isSelected());
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(AllRecordsPageTest, SearchCommitsOnceAfterTheLastKeyAndLoadsAreMemoised)
{
    open();
    auto *search = pageChild<QLineEdit>(QStringLiteral("desktop-record-search"));
    // What one search load costs, measured on its own.
    int oneSearch = 0;
    {
        // A separate query object with its own observer, so this measurement does not touch the
        // page's counter.
        RecordQueries queries(instance->session->scope()->sharedDatabase());
        queries.setStatementObserver([&oneSearch](const QString &, const QVariantList &) { ++oneSearch; });
        runCoro(queries.searchRecords(QStringLiteral("민준이")));
    }
    ASSERT_GT(oneSearch, 0);

    statements = 0;
    search->setFocus();
    typeText(search, QStringLiteral("민준이"));
    // One millisecond short of the delay: nothing may be queried and the filter still holds the
    // old text. The next millisecond brings the total to 220 and commits.
    clock.advance(std::chrono::milliseconds(219));
    settle();
    EXPECT_EQ(statements, 0);
    EXPECT_EQ(page->filters().search, QString());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->filters().search, QStringLiteral("민준이"));
    // Three characters were typed but the cost equals one search, so the earlier keys neither
    // loaded anything nor left a load behind.
    EXPECT_EQ(statements, oneSearch);
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("r-today-obs")});
    EXPECT_TRUE(search->actions().contains(pageChild<QAction>(QStringLiteral("desktop-record-search-clear"))));
    EXPECT_TRUE(pageChild<QAction>(QStringLiteral("desktop-record-search-clear"))->isVisible());

    // The clear button commits at once.
    pageChild<QAction>(QStringLiteral("desktop-record-search-clear"))->trigger();
    // Checked before any settling: the clear action changes the filter within the call and does
    // not wait for the delay.
    EXPECT_EQ(page->filters().search, QString());
    EXPECT_EQ(search->text(), QString());
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(shownIds().size(), 9);

    // Spaces commit as empty; the field keeps them.
    QTest::keyClicks(search, QStringLiteral("   "));
    clock.advance(AllRecordsPage::searchDelay);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->filters().search, QString());
    EXPECT_EQ(search->text(), QStringLiteral("   "));
    EXPECT_EQ(shownIds().size(), 9);

    // Kinds change the key, not the memo: coming back issues nothing.
    page->_setKind(RecordKind::document);
    ASSERT_TRUE(settleLoads());
    page->_setKind(std::nullopt);
    ASSERT_TRUE(settleLoads());
    // Both kinds have been loaded once by now. Any statement counted from here on would mean the
    // memo was missed.
    statements = 0;
    page->_setKind(RecordKind::document);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(statements, 0);
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("r-late")});

    // A store change loads again with the old list kept on screen meanwhile.
    const int revision = page->revision();
    // The revision is part of the memo key, so raising it makes the stored lists stop matching
    // without clearing them by hand.
    Q_EMIT store.changed();
    EXPECT_EQ(page->revision(), revision + 1);
    EXPECT_EQ(page->listState(), QStringLiteral("list"));
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("r-late")});
    ASSERT_TRUE(settleLoads());
    // The counter was still zero before the store changed, so whatever it shows now comes from the
    // reload.
    EXPECT_GT(statements, 0);
}

TEST_F(AllRecordsPageTest, LiteralSearchTextsAndMarkupAreTakenAsText)
{
    // Added before the page opens so that the first load sees it. The body holds characters with a
    // meaning in LIKE patterns, SQL strings and HTML.
    addRecord("r-markup", "observation", at(5, 7, 0), nullptr, "<b>100%</b> 완료_표시 \\ '인용'");
    open();
    struct Case {
        const char *text;
        QStringList ids;
    };
    // Taken as a LIKE wildcard, a percent sign or an underscore would match all ten records; a
    // single hit shows that it was searched for as a plain character.
    const Case cases[] = {
        {"%", {QStringLiteral("r-markup")}},
        {"_", {QStringLiteral("r-markup")}},
        {"\\", {QStringLiteral("r-markup")}},
        {"'", {QStringLiteral("r-markup")}},
        {"<b>", {QStringLiteral("r-markup")}},
    };
    auto *search = pageChild<QLineEdit>(QStringLiteral("desktop-record-search"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        search->setText(QString::fromUtf8(c.text));
        page->_commitSearch();
        ASSERT_TRUE(settleLoads());
        EXPECT_EQ(shownIds(), c.ids);
    }
    EXPECT_EQ(summary(), QStringLiteral("'<b>' 검색 · 기록 1건"));
    // The label repeats what the user typed, so it must not let Qt detect rich text in it, or the
    // tag would vanish from the summary.
    EXPECT_EQ(pageChild<QLabel>(QStringLiteral("desktop-records-summary-prefix"))->textFormat(), Qt::PlainText);
}

TEST_F(AllRecordsPageTest, SummaryAndEmptyStates)
{
    open();
    EXPECT_EQ(summary(), QStringLiteral("기록 9건"));
    page->findChild<QLineEdit *>(QStringLiteral("desktop-record-search"))->setText(QStringLiteral("민준"));
    page->_commitSearch();
    page->_setPeriod(RecordsPeriod::week);
    ASSERT_TRUE(settleLoads());
    // Three of the four have the name in their body: r-today-obs, r-today-memo and r-unknown. The
    // fourth, r-student, does not; it is found through its student 김민준.
    EXPECT_EQ(summary(), QStringLiteral("'민준' 검색 · 이번 주 · 3월 2일 ~ 3월 5일 · 기록 4건"));

    page->findChild<QLineEdit *>(QStringLiteral("desktop-record-search"))->setText(QStringLiteral("없는 말"));
    page->_commitSearch();
    ASSERT_TRUE(settleLoads());
    // A search and a period are both set, and the message about the period wins. Once the period
    // is wide again, the same search gives the message about the search.
    EXPECT_EQ(emptyTitle(), QStringLiteral("이 기간에는 기록이 없어요."));
    page->_setKind(RecordKind::document);
    // "기간 전체로 보기" keeps the search and the kind.
    auto *wide = pageChild<QWidget>(QStringLiteral("desktop-records-empty"))->findChild<QPushButton *>();
    ASSERT_TRUE(wide);
    ASSERT_TRUE(settleLoads());
    // Looked up again, because the reload may have replaced the empty state and the button found
    // earlier with it.
    wide = pageChild<QWidget>(QStringLiteral("desktop-records-empty"))->findChild<QPushButton *>();
    EXPECT_EQ(wide->text(), QStringLiteral("기간 전체로 보기"));
    QTest::mouseClick(wide, Qt::LeftButton);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->filters().period, RecordsPeriod::all);
    EXPECT_EQ(page->filters().search, QStringLiteral("없는 말"));
    EXPECT_EQ(page->filters().kind, RecordKind::document);
    EXPECT_EQ(emptyTitle(), QStringLiteral("검색 결과가 없어요."));

    pageChild<QAction>(QStringLiteral("desktop-record-search-clear"))->trigger();
    page->_setKind(RecordKind::parentCall);
    ASSERT_TRUE(settleLoads());
    // With neither a period nor a search, the remaining kind filter leads to the general message.
    EXPECT_EQ(emptyTitle(), QStringLiteral("조건에 맞는 기록이 없어요."));

    // A failing list shows its error; "다시 시도" loads again.
    failLists = true;
    // The error can appear just if this change queries the database; a list answered from the memo
    // would not reach the failing hook.
    page->_setKind(std::nullopt);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->listState(), QStringLiteral("error"));
    auto *error = pageChild<QWidget>(QStringLiteral("desktop-records-error"));
    EXPECT_EQ(error->findChild<KoreanWordText *>(QStringLiteral("d-state-title"))->text(),
              QStringLiteral("기록을 불러오지 못했어요."));
    // Cleared before the retry, so the same load can now succeed.
    failLists = false;
    QTest::mouseClick(error->findChild<QPushButton *>(QStringLiteral("d-state-button")), Qt::LeftButton);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->listState(), QStringLiteral("list"));
    EXPECT_EQ(shownIds().size(), 9);
}

TEST_F(AllRecordsPageTest, CustomPeriodStartsAtTheLastWeekAndClearsBackToAll)
{
    open();
    tap(QStringLiteral("desktop-records-period-custom"));
    ASSERT_TRUE(waitUntil([this] { return find<QPushButton>(QStringLiteral("d-calendar-choose")) != nullptr; }));
    // Accepts the range the calendar proposes, without picking a day.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("d-calendar-choose")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return page->filters().period == RecordsPeriod::custom; }));
    ASSERT_TRUE(settleLoads());
    // Seven days counted with today: 27 February to 5 March. That leaves out just r-tomorrow,
    // hence eight of the nine records in the summary below.
    EXPECT_EQ(page->filters().customRange, (RecordsDayRange{QDate(2026, 2, 27), QDate(2026, 3, 5)}));
    DFilterChip *custom = chip(QStringLiteral("desktop-records-period-custom"));
    EXPECT_TRUE(custom->isSelected());
    EXPECT_EQ(custom->accessibleName(), QStringLiteral("2월 27일 ~ 3월 5일"));
    EXPECT_EQ(summary(), QStringLiteral("날짜 · 2월 27일 ~ 3월 5일 · 기록 8건"));
    ASSERT_TRUE(custom->clearButton());
    QTest::mouseClick(custom->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(settleLoads());
    EXPECT_EQ(page->filters().period, RecordsPeriod::all);
    EXPECT_TRUE(chip(QStringLiteral("desktop-records-period-all"))->isSelected());
    EXPECT_EQ(chip(QStringLiteral("desktop-records-period-custom"))->accessibleName(), QStringLiteral("날짜 고르기"));
}

TEST_F(AllRecordsPageTest, WithoutAStoreTheListWaitsAndCountsAreZero)
{
    // Built without the session, so the page has no database to read although it does have the
    // demo store. Filters can still be switched; the list stays in its waiting state instead of
    // turning empty or failing.
    AllRecordsPageDeps d;
    d.store = &store;
    d.clock = &clock;
    open(std::move(d));
    EXPECT_EQ(page->listState(), QStringLiteral("noStore"));
    EXPECT_TRUE(pageChild<QLabel>(QStringLiteral("desktop-records-no-store"))->isVisible());
    tap(QStringLiteral("desktop-unassigned-filter"));
    EXPECT_TRUE(chip(QStringLiteral("desktop-unassigned-filter"))->isSelected());
    EXPECT_EQ(page->listState(), QStringLiteral("noStore"));
}

TEST_F(AllRecordsPageTest, CountsFollowAttachAndItsUndo)
{
    open();
    tap(QStringLiteral("desktop-unassigned-filter"));
    // The unassigned ones are r-tomorrow, r-today-memo and r-late. The badges load on their own,
    // so they are awaited and not read right after the list.
    ASSERT_TRUE(waitUntil([this] { return page->unassignedBadge() == 3 && page->pendingReviewBadge() == 2; }));
    // The unassigned memo offers the attach; a record with a student does not.
    tap(QStringLiteral("desktop-records-view-all"));
    AllRecordsDelegate *delegate = page->listView()->recordsDelegate();
    const auto actionsOf = [this, delegate](const char *id) {
        return delegate->actionsOf(page->listModel()->index(page->listModel()->rowOfRecord(QString::fromLatin1(id))));
    };
    EXPECT_EQ(actionsOf("r-today-obs"), QList<AllRecordsAction>{AllRecordsAction::open});
    EXPECT_EQ(actionsOf("r-today-memo"),
              (QList<AllRecordsAction>{AllRecordsAction::open, AllRecordsAction::attachStudent}));
    // Back to the unassigned list, so that attaching a student makes the record leave it and the
    // undo brings it back.
    tap(QStringLiteral("desktop-unassigned-filter"));

    clickRecord(QStringLiteral("r-today-memo"), AllRecordsAction::attachStudent);
    ASSERT_TRUE(waitUntil([this] { return find<StudentPickerModal>(QStringLiteral("student-picker")) != nullptr; }));
    auto *picker = find<StudentPickerModal>(QStringLiteral("student-picker"));
    QTest::keyClicks(picker->searchField(), QStringLiteral("3"));
    settle();
    // The digit is matched within numbers and names: s3 has number 3, s13 has 13, and s20 has 20
    // but is named 최3호.
    EXPECT_EQ(picker->shownIds(), (QStringList{QStringLiteral("s3"), QStringLiteral("s13"), QStringLiteral("s20")}));
    picker->searchField()->clear();
    settle();
    // With the search cleared, the student without a number comes before the numbered ones.
    EXPECT_EQ(picker->shownIds().first(), QStringLiteral("sx"));
    auto *row = find<QWidget>(QStringLiteral("student-picker-s1"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("김민준에게 붙였어요."));
    ASSERT_TRUE(waitUntil([this] {
        // The list reloads without a further action by the test; the attached memo is gone and the
        // two other unassigned records remain.
        return shownIds() == QStringList{QStringLiteral("r-tomorrow"), QStringLiteral("r-late")};
    }));
    ASSERT_TRUE(waitUntil([this] { return page->unassignedBadge() == 2; }));

    // "되돌리기" takes the link back.
    auto *undo = snacks()->findChild<QPushButton *>();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text(), QStringLiteral("되돌리기"));
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return shownIds().contains(QStringLiteral("r-today-memo")); }));
    ASSERT_TRUE(waitUntil([this] { return page->unassignedBadge() == 3; }));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(AllRecordsPageTest, OnlyTheCurrentFiltersListShowsAndAGonePageIsLeftAlone)
{
    open();
    // Two loads in flight: whichever ends last, the list is the current one's.
    page->_setKind(RecordKind::document);
    page->_setKind(RecordKind::parentChat);
    // Neither kind has been loaded before, so there is no memo entry to show at once.
    EXPECT_EQ(page->listState(), QStringLiteral("loading"));
    ASSERT_TRUE(settleLoads());
    // The first full list, the overtaken document list and the current one. The overtaken load
    // still ends and is kept in the memo, but it must not replace what is shown.
    ASSERT_TRUE(waitUntil([this] { return page->memoSize() == 3; }));
    settle();
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("r-early")});

    // Loads and counts still running when the page goes.
    page->_dataChanged();
    page->_setPeriod(RecordsPeriod::month);
    // Destroys the page with work in flight; a result that arrives later must find that the page
    // is gone instead of using it.
    delete page;
    settle();
    // Real time, unlike the virtual clock, so that late results can come back from the database
    // and run into the deleted page if they are going to.
    QTest::qWait(50);
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(AllRecordsPageTest, WriteChooserReloadsOnlyAfterSomethingWasWritten)
{
    open();
    const auto clickWrite = [this] {
        QTest::mouseClick(headerButton(QStringLiteral("desktop-record-write")), Qt::LeftButton);
        return waitUntil([this] { return find<QWidget>(QStringLiteral("desktop-write-choices")) != nullptr; });
    };
    // Serves as the measure throughout: a reload raises the revision by one, so an unchanged
    // number means that no reload was started.
    int revision = page->revision();

    // Dismissed: nothing happens.
    ASSERT_TRUE(clickWrite());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("desktop-write-observation")));
    EXPECT_EQ(find<QAbstractButton>(QStringLiteral("desktop-write-counsel"))->text(), QStringLiteral("글로 상담 입력"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    settle();
    EXPECT_EQ(page->revision(), revision);

    // The memo dialog closed without saving: nothing either.
    ASSERT_TRUE(clickWrite());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("desktop-write-observation")), Qt::LeftButton);
    // A modal is open but the chooser is gone, so Escape below closes the memo dialog and not the
    // chooser.
    ASSERT_TRUE(waitUntil([this] { return top() && !find<QWidget>(QStringLiteral("desktop-write-choices")); }));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    settle();
    EXPECT_EQ(page->revision(), revision);

    // The text entry page: the list loads again once it closes.
    ASSERT_TRUE(clickWrite());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("desktop-write-counsel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    EXPECT_EQ(navigator->pushed.first()->objectName(), QStringLiteral("test-text-entry"));
    EXPECT_EQ(page->revision(), revision);
    // The stub writes nothing, so closing the entry page is by itself what raises the revision.
    closeEntry();
    ASSERT_TRUE(waitUntil([this, revision] { return page->revision() == revision + 1; }));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(AllRecordsPageTest, CancellingAPhoneRelayAsksFirst)
{
    open();
    // A copy of a shown record, altered in memory to look like one waiting for the phone. The
    // database knows no such session, which is enough because the test declines before anything is
    // cancelled.
    RecordQueryItem waiting = page->shownItems().first();
    waiting.sessionId = QStringLiteral("session-1");
    waiting.recordingState = QStringLiteral("awaiting_phone");
    const int revision = page->revision();
    // The page and the item are passed as arguments and not captured: a coroutine keeps its
    // arguments in its own frame, while captures live in the lambda object, which is gone after
    // this statement.
    auto cancelling = start<bool>([](AllRecordsPage *p, RecordQueryItem item) -> QCoro::Task<bool> {
        co_await p->_cancelPhoneRelay(std::move(item));
        co_return true;
    }(page, waiting));
    ASSERT_TRUE(waitUntil([this] { return top() != nullptr; }));
    EXPECT_TRUE(top()->findChild<QWidget *>() != nullptr);
    ASSERT_TRUE(button(QStringLiteral("취소하고 삭제")));
    QStringList texts;
    // The dialog may use either kind of label for its texts, so both are gathered before the
    // wording is checked.
    for (KoreanWordText *text : top()->findChildren<KoreanWordText *>())
        texts.append(text->text());
    for (QLabel *label : top()->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("폰 받아쓰기를 취소할까요?"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요.")));
    // Declines the question. The task has to finish all the same, and the revision stays as it
    // was, so nothing was reloaded.
    QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([cancelling] { return cancelling->done; }));
    EXPECT_EQ(page->revision(), revision);
}

// The store's counselling entries of two of the records: one with a blank
// draft, one with a draft.
class AllRecordsPageSessionsTest : public AllRecordsPageTest {
protected:
    // Set in the constructor because googletest runs SetUp after it, and SetUp reads the flag
    // while seeding.
    AllRecordsPageSessionsTest() { withSessions = true; }
};

// An unassigned counselling record besides the others.
class AllRecordsPageLoneCounselTest : public AllRecordsPageTest {
protected:
    // Needed before SetUp, as with the sessions flag; the record is kept out of the shared seed
    // because it would change the counts other tests expect.
    AllRecordsPageLoneCounselTest() { withLoneCounsel = true; }
};

TEST_F(AllRecordsPageLoneCounselTest, AttachingACounsellingRecordOffersNoUndo)
{
    open();
    clickRecord(QStringLiteral("r-lone-counsel"), AllRecordsAction::attachStudent);
    ASSERT_TRUE(waitUntil([this] { return find<QWidget>(QStringLiteral("student-picker-s3")) != nullptr; }));
    auto *row = find<QWidget>(QStringLiteral("student-picker-s3"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
    ASSERT_TRUE(waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("박하늘에게 붙였어요."));
    auto *action = snacks()->findChild<QPushButton *>();
    // The snack bar may have no button at all or keep a hidden one; either way no undo is offered.
    EXPECT_TRUE(!action || !action->isVisible());
    ASSERT_TRUE(waitUntil([this] {
        // No filter is on, so the record stays in the list and the new student shows on its row.
        // The row may be missing for a moment during the reload, which counts as not yet.
        const int row = page->listModel()->rowOfRecord(QStringLiteral("r-lone-counsel"));
        const RecordQueryItem *item = row < 0 ? nullptr : page->listModel()->itemAt(row);
        return item && item->studentIds == QStringList{QStringLiteral("s3")};
    }));
}

TEST_F(AllRecordsPageSessionsTest, CounsellingCardWithABlankDraftShowsItsOriginalText)
{
    // The page reads the counselling text from the store, so both sessions must have arrived there
    // before the cards are asked.
    ASSERT_TRUE(waitUntil([this] { return store.records().size() == 2; }));
    open();
    const auto bodyOf = [this](const char *id) {
        for (const RecordQueryItem &item : page->shownItems())
            if (item.id == QLatin1String(id))
                return page->_savedCounselBody(item);
        // Same result as for a shown record without counselling text, so a misspelt id would look
        // like that case.
        return std::optional<QString>();
    };
    // The draft is two spaces, which counts as blank, so the text first entered is shown in its
    // place.
    EXPECT_EQ(bodyOf("r-student"), QStringLiteral("처음 쓴 상담 글"));
    EXPECT_EQ(bodyOf("r-parent"), QStringLiteral("AI 초안"));
    EXPECT_EQ(bodyOf("r-today-obs"), std::nullopt);
}

TEST_F(AllRecordsPageTest, RowActionsAreReachedByKeyboard)
{
    open();
    AllRecordsListView *list = page->listView();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    // The first row is a header: the first record takes the focus.
    ASSERT_EQ(page->listModel()->itemAt(list->currentIndex().row())->id, QStringLiteral("r-tomorrow"));
    // Tab moves between the actions of the current row before it leaves the list; r-tomorrow has
    // no student, so attaching comes right after opening.
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(list->recordsDelegate()->focusedAction(), AllRecordsAction::attachStudent);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return find<StudentPickerModal>(QStringLiteral("student-picker")) != nullptr; }));
    // Closing the picker without a choice has to leave the row and its focused action in place, or
    // the step back below would start from somewhere else.
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
    QTest::keyClick(list, Qt::Key_Backtab);
    EXPECT_EQ(list->recordsDelegate()->focusedAction(), AllRecordsAction::open);
}

TEST_F(AllRecordsPageTest, Screenshots)
{
    open();
    window->resize(1280, 800);
    ASSERT_TRUE(settleLoads());
    // The badges arrive after the list; without this wait the saved picture could lack them.
    ASSERT_TRUE(waitUntil([this] { return page->unassignedBadge() == 3; }));
    settle();
    EXPECT_FALSE(page->isShortLayout());
    saveRootScreen(window.get(), QStringLiteral("all-records"));
    // Row 0 is the header of tomorrow and row 1 its record, so row 2 is the header of today with
    // its two records. The text given by the model includes the count.
    EXPECT_EQ(page->listModel()->index(2).data().toString(), QStringLiteral("오늘 · 3월 5일 (목) · 2건"));

    window->resize(1280, 560);
    settle();
    // Makes sure that the window really shrank; a larger minimum height of the content would keep
    // it taller and the check for the short layout would say little.
    EXPECT_EQ(window->height(), 560);
    EXPECT_TRUE(page->isShortLayout());
    // The filter area keeps its full height in the short window, so its chips are not squeezed to
    // make room for the list.
    EXPECT_EQ(pageChild<QWidget>(QStringLiteral("desktop-records-filters"))->height(),
              pageChild<QWidget>(QStringLiteral("desktop-records-filters"))->sizeHint().height());
    saveRootScreen(window.get(), QStringLiteral("all-records-short"));
}

} // namespace
