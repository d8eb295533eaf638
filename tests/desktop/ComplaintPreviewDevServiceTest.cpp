// The complaint report review against the development service's own output
// routes, over a real account database: a report refused, fixed sentence by
// sentence, confirmed, taken back and deleted; and the routes' rules read
// through the program's client.
#include "ComplaintPreviewFixture.h"

#include "api/ApiException.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// The failure of the call, or null when it succeeded.
template<typename T>
std::exception_ptr complaintRouteFailure(QCoro::Task<T> task)
{
    // The task's result is dropped, since callers ask solely how the call ended.
    try {
        runCoro(std::move(task));
    } catch (...) {
        // The pointer keeps the exception with its full type, so asApiError can still sort it
        // after this handler has ended.
        return std::current_exception();
    }
    return nullptr;
}

// Gives back a copy of the ApiException part. Success (a null pointer) and an exception of another
// type both come back empty, so an ASSERT_TRUE on the result fails for either.
std::optional<ApiException> asApiError(std::exception_ptr failure)
{
    try {
        // A null pointer must not be rethrown, which would be undefined behaviour, so success
        // skips the throw.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Drives the dialog through its own buttons. Neither helper waits for the service's answer, so a
// test has to wait for the outcome it expects before it goes on.
class ComplaintPreviewDevServiceTest : public test::ComplaintPreviewFixture {
protected:
    // The fixture's report with a cue check on s1 and a wording check on s2.
    static Json checkedOutput()
    {
        Json output = test::complaintFixtureOutput(true);
        // The null judgment below is what leaves this check open: s1 holds up confirmation until
        // the button for R2 is pressed.
        output["sentences"][0]["flags"] = Json{{{"rule_key", "R2"}, {"match", "학부모"}}};
        output["sentences"][0]["bias_reviews"] =
            Json{{"R2", {{"flag_kind", "R2"}, {"count", 1}, {"teacher_judgment", nullptr}}}};
        // The status teacher_check holds s2 back in the same way, until its own evidence button is
        // pressed.
        output["sentences"][1]["evidence_gate"] =
            Json{{"status", "teacher_check"}, {"reason_codes", {"student_said_attribution_missing"}}};
        return output;
    }
    void confirmInDialog()
    {
        // The footer button just opens a question. The request goes out with the answer to it.
        click(inDialog<QPushButton>(QStringLiteral("complaint-confirm")));
        answer(QStringLiteral("complaint-confirm-ok"));
    }
    // The ASSERT inside leaves this helper, not the calling test, so a missing button shows up
    // there as a wait that fails as well.
    void pressPanelButton(const QString &name)
    {
        auto *button = inDialog<ui::phone::SecondaryButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // The button may lie outside the visible part of the scrolling column, so it is brought
        // into view before the click is aimed at it.
        dialog()->scrollArea()->ensureWidgetVisible(button);
        click(button->pressable());
    }
};

// Three sentences stand in the way: s3 lacks evidence, s1 and s2 have open checks. The service
// refuses for s3 first and reports the checks once s3 is mended, which fixes the order of the
// steps here.
TEST_F(ComplaintPreviewDevServiceTest, aReportIsFixedConfirmedTakenBackAndDeleted)
{
    ASSERT_NE(open(checkedOutput()), nullptr);

    // The AI sentence without evidence is refused first and shown.
    confirmInDialog();
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty() && !dialog()->isBusy(); }));
    EXPECT_EQ(snack(), QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."));
    EXPECT_EQ(dialog()->focusedSentenceId(), QStringLiteral("s3"));
    // A message left standing could be read in place of the one a later step expects.
    clearSnacks();

    // Cite the first evidence row for it.
    click(inDialog<QToolButton>(QStringLiteral("complaint-sentence-edit-s3")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("complaint-sentence-editor")) != nullptr; }));
    click(find(QStringLiteral("complaint-sentence-evidence-0")));
    click(find<_SentenceEditDialog>(QStringLiteral("complaint-sentence-editor"))->saveButton());
    // The dialog's own copy is watched, so the wait ends when the saved sentence has been taken
    // over and not merely sent.
    ASSERT_TRUE(waitUntil([this] { return dialog()->output().sentences[2].supportState == QStringLiteral("supported"); }));
    EXPECT_EQ(dialog()->output().sentences[2].evidenceIds, QStringList{"ev-1"});
    EXPECT_TRUE(dialog()->output().sentences[2].edited);
    const Json edited = stored()["sentences"][2];
    // Editing does not turn the sentence into the teacher's own: it keeps its AI origin and gains
    // the edited mark.
    EXPECT_EQ(edited["ai_generated"], true);

    // Now the checks block it: both are marked and the first is framed.
    confirmInDialog();
    ASSERT_TRUE(waitUntil([this] {
        return window->findChild<DsDialog *>(QStringLiteral("output-confirmation-blocked-dialog")) != nullptr;
    }));
    click(window->findChild<DsDialogAction *>(QStringLiteral("output-confirmation-blocked-ok")));
    // The dialog stays busy while the notice is open, so the marks are compared after it has been
    // answered.
    ASSERT_TRUE(waitUntil([this] { return !dialog()->isBusy(); }));
    EXPECT_EQ(dialog()->blockedSentenceIds(), (QStringList{"s1", "s2"}));
    EXPECT_EQ(dialog()->focusedSentenceId(), QStringLiteral("s1"));
    QCoreApplication::processEvents();
    shoot(QStringLiteral("complaint-review.png"));

    pressPanelButton(QStringLiteral("bias-confirm-R2"));
    // Answering s1 takes just that id off the list. Waiting for idle as well matters, since the
    // next press comes straight after.
    ASSERT_TRUE(waitUntil([this] { return dialog()->blockedSentenceIds() == QStringList{"s2"} && !dialog()->isBusy(); }));
    pressPanelButton(QStringLiteral("evidence-gate-confirm-s2"));
    ASSERT_TRUE(waitUntil([this] { return dialog()->blockedSentenceIds().isEmpty() && !dialog()->isBusy(); }));
    EXPECT_EQ(snack(), QStringLiteral("근거 확인을 저장했어요."));
    clearSnacks();

    // Kept from before the confirmation, to show below that confirming moves updated_at.
    const Json before = stored();
    confirmInDialog();
    ASSERT_TRUE(waitUntil([this] { return dialog()->output().status == QStringLiteral("confirmed"); }));
    EXPECT_TRUE(stored()["confirmed_at"].is_string());
    EXPECT_NE(stored()["updated_at"], before["updated_at"]);

    // Taking it back returns the status to ready, clears confirmed_at and brings the edit buttons
    // back.
    click(inDialog<QPushButton>(QStringLiteral("complaint-unconfirm")));
    answer(QStringLiteral("complaint-unconfirm-ok"));
    ASSERT_TRUE(waitUntil([this] { return dialog()->output().status == QStringLiteral("ready"); }));
    EXPECT_TRUE(stored()["confirmed_at"].is_null());
    EXPECT_NE(inDialog(QStringLiteral("complaint-sentence-edit-s1")), nullptr);

    click(card()->closeButton());
    // The preview's task ends with its dialog. The output is deleted after that, with no review
    // still open on it.
    ASSERT_TRUE(waitUntil([this] { return opened->done; }));
    runCoro(instance->client->deleteOutput(QStringLiteral("o1")));
    EXPECT_FALSE(state->outputs().output(userId, QStringLiteral("o1")));
    const auto gone = asApiError(complaintRouteFailure(instance->client->fetchOutput(QStringLiteral("o1"))));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 404);
}

TEST_F(ComplaintPreviewDevServiceTest, theOutputRoutesRefuseWhatTheyMust)
{
    state->outputs().addOutput(userId, test::complaintFixtureOutput(true));
    // This reference is good until instance.reset() further down. The calls after that go through
    // instance->client again.
    ApiClient &client = *instance->client;
    const QString o = QStringLiteral("o1");
    // The calls are stored as functions so that each runs inside the loop, under its own trace
    // name. A space with a no-break space counts as blank, ev-9 is not among the output's
    // evidence, and s3 still lacks support when confirming is tried.
    const struct {
        const char *name;
        std::function<std::exception_ptr()> call;
        int status;
        const char *code;
    } refusals[] = {
        {"blank text", [&] { return complaintRouteFailure(client.patchOutputSentence(o, "s1", QStringLiteral(" \u00a0"), std::nullopt)); },
         422, "validation_error"},
        {"evidence outside the provenance",
         [&] { return complaintRouteFailure(client.patchOutputSentence(o, "s1", std::nullopt, QStringList{"ev-9"})); }, 422,
         "validation_error"},
        {"unsupported AI sentence", [&] { return complaintRouteFailure(client.confirmOutput(o)); }, 409,
         "unsupported_sentences"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        const auto error = asApiError(r.call());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), r.status);
        EXPECT_EQ(error->code(), QString::fromLatin1(r.code));
    }
    // asApiError copies just the ApiException part, which loses the sentence ids, so the conflict
    // is caught here under its own type.
    const auto unsupported = [&]() -> std::optional<OutputConflictException> {
        try {
            runCoro(client.confirmOutput(o));
        } catch (const OutputConflictException &conflict) {
            return conflict;
        } catch (...) {
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->sentenceIds(), QStringList{"s3"});

    // Evidence alone, then text alone: each kept, the other untouched.
    const QString stamp = QString::fromStdString(stored()["updated_at"].get<std::string>());
    // A nullopt leaves that field of the sentence alone, so the text is not touched here.
    OutputDto output = runCoro(client.patchOutputSentence(o, "s3", std::nullopt, QStringList{"ev-2"}));
    EXPECT_EQ(output.sentences[2].supportState, QStringLiteral("supported"));
    EXPECT_TRUE(output.sentences[2].aiGenerated);
    EXPECT_TRUE(output.sentences[2].edited);
    EXPECT_NE(QString::fromStdString(stored()["updated_at"].get<std::string>()), stamp);
    output = runCoro(client.patchOutputSentence(o, "s3", QStringLiteral("학생이 두 번 다투었다."), std::nullopt));
    EXPECT_EQ(output.sentences[2].text, QStringLiteral("학생이 두 번 다투었다."));
    EXPECT_EQ(output.sentences[2].evidenceIds, QStringList{"ev-2"});
    // An empty list is not the same as nullopt: it removes the evidence, and the AI sentence is
    // unsupported again.
    output = runCoro(client.patchOutputSentence(o, "s3", std::nullopt, QStringList()));
    EXPECT_EQ(output.sentences[2].supportState, QStringLiteral("unsupported"));
    // Evidence is put back, or the confirmation that follows would be refused for s3.
    runCoro(client.patchOutputSentence(o, "s3", std::nullopt, QStringList{"ev-2"}));

    EXPECT_EQ(runCoro(client.confirmOutput(o)).status, QStringLiteral("confirmed"));
    const auto confirmed = asApiError(complaintRouteFailure(client.patchOutputSentence(o, "s1", QStringLiteral("고침"), std::nullopt)));
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->statusCode(), 409);
    EXPECT_EQ(confirmed->code(), QStringLiteral("output_confirmed"));

    // Another account finds none of it.
    const Json mine = stored();
    // The first instance is destroyed before the second is built; a plain assignment would build
    // the new one first. The service stays, and with it the first account's output.
    instance.reset();
    instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
    runCoro(instance->client->startSignup(QStringLiteral("other@example.com")));
    runCoro(instance->session->signUp(QStringLiteral("other@example.com"), mailed.value(QStringLiteral("other@example.com")),
                                      QStringLiteral("password-s3cr3t")));
    // The lambdas have different types, so they are wrapped in std::function to share one list.
    for (auto call : {std::function<std::exception_ptr()>([&] { return complaintRouteFailure(instance->client->fetchOutput(o)); }),
                      std::function<std::exception_ptr()>([&] { return complaintRouteFailure(instance->client->deleteOutput(o)); }),
                      std::function<std::exception_ptr()>([&] { return complaintRouteFailure(instance->client->unconfirmOutput(o)); })}) {
        const auto error = asApiError(call());
        ASSERT_TRUE(error);
        // The answer is the same 404 that a deleted output gives, so the other account cannot tell
        // that o1 exists.
        EXPECT_EQ(error->statusCode(), 404);
    }
    // The refused delete and unconfirm must also have left the first account's output as it was.
    EXPECT_EQ(stored(), mine);
}

} // namespace
} // namespace norvash
