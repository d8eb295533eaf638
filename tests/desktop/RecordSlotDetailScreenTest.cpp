// The record-slot editor in the slot list's dialog, signed in over a real
// account database, against the development service with the draft and
// output routes scripted by each test: what it shows for a draft, its draft
// options, the order of its loads, and the sentence operations and dialogs.
#include "RecordSlotDetailFixture.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace norvash::test::slotdetail;
using namespace std::chrono_literals;

namespace {

// --- what the screen shows ----------------------------------------------------------------

TEST_F(RecordSlotDetailTest, ADraftWithFlagsMemosAndOverLimitInTheListsDialog)
{
    // Through the list itself, whose card opens this screen.
    output()["byte_count"] = 1620;
    // A flag such as dup_in_class gets a warning named after it, while over_limit has a box of its
    // own; both are looked for below.
    output()["flags"] = Json::array({"over_limit", "dup_in_class"});
    output()["snapshot"] = Json{{"teacher_memos", Json::array({Json{{"kind", "memo"}, {"text", "학부모 상담 내용은 빼 주세요."}}})}};
    output()["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "style_ending"}}});
    output()["sentences"][2]["support_state"] = "unsupported";
    output()["sentences"][2]["evidence_ids"] = Json::array();
    // Labels are a field of their own beside the ids, and the fixture's sentences come without
    // them.
    output()["sentences"][1]["evidence_labels"] = Json::array({"E2"});
    output()["sentences"][0]["evidence_labels"] = Json::array({"E1"});

    // The list opens the editor here, so openScreen() plays no part: `guard` stays null, and
    // `changes` and `openedRecords` are not fed.
    StudentRecordSlotsArgs args;
    args.client = instance->client.get();
    args.studentId = QStringLiteral("s1");
    args.classId = QStringLiteral("c1");
    list = new DesktopStudentRecordSlots(args);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 24, 24, 24);
    // The layout makes the window the list's parent. TearDown() still deletes the list itself,
    // ahead of the session whose client it uses.
    layout->addWidget(list);
    // The lambda after << runs only when the assertion fails. It puts the texts of the list's own
    // failure card in the message, which tells a refused route from a list that never finished
    // loading.
    ASSERT_TRUE(waitUntil([this] { return list->shownLoad() && !list->isLoading(); }))
        << [this] {
               auto *failed = list->findChild<QWidget *>(QStringLiteral("record-slots-failed"));
               QStringList texts;
               if (failed)
                   for (auto *t : failed->findChildren<KoreanWordText *>())
                       texts.append(t->text());
               return texts.join(QLatin1Char('|')).toStdString();
           }();
    settle();
    press(list->findChild<QWidget *>(QStringLiteral("record-slot-card-behavior")));
    // Nobody hands this test the editor, so the wait looks it up by name and stores it in
    // `screen`, on which settled(), child() and the final wait in TearDown() depend. detail() is
    // asked for too, because settled() says only that no load is running.
    ASSERT_TRUE(waitUntil([this] {
        screen = find<RecordSlotDetailScreen>(QStringLiteral("record-slot-detail"));
        return settled() && screen->detail();
    }));
    settle();
    EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
    // The number of characters is the bytes divided by three, 1,620 / 3 = 540, as a Hangul
    // syllable takes three bytes in UTF-8.
    EXPECT_EQ(textOf(QStringLiteral("record-slot-length")), QStringLiteral("1,620 / 1,500 Byte (약 540자)"));
    ASSERT_TRUE(child(QStringLiteral("record-slot-over-limit")));
    EXPECT_EQ(child(QStringLiteral("record-slot-over-limit"))->findChild<KoreanWordText *>()->text(),
              QStringLiteral("글자 수가 한도를 넘었어요. 문장을 줄인 뒤 확정해 주세요."));
    ASSERT_TRUE(child(QStringLiteral("record-slot-warning-dup_in_class")));
    ASSERT_TRUE(screen->findChild<TeacherMemoNotice *>());
    EXPECT_EQ(screen->findChild<TeacherMemoNotice *>()->shownLines(), QStringList{QStringLiteral("학부모 상담 내용은 빼 주세요.")});
    // The dialog gives the screen its whole body; only the screen's column scrolls.
    EXPECT_EQ(screen->height(), screen->heightForWidth(screen->width()));
    EXPECT_TRUE(visible(QStringLiteral("record-slot-footer")));
    const QString path = saveScreen(window.get(), QStringLiteral("record-slot-detail"));
    EXPECT_FALSE(path.isEmpty());
    auto *scroll = child<QScrollArea>(QStringLiteral("record-slot-detail-scroll"));
    // Scrolled to the end, so that the second picture shows the sentences that the first one
    // leaves out of sight.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    saveScreen(window.get(), QStringLiteral("record-slot-detail-sentences"));
}

// A first load has nothing to show but the spinner. A reload leaves the old detail in place, and
// isLoading() is what tells that it is under way. A refused reload then takes the detail off the
// screen in favour of the error.
TEST_F(RecordSlotDetailTest, ShowsASpinnerThenTheDetailAndAFailedLoadOffersAnotherTry)
{
    // Answers held long enough that a loaded machine still sees the screen
    // waiting for them.
    detailDelays = {2000};
    // Not openLoaded(), which would wait until the spinner has gone.
    openScreen();
    settle();
    EXPECT_TRUE(visible(QStringLiteral("record-slot-spinner")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-summary")); }));
    EXPECT_FALSE(child(QStringLiteral("record-slot-spinner")));

    // A reload keeps the detail on screen until it has an answer; a failed
    // one shows why, and another try brings the detail back.
    loadFailure = refusal(422, "needs_setup");
    // Holds the refusal back as well, so that the two checks after settle() see the time in
    // between, with the old summary still there.
    detailDelays = {2000};
    screen->_reload();
    settle();
    EXPECT_TRUE(screen->isLoading());
    EXPECT_TRUE(visible(QStringLiteral("record-slot-summary")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-load-error")); }));
    // The text goes by the code needs_setup; the message that refusal() sends along is not the one
    // shown.
    EXPECT_EQ(textOf(QStringLiteral("record-slot-load-error-text")), QStringLiteral("먼저 학교급을 골라 주세요."));
    EXPECT_FALSE(visible(QStringLiteral("record-slot-summary")));
    // The failure would answer the next load too, so it is lifted before the button asks for
    // another try.
    loadFailure.reset();
    press(child(QStringLiteral("record-slot-reload")));
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("record-slot-summary")); }));
    EXPECT_FALSE(child(QStringLiteral("record-slot-load-error")));
}

// With "current" null there is no output yet. Evidence or achievements alone are enough for the
// text that offers a draft, and with neither the hint appears and the button stops reacting. A
// slot marked as not required has no footer at all, even when evidence is there.
TEST_F(RecordSlotDetailTest, WithoutACurrentOutputTheEmptyCardSaysWhatCanBeDone)
{
    const struct {
        const char *name;
        bool notRequired;
        bool evidence;
        qint64 achievements;
        QString text;
        bool hint;
        std::optional<bool> generateEnabled; // none: no footer at all
    } cases[] = {
        {"not required", true, true, 0, QStringLiteral("모인 근거로 초안을 만들 수 있어요"), false, std::nullopt},
        {"achievements only", false, false, 2, QStringLiteral("모인 근거로 초안을 만들 수 있어요"), false, true},
        {"nothing", false, false, 0, QStringLiteral("아직 이 항목에 쓸 근거가 없어요."), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        detail["current"] = nullptr;
        detail["not_required"] = c.notRequired;
        detail["evidence"] = c.evidence ? Json::array({detailEvidence("e1", "E1", "발표함.")}) : Json::array();
        // Achievements come with the card, not with the draft, so they must be set before
        // openLoaded() builds the card.
        achievementCount = c.achievements;
        openLoaded();
        EXPECT_EQ(textOf(QStringLiteral("record-slot-empty-text")), c.text);
        EXPECT_EQ(textOf(QStringLiteral("record-slot-empty-hint")),
                  c.hint ? QStringLiteral("학생 기록을 열어 AI가 찾은 근거에 '맞아요'를 누르면 여기에 모여요.")
                         : QStringLiteral("<none>"));
        EXPECT_FALSE(child(QStringLiteral("record-slot-summary")));
        EXPECT_FALSE(child(QStringLiteral("record-slot-add-sentence")));
        // An empty optional means no footer; a value means that the footer is there and says
        // whether its button may react.
        EXPECT_EQ(visible(QStringLiteral("record-slot-footer")), c.generateEnabled.has_value());
        if (c.generateEnabled) {
            auto *generate = child<ui::phone::PrimaryButton>(QStringLiteral("record-slot-generate"));
            ASSERT_TRUE(generate);
            // With nothing to write from, the button stays in its place and only stops reacting,
            // so looking for it would not be enough.
            EXPECT_EQ(generate->reactsToTaps(), *c.generateEnabled);
        }
        // pop() only starts the closing. Waiting for `screen` to turn null makes sure the old
        // editor is destroyed before the next case opens one and looks widgets up by the same
        // names.
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// A state the screen does not know, "x", reads 없음 instead of failing. Green is kept for a
// confirmed draft and the other states are blue.
TEST_F(RecordSlotDetailTest, TheSummaryReadsTheStateLengthAndEvidence)
{
    const struct {
        const char *state;
        const char *status;
        QString label;
        ui::phone::BadgeTone tone;
    } cases[] = {
        {"ai", "draft", QStringLiteral("초안"), ui::phone::BadgeTone::blue},
        {"edited", "draft", QStringLiteral("고침"), ui::phone::BadgeTone::blue},
        {"confirmed", "confirmed", QStringLiteral("확정"), ui::phone::BadgeTone::green},
        {"not_required", "draft", QStringLiteral("안 씀"), ui::phone::BadgeTone::blue},
        {"x", "draft", QStringLiteral("없음"), ui::phone::BadgeTone::blue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // The state belongs to the draft and the status to its output, so a confirmed case sets
        // both. The card handed to the editor says "ai" in each case, which shows that the badge
        // follows the loaded draft and not the card.
        detail["state"] = c.state;
        output()["status"] = c.status;
        openLoaded();
        auto *badge = child<ui::phone::DBadge>(QStringLiteral("record-slot-state-badge"));
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->accessibleName(), c.label);
        EXPECT_EQ(badge->tone(), c.tone);
        // Compared through the label function, so this checks that the right two numbers reach it;
        // the wording itself is spelled out in the test that goes through the list.
        EXPECT_EQ(textOf(QStringLiteral("record-slot-length")), recordSlotLengthLabel(1234, 1500));
        // Counts the evidence items of the draft, three, and not the references from sentences, of
        // which fiveSentences() has six.
        EXPECT_EQ(textOf(QStringLiteral("record-slot-evidence-count")), QStringLiteral("근거 3"));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }

    // Blank sentences beside a teacher memo have no length worth showing;
    // without a memo the length stays.
    for (const bool memo : {true, false}) {
        SCOPED_TRACE(memo);
        output()["status"] = "draft";
        // Two spaces, so the text is blank without being empty.
        output()["sentences"] = Json::array({detailSentence("b1", "  ")});
        output()["snapshot"] = Json{{"teacher_memos", memo ? Json::array({Json{{"kind", "memo"}, {"text", "빈 칸"}}})
                                                           : Json::array()}};
        openLoaded();
        // Both sides are true with the memo and both false without it: the length is missing
        // exactly when there is a memo. byte_count is 1,234 both times, so the number is not what
        // hides it.
        EXPECT_EQ(textOf(QStringLiteral("record-slot-length")) == QStringLiteral("<none>"), memo);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// A pause comes first: it has its own text and is the one case with a button to generate by hand.
// Without a pause the evidence decides between waiting for the automatic refresh and the plain
// notice.
TEST_F(RecordSlotDetailTest, TheStaleCardSaysWhyNewRecordsAreNotInTheDraftYet)
{
    const struct {
        const char *name;
        bool paused;
        bool evidence;
        QString text;
    } cases[] = {
        {"paused", true, true, QStringLiteral("자동 갱신 쉬는 중 · AI 새 초안을 직접 만들 수 있어요")},
        {"waiting", false, true, QStringLiteral("새 기록 2건이 아직 반영 안 됐어요 · 자동 갱신을 기다리고 있어요")},
        {"no evidence", false, false, QStringLiteral("새 기록 2건이 아직 초안에 반영되지 않았어요.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        autoRefreshPaused = c.paused;
        // The 2 that two of the three texts repeat.
        detail["stale_count"] = 2;
        // The evidence is not put back afterwards, so the case without it has to stay last in the
        // table.
        if (!c.evidence)
            detail["evidence"] = Json::array();
        openLoaded();
        EXPECT_EQ(textOf(QStringLiteral("record-slot-stale-text")), c.text);
        EXPECT_EQ(visible(QStringLiteral("record-slot-stale-generate")), c.paused);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// The warning names the parts the catalogue expects minus the parts found on sentences. The career
// slot expects a, b and c, so one sentence with a leaves "b, c". When nothing is left to name, or
// the slot has no definition, a general request to check takes the place of the list.
TEST_F(RecordSlotDetailTest, MissingMergedPartsNameTheExpectedPartsNoSentenceHas)
{
    const struct {
        const char *name;
        const char *slot;
        QStringList sentenceParts;
        QString text;
    } cases[] = {
        {"two missing", "creative:career", {QStringLiteral("a")}, QStringLiteral("빠진 영역: b, c")},
        {"all present", "creative:career", {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("빠진 영역: 확인해 주세요")},
        {"no definition", "creative:club", {}, QStringLiteral("빠진 영역: 확인해 주세요")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the card's key changes; the draft's slot_key remains "behavior". The missing parts
        // can be named because the definition is looked up by the card's key.
        slotKey = QString::fromLatin1(c.slot);
        output()["flags"] = Json::array({"missing_merged_part"});
        // Gives the first sentences one part each. Parts from an earlier case stay on them, which
        // does no harm in the last case, as its slot has no definition to compare with.
        for (qsizetype i = 0; i < c.sentenceParts.size(); ++i)
            output()["sentences"][std::size_t(i)]["parts"] = Json::array({c.sentenceParts[i].toStdString()});
        openLoaded();
        QWidget *warning = child(QStringLiteral("record-slot-warning-missing_merged_part"));
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->findChild<KoreanWordText *>()->text(), c.text);
        EXPECT_FALSE(child(QStringLiteral("record-slot-over-limit")));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

// --- draft options ------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, TheLengthSelectorSavesOnlyTheLengthThenReloads)
{
    // Saving an option goes through busy, the client's own read of the draft, the screen's reload
    // and then idle again; the checks below follow that path once with a success and once with a
    // refusal.
    openLoaded();
    auto *length = child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"));
    ASSERT_TRUE(length);
    EXPECT_EQ(length->value(), QStringLiteral("normal"));
    const int before = detailLoads;
    // Holds the answer for 150 ms. Without it the save could be over by the time press() returns,
    // and the busy state and the raised guard would be missed.
    outputDelayMs = 150;
    press(length->segment(QStringLiteral("long")));
    EXPECT_TRUE(screen->isBusy());
    EXPECT_TRUE(guard->value());
    // One load was counted at opening, so this waits for the third: the second is the client's
    // read and the third the screen's reload.
    ASSERT_TRUE(reloaded(before + 1));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("PATCH"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/record-slots/d-1"));
    EXPECT_EQ(sent[0].body, (Json{{"length_preset", "long"}}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_FALSE(guard->value());
    // Looked up again rather than read through `length`, as the reload may have built the control
    // anew.
    EXPECT_EQ(child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"))->value(), QStringLiteral("long"));

    // A refusal shows its reason in the red notice and keeps what was shown.
    outputFailure = refusal(422, "validation_error");
    const int loads = detailLoads;
    press(child<DSegmentedControl>(QStringLiteral("record-slot-length-preset"))->segment(QStringLiteral("short")));
    // A refusal starts no load that could be waited for, so the notice is the sign that the answer
    // has arrived. The load count and `changes` must then be what they were.
    ASSERT_TRUE(waitUntil([this] { return noticeText() != QStringLiteral("<none>"); }));
    EXPECT_EQ(noticeText(), QStringLiteral("입력 내용을 확인해 주세요."));
    EXPECT_EQ(detailLoads, loads);
    EXPECT_EQ(changes, 1);
    // The draft was never changed to "short", so the selector has to stay with the last value that
    // was saved.
    EXPECT_EQ(screen->lengthPreset(), QStringLiteral("long"));
}

// The field belongs to the career slot alone, shown first by its absence from the behaviour slot.
// Pressing the candidate only copies it into the field: nothing is sent before the save button,
// and the candidate hides once its text is in place.
TEST_F(RecordSlotDetailTest, TheCareerHopeFieldFillsFromTheCandidateAndSavesTrimmed)
{
    openLoaded();
    EXPECT_FALSE(child(QStringLiteral("record-slot-career-hope")));
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !screen; }));

    slotKey = QStringLiteral("creative:career");
    detail["career_hope_candidate"] = "과학자";
    openLoaded();
    auto *field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
    ASSERT_TRUE(field && field->isVisibleTo(screen));
    auto *candidate = child<QPushButton>(QStringLiteral("record-slot-career-candidate"));
    ASSERT_TRUE(candidate && candidate->isVisibleTo(screen));
    EXPECT_EQ(candidate->text(), QStringLiteral("기록에서 찾은 후보: 과학자 · 넣기"));
    press(candidate);
    EXPECT_EQ(field->text(), QStringLiteral("과학자"));
    EXPECT_FALSE(candidate->isVisibleTo(screen));
    EXPECT_TRUE(sent.isEmpty());

    // Typed blanks around the text are cut, so "  의사 " is saved as "의사". An emptied field is still
    // sent, as an empty string, and not left out of the body.
    const struct {
        QString typed;
        Json body;
    } saves[] = {{QStringLiteral("  의사 "), Json{{"career_hope", "의사"}}}, {QString(), Json{{"career_hope", ""}}}};
    for (const auto &s : saves) {
        sent.clear();
        // The save before this one ended in a reload, so the field is looked up again by name.
        field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
        // Typing an empty string presses no key, so the old text has to be selected and deleted
        // first for the second case to mean anything.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        typeText(field, s.typed);
        const int before = detailLoads;
        press(child(QStringLiteral("record-slot-career-save")));
        ASSERT_TRUE(reloaded(before + 1));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].body, s.body);
    }
    // One for each save. Filling the field from the candidate and typing in it do not count as
    // changes.
    EXPECT_EQ(changes, 2);
}

// Typed text that is not saved raises the guard, which switches the close button off and makes
// Escape do nothing. The end of a load lowers the guard again and leaves the typed text in the
// field.
TEST_F(RecordSlotDetailTest, TypingACareerHopeKeepsTheDialogOpenUntilALoadEnds)
{
    slotKey = QStringLiteral("creative:career");
    openLoaded();
    auto *field = child<QLineEdit>(QStringLiteral("record-slot-career-hope"));
    field->setFocus();
    typeText(field, QStringLiteral("교사"));
    EXPECT_TRUE(guard->value());
    EXPECT_FALSE(card()->closeButton()->isEnabled());
    pressEscape();
    settle();
    ASSERT_NE(top(), nullptr);

    const int before = detailLoads;
    screen->_reload();
    // A plain reload loads the draft once, so `before` is enough here, where a save would need
    // before + 1.
    ASSERT_TRUE(reloaded(before));
    EXPECT_FALSE(guard->value());
    EXPECT_TRUE(card()->closeButton()->isEnabled());
    // The typed text survives the reload.
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("record-slot-career-hope"))->text(), QStringLiteral("교사"));
    press(card()->closeButton());
    ASSERT_TRUE(waitUntil([this] { return top() == nullptr; }));
}

// Three things must hold together: a middle school, a slot key for a subject, and no free semester
// in the catalogue. A subject the catalogue does not define counts as outside the free semester,
// so it gets the switch.
TEST_F(RecordSlotDetailTest, TheNotRequiredSwitchShowsOnlyForMiddleSchoolSubjectsOutsideTheFreeSemester)
{
    const struct {
        const char *level;
        const char *slot;
        bool shown;
    } cases[] = {
        {"middle", "subject:math", true},
        {"middle", "subject:unknown", true}, // no definition
        {"middle", "subject:art", false},    // free semester
        {"high", "subject:math", false},
        {"middle", "creative:career", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        schoolLevel = QString::fromLatin1(c.level);
        slotKey = QString::fromLatin1(c.slot);
        openLoaded();
        EXPECT_EQ(visible(QStringLiteral("record-slot-not-required")), c.shown);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
    // The last case left the career slot behind, which has no switch to press.
    slotKey = QStringLiteral("subject:math");
    schoolLevel = QStringLiteral("middle");
    openLoaded();
    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-not-required")));
    ASSERT_TRUE(reloaded(before + 1));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, (Json{{"not_required", true}}));
    EXPECT_EQ(changes, 1);
    // The scripted PATCH route wrote not_required into the draft, so the switch reads its new
    // value from the reload.
    EXPECT_TRUE(child<DSSwitch>(QStringLiteral("record-slot-not-required"))->value());
}

TEST_F(RecordSlotDetailTest, OnlyTheNewestOfTwoReloadsIsShown)
{
    openLoaded();
    // The older reload is answered last, with what has since become stale.
    detailDelays = {400, 0};
    // This is load 2, held for 400 ms. Its answer was made on arrival and still says "ai".
    screen->_reload();
    // The draft may change only after the older request has arrived; changed earlier, both answers
    // would say "confirmed" and the test could not tell them apart.
    ASSERT_TRUE(waitUntil([this] { return detailLoads == 2; }));
    detail["state"] = "confirmed";
    output()["status"] = "confirmed";
    screen->_reload();
    // Load 3 is answered at once and overtakes load 2, so the screen settles on the newer draft
    // while the older answer is still on its way.
    ASSERT_TRUE(waitUntil([this] { return detailLoads == 3 && settled(); }));
    settle();
    EXPECT_EQ(child(QStringLiteral("record-slot-state-badge"))->accessibleName(), QStringLiteral("확정"));
    // Longer than the 400 ms of the held answer, so the stale one has come in by now and must have
    // changed nothing.
    QTest::qWait(600);
    settle();
    EXPECT_EQ(screen->detail()->state, QStringLiteral("confirmed"));
    EXPECT_EQ(child(QStringLiteral("record-slot-state-badge"))->accessibleName(), QStringLiteral("확정"));
    EXPECT_TRUE(visible(QStringLiteral("record-slot-unconfirm")));
}

// An action that is still waiting when its dialog closes must end quietly, whether it succeeds or
// is refused: no report of a change, no reload, and no error left for the detached handler.
TEST_F(RecordSlotDetailTest, AnswersAfterTheDialogClosedChangeNothing)
{
    const struct {
        const char *name;
        std::optional<fake::FakeResponse> failure;
    } cases[] = {{"success", std::nullopt}, {"failure", refusal(409, "output_confirmed")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        outputFailure = c.failure;
        openLoaded();
        // Long enough to close the dialog while the move is still waiting for its answer.
        outputDelayMs = 300;
        sent.clear();
        press(child(QStringLiteral("record-slot-sentence-down-s1")));
        // The request must have reached the service before the dialog closes; otherwise the test
        // would cover a request that was never sent.
        ASSERT_TRUE(waitUntil([this] { return sent.size() == 1; }));
        // The closed editor's own loads are part of the count, so it is compared with this value
        // and not with zero.
        const int loads = detailLoads;
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
        // Outlasts the 300 ms of the held answer, so that whatever the answer sets off has
        // happened before the checks.
        QTest::qWait(500);
        settle();
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(detailLoads, loads);
        EXPECT_TRUE(uncaught.isEmpty());
    }
}

// --- sentences -----------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, MovesSendTheNewOrderOnlyWhenASentenceCanMove)
{
    // The body of a move: the ids of the whole list in their new order, not just the sentence that
    // moved.
    const auto ids = [](std::initializer_list<const char *> list) {
        Json out = Json::array();
        for (const char *id : list)
            out.push_back(id);
        return Json{{"ids", out}};
    };
    const auto moveButton = [this](const char *what, const char *id) {
        return child<QToolButton>(QStringLiteral("record-slot-sentence-%1-%2").arg(QLatin1String(what), QLatin1String(id)));
    };
    // `prepare` changes the draft before the editor loads it and may be left empty; `act` works on
    // the open editor. Without a value in `sent`, the case expects that nothing goes out.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::function<void()> act;
        std::optional<Json> sent;
    };
    const Case cases[] = {
        {"third dragged to the end", {}, [this] { drag(QStringLiteral("s3"), child(QStringLiteral("record-slot-sentences"))->height() - 2); },
         ids({"s1", "s2", "s4", "s5", "s3"})},
        {"third dragged to the top", {}, [this] { drag(QStringLiteral("s3"), 2); }, ids({"s3", "s1", "s2", "s4", "s5"})},
        {"dropped while busy", {},
         [this] {
             // Busy is set by hand, so the drag meets a screen that is at work without a real
             // request in `sent` that would blur the check.
             screen->_setBusy(true);
             settle();
             drag(QStringLiteral("s3"), child(QStringLiteral("record-slot-sentences"))->height() - 2);
         },
         std::nullopt},
        {"dropped on a confirmed output", [this] { output()["status"] = "confirmed"; },
         [this] { drag(QStringLiteral("s3"), 2); }, std::nullopt},
        {"second one up", {}, [&] { press(moveButton("up", "s2")); }, ids({"s2", "s1", "s3", "s4", "s5"})},
        {"second one down", {}, [&] { press(moveButton("down", "s2")); }, ids({"s1", "s3", "s2", "s4", "s5"})},
        {"an id the output lacks", {},
         [this] {
             // No button exists for a sentence the output lacks, so _move() is called directly.
             // The id is not found, and no order is sent.
             OutputSentenceDto missing;
             missing.id = QStringLiteral("gone");
             launchDetached(screen->_move(*screen->detail()->current, missing, 1), QStringLiteral("test move"));
         },
         std::nullopt},
        {"a repeated id moves its first", [this] { output()["sentences"][3]["id"] = "s2"; },
         [this] {
             // The ids are s1, s2, s3, s2, s5 and the fourth is asked to move up. The place is
             // found by id, so the first s2 moves instead and the result is s2, s1, s3, s2, s5.
             // Moving the fourth itself would have given s1, s2, s2, s3, s5.
             launchDetached(screen->_move(*screen->detail()->current, screen->detail()->current->sentences[3], -1),
                            QStringLiteral("test move"));
         },
         ids({"s2", "s1", "s3", "s2", "s5"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case may have confirmed the output or repeated an id, so both fields are set back
        // before the next one prepares its own.
        output()["status"] = "draft";
        output()["sentences"] = fiveSentences();
        if (c.prepare)
            c.prepare();
        sent.clear();
        openLoaded();
        const int before = detailLoads;
        c.act();
        if (c.sent) {
            // Unlike a saved option, a move is followed by a single load.
            ASSERT_TRUE(reloaded(before));
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].method, QStringLiteral("PUT"));
            EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/order"));
            EXPECT_EQ(sent[0].body, *c.sent);
            EXPECT_EQ(changes, 1);
        } else {
            // Nothing is expected, so there is nothing to wait for. A short fixed time gives a
            // request sent by mistake the chance to show up in `sent`.
            QTest::qWait(50);
            settle();
            EXPECT_TRUE(sent.isEmpty());
        }
        // `changes` runs on across editors, and the next case expects exactly one.
        changes = 0;
        // Undoes what the busy case set; for the others it changes nothing, as their work is over.
        screen->_setBusy(false);
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotDetailTest, SentenceCardsShowTheirActionsFlagsAndBorders)
{
    // Two kinds of flag: needs_review on s2 colours the border but brings neither badge nor
    // explanation, while the flag on s3 has no rule_key and is shown as the general "check".
    output()["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "needs_review"}}});
    output()["sentences"][2]["flags"] = Json::array({Json{{"severity", "low"}}});
    openLoaded();
    const auto action = [this](const char *what, const char *id) {
        return child<QAbstractButton>(QStringLiteral("record-slot-sentence-%1-%2").arg(QLatin1String(what), QLatin1String(id)));
    };
    // The ends of the list: the first sentence cannot go up and the last cannot go down, while
    // their other buttons work.
    EXPECT_FALSE(action("up", "s1")->isEnabled());
    EXPECT_TRUE(action("down", "s1")->isEnabled());
    EXPECT_TRUE(action("up", "s5")->isEnabled());
    EXPECT_FALSE(action("down", "s5")->isEnabled());

    const auto cardOf = [this](const char *id) {
        return child<ui::phone::DCard>(QStringLiteral("record-slot-sentence-card-") + QLatin1String(id));
    };
    const auto badgesOf = [&](const char *id) {
        // Collected by object name, so that other badges on the same card are not counted as
        // flags.
        QStringList labels;
        for (auto *badge : cardOf(id)->findChildren<ui::phone::DBadge *>(QStringLiteral("record-slot-sentence-flag")))
            labels.append(badge->accessibleName());
        return labels;
    };
    const auto explanationsOf = [&](const char *id) {
        QStringList texts;
        for (auto *text : cardOf(id)->findChildren<KoreanWordText *>(QStringLiteral("record-slot-sentence-explanation")))
            texts.append(text->text());
        return texts;
    };
    EXPECT_EQ(cardOf("s1")->borderColor(), tokens::border);
    EXPECT_EQ(cardOf("s2")->borderColor(), tokens::warning);
    EXPECT_TRUE(badgesOf("s2").isEmpty());
    EXPECT_TRUE(explanationsOf("s2").isEmpty());
    EXPECT_EQ(cardOf("s3")->borderColor(), tokens::warning);
    EXPECT_EQ(badgesOf("s3"), QStringList{recordSlotFlagLabel(QStringLiteral("check"))});
    EXPECT_EQ(explanationsOf("s3"), QStringList{QStringLiteral("문장을 다시 확인해 주세요.")});
    EXPECT_TRUE(visible(QStringLiteral("record-slot-add-sentence")));
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !screen; }));

    // A confirmed output is read, not edited.
    output()["status"] = "confirmed";
    openLoaded();
    // On a confirmed output the buttons are not there at all, so the test looks for null and not
    // for a disabled button.
    EXPECT_FALSE(action("edit", "s1"));
    EXPECT_FALSE(action("delete", "s1"));
    EXPECT_FALSE(child(QStringLiteral("record-slot-add-sentence")));
}

// Needs no screen, as the function is static. The support state puts "unsupported" first, then
// style_ending follows, and the flag without a rule_key becomes "check". The flag that says
// unsupported again and the second style_ending are dropped, so four flags and the state make
// three entries.
TEST(RecordSlotSentenceFlags, UnsupportedComesFirstAndEachFlagOnce)
{
    const Json sentence{{"id", "s1"},
                        {"ord", 1},
                        {"text", "문장."},
                        {"support_state", "unsupported"},
                        {"flags", Json::array({Json{{"rule_key", "style_ending"}}, Json{{"note", "x"}},
                                               Json{{"rule_key", "unsupported"}}, Json{{"rule_key", "style_ending"}}})}};
    EXPECT_EQ(RecordSlotDetailScreen::_sentenceFlags(OutputSentenceDto::fromJson(sentence)),
              (QStringList{QStringLiteral("unsupported"), QStringLiteral("style_ending"), QStringLiteral("check")}));
}

TEST_F(RecordSlotDetailTest, DeletingAsksFirstAndSendsOnlyOnYes)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-sentence-delete-s2")));
    // The question is a dialog of its own on top of the editor's, so card() now means the
    // question. Its title tells the two apart.
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("문장을 지울까요?"); }));
    // No close button: the question is answered through its own two buttons.
    EXPECT_FALSE(card()->closeButton());
    press(button(QStringLiteral("취소")));
    // After 취소 the top card is the editor's again, and `sent` must still be empty.
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() != QStringLiteral("문장을 지울까요?"); }));
    EXPECT_TRUE(sent.isEmpty());

    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-sentence-delete-s2")));
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("지우기")) != nullptr; }));
    press(button(QStringLiteral("지우기")));
    // The deletion is followed by one load. The scripted draft still holds s2 after it, so the
    // test checks the request and not the list.
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("DELETE"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s2"));
    EXPECT_EQ(changes, 1);

    // A refusal is told in the notice; the list stays as it was.
    outputFailure = refusal(409, "output_confirmed");
    const int loads = detailLoads;
    press(child(QStringLiteral("record-slot-sentence-delete-s3")));
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("지우기")) != nullptr; }));
    press(button(QStringLiteral("지우기")));
    // The refusal brings no reload, so the notice is what shows that the answer has come.
    ASSERT_TRUE(waitUntil([this] { return noticeText() != QStringLiteral("<none>"); }));
    EXPECT_EQ(noticeText(), QStringLiteral("확정을 먼저 풀어 주세요."));
    EXPECT_EQ(detailLoads, loads);
    EXPECT_TRUE(child(QStringLiteral("record-slot-sentence-card-s3")));
    // The screen must be ready for another action after a refusal, not left busy.
    EXPECT_FALSE(screen->isBusy());
}

// Ticks are kept in the order they were made. s1 starts with e1; taking it off leaves nothing, e3
// makes the list e3, and ticking e1 again puts it last, so e3, e1 is sent. The text goes without
// the blanks around it.
TEST_F(RecordSlotDetailTest, TheEditDialogSendsTheTrimmedTextAndTicksInTickOrder)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-sentence-edit-s1")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장 고치기"));
    EXPECT_EQ(sentenceText()->toPlainText(), QStringLiteral("수업 시간에 친구의 말을 끝까지 들음."));
    EXPECT_TRUE(evidenceRow(QStringLiteral("e1"))->value());
    EXPECT_FALSE(evidenceRow(QStringLiteral("e2"))->value());
    saveScreen(window.get(), QStringLiteral("record-slot-sentence-dialog"));
    QPushButton *save = button(QStringLiteral("저장"));
    sentenceText()->selectAll();
    // Typing replaces the selected text, so the field now holds three spaces. A blank text cannot
    // be saved, even though the field is not empty.
    typeText(sentenceText(), QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    sentenceText()->selectAll();
    typeText(sentenceText(), QStringLiteral("  친구의 말을 끝까지 듣고 답함. "));
    EXPECT_TRUE(save->isEnabled());
    press(evidenceRow(QStringLiteral("e1"))); // off
    press(evidenceRow(QStringLiteral("e3")));
    press(evidenceRow(QStringLiteral("e1"))); // on again, now last
    // Taken just before saving, so that the wait counts the reload this save causes.
    const int before = detailLoads;
    press(save);
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("PATCH"));
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/sentences/s1"));
    EXPECT_EQ(sent[0].body, (Json{{"text", "친구의 말을 끝까지 듣고 답함."}, {"evidence_ids", Json::array({"e3", "e1"})}}));

    // Saved unchanged, both still go.
    sent.clear();
    press(child(QStringLiteral("record-slot-sentence-edit-s4")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    const int again = detailLoads;
    press(button(QStringLiteral("저장")));
    ASSERT_TRUE(reloaded(again));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body,
              (Json{{"text", "어려운 친구를 도와 함께 과제를 마침."}, {"evidence_ids", Json::array({"e1", "e2"})}}));
}

// The question compares which items are ticked and not their order. s4 starts with e1, e2; taking
// e1 off and on again gives e2, e1, the same set, and the dialog closes without asking. With e3
// added it asks, whichever way one leaves.
TEST_F(RecordSlotDetailTest, LeavingTheSentenceDialogWithOtherTicksAsksFirst)
{
    openLoaded();
    const struct {
        const char *name;
        QStringList toggles;
        bool asks;
        bool byEscape;
    } cases[] = {
        {"another tick, by 취소", {QStringLiteral("e3")}, true, false},
        {"another tick, by Escape", {QStringLiteral("e3")}, true, true},
        {"the same ticks again in another order", {QStringLiteral("e1"), QStringLiteral("e1")}, false, false},
        {"nothing changed, by Escape", {}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        press(child(QStringLiteral("record-slot-sentence-edit-s4")));
        ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
        for (const QString &id : c.toggles)
            press(evidenceRow(id));
        if (c.byEscape)
            pressEscape();
        else
            press(button(QStringLiteral("취소")));
        // Lets the dialog either close or put its question on top before the two outcomes are told
        // apart.
        settle();
        if (c.asks) {
            ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("저장 안 하고 닫을까요?"); }));
            // This 취소 answers the question and returns to the edit dialog, which must still be
            // open. The next one is the edit dialog's own button: the changes are still there, so
            // it brings the question back, and this time it is accepted.
            press(button(QStringLiteral("취소")));
            ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr && card()->titleText()->text() == QStringLiteral("문장 고치기"); }));
            press(button(QStringLiteral("취소")));
            ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("저장 안 하고 닫기")) != nullptr; }));
            press(button(QStringLiteral("저장 안 하고 닫기")));
        }
        // Each case has to end with the sentence dialog gone and the editor still open, since the
        // next case starts from the editor.
        ASSERT_TRUE(waitUntil([this] { return sentenceText() == nullptr && top() && find(QStringLiteral("record-slot-detail")); }));
    }
    EXPECT_TRUE(sent.isEmpty());
}

// A new sentence is sent with after_ord set to null, so the client names no place for it. The
// comparison needs the field itself: a body that left it out would not be equal.
TEST_F(RecordSlotDetailTest, AddingASentenceLeavesItsPlaceToTheService)
{
    openLoaded();
    press(child(QStringLiteral("record-slot-add-sentence")));
    ASSERT_TRUE(waitUntil([this] { return sentenceText() != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("문장 추가"));
    EXPECT_TRUE(sentenceText()->toPlainText().isEmpty());
    // The dialog starts with an empty text, which is as little to save as a blank one.
    EXPECT_FALSE(button(QStringLiteral("저장"))->isEnabled());
    typeText(sentenceText(), QStringLiteral("학급 도서를 정리함."));
    press(evidenceRow(QStringLiteral("e2")));
    const int before = detailLoads;
    press(button(QStringLiteral("저장")));
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QStringLiteral("POST"));
    EXPECT_EQ(sent[0].body, (Json{{"text", "학급 도서를 정리함."}, {"evidence_ids", Json::array({"e2"})}, {"after_ord", nullptr}}));
}

// --- judgements ----------------------------------------------------------------------------------

TEST_F(RecordSlotDetailTest, ASavedEvidenceCheckIsToldOnceTheReloadIsOnScreen)
{
    output()["sentences"][3]["evidence_gate"] =
        Json{{"status", "teacher_check"}, {"reason_codes", Json::array({"student_said_attribution_missing"})}};
    // Gives s5 an open review of kind R2, while s4 above waits for the teacher's check. These are
    // the two judgements whose buttons are pressed below.
    output()["sentences"][4]["bias_reviews"] = Json{{"R2", Json{{"flag_kind", "R2"}, {"count", 1}}}};
    openLoaded();
    // Blocks both sentences by hand, so the test can see which of them each answer releases.
    screen->setLocallyBlocked({QStringLiteral("s4"), QStringLiteral("s5")});
    settle();

    // Failures keep the sentence blocked.
    const struct {
        const char *name;
        QString button;
        QString text;
    } failures[] = {
        {"evidence gate", QStringLiteral("evidence-gate-confirm-s4"), QStringLiteral("근거 확인을 저장하지 못했어요.")},
        {"bias flag", QStringLiteral("bias-confirm-R2"), QStringLiteral("문장 점검 결과를 저장하지 못했어요.")},
    };
    // The same refusal serves both actions, so the differing notices show that the text goes by
    // the action that failed and not by the code.
    outputFailure = refusal(409, "evidence_gate_not_confirmable");
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        auto *action = child<ui::phone::SecondaryButton>(f.button);
        ASSERT_TRUE(action);
        // The click goes to the pressable inside the button.
        press(action->pressable());
        ASSERT_TRUE(waitUntil([this, &f] { return noticeText() == f.text; }));
        EXPECT_EQ(screen->locallyBlocked(), (QStringList{QStringLiteral("s4"), QStringLiteral("s5")}));
        EXPECT_FALSE(screen->isBusy());
    }

    outputFailure.reset();
    // Holds the reload for two seconds, which opens a gap between the saved judgement and the
    // refreshed screen for the checks below.
    detailDelays = {2000};
    const int before = detailLoads;
    press(child<ui::phone::SecondaryButton>(QStringLiteral("evidence-gate-confirm-s4"))->pressable());
    ASSERT_TRUE(waitUntil([this, before] { return detailLoads > before; }));
    // The save has been accepted and the reload is still waiting: s4 is released already, and s5,
    // which was not judged, stays blocked.
    EXPECT_EQ(screen->locallyBlocked(), QStringList{QStringLiteral("s5")});
    // Ruled out by its text alone, because the notice of the last failure may still be showing.
    // News of the save has to wait until the draft it speaks of is on screen.
    EXPECT_NE(noticeText(), QStringLiteral("근거 확인을 저장했어요."));
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(noticeText(), QStringLiteral("근거 확인을 저장했어요."));
    // The last entry is the one to look at, as the two refused requests were logged in `sent`
    // before it.
    EXPECT_EQ(sent.last().path, QStringLiteral("/outputs/o-1/sentences/s4/evidence-gate"));
    EXPECT_EQ(sent.last().body, (Json{{"judgment", "confirmed"}}));
}

} // namespace
