/*
 * Opens the behaviour draft editor over a signed-in session and lets tests steer each answer of
 * the service. SetUp wraps the service's own handlers, so a request is recorded or counted, then
 * refused or passed on according to fields that are read at the time of the request. A test
 * adjusts the output, catalog, online flag and evidence before open(), since these are handed over
 * there, and can change failures and delays at any point. The helpers then press widgets by name
 * and wait for the editor to become idle. TearDown closes the modals and fails the test if a
 * detached task threw.
 */
#pragma once

// The behaviour draft editor as the behaviour materials show it: through the
// page registry's entry, in an extra-large modal behind the editor's busy
// flag, over an output of the development service, signed in over a real
// account database. The service's own output routes answer, recorded, unless
// a test scripts a failure or holds an answer back.
#include "RootTestSupport.h"

#include "core/Async.h"
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "shared/review/EvidenceGateReview.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/ReorderableColumn.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace norvash::test {

// The defaults describe an unedited, supported AI sentence that rests on evidence "e1", the id
// offered by `evidenceOptions`. Fields in `extra` are assigned last and win, so passing {"edited",
// true} changes only that field.
inline Json bdeSentence(const char *id, const char *text, Json extra = Json::object())
{
    Json sentence{{"id", id},          {"text", text},          {"ai_generated", true},
                  {"edited", false},   {"support_state", "supported"}, {"evidence_ids", Json::array({"e1"})},
                  {"flags", Json::array()}};
    for (const auto &[field, value] : extra.items())
        sentence[field] = value;
    return sentence;
}

// open() fetches the output by the id "o-1", so a test that replaces `output` has to keep that id.
// The sentence ids s1 to s3 are also what sentenceCard() builds its widget names from.
inline Json bdeOutput()
{
    return Json{{"id", "o-1"},
                {"type", "behavior_draft"},
                {"status", "draft"},
                {"student", Json{{"id", "st-7"}, {"number", 7}, {"name", "김민준"}}},
                {"label", "2026학년도 1학기"},
                {"limit_bytes", 1500},
                {"created_at", "2026-03-04T01:00:00Z"},
                {"sentences",
                 Json::array({bdeSentence("s1", "수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 말함."),
                              bdeSentence("s2", "학급 회의에서 나온 의견을 정리해 발표함."),
                              bdeSentence("s3", "체육 대회 준비에 앞장서 친구들을 도움.")})}};
}

// The byte limit of 1500 equals `limit_bytes` in bdeOutput(); a test that changes one usually has
// to change the other to keep them in agreement.
inline CatalogConfig bdeCatalog()
{
    CatalogConfig catalog;
    catalog.neisByteRules = NeisByteRules{3, 3, 1, 2};
    catalog.behaviorByteLimit = 1500;
    catalog.behaviorTargetBytes = 1200;
    ForbiddenRulesDto rules;
    rules.reviewed = true;
    rules.rules = {{QStringLiteral("school_name"), QStringLiteral("학교명"), QStringLiteral("학교 이름을 빼 주세요.")},
                   {QStringLiteral("award"), QStringLiteral("교외 수상"), QStringLiteral("교외 수상은 쓸 수 없어요.")}};
    catalog.forbiddenRules = rules;
    return catalog;
}

// A null detail is left out of the body altogether, not sent as a null field.
inline fake::FakeResponse bdeRefusal(int status, const char *code, Json detail = nullptr)
{
    Json body{{"code", code}, {"message", "거절했어요."}};
    if (!detail.is_null())
        body["detail"] = std::move(detail);
    return fake::FakeResponse::json(status, body);
}

class BehaviorDraftEditorTest : public ModalFixture {
protected:
    void SetUp() override
    {
        ModalFixture::SetUp();
        window->resize(1000, 800);
        // Errors of detached tasks have no caller to reach, so they are gathered here and checked
        // in TearDown. The handler captures this fixture and has to be removed before it goes.
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { uncaught.append(what); });
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        signUpTeacher(*instance, dev.mailed);
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        SharedSession::provide(window.get(), instance->session.get());
        // Kept because open() files the output under this user.
        user = instance->session->userId().value_or(QString());
        // The service's own routes, recorded and, when a test says so, held
        // back or refused.
        for (const char *action : {"confirm", "unconfirm"}) {
            const QString route = QStringLiteral("/outputs/{id}/") + QLatin1String(action);
            // The original handler is fetched before on() replaces it and is copied into the
            // wrapper; looked up inside the wrapper, the route would lead back to the wrapper
            // itself.
            fake::FakeHandler own = dev.service.handler("POST", route);
            dev.service.on("POST", route, [this, own](const fake::FakeRequest &request) {
                // Recorded before the outcome is chosen, so refused requests appear in `sent` too.
                sent.append(request);
                // A refusal answers in place of the service's handler, which then never runs for
                // this request. It holds for both confirm and unconfirm until the test resets it.
                fake::FakeResponse response = refusal ? *refusal : own(request);
                response.delayMs = delayMs;
                return response;
            });
        }
        // The sentence routes, recorded, failing as `failures` says (by
        // method and route) and held back by `delayMs`.
        for (const QString &key : {addRoute, orderRoute, patchRoute, deleteRoute, biasRoute, gateRoute}) {
            // Splits the key at its first space: "PUT /outputs/{id}/sentences/order" gives the
            // method "PUT" and the rest as the route.
            const QString method = key.section(QLatin1Char(' '), 0, 0);
            const QString route = key.section(QLatin1Char(' '), 1);
            fake::FakeHandler own = dev.service.handler(method.toLatin1(), route);
            dev.service.on(method.toLatin1(), route, [this, own, key](const fake::FakeRequest &request) {
                sent.append(request);
                // Looked up by the full key, method included, and repeated for each call until the
                // test removes the entry.
                fake::FakeResponse response = failures.contains(key) ? failures.value(key) : own(request);
                response.delayMs = delayMs;
                return response;
            });
        }
        fake::FakeHandler fetch = dev.service.handler("GET", QStringLiteral("/outputs/{id}"));
        // Fetches are only counted: they don't enter `sent`, and `delayMs` doesn't hold them back.
        dev.service.on("GET", QStringLiteral("/outputs/{id}"), [this, fetch](const fake::FakeRequest &request) {
            ++fetches;
            return fetchFailure ? *fetchFailure : fetch(request);
        });
    }

    void TearDown() override
    {
        // The modals close while the client still exists, because the editor was given a raw
        // pointer to it; the instance is reset only further down.
        closeAll();
        SnackBarHost::of(window.get())->clearAll();
        setDetachedErrorHandler(nullptr);
        EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QStringLiteral("; ")).toStdString();
        instance.reset();
        ModalFixture::TearDown();
    }

    void closeAll()
    {
        // Each poll pops at most one modal and leaves one that is already closing alone, so a
        // question above the editor goes first and the editor after it. The wait ends once nothing
        // is on top and the QPointer has cleared.
        waitUntil([this] {
            if (top() && !top()->isClosing())
                top()->pop();
            return top() == nullptr && !editor;
        });
        // The modal can be gone before the coroutine that showed it has resumed. Waiting for its
        // flag keeps it from running on into tear-down; the flag is null when open() was never
        // called.
        waitUntil([this] { return !shownDone || *shownDone; });
    }

    // Opens the editor as the materials panel will: the output as the
    // service answers it, through the registry's entry.
    BehaviorDraftEditorDialog *open()
    {
        // Stored on the service first, so the fetch below returns the output as the client parses
        // it and the sentence routes find it later.
        dev.state.outputs().addOutput(user, output);
        BehaviorDraftEditorArgs args;
        args.api = instance->client.get();
        args.output = runCoro(instance->client->fetchOutput(QStringLiteral("o-1")));
        // The fetch just made went through the counting handler, so the counter restarts and shows
        // only what the editor itself requests. A `fetchFailure` set before open() would hit that
        // first fetch as well.
        fetches = 0;
        args.catalog = catalog;
        args.online = online;
        args.openEvidence = [this](QString evidenceId) { openedEvidence.append(evidenceId); };
        args.evidenceOptions = evidenceOptions;
        // The flag is shared with the coroutine, so the write at its end stays valid even if the
        // fixture has dropped its own copy.
        auto done = std::make_shared<bool>(false);
        shownDone = done;
        // The lambda captures nothing and takes its state as parameters: those live in the
        // coroutine frame, whereas captures would die with the temporary lambda at the first
        // suspension.
        launchDetached(
            [](QWidget *context, BehaviorDraftEditorArgs shownArgs, std::shared_ptr<bool> into) -> QCoro::Task<> {
                auto showing = DesktopPageRegistry::standard().showBehaviorDraftEditor(context, std::move(shownArgs));
                co_await std::move(showing);
                *into = true;
            }(window.get(), std::move(args), done),
            QStringLiteral("behaviour editor test"));
        // A timeout fails the test without ending it, and open() then returns null.
        EXPECT_TRUE(waitUntil([this] {
            editor = find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor"));
            return editor != nullptr;
        }));
        settle();
        return editor;
    }

    void reopen()
    {
        // The new editor gets the catalog, online flag and evidence options as they stand now, and
        // `fetches` starts from 0 again.
        closeAll();
        open();
    }

    static void settle()
    {
        // Several rounds, because handling one event can post further ones. This doesn't wait for
        // timers or delayed answers; idle() does that for the editor.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return editor ? editor->findChild<T *>(name) : nullptr;
    }
    QString textOf(const QString &name) const
    {
        auto *text = child<KoreanWordText>(name);
        // The marker tells a missing widget apart from one that shows an empty text.
        return text ? text->text() : QStringLiteral("<none>");
    }
    BehaviorSentenceFrame *sentenceCard(const QString &id) const
    {
        return child<BehaviorSentenceFrame>(QStringLiteral("behavior-sentence-") + id);
    }
    QString badgeOf(QWidget *holder, const QString &name) const
    {
        auto *badge = holder ? holder->findChild<QWidget *>(name) : nullptr;
        // Badges are read through their accessible name, so the check follows what a screen reader
        // would get.
        return badge ? badge->accessibleName() : QStringLiteral("<none>");
    }
    void press(QWidget *target)
    {
        // These assertions leave only this helper. The test goes on after a missing or disabled
        // target, with the failure recorded and nothing clicked.
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled());
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    }
    QPushButton *pushButton(const QString &name) const { return child<QPushButton>(name); }
    // Presses a button of the question on top, found by its name.
    void answer(const QString &name)
    {
        auto *holder = find<QWidget>(name);
        ASSERT_TRUE(holder) << name.toStdString();
        // The name may belong to a wrapper around the button or to the button itself; without a
        // button inside, the named widget is pressed.
        auto *button = holder->findChild<QPushButton *>();
        press(button ? button : holder);
    }
    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }
    bool snackReads(const QString &text)
    {
        const bool shown = waitUntil([this, text] { return snack() == text; });
        // Cleared whether or not the text matched, so a later check can't pass on this old
        // message.
        SnackBarHost::of(window.get())->clearAll();
        return shown;
    }
    QStringList confirmQuestion() const
    {
        QStringList lines;
        // The title comes first when there is one, then the lines of the question, so tests can
        // compare the whole list at once.
        if (card() && card()->titleText())
            lines.append(card()->titleText()->text());
        if (top() && top()->card())
            for (auto *line : top()->card()->findChildren<KoreanWordText *>(QStringLiteral("behavior-confirm-line")))
                lines.append(line->text());
        return lines;
    }
    // Presses "확정" and says yes to the question.
    void confirm()
    {
        // Returns right after the yes is pressed, without waiting for the answer; call idle()
        // before checking the result.
        press(pushButton(QStringLiteral("behavior-confirm")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-confirm-yes")) != nullptr; }));
        answer(QStringLiteral("behavior-confirm-yes"));
    }
    bool idle()
    {
        // Both signals must be down: the editor's own state and the notifier it exposes for its
        // modal. A closed editor gives false after the wait runs out.
        const bool done = waitUntil([this] { return editor && !editor->isBusy() && !editor->busyNotifier()->value(); });
        settle();
        return done;
    }

    RootDevService dev;
    // Local time, one day after the evidence option below, so anything shown relative to now stays
    // the same from run to run.
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<SessionInstance> instance;
    QString user;
    // Clears itself when the dialog is deleted, which closeAll() and child() rely on.
    QPointer<BehaviorDraftEditorDialog> editor;
    std::shared_ptr<bool> shownDone;
    QStringList uncaught;

    Json output = bdeOutput();
    CatalogConfig catalog = bdeCatalog();
    bool online = true;
    QList<BehaviorEvidenceOption> evidenceOptions{
        {QStringLiteral("e1"), QDateTime(QDate(2026, 3, 3), QTime(9, 0)), QStringLiteral("발표함.")}};
    QStringList openedEvidence;
    QList<fake::FakeRequest> sent;
    // These strings serve both as the routes wrapped in SetUp and as the keys of `failures`, so
    // failures[patchRoute] = bdeRefusal(409, "conflict") makes each sentence edit fail with that
    // body.
    static inline const QString addRoute = QStringLiteral("POST /outputs/{id}/sentences");
    static inline const QString orderRoute = QStringLiteral("PUT /outputs/{id}/sentences/order");
    static inline const QString patchRoute = QStringLiteral("PATCH /outputs/{id}/sentences/{sentence}");
    static inline const QString deleteRoute = QStringLiteral("DELETE /outputs/{id}/sentences/{sentence}");
    static inline const QString biasRoute = QStringLiteral("PATCH /outputs/{id}/sentences/{sentence}/bias-flags/{kind}");
    static inline const QString gateRoute = QStringLiteral("PATCH /outputs/{id}/sentences/{sentence}/evidence-gate");
    QHash<QString, fake::FakeResponse> failures;
    std::optional<fake::FakeResponse> refusal;
    std::optional<fake::FakeResponse> fetchFailure;
    // Read for each request to the confirm and sentence routes, so a new value applies from the
    // next request on; a non-zero one lets a test look at the editor while it is busy.
    int delayMs = 0;
    int fetches = 0;
};

} // namespace norvash::test
