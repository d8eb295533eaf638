// The support-need row and the rating page, driven by taps and typing over a
// signed-up account against the development service's ratings. Routes a test
// scripts stand in for the service's own for that test.
#include "DevServiceAccount.h"

#include "account/session/AccountScope.h"
#include "api/ApiClient.h"
#include "desktop/TestPageNavigator.h"
#include "dev-service/DevSupportRatings.h"
#include "shared/support/SupportFieldDecoration.h"
#include "shared/supportrating/SupportRatingScreen.h"
#include "shared/supportrating/SupportRatingSection.h"
#include "support/CoroTest.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"
#include "ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// As a pattern this also fits fixed paths such as /support-ratings/due, with "due" taken as the
// id. That is why script() takes special care of it.
const QString ratingOneRoute = QStringLiteral("/support-ratings/{id}");

// Gives each test a signed-up account with two students and an open window. A test creates the
// page with open(), or a row by hand, then works by object name: tap() acts, named(), enabled()
// and textIn() read, and requestsTo() shows what reached the service.
class SupportRatingScreenTest : public DevServiceScreenTest {
protected:
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal assertion in the base class ends only the base function, not this one. Without
        // this check the code below would go on with an account that was never set up.
        if (HasFatalFailure())
            return;
        window = themedWindow(QSize(760, 1500));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new TestPageNavigator;
        layout->addWidget(navigator);
        // open() adds its page through navigator->layout(), which would be null without this
        // layout.
        new QVBoxLayout(navigator);
        ASSERT_TRUE(showAndWait(window.get()));
        addStudent(QStringLiteral("s1"), QStringLiteral("김하늘"));
        addStudent(QStringLiteral("s2"), QStringLiteral("이도윤"));
    }

    void TearDown() override
    {
        // Either pointer may already be null, as pages can close themselves during a test;
        // deleting null does nothing. The widgets go before the base class takes down the account
        // whose client they were given.
        delete screen.data();
        delete section.data();
        QCoreApplication::processEvents();
        DevServiceScreenTest::TearDown();
    }

    ApiClient *api() const { return instance->client.get(); }

    // Writes the row straight into the service's store, with no request that could disturb the
    // request counts. Both students share a class and a number, so tests tell them apart by id.
    void addStudent(const QString &id, const QString &name)
    {
        state->sync().writeServiceRow(userId, QStringLiteral("students"), id,
                                      Json{{"class_id", "c1"}, {"name", name.toStdString()}, {"number", 1}});
    }
    // The body may be empty; the AI opinion test needs one such record beside a readable one.
    void addRecord(const QString &id, const QString &studentId, const QString &body)
    {
        state->sync().writeServiceRow(userId, QStringLiteral("records"), id,
                                      Json{{"kind", "observation"},
                                           {"occurred_at", "2026-03-03T01:00:00Z"},
                                           {"primary_student_id", studentId.toStdString()},
                                           {"body", body.toStdString()}});
    }

    // Replaces a route; a rating's own GET stays behind the fixed paths it
    // would otherwise shadow.
    void script(const QByteArray &method, const QString &route, fake::FakeHandler handler)
    {
        service.on(method, route, std::move(handler));
        // Registering the same handler again moves the pattern route behind the one just set.
        // Otherwise a GET of /support-ratings/due could be answered as the rating with the id
        // "due". When the pattern route itself is being scripted there is nothing to move.
        const fake::FakeHandler one = service.handler("GET", ratingOneRoute);
        if (route != ratingOneRoute && one)
            service.on("GET", ratingOneRoute, one);
    }
    // The route fails once with a 500, then answers as before.
    void failOnce(const QByteArray &method, const QString &route)
    {
        // The handler must be fetched before script() replaces it; fetched later, it would be the
        // failing one and call itself.
        const fake::FakeHandler real = service.handler(method, route);
        // The flag is shared and not captured by value, because the lambda's captures are constant
        // and the stored handler may be copied. All copies then agree on whether the one failure
        // has been used up.
        auto failed = std::make_shared<bool>(false);
        script(method, route, [real, failed](const fake::FakeRequest &request) {
            if (*failed)
                return real(request);
            *failed = true;
            return fake::FakeResponse::json(500, Json{{"code", "server_error"}, {"message", "잠시 후 다시 해 주세요."}});
        });
    }
    // Counts since the start of the test, so a test that repeats an action takes the number before
    // it and looks at the difference.
    int requestCount(const QByteArray &method, const QString &prefix) const
    {
        int count = 0;
        for (const fake::FakeRequest &request : service.requests())
            if (request.method == method && request.path.startsWith(prefix))
                ++count;
        return count;
    }
    // Matches by the end of the path, which finds a step whatever the rating or student id. The
    // order of the log is kept, so constLast() is the latest request.
    QList<fake::FakeRequest> requestsTo(const QByteArray &method, const QString &suffix) const
    {
        QList<fake::FakeRequest> found;
        for (const fake::FakeRequest &request : service.requests())
            if (request.method == method && request.path.endsWith(suffix))
                found.append(request);
        return found;
    }

    // Parses the development service's own catalogue, so a page handed this one and a page that
    // loads it see the same types and messages.
    static SupportRatingCatalogDto catalog() { return SupportRatingCatalogDto::fromJson(fake::DevSupportRatings::catalog()); }

    // Overwrites the pointer to an earlier page without closing it, so a test that opens several
    // deletes each before the next. The displayed name stays the same for either student; the id
    // decides whose ratings are used.
    SupportRatingScreen *open(std::optional<SupportRatingCatalogDto> withCatalog, std::optional<QString> typeKey,
                              const QString &studentId = QStringLiteral("s1"))
    {
        screen = new SupportRatingScreen(api(), studentId, QStringLiteral("김하늘"), std::move(withCatalog),
                                         std::move(typeKey));
        screen->resize(760, 1500);
        navigator->layout()->addWidget(screen);
        screen->show();
        return screen;
    }
    bool settled() const
    {
        // Being idle is not enough, since a page that has not begun loading is idle too. The
        // history must have arrived, and the catalogue must be there or have failed with an error.
        // The rating is not looked at, so a test that expects a start waits for it separately.
        return screen && !screen->state().busy && screen->state().history.has_value()
            && (screen->state().catalog || screen->state().error);
    }
    bool waitSettled() { return waitUntil([this] { return settled(); }); }

    QWidget *named(const QString &name) const
    {
        QWidget *root = screen ? static_cast<QWidget *>(screen.data()) : window.get();
        const QList<QWidget *> all = root->findChildren<QWidget *>(name);
        // Several widgets may carry one name while some are hidden, so the first one visible
        // within the page is taken. Null means absent or hidden, and tests read both as "not
        // shown".
        for (QWidget *widget : all)
            if (widget->isVisibleTo(root))
                return widget;
        return nullptr;
    }
    // The two button kinds wrap an inner pressable that takes the click; a click sent to the outer
    // widget would not go to it directly. Other widgets are clicked themselves.
    static QWidget *tapTarget(QWidget *widget)
    {
        if (auto *primary = qobject_cast<ui::phone::PrimaryButton *>(widget))
            return primary->pressable();
        if (auto *secondary = qobject_cast<ui::phone::SecondaryButton *>(widget))
            return secondary->pressable();
        return widget;
    }
    bool tap(const QString &name)
    {
        QWidget *widget = named(name);
        if (!widget)
            return false;
        QWidget *target = tapTarget(widget);
        // True means that the click was sent, not that it had an effect. A disabled control also
        // gives true, so the outcome has to be checked afterwards.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        return true;
    }
    bool enabled(const QString &name) const
    {
        // A missing widget, or one of another kind, fails both casts and counts as disabled.
        QWidget *widget = named(name);
        if (auto *primary = qobject_cast<ui::phone::PrimaryButton *>(widget))
            return primary->reactsToTaps();
        if (auto *pressable = qobject_cast<Pressable *>(widget))
            return pressable->isEffectivelyEnabled();
        return false;
    }
    QString textIn(const QString &name) const
    {
        // A text widget gives its own text and a primary button its accessible name. Anything else
        // gives the texts inside it, one per line, so a history row reads as title, line break,
        // detail. A missing widget gives an empty string, the same as one without texts.
        QWidget *widget = named(name);
        if (auto *text = qobject_cast<KoreanWordText *>(widget))
            return text->text();
        if (auto *primary = qobject_cast<ui::phone::PrimaryButton *>(widget))
            return primary->pressable()->accessibleName();
        QStringList texts;
        if (widget)
            for (KoreanWordText *text : widget->findChildren<KoreanWordText *>())
                texts.append(text->text());
        return texts.join(u'\n');
    }
    QString badgeText(const QString &name) const
    {
        auto *badge = qobject_cast<ui::phone::DBadge *>(named(name));
        return badge ? badge->accessibleName() : QString();
    }
    // Holds the answers of a route for a while, as a slow network would.
    void slow(const QByteArray &method, const QString &route, int delayMs)
    {
        const fake::FakeHandler real = service.handler(method, route);
        script(method, route, [real, delayMs](const fake::FakeRequest &request) {
            // The real handler runs as soon as the request arrives and only its reply is held
            // back. The service has therefore already changed while the page still waits, which is
            // what the tests of late replies need.
            fake::FakeResponse response = real(request);
            response.delayMs = delayMs;
            return response;
        });
    }
    bool isBadge(const QString &name, ui::phone::BadgeTone tone) const
    {
        // False for a missing badge as well as for another tone, so one check covers both presence
        // and colour.
        auto *badge = qobject_cast<ui::phone::DBadge *>(named(name));
        return badge && badge->tone() == tone;
    }
    // Answers every question of the form with the anchor values given.
    void answer(const QString &prefix, const QList<int> &values)
    {
        // Control names count questions from 1 and end in the value: the values 1, 2 tap "…1-1"
        // and "…2-2". A shorter list leaves the later questions open. A failed assertion here
        // leaves this helper but not the calling test.
        for (qsizetype i = 0; i < values.size(); ++i)
            ASSERT_TRUE(tap(QStringLiteral("%1%2-%3").arg(prefix).arg(i + 1).arg(values.at(i))));
    }
    // Compares the state and the visible text, so a message that is set but never drawn does not
    // pass.
    bool errorShown(const QString &message) const { return screen && screen->state().error == message && textIn(QStringLiteral("support-rating-error")) == message; }

    TestPageNavigator *navigator = nullptr;
    // Guarded pointers, because a page or row can be deleted by itself or by the test; they then
    // turn null and TearDown can still delete through them.
    QPointer<SupportRatingScreen> screen;
    QPointer<SupportRatingSection> section;
};

// --- the row -------------------------------------------------------------------------------

TEST_F(SupportRatingScreenTest, TheRowShowsTheDueBadgeOfItsOwnStudentAndReloadsAfterThePage)
{
    // The other student's item comes first, so a row that took the first item without filtering
    // would show the wrong badge. The list is shared with the handler, which lets the test empty
    // it later without a new script.
    auto dueItems = std::make_shared<Json>(Json::array({Json{{"id", "d-other"}, {"student_id", "s2"}, {"type_key", "learning"}},
                                                        Json{{"id", "d1"}, {"student_id", "s1"}, {"type_key", "learning"}},
                                                        Json{{"id", "d2"}, {"student_id", "s1"}, {"type_key", "other"}}}));
    script("GET", QStringLiteral("/support-ratings/due"), [dueItems](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, Json{{"items", *dueItems}});
    });
    // The delay keeps the catalogue away long enough for the checks of the unopenable row below.
    slow("GET", QStringLiteral("/support-ratings/catalog"), 400);
    section = new SupportRatingSection(api(), QStringLiteral("s1"), QStringLiteral("김하늘"));
    section->setObjectName(QStringLiteral("support-rating-s1"));
    navigator->layout()->addWidget(section);
    section->show();

    // Before the catalogue arrives a tap opens nothing.
    EXPECT_FALSE(section->isOpenable());
    auto *open = section->findChild<Pressable *>(QStringLiteral("support-rating-open"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    EXPECT_TRUE(navigator->pushed.isEmpty());

    // The catalogue and the due list are separate answers, so both are awaited before the badges
    // are looked at.
    ASSERT_TRUE(waitUntil([this] { return section->isOpenable() && section->due().has_value(); }));
    EXPECT_NE(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d1")), nullptr);
    EXPECT_EQ(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d-other")), nullptr);
    EXPECT_EQ(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d2")), nullptr) << "one badge";
    EXPECT_EQ(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d1"))->tone(),
              ui::phone::BadgeTone::apricot);
    saveScreen(section, QStringLiteral("support-rating-section-due"));

    // The page opens at the due rating's type; once it closes the row asks again.
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    ASSERT_EQ(navigator->pushed.size(), 1);
    screen = qobject_cast<SupportRatingScreen *>(navigator->pushed.constFirst().data());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value(); }));
    EXPECT_EQ(screen->state().selectedType->key, QStringLiteral("learning"));
    // The count is taken, and the list emptied, before the page closes. The reload that closing
    // sets off is then sure to be counted as new and to find nothing due.
    const int dueAsked = requestCount("GET", QStringLiteral("/support-ratings/due"));
    *dueItems = Json::array();
    screen->goBack();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", QStringLiteral("/support-ratings/due")) > dueAsked; }));
    // The old badge must be removed by the new, empty answer and not merely left without a
    // successor.
    ASSERT_TRUE(waitUntil([this] { return section->findChild<ui::phone::DBadge *>() == nullptr; }));
    EXPECT_TRUE(navigator->pushed.isEmpty());
}

TEST_F(SupportRatingScreenTest, AFailedLoadLeavesNoBadgeAndAnAnswerForTheFormerStudentIsDropped)
{
    struct Case {
        const char *name;
        bool catalogFails;
        bool dueFails;
    };
    const Case cases[] = {{"due list fails", false, true}, {"catalogue fails", true, false}};
    for (const Case &c : cases) {
        // When the catalogue fails, the due list still answers with an item for this very student.
        // The row must show no badge even so, which means that it needs both answers.
        const fake::FakeResponse dueAnswer = fake::FakeResponse::json(
            c.dueFails ? 500 : 200,
            c.dueFails ? Json{{"code", "server_error"}}
                       : Json{{"items", Json::array({Json{{"id", "d1"}, {"student_id", "s1"}, {"type_key", "learning"}}})}});
        script("GET", QStringLiteral("/support-ratings/due"), [dueAnswer](const fake::FakeRequest &) { return dueAnswer; });
        // Scripts outlast the round of the loop that set them, so both branches set the catalogue
        // route and no case depends on the order of the table.
        if (c.catalogFails)
            script("GET", QStringLiteral("/support-ratings/catalog"), [](const fake::FakeRequest &) {
                return fake::FakeResponse::json(500, Json{{"code", "server_error"}});
            });
        else
            script("GET", QStringLiteral("/support-ratings/catalog"), [](const fake::FakeRequest &) {
                return fake::FakeResponse::json(200, fake::DevSupportRatings::catalog());
            });
        delete section.data();
        section = new SupportRatingSection(api(), QStringLiteral("s1"), QStringLiteral("김하늘"));
        // A present but empty list means that loading has ended with nothing due; no value at all
        // means that it is still going on. The wait depends on a failure also giving a value.
        ASSERT_TRUE(waitUntil([this] { return section->due().has_value(); })) << c.name;
        EXPECT_TRUE(section->due()->isEmpty()) << c.name;
        EXPECT_EQ(section->findChild<ui::phone::DBadge *>(), nullptr) << c.name;
        EXPECT_FALSE(section->isOpenable()) << c.name << ": the first load brought no catalogue";
    }

    // The first student's answer comes late, after the row moved on.
    auto calls = std::make_shared<int>(0);
    script("GET", QStringLiteral("/support-ratings/catalog"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, fake::DevSupportRatings::catalog());
    });
    script("GET", QStringLiteral("/support-ratings/due"), [calls](const fake::FakeRequest &) {
        fake::FakeResponse response = fake::FakeResponse::json(
            200, Json{{"items", Json::array({Json{{"id", "d1"}, {"student_id", "s1"}, {"type_key", "learning"}},
                                             Json{{"id", "d2"}, {"student_id", "s2"}, {"type_key", "learning"}}})}});
        response.delayMs = ++*calls == 1 ? 700 : 0;
        return response;
    });
    delete section.data();
    section = new SupportRatingSection(api(), QStringLiteral("s1"), QStringLiteral("김하늘"));
    section->setStudent(QStringLiteral("s2"), QStringLiteral("이도윤"));
    ASSERT_TRUE(waitUntil([this] { return section->due().has_value(); }));
    EXPECT_NE(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d2")), nullptr);
    ASSERT_TRUE(waitUntil([calls] { return *calls >= 2; }));
    // Outlasts the 700 ms delay. Checked earlier, the absence of the first student's badge would
    // prove nothing, as the late reply might still be on its way.
    QTest::qWait(900);
    EXPECT_EQ(section->findChild<ui::phone::DBadge *>(QStringLiteral("support-rating-due-d1")), nullptr);
    EXPECT_EQ(section->studentId(), QStringLiteral("s2"));
}

// --- opening and starting ---------------------------------------------------------------

TEST_F(SupportRatingScreenTest, AGivenTypeStartsAtOnceOnlyWhenItIsAPlainOne)
{
    struct Case {
        const char *name;
        std::optional<QString> typeKey;
        bool withCatalog;
        const char *view;
        bool started;
    };
    // A key starts a rating only if the catalogue knows it and the type brings its own questions.
    // An unknown key falls back to the picker, and the teacher's own questions have to be written
    // first.
    const Case cases[] = {
        {"a plain type", QStringLiteral("learning"), true, "support-rating-form", true},
        {"a plain type once the catalogue arrives", QStringLiteral("learning"), false, "support-rating-form", true},
        {"an unknown key", QStringLiteral("retired"), true, "support-rating-type-picker", false},
        {"the teacher's own questions", QStringLiteral("other"), true, "support-rating-other-fields", false},
        {"no key", std::nullopt, false, "support-rating-type-picker", false},
    };
    for (const Case &c : cases) {
        // Requests add up over the cases, so the starts before this one are subtracted. The
        // expected difference of exactly 1 also rules out a second start when the catalogue
        // arrives late.
        const int starts = requestCount("POST", QStringLiteral("/students/"));
        open(c.withCatalog ? std::optional(catalog()) : std::nullopt, c.typeKey);
        ASSERT_TRUE(waitSettled()) << c.name;
        if (c.started) {
            ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value(); })) << c.name;
        }
        EXPECT_NE(named(QString::fromLatin1(c.view)), nullptr) << c.name;
        EXPECT_EQ(requestCount("POST", QStringLiteral("/students/")) - starts, c.started ? 1 : 0) << c.name;
        delete screen.data();
    }
}

TEST_F(SupportRatingScreenTest, AStartRefusedForProcedureShowsItsGuidanceAndOtherFailuresTheirMessage)
{
    // The extra message exists only in this copy, which is handed to the page. The page must
    // therefore resolve the key from the catalogue it was given.
    SupportRatingCatalogDto withMessages = catalog();
    withMessages.messages.insert(QStringLiteral("g_custom"), QStringLiteral("학교 절차를 먼저 따라 주세요."));
    const QString urgentMessage = withMessages.messages.value(QStringLiteral("guidance_urgent_protection"));
    const auto refusal = [](int status, const char *code, Json detail) {
        Json body{{"code", code}, {"message", "지금은 시작할 수 없어요."}, {"retryable", false}};
        // A null detail leaves the field out of the body, while an empty object is sent as it is.
        // The cases use both: a refusal without any detail and one whose detail lacks the key.
        if (!detail.is_null())
            body["detail"] = detail;
        return fake::FakeResponse::json(status, body);
    };
    struct Case {
        const char *name;
        const char *typeKey;
        fake::FakeResponse answer;
        std::optional<QString> procedure;
        std::optional<QString> error;
    };
    fake::FakeResponse dropped;
    // A dropped connection brings no status and no message, so the page falls back on its own
    // sentence. The refusals with a message show the service's sentence instead.
    dropped.dropConnection = true;
    // Status 409 alone does not lead to the procedure view; the code must be procedure_only, as
    // the rating_locked case shows. With no key anywhere the procedure text is present but empty,
    // so the view still opens and no error is shown.
    const Case cases[] = {
        {"the refusal's key", "learning", refusal(409, "procedure_only", Json{{"guidance_key", "g_custom"}}),
         QStringLiteral("학교 절차를 먼저 따라 주세요."), std::nullopt},
        {"the type's key", "urgent_protection", refusal(409, "procedure_only", Json::object()), urgentMessage, std::nullopt},
        {"a key without a message", "learning", refusal(409, "procedure_only", Json{{"guidance_key", "g_unknown"}}),
         QStringLiteral("g_unknown"), std::nullopt},
        {"no key at all", "learning", refusal(409, "procedure_only", nullptr), QString(), std::nullopt},
        {"another conflict", "learning", refusal(409, "rating_locked", nullptr), std::nullopt,
         QStringLiteral("지금은 시작할 수 없어요.")},
        {"another status", "learning", refusal(422, "validation_error", nullptr), std::nullopt,
         QStringLiteral("지금은 시작할 수 없어요.")},
        {"a network failure", "learning", dropped, std::nullopt, QStringLiteral("평정을 시작하지 못했어요.")},
    };
    for (const Case &c : cases) {
        const fake::FakeResponse answer = c.answer;
        script("POST", QStringLiteral("/students/{id}/support-ratings/start"),
               [answer](const fake::FakeRequest &) { return answer; });
        open(withMessages, QString::fromLatin1(c.typeKey));
        ASSERT_TRUE(waitSettled()) << c.name;
        EXPECT_FALSE(screen->state().rating.has_value()) << c.name;
        EXPECT_EQ(screen->state().procedureText, c.procedure) << c.name;
        EXPECT_EQ(screen->state().error, c.error) << c.name;
        // Every case expects either a procedure or an error, so the error can be read in the other
        // branch without a check of its own.
        if (c.procedure) {
            EXPECT_EQ(textIn(QStringLiteral("support-rating-procedure-text")), *c.procedure) << c.name;
            EXPECT_TRUE(isBadge(QStringLiteral("support-rating-procedure-badge"), ui::phone::BadgeTone::orange));
            EXPECT_EQ(named(QStringLiteral("support-rating-form")), nullptr) << c.name;
        } else {
            EXPECT_TRUE(errorShown(*c.error)) << c.name;
            // The progress indicator stays under the message.
            EXPECT_NE(named(QStringLiteral("support-rating-waiting")), nullptr) << c.name;
        }
        delete screen.data();
    }

}

TEST_F(SupportRatingScreenTest, TheServicesProcedureRefusalLeadsBackToThePicker)
{
    open(catalog(), std::nullopt);
    ASSERT_TRUE(waitSettled());
    // Here the development service itself refuses, not a script. Choosing a plain type in the
    // picker sends the start at once, without a further button.
    ASSERT_TRUE(tap(QStringLiteral("support-rating-type-urgent_protection")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().procedureText.has_value() && !screen->state().busy; }));
    EXPECT_EQ(textIn(QStringLiteral("support-rating-procedure-text")),
              catalog().messages.value(QStringLiteral("guidance_urgent_protection")));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-other-support")));
    // The type and the procedure text must both go. The picker is for a page without a chosen
    // type, and a text left over would belong to the support just abandoned.
    EXPECT_FALSE(screen->state().selectedType.has_value());
    EXPECT_FALSE(screen->state().procedureText.has_value());
    EXPECT_NE(named(QStringLiteral("support-rating-type-picker")), nullptr);
}

// --- the steps ----------------------------------------------------------------------------

TEST_F(SupportRatingScreenTest, TheTeachersRatingIsSavedWithATrimmedMemoOrWithoutOne)
{
    struct Case {
        const char *name;
        QString memo;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"a memo with spaces", QStringLiteral("  모둠 활동에서 자주 멈춤 \n"), "모둠 활동에서 자주 멈춤"},
        {"a blank memo", QStringLiteral(" \u3000\uFEFF "), std::nullopt},
    };
    for (const Case &c : cases) {
        // The second case uses the other student because the first already has a rating with saved
        // answers. Starting again for the same student and type gives back the open rating, and
        // its form would no longer be fresh.
        open(catalog(), QStringLiteral("learning"), c.sent ? QStringLiteral("s1") : QStringLiteral("s2"));
        ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
        EXPECT_NE(named(QStringLiteral("support-rating-reveal-hint")), nullptr);
        EXPECT_FALSE(enabled(QStringLiteral("support-rating-reveal-ai"))) << "before the teacher saved";
        answer(QStringLiteral("support-rating-answer-"), {1, 2});
        EXPECT_FALSE(enabled(QStringLiteral("support-rating-save-teacher"))) << c.name << ": one question open";
        // The value 0 is an answer like the others. With questions 1 and 2 done, this tap
        // completes the form, so 0 must not be taken for "not answered".
        ASSERT_TRUE(tap(QStringLiteral("support-rating-answer-3-0")));
        EXPECT_TRUE(enabled(QStringLiteral("support-rating-save-teacher"))) << c.name;
        EXPECT_TRUE(named(QStringLiteral("support-rating-answer-2-2"))->property("selected").toBool());
        screen->memoField()->setFocus();
        typeText(screen->memoField(), c.memo);
        ASSERT_TRUE(tap(QStringLiteral("support-rating-save-teacher")));
        ASSERT_TRUE(waitUntil([this] { return screen->state().rating->teacherOriginal.has_value() && !screen->state().busy; }));
        const Json sent = requestsTo("PUT", QStringLiteral("/teacher")).constLast().json();
        // The ratings go out as a plain list in question order, so the 0 of question 3 has to keep
        // its place at the end.
        EXPECT_EQ(sent["teacher_ratings"], Json::array({1, 2, 0})) << c.name;
        // A memo is sent without its outer spaces and line break. One made of ordinary spaces, an
        // ideographic space and a byte-order mark is left out of the request altogether, not sent
        // as an empty text.
        if (c.sent)
            EXPECT_EQ(sent["teacher_note"], *c.sent) << c.name;
        else
            EXPECT_FALSE(sent.contains("teacher_note")) << c.name;
        // Saved: the answers show as badges and the memo leaves the form.
        EXPECT_EQ(named(QStringLiteral("support-rating-answer-1-1")), nullptr);
        EXPECT_EQ(named(QStringLiteral("support-rating-memo")), nullptr);
        EXPECT_TRUE(isBadge(QStringLiteral("support-rating-first-2"), ui::phone::BadgeTone::blue));
        EXPECT_TRUE(enabled(QStringLiteral("support-rating-reveal-ai")));
        delete screen.data();
    }
}

TEST_F(SupportRatingScreenTest, TheAiOpinionShowsItsBadgesAndNoticeAndARevisionMustBeSavedBeforeConfirming)
{
    // Two records of 김하늘: one about starting tasks, one without a body.
    addRecord(QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("과제를 혼자 시작하지 못하고 집중이 흐트러짐."));
    addRecord(QStringLiteral("r2"), QStringLiteral("s1"), QString());
    // The delay leaves time to look at the page while the opinion is being made; without it the
    // waiting texts could be gone before they are read.
    slow("POST", QStringLiteral("/support-ratings/{id}/reveal-ai"), 600);
    open(catalog(), QStringLiteral("learning"));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
    answer(QStringLiteral("support-rating-answer-"), {1, 2, 0});
    ASSERT_TRUE(tap(QStringLiteral("support-rating-save-teacher")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->teacherOriginal.has_value() && !screen->state().busy; }));

    ASSERT_TRUE(tap(QStringLiteral("support-rating-reveal-ai")));
    // Checked straight after the tap with no wait between, so the flag has to be set before the
    // request is answered.
    EXPECT_TRUE(screen->state().revealing);
    EXPECT_EQ(textIn(QStringLiteral("support-rating-reveal-ai")), QStringLiteral("AI 의견 만드는 중"));
    EXPECT_EQ(textIn(QStringLiteral("support-rating-revealing-hint")), QStringLiteral("기록을 읽고 있어요. 1분쯤 걸릴 수 있어요."));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->ai.has_value() && !screen->state().busy; }));
    EXPECT_FALSE(screen->state().revealing);
    EXPECT_EQ(named(QStringLiteral("support-rating-reveal-ai")), nullptr);

    // The AI read 1, 0, 0: it agrees on the first and third questions.
    EXPECT_TRUE(isBadge(QStringLiteral("support-rating-first-1"), ui::phone::BadgeTone::blue));
    EXPECT_EQ(named(QStringLiteral("support-rating-ai-1")), nullptr);
    // Question 2 was rated 2 by the teacher and 0 by the AI, so it shows both values. Where the
    // two agree, the teacher's badge stands alone.
    EXPECT_TRUE(isBadge(QStringLiteral("support-rating-ai-2"), ui::phone::BadgeTone::violet));
    EXPECT_EQ(badgeText(QStringLiteral("support-rating-first-2")), QStringLiteral("처음 고른 값 · 자주 필요 · 자주 곁에서 도와야 해요"));
    EXPECT_EQ(badgeText(QStringLiteral("support-rating-ai-2")), QStringLiteral("AI · 필요 없음 · 도움 없이 스스로 해요"));
    EXPECT_EQ(named(QStringLiteral("support-rating-ai-3")), nullptr);
    EXPECT_EQ(named(QStringLiteral("support-rating-no-record-2")), nullptr);
    const SupportRatingCatalogDto known = catalog();
    // The notice is compared as a whole, which fixes its order: the lower bound first, then the
    // cautions, then the sentence about skipped checks.
    EXPECT_EQ(textIn(QStringLiteral("support-rating-ai-notice")),
              QStringList({known.messages.value(QStringLiteral("lower_bound_records")),
                           known.messages.value(QStringLiteral("caution_few_records")),
                           known.messages.value(QStringLiteral("caution_large_gap")),
                           QStringLiteral("일부 기록은 자동 확인을 건너뛰었어요.")})
                  .join(u'\n'));

    // Changing an answer must be saved before the judgement is confirmed.
    ASSERT_TRUE(tap(QStringLiteral("support-rating-result-observe-more")));
    EXPECT_TRUE(enabled(QStringLiteral("support-rating-confirm")));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-revised-answer-3-2")));
    EXPECT_TRUE(screen->state()._hasUnsavedRevision());
    EXPECT_FALSE(enabled(QStringLiteral("support-rating-confirm")));
    EXPECT_EQ(textIn(QStringLiteral("support-rating-save-first")), QStringLiteral("바꾼 평정을 먼저 저장해 주세요."));
    // Choosing the saved value again is no revision.
    ASSERT_TRUE(tap(QStringLiteral("support-rating-revised-answer-3-0")));
    EXPECT_EQ(named(QStringLiteral("support-rating-save-revision")), nullptr);
    EXPECT_TRUE(enabled(QStringLiteral("support-rating-confirm")));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-revised-answer-3-2")));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-save-revision")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->teacherRevised.has_value() && !screen->state().busy; }));
    // The request carries the whole list, 1, 2, 2, although only question 3 changed from 0 to 2.
    // The chosen result is not part of it and is sent at a later step.
    EXPECT_EQ(requestsTo("PATCH", QStringLiteral("/support-ratings/") + screen->state().rating->id).constLast().json(),
              Json({{"teacher_ratings", {1, 2, 2}}}));
    // The reply has no result: the chosen one stays.
    EXPECT_EQ(screen->state().result, QStringLiteral("observe_more"));
    EXPECT_FALSE(screen->state()._hasUnsavedRevision());
    saveScreen(screen, QStringLiteral("support-rating-form-ai"));

    // Taken before confirming, as the confirmed rating makes the page ask for the history again.
    const int histories = requestCount("GET", QStringLiteral("/students/s1/support-ratings"));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-confirm")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->isConfirmed() && !screen->state().busy; }));
    EXPECT_EQ(screen->state().answers, (QMap<qint64, qint64>{{1, 1}, {2, 2}, {3, 2}}));
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", QStringLiteral("/students/s1/support-ratings")) > histories; }));
    ASSERT_TRUE(waitUntil([this] { return screen->state().history && screen->state().history->size() == 1; }));
    EXPECT_NE(named(QStringLiteral("support-rating-confirmed")), nullptr);
    EXPECT_EQ(named(QStringLiteral("support-rating-confirm")), nullptr);
    EXPECT_TRUE(isBadge(QStringLiteral("support-rating-confirmed-badge"), ui::phone::BadgeTone::green));
    // Only the changed question shows the confirmed value.
    EXPECT_EQ(named(QStringLiteral("support-rating-final-1")), nullptr);
    EXPECT_TRUE(isBadge(QStringLiteral("support-rating-final-3"), ui::phone::BadgeTone::green));
    // The first value stays beside the confirmed one, so a changed question shows both 0 and 2,
    // while unchanged questions keep a single badge.
    EXPECT_TRUE(isBadge(QStringLiteral("support-rating-first-3"), ui::phone::BadgeTone::blue));
    // A confirmed rating can no longer be edited, so the revision controls must be gone and not
    // just disabled.
    EXPECT_EQ(named(QStringLiteral("support-rating-revised-answer-1-0")), nullptr);
}

TEST_F(SupportRatingScreenTest, AStudentWithoutRecordsGetsNoRecordBadgesInsteadOfAiValues)
{
    open(catalog(), QStringLiteral("learning"), QStringLiteral("s2"));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
    answer(QStringLiteral("support-rating-answer-"), {0, 0, 3});
    ASSERT_TRUE(tap(QStringLiteral("support-rating-save-teacher")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->teacherOriginal.has_value() && !screen->state().busy; }));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-reveal-ai")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating->ai.has_value() && !screen->state().busy; }));
    // Without records the AI has no value to compare, so all three questions get the neutral
    // badge, including the two that the teacher rated 0. A missing reading must not pass for "no
    // need".
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(isBadge(QStringLiteral("support-rating-no-record-%1").arg(n), ui::phone::BadgeTone::neutral)) << n;
        EXPECT_EQ(badgeText(QStringLiteral("support-rating-no-record-%1").arg(n)), QStringLiteral("AI · 확인된 기록 없음"));
        EXPECT_EQ(named(QStringLiteral("support-rating-ai-%1").arg(n)), nullptr) << n;
    }
    EXPECT_EQ(textIn(QStringLiteral("support-rating-ai-notice")), QString());
    // The text check above cannot tell an empty notice from a missing one, since textIn() returns
    // an empty string for both. This check settles that the notice is there.
    EXPECT_NE(named(QStringLiteral("support-rating-ai-notice")), nullptr) << "shown without lines";
}

TEST_F(SupportRatingScreenTest, EachFailedStepShowsItsOwnMessageAndTheNextTryGoesOn)
{
    open(catalog(), QStringLiteral("learning"));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
    answer(QStringLiteral("support-rating-answer-"), {1, 1, 1});
    // One step of a rating that moves on through the table. The optional action makes the control
    // available first: saving a revision needs a changed answer, and confirming needs a chosen
    // result.
    struct Step {
        const char *method;
        QString route;
        const char *control;
        QString message;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"PUT", QStringLiteral("/support-ratings/{id}/teacher"), "support-rating-save-teacher",
         QStringLiteral("교사 평정을 저장하지 못했어요."), {}},
        {"POST", QStringLiteral("/support-ratings/{id}/reveal-ai"), "support-rating-reveal-ai",
         QStringLiteral("AI 의견을 불러오지 못했어요."), {}},
        {"PATCH", ratingOneRoute, "support-rating-save-revision", QStringLiteral("바꾼 평정을 저장하지 못했어요."),
         [this] { ASSERT_TRUE(tap(QStringLiteral("support-rating-revised-answer-1-3"))); }},
        {"POST", QStringLiteral("/support-ratings/{id}/confirm"), "support-rating-confirm",
         QStringLiteral("교사 판단을 확정하지 못했어요."),
         [this] { ASSERT_TRUE(tap(QStringLiteral("support-rating-result-not-applicable"))); }},
    };
    // The order of the steps matters, as all of them work on one rating: the opinion needs the
    // saved answers, the revision needs the opinion, and confirming needs the revision saved.
    for (const Step &step : steps) {
        if (step.before)
            step.before();
        // Set just before the tap, so the first try gets the 500 and the second reaches the real
        // handler. The step then succeeds and the next one can begin.
        failOnce(step.method, step.route);
        ASSERT_TRUE(tap(QString::fromLatin1(step.control))) << step.control;
        // The wait relies on the tap having marked the page busy before it returned; otherwise it
        // would end at once, before the reply.
        ASSERT_TRUE(waitUntil([this] { return !screen->state().busy; }));
        EXPECT_TRUE(errorShown(step.message)) << step.control;
        ASSERT_TRUE(tap(QString::fromLatin1(step.control))) << step.control;
        ASSERT_TRUE(waitUntil([this] { return !screen->state().busy; }));
        // A later success leaves the message where it was.
        EXPECT_TRUE(errorShown(step.message)) << step.control;
    }
    EXPECT_TRUE(screen->state().rating->isConfirmed());
    // Question 1 went from 1 to 3 and the others kept their 1. The choice survived the failed
    // save, as the second try sent it without another tap on the answer.
    EXPECT_EQ(screen->state().rating->teacherRevised, (QList<qint64>{3, 1, 1}));
}

// --- history and the teacher's own questions -------------------------------------------------

TEST_F(SupportRatingScreenTest, HistoryRowsOpenTheirRatingAndBackReturnsToThePicker)
{
    // The page leaves out the year for dates of the current year, so one row is dated from today's
    // clock. The other has a fixed past year and keeps it. At 03:00 UTC it is still 5 March in
    // Korea.
    const int year = QDate::currentDate().year();
    const std::string thisYear = QStringLiteral("%1-03-05T03:00:00Z").arg(year).toStdString();
    script("GET", QStringLiteral("/students/{id}/support-ratings"), [thisYear](const fake::FakeRequest &) {
        return fake::FakeResponse::json(
            200, Json{{"items", Json::array({Json{{"id", "h1"}, {"type_key", "learning"}, {"other_name", nullptr},
                                                  {"result", "observe_more"}, {"approved_at", thisYear}},
                                             Json{{"id", "h2"}, {"type_key", "other"}, {"other_name", "손 떨림"},
                                                  {"result", "not_applicable"}, {"approved_at", "2024-11-03T03:00:00Z"}},
                                             Json{{"id", "h3"}, {"type_key", "retired"}, {"result", nullptr}}})}});
    });
    script("GET", ratingOneRoute, [](const fake::FakeRequest &request) {
        const bool other = request.params.value(QStringLiteral("id")) == u"h2";
        Json rating{{"id", request.params.value(QStringLiteral("id")).toStdString()},
                    {"status", "confirmed"},
                    {"teacher_original", other ? Json::array({0, 1, 2, 3, 0}) : Json::array({1, 1, 1})},
                    {"teacher_revised", other ? Json::array({0, 1, 2, 3, 0}) : Json::array({2, 3, 0})},
                    {"result", nullptr},
                    {"ai", Json{{"items", Json::array()}, {"caution_keys", Json::array()}}}};
        // Only h2 brings its own questions. Its five ratings need five questions, which the
        // catalogue's type does not supply.
        if (other)
            rating["other_questions"] = Json::array({"가", "나", "다", "라", "마"});
        return fake::FakeResponse::json(200, rating);
    });
    open(catalog(), std::nullopt);
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(textIn(QStringLiteral("support-rating-history-h1")), QStringLiteral("학습 지원\n더 지켜보기 · 3월 5일 확정"));
    EXPECT_EQ(textIn(QStringLiteral("support-rating-history-h2")), QStringLiteral("손 떨림\n해당 없음 · 2024년 11월 3일 확정"));
    // This row has neither a result nor a date, so its text must be the title alone, without a
    // trailing line break.
    EXPECT_EQ(textIn(QStringLiteral("support-rating-history-h3")), QStringLiteral("retired")) << "no second line";

    // A row whose type left the catalogue does nothing.
    ASSERT_TRUE(tap(QStringLiteral("support-rating-history-h3")));
    // Leaves time for an unwanted request to reach the log before the check that there is none.
    QTest::qWait(100);
    EXPECT_TRUE(requestsTo("GET", QStringLiteral("/support-ratings/h3")).isEmpty());
    EXPECT_FALSE(screen->state().viewingHistory);

    ASSERT_TRUE(tap(QStringLiteral("support-rating-history-h1")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().viewingHistory && !screen->state().busy; }));
    // The answers follow the revision, not the first rating.
    EXPECT_EQ(screen->state().answers, (QMap<qint64, qint64>{{1, 2}, {2, 3}, {3, 0}}));
    EXPECT_NE(named(QStringLiteral("support-rating-confirmed")), nullptr);
    // Back from a history rating leaves only that view; the page itself stays open at the picker.
    // Back from the picker's level would be a different matter.
    screen->goBack();
    EXPECT_FALSE(screen->state().viewingHistory);
    EXPECT_NE(named(QStringLiteral("support-rating-type-picker")), nullptr);
    // Lets queued work run first, so that a close already on its way would show up in the next
    // check.
    QCoreApplication::processEvents();
    ASSERT_FALSE(screen.isNull()) << "the page stays";

    // A custom support opens with its own questions; Escape goes back too.
    ASSERT_TRUE(tap(QStringLiteral("support-rating-history-h2")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().viewingHistory && !screen->state().busy; }));
    EXPECT_EQ(screen->state()._questions().size(), 5);
    // The widget's texts are joined by line breaks with the prompt first, so the first section is
    // the prompt without the badges that follow.
    EXPECT_EQ(textIn(QStringLiteral("support-rating-question-5")).section(u'\n', 0, 0), QStringLiteral("마"));
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Escape);
    EXPECT_FALSE(screen->state().viewingHistory);
    ASSERT_NE(screen, nullptr);
}

TEST_F(SupportRatingScreenTest, TheTeachersOwnQuestionsStartOnlyWhenAllSixFieldsAreWritten)
{
    open(catalog(), std::nullopt);
    ASSERT_TRUE(waitSettled());
    ASSERT_TRUE(tap(QStringLiteral("support-rating-type-other")));
    ASSERT_NE(named(QStringLiteral("support-rating-other-fields")), nullptr);
    EXPECT_FALSE(enabled(QStringLiteral("support-rating-start-other")));
    // The name and the five questions are treated alike, which gives the six fields that must all
    // be written.
    QList<QLineEdit *> fields{screen->supportNameField()->lineEdit()};
    for (SupportTextField *question : screen->questionFields())
        fields.append(question->lineEdit());
    ASSERT_EQ(fields.size(), 6);
    // The last text is a single space, so all six fields have been typed into but one is still
    // blank. The name has outer spaces, which the request must not contain.
    const QStringList texts{QStringLiteral("  손 떨림 "), QStringLiteral("필기를 끝내지 못한다"), QStringLiteral("컵을 쏟는다"),
                            QStringLiteral("가위질을 어려워한다"), QStringLiteral("단추를 못 잠근다"), QStringLiteral(" ")};
    for (qsizetype i = 0; i < fields.size(); ++i) {
        fields.at(i)->setFocus();
        typeText(fields.at(i), texts.at(i));
    }
    EXPECT_FALSE(enabled(QStringLiteral("support-rating-start-other"))) << "the fifth question is blank";
    fields.last()->setFocus();
    typeText(fields.last(), QStringLiteral("줄넘기를 못 넘는다 "));
    EXPECT_TRUE(enabled(QStringLiteral("support-rating-start-other")));
    ASSERT_TRUE(tap(QStringLiteral("support-rating-start-other")));
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
    // The whole body is compared, so an extra field would fail too. The name and the fifth
    // question arrive without the spaces typed around them.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/support-ratings/start")).constLast().json(),
              Json({{"type_key", "other"},
                    {"other_name", "손 떨림"},
                    {"other_questions", {"필기를 끝내지 못한다", "컵을 쏟는다", "가위질을 어려워한다", "단추를 못 잠근다",
                                         "줄넘기를 못 넘는다"}}}));
    EXPECT_EQ(screen->state()._questions().size(), 5);
    EXPECT_NE(named(QStringLiteral("support-rating-answer-5-3")), nullptr);
}

// --- stale answers and disposal ----------------------------------------------------------------

TEST_F(SupportRatingScreenTest, RepliesAfterTheStudentChangedOrThePageClosedAreDropped)
{
    slow("POST", QStringLiteral("/students/{id}/support-ratings/start"), 600);
    open(catalog(), QStringLiteral("learning"));
    // The first start must be under way before the student changes; otherwise there would be no
    // old reply to drop.
    ASSERT_TRUE(waitUntil([this] { return screen->state().busy; }));
    screen->setStudent(QStringLiteral("s2"), QStringLiteral("이도윤"));
    // One change of student brings the count to 1.
    EXPECT_EQ(screen->state().generation, 1);
    // Nothing of the first student's page stays; the new page may already be starting.
    EXPECT_FALSE(screen->state().rating.has_value());
    // The new student's page starts again at the given type; the old reply is dropped.
    ASSERT_TRUE(waitUntil([this] { return screen->state().rating.has_value() && !screen->state().busy; }));
    // Longer than the 600 ms delay, so the first student's reply has had time to arrive and could
    // have replaced the new rating.
    QTest::qWait(700);
    const QList<fake::FakeRequest> starts = requestsTo("POST", QStringLiteral("/support-ratings/start"));
    // One start for each student: the change repeats the start for the given type and does not
    // send it twice.
    ASSERT_EQ(starts.size(), 2);
    EXPECT_EQ(starts.constLast().path, QStringLiteral("/students/s2/support-ratings/start"));
    // The open rating of the second student is the one shown.
    EXPECT_EQ(runCoro(api()->startSupportRating(QStringLiteral("s2"), QStringLiteral("learning"))).id,
              screen->state().rating->id);

    // Closed while a reply is on its way: it lands nowhere.
    QPointer<QPlainTextEdit> memo = screen->memoField();
    QPointer<SupportTextField> name = screen->supportNameField();
    QPointer<SupportTextField> fifth = screen->questionFields().constLast();
    // Holds the next history reply back, so it is still on its way when the page is deleted two
    // steps later.
    slow("GET", QStringLiteral("/students/{id}/support-ratings"), 400);
    screen->setStudent(QStringLiteral("s1"), QStringLiteral("김하늘"));
    delete screen.data();
    EXPECT_TRUE(memo.isNull());
    EXPECT_TRUE(name.isNull());
    EXPECT_TRUE(fifth.isNull());
    // Outlasts both delays, so the late replies arrive while the test still runs. There is nothing
    // to compare; a reply that touched the deleted page would show itself as a crash.
    QTest::qWait(900);
}

TEST_F(SupportRatingScreenTest, ThePageCoversWhatWasShownBeforeIt)
{
    // Pushed over the students page, the scrolling body must paint the page
    // colour; a body that claims to be opaque without painting leaves the
    // page underneath showing through.
    open(catalog(), std::nullopt);
    ASSERT_TRUE(waitSettled());
    const QImage shot = screen->grab().toImage();
    // A point 8 pixels in from the lower left corner, where the picker does not reach, so the
    // colour there is the background's own.
    const QPoint belowThePicker(8, shot.height() - 8);
    // rgb() leaves the transparency out, so the comparison is about the colour alone.
    EXPECT_EQ(shot.pixelColor(belowThePicker).rgb(), QColor::fromRgba(tokens::pageBackground).rgb());
}

TEST_F(SupportRatingScreenTest, ACatalogueThatFailsToLoadIsTheOnlyThingShown)
{
    // Keeps the catalogue away for 300 ms, so the loading view can be seen before it is replaced.
    slow("GET", QStringLiteral("/support-ratings/catalog"), 300);
    open(std::nullopt, std::nullopt);
    EXPECT_NE(named(QStringLiteral("support-rating-loading")), nullptr);
    EXPECT_EQ(named(QStringLiteral("support-rating-type-picker")), nullptr);
    ASSERT_TRUE(waitSettled());
    delete screen.data();
    script("GET", QStringLiteral("/support-ratings/catalog"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(503, Json{{"code", "unavailable"}});
    });
    // A type is given this time, to show that not even a known key starts a rating while there is
    // no catalogue to look it up in.
    open(std::nullopt, QStringLiteral("learning"));
    // There is no catalogue to wait for here; the error takes its place in settled().
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(textIn(QStringLiteral("support-rating-error")), QStringLiteral("평정 문항을 불러오지 못했어요."));
    EXPECT_EQ(named(QStringLiteral("support-rating-student")), nullptr);
    // The request log covers both pages of this test; the first was given no type, so it had no
    // start to send either.
    EXPECT_TRUE(requestsTo("POST", QStringLiteral("/support-ratings/start")).isEmpty());
}

} // namespace
