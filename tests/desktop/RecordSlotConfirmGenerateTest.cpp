// The record-slot editor's confirmation and generation: the checklist and
// what it sends, the refusals and the scroll to the sentences they name,
// taking a confirmation back, and new AI drafts with their options sheet and
// job poll on the virtual clock.
#include "RecordSlotDetailFixture.h"

#include "shared/recordslots/RecordSlotConfirmChecklist.h"
#include "shared/review/EvidenceGateReview.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvash;
using namespace norvash::test;
using namespace norvash::test::slotdetail;
using namespace std::chrono_literals;

namespace {

// Drives the editor with mouse clicks against the fixture's fake server data. A test sets
// `detail`, `catalog` or `slotKey` before openLoaded(), acts, and then checks `sent` for the
// requests made and `detailLoads` for reloads. Tests that loop over cases pop the editor and wait
// for `screen` to become null before the next row, so that no row works on the previous editor.
class RecordSlotConfirmTest : public RecordSlotDetailTest {
protected:
    // Ten sentences, so that the middle ones lie below the visible part and
    // can still be scrolled to the top of it.
    void longDraft()
    {
        // Starts from a fresh set of five and replaces the whole array, so a call also wipes what
        // an earlier row changed in the sentences. Ids count from 1 and indexes from 0: "s6" is at
        // index 5.
        Json sentences = fiveSentences();
        sentences.push_back(detailSentence("s6", "과학 탐구 보고서를 꼼꼼히 씀.", {"e1"}));
        sentences.push_back(detailSentence("s7", "체육 대회에서 응원을 이끎.", {"e2"}));
        sentences.push_back(detailSentence("s8", "도서부 활동에 성실히 참여함.", {"e3"}));
        sentences.push_back(detailSentence("s9", "환경 미화에 아이디어를 냄.", {"e1"}));
        sentences.push_back(detailSentence("s10", "수학 문제를 친구에게 설명함.", {"e2"}));
        output()["sentences"] = sentences;
    }

    // How far down the visible part of the column the sentence's card begins,
    // as a share of that part's height.
    double cardPlace(const QString &sentenceId) const
    {
        // The result is the card's top edge in pixels from the top of the viewport, after
        // scrolling, which callers compare with a fraction of viewportHeight(). A missing widget
        // gives -1, but a card scrolled above the top is negative too.
        auto *scroll = child<QScrollArea>(QStringLiteral("record-slot-detail-scroll"));
        QWidget *card = child(QStringLiteral("record-slot-sentence-card-") + sentenceId);
        if (!scroll || !card)
            return -1;
        return card->mapTo(scroll->viewport(), QPoint(0, 0)).y();
    }
    // Needs an open editor, since the scroll area is used without a null check.
    int viewportHeight() const
    {
        return child<QScrollArea>(QStringLiteral("record-slot-detail-scroll"))->viewport()->height();
    }

    // A failed ASSERT leaves just this helper, not the test that called it, so the test's later
    // checks still run.
    void pressPressable(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    // Opens the checklist from the footer and ticks every statement shown.
    void openChecklistAndTick(int statements)
    {
        // The checklist must be closed when this is called, because it is opened here through the
        // footer. Submitting is left to the caller.
        press(child(QStringLiteral("record-slot-confirm")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-confirm-checklist")); }));
        settle();
        for (int i = 0; i < statements; ++i) {
            // The first two statements are numbered from 1 and the third has a name of its own: i
            // = 1 looks for "record-slot-confirm-statement-2", i = 2 for
            // "record-slot-no-school-identity".
            const QString name = i == 2 ? QStringLiteral("record-slot-no-school-identity")
                                        : QStringLiteral("record-slot-confirm-statement-%1").arg(i + 1);
            auto *row = find<DsCheckRow>(name);
            ASSERT_TRUE(row) << name.toStdString();
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
            settle();
        }
    }
    // Null while the checklist is closed, so a wait that polls it has to check the pointer first.
    ui::phone::PrimaryButton *submit() const
    {
        return find<ui::phone::PrimaryButton>(QStringLiteral("record-slot-confirm-submit"));
    }
    void pressSubmit()
    {
        ui::phone::PrimaryButton *button = submit();
        ASSERT_TRUE(button);
        // The click goes to the button's inner pressable, the widget that takes the press, and not
        // to the button around it.
        QTest::mouseClick(button->pressable(), Qt::LeftButton, {}, button->pressable()->rect().center());
        settle();
    }
    // Opens the options sheet from the footer's "AI 새 초안 만들기".
    void openSheet()
    {
        press(child(QStringLiteral("record-slot-regenerate")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-generate-sheet")); }));
        settle();
    }
    // Keeps the order of sending. The path must match exactly, and the method is not looked at.
    QList<SentRequest> sentToPath(const QString &path) const
    {
        QList<SentRequest> found;
        for (const SentRequest &request : sent)
            if (request.path == path)
                found.append(request);
        return found;
    }
};

// --- confirmation ------------------------------------------------------------------------

TEST_F(RecordSlotConfirmTest, ConfirmingWaitsForCitedEvidenceToBeReviewed)
{
    // A pending item the text cites keeps "확정" disabled; one it leaves out does not.
    for (const bool cited : {true, false}) {
        SCOPED_TRACE(cited);
        // Both rows leave the same item pending and differ in the sentences alone, so being cited
        // is what decides whether the button is enabled.
        detail["evidence"][2]["review_state"] = "pending";
        output()["sentences"] = cited ? fiveSentences() : Json::array({detailSentence("s1", "한 문장.", {"e1"})});
        openLoaded();
        EXPECT_EQ(child(QStringLiteral("record-slot-confirm"))->isEnabled(), !cited);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }

}

// The rows build on each other: the career hope flag set by the first is still there in the
// second, where drafting is refused for the lack of evidence instead.
TEST_F(RecordSlotConfirmTest, ARefusedStepIsToldBeforeAnythingIsAsked)
{
    const struct {
        const char *name;
        std::function<void()> prepare;
        const char *button;
        QString notice;
        const char *dialog; // what must not open
    } cases[] = {
        {"confirming without a career hope", [this] { output()["flags"] = Json::array({"career_hope_missing"}); },
         "record-slot-confirm", QStringLiteral("진로 희망분야를 넣어 주세요"), "record-slot-confirm-checklist"},
        {"drafting without material", [this] { detail["evidence"] = Json::array(); }, "record-slot-regenerate",
         QStringLiteral("검토한 근거가 없어 초안을 만들 수 없어요."), "record-slot-generate-sheet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        openLoaded();
        press(child(QString::fromLatin1(c.button)));
        EXPECT_EQ(noticeText(), c.notice);
        // A dialog could open a moment after the notice, so its absence is checked only after a
        // short wait.
        QTest::qWait(100);
        EXPECT_FALSE(find(QString::fromLatin1(c.dialog)));
        // Both refusals are decided in the editor, without asking the server.
        EXPECT_TRUE(sent.isEmpty());
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotConfirmTest, TheChecklistCountsAndSendsTheSchoolIdentityOnlyForHighSchool)
{
    // Four flags on two sentences. The two "forbidden:" ones make the first count 2, while
    // "style_ending" and "dup_in_class" bring the second to just 1.
    output()["sentences"][0]["flags"] = Json::array({Json{{"rule_key", "forbidden:school_name"}},
                                                     Json{{"rule_key", "style_ending"}}});
    output()["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "forbidden:award"}}, Json{{"rule_key", "dup_in_class"}}});
    // No sentence cites this item, which makes the count of unused evidence 1.
    detail["evidence"].push_back(detailEvidence("e4", "E4", "쓰지 않은 근거."));
    // Below high school the third statement is neither shown nor sent: its key is missing from the
    // body, not set to false.
    const struct {
        const char *level;
        int statements;
        Json body;
    } cases[] = {
        {"high", 3, Json{{"actual_performance", true}, {"school_activity_only", true}, {"no_school_identity", true}}},
        {"middle", 2, Json{{"actual_performance", true}, {"school_activity_only", true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        schoolLevel = QString::fromLatin1(c.level);
        sent.clear();
        openLoaded();
        press(child(QStringLiteral("record-slot-confirm")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-confirm-checklist")); }));
        settle();
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("확인하고 확정하기"));
        EXPECT_EQ(card()->width(), _dims(DModalSize::large).width);
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-confirm-counts"))->text(),
                  QStringLiteral("쓸 수 없는 표현 2개 · 다듬을 문장 1개 · 쓰지 않은 근거 1개"));
        EXPECT_EQ(find(QStringLiteral("record-slot-no-school-identity")) != nullptr, c.statements == 3);
        if (c.statements == 3)
            saveScreen(window.get(), QStringLiteral("record-slot-confirm-checklist"));
        // Leaving with Escape must send nothing. The check for exactly one request after the
        // second opening covers this first one too.
        pressEscape();
        ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-confirm-checklist")); }));

        openChecklistAndTick(c.statements);
        // Taken before the press, so that the reload caused by the confirmation is counted even if
        // it arrives quickly.
        const int before = detailLoads;
        pressSubmit();
        ASSERT_TRUE(reloaded(before));
        ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-confirm-checklist")); }));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/confirm"));
        EXPECT_EQ(sent[0].body, c.body);
        // The list reads itself again when the editor's dialog closes.
        EXPECT_EQ(changes, 0);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotConfirmTest, ABlockedConfirmationScrollsToTheNamedSentenceAndCountsIt)
{
    longDraft();
    openLoaded();
    // Set after loading, so the editor opens normally and the confirmation is what fails. The
    // detail names s5, and its reason names s5 and s6.
    outputFailure = fake::FakeResponse::json(
        409, Json{{"code", "hate_sentence_blocked"},
                  {"message", "확정할 수 없어요."},
                  {"detail", Json{{"sentence_ids", Json::array({"s5"})},
                                  {"reasons", Json::array({Json{{"message", "혐오 표현이 있는 문장이 있어요."},
                                                                {"sentence_ids", Json::array({"s5", "s6"})}}})}}}});
    openChecklistAndTick(2);
    pressSubmit();
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("output-confirmation-blocked-ok")); }));
    settle();
    // The ids from both lists are joined without repeats: s5 appears twice in the answer and once
    // here.
    EXPECT_EQ(screen->locallyBlocked(), (QStringList{"s5", "s6"}));
    // The sentence is brought to 15% below the top of the visible part, not flush with it. A
    // viewport 600 pixels high would put it at 90, give or take 2.
    EXPECT_NEAR(cardPlace(QStringLiteral("s5")), 0.15 * viewportHeight(), 2.0);
    auto *pending = child<QWidget>(QStringLiteral("evidence-gate-pending"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(screen->findChild<EvidenceGatePendingNotice *>()->text(), QStringLiteral("확인할 문장 2개"));
    saveScreen(window.get(), QStringLiteral("record-slot-confirm-blocked"));

    // Read again once the explanation is closed.
    const int before = detailLoads;
    // The explanation is still open, so time alone must not start the reload.
    QTest::qWait(50);
    EXPECT_EQ(detailLoads, before);
    pressPressable(find(QStringLiteral("output-confirmation-blocked-ok")));
    ASSERT_TRUE(reloaded(before));
    // The blocked ids are the editor's own state and outlive the reload; without that, the count
    // would be lost as soon as the explanation is closed.
    EXPECT_EQ(screen->locallyBlocked(), (QStringList{"s5", "s6"}));
    EXPECT_EQ(screen->findChild<EvidenceGatePendingNotice *>()->text(), QStringLiteral("확인할 문장 2개"));
}

TEST_F(RecordSlotConfirmTest, OtherRefusalsAreToldAndAFailureWithoutAnAnswerIsReported)
{
    outputFailure = refusal(409, "unsupported_sentences");
    openLoaded();
    openChecklistAndTick(2);
    pressSubmit();
    ASSERT_TRUE(waitUntil([this] { return noticeText() == QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."); }));
    // An answered refusal closes the checklist, whereas the dropped connection further down leaves
    // it open.
    EXPECT_FALSE(find(QStringLiteral("record-slot-confirm-checklist")));
    EXPECT_TRUE(screen->locallyBlocked().isEmpty());

    // No answer at all: the checklist can be used again and the failure goes
    // to the process's error reporting; the screen says nothing.
    fake::FakeResponse dropped = fake::FakeResponse::empty();
    dropped.dropConnection = true;
    outputFailure = dropped;
    openChecklistAndTick(2);
    pressSubmit();
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }, 20s));
    // The button has to accept taps again, otherwise the user could not retry from the checklist
    // that stayed open.
    ASSERT_TRUE(waitUntil([this] { return submit() && submit()->reactsToTaps(); }));
    EXPECT_EQ(uncaught, QStringList{QStringLiteral("record text confirmation")});
    EXPECT_TRUE(find(QStringLiteral("record-slot-confirm-checklist")));
    // This is still the notice from the first refusal, which shows that the dropped request put up
    // none of its own.
    EXPECT_EQ(noticeText(), QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."));
    uncaught.clear();
}

TEST_F(RecordSlotConfirmTest, TakingTheConfirmationBackSendsAtOnce)
{
    // The slot and its output each carry a state, and both are set to confirmed here before the
    // editor loads.
    detail["state"] = "confirmed";
    output()["status"] = "confirmed";
    openLoaded();
    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-unconfirm")));
    ASSERT_TRUE(reloaded(before));
    // Exactly one request after a single press: no checklist or question comes in between.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/unconfirm"));
    EXPECT_EQ(sent[0].body, Json::object());
    // Unlike confirming, which leaves this at 0 while the editor is open, taking back reports the
    // change at once.
    EXPECT_EQ(changes, 1);
}

// Each row drops the strongest reason of the one before. The first has a held gate on s4, a
// refusal on s5 and pending evidence under s6, and goes to s4; without the gate it goes to s5, and
// with pending evidence alone to s6.
TEST_F(RecordSlotConfirmTest, TheFirstSentenceToLookAtPrefersTheGateThenTheRefusalThenPendingEvidence)
{
    const struct {
        const char *name;
        bool gate;
        bool refused;
        QString expected;
    } cases[] = {
        {"a held gate", true, true, QStringLiteral("s4")},
        {"a refused sentence", false, true, QStringLiteral("s5")},
        {"pending evidence", false, false, QStringLiteral("s6")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the draft removes the held gate that the first row put on s4.
        longDraft();
        // Index 5 is s6, the one sentence set to cite the pending e4; the other three items are
        // given no pending state.
        output()["sentences"][5]["evidence_ids"] = Json::array({"e4"});
        detail["evidence"] = Json::array({detailEvidence("e1", "E1", "가."), detailEvidence("e2", "E2", "나."),
                                          detailEvidence("e3", "E3", "다."), detailEvidence("e4", "E4", "라.", "pending")});
        if (c.gate)
            output()["sentences"][3]["evidence_gate"] = Json{{"status", "held"}, {"reason_codes", Json::array()}};
        openLoaded();
        // Blocked ids belong to the open editor, so they can be set only after loading, and a
        // newly opened one starts without them.
        if (c.refused)
            screen->setLocallyBlocked({QStringLiteral("s5")});
        settle();
        auto *notice = child<ui::phone::GhostButton>(QStringLiteral("evidence-gate-pending"));
        ASSERT_TRUE(notice);
        pressPressable(notice->pressable());
        EXPECT_NEAR(cardPlace(c.expected), 0.15 * viewportHeight(), 2.0);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// --- generation --------------------------------------------------------------------------

TEST_F(RecordSlotConfirmTest, TheSheetStartsAtASemesterOnlySubjectsAreAskedFor)
{
    // Allows the split for the math slot used in the rows below. "behavior" is not changed and
    // gets no semester question.
    catalog["slots"][2]["semester_split_allowed"] = true;
    // The slot's own semester wins: 2 stays 2 although the default is 1. With 0 or null the
    // default is used, brought into the range 1 to 2, so a default of 3 starts at "2" and a
    // default of 0 at "1".
    const struct {
        const char *slot;
        Json detailSemester;
        qint64 defaultSemester;
        std::optional<QString> start; // none: no semester question
    } cases[] = {
        {"subject:math", 0, 3, QStringLiteral("2")},
        {"subject:math", nullptr, 0, QStringLiteral("1")},
        {"subject:math", 2, 1, QStringLiteral("2")},
        {"behavior", 0, 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " " + c.detailSemester.dump() + " " + std::to_string(c.defaultSemester));
        slotKey = QString::fromLatin1(c.slot);
        detail["semester"] = c.detailSemester;
        catalog["default_semester"] = c.defaultSemester;
        detail["length_preset"] = "short";
        openLoaded();
        openSheet();
        auto *semester = find<DSegmentedControl>(QStringLiteral("record-slot-sheet-semester"));
        // A missing control compares as an empty optional, so one check covers both the absence of
        // the question and its starting value.
        EXPECT_EQ(semester ? std::optional<QString>(semester->value()) : std::nullopt, c.start);
        EXPECT_EQ(find<DSegmentedControl>(QStringLiteral("record-slot-sheet-length"))->value(), QStringLiteral("short"));
        if (semester)
            saveScreen(window.get(), QStringLiteral("record-slot-generate-sheet"));
        pressEscape();
        ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-generate-sheet")); }));
        // Leaving the sheet saves nothing, not even the length, and the editor is not left busy.
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_FALSE(screen->isBusy());
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotConfirmTest, AGenerationSavesTheLengthStartsTheJobAndPollsEveryTwoSeconds)
{
    catalog["slots"][2]["semester_split_allowed"] = true;
    // Both rows end in the same body. "behavior" sends semester 0 without asking, and math sends
    // it because the "0" segment is pressed.
    const struct {
        const char *slot;
        const char *semesterSegment; // none: no question
        Json body;
    } cases[] = {
        {"behavior", nullptr, Json{{"semester", 0}, {"length_preset", "long"}}},
        {"subject:math", "record-slot-sheet-semester-0", Json{{"semester", 0}, {"length_preset", "long"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        slotKey = QString::fromLatin1(c.slot);
        sent.clear();
        changes = 0;
        // Each fetch of the job takes the next status, so success comes with the third fetch,
        // after two waits.
        jobStatuses = {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("succeeded")};
        openLoaded();
        openSheet();
        if (c.semesterSegment)
            pressPressable(find(QString::fromLatin1(c.semesterSegment)));
        pressPressable(find(QStringLiteral("record-slot-sheet-length-long")));
        pressPressable(find(QStringLiteral("record-slot-sheet-submit")));
        // Counted by path, because the save and the start of the job are in `sent` as well.
        const auto jobFetches = [this] { return sentToPath(QStringLiteral("/jobs/job-1")).size(); };
        ASSERT_TRUE(waitUntil([&] { return jobFetches() == 1; }));
        settle();
        // While the job runs, the editor is busy, the shared guard is raised and drafting again is
        // disabled. All of this is undone once the job has succeeded.
        EXPECT_TRUE(screen->isBusy());
        EXPECT_TRUE(guard->value());
        EXPECT_FALSE(child(QStringLiteral("record-slot-regenerate"))->isEnabled());
        // The order matters: the length is saved first, then the job is started, and only then is
        // it fetched.
        ASSERT_GE(sent.size(), 3);
        EXPECT_EQ(sent[0].method + QLatin1Char(' ') + sent[0].path, QStringLiteral("PATCH /record-slots/d-1"));
        EXPECT_EQ(sent[0].body, (Json{{"length_preset", "long"}}));
        EXPECT_EQ(sent[1].path, QStringLiteral("/students/s1/record-slots/%1/generate").arg(QLatin1String(c.slot)));
        EXPECT_EQ(sent[1].body, c.body);
        EXPECT_EQ(screen->lengthPreset(), QStringLiteral("long"));

        // One more fetch per 2 seconds on the clock, none before.
        const int before = detailLoads;
        for (const qsizetype next : {2, 3}) {
            // The next timer is set only after the previous answer has been handled. Moving the
            // clock before that would pass the time with nothing to fire.
            ASSERT_TRUE(waitUntil([this] { return pollClock.activeTimerCount() > 0; }));
            // Stops 100 ms short of the two seconds and gives an early fetch 50 real milliseconds
            // to show itself; the remaining 100 ms then make it due.
            pollClock.advance(1900ms);
            QTest::qWait(50);
            EXPECT_EQ(jobFetches(), next - 1);
            pollClock.advance(100ms);
            ASSERT_TRUE(waitUntil([&] { return jobFetches() == next; }));
        }
        ASSERT_TRUE(reloaded(before));
        EXPECT_EQ(changes, 1);
        EXPECT_FALSE(screen->isBusy());
        EXPECT_FALSE(guard->value());
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotConfirmTest, AJobThatEndsOtherwiseIsToldAndClosingTheScreenStopsThePoll)
{
    const struct {
        const char *status;
        std::optional<QString> code;
        QString notice;
    } cases[] = {
        {"superseded", std::nullopt, QStringLiteral("현재 상태를 새로 불러온 뒤 다시 해 주세요.")},
        {"failed", QStringLiteral("no_reviewed_evidence"), QStringLiteral("확인된 근거가 없어요. 기록을 먼저 확인해 주세요.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The first fetch finds the job running, so one step of two seconds is enough to reach the
        // final status.
        jobStatuses = {QStringLiteral("running"), QString::fromLatin1(c.status)};
        jobErrorCode = c.code;
        changes = 0;
        openLoaded();
        openSheet();
        pressPressable(find(QStringLiteral("record-slot-sheet-submit")));
        ASSERT_TRUE(waitUntil([this] { return sentToPath(QStringLiteral("/jobs/job-1")).size() == 1; }));
        ASSERT_TRUE(waitUntil([this] { return pollClock.activeTimerCount() > 0; }));
        pollClock.advance(2s);
        // The notice depends on how the job ended: "superseded" has a text of its own, while
        // "failed" is explained by the error code.
        ASSERT_TRUE(waitUntil([this, &c] { return noticeText() == c.notice; }));
        EXPECT_FALSE(screen->isBusy());
        // A job that did not succeed has changed nothing, so no change is reported, in contrast to
        // the one after a success.
        EXPECT_EQ(changes, 0);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
        // The waits count job fetches in `sent`. Left in place, the old ones would make the next
        // wait for exactly one fetch meaningless.
        sent.clear();
    }

    // Closed while the job runs: no further fetch, reload or change.
    jobStatuses = {QStringLiteral("running")};
    openLoaded();
    openSheet();
    pressPressable(find(QStringLiteral("record-slot-sheet-submit")));
    ASSERT_TRUE(waitUntil([this] { return sentToPath(QStringLiteral("/jobs/job-1")).size() == 1; }));
    // Taken with the job still running and the editor open, so any reload after closing would
    // raise it.
    const int loads = detailLoads;
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !screen; }));
    // Three full intervals pass, each with time for a request to go out. A poll that had outlived
    // the editor would have fetched again by then.
    for (int i = 0; i < 3; ++i) {
        pollClock.advance(2s);
        QTest::qWait(50);
    }
    EXPECT_EQ(sentToPath(QStringLiteral("/jobs/job-1")).size(), 1);
    EXPECT_EQ(detailLoads, loads);
    EXPECT_EQ(changes, 0);
}

} // namespace
