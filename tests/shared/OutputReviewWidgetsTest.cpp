// The bias review panel, its pending notice and highlighted outputReviewWidgetsSentence, the
// evidence gate panel and pending notice, driven on screen.
#include "support/TestPaths.h"
#include "core/Async.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"

#include <QDir>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using ui::phone::BadgeTone;
using ui::phone::DBadge;
using ui::phone::GhostButton;
using ui::phone::SecondaryButton;

// The id ends up in the object names the tests look up, such as "bias-review-s1", so two panels
// for the default id cannot be told apart by name.
OutputSentenceDto outputReviewWidgetsSentence(QList<BiasReviewDto> reviews, std::optional<QString> gate = std::nullopt,
                           QStringList reasons = {}, const QString &id = QStringLiteral("s1"))
{
    OutputSentenceDto s;
    s.id = id;
    s.text = QStringLiteral("학생이 수업 시간에 발표했다.");
    for (const BiasReviewDto &r : reviews)
        s.biasReviews.append({r.flagKind, r});
    if (gate)
        s.evidenceGate = OutputSentenceEvidenceGateDto{gate, reasons};
    return s;
}

// Every text, badge and action label under a widget, in creation order.
QStringList shownTexts(const QWidget *root)
{
    QStringList texts;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        // Asks whether the widget would show along with its window, so the children of a hidden
        // panel are left out even though they exist.
        if (!w->isVisibleTo(root->window()))
            continue;
        // Only plain texts can be read directly; a badge is read by its accessible name, and a
        // button by that of its inner pressable.
        if (auto *text = qobject_cast<const KoreanWordText *>(w))
            texts.append(text->text());
        else if (qobject_cast<const DBadge *>(w))
            texts.append(w->accessibleName());
        else if (auto *button = qobject_cast<const SecondaryButton *>(w))
            texts.append(button->pressable()->accessibleName());
    }
    return texts;
}

// A judge or confirm operation the test finishes: release, or fail.
struct HeldOperation {
    std::shared_ptr<int> state = std::make_shared<int>(0); // 0 waiting, 1 done, 2 failing
    QStringList calls;

    QCoro::Task<> wait()
    {
        // The coroutine keeps its own share of the state and does not touch this object again, so
        // it can run on after the HeldOperation is gone.
        auto shared = state;
        // Suspending between polls gives control back to the event loop, so clicks and repaints go
        // on while the operation is held.
        while (*shared == 0)
            co_await QCoro::sleepFor(5ms);
        // Thrown only after the wait, so the failure arrives later, as that of a real request
        // would, and not inside the click.
        if (*shared == 2)
            throw Exception(QStringLiteral("not stored"));
    }
};

// Stacks the widgets under test in one window, finds their parts by object name, and collects the
// errors that reach the detached handler.
class OutputReviewWidgets : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        // Only the label of the failed operation is kept, not the exception, so the tests compare
        // labels such as "bias judgment".
        setDetachedErrorHandler([this](std::exception_ptr, const QString &what) { detached.append(what); });
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(24, 24, 24, 24);
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        layout->addWidget(host);
        // Takes the spare height below the host, so that panels are not stretched to fill the
        // window.
        layout->addStretch(1);
    }
    void TearDown() override
    {
        // The handler holds a pointer to this fixture, so it is taken out before the rest is torn
        // down.
        setDetachedErrorHandler({});
        test::ModalFixture::TearDown();
    }
    // Lays the widget out and runs pending events at once, so it has a real size before it is
    // clicked or grabbed. The host becomes its parent; a test that deletes a panel itself does so
    // to free its object names for the next one.
    template<typename T>
    T *place(T *widget)
    {
        hostLayout->addWidget(widget);
        window->layout()->activate();
        QApplication::processEvents();
        return widget;
    }
    // Clicks the first widget with this name. For the two button types the click has to land on
    // the inner pressable, not on the named outer widget. A missing name ends only this helper;
    // the test goes on after the failure is recorded.
    void tap(const QString &name)
    {
        QWidget *widget = window->findChild<QWidget *>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        if (auto *button = qobject_cast<SecondaryButton *>(widget))
            widget = button->pressable();
        else if (auto *ghost = qobject_cast<GhostButton *>(widget))
            widget = ghost->pressable();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    // A widget that does not exist also reads as not enabled; exists() tells the two apart.
    bool enabled(const QString &name) const
    {
        QWidget *widget = window->findChild<QWidget *>(name);
        return widget && widget->isEnabled();
    }
    bool exists(const QString &name) const { return window->findChild<QWidget *>(name) != nullptr; }
    // Saves a picture for people to look at. Nothing is compared with it.
    void shoot(const QString &file)
    {
        QDir().mkpath(norvash::test::screensDir());
        window->grab().save(norvash::test::screensDir() + QStringLiteral("/") + file);
    }

    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    QStringList detached;
};

TEST_F(OutputReviewWidgets, BiasPanelListsFiredRulesWithTheirActions)
{
    // A count of 0 means the rule did not fire, so the panel hides itself instead of showing an
    // empty frame.
    auto *none = place(new BiasReviewPanel(outputReviewWidgetsSentence({{"R4", 0, std::nullopt}}), {}));
    EXPECT_TRUE(none->isHidden());

    int edits = 0;
    auto *panel = place(new BiasReviewPanel(outputReviewWidgetsSentence({{"R3", 1, std::nullopt}, {"R1", 2, std::nullopt}}),
                                            [](QString, QString) -> QCoro::Task<> { co_return; },
                                            [&edits] { ++edits; }));
    EXPECT_EQ(panel->objectName(), "bias-review-s1");
    // R1 comes first although R3 was passed first. R1 offers only the edit action, because its
    // sentence has to change, while R3 offers the two judgments. The checks below confirm that R1
    // has no judgment buttons under any name.
    EXPECT_EQ(shownTexts(panel),
              (QStringList{"혐오 표현", "혐오 표현이 있어요. 이 문장은 고쳐야 해요.", "문장 고치기", "단서와 원인",
                           "성별·출신 때문이라는 말로 읽힐 수 있어요.", "이대로 둠", "고쳤어요"}));
    EXPECT_FALSE(exists("bias-confirm-R1"));
    EXPECT_FALSE(exists("bias-fixed-R1"));
    tap("bias-edit-R1");
    EXPECT_EQ(edits, 1);
    // The next panel is also for s1 and R1, so this one must go or the lookup by name would find
    // its button.
    delete panel;

    place(new BiasReviewPanel(outputReviewWidgetsSentence({{"R1", 1, std::nullopt}}), {}));
    EXPECT_FALSE(enabled("bias-edit-R1")) << "no edit operation";
}

TEST_F(OutputReviewWidgets, BiasPanelJudgedAndUnknownRules)
{
    struct Case {
        const char *name;
        BiasReviewDto review;
        QStringList texts;
    };
    // A judged review shows the judgment between badge and message and no longer offers the two
    // buttons. A kind missing from the rule table still gets both, so it can be judged like the
    // others.
    const QList<Case> cases{
        {"confirmed", {"R2", 1, QStringLiteral("confirmed")},
         {"민감한 단서", "교사 확인", "성별·출신 같은 단서가 문장에 남아 있어요."}},
        {"fixed", {"R2", 1, QStringLiteral("fixed")}, {"민감한 단서", "고침 확인", "성별·출신 같은 단서가 문장에 남아 있어요."}},
        {"unknown kind", {"R9", 1, std::nullopt}, {"R9", "문장을 한 번 더 확인해 주세요.", "이대로 둠", "고쳤어요"}},
    };
    for (const Case &c : cases) {
        auto *panel = place(new BiasReviewPanel(outputReviewWidgetsSentence({c.review}), [](QString, QString) -> QCoro::Task<> {
            co_return;
        }));
        EXPECT_EQ(shownTexts(panel), c.texts) << c.name;
        delete panel;
    }
    auto *panel = place(new BiasReviewPanel(outputReviewWidgetsSentence({{"R9", 1, std::nullopt}}), {}));
    EXPECT_EQ(panel->findChild<DBadge *>()->tone(), BadgeTone::neutral);
}

TEST_F(OutputReviewWidgets, BiasPanelDisablesEveryActionWhileOneJudgmentRuns)
{
    HeldOperation judge;
    // The three kinds are chosen for their actions: R1 has the edit button, R2 is the one judged,
    // and R5 shows whether another kind's buttons lock too.
    auto *panel = place(new BiasReviewPanel(
        outputReviewWidgetsSentence({{"R1", 1, std::nullopt}, {"R2", 1, std::nullopt}, {"R5", 1, std::nullopt}}),
        [&judge](QString kind, QString judgment) {
            // This lambda is no coroutine: it notes the call at once and returns the held task, so
            // the call can be checked right after the tap.
            judge.calls.append(kind + QStringLiteral(":") + judgment);
            return judge.wait();
        },
        [] {}));
    shoot(QStringLiteral("bias-review-sending.png"));
    tap("bias-fixed-R2");
    EXPECT_EQ(judge.calls, QStringList{"R2:fixed"});
    // The kind is set by the time the click returns, before the operation has finished. While it
    // is set the whole panel is locked, the edit button of R1 included, so a second action cannot
    // start alongside.
    EXPECT_EQ(panel->sendingKind(), QStringLiteral("R2"));
    for (const char *name : {"bias-confirm-R5", "bias-fixed-R5", "bias-confirm-R2", "bias-edit-R1"})
        EXPECT_FALSE(enabled(name)) << name;

    *judge.state = 2;
    // A failure clears the kind as well, which gives the buttons back for another try.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->sendingKind(); }));
    for (const char *name : {"bias-confirm-R5", "bias-fixed-R5", "bias-edit-R1"})
        EXPECT_TRUE(enabled(name)) << name;
    // Waited for separately, since the error may reach the handler later than the panel unlocks.
    ASSERT_TRUE(test::waitUntil([&] { return !detached.isEmpty(); })) << "the failure reaches the caller";
    EXPECT_EQ(detached, QStringList{"bias judgment"});

    // A panel gone while its judgment runs drops the result.
    *judge.state = 0;
    tap("bias-confirm-R5");
    EXPECT_EQ(judge.calls.last(), "R5:confirmed");
    delete panel;
    *judge.state = 1;
    // Long enough for several polls of 5 ms, so the operation finishes after its panel is gone.
    // The count then stays at 1: no second error, and no access to the deleted panel.
    QTest::qWait(30);
    EXPECT_EQ(detached.size(), 1);
}

TEST_F(OutputReviewWidgets, BiasPendingNoticeCountsOpenCueAndCausalChecks)
{
    // Neither review is open in the sense of this notice: R2 has been judged, and R4 is not one of
    // the two kinds it counts.
    auto *none = place(new BiasPendingNotice({outputReviewWidgetsSentence({{"R2", 1, QStringLiteral("fixed")}, {"R4", 1, std::nullopt}})}));
    EXPECT_TRUE(none->isHidden());
    // The first sentence adds one for its R2 despite 3 findings and the second one for its R3,
    // hence the 2 in the text.
    auto *notice = place(new BiasPendingNotice({outputReviewWidgetsSentence({{"R2", 3, std::nullopt}}), outputReviewWidgetsSentence({{"R3", 1, std::nullopt}})}));
    EXPECT_EQ(notice->objectName(), "bias-r2-r3-pending");
    EXPECT_EQ(shownTexts(notice), QStringList{"아직 확인하지 않은 단서·인과 점검이 2개 있어요."});
}

TEST_F(OutputReviewWidgets, HighlightedSentenceMarksTheLongestMatches)
{
    OutputSentenceDto s = outputReviewWidgetsSentence({});
    s.text = QStringLiteral("학생이 왔다. (웃음)");
    s.flags = {Json::parse(R"({"match": "학생"})"), Json::parse(R"({"matches": ["학생이", "(웃음"]})")};
    auto *highlighted = place(new BiasHighlightedSentence(s));
    // The text splits into "학생이", " 왔다. ", "(웃음" and ")", with the first and third marked. The
    // shorter "학생" finds nothing more, as the longer string has taken its place.
    ASSERT_EQ(highlighted->pieces().size(), 4);
    EXPECT_EQ(highlighted->pieces()[0].text, "학생이");
    EXPECT_TRUE(highlighted->pieces()[0].matched);
    EXPECT_EQ(highlighted->pieces()[2].text, "(웃음");
    EXPECT_GT(highlighted->height(), 10);

    // The bold orange run is painted: the image differs from the plain text's.
    OutputSentenceDto plain = s;
    plain.flags.clear();
    auto *unmarked = place(new BiasHighlightedSentence(plain));
    EXPECT_EQ(unmarked->pieces().size(), 1);
    // Both widgets hold the same text in the same column, so the marking is what can make the
    // images differ.
    EXPECT_NE(highlighted->grab().toImage(), unmarked->grab().toImage());
}

TEST_F(OutputReviewWidgets, EvidenceGateStates)
{
    struct Case {
        const char *name;
        std::optional<QString> status;
        QStringList reasons;
        QStringList texts; // empty: nothing shown
        bool button;
        QString hint;
    };
    const QString fixHint = QStringLiteral("고치기로 문장을 고치거나 AI 새 초안을 만들어 주세요.");
    // The confirm button appears for "teacher_check" when there are no codes or only wording
    // codes. One evidence code among them replaces it with a hint to change the sentence, and an
    // unreviewed evidence item with a hint to judge that evidence first. "held" shows its label
    // without the reason, and a status the panel does not know hides it just like a missing gate.
    const QList<Case> cases{
        {"no gate", std::nullopt, {}, {}, false, {}},
        {"passed", QStringLiteral("passed"), {}, {}, false, {}},
        {"unknown", QStringLiteral("later"), {}, {}, false, {}},
        {"confirmed", QStringLiteral("teacher_confirmed"), {}, {"근거 확인함"}, false, {}},
        {"held", QStringLiteral("held"), {"evidence_stale"}, {"다시 만드는 중"}, false, {}},
        {"check, no codes", QStringLiteral("teacher_check"), {},
         {"근거 확인 필요", "연결된 근거를 한 번 확인해 주세요.", "근거 확인했어요"}, true, {}},
        {"check, wording only", QStringLiteral("teacher_check"),
         {"student_said_attribution_missing", "inferred_qualification_missing"},
         {"근거 확인 필요", "학생 말인데 '~라고 말하며' 꼴 아님 · 추측인데 단정함", "근거 확인했어요"}, true, {}},
        {"check, evidence reason", QStringLiteral("teacher_check"),
         {"inferred_qualification_missing", "evidence_not_found"},
         {"근거 확인 필요", "추측인데 단정함 · 근거를 못 찾음", fixHint}, false, fixHint},
        {"check, unreviewed", QStringLiteral("teacher_check"), {"evidence_not_reviewed", "evidence_missing"},
         {"근거 확인 필요", "검토 안 된 근거 · 근거 번호 없음", "위 근거를 눌러 맞는지 골라 주세요."}, false,
         QStringLiteral("위 근거를 눌러 맞는지 골라 주세요.")},
    };
    for (const Case &c : cases) {
        auto *panel = place(new EvidenceGateReviewPanel(outputReviewWidgetsSentence({}, c.status, c.reasons), [] {
            // The inner lambda is the coroutine. It captures nothing, so it needs nothing from the
            // temporary it was called on.
            return QCoro::Task<>([]() -> QCoro::Task<> { co_return; }());
        }));
        EXPECT_EQ(panel->isHidden(), c.texts.isEmpty()) << c.name;
        EXPECT_EQ(shownTexts(panel), c.texts) << c.name;
        // A panel with nothing to show does not carry the name either, so the lookup also tells
        // whether a gate is shown.
        EXPECT_EQ(exists("evidence-gate-s1"), !c.texts.isEmpty()) << c.name;
        EXPECT_EQ(exists("evidence-gate-confirm-s1"), c.button) << c.name;
        auto *hint = window->findChild<KoreanWordText *>(QStringLiteral("evidence-gate-hint-s1"));
        // A missing hint is compared as an empty string, which is how the cases spell "no hint".
        EXPECT_EQ(hint ? hint->text() : QString(), c.hint) << c.name;
        // Every case uses s1, so a panel left behind would answer the next case's lookups.
        delete panel;
    }
}

TEST_F(OutputReviewWidgets, EvidenceGateConfirmShowsSavingAndPassesFailuresOn)
{
    HeldOperation confirm;
    auto *panel = place(new EvidenceGateReviewPanel(outputReviewWidgetsSentence({}, QStringLiteral("teacher_check")), [&confirm] {
        confirm.calls.append(QStringLiteral("confirm"));
        return confirm.wait();
    }));
    tap("evidence-gate-confirm-s1");
    EXPECT_TRUE(panel->isBusy());
    // The button's label is the last text of the panel and changes to the saving text while the
    // operation is held.
    EXPECT_EQ(shownTexts(panel).last(), "저장 중");
    EXPECT_FALSE(enabled("evidence-gate-confirm-s1"));
    shoot(QStringLiteral("evidence-gate-saving.png"));
    *confirm.state = 2;
    // After a failure the button returns with its old label and can be pressed again. The panel
    // does not retry by itself, which is why the calls still number 1 at the end.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->isBusy(); }));
    EXPECT_EQ(shownTexts(panel).last(), "근거 확인했어요");
    EXPECT_TRUE(enabled("evidence-gate-confirm-s1"));
    ASSERT_TRUE(test::waitUntil([&] { return !detached.isEmpty(); }));
    EXPECT_EQ(confirm.calls.size(), 1);
}

TEST_F(OutputReviewWidgets, EvidenceGatePendingNoticeCountsEachBlockingSentenceOnce)
{
    EXPECT_TRUE(place(new EvidenceGatePendingNotice({outputReviewWidgetsSentence({}, QStringLiteral("passed"))}, {}))->isHidden());
    int taps = 0;
    // s7 qualifies twice, through its unjudged R5 and through the id list, yet the notice says 1.
    // Its gate has passed, so the gate alone would not have counted it.
    auto *notice = place(new EvidenceGatePendingNotice(
        {outputReviewWidgetsSentence({{"R5", 1, std::nullopt}}, QStringLiteral("passed"), {}, QStringLiteral("s7"))}, [&taps] { ++taps; },
        {QStringLiteral("s7")}));
    EXPECT_EQ(notice->text(), "확인할 문장 1개");
    tap("evidence-gate-pending");
    EXPECT_EQ(taps, 1);
}

} // namespace
} // namespace norvash
