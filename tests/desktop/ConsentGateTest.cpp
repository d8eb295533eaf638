// The consent gate and page against the development service: what the gate
// shows for each answer, the agreement and its failures, the documents.
#include "DesktopGateFixture.h"

#include "support/QtPrinters.h"

#include "account/session/SttEngineController.h"
#include "desktop/consent/AiNoticeSummaryCard.h"
#include "desktop/consent/ConsentPage.h"
#include "desktop/consent/LegalConsentChecklist.h"
#include "desktop/consent/LegalDocumentLauncher.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"

#include <QGuiApplication>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::runCoro;
using test::waitUntil;
using View = PostAuthConsentGate::View;

// Both the check (GET) and the agreement (POST) use this path, so tests that count checks filter
// by method.
const QString kConsents = QStringLiteral("/me/consents");

// Each test signs an account up or makes an instance, optionally replaces one of the service's
// handlers, then shows the widget and waits for a state. A handler replaced with service.on or
// service.onJson must be in place before the step that sends the request; paths left alone are
// answered by the development service.
class ConsentGateTest : public test::DesktopGateTest {
protected:
    // Opening the gate starts the check by itself, so isInFlight() is already true on return.
    // Resetting the window destroys the gate with it, which leaves the pointer stale: nothing may
    // go through gate, page() or waitForView() until openGate() has run again.
    PostAuthConsentGate &openGate()
    {
        gate = new PostAuthConsentGate(*instance->session, *instance->client, instance->sttEngine.get(), makeChild());
        show(gate);
        return *gate;
    }
    // Gives false when the wait runs out, so callers wrap it in ASSERT_TRUE; going on without the
    // view would dereference a page that isn't there.
    bool waitForView(View view) { return waitUntil([&] { return gate->view() == view; }); }
    // Null while the gate shows the child, so a wait that may run across a change of view tests
    // the pointer first.
    ConsentPage *page() const { return gate->consentPage(); }
    ConsentCheckLine *line(const QString &name) const { return find<ConsentCheckLine>(name); }
    // Aims a third of the way across at mid height, for example (100, 20) on a 300 by 40 row. That
    // lands on the row itself rather than on its checkbox, which the first test clicks separately.
    void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 3, widget->height() / 2)); }
    // Labels come back in the order the checklist shows them, so comparing the list checks the
    // order as well as the wording.
    QStringList listedRows() const
    {
        QStringList rows;
        for (LegalDocumentType type : page()->checklist()->types())
            rows.append(page()->checklist()->row(type)->label());
        return rows;
    }
    bool showsChangedNotice() const { return find<KoreanWordText>(QStringLiteral("consent-changed-notice")) != nullptr; }
    // Builds a 200 body in which only the pending list varies. All three documents are described
    // whatever is pending, because a pending type without its document counts as a failed check.
    Json consentAnswer(const QStringList &pending) const
    {
        Json documents = Json::array();
        for (const char *type : {"terms", "privacy", "ai_notice"})
            documents.push_back(Json{{"doc_type", type},
                                     {"version", "v1"},
                                     {"url", "https://legal.example.test/" + std::string(type)},
                                     {"title", type}});
        Json list = Json::array();
        for (const QString &type : pending)
            list.push_back(type.toStdString());
        return Json{{"documents", documents}, {"pending", list}, {"agreed", Json::array()}};
    }

    // Set by openGate() and null before it, so the helpers above need an opened gate.
    PostAuthConsentGate *gate = nullptr;
};

TEST_F(ConsentGateTest, ANewAccountAgreesToAllThreeAndReachesTheChild)
{
    signUp(QStringLiteral("new@example.com"));
    openGate();
    ASSERT_TRUE(waitForView(View::consent));
    EXPECT_FALSE(showsChangedNotice());
    // The three labels must match in order: terms, privacy, AI notice. The agreement sent later
    // lists its items in the same order.
    EXPECT_EQ(listedRows(), (QStringList{QStringLiteral("[필수] 이용약관에 동의해요"),
                                         QStringLiteral("[필수] 개인정보 처리방침을 확인했어요"),
                                         QStringLiteral("[필수] AI 이용 안내를 확인했어요")}));
    QPushButton *agree = page()->agreeButton();
    EXPECT_EQ(agree->text(), QStringLiteral("동의하고 시작하기"));
    EXPECT_FALSE(agree->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("consent-three-pending"));

    // "모두 동의" checks and unchecks every row.
    click(line(QStringLiteral("consent-all")));
    EXPECT_EQ(page()->checked().size(), 3);
    EXPECT_TRUE(line(QStringLiteral("consent-row-privacy"))->isChecked());
    EXPECT_TRUE(agree->isEnabled());
    // With all three rows checked, a second click on the same line clears them again, which must
    // also disable the button.
    click(line(QStringLiteral("consent-all")));
    EXPECT_TRUE(page()->checked().isEmpty());
    EXPECT_FALSE(line(QStringLiteral("consent-row-terms"))->isChecked());
    EXPECT_FALSE(agree->isEnabled());

    // Row by row; the last one ticks "모두 동의" and enables the button.
    click(line(QStringLiteral("consent-row-terms")));
    // Clicks the checkbox itself where the rows before and after are clicked on their body, so
    // both ways of ticking are covered. Two of three are now checked, which must leave both the
    // "all" line and the button off.
    QTest::mouseClick(line(QStringLiteral("consent-row-privacy"))->checkbox(), Qt::LeftButton);
    EXPECT_FALSE(line(QStringLiteral("consent-all"))->isChecked());
    EXPECT_FALSE(agree->isEnabled());
    click(line(QStringLiteral("consent-row-ai_notice")));
    EXPECT_TRUE(line(QStringLiteral("consent-all"))->isChecked());
    ASSERT_TRUE(agree->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("consent-all-checked"));

    QTest::mouseClick(agree, Qt::LeftButton);
    // Read straight after the click without waiting, so the page has to turn busy before the
    // answer arrives. Signing out is blocked for that time too.
    EXPECT_EQ(agree->text(), QStringLiteral("저장하고 있어요…"));
    EXPECT_FALSE(agree->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("consent-sign-out"))->isEnabled());
    ASSERT_TRUE(waitForView(View::child));

    // The list holds the check as well as the agreement. The agreement is the latest request once
    // the child shows, hence last().
    const auto posts = service.requestsTo(kConsents);
    const Json body = posts.last().json();
    // One version stands for all three items below, which holds only while the development service
    // starts every document at the same version.
    const QString version = dev->legal().currentVersion(QStringLiteral("terms"));
    EXPECT_EQ(body, (Json{{"items", Json::array({Json{{"doc_type", "terms"}, {"version", version.toStdString()}},
                                                 Json{{"doc_type", "privacy"}, {"version", version.toStdString()}},
                                                 Json{{"doc_type", "ai_notice"}, {"version", version.toStdString()}}})},
                          {"platform", "windows"}}));
    // The body shows what was sent; this looks at what the service stored for the account.
    EXPECT_EQ(dev->legal().agreedPlatform(*instance->session->userId(), QStringLiteral("ai_notice")),
              QStringLiteral("windows"));

    // The next check finds nothing pending.
    window.reset();
    openGate();
    ASSERT_TRUE(waitForView(View::child));
}

TEST_F(ConsentGateTest, ANewVersionAsksOnlyForThatDocument)
{
    signUp(QStringLiteral("changed@example.com"));
    // Agrees through the client before any gate exists, so the account already has all three on
    // record. The versions have to be the service's current ones, since an agreement to an
    // outdated version is not accepted.
    runCoro(instance->client->agreeToConsents({{QStringLiteral("terms"), QStringLiteral("2026-01-01")},
                                               {QStringLiteral("privacy"), QStringLiteral("2026-01-01")},
                                               {QStringLiteral("ai_notice"), QStringLiteral("2026-01-01")}},
                                              QStringLiteral("windows")));
    // The rounds build on each other. The first publishes "next-privacy" and agrees to it; the
    // second publishes "next-terms-ai_notice" for two documents. Had the first agreement not been
    // kept, the second round would list three rows instead of two.
    for (const QStringList &changed : {QStringList{QStringLiteral("privacy")},
                                       QStringList{QStringLiteral("terms"), QStringLiteral("ai_notice")}}) {
        SCOPED_TRACE(changed.join(u',').toStdString());
        for (const QString &type : changed)
            dev->legal().publishVersion(type, QStringLiteral("next-") + changed.join(u'-'));
        openGate();
        ASSERT_TRUE(waitForView(View::consent));
        EXPECT_TRUE(showsChangedNotice());
        // Equal counts together with the membership test below mean the page lists the changed
        // documents and no others.
        EXPECT_EQ(page()->checklist()->types().size(), changed.size());
        for (LegalDocumentType type : page()->checklist()->types())
            EXPECT_TRUE(changed.contains(LegalDocumentTypeWire::wire(type)));
        if (changed.size() == 1)
            test::saveScreen(window.get(), QStringLiteral("consent-one-pending"));
        click(line(QStringLiteral("consent-all")));
        QTest::mouseClick(page()->agreeButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForView(View::child));
        window.reset();
    }
}

TEST_F(ConsentGateTest, AnAnswerThatStillListsPendingTypesAsksForThemUnchecked)
{
    signUp(QStringLiteral("partial@example.com"));
    // Only the POST is replaced. The check still goes to the development service, so the page
    // opens with all three rows and the agreement is then answered with privacy still pending.
    service.on("POST", kConsents, [this](const FakeRequest &) {
        return FakeResponse::json(200, consentAnswer({QStringLiteral("privacy")}));
    });
    openGate();
    ASSERT_TRUE(waitForView(View::consent));
    click(line(QStringLiteral("consent-all")));
    QTest::mouseClick(page()->agreeButton(), Qt::LeftButton);
    // The view is consent before and after the agreement, so waiting for the view would pass at
    // once. The drop from three rows to one is what shows that the answer was applied.
    ASSERT_TRUE(waitUntil([&] { return page() && page()->checklist()->types().size() == 1; }));
    EXPECT_EQ(page()->checklist()->types().first(), LegalDocumentType::privacy);
    EXPECT_FALSE(line(QStringLiteral("consent-row-privacy"))->isChecked());
    EXPECT_TRUE(page()->checked().isEmpty());
    EXPECT_FALSE(page()->isBusy());
    EXPECT_EQ(page()->agreeButton()->text(), QStringLiteral("동의하고 시작하기"));
    // A new account with all three pending sees no notice, as the first test checks; with one of
    // the three left, the notice does show.
    EXPECT_TRUE(showsChangedNotice());
}

TEST_F(ConsentGateTest, AStaleVersionRefetchesWithoutAMessage)
{
    signUp(QStringLiteral("stale@example.com"));
    openGate();
    ASSERT_TRUE(waitForView(View::consent));
    click(line(QStringLiteral("consent-all")));
    // The terms change while the teacher reads.
    dev->legal().publishVersion(QStringLiteral("terms"), QStringLiteral("2026-06-01"));
    // The page still holds the version it loaded before the publish, so this agreement is refused
    // as stale.
    QTest::mouseClick(page()->agreeButton(), Qt::LeftButton);
    // The first GET came from opening the gate and the second from the refused agreement. The
    // count can reach two before the new answer is applied, so the page must have stopped being
    // busy as well.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(QStringLiteral("GET"), kConsents) == 2 && !page()->isBusy(); }));
    EXPECT_EQ(gate->view(), View::consent);
    EXPECT_FALSE(snacks()->isShowingSnack());
    // Nothing of the stale request was kept: all three are asked for again.
    EXPECT_EQ(page()->checklist()->types().size(), 3);
    EXPECT_TRUE(page()->checked().isEmpty());
    // Goes through only if the refetch also replaced the versions held by the page; sending the
    // old terms version again would be refused again.
    click(line(QStringLiteral("consent-all")));
    QTest::mouseClick(page()->agreeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForView(View::child));
}

TEST_F(ConsentGateTest, OtherAgreementFailuresKeepThePageWithAMessageAndNoRetry)
{
    signUp(QStringLiteral("fails@example.com"));
    for (int status : {500, 422}) {
        SCOPED_TRACE(status);
        service.onJson("POST", kConsents, status, Json{{"code", "broken"}});
        openGate();
        ASSERT_TRUE(waitForView(View::consent));
        click(line(QStringLiteral("consent-all")));
        QTest::mouseClick(page()->agreeButton(), Qt::LeftButton);
        // The click turns the page busy at once, so this wait cannot pass before the request has
        // been made.
        ASSERT_TRUE(waitUntil([&] { return !page()->isBusy(); }));
        EXPECT_EQ(snacks()->currentMessage(),
                  QStringLiteral("동의를 저장하지 못했어요. 연결을 확인하고 다시 시도해 주세요."));
        EXPECT_EQ(snackRetry(), nullptr);
        // The ticks survive the failure and the button is enabled again. Pressing it is the way to
        // try once more, which is why the message carries no retry action.
        EXPECT_EQ(page()->checked().size(), 3);
        EXPECT_TRUE(page()->agreeButton()->isEnabled());
        window.reset();
    }
}

TEST_F(ConsentGateTest, WithoutAConnectionTheChildShowsAndActivationChecksAgain)
{
    signUp(QStringLiteral("offline@example.com"));
    FakeResponse dropped;
    dropped.dropConnection = true;
    // A dropped connection is no answer at all, unlike a 500: the gate lets the child through and
    // marks the check as deferred instead of showing the failure page.
    service.on("GET", kConsents, [dropped](const FakeRequest &) { return dropped; });
    openGate();
    ASSERT_TRUE(waitForView(View::child));
    EXPECT_TRUE(gate->isDeferred());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("gate-child"))->isVisible());

    // Has to replace the dropping handler before the activation below, or the repeated check would
    // be deferred again.
    service.on("GET", kConsents, [this](const FakeRequest &) {
        return FakeResponse::json(200, consentAnswer({QStringLiteral("terms"), QStringLiteral("privacy"),
                                                      QStringLiteral("ai_notice")}));
    });
    // The signals are emitted by hand, since a test cannot rely on the desktop to switch
    // applications. Inactive goes first so that Active is a real return to the application.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitForView(View::consent));
    EXPECT_FALSE(gate->isDeferred());
    // Another activation asks nothing more.
    const int before = requestsTo(QStringLiteral("GET"), kConsents);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Nothing can be waited for when no request is expected; the pause gives an unwanted one time
    // to reach the service before the counts are compared.
    QTest::qWait(100);
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kConsents), before);
}

TEST_F(ConsentGateTest, EachAnswerOfTheCheckHasItsView)
{
    signUp(QStringLiteral("answers@example.com"));
    struct Case {
        const char *name;
        FakeResponse response;
        View view;
    };
    // A 404 counts as nothing to ask and lets the child through, while a 500, an unreadable body
    // or a pending type without its document stops at the failure page. After a 401 the check is
    // over but the view stays on loading.
    const QList<Case> cases{
        {"not found", FakeResponse::json(404, Json{{"detail", "Not Found"}}), View::child},
        {"unauthorised keeps the spinner", FakeResponse::json(401, Json{{"code", "unauthorized"}}), View::loading},
        {"server error", FakeResponse::json(500, Json{{"code", "internal"}}), View::failed},
        {"malformed body", FakeResponse::text(200, "not json"), View::failed},
        {"pending without its document",
         FakeResponse::json(200, Json{{"documents", Json::array()}, {"pending", Json::array({"terms"})}}), View::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler stays registered after the round ends, so it captures its own copy of the
        // response rather than a reference to the loop's case.
        const FakeResponse response = c.response;
        service.on("GET", kConsents, [response](const FakeRequest &) { return response; });
        // The 401 would end the session: the refresh is refused here so
        // that the view can be seen.
        service.onJson("POST", QStringLiteral("/auth/refresh"), 503, Json{{"code", "unavailable"}});
        openGate();
        // Waits for the check to finish rather than for the view. The 401 case expects loading,
        // which is showing from the start, so a wait on the view would pass before any answer
        // came.
        ASSERT_TRUE(waitUntil([&] { return !gate->isInFlight(); }));
        EXPECT_EQ(gate->view(), c.view);
        window.reset();
    }
}

TEST_F(ConsentGateTest, TheFailurePageRetriesAndSignsOut)
{
    signUp(QStringLiteral("retry@example.com"));
    service.onJson("GET", kConsents, 500, Json{{"code", "internal"}});
    openGate();
    ASSERT_TRUE(waitForView(View::failed));
    test::saveScreen(window.get(), QStringLiteral("consent-check-failure"));
    auto *retry = find<QPushButton>(QStringLiteral("consent-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    // Escape cannot leave the page.
    QTest::keyClick(retry, Qt::Key_Escape);
    EXPECT_EQ(gate->view(), View::failed);

    // The answer is swapped before the click, so the retry has to send a fresh check: the 404
    // leads to the child where the earlier 500 led to the failure page.
    service.onJson("GET", kConsents, 404, Json{{"detail", "Not Found"}});
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitForView(View::child));

    service.onJson("GET", kConsents, 500, Json{{"code", "internal"}});
    window.reset();
    openGate();
    ASSERT_TRUE(waitForView(View::failed));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("consent-failure-sign-out")), Qt::LeftButton);
    ASSERT_TRUE(waitForSignOut());
}

TEST_F(ConsentGateTest, OneCheckAtATimeAndAnswersForAnotherAccountAreDropped)
{
    signUp(QStringLiteral("first@example.com"));
    const QString firstUser = *instance->session->userId();
    // Picks the answer by order of arrival. The first check gets terms pending after 600 ms, the
    // second gets nothing pending at once, so the newer answer overtakes the older one.
    int answered = 0;
    service.on("GET", kConsents, [&](const FakeRequest &) {
        // The first account's answer comes late and would ask for the terms.
        FakeResponse response = FakeResponse::json(
            200, consentAnswer(answered == 0 ? QStringList{QStringLiteral("terms")} : QStringList{}));
        response.delayMs = answered == 0 ? 600 : 0;
        ++answered;
        return response;
    });
    openGate();
    ASSERT_TRUE(gate->isInFlight());
    // Called while the first check is still held back by its delay. It must return without sending
    // anything, so the count stays at one.
    runCoro(gate->load());
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kConsents), 1);

    // The gate stays open while the account changes underneath it. Nothing here calls load()
    // again, so the second check has to come from the gate itself.
    signUp(QStringLiteral("second@example.com"));
    ASSERT_NE(*instance->session->userId(), firstUser);
    ASSERT_TRUE(waitUntil([&] { return answered == 2 && !gate->isInFlight(); }));
    // Outlasts the 600 ms delay, so the first account's answer has had time to arrive. If it were
    // applied, the view would turn to consent.
    QTest::qWait(800);
    EXPECT_EQ(gate->view(), View::child);
    EXPECT_EQ(gate->consentPage(), nullptr);
}

TEST_F(ConsentGateTest, AGateDestroyedDuringTheCheckShowsNothingLate)
{
    signUp(QStringLiteral("gone@example.com"));
    service.on("GET", kConsents, [this](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, consentAnswer({QStringLiteral("terms")}));
        response.delayMs = 200;
        return response;
    });
    openGate();
    // Destroys the gate while its answer is held back for 200 ms. The 400 ms pause then lets the
    // answer arrive with no gate left, which must neither crash nor cause another request.
    window.reset();
    QTest::qWait(400);
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kConsents), 1);
}

TEST_F(ConsentGateTest, ViewOpensTheDocumentOrSaysItCouldNot)
{
    signUp(QStringLiteral("view@example.com"));
    openGate();
    ASSERT_TRUE(waitForView(View::consent));
    auto *view = find<QPushButton>(QStringLiteral("consent-view-privacy"));
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view, Qt::LeftButton);
    ASSERT_EQ(launcher.opened().size(), 1);
    EXPECT_EQ(launcher.opened().first(), QUrl(service.baseUrl() + QStringLiteral("/legal/pages/privacy")));
    EXPECT_FALSE(snacks()->isShowingSnack());
    // The row was not toggled by the button.
    EXPECT_FALSE(line(QStringLiteral("consent-row-privacy"))->isChecked());

    // The launcher now reports failure, so the same button must produce a message. It offers no
    // retry action, as the view button can simply be pressed again.
    launcher.setSucceeds(false);
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("문서를 열지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(snackRetry(), nullptr);
}

TEST_F(ConsentGateTest, DocumentAddressesMustBeHttpsOutsideTheDevelopmentSetting)
{
    struct Case {
        const char *url;
        bool loopbackAllowed;
        bool opens;
    };
    // An https address opens even with loopback disallowed. Plain http needs both the setting and
    // a loopback host, with or without a port, and a file address is refused even with the setting
    // on.
    const QList<Case> cases{
        {"https://legal.example.test/terms", false, true},
        {"http://127.0.0.1:47800/legal/pages/terms", false, false},
        {"http://127.0.0.1:47800/legal/pages/terms", true, true},
        {"http://localhost/legal", true, true},
        {"http://legal.example.test/terms", true, false},
        {"file:///etc/passwd", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        UrlLauncher::setServiceLoopbackHttpAllowed(c.loopbackAllowed);
        const int before = int(launcher.opened().size());
        const LegalDocument document{LegalDocumentType::terms, QStringLiteral("v1"), QUrl(QString::fromLatin1(c.url))};
        EXPECT_EQ(openLegalDocumentAddress(document), c.opens);
        // Compares the growth of the list, because the launcher keeps its entries across cases. A
        // refused address must not reach the launcher at all, besides returning false.
        EXPECT_EQ(launcher.opened().size() - before, c.opens ? 1 : 0);
    }
}

TEST_F(ConsentGateTest, LaunchingAMissingDocumentOffersARetry)
{
    // No account is signed up here: launching a document reads the current documents and needs no
    // session.
    makeInstance();
    show(makeChild());
    // Lists the terms alone, so the launch of the AI notice below gets a good answer that lacks
    // its document.
    service.on("GET", QStringLiteral("/legal/current"), [](const FakeRequest &) {
        return FakeResponse::json(200, Json{{"documents", Json::array({Json{{"doc_type", "terms"},
                                                                            {"version", "v1"},
                                                                            {"url", "https://legal.example.test/t"},
                                                                            {"title", "이용약관"}}})}});
    });
    runCoro(launchLegalDocument(window.get(), *instance->client, LegalDocumentType::terms));
    EXPECT_EQ(launcher.opened().size(), 1);
    EXPECT_FALSE(snacks()->isShowingSnack());

    runCoro(launchLegalDocument(window.get(), *instance->client, LegalDocumentType::aiNotice));
    EXPECT_EQ(snacks()->currentMessage(),
              QStringLiteral("약관·정책을 열지 못했어요. 연결을 확인하고 다시 시도해 주세요."));
    ASSERT_NE(snackRetry(), nullptr);
    QTest::mouseClick(snackRetry(), Qt::LeftButton);
    // One request for the terms, one for the AI notice and one for the retry make three, so each
    // launch fetches the list again instead of reusing an earlier answer.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo(QStringLiteral("/legal/current")).size() == 3; }));
}

TEST_F(ConsentGateTest, TheAiNoticeNamesTheServerEngineOnlyInItsMode)
{
    // Joins titles and details into one text, so the engine's name is found or ruled out wherever
    // it appears in a mode's points.
    const auto joined = [](SttEngineMode mode) {
        QString text;
        for (const AiNoticePoint &point : aiNoticePoints(mode))
            text += point.title + u'\n' + point.detail + u'\n';
        return text;
    };
    EXPECT_EQ(aiNoticePoints(SttEngineMode::server).size(), 4);
    EXPECT_TRUE(joined(SttEngineMode::server).contains(QStringLiteral("CLOVA Speech")));
    EXPECT_FALSE(joined(SttEngineMode::onDevice).contains(QStringLiteral("CLOVA Speech")));
    // The second point is the one whose title differs by mode, so these two checks depend on its
    // position in the list.
    EXPECT_EQ(aiNoticePoints(SttEngineMode::server)[1].title, QStringLiteral("녹음과 기록 내용은 외부 AI 서비스로 보내요"));
    EXPECT_EQ(aiNoticePoints(SttEngineMode::onDevice)[1].title,
              QStringLiteral("기록 내용은 외부 AI 서비스(국외 포함)로 보내요"));

    // The card follows the engine the coordinator holds.
    makeInstance();
    auto *card = new AiNoticeSummaryCard(instance->sttEngine.get());
    show(card, QSize(640, 520));
    EXPECT_EQ(card->mode(), SttEngineMode::onDevice);
    // The engine changes after the card is on screen, so the card has to follow the controller
    // rather than read the mode once when it is built.
    runCoro(instance->sttEngine->update(SttEngineMode::server));
    EXPECT_EQ(card->mode(), SttEngineMode::server);
    QTest::qWait(50);
    test::saveScreen(window.get(), QStringLiteral("ai-notice-server"));
    bool named = false;
    // Looks at the texts on the card itself, as mode() could change while the old wording stayed
    // on screen. One text with the name is enough.
    for (KoreanWordText *text : card->findChildren<KoreanWordText *>())
        named = named || text->text().contains(QStringLiteral("CLOVA Speech"));
    EXPECT_TRUE(named);
    // Without a controller the on-device texts show.
    EXPECT_EQ(AiNoticeSummaryCard(nullptr).mode(), SttEngineMode::onDevice);
}

} // namespace
} // namespace norvash
