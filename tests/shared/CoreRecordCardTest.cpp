// The record card over records read back through RecordQueries from a signed-in
// account's database (seeded as the development service would sync them):
// student line and badges on and off a timeline, its actions, the record
// number behind the catalogue switch, the date label's share of the width.
#include "DevServiceAccount.h"

#include "account/session/SessionCoordinator.h"
#include "data/RecordQueries.h"
#include "domain/RecordLabels.h"
#include "gallery/RecordWidgetsGallery.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/session/SharedSession.h"
#include "ui/KitText.h"
#include "ui/PhoneKit.h"
#include "ui/UiTestSupport.h"

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

using test::runCoro;

// The base class supplies a signed-in account, its clock and a service; seed() writes rows into
// that account's database and reads them back into `items`. Tests take a record from there, change
// a copy where they need a state that was not seeded, and pass it to showCard(), which keeps every
// window until TearDown. Clicks on a card's body are counted in `taps`.
class CoreRecordCardTest : public test::DevServiceAccountTest {
protected:
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the check is needed
        // here: seeding uses the session, which may not exist after a failure.
        if (!HasFatalFailure())
            seed();
    }

    void TearDown() override
    {
        // The cards go before the base class takes down the session, since the windows were given
        // a plain pointer to its coordinator.
        windows.clear();
        DevServiceAccountTest::TearDown();
    }

    // Waits for the coroutine to finish, so the row is stored when this returns and rows can be
    // written in order of dependence.
    void put(const char *table, const char *id, Json columns)
    {
        runCoro(gallery::putServerRow(instance->session->scope()->repositories(), QString::fromLatin1(table),
                                      QString::fromLatin1(id), std::move(columns), clock.now()));
    }

    // The columns shared by all seeded records; seed() adds the rest. The time is written in UTC:
    // 23:59 on 31 December in a UTC+9 zone becomes 2024-12-31T14:59:00.000Z, the time the evidence
    // rows carry. A null body is stored as JSON null, not as an empty string.
    static Json record(const char *kind, const QDateTime &at, const char *body, bool risk)
    {
        return Json{{"kind", kind},
                    {"capture_source", "typed"},
                    {"occurred_at", at.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                    {"academic_year", 2024},
                    {"body", body ? Json(body) : Json(nullptr)},
                    {"review_state", "reviewed"},
                    {"ai_fields", Json::object()},
                    {"sensitive", false},
                    {"risk_flag", risk}};
    }

    // Rows are written after the ones they refer to: class, students, record, then links and
    // evidence. The three records differ in their students: r-two has two, r-one has one and
    // r-none has none.
    void seed()
    {
        put("classes", "c1", Json{{"academic_year", 2024}, {"grade", 3}, {"name", "3-2"}});
        put("students", "s1", Json{{"class_id", "c1"}, {"name", "김하늘"}, {"number", 4}});
        put("students", "s2", Json{{"class_id", "c1"}, {"name", "이도윤"}, {"number", 17}});
        // The full record: period, summary, record number, primary student and the risk flag are
        // all set, so tests can look for each part on one card.
        Json two = record("counsel_student", QDateTime(QDate(2024, 12, 31), QTime(23, 59)),
                          "하늘이와 도윤이가 쉬는 시간에 다툰 일을 이야기함.", true);
        two["period"] = 7;
        two["summary"] = "쉬는 시간 다툼을 서로 사과하기로 함";
        two["record_no"] = "2024-0012";
        two["primary_student_id"] = "s1";
        put("records", "r-two", two);
        put("record_students", "l1", Json{{"record_id", "r-two"}, {"student_id", "s1"}, {"role", "primary"}, {"link_source", "teacher"}});
        put("record_students", "l2", Json{{"record_id", "r-two"}, {"student_id", "s2"}, {"role", "mentioned"}, {"link_source", "teacher"}});
        // Both items belong to s1 and differ only in id and valence, which gives the card one
        // strength badge and one concern badge.
        for (const auto &[id, valence] : {std::pair("e1", "strength"), std::pair("e2", "concern")})
            put("evidence_items", id,
                Json{{"record_id", "r-two"}, {"student_id", "s1"}, {"domain", "social"}, {"valence", valence},
                     {"content", "근거"}, {"review_state", "reviewed"}, {"stale", false}, {"purged", false},
                     {"occurred_at", "2024-12-31T14:59:00.000Z"}, {"created_at", "2025-01-01T00:00:00.000Z"}});
        // An hour before the fixture's clock, and r-none ten minutes before it, so both times
        // follow that clock and not the real one.
        put("records", "r-one", record("observation", clock.now().addSecs(-3600), "혼자 있는 기록", false));
        put("record_students", "l3", Json{{"record_id", "r-one"}, {"student_id", "s1"}, {"role", "primary"}, {"link_source", "teacher"}});
        put("records", "r-none", record("observation", clock.now().addSecs(-600), "학생 없는 기록", false));

        // The cards get items built by the real query, with names and badges joined from several
        // tables, and not ones put together by hand.
        const QList<RecordQueryItem> all =
            runCoro(RecordQueries(instance->session->scope()->sharedDatabase()).allRecords());
        for (const RecordQueryItem &item : all)
            items.insert(item.id, item);
        // A failure here is fatal for SetUp too, so no test runs on default items that
        // items.value() would return for a missing id.
        ASSERT_EQ(items.size(), 3);
    }

    // A shown window holding one card; `provided`: the window provides the
    // session coordinator.
    CoreRecordCard *showCard(const RecordQueryItem &item, CoreRecordCardOptions options = {}, bool provided = true,
                             int width = 420, AppFontSize step = AppFontSize::step3)
    {
        auto window = test::themedWindow(QSize(width, 400), step);
        // Provided before the card is made, so the card can find the coordinator from the start.
        // Without it the card has no catalogue to ask and hides the record number.
        if (provided)
            SharedSession::provide(window.get(), instance->session.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // `options` is a copy, so the caller can use its own object for several cards.
        options.clock = &clock;
        auto *card = new CoreRecordCard(item, [this] { ++taps; }, options);
        layout->addWidget(card);
        // The stretch takes the spare height, so the card keeps its own height, while without
        // margins it gets the full width of the window.
        layout->addStretch(1);
        EXPECT_TRUE(test::showAndWait(window.get()));
        // A window of another text size rebuilds the card once it is shown.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Keeping the window keeps the returned card alive until TearDown; a test may hold several
        // cards at once.
        windows.push_back(std::move(window));
        return card;
    }

    // Reads the accessible names in the order of the badges. A card without the badge row and one
    // with an empty row both give an empty list.
    static QStringList badgeLabels(const CoreRecordCard *card)
    {
        QStringList labels;
        if (const QWidget *badges = card->findChild<QWidget *>(QStringLiteral("record-card-badges")))
            for (const auto *badge : badges->findChildren<ui::phone::DBadge *>())
                labels.append(badge->accessibleName());
        return labels;
    }

    QHash<QString, RecordQueryItem> items;
    std::vector<std::unique_ptr<QWidget>> windows;
    // Shared by every card of a test and not reset between them, so a later check expects the
    // running total.
    int taps = 0;
};

TEST_F(CoreRecordCardTest, StudentLineAndBadgesFollowTheFocusStudent)
{
    // A focus student is left out of the line and the others follow after "함께"; if nobody is left
    // there is no line at all. With a focus the strength and concern badges go too, and only the
    // risk badge stays.
    const struct {
        const char *record;
        std::optional<QString> focus;
        std::optional<QString> line;
        QStringList badges;
    } cases[] = {
        {"r-two", std::nullopt, QStringLiteral("김하늘 · 이도윤"),
         {QStringLiteral("강점"), QStringLiteral("걱정"), QStringLiteral("위험 기록")}},
        {"r-two", QStringLiteral("s1"), QStringLiteral("함께 이도윤"), {QStringLiteral("위험 기록")}},
        {"r-two", QStringLiteral("s2"), QStringLiteral("함께 김하늘"), {QStringLiteral("위험 기록")}},
        {"r-one", QStringLiteral("s1"), std::nullopt, {}},
        {"r-one", std::nullopt, QStringLiteral("김하늘"), {}},
        {"r-none", std::nullopt, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.record) + " focus " + c.focus.value_or(QStringLiteral("-")).toStdString());
        CoreRecordCardOptions options;
        options.focusStudentId = c.focus;
        const CoreRecordCard *card = showCard(items.value(QString::fromLatin1(c.record)), options);
        const auto *line = card->findChild<_HighlightedText *>(QStringLiteral("record-card-students"));
        // A missing widget becomes nullopt, so an absent line is told apart from an empty one.
        EXPECT_EQ(line ? std::optional<QString>(line->text()) : std::nullopt, c.line);
        EXPECT_EQ(badgeLabels(card), c.badges);
    }

    // A name whose id is missing counts as another student.
    RecordQueryItem partial = items.value(QStringLiteral("r-two"));
    // Only the ids are cut down to s1 while the names stay as they were, so 이도윤 has a name without
    // an id and must still be listed.
    partial.studentIds = {QStringLiteral("s1")};
    EXPECT_EQ(CoreRecordCard::_studentLine(partial, QStringLiteral("s1")), QStringLiteral("함께 이도윤"));
}

TEST_F(CoreRecordCardTest, HeadlineSummaryAndPreviewOfASearch)
{
    CoreRecordCardOptions options;
    options.searchQuery = QStringLiteral("도윤");
    const CoreRecordCard *card = showCard(items.value(QStringLiteral("r-two")), options);
    EXPECT_EQ(card->status(), std::nullopt);
    // The record's own summary is the headline; the body is left to the preview.
    EXPECT_EQ(card->headline(), QStringLiteral("쉬는 시간 다툼을 서로 사과하기로 함"));
    // The own summary: no "AI" badge.
    EXPECT_EQ(card->findChild<QWidget *>(QStringLiteral("record-card-ai")), nullptr);
    // The query is in the body, not in the summary: the body shows, with the hit bold.
    const auto *preview = card->findChild<_HighlightedText *>(QStringLiteral("record-card-preview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisibleTo(card->window()));
    // "도윤" occurs once in the seeded body, so there is a single bold run.
    EXPECT_EQ(preview->boldRuns().size(), 1);
    const auto *students = card->findChild<_HighlightedText *>(QStringLiteral("record-card-students"));
    ASSERT_NE(students, nullptr);
    // In "김하늘 · 이도윤" the first name takes positions 0 to 2, the separator with its blanks 3 to 5
    // and 이 position 6, so the hit starts at 7 and is 2 long.
    EXPECT_EQ(students->boldRuns(), (QList<std::pair<qsizetype, qsizetype>>{{7, 2}}));
}

TEST_F(CoreRecordCardTest, PreviewShowsOnlyWhatTheSummaryDoesNotSay)
{
    const TextStyle style;
    const QString longBody = QStringLiteral("모둠 활동에서 의견을 정리해 발표했고, 발표가 끝난 뒤에는 다른 모둠의 "
                                            "발표를 듣고 질문도 두 가지나 했다. 수업이 끝난 뒤에도 남아서 정리를 도왔다.");
    // With a query the place of the hit decides: found only in the body, even a short body shows;
    // found in the summary as well, it does not. Without a query the body has to be long and say
    // more than the summary, so a body that lacks only the final "!" stays hidden.
    const struct {
        const char *name;
        QString body;
        QString summary;
        std::optional<QString> query;
        bool show;
    } cases[] = {
        {"query only in the body", QStringLiteral("짧은 본문 발표"), QStringLiteral("요약"), QStringLiteral("발표"), true},
        {"query in both", QStringLiteral("짧은 본문 발표"), QStringLiteral("발표 요약"), QStringLiteral("발표"), false},
        {"nearly the summary", longBody, longBody + QStringLiteral("!"), std::nullopt, false},
        {"short body", QStringLiteral("짧은 본문"), QStringLiteral("요약"), std::nullopt, false},
        {"body of more than two lines", longBody, QStringLiteral("요약"), std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the rule directly, without a window. Style and the width of 240 are the same for
        // all cases, so only the texts and the query make the difference.
        EXPECT_EQ(CoreRecordCard::_showPreview(c.body, style, c.summary, 240, c.query), c.show);
    }
}

// A card shows two lines of a body: of a record of a megabyte it lays out and
// keeps only the start, and a search word at its very end still shows the
// preview under the summary.
TEST_F(CoreRecordCardTest, ALongBodyIsShownFromItsStartOnly)
{
    RecordQueryItem item = items.value(QStringLiteral("r-two"));
    const QString line = QStringLiteral("[김하늘 엄마] [오후 2:05] 선생님 오늘 하늘이가 조금 힘들어 보였어요.\n");
    // The body starts with a line break and blanks, yet the shown text is expected to begin with
    // the first real words.
    QString body = QStringLiteral("\n  ");
    // 1 << 20 is 1,048,576 characters; the loop stops at the first whole line that reaches it.
    while (body.size() < (1 << 20))
        body += line;
    // This phrase occurs nowhere else, so the search has to reach the end of the body although
    // only its start is shown.
    item.body = body + QStringLiteral("마지막 인사");
    struct Case {
        const char *name;
        std::optional<QString> summary;
        std::optional<QString> query;
        const char *shownPart;
    };
    const Case cases[] = {
        {"the body as headline", std::nullopt, std::nullopt, "record-card-headline"},
        {"a search word at the end of the body", QStringLiteral("하늘이 상담 요약"), QStringLiteral("마지막 인사"),
         "record-card-preview"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a summary the body itself becomes the headline; with one, the body can only
        // appear as the preview.
        item.summary = c.summary;
        CoreRecordCardOptions options;
        options.searchQuery = c.query;
        const CoreRecordCard *card = showCard(item, options);
        const auto *shown = card->findChild<_HighlightedText *>(QString::fromLatin1(c.shownPart));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisibleTo(card->window()));
        EXPECT_TRUE(shown->text().startsWith(QStringLiteral("[김하늘 엄마] [오후 2:05] 선생님"))) << shown->text().left(40).toStdString();
        // The limit holds for the accessible name and the headline too, so the full text does not
        // get into the widget by another way.
        EXPECT_LE(shown->text().size(), 2000);
        EXPECT_LE(shown->accessibleName().size(), 2000);
        EXPECT_LE(card->headline().size(), 2000);
    }
}

TEST_F(CoreRecordCardTest, AttachStudentAndCancelRunTheirActionsNotTheTap)
{
    int attached = 0;
    CoreRecordCardOptions options;
    options.onAttachStudent = [&attached] { ++attached; };
    CoreRecordCard *lone = showCard(items.value(QStringLiteral("r-none")), options);
    auto *attach = lone->findChild<QWidget *>(QStringLiteral("record-card-attach-student"));
    ASSERT_NE(attach, nullptr);
    QTest::mouseClick(attach, Qt::LeftButton, {}, attach->rect().center());
    EXPECT_EQ(attached, 1);
    // The button handles the click itself; if it reached the card as well, the record would open
    // along with the student picker's action.
    EXPECT_EQ(taps, 0);
    // Four pixels in from the lower right corner, on the card but away from the button, so this
    // one counts as a tap.
    QTest::mouseClick(lone, Qt::LeftButton, {}, QPoint(lone->width() - 4, lone->height() - 4));
    EXPECT_EQ(taps, 1);
    // A record with a student offers no attaching.
    EXPECT_EQ(showCard(items.value(QStringLiteral("r-one")), options)
                  ->findChild<QWidget *>(QStringLiteral("record-card-attach-student")),
              nullptr);

    RecordQueryItem waiting = items.value(QStringLiteral("r-none"));
    // Set on a copy, since no seeded record waits for a phone. The state replaces the body as the
    // headline.
    waiting.recordingState = QStringLiteral("awaiting_phone");
    int cancelled = 0;
    CoreRecordCardOptions relay;
    relay.onCancelPhoneRelay = [&cancelled] { ++cancelled; };
    CoreRecordCard *card = showCard(waiting, relay);
    EXPECT_EQ(card->headline(), QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요"));
    auto *cancel = card->findChild<QWidget *>(QStringLiteral("record-card-cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_EQ(cancelled, 1);
    // Still the one tap from the first card: cancelling added none.
    EXPECT_EQ(taps, 1);
    // Without the page's action there is nothing to cancel with.
    EXPECT_EQ(showCard(waiting)->findChild<QWidget *>(QStringLiteral("record-card-cancel")), nullptr);
}

TEST_F(CoreRecordCardTest, RecordNumberShowsOnlyWithTheCatalogueSwitchOn)
{
    const RecordQueryItem numbered = items.value(QStringLiteral("r-two"));
    // These two checks make sure that the number and the catalogue are there, so that a hidden
    // number below has the cause the test means.
    ASSERT_EQ(numbered.recordNo, QStringLiteral("2024-0012"));
    ASSERT_TRUE(instance->session->scope()->catalogConfig().has_value());

    // The same record in a window without a coordinator: the number stays hidden although the
    // record has one.
    EXPECT_FALSE(showCard(numbered, {}, false)->isRecordNumberShown());
    CoreRecordCard *card = showCard(numbered);
    EXPECT_TRUE(card->isRecordNumberShown());
    const auto *number = card->findChild<ElidedText *>(QStringLiteral("record-card-record-no"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text(), QStringLiteral("2024-0012"));
    // Here the switch is on but the record has no number.
    EXPECT_FALSE(showCard(items.value(QStringLiteral("r-one")))->isRecordNumberShown());

    // The service turns the switch off: the next build hides the number.
    service.onJson("GET", QStringLiteral("/catalog/config"), 200,
                   Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()},
                        {"features", Json{{"record_no", false}}}});
    // Runs until the new catalogue is in place, so the card built below reads the switch as off.
    runCoro(instance->session->refreshCatalogConfig());
    ASSERT_FALSE(instance->session->scope()->catalogConfig()->features.isOn(QStringLiteral("record_no")));
    EXPECT_FALSE(showCard(numbered)->isRecordNumberShown());
}

TEST_F(CoreRecordCardTest, CardWhoseCoordinatorIsGoneHidesTheRecordNumber)
{
    CoreRecordCard *card = showCard(items.value(QStringLiteral("r-two")));
    ASSERT_TRUE(card->isRecordNumberShown());
    // The window is held by the fixture and outlives the coordinator it was given, so the card has
    // to notice that the coordinator is gone.
    instance.reset();
    // Hiding and showing makes the card look again; the number it showed before must not remain.
    card->window()->hide();
    card->window()->show();
    EXPECT_FALSE(card->isRecordNumberShown());
}

TEST_F(CoreRecordCardTest, DateLabelTakesAtMostItsShareOfTheWidth)
{
    const RecordQueryItem item = items.value(QStringLiteral("r-two"));
    // Pins down the long form of the label, with date, weekday, time and period, so the narrow
    // widths below really test the limit.
    ASSERT_EQ(recordWhenLabel(item.occurredAt, item.kind, item.period, clock),
              QStringLiteral("24.12.31 (화) 오후 11:59 · 7교시"));
    for (const AppFontSize step : {AppFontSize::step1, AppFontSize::step5}) {
        // Four widths at two text sizes give eight cards, from a narrow one where the label has to
        // give way to one with plenty of room.
        for (const int width : {200, 280, 360, 640}) {
            SCOPED_TRACE(width);
            const CoreRecordCard *card = showCard(item, {}, true, width, step);
            const auto *date = card->findChild<ElidedText *>(QStringLiteral("record-card-date"));
            ASSERT_NE(date, nullptr);
            // The share is taken of the width inside the card's padding, which counts on both
            // sides, and not of the whole card.
            const int content = card->width() - 2 * CoreRecordCard::padding;
            EXPECT_LE(date->width(), content * CoreRecordCard::dateShare);
            // With room to spare it is not cut.
            if (width == 640) {
                EXPECT_FALSE(date->isElided());
            }
        }
    }
}

TEST_F(CoreRecordCardTest, Screenshot)
{
    auto window = test::themedWindow(QSize(440, 760));
    SharedSession::provide(window.get(), instance->session.get());
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0xF7, 0xF7, 0xF8));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // Sets the fixture's clock as showCard() does, so the dates in the picture do not depend on
    // the day of the run. The layout hands the cards to the window, which owns them.
    const auto add = [&](const RecordQueryItem &item, CoreRecordCardOptions options) {
        options.clock = &clock;
        layout->addWidget(new CoreRecordCard(item, [] {}, options));
    };
    CoreRecordCardOptions search;
    search.searchQuery = QStringLiteral("도윤");
    add(items.value(QStringLiteral("r-two")), search);
    CoreRecordCardOptions timeline;
    timeline.focusStudentId = QStringLiteral("s1");
    add(items.value(QStringLiteral("r-two")), timeline);
    CoreRecordCardOptions attach;
    attach.onAttachStudent = [] {};
    add(items.value(QStringLiteral("r-none")), attach);
    RecordQueryItem waiting = items.value(QStringLiteral("r-none"));
    waiting.recordingState = QStringLiteral("awaiting_phone");
    CoreRecordCardOptions relay;
    relay.onCancelPhoneRelay = [] {};
    add(waiting, relay);
    layout->addStretch(1);
    ASSERT_TRUE(test::showAndWait(window.get()));
    // Only checks that a picture was saved; its pixels are not compared with anything.
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("record-card")).isEmpty());
}

// A highlighted text painted once and then narrowed or restyled paints as one
// made that way: its lines are kept from paint to paint only at one width in
// one style.
TEST(HighlightedTextTest, ATextChangedAfterItsFirstPaintPaintsAsOneMadeThatWay)
{
    const QString text = QStringLiteral("하늘이가 오늘 친구와 다투었어요. 쉬는 시간에 이야기를 나누고 서로 사과했어요.");
    const TextStyle style = wantedTextStyle(WantedTextStep::body2, 0xFF171719, 400);
    // The same change is applied to both texts, to one after its first paint and to the other
    // before it, so any difference in the result comes from what was kept between paints.
    struct Case {
        const char *change;
        std::function<void(_HighlightedText &)> apply;
    };
    const Case cases[] = {
        {"width", [](_HighlightedText &t) { t.setGeometry(0, 0, 140, 60); }},
        {"style", [&style](_HighlightedText &t) { t.setTextStyle(style.withWeight(700)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        auto window = test::themedWindow(QSize(320, 160));
        auto *changed = new _HighlightedText(text, QStringLiteral("친구"), style, 2, window.get());
        changed->setGeometry(0, 0, 300, 60);
        ASSERT_TRUE(test::showAndWait(window.get()));
        // Grabbing paints the text, so its lines are already laid out for width 300 and weight 400
        // when the change comes.
        const QImage before = changed->grab().toImage();
        c.apply(*changed);
        const QImage after = changed->grab().toImage();

        auto *made = new _HighlightedText(text, QStringLiteral("친구"), style, 2, window.get());
        // Starts from the same geometry as the first text, because the style case changes no size.
        made->setGeometry(0, 0, 300, 60);
        c.apply(*made);
        // A child added to a window that is already shown stays hidden until it is shown itself.
        made->show();
        const QImage expected = made->grab().toImage();
        // Proves that the change can be seen at all; if both pictures were equal, the next check
        // would pass even with the old lines kept.
        EXPECT_NE(before, expected);
        EXPECT_EQ(after, expected);
    }
}

} // namespace
} // namespace norvash
