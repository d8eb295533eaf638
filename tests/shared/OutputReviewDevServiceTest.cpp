// The reviews of an AI output against the development service: a refused
// confirmation, its dialog, judging through the panels, then confirming.
#include "support/TestPaths.h"
#include "DevServiceAccount.h"

#include "api/ApiException.h"
#include "api/EndpointFixture.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "shared/review/OutputReviewRules.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"

#include <QDir>
#include <QVBoxLayout>

namespace norvash {
namespace {

using test::errorAs;
using test::failureOf;
using test::runCoro;
using test::waitUntil;

// Three sentences for three situations: s1 has a cue nobody has judged, s2 waits for the teacher
// to check its evidence, and s3 has passed. Confirmation is therefore blocked by s1 and s2 but not
// by s3.
Json sampleOutput()
{
    return Json::parse(R"({"id": "o1", "type": "behavior_draft", "status": "draft", "sentences": [
        {"id": "s1", "text": "여학생답게 차분하게 발표했다.", "flags": [{"rule_key": "R2", "match": "여학생"}],
         "bias_reviews": {"R2": {"flag_kind": "R2", "count": 1, "teacher_judgment": null}}},
        {"id": "s2", "text": "친구를 도우려는 마음이 컸을 것이다.",
         "evidence_gate": {"status": "teacher_check", "reason_codes": ["inferred_qualification_missing"]}},
        {"id": "s3", "text": "모둠 활동에서 기록을 맡았다.", "evidence_gate": {"status": "passed", "reason_codes": []}}]})");
}

class OutputReviewDevService : public test::DevServiceScreenTest {
protected:
    void SetUp() override
    {
        DevServiceScreenTest::SetUp();
        // A fatal assertion in the base setup returns only from that function. Without this check
        // the window would be built on a fixture that is half set up.
        if (HasFatalFailure())
            return;
        window = test::themedWindow(QSize(720, 900));
        window->show();
    }
    // Creates the folder when it is absent. The picture is for looking at: it is compared with
    // nothing, and a failed save does not fail the test.
    void shoot(const QString &file)
    {
        QDir().mkpath(norvash::test::screensDir());
        window->grab().save(norvash::test::screensDir() + QStringLiteral("/") + file);
    }
    void tap(const QString &name)
    {
        QWidget *widget = window->findChild<QWidget *>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // A SecondaryButton takes its presses in an inner widget, so the click is aimed there;
        // other widgets are clicked directly.
        if (auto *button = qobject_cast<ui::phone::SecondaryButton *>(widget))
            widget = button->pressable();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // Reads the service's own state and not the client's copy, so a value here proves that the
    // request arrived. A null judgment and an unknown sentence both give an empty string. The
    // sentence asked for must have an R2 review, because a const Json may not be indexed by a
    // missing key.
    QString storedJudgment(const char *sentence) const
    {
        const Json output = *state->outputs().output(userId, QStringLiteral("o1"));
        for (const Json &s : output["sentences"])
            if (s["id"] == sentence)
                return s["bias_reviews"]["R2"]["teacher_judgment"].is_string()
                           ? QString::fromStdString(s["bias_reviews"]["R2"]["teacher_judgment"].get<std::string>())
                           : QString();
        return {};
    }
    // As with storedJudgment, this reads what the service holds. The sentence asked for must have
    // an evidence_gate.
    QString storedGate(const char *sentence) const
    {
        const Json output = *state->outputs().output(userId, QStringLiteral("o1"));
        for (const Json &s : output["sentences"])
            if (s["id"] == sentence)
                return QString::fromStdString(s["evidence_gate"]["status"].get<std::string>());
        return {};
    }

    // The reviews of every sentence of an output, as an owner lays them out.
    QWidget *reviewPage(const OutputDto &output)
    {
        // Owned by the window until the caller deletes it. The widgets added to the layouts become
        // its children and go with it.
        auto *page = new QWidget(window.get());
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(new BiasPendingNotice(output.sentences));
        column->addWidget(new EvidenceGatePendingNotice(output.sentences, [] {}));
        ApiClient *client = instance->client.get();
        const QString outputId = output.id;
        for (const OutputSentenceDto &sentence : output.sentences) {
            auto *block = new QWidget;
            auto *blockColumn = new QVBoxLayout(block);
            blockColumn->setContentsMargins(0, 0, 0, 0);
            blockColumn->setSpacing(0);
            blockColumn->addWidget(new BiasHighlightedSentence(sentence));
            // Copied, because the panels call back long after the loop variable is gone.
            const QString sentenceId = sentence.id;
            blockColumn->addWidget(new BiasReviewPanel(
                sentence,
                [client, outputId, sentenceId](QString kind, QString judgment) -> QCoro::Task<> {
                    // A coroutine lambda's captures live in the lambda object, not in the
                    // coroutine. They are used here before the first suspension, and nothing reads
                    // them after the co_await.
                    auto task = client->patchOutputSentenceBiasFlag(outputId, sentenceId, kind, judgment);
                    co_await std::move(task);
                },
                [] {}));
            blockColumn->addWidget(new EvidenceGateReviewPanel(sentence, [client, outputId, sentenceId]() -> QCoro::Task<> {
                auto task = client->patchOutputSentenceEvidenceGate(outputId, sentenceId);
                co_await std::move(task);
            }));
            column->addWidget(block);
        }
        column->addStretch(1);
        // The window has no layout that would size the page, so it is given the window's
        // rectangle. The events that follow settle the layouts before a picture or click needs
        // them.
        page->setGeometry(window->rect());
        page->show();
        QApplication::processEvents();
        return page;
    }
};

TEST_F(OutputReviewDevService, RefusedConfirmationIsExplainedThenJudgedAndConfirmed)
{
    state->outputs().addOutput(userId, sampleOutput());
    const std::optional<OutputConflictException> refusal =
        errorAs<OutputConflictException>(failureOf(instance->client->confirmOutput(QStringLiteral("o1"))));
    ASSERT_TRUE(refusal) << "refused as a conflict";
    EXPECT_EQ(refusal->code(), QStringLiteral("output_confirmation_blocked"));
    // The ids name the sentences that block, in the output's order; s3, which passed, is absent.
    EXPECT_EQ(outputConfirmationBlockedSentenceIds(*refusal), (QStringList{"s1", "s2"}));
    const QStringList messages = outputConfirmationReasonMessages(*refusal);
    EXPECT_EQ(messages, (QStringList{"민감한 단서가 남은 문장을 확인해 주세요.", "근거를 확인할 문장 1개 · 추측인데 단정함"}));

    // The dialog lists the messages under its title; "확인" closes it.
    bool closed = false;
    // The lambda is a temporary that dies with this statement, while the coroutine runs on until
    // the dialog closes. Everything it needs is therefore passed as parameters, which are kept in
    // the coroutine, and not captured.
    QCoro::Task<> shown = [](QWidget *context, OutputConflictException refused, bool *done) -> QCoro::Task<> {
        auto task = showOutputConfirmationBlockedDialog(context, refused);
        co_await std::move(task);
        *done = true;
    }(window.get(), *refusal, &closed);
    auto *dialog = window->findChild<DsDialog *>(QStringLiteral("output-confirmation-blocked-dialog"));
    ASSERT_NE(dialog, nullptr);
    QStringList texts;
    for (auto *text : dialog->findChildren<KoreanWordText *>())
        texts.append(text->text());
    // The title first, then the two messages unchanged and in order, with no other text in
    // between.
    EXPECT_EQ(texts, (QStringList{"확인할 문장이 있어요", messages[0], messages[1]}));
    QApplication::processEvents();
    shoot(QStringLiteral("output-confirmation-blocked.png"));
    auto *ok = dialog->findChild<DsDialogAction *>(QStringLiteral("output-confirmation-blocked-ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "확인");
    QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    ASSERT_TRUE(waitUntil([&] { return closed; }));

    // Judge the cue and confirm the wording through the panels.
    QWidget *page = reviewPage(runCoro(instance->client->fetchOutput(QStringLiteral("o1"))));
    shoot(QStringLiteral("bias-review.png"));
    tap(QStringLiteral("bias-confirm-R2"));
    // The tap only starts a request, so the test waits until the service holds the judgment before
    // it goes on.
    ASSERT_TRUE(waitUntil([&] { return storedJudgment("s1") == QLatin1String("confirmed"); }));
    tap(QStringLiteral("evidence-gate-confirm-s2"));
    ASSERT_TRUE(waitUntil([&] { return storedGate("s2") == QLatin1String("teacher_confirmed"); }));
    // A page built later uses the same object names. Removing this one makes sure findChild cannot
    // return a stale widget.
    delete page;

    // The owner reloads the output: nothing blocks any more.
    const OutputDto reloaded = runCoro(instance->client->fetchOutput(QStringLiteral("o1")));
    EXPECT_TRUE(evidenceGateBlockedSentences(reloaded.sentences).isEmpty());
    page = reviewPage(reloaded);
    EXPECT_NE(window->findChild<ui::phone::DBadge *>(QStringLiteral("evidence-gate-s2")), nullptr);
    shoot(QStringLiteral("evidence-gate.png"));
    // The same call that was refused at the start now succeeds, since both blocking sentences have
    // been dealt with.
    EXPECT_EQ(runCoro(instance->client->confirmOutput(QStringLiteral("o1"))).status, "confirmed");
}

TEST_F(OutputReviewDevService, ServiceRulesOfJudgmentsAndRefusals)
{
    Json output = sampleOutput();
    // Two reviews are added to s1: R1 with a finding nobody has judged, and R4 with a count of
    // zero, which the service treats as no review to judge.
    output["sentences"][0]["bias_reviews"]["R1"] = Json{{"flag_kind", "R1"}, {"count", 1}};
    output["sentences"][0]["bias_reviews"]["R4"] = Json{{"flag_kind", "R4"}, {"count", 0}};
    // Turns the passed s3 into one that waits with two reasons. The second, evidence_stale, is not
    // something the teacher can confirm away, so the gate request for it is refused with 409.
    output["sentences"][2]["evidence_gate"] =
        Json{{"status", "teacher_check"}, {"reason_codes", {"inferred_qualification_missing", "evidence_stale"}}};
    state->outputs().addOutput(userId, output);
    ApiClient &client = *instance->client;
    const QString o = QStringLiteral("o1");

    // A refused call with its expected status. The code is optional, and an empty one means that
    // only the status is checked.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> call;
        int status;
        std::optional<QString> code;
    };
    // Returns a function and sends nothing yet; the request starts when the loop calls it. The
    // pointers may be kept because they point to string literals, and the client outlives the list
    // of cases.
    const auto judge = [&](const char *sentence, const char *kind, const char *judgment) {
        return [&client, o, sentence, kind, judgment]() -> QCoro::Task<> {
            auto task = client.patchOutputSentenceBiasFlag(o, QString::fromUtf8(sentence), QString::fromUtf8(kind),
                                                           QString::fromUtf8(judgment));
            co_await std::move(task);
        };
    };
    const auto gate = [&](const char *sentence) {
        return [&client, o, sentence]() -> QCoro::Task<> {
            auto task = client.patchOutputSentenceEvidenceGate(o, QString::fromUtf8(sentence));
            co_await std::move(task);
        };
    };
    // All of these are refused, so they leave the stored output as it was for the confirmation
    // checked afterwards.
    const QList<Case> cases{
        {"unknown judgment", judge("s1", "R2", "maybe"), 422, QStringLiteral("invalid_judgment")},
        {"review without findings", judge("s1", "R4", "confirmed"), 404, QStringLiteral("bias_flag_not_found")},
        {"missing review", judge("s2", "R2", "fixed"), 404, QStringLiteral("bias_flag_not_found")},
        {"hate speech left as it is", judge("s1", "R1", "confirmed"), 422, QStringLiteral("hate_sentence_must_be_fixed")},
        {"gate with an evidence reason", gate("s3"), 409, QStringLiteral("evidence_gate_not_confirmable")},
        {"passed gate", gate("s1"), 409, QStringLiteral("evidence_gate_not_confirmable")},
        {"kind that escapes its segment", judge("s1", "R2/../x", "fixed"), 404, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<ApiException> error = errorAs<ApiException>(failureOf(c.call()));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->statusCode(), c.status) << c.name;
        if (c.code)
            EXPECT_EQ(error->code(), c.code) << c.name;
    }

    // An unjudged R1 blocks with its own code and reason.
    const auto refusal = errorAs<OutputConflictException>(failureOf(client.confirmOutput(o)));
    ASSERT_TRUE(refusal);
    // The code for R1 takes precedence over the general one, although a cue and two gates block as
    // well. The messages still list every reason.
    EXPECT_EQ(refusal->code(), QStringLiteral("hate_sentence_blocked"));
    EXPECT_EQ(outputConfirmationReasonMessages(*refusal),
              (QStringList{"고쳐야 할 표현이 있는 문장을 확인해 주세요.", "민감한 단서가 남은 문장을 확인해 주세요.",
                           "근거를 확인할 문장 2개 · 추측인데 단정함 · 원 기록이 바뀜"}));
    EXPECT_EQ(outputConfirmationBlockedSentenceIds(*refusal), (QStringList{"s1", "s2", "s3"}));
    // R1 accepts fixed, whereas confirmed was refused for the same review above: such a sentence
    // has to be changed and cannot be left standing.
    EXPECT_EQ(runCoro(client.patchOutputSentenceBiasFlag(o, QStringLiteral("s1"), QStringLiteral("R1"),
                                                         QStringLiteral("fixed"))).teacherJudgment,
              QStringLiteral("fixed"));
    // Neither the refused confirmation nor a single accepted judgment moves the output on; it
    // stays a draft until a confirmation succeeds.
    EXPECT_EQ(state->outputs().output(userId, o)->at("status"), "draft");
}

} // namespace
} // namespace norvash
