// The 기록 tab of the students page over a real account database: the
// timeline's loads and filters, its cards and actions, the panels around it.
#include "StudentsPageFixture.h"
#include "support/CatalogueRoutes.h"

#include "desktop/students/StudentTimelineParts.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/records/RecordFilterBar.h"
#include "shared/students/StrengthConcernPane.h"
#include "shared/students/StudentPromisePane.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace norvash;
using namespace norvash::test;

namespace {

// The year is fixed at 2026 and the time is local, so a test names only month and day. Records
// left at the default 9:00 on the same day share one timestamp, and their order then depends on a
// tie-break.
QDateTime timelineAt(int month, int day, int hour = 9, int minute = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute));
}

// Student 3 has five records of five kinds with evidence of several sorts,
// six older observations, a promise, and a behaviour counselling entry.
class StudentTimelineTest : public StudentsPageTest {
protected:
    // Everything goes into the database here, before a test opens the page with openOn() or
    // open(). Rows a test adds itself must likewise come before that call, or be followed by
    // something that makes the page load again.
    void SetUp() override
    {
        StudentsPageTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so without this
        // check the inserts below would still run against a fixture that failed to come up.
        if (HasFatalFailure())
            return;
        // The dates fall day by day from 5 March to 1 March, which gives the newest-first order
        // that all() spells out. A record added here for s3 also changes all(), the expected count
        // of 11 and several filter results.
        record("r-obs", "s3", "observation", timelineAt(3, 5), "쉬는 시간에 친구를 도왔다");
        record("r-stu", "s3", "counsel_student", timelineAt(3, 4), "진로 상담");
        record("r-par", "s3", "counsel_parent", timelineAt(3, 3), "어머니와 통화");
        record("r-unk", "s3", "counsel_unknown", timelineAt(3, 2), "상담 내용");
        record("r-memo", "s3", "voice_memo", timelineAt(3, 1), "말 메모");
        // The day is 20 - i, so r-f1 lies on 19 February and r-f6 on 14 February: the numbers rise
        // as the dates fall, and the whole group sorts after the March records.
        for (int i = 1; i <= 6; ++i)
            record(QStringLiteral("r-f%1").arg(i).toLatin1().constData(), "s3", "observation", timelineAt(2, 20 - i),
                   "지난 관찰");
        // Same time as r-obs but another student: it must stay out of every list of s3, and it is
        // the whole list of s7.
        record("r-s7", "s7", "observation", timelineAt(3, 5), "다른 학생");
        // The two rows on r-obs belong to different students. The pending one is about s7, so a
        // pending-only list of s3 must leave r-obs out: the filter has to match the evidence's
        // student as well as its record.
        evidence("e-obs", "r-obs", "s3", "reviewed", "concern", "peer");
        evidence("e-obs7", "r-obs", "s7", "pending", "strength", "peer");
        evidence("e-stu", "r-stu", "s3", "reviewed", "strength", "academic");
        // One record with a pending and a reviewed row, both a strength in the peer domain. Both
        // match the peer chip, yet the list must show r-par once, and the pending row makes it the
        // one record left by pending-only.
        evidence("e-par1", "r-par", "s3", "pending", "strength", "peer");
        evidence("e-par2", "r-par", "s3", "reviewed", "strength", "peer");
        addPromise(QStringLiteral("p1"), QStringLiteral("s3"), "accepted", "open", QDate(2026, 3, 10));
        // The behaviour topic is what earns r-stu its row in the guidance section; the guidance
        // tests count on it being there.
        session("sess-beh", "r-stu", "s3", R"(["behavior"])", "직접 쓴 글", "");
    }

    // Writes the two rows that tie a record to its student: the record with its
    // primary_student_id, and a link row whose id is derived from the record's, so record ids must
    // be unique. Without a summary the column is NULL rather than an empty text, and the guidance
    // title treats that as absent.
    void record(const char *id, const char *studentId, const char *kind, const QDateTime &at, const char *body,
                const char *summary = nullptr)
    {
        exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                            " review_state, body, summary, primary_student_id) VALUES (?, 0, ?, 'typed', ?, 2025,"
                            " 'draft', ?, ?, ?)"),
             {QString::fromLatin1(id), QString::fromLatin1(kind), at.toSecsSinceEpoch(), QString::fromUtf8(body),
              summary ? QVariant(QString::fromUtf8(summary)) : QVariant(), QString::fromLatin1(studentId)});
        exec(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
                            " VALUES (?, 0, ?, ?, 'primary', 'teacher')"),
             {QStringLiteral("l-%1").arg(QString::fromLatin1(id)), QString::fromLatin1(id), QString::fromLatin1(studentId)});
    }
    // The student is given separately from the record, so a record can carry evidence about
    // someone other than its primary student, as e-obs7 does.
    void evidence(const char *id, const char *recordId, const char *studentId, const char *reviewState,
                  const char *valence, const char *domain)
    {
        exec(QStringLiteral("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence,"
                            " content, review_state, occurred_at, version) VALUES (?, 0, ?, ?, ?, ?, '내용', ?, 0, 1)"),
             {QString::fromLatin1(id), QString::fromLatin1(recordId), QString::fromLatin1(studentId),
              QString::fromLatin1(domain), QString::fromLatin1(valence), QString::fromLatin1(reviewState)});
    }
    // The input is what was typed and the draft is the generated text; the cards choose between
    // them. Topics is a JSON array passed as Latin-1, so keep it to ASCII. In the bound values it
    // comes last, after both texts, unlike in the parameter list.
    void session(const char *id, const char *recordId, const char *studentId, const char *topics, const char *input,
                 const char *draft)
    {
        exec(QStringLiteral("INSERT INTO sessions (id, local_updated_at, student_id, record_id, source, status,"
                            " occurred_at, academic_year, input_text, draft_text, topics) VALUES (?, 0, ?, ?, 'text',"
                            " 'confirmed', 0, 2025, ?, ?, ?)"),
             {QString::fromLatin1(id), QString::fromLatin1(studentId), QString::fromLatin1(recordId),
              QString::fromUtf8(input), QString::fromUtf8(draft), QString::fromLatin1(topics)});
    }

    // Uses EXPECT because a fatal assertion can't be used in a function that returns a value; a
    // test goes on even if the wait ran out. It waits for the timeline alone: the panels and the
    // evidence chips load by themselves, and tests that need them wait again.
    StudentsPage *openOn(const char *studentId)
    {
        open(args(QString::fromLatin1(studentId)));
        EXPECT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
        return page;
    }
    // The records the list shows, in order.
    QStringList cards() const
    {
        // Read from the list's own cards, not from the widget tree, so the order is the one shown.
        // Widgets that aren't record cards are skipped, and a list widget that can't be found
        // gives an empty result just as an empty timeline does.
        QStringList ids;
        auto *list = page->timelineView()->findChild<StudentTimelineCards *>(QStringLiteral("student-timeline-cards"));
        for (QWidget *widget : list ? list->cards() : QList<QWidget *>())
            if (auto *card = qobject_cast<CoreRecordCard *>(widget))
                ids.append(card->item().id);
        return ids;
    }
    CoreRecordCard *cardOf(const QString &id) const
    {
        return pageChild<CoreRecordCard>(QStringLiteral("student-record-") + id);
    }
    // A chip that isn't there counts as not selected, which lets a test poll this while the row is
    // still being built.
    bool chipSelected(const QString &name) const
    {
        auto *chip = pageChild<RecordChoiceChip>(name);
        return chip && chip->isSelected();
    }
    // Clicks the widget and waits until the list shows the answer it asked for.
    void clickAndSettle(const QString &name)
    {
        QWidget *widget = pageChild(name);
        ASSERT_TRUE(widget) << name.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
        ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); })) << name.toStdString();
    }
    // An absent text widget reads as an empty string, so comparing with a sentence also proves
    // that the widget exists.
    QString emptyText() const
    {
        auto *text = pageChild<KoreanWordText>(QStringLiteral("student-timeline-empty-text"));
        return text ? text->text() : QString();
    }
    // The eleven records SetUp gives s3, newest first. Tests compare with it for equality, so both
    // membership and order count.
    QStringList all() const
    {
        return {QStringLiteral("r-obs"), QStringLiteral("r-stu"), QStringLiteral("r-par"), QStringLiteral("r-unk"),
                QStringLiteral("r-memo"), QStringLiteral("r-f1"), QStringLiteral("r-f2"), QStringLiteral("r-f3"),
                QStringLiteral("r-f4"), QStringLiteral("r-f5"), QStringLiteral("r-f6")};
    }
};

// --- layout and screenshots ------------------------------------------------------------------

TEST_F(StudentTimelineTest, BesideTheListFrom720PixelsAndBelowItWhenNarrower)
{
    openOn("s3");
    // The pane and the guidance section change the height of the side column when they arrive, so
    // both are awaited before anything is measured or captured.
    ASSERT_TRUE(waitUntil([this] { return page->insightsPane() && !page->insightsPane()->isLoading(); }));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("student-guidance")); }));
    StudentTimelineView *view = page->timelineView();
    ASSERT_TRUE(view->isWide());
    // The measured column is two levels above side(): side() is its inner content, and its own
    // width would not be the one that sideWidth describes.
    QWidget *side = view->side()->parentWidget()->parentWidget();
    EXPECT_EQ(side->width(), StudentTimelineView::sideWidth);
    // Both positions are mapped into the view, so the difference between the column's left edge
    // and the list's right edge is the plain gap between them.
    EXPECT_EQ(side->mapTo(view, QPoint()).x() - (view->list()->mapTo(view, QPoint()).x() + view->list()->width()),
              StudentTimelineView::sideGap);
    EXPECT_EQ(cards(), all());
    EXPECT_EQ(pageChild<ElidedText>(QStringLiteral("student-timeline-count"))->text(), QStringLiteral("11"));
    EXPECT_FALSE(saveScreen(window.get(), QStringLiteral("students-timeline")).isEmpty());
    // 700 pixels lies under the 720 at which the two columns stand side by side, so the same page
    // has to switch its layout while it is open.
    window->resize(700, 800);
    settle();
    ASSERT_FALSE(view->isWide());
    // One scroll bar, the column's: the list's box grows to hold all its cards.
    QWidget *listBody = view->list()->widget();
    // The taller box comes from a later layout pass than the switch itself, so the height is
    // polled before the scroll bar is checked.
    ASSERT_TRUE(waitUntil([&] { return view->list()->height() > StudentTimelineView::narrowListHeight; }));
    settle();
    EXPECT_EQ(view->list()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(view->list()->verticalScrollBar()->isVisible());
    // The content's height depends on how its text wraps, so the needed height is asked for at the
    // viewport's present width.
    EXPECT_GE(view->list()->height(), listBody->heightForWidth(view->list()->viewport()->width()));
    // Mapped into the scrolled content rather than the view, so the result doesn't depend on how
    // far the column is scrolled.
    const int listBottom = view->list()->mapTo(view->narrowScroll()->widget(), QPoint(0, view->list()->height())).y();
    EXPECT_EQ(view->side()->mapTo(view->narrowScroll()->widget(), QPoint()).y(), listBottom + StudentTimelineView::narrowGap);
    // Down to where the list's box ends and the pane begins.
    QScrollBar *outer = view->narrowScroll()->verticalScrollBar();
    // Until the layout has given the scroll bar a range, setValue() would be clamped to 0 and the
    // screenshot would show the top again.
    ASSERT_TRUE(waitUntil([outer] { return outer->maximum() > 0; }));
    outer->setValue(outer->maximum());
    settle();
    EXPECT_FALSE(saveScreen(window.get(), QStringLiteral("students-timeline-narrow")).isEmpty());
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

// --- filters ---------------------------------------------------------------------------------

TEST_F(StudentTimelineTest, FilterChipsChangeTheFiltersTheListAndTheGeneration)
{
    // The steps below run on one page, one after another. Each starts from the filters the
    // previous step left, so moving or removing one changes what the later ones mean.
    openOn("s3");
    // The evidence chips appear separately from the timeline, and openOn() doesn't wait for them.
    ASSERT_TRUE(waitUntil([this] { return pageChild(QStringLiteral("student-evidence-all")); }));
    // Pending-only from a scrolled full list goes back to the top.
    QScrollBar *scroll = page->timelineView()->list()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([scroll] { return scroll->maximum() > 0; }));
    scroll->setValue(scroll->maximum());

    using K = RecordKind;
    // The chip to click and the whole state expected afterwards. An empty optional or a null
    // pointer says that the filter must be unset, so a filter that should have been dropped but
    // was kept is noticed too.
    struct Step {
        const char *chip;
        std::optional<RecordKind> kind;
        const char *domain;
        const char *valence;
        bool pending;
        QStringList records;
        bool allSelected;
    };
    // The student counselling chip takes in the parent and the unknown kinds as well, while the
    // parent chip further down leaves just r-par.
    const QStringList counselling{QStringLiteral("r-stu"), QStringLiteral("r-par"), QStringLiteral("r-unk")};
    // Domain, valence and pending replace one another, while the kind stays when a domain or
    // valence is chosen. For example, under student counselling the strength chip gives r-stu and
    // r-par, since r-unk has no evidence, and the peer chip then drops the strength and leaves
    // r-par. Concern gives nothing, as the one concern sits on an observation; a second tap
    // releases it. Pending clears the kind too. The "all" chip counts as selected whenever domain,
    // valence and pending are unset, whatever the kind.
    const Step steps[] = {
        {"student-evidence-pending", std::nullopt, nullptr, nullptr, true, {QStringLiteral("r-par")}, false},
        {"student-evidence-pending", std::nullopt, nullptr, nullptr, false, all(), true},
        {"record-filter-counsel_student", K::counselStudent, nullptr, nullptr, false, counselling, true},
        {"student-evidence-domain-academic", K::counselStudent, "academic", nullptr, false, {QStringLiteral("r-stu")}, false},
        {"student-evidence-strength", K::counselStudent, nullptr, "strength", false,
         {QStringLiteral("r-stu"), QStringLiteral("r-par")}, false},
        {"student-evidence-domain-peer", K::counselStudent, "peer", nullptr, false, {QStringLiteral("r-par")}, false},
        // Tapping a selected domain keeps it.
        {"student-evidence-domain-peer", K::counselStudent, "peer", nullptr, false, {QStringLiteral("r-par")}, false},
        {"student-evidence-concern", K::counselStudent, nullptr, "concern", false, {}, false},
        {"student-evidence-concern", K::counselStudent, nullptr, nullptr, false, counselling, true},
        {"record-filter-counsel_parent", K::counselParent, nullptr, nullptr, false, {QStringLiteral("r-par")}, true},
        {"student-evidence-domain-peer", K::counselParent, "peer", nullptr, false, {QStringLiteral("r-par")}, false},
        {"student-evidence-pending", std::nullopt, nullptr, nullptr, true, {QStringLiteral("r-par")}, false},
        {"student-evidence-all", std::nullopt, nullptr, nullptr, false, all(), true},
        {"record-filter-observation", K::observation, nullptr, nullptr, false,
         {QStringLiteral("r-obs"), QStringLiteral("r-f1"), QStringLiteral("r-f2"), QStringLiteral("r-f3"),
          QStringLiteral("r-f4"), QStringLiteral("r-f5"), QStringLiteral("r-f6")},
         true},
    };
    int index = 0;
    for (const Step &step : steps) {
        const QString at = QStringLiteral("step %1 %2").arg(index++).arg(QString::fromLatin1(step.chip));
        // Both counters are read before the click, so each step is checked by its own increase,
        // not by a total that depends on the steps before it.
        const int generation = page->queryGeneration();
        const int statsEntries = page->rosterStatsEntries();
        clickAndSettle(QString::fromLatin1(step.chip));
        const StudentTimelineFilters &filters = page->filters();
        EXPECT_EQ(filters.kind, step.kind) << at.toStdString();
        // Comparing optionals keeps an unset domain apart from a domain that is set to an empty
        // text.
        EXPECT_EQ(filters.domain, step.domain ? std::optional<QString>(QString::fromLatin1(step.domain)) : std::nullopt)
            << at.toStdString();
        EXPECT_EQ(filters.valence, step.valence ? std::optional<QString>(QString::fromLatin1(step.valence)) : std::nullopt)
            << at.toStdString();
        EXPECT_EQ(filters.pendingOnly, step.pending) << at.toStdString();
        EXPECT_EQ(cards(), step.records) << at.toStdString();
        EXPECT_EQ(chipSelected(QStringLiteral("student-evidence-all")), step.allSelected) << at.toStdString();
        // Exactly one step per click, even for the second tap on the peer domain, which leaves the
        // filters as they were.
        EXPECT_EQ(page->queryGeneration(), generation + 1) << at.toStdString();
        // A new generation loads the roster statistics again.
        EXPECT_EQ(page->rosterStatsEntries(), statsEntries + 1) << at.toStdString();
        // The timeline of the previous filters must not stay behind beside the new one.
        EXPECT_EQ(page->timelineEntries(), 1) << at.toStdString();
        // The index was already raised when the step's label was made, so 1 means the first step,
        // the one that started from the bottom of the list. The scroll bar was fetched before the
        // click, so this also relies on the list widget surviving the change of filters.
        if (index == 1) {
            ASSERT_TRUE(waitUntil([scroll] { return scroll->value() == 0; }));
            EXPECT_FALSE(page->showStudentRecord());
        }
    }
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(StudentTimelineTest, OneLoadPerKeyAndAnotherStudentClearsPendingOnly)
{
    openOn("s3");
    // The panes must exist before their counters can be read below.
    ASSERT_TRUE(waitUntil([this] { return page->insightsPane() && page->promisePane(); }));
    const int loads = page->timelineLoadCount();
    const int paneLoads = page->insightsPane()->loadCount();
    const int promiseLoads = page->promisePane()->loadCount();
    // Typing in the roster search rebuilds the page twice.
    QLineEdit *search = page->rosterColumn()->searchField();
    search->setFocus();
    // Typing is one rebuild and clearing is the other. Neither changes the student, the filters or
    // the generation, so the timeline's key stays the same and no new load may start.
    typeText(search, QStringLiteral("김"));
    search->clear();
    settle();
    EXPECT_EQ(page->timelineLoadCount(), loads);
    EXPECT_EQ(page->timelineEntries(), 1);
    // The strengths pane loads again at every rebuild, the promise pane does not.
    EXPECT_GE(page->insightsPane()->loadCount(), paneLoads + 2);
    // Exactly the earlier number: a rebuild keeps this pane's answer.
    EXPECT_EQ(page->promisePane()->loadCount(), promiseLoads);

    clickAndSettle(QStringLiteral("student-evidence-pending"));
    EXPECT_EQ(cards(), QStringList{QStringLiteral("r-par")});
    // If pending-only were carried over, the list of s7 would be empty, because r-s7 has no
    // evidence. Getting r-s7 therefore shows that the filter is gone, and the way back to s3 shows
    // that it isn't remembered for that student either.
    clickRow(QStringLiteral("s7"));
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
    EXPECT_TRUE(page->filters().isEmpty());
    EXPECT_EQ(cards(), QStringList{QStringLiteral("r-s7")});
    clickRow(QStringLiteral("s3"));
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
    EXPECT_EQ(cards(), all());
}

TEST_F(StudentTimelineTest, EmptyListsSayWhyAndClearingTheFiltersRestoresTheList)
{
    // With no records and no filter, the text says that nothing has been written yet and there is
    // no button to clear filters, since clearing would bring nothing back.
    openOn("s12");
    EXPECT_TRUE(cards().isEmpty());
    EXPECT_EQ(emptyText(), QStringLiteral("이 학생의 기록이 아직 없어요."));
    EXPECT_FALSE(pageChild(QStringLiteral("student-timeline-clear-filters")));

    clickRow(QStringLiteral("s3"));
    // The list must also be filled: the page may still count as settled from the empty timeline of
    // s12 right after the click.
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled() && !cards().isEmpty(); }));
    // SetUp gives s3 no document, so this chip empties the list through the filter, which calls
    // for the other text and the clear button.
    clickAndSettle(QStringLiteral("record-filter-document"));
    EXPECT_EQ(emptyText(), QStringLiteral("조건에 맞는 기록이 없어요."));
    auto *clear = pageChild<QPushButton>(QStringLiteral("student-timeline-clear-filters"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->text(), QStringLiteral("거르기 풀기"));
    clickAndSettle(QStringLiteral("student-timeline-clear-filters"));
    EXPECT_TRUE(page->filters().isEmpty());
    EXPECT_EQ(cards(), all());
    // The chip is polled because its row may be updated after the list.
    ASSERT_TRUE(waitUntil([this] { return chipSelected(QStringLiteral("student-evidence-all")); }));
}

// The same records over a catalogue that lacks one list. The list is dropped in SetUp, before
// openOn() builds the page, so the evidence row can't be built from it.
class StudentTimelineNoDomainsTest : public StudentTimelineTest {
protected:
    void SetUp() override
    {
        StudentTimelineTest::SetUp();
        if (HasFatalFailure())
            return;
        // The development service's catalogue without its evidence domains.
        dropCatalogueTaxonomyList(dev.service, "domains");
    }
};

TEST_F(StudentTimelineNoDomainsTest, WithoutDomainsTheRowExplainsAndTheKindChipsStillWork)
{
    // The row of evidence chips gives way to an explanation as a whole, so "all" is gone as well.
    // The kind chips don't depend on the domains and must still filter.
    openOn("s3");
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("student-evidence-filters-unavailable")); }));
    EXPECT_EQ(pageChild<KoreanWordText>(QStringLiteral("student-evidence-filters-unavailable"))->text(),
              QStringLiteral("갈래 설정을 불러오지 못해 갈래 필터를 사용할 수 없어요."));
    EXPECT_FALSE(pageChild(QStringLiteral("student-evidence-all")));
    clickAndSettle(QStringLiteral("record-filter-voice_memo"));
    EXPECT_EQ(cards(), QStringList{QStringLiteral("r-memo")});
}

// --- cards and the phone relay ---------------------------------------------------------------

TEST_F(StudentTimelineTest, CardsCarryTheSavedCounsellingTextAndTheRelayCancelAsksFirst)
{
    // Two records with empty bodies, so their text has to come from the session. The first has a
    // draft and shows it; the second has a draft of three spaces, which counts as blank, and falls
    // back to the typed input.
    record("r-ai", "s3", "counsel_student", timelineAt(3, 6), "");
    session("sess-ai", "r-ai", "s3", R"(["academic"])", "직접 쓴 글", "AI 초안");
    record("r-typed", "s3", "counsel_student", timelineAt(3, 6, 10), "");
    session("sess-typed", "r-typed", "s3", R"(["academic"])", "직접 쓴 글", "   ");
    // Two sessions without any text, each waiting for a recording from the phone. The service will
    // accept the cancellation of the first and refuse that of the second.
    record("r-relay", "s3", "counsel_student", timelineAt(3, 7), "폰 녹음");
    session("sess-relay", "r-relay", "s3", R"(["academic"])", "", "");
    record("r-broken", "s3", "counsel_student", timelineAt(3, 7, 10), "폰 녹음 둘");
    session("sess-broken", "r-broken", "s3", R"(["academic"])", "", "");
    // The outbox row names the session and the recording, and the session names the record. That
    // chain is how a card comes to offer the cancellation and how the request gets its recording
    // id: r-relay leads to sess-relay and on to rec-relay.
    for (const auto &[row, sessionId, recording] :
         {std::tuple{"o-relay", "sess-relay", "rec-relay"}, std::tuple{"o-broken", "sess-broken", "rec-broken"}})
        exec(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, session_id, recording_id,"
                            " upload_headers, created_at, updated_at) VALUES (?, 'awaiting_phone', '/tmp/relay.m4a', ?,"
                            " ?, '{\"_phone_relay\": true}', 1700000000, 1700000000)"),
             {QString::fromLatin1(row), QString::fromLatin1(sessionId), QString::fromLatin1(recording)});
    // Ids are noted before the answer is chosen, so a refused request shows up here too, and an
    // empty list means that nothing was sent at all.
    QStringList cancelled;
    dev.service.on("POST", QStringLiteral("/recordings/{id}/cancel"), [&cancelled](const fake::FakeRequest &request) {
        const QString id = request.params.value(QStringLiteral("id"));
        cancelled.append(id);
        if (id == QLatin1String("rec-broken"))
            return fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "오류"}});
        return fake::FakeResponse::json(200, Json::object());
    });
    // The rows above were written straight into the database after the fixture's set-up, so the
    // store's hydration runs again before the page is opened.
    runCoro(store.retryHydration());
    openOn("s3");

    struct Case {
        const char *record;
        std::optional<QString> saved;
        bool cancel;
    };
    // r-obs has no session and so no saved text, which is an empty optional, not an empty string.
    // Of these four, just the record with a waiting phone recording carries the cancel button.
    const Case cases[] = {
        {"r-ai", QStringLiteral("AI 초안"), false},
        {"r-typed", QStringLiteral("직접 쓴 글"), false},
        {"r-obs", std::nullopt, false},
        {"r-relay", QString(), true},
    };
    for (const Case &c : cases) {
        CoreRecordCard *card = cardOf(QString::fromLatin1(c.record));
        ASSERT_TRUE(card) << c.record;
        const std::optional<QString> saved = page->_savedCounselBody(card->item());
        if (c.record != std::string_view("r-relay"))
            EXPECT_EQ(saved, c.saved) << c.record;
        EXPECT_EQ(bool(card->findChild<QWidget *>(QStringLiteral("record-card-cancel"))), c.cancel) << c.record;
    }

    // "취소": nothing is sent.
    const auto pressCancel = [this](const char *record) {
        // The card and its cancel button must exist, as both are used without a check. The result
        // is true once the confirming button has appeared, so the caller can go on with the
        // dialog.
        QWidget *cancel = cardOf(QString::fromLatin1(record))->findChild<QWidget *>(QStringLiteral("record-card-cancel"));
        // A busy machine lays the list out later.
        if (!waitUntil([cancel] { return cancel->isVisible() && cancel->height() > 4; }))
            return false;
        // Clicked at its centre after it has a real height; before the layout has run, the click
        // could land outside the button.
        QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
        return waitUntil([this] { return button(QStringLiteral("취소하고 삭제")) != nullptr; });
    };
    ASSERT_TRUE(pressCancel("r-relay"));
    // The dialog's sentences are collected from both text widgets it may use, so the check doesn't
    // depend on which one shows them.
    QStringList texts;
    for (KoreanWordText *text : top()->findChildren<KoreanWordText *>())
        texts.append(text->text());
    for (QLabel *label : top()->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("폰 받아쓰기를 취소할까요?"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요.")));
    // The reference for all three answers: dismissing the dialog and a refused cancellation must
    // leave the generation here, and the accepted one must move it on.
    const int generation = page->queryGeneration();
    QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !top(); }));
    settle();
    EXPECT_TRUE(cancelled.isEmpty());
    EXPECT_EQ(page->queryGeneration(), generation);

    // A failing cancellation reaches the uncaught-error reporting and refreshes nothing.
    ASSERT_TRUE(pressCancel("r-broken"));
    QTest::mouseClick(button(QStringLiteral("취소하고 삭제")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
    // The whole list is compared, so the failure must be reported exactly once and under this
    // label.
    EXPECT_EQ(uncaught, QStringList{QStringLiteral("students cancel phone relay")});
    EXPECT_EQ(cancelled, QStringList{QStringLiteral("rec-broken")});
    EXPECT_EQ(page->queryGeneration(), generation);
    // The record stays in the list when the service refuses.
    EXPECT_TRUE(cards().contains(QStringLiteral("r-broken")));

    // "취소하고 삭제": the session's row is cancelled and the list loads again without the record.
    ASSERT_TRUE(pressCancel("r-relay"));
    QTest::mouseClick(button(QStringLiteral("취소하고 삭제")), Qt::LeftButton);
    // The three conditions are awaited together. The generation alone rises before the new answer
    // is in, and a settled page could still be the old one.
    ASSERT_TRUE(waitUntil([this, generation] { return page->queryGeneration() > generation && page->timelineSettled()
                                          && !cards().contains(QStringLiteral("r-relay")); }));
    EXPECT_EQ(cancelled, (QStringList{QStringLiteral("rec-broken"), QStringLiteral("rec-relay")}));
}

// --- opening records ---------------------------------------------------------------------------

TEST_F(StudentTimelineTest, OpeningFindsLiveRecordsAndEvidenceAndRetriesAfterAChange)
{
    // Deletion is a mark in the row, so r-gone still exists in the table and opening it by id has
    // to look at that mark.
    record("r-gone", "s3", "observation", timelineAt(3, 6), "지운 기록");
    exec(QStringLiteral("UPDATE records SET deleted_at = 1 WHERE id = 'r-gone'"));
    QStringList opened;
    // Answers for the next openings, taken from the front; when there are none, the detail reports
    // no change.
    QList<bool> answers;
    StudentsPageDeps d = deps();
    // Stands in for the detail window. It notes which record was asked for and, for a change,
    // first calls onChanged and then returns true, so the page hears of the change twice.
    d.showDesktopCoreRecordDetail = [&](QWidget *, DesktopCoreRecordDetailArgs args,
                                        std::function<void()> onChanged) -> QCoro::Task<bool> {
        opened.append(args.item.id);
        const bool changed = answers.isEmpty() ? false : answers.takeFirst();
        if (changed)
            onChanged();
        co_return changed;
    };
    QStringList evidenceOpeners;
    // The two section stubs return unnamed widgets, yet the test finds them as "support-rating-s3"
    // and "methodology-guidance-s3": the caller gives them those names.
    d.supportRatingSection = [](StudentSectionArgs args) -> QWidget * {
        auto *row = new QLabel(QStringLiteral("지원 ") + args.studentName);
        return row;
    };
    // Every build of the section is noted. At the end the list must hold s3 once, so the refreshes
    // after a change may not build the section again.
    d.methodologyGuidanceSection = [&evidenceOpeners](StudentSectionArgs args) -> QWidget * {
        evidenceOpeners.append(args.studentId);
        auto *link = new QPushButton(QStringLiteral("근거"));
        QObject::connect(link, &QPushButton::clicked, link, [open = args.openEvidence] { open(QStringLiteral("e-stu")); });
        return link;
    };
    open(std::move(d), args(QStringLiteral("s3")));
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
    EXPECT_TRUE(visible(QStringLiteral("support-rating-s3")));
    EXPECT_EQ(labelText(QStringLiteral("support-rating-s3")), QStringLiteral("지원 김하늘"));
    EXPECT_TRUE(visible(QStringLiteral("methodology-guidance-s3")));

    const int generation = page->queryGeneration();
    // A deleted record and an unknown evidence id both end quietly, without opening the detail.
    // The evidence id e-par2 is then resolved to its record, r-par, and because the detail reports
    // no change the queries stay as they are.
    runCoro(page->_openRecordId(QStringLiteral("r-gone")));
    runCoro(page->_openEvidenceId(QStringLiteral("e-unknown")));
    EXPECT_TRUE(opened.isEmpty());
    runCoro(page->_openEvidenceId(QStringLiteral("e-par2")));
    EXPECT_EQ(opened, QStringList{QStringLiteral("r-par")});
    EXPECT_EQ(page->queryGeneration(), generation);

    // The guidance notices' evidence link, a card and a guidance row open their records.
    answers = {true};
    QTest::mouseClick(pageChild(QStringLiteral("methodology-guidance-s3")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.last(), QStringLiteral("r-stu"));
    // A reported change retries the queries: once while open, once after.
    ASSERT_TRUE(waitUntil([&] { return page->queryGeneration() == generation + 2; }));
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
    // Fetched after the refresh has settled, because the refresh may replace the cards and leave
    // an earlier pointer dangling.
    CoreRecordCard *card = cardOf(QStringLiteral("r-obs"));
    // The click goes to the point (20, 20), so the card must first have been laid out large enough
    // to contain it.
    ASSERT_TRUE(waitUntil([card] { return card->height() > 40; }));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened.last(), QStringLiteral("r-obs"));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("student-guidance-row-r-stu")); }));
    QWidget *row = pageChild(QStringLiteral("student-guidance-row-r-stu"));
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 4; }));
    EXPECT_EQ(opened.last(), QStringLiteral("r-stu"));
    // Still a single build after two retries of the queries.
    EXPECT_EQ(evidenceOpeners, QStringList{QStringLiteral("s3")});
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(StudentTimelineTest, ALongRecordsCardShowsItsStartAndOpensItWhole)
{
    // A year of chat: five megabytes of text.
    QString body = QStringLiteral("\n 3월 2일 대화 ");
    const QString line = QStringLiteral("민준이가 요즘 숙제를 어려워해요. 학교에서도 한 번 살펴볼게요. ");
    // A QString takes two bytes per character, so five megabytes are 2,621,440 characters. The
    // line has 36 of them, which makes 72,817 repeats after rounding down.
    body += line.repeated((5 << 20) / 2 / line.size());
    // Inserted by hand because the kind, the capture source and the review state differ from what
    // record() writes.
    exec(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                        " review_state, body, primary_student_id) VALUES ('r-chat', 0, 'parent_chat', 'file_import', ?,"
                        " 2025, 'reviewed', ?, 's3')"),
         {timelineAt(3, 6).toSecsSinceEpoch(), body});
    exec(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
                        " VALUES ('l-chat', 0, 'r-chat', 's3', 'primary', 'teacher')"));
    // Keeps whole items, not ids, because the body handed to the detail is what matters here.
    QList<RecordQueryItem> opened;
    StudentsPageDeps d = deps();
    d.showDesktopCoreRecordDetail = [&](QWidget *, DesktopCoreRecordDetailArgs args,
                                        std::function<void()>) -> QCoro::Task<bool> {
        opened.append(args.item);
        co_return false;
    };
    open(std::move(d), args(QStringLiteral("s3")));
    ASSERT_TRUE(waitUntil([this] { return page->timelineSettled(); }));
    CoreRecordCard *card = cardOf(QStringLiteral("r-chat"));
    ASSERT_TRUE(card);
    // The card holds and shows the start of the chat only.
    EXPECT_TRUE(card->item().bodyCut);
    // The limit is on what the item holds, not on what is drawn: a card must not keep megabytes
    // for a few visible lines.
    EXPECT_LE(card->item().body->size(), 2 * CoreRecordCard::shownBodyLength);
    auto *headline = card->findChild<_HighlightedText *>(QStringLiteral("record-card-headline"));
    ASSERT_TRUE(headline);
    EXPECT_TRUE(headline->text().startsWith(QStringLiteral("3월 2일 대화 민준이가")));
    // The shown text may fall short of the limit by less than one line of 36 characters, which
    // leaves room for the dropped blanks at the start. It must also be a continuous piece of the
    // body, with no ellipsis added to the text itself.
    EXPECT_GT(headline->text().size(), CoreRecordCard::shownBodyLength - line.size());
    EXPECT_TRUE(body.contains(headline->text()));
    EXPECT_TRUE(headline->isElided());
    // The header counts it with the rest.
    ASSERT_TRUE(waitUntil([this] {
        // Eleven records from SetUp and the chat make 12; the count may arrive after the list, so
        // it is polled.
        auto *count = pageChild<ElidedText>(QStringLiteral("student-timeline-count"));
        return count && count->text() == QString::number(all().size() + 1);
    }));

    // Opened, the record has all of its body.
    ASSERT_TRUE(waitUntil([card] { return card->height() > 40; }));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.first().id, QStringLiteral("r-chat"));
    // Opening has to fetch the record again, since the card's item holds the cut text. The
    // comparison covers the leading blanks as well.
    EXPECT_FALSE(opened.first().bodyCut);
    EXPECT_EQ(opened.first().body, body);
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

TEST_F(StudentTimelineTest, ThePanesPendingEntryTurnsOnPendingOnly)
{
    openOn("s3");
    // The entry shows once the pane has loaded its own data, which openOn() doesn't wait for.
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("strength-concern-pending")); }));
    QWidget *pending = pageChild(QStringLiteral("strength-concern-pending"));
    QTest::mouseClick(pending, Qt::LeftButton, {}, pending->rect().center());
    // The click in the pane must reach the page's filters, as the chip does. The list then comes
    // down to r-par, the one record with pending evidence about s3.
    ASSERT_TRUE(waitUntil([this] { return page->filters().pendingOnly && page->timelineSettled(); }));
    EXPECT_EQ(cards(), QStringList{QStringLiteral("r-par")});
}

// --- long timelines ----------------------------------------------------------------------------

// A long timeline's cards come over several turns of the event loop. Whatever
// the teacher does between two turns, the list ends with the cards of what was
// asked last, each once and in order, and a build that was left adds nothing
// anywhere.
TEST_F(StudentTimelineTest, ALongTimelineComesOverSeveralTurnsAndWhatInterruptsItWins)
{
    QStringList older;
    // Days 30 down to 1 in January, so the ids are appended newest first and follow r-f6 of 14
    // February. The day is padded to two digits, as in r-l07. With the eleven of SetUp this makes
    // 41 records.
    for (int day = 30; day >= 1; --day) {
        const QString id = QStringLiteral("r-l%1").arg(day, 2, 10, QLatin1Char('0'));
        record(id.toLatin1().constData(), "s3", "observation", timelineAt(1, day), "지난 관찰");
        older.append(id);
    }
    const QStringList everything = all() + older;
    // r-obs is put first by hand because it has neither prefix. The loop adds the 6 February and
    // 30 January observations in their order, 37 in all.
    QStringList observations{QStringLiteral("r-obs")};
    for (const QString &id : everything)
        if (id.startsWith(QLatin1String("r-f")) || id.startsWith(QLatin1String("r-l")))
            observations.append(id);

    // Runs its step once, between two turns of the build: posted when the
    // first card goes into the list.
    class BetweenTurns final : public QObject {
    public:
        // Set before the filter is installed; it is called without a check.
        std::function<void()> step;
        bool posted = false;
        // Installed on the application, so it sees the events of widgets that don't exist yet at
        // that time. The child has only just been added and may not be fully constructed, so
        // nothing beyond its being a widget is asked.
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (!posted && event->type() == QEvent::ChildAdded && watched->objectName() == u"student-timeline-cards"
                && static_cast<QChildEvent *>(event)->child()->isWidgetType()) {
                // Set before the call is queued, so later cards don't queue the step again.
                posted = true;
                // Queued, not called: the step has to run from the event loop after the current
                // turn of the build has returned. Called right here, it would change the page in
                // the middle of inserting a card.
                QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection);
            }
            return false;
        }
    };

    struct Case {
        const char *name;
        std::function<void(StudentsPage &)> interrupt;
        QStringList expected;
    };
    // Each case gives what is done to the half-built page and the list that must come of it. The
    // first does nothing and shows that the build finishes by itself; the last asks for the same
    // records again, which must not leave any card twice.
    const Case cases[] = {
        {"nothing", [](StudentsPage &) {}, everything},
        {"another student", [this](StudentsPage &shown) { shown._selectStudent(store.studentForId(QStringLiteral("s7"))); },
         {QStringLiteral("r-s7")}},
        {"a kind filter", [](StudentsPage &shown) { shown._setKind(RecordKind::observation); }, observations},
        {"the queries again", [](StudentsPage &shown) { shown._retryQueries(); }, everything},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BetweenTurns between;
        // Stays at -1 until the step has run, which tells a step that didn't run from one that
        // found no cards.
        qsizetype cardsAtInterrupt = -1;
        between.step = [&] {
            // The step comes from the event loop, so the page could be gone by then.
            if (!page)
                return;
            cardsAtInterrupt = page->findChildren<CoreRecordCard *>().size();
            // Proves that the interruption really falls inside the build; on a finished page the
            // case would test nothing.
            EXPECT_FALSE(page->timelineSettled());
            c.interrupt(*page);
        };
        // Must be in place before openOn(), which runs the event loop while it waits and so sees
        // the first card arrive.
        QCoreApplication::instance()->installEventFilter(&between);
        openOn("s3");
        QCoreApplication::instance()->removeEventFilter(&between);
        ASSERT_TRUE(between.posted);
        ASSERT_TRUE(waitUntil([&] { return cardsAtInterrupt >= 0 && page->timelineSettled(); }));
        // The build had begun and was far from done.
        EXPECT_GT(cardsAtInterrupt, 0);
        // Between 1 and 40 of the 41 cards: the build was cut into turns and wasn't done in one
        // go.
        EXPECT_LT(cardsAtInterrupt, everything.size());
        EXPECT_EQ(cards(), c.expected);
        // Later turns change nothing: every card on the page is the list's.
        settle();
        EXPECT_EQ(cards(), c.expected);
        QStringList onPage;
        // Searched through the whole page, so a card added by the abandoned build outside the list
        // would be found too.
        for (CoreRecordCard *card : page->findChildren<CoreRecordCard *>())
            onPage.append(card->item().id);
        EXPECT_EQ(onPage, c.expected);
        EXPECT_EQ(pageChild<ElidedText>(QStringLiteral("student-timeline-count"))->text(),
                  QString::number(c.expected.size()));
        // Each case needs a fresh page whose build starts from nothing, so this one goes before
        // the next is opened, and settle() lets its remaining events run.
        delete page;
        settle();
    }
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

// --- pieces ------------------------------------------------------------------------------------

TEST(StudentTimelineRules, GuidanceTitlesAndOrder)
{
    // An empty optional and a blank text are different inputs here, and the title has to treat
    // them alike.
    const auto item = [](const char *id, QDateTime at, std::optional<QString> summary, std::optional<QString> extraction,
                         std::optional<QString> body) {
        RecordQueryItem record;
        record.id = QString::fromLatin1(id);
        record.occurredAt = at;
        record.summary = std::move(summary);
        record.extractionSummary = std::move(extraction);
        record.body = std::move(body);
        return record;
    };
    const QDateTime at = timelineAt(3, 4);
    struct Case {
        RecordQueryItem record;
        const char *title;
    };
    // The first text that isn't blank wins, in the order summary, extraction, body. It is returned
    // as it stands, so " 추출 " keeps its spaces. A no-break space and a byte order mark count as
    // blank, which sends case c on to the body; when nothing is left, a fixed sentence takes its
    // place.
    const Case cases[] = {
        {item("a", at, QStringLiteral("요약"), QStringLiteral("추출"), QStringLiteral("본문")), "요약"},
        {item("b", at, std::nullopt, QStringLiteral(" 추출 "), QStringLiteral("본문")), " 추출 "},
        {item("c", at, std::nullopt, QStringLiteral("\u00A0\uFEFF"), QStringLiteral("본문")), "본문"},
        {item("d", at, std::nullopt, std::nullopt, QStringLiteral("  ")), "내용을 확인해 주세요."},
        {item("e", at, std::nullopt, std::nullopt, std::nullopt), "내용을 확인해 주세요."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(studentGuidanceTitle(c.record), QString::fromUtf8(c.title)) << c.record.id.toStdString();

    // Newest first, and by id where the times are equal: c is a day later, then a comes before b
    // although it was passed in last.
    const QList<RecordQueryItem> sorted = studentGuidanceOrder(
        {item("b", at, {}, {}, {}), item("c", at.addDays(1), {}, {}, {}), item("a", at, {}, {}, {})});
    QStringList ids;
    for (const RecordQueryItem &record : sorted)
        ids.append(record.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));

    StudentTimelineFilters none;
    StudentTimelineFilters emptyDomain;
    // Sets the domain to an empty text, which is not the same as leaving it unset. Were both to
    // give one key, a list loaded for one could be shown for the other.
    emptyDomain.domain = QString();
    StudentTimelineFilters pending;
    pending.pendingOnly = true;
    EXPECT_NE(studentTimelineKey(QStringLiteral("s"), none, 0), studentTimelineKey(QStringLiteral("s"), emptyDomain, 0));
    EXPECT_NE(studentTimelineKey(QStringLiteral("s"), none, 0), studentTimelineKey(QStringLiteral("s"), pending, 0));
    // The generation is part of the key, which is how a retry with the same student and filters
    // leads to a new load.
    EXPECT_NE(studentTimelineKey(QStringLiteral("s"), none, 0), studentTimelineKey(QStringLiteral("s"), none, 1));
    EXPECT_EQ(studentTimelineKey(QStringLiteral("s"), pending, 2), studentTimelineKey(QStringLiteral("s"), pending, 2));
}

TEST_F(StudentTimelineTest, GuidanceRowsAndAFailingListThatHidesTheSection)
{
    // Same time as r-stu, so the id decides and r-late comes first. Its body is empty and its
    // title has to come from the summary.
    record("r-late", "s3", "counsel_student", timelineAt(3, 4), "", "요약 있음");
    session("sess-late", "r-late", "s3", R"(["school_life"])", "", "");
    // The newest of the three, with a body of spaces and no summary, so it heads the section under
    // the fixed sentence.
    record("r-none", "s3", "counsel_student", timelineAt(3, 8), "   ");
    session("sess-none", "r-none", "s3", R"(["behavior", "peer"])", "", "");
    openOn("s3");
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("student-guidance")); }));
    auto *section = pageChild<StudentGuidanceSection>(QStringLiteral("student-guidance"));
    EXPECT_EQ(section->recordIds(), (QStringList{QStringLiteral("r-none"), QStringLiteral("r-late"), QStringLiteral("r-stu")}));
    QStringList titles;
    QStringList dates;
    for (const QString &id : section->recordIds()) {
        QWidget *row = section->findChild<QWidget *>(QStringLiteral("student-guidance-row-") + id);
        titles.append(row->findChild<KoreanWordText *>(QStringLiteral("student-guidance-row-title"))->text());
        dates.append(row->findChild<ElidedText *>(QStringLiteral("student-guidance-row-date"))->text());
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("내용을 확인해 주세요."), QStringLiteral("요약 있음"),
                                   QStringLiteral("진로 상담")}));
    EXPECT_EQ(dates, (QStringList{QStringLiteral("2026.03.08"), QStringLiteral("2026.03.04"), QStringLiteral("2026.03.04")}));

    // The task is made by calling the coroutine on the spot. The co_return after the throw is not
    // reached, but it is what makes the lambda a coroutine: the exception is then kept in the task
    // and reaches the section instead of this test.
    StudentGuidanceSection failing(
        []() -> QCoro::Task<QList<RecordQueryItem>> {
            throw std::runtime_error("guidance fault");
            co_return {};
        }(),
        [](QString) {});
    // A failed load must count as settled too, or a caller that waits for the section would wait
    // in vain.
    ASSERT_TRUE(waitUntil([&failing] { return failing.isSettled(); }));
    EXPECT_TRUE(failing.isHidden());
    EXPECT_TRUE(failing.recordIds().isEmpty());
}

TEST(StudentTimelineFallbacks, PromiseCardAndInsightsPlaceholder)
{
    auto window = themedWindow(QSize(400, 600));
    const auto promise = [](const char *id, const char *review, const char *status, std::optional<QDate> due) {
        PromiseQueryItem item;
        item.id = QString::fromLatin1(id);
        item.content = QStringLiteral("약속 ") + item.id;
        item.reviewState = QString::fromLatin1(review);
        item.status = QString::fromLatin1(status);
        if (due)
            item.dueOn = QDateTime(*due, QTime(0, 0));
        return item;
    };
    // A cancelled promise (c) and a dismissed suggestion (d) are left out. A suggestion not yet
    // decided on (b) and a finished promise (e) stay, and the order given is kept.
    const QList<PromiseQueryItem> shown = studentPromiseCardItems(
        {promise("a", "accepted", "open", QDate(2026, 3, 9)), promise("b", "suggested", "open", std::nullopt),
         promise("c", "accepted", "canceled", std::nullopt), promise("d", "dismissed", "open", std::nullopt),
         promise("e", "accepted", "done", std::nullopt)});
    QStringList ids;
    for (const PromiseQueryItem &item : shown)
        ids.append(item.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("e")}));

    auto *layout = new QVBoxLayout(window.get());
    // Takes a and b, one with a due date and one without, so the count reads 2.
    auto *card = new _PromiseCard(shown.mid(0, 2));
    auto *empty = new _PromiseCard({});
    auto *insights = new _InsightsPlaceholder;
    // The layout belongs to the window, so adding the widgets makes them its children and they are
    // deleted with it.
    layout->addWidget(card);
    layout->addWidget(empty);
    layout->addWidget(insights);
    window->show();
    EXPECT_EQ(card->findChild<ElidedText *>(QStringLiteral("student-promise-count"))->text(), QStringLiteral("2건"));
    // The date is looked up inside the row of promise a, so it can't be taken from another row.
    EXPECT_EQ(card->findChild<QWidget *>(QStringLiteral("student-promise-a"))
                  ->findChild<ElidedText *>(QStringLiteral("student-promise-due"))
                  ->text(),
              QStringLiteral("2026.03.09"));
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("student-promise-open")));
    EXPECT_EQ(empty->findChild<ElidedText *>(QStringLiteral("student-promise-count"))->text(), QStringLiteral("없음"));
    EXPECT_EQ(empty->findChild<KoreanWordText *>(QStringLiteral("student-promise-empty"))->text(),
              QStringLiteral("아직 확인할 약속이 없어요."));
    QStringList texts;
    for (KoreanWordText *text : insights->findChildren<KoreanWordText *>())
        texts.append(text->text());
    // Compared as a whole list, so a missing, extra or reordered sentence fails.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("강점과 걱정"), QStringLiteral("기록이 쌓이면 정리해 드려요."),
                                  QStringLiteral("선생님이 확인한 내용만 자료에 반영됩니다.")}));
    saveScreen(window.get(), QStringLiteral("students-timeline-fallbacks"));
}

} // namespace
