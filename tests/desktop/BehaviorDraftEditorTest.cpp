// The behaviour draft editor as the behaviour materials show it: through the
// page registry's entry, in an extra-large modal behind the editor's busy
// flag, over an output of the development service, signed in over a real
// account database: what it shows, confirming and taking it back, and busy.
#include "BehaviorDraftEditorFixture.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// --- what it shows ------------------------------------------------------------------------------

TEST_F(BehaviorDraftEditorTest, ADraftOverItsLimitWithAWarningAndATeacherMemo)
{
    // The limit is far below what the three sentences take, so the label, the bar colour and the
    // missing target all show the over-limit state.
    output["limit_bytes"] = 120;
    output["snapshot"] = Json{{"table", Json::array()},
                              {"teacher_memos", Json::array({Json{{"kind", "memo"}, {"text", "학부모 상담 내용은 빼 주세요."}}})}};
    // E1 is listed twice on purpose, because a card shows each evidence label once.
    output["sentences"][0]["evidence_labels"] = Json::array({"E1", "E2", "E1"});
    // This is the only flag in the draft, which gives the warnings button its count of 1. The
    // matched word has to occur in the sentence, so the text is replaced along with it.
    output["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "school_name"}, {"match", "한빛중학교"}}});
    output["sentences"][1]["text"] = "한빛중학교 학급 회의에서 나온 의견을 정리해 발표함.";
    // A sentence without evidence is not a warning: the button below still counts 1, from the flag
    // on the second sentence alone.
    output["sentences"][2]["support_state"] = "unsupported";
    output["sentences"][2]["evidence_ids"] = Json::array();
    open();
    ASSERT_TRUE(editor);

    EXPECT_EQ(card()->width(), _dims(DModalSize::xlarge).width);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("행동특성 초안"));
    EXPECT_EQ(textOf(QStringLiteral("behavior-student")), QStringLiteral("7번 김민준"));
    EXPECT_EQ(textOf(QStringLiteral("behavior-label")), QStringLiteral("2026학년도 1학기"));
    EXPECT_EQ(badgeOf(editor, QStringLiteral("behavior-state")), QStringLiteral("초안"));
    // The expected count comes from the same measuring function the application offers, run on the
    // editor's own output, so the label check follows the byte rules instead of a copied number.
    // The assertion after it makes sure the sample really exceeds 120; otherwise the over-limit
    // checks would prove nothing.
    const qint64 bytes = *behaviorDraftMeasuredBytes(editor->output(), catalog);
    ASSERT_GT(bytes, 120);
    EXPECT_EQ(textOf(QStringLiteral("behavior-bytes-text")), QString::number(bytes) + QStringLiteral(" / 120바이트 · 초과"));
    auto *bar = child<BehaviorBytesBar>(QStringLiteral("behavior-bytes-bar"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->color(), tokens::error);
    // The bar stops at full: more than 120 bytes of 120 would be a fraction above 1, and 1.0 is
    // what is drawn.
    EXPECT_EQ(bar->fraction(), 1.0);
    // The target is not below the limit.
    EXPECT_FALSE(child(QStringLiteral("behavior-target")));
    EXPECT_EQ(pushButton(QStringLiteral("behavior-warnings"))->text(), QStringLiteral("경고 1개"));
    ASSERT_TRUE(editor->findChild<TeacherMemoNotice *>());
    EXPECT_EQ(editor->findChild<TeacherMemoNotice *>()->shownLines(),
              QStringList{QStringLiteral("학부모 상담 내용은 빼 주세요.")});
    auto *feedback = child<AiFeedbackBar>(QStringLiteral("behavior-feedback"));
    ASSERT_TRUE(feedback);
    EXPECT_TRUE(feedback->isActive());
    EXPECT_EQ(feedback->shownText(), QStringLiteral("AI 초안 어땠나요?"));
    // The column is the window's height less 230.
    EXPECT_EQ(child(QStringLiteral("behavior-draft-column"))->height(), 570);
    const QString path = saveRootScreen(window.get(), QStringLiteral("behavior-draft-editor"));
    EXPECT_FALSE(path.isEmpty());
}

// Covers the header's student, label and state for numbered, unnumbered and confirmed drafts, then
// takes away the sources of the byte figures one at a time. The steps after the loop build on each
// other, so their order matters.
TEST_F(BehaviorDraftEditorTest, TheHeaderNamesTheStudentAndTheState)
{
    const struct {
        const char *name;
        Json number;
        Json label;
        const char *status;
        QString student;
        QString chip;
    } cases[] = {
        {"numbered draft", 7, "2026학년도 1학기", "draft", QStringLiteral("7번 김민준"), QStringLiteral("초안")},
        {"no number", nullptr, nullptr, "draft", QStringLiteral("—번 김민준"), QStringLiteral("초안")},
        {"confirmed", 12, "학년 전체", "confirmed", QStringLiteral("12번 김민준"), QStringLiteral("확정")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh output, so an edit made for one case can't carry over into
        // the next.
        output = bdeOutput();
        output["student"]["number"] = c.number;
        output["label"] = c.label;
        output["status"] = c.status;
        reopen();
        EXPECT_EQ(textOf(QStringLiteral("behavior-student")), c.student);
        // The null check has to come first, because reading a string out of a null Json value
        // throws.
        EXPECT_EQ(textOf(QStringLiteral("behavior-label")),
                  c.label.is_null() ? QStringLiteral("<none>") : QString::fromStdString(c.label.get<std::string>()));
        EXPECT_EQ(badgeOf(editor, QStringLiteral("behavior-state")), c.chip);
    }

    // Without byte rules the service's count stands; without any limit the
    // bytes can't be shown at all, and the target is.
    catalog.neisByteRules.reset();
    output = bdeOutput();
    // With no limit in the output the catalog's limit is used, which is where the 1500 in the
    // expected text comes from.
    output["limit_bytes"] = nullptr;
    reopen();
    // The fallback of -1 makes a missing count show up as a failed text comparison instead of a
    // read from an empty optional.
    const qint64 count = editor->output().byteCount.value_or(-1);
    EXPECT_EQ(textOf(QStringLiteral("behavior-bytes-text")), QString::number(count) + QStringLiteral(" / 1500바이트"));
    EXPECT_EQ(child<BehaviorBytesBar>(QStringLiteral("behavior-bytes-bar"))->color(), tokens::apricot);
    EXPECT_EQ(textOf(QStringLiteral("behavior-target")), QStringLiteral("권장 목표 1200바이트"));
    // The output's own limit is still null here, so removing the catalog's leaves no limit from
    // either source. The count and the bar give way to a message, while the recommended target
    // doesn't depend on the limit and stays.
    catalog.behaviorByteLimit.reset();
    reopen();
    EXPECT_EQ(textOf(QStringLiteral("behavior-bytes-missing")), QStringLiteral("바이트 규칙·한도를 불러오지 못했어요"));
    EXPECT_FALSE(child(QStringLiteral("behavior-bytes-bar")));
    EXPECT_EQ(textOf(QStringLiteral("behavior-target")), QStringLiteral("권장 목표 1200바이트"));
}

// Pressing the warnings button must pick the first flagged sentence, mark its card and scroll it
// into view, and later rebuilds of the list must not move the scroll position.
TEST_F(BehaviorDraftEditorTest, TheWarningsButtonFocusesTheFirstFlaggedSentence)
{
    // Twelve long sentences make the list taller than its viewport; with a short list the scroll
    // position would stay 0 and the scrolling couldn't be checked.
    Json sentences = Json::array();
    for (int i = 1; i <= 12; ++i) {
        const std::string id = "s" + std::to_string(i);
        sentences.push_back(bdeSentence(id.c_str(), "수업 시간에 친구의 말을 끝까지 듣고 자기 생각을 차분히 말하며 모둠 활동을 이끎."));
    }
    // Ids count from 1 and indexes from 0, so these flags belong to s9 and s11. The button counts
    // flags and not sentences: two on s9, one of them a bare string, and one on s11 make 3.
    sentences[8]["flags"] = Json::array({Json{{"rule_key", "award"}}, "school_name"});
    sentences[10]["flags"] = Json::array({Json{{"rule_key", "school_name"}}});
    output["sentences"] = sentences;
    open();
    auto *warnings = pushButton(QStringLiteral("behavior-warnings"));
    ASSERT_TRUE(warnings);
    EXPECT_EQ(warnings->text(), QStringLiteral("경고 3개"));
    EXPECT_EQ(sentenceCard(QStringLiteral("s9"))->borderWidth(), 1);
    press(warnings);

    auto *scroll = child<QScrollArea>(QStringLiteral("behavior-draft-scroll"));
    // Works out where the list should end up: the card's top sits 15 percent of the viewport's
    // height below the viewport's top. With a card at 900 and a viewport of 400 that is 900 - 60 =
    // 840, kept within the scroll bar's range. It is computed anew at each poll, since the layout
    // may still be changing, and -1 for a missing card can't equal a scroll bar value.
    const auto expectedScroll = [this, scroll] {
        QWidget *focused = sentenceCard(QStringLiteral("s9"));
        if (!focused)
            return -1;
        const int wanted = focused->mapTo(scroll->widget(), QPoint(0, 0)).y()
            - int(0.15 * scroll->viewport()->height());
        return std::clamp(wanted, 0, scroll->verticalScrollBar()->maximum());
    };
    // The card is looked up inside the condition because a rebuild may replace it between polls.
    // Requiring a position above 0 keeps the wait from passing on a list that isn't laid out yet,
    // where both sides could be 0.
    ASSERT_TRUE(waitUntil([this, scroll, expectedScroll] {
        return editor->focusedSentence() == QStringLiteral("s9") && sentenceCard(QStringLiteral("s9"))
            && scroll->verticalScrollBar()->value() == expectedScroll() && expectedScroll() > 0;
    })) << scroll->verticalScrollBar()->value() << " vs " << expectedScroll();
    // Focus doubles the border of one card only: s11 is flagged as well but keeps a width of 1.
    EXPECT_EQ(sentenceCard(QStringLiteral("s9"))->borderWidth(), 2);
    EXPECT_EQ(sentenceCard(QStringLiteral("s9"))->borderColor(), tokens::error);
    EXPECT_EQ(sentenceCard(QStringLiteral("s11"))->borderWidth(), 1);

    // A rebuild (here for a request that starts and ends) keeps the list where it was.
    const int scrolled = scroll->verticalScrollBar()->value();
    // The busy flag is switched directly, so the rebuild happens without a request. Waiting for
    // the confirm button to change state shows that the rebuild has taken place before the scroll
    // position is compared.
    editor->_setBusy(true);
    ASSERT_TRUE(waitUntil([this] { return !pushButton(QStringLiteral("behavior-confirm"))->isEnabled(); }));
    settle();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
    editor->_setBusy(false);
    ASSERT_TRUE(waitUntil([this] { return pushButton(QStringLiteral("behavior-confirm"))->isEnabled(); }));
    settle();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
}

TEST_F(BehaviorDraftEditorTest, ThePendingReviewsFocusTheFirstSentenceToCheck)
{
    // Two different causes count towards the same notice: a held evidence gate on s2 and an open
    // bias review on s3. Together they give 2, and the button goes to s2 because it comes first in
    // the draft.
    output["sentences"][1]["evidence_gate"] = Json{{"status", "held"}, {"reason_codes", Json::array()}};
    output["sentences"][2]["bias_reviews"] = Json{{"R2", Json{{"flag_kind", "R2"}, {"count", 1}}}};
    open();
    auto *pending = editor->findChild<EvidenceGatePendingNotice *>();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->text(), QStringLiteral("확인할 문장 2개"));
    auto *button = pending->findChild<ui::phone::GhostButton *>(QStringLiteral("evidence-gate-pending"));
    ASSERT_TRUE(button);
    press(button->pressable());
    ASSERT_TRUE(waitUntil([this] { return editor->focusedSentence() == QStringLiteral("s2"); }));
}

// Walks through the sentence states one card at a time, comparing badges, evidence chips and
// border, and then checks the wording of the warning lines against the catalog's rule list.
TEST_F(BehaviorDraftEditorTest, EachCardShowsAuthorshipEvidenceAndWarnings)
{
    // Missing evidence weighs differently by author. An unchanged AI sentence gets its own badge
    // text and the error border, while a sentence the teacher wrote or changed gets the milder
    // badge and keeps the plain border. A flag gives the error border whatever the evidence.
    const struct {
        const char *name;
        Json extra;
        bool focused;
        QString authorship;
        QString support;
        // Labels appear once each in the order they first occur, without sorting: E2, E1, E2
        // becomes E2, E1.
        QStringList chips;
        QRgb border;
        int width;
    } cases[] = {
        {"teacher's own", Json{{"ai_generated", false}}, false, QStringLiteral("교사 작성"), QStringLiteral("<none>"), {},
         tokens::border, 1},
        {"teacher's without evidence", Json{{"ai_generated", false}, {"support_state", "unsupported"}}, false,
         QStringLiteral("교사 작성"), QStringLiteral("근거 없음"), {}, tokens::border, 1},
        {"AI unchanged", Json{{"evidence_labels", Json::array({"E2", "E1", "E2"})}}, false, QStringLiteral("AI · 감수 전"),
         QStringLiteral("<none>"), {QStringLiteral("E2"), QStringLiteral("E1")}, tokens::border, 1},
        {"AI unchanged without evidence", Json{{"support_state", "unsupported"}}, false, QStringLiteral("AI · 감수 전"),
         QStringLiteral("근거 없는 AI 문장"), {}, tokens::error, 1},
        {"AI changed without evidence", Json{{"edited", true}, {"support_state", "unsupported"}}, false,
         QStringLiteral("AI · 교사 고침"), QStringLiteral("근거 없음"), {}, tokens::border, 1},
        {"flagged", Json{{"flags", Json::array({Json{{"rule_key", "award"}}})}}, false, QStringLiteral("AI · 감수 전"),
         QStringLiteral("<none>"), {}, tokens::error, 1},
        {"focused", Json{{"flags", Json::array({Json{{"rule_key", "award"}}})}}, true, QStringLiteral("AI · 감수 전"),
         QStringLiteral("<none>"), {}, tokens::error, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output = bdeOutput();
        output["sentences"] = Json::array({bdeSentence("s1", "친구의 말을 끝까지 들음.", c.extra)});
        reopen();
        // Focus is reached through the warnings button, so the focused case needs a flag too. The
        // frame is fetched only after the wait, because focusing may replace the card and leave an
        // earlier pointer invalid.
        if (c.focused) {
            press(pushButton(QStringLiteral("behavior-warnings")));
            ASSERT_TRUE(waitUntil([this] { return sentenceCard(QStringLiteral("s1")) && sentenceCard(QStringLiteral("s1"))->borderWidth() == 2; }));
        }
        BehaviorSentenceFrame *frame = sentenceCard(QStringLiteral("s1"));
        ASSERT_TRUE(frame);
        EXPECT_EQ(badgeOf(frame, QStringLiteral("behavior-authorship")), c.authorship);
        EXPECT_EQ(badgeOf(frame, QStringLiteral("behavior-support")), c.support);
        QStringList chips;
        for (QWidget *chip : frame->findChildren<QWidget *>(QStringLiteral("behavior-evidence-chip")))
            chips.append(chip->accessibleName());
        EXPECT_EQ(chips, c.chips);
        EXPECT_EQ(frame->borderColor(), c.border);
        EXPECT_EQ(frame->borderWidth(), c.width);
    }

    // The warning lines, by rule, with or without a reviewed rule list.
    const struct {
        const char *name;
        // Three states in one field: true and false set the rule list's reviewed mark, and an
        // empty value removes the list. A rule that the list doesn't hold, such as parent_job,
        // falls back to its key and a message, and an unreviewed list adds 감수 전 to each line.
        std::optional<bool> reviewed;
        QStringList lines;
    } warnings[] = {
        {"reviewed rules", true,
         {QStringLiteral("기재 불가 의심 · 교외 수상 · 교외 수상은 쓸 수 없어요."),
          QStringLiteral("기재 불가 의심 · parent_job · 규칙 설명을 불러오지 못했어요")}},
        {"rules not reviewed", false,
         {QStringLiteral("기재 불가 의심 · 교외 수상 · 교외 수상은 쓸 수 없어요. · 감수 전"),
          QStringLiteral("기재 불가 의심 · parent_job · 규칙 설명을 불러오지 못했어요 · 감수 전")}},
        {"no rules", std::nullopt,
         {QStringLiteral("기재 불가 의심 · award · 규칙 설명을 불러오지 못했어요"),
          QStringLiteral("기재 불가 의심 · parent_job · 규칙 설명을 불러오지 못했어요")}},
    };
    for (const auto &w : warnings) {
        SCOPED_TRACE(w.name);
        // The catalog is restored for each case before the reviewed mark is written through
        // forbiddenRules, which must hold a value at that point.
        catalog = bdeCatalog();
        if (w.reviewed)
            catalog.forbiddenRules->reviewed = *w.reviewed;
        else
            catalog.forbiddenRules.reset();
        output = bdeOutput();
        // A flag that is not a map reads as its rule key.
        output["sentences"] = Json::array(
            {bdeSentence("s1", "교외 대회에서 상을 받음.", Json{{"flags", Json::array({Json{{"rule_key", "award"}}, "parent_job"})}})});
        reopen();
        QStringList lines;
        for (auto *line : sentenceCard(QStringLiteral("s1"))->findChildren<KoreanWordText *>(QStringLiteral("behavior-flag-line")))
            lines.append(line->text());
        EXPECT_EQ(lines, w.lines);
    }
}

// Offline, everything that changes the draft is disabled while reading and finding warnings still
// work; once the connection and the rules are back, the notices go and the same controls are
// enabled.
TEST_F(BehaviorDraftEditorTest, NoticesAndOfflineKeepEditingOff)
{
    output["flags_unavailable"] = true;
    output["sentences"][0]["flags"] = Json::array({Json{{"rule_key", "award"}}});
    output["sentences"][0]["evidence_labels"] = Json::array({"E1"});
    online = false;
    open();
    EXPECT_EQ(textOf(QStringLiteral("behavior-flags-unavailable")),
              QStringLiteral("점검 규칙을 불러오지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(textOf(QStringLiteral("behavior-offline")), QStringLiteral("인터넷에 연결되어 있을 때 편집·확정할 수 있어요."));
    saveRootScreen(window.get(), QStringLiteral("behavior-draft-editor-offline"));
    // Collects the 14 editing controls: confirm, add, and four actions for each of three
    // sentences. The widgets are looked up on each call, since a rebuild may replace them and a
    // kept list would then hold dead pointers.
    const auto editingControls = [this] {
        QList<QWidget *> controls{pushButton(QStringLiteral("behavior-confirm")),
                                  pushButton(QStringLiteral("behavior-add-sentence"))};
        // The names are put together as prefix and sentence id, for example move-up-s2. The list
        // includes move-up-s1 and move-down-s3, so the last loop of this test also expects the
        // moves at either end of the draft to be enabled.
        for (const char *prefix : {"edit-", "move-up-", "move-down-", "delete-"})
            for (const char *id : {"s1", "s2", "s3"})
                controls.append(child(QLatin1String(prefix) + QLatin1String(id)));
        return controls;
    };
    for (QWidget *control : editingControls()) {
        ASSERT_TRUE(control);
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The review pieces stay usable: the warnings button still focuses.
    auto *warnings = pushButton(QStringLiteral("behavior-warnings"));
    ASSERT_TRUE(warnings && warnings->isEnabled());
    EXPECT_TRUE(child(QStringLiteral("behavior-evidence-chip"))->isEnabled());
    press(warnings);
    ASSERT_TRUE(waitUntil([this] { return editor->focusedSentence() == QStringLiteral("s1"); }));
    settle();
    // Still off after the rebuild, and with no notice without the cause.
    for (QWidget *control : editingControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Focusing a sentence is purely local: nothing has gone to the service up to here.
    EXPECT_TRUE(sent.isEmpty());

    output = bdeOutput();
    online = true;
    reopen();
    EXPECT_FALSE(child(QStringLiteral("behavior-flags-unavailable")));
    EXPECT_FALSE(child(QStringLiteral("behavior-offline")));
    // The memo notice may be absent or merely hidden; either counts as not shown.
    EXPECT_FALSE(editor->findChild<TeacherMemoNotice *>() && editor->findChild<TeacherMemoNotice *>()->isVisible());
    for (QWidget *control : editingControls())
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

TEST_F(BehaviorDraftEditorTest, AnOutputWithoutSentences)
{
    // An empty draft measures 0 bytes and still offers confirming. The refusal comes back as an
    // answer and is shown as a short message, after which the editor is idle again.
    output["sentences"] = Json::array();
    open();
    EXPECT_FALSE(editor->findChild<BehaviorSentenceFrame *>());
    EXPECT_EQ(textOf(QStringLiteral("behavior-bytes-text")), QStringLiteral("0 / 1500바이트"));
    // The service refuses to confirm it.
    confirm();
    EXPECT_TRUE(snackReads(QStringLiteral("확정할 문장이 없어요.")));
    EXPECT_TRUE(idle());
}

// --- confirming -----------------------------------------------------------------------------

TEST_F(BehaviorDraftEditorTest, ConfirmingAsksWithTheCountsThenLocks)
{
    catalog.neisByteRules = NeisByteRules{3, 3, 1, 2};
    // A limit of 60 is what turns the byte line of the question to 초과 있음; the second opening uses
    // the default output and reads 없음.
    output["limit_bytes"] = 60;
    // Two flags here and one on the next sentence make the 3 warnings in the question. The rule
    // called nothing is counted but not named, so only the school name and award titles are
    // listed.
    output["sentences"][0]["flags"] = Json::array({Json{{"rule_key", "school_name"}}, Json{{"rule_key", "nothing"}}});
    output["sentences"][1]["flags"] = Json::array({Json{{"rule_key", "award"}}});
    // The second sentence is now the teacher's own and without evidence, which is the one sentence
    // the question's last line counts.
    output["sentences"][1]["ai_generated"] = false;
    output["sentences"][1]["support_state"] = "unsupported";
    output["sentences"][2]["support_state"] = "unsupported"; // unchanged AI: not counted
    open();

    press(pushButton(QStringLiteral("behavior-confirm")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-confirm-cancel")) != nullptr; }));
    // The question has no visible close button, so it is left through its own two buttons. A
    // missing button and a hidden one both satisfy the check.
    EXPECT_FALSE(card()->closeButton() && card()->closeButton()->isVisible());
    EXPECT_EQ(confirmQuestion(),
              (QStringList{QStringLiteral("이 초안을 확정할까요?"), QStringLiteral("기재 불가 경고 3개"),
                           QStringLiteral("학교명, 교외 수상"), QStringLiteral("바이트 초과 있음"),
                           QStringLiteral("근거 없는 교사 작성·수정 문장 1개")}));
    saveRootScreen(window.get(), QStringLiteral("behavior-draft-confirm-question"));
    answer(QStringLiteral("behavior-confirm-cancel"));
    // Cancelling uncovers the same editor object instead of opening a new one, and no request has
    // been sent.
    ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
    EXPECT_TRUE(sent.isEmpty());

    // Without matched rules and within the limit.
    output = bdeOutput();
    reopen();
    press(pushButton(QStringLiteral("behavior-confirm")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-confirm-yes")) != nullptr; }));
    // With no matched rule the line of rule names is left out altogether, so the question has four
    // lines instead of five.
    EXPECT_EQ(confirmQuestion(), (QStringList{QStringLiteral("이 초안을 확정할까요?"), QStringLiteral("기재 불가 경고 0개"),
                                              QStringLiteral("바이트 초과 없음"),
                                              QStringLiteral("근거 없는 교사 작성·수정 문장 0개")}));
    answer(QStringLiteral("behavior-confirm-yes"));
    ASSERT_TRUE(waitUntil([this] { return editor->_locked(); }));
    EXPECT_TRUE(idle());
    // One agreed question leads to exactly one request, and it carries no body at all, unlike the
    // one for taking the confirmation back.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/confirm"));
    EXPECT_TRUE(sent[0].body.isEmpty());

    // Locked: no action rows, no dragging, no adding, "확정 풀기" for "확정".
    EXPECT_EQ(badgeOf(editor, QStringLiteral("behavior-state")), QStringLiteral("확정"));
    EXPECT_FALSE(child(QStringLiteral("behavior-actions-s1")));
    EXPECT_FALSE(child(QStringLiteral("move-up-s1")));
    EXPECT_FALSE(editor->findChild<ReorderableColumn *>());
    EXPECT_FALSE(child(QStringLiteral("behavior-add-sentence")));
    EXPECT_FALSE(child(QStringLiteral("behavior-confirm")));
    ASSERT_TRUE(pushButton(QStringLiteral("behavior-unconfirm")));
    EXPECT_TRUE(pushButton(QStringLiteral("behavior-unconfirm"))->isEnabled());
    EXPECT_TRUE(editor->findChild<AiFeedbackBar *>());
    saveRootScreen(window.get(), QStringLiteral("behavior-draft-editor-confirmed"));
}

// Runs each refusal of a confirm request through the editor. Some codes give a short message, and
// two open an explanation that is followed by a new fetch; in each case the draft stays unlocked
// and can be confirmed again.
TEST_F(BehaviorDraftEditorTest, RefusalsByCode)
{
    // Sentence ids arrive in two places, s2 at the top level and s3 inside a reason. The editor
    // joins them with the top level first, giving s2, s3, and focuses the first.
    const Json reasons = Json{{"reasons", Json::array({Json{{"code", "bias_flag_unreviewed"}, {"flag_kind", "R2"},
                                                            {"message", "단서 점검을 확인해 주세요."},
                                                            {"sentence_ids", Json::array({"s3"})}}})},
                              {"sentence_ids", Json::array({"s2"})}};
    const struct {
        const char *code;
        Json detail;
        QString message; // empty: the blocked dialog instead
        // Focus follows the order in the refusal and not the order in the draft: for s3, s1 it
        // lands on s3. Without a detail there is no id to go to and the focus stays empty.
        std::optional<QString> focused;
        QStringList blocked;
    } cases[] = {
        {"unsupported_sentences", Json{{"sentence_ids", Json::array({"s3", "s1"})}},
         QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."), QStringLiteral("s3"), {}},
        {"unsupported_sentences", nullptr, QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."), std::nullopt, {}},
        {"empty_output", nullptr, QStringLiteral("확정할 문장이 없어요."), std::nullopt, {}},
        {"hate_sentence_blocked", reasons, QString(), QStringLiteral("s2"), {QStringLiteral("s2"), QStringLiteral("s3")}},
        {"output_confirmation_blocked", reasons, QString(), QStringLiteral("s2"),
         {QStringLiteral("s2"), QStringLiteral("s3")}},
        {"output_not_ready", nullptr, QStringLiteral("아직 생성 중이라 확정할 수 없어요."), std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        refusal = bdeRefusal(409, c.code, c.detail);
        reopen();
        confirm();
        if (c.message.isEmpty()) {
            ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("output-confirmation-blocked-ok")) != nullptr; }));
            EXPECT_EQ(editor->blockedSentences(), c.blocked);
            // Nothing is read again while the explanation is open; the fetch starts only once it
            // has been dismissed.
            EXPECT_EQ(fetches, 0);
            press(find(QStringLiteral("output-confirmation-blocked-ok")));
            // Then the output is read again.
            ASSERT_TRUE(waitUntil([this] { return fetches == 1; }));
            ASSERT_TRUE(idle());
            auto *pending = editor->findChild<EvidenceGatePendingNotice *>();
            ASSERT_TRUE(pending);
            // The sentences named in the refusal still count as waiting to be checked after the
            // output has been read again.
            EXPECT_EQ(pending->text(), QStringLiteral("확인할 문장 2개"));
        } else {
            EXPECT_TRUE(snackReads(c.message));
            EXPECT_EQ(editor->blockedSentences(), c.blocked);
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(editor->focusedSentence(), c.focused);
        if (c.focused)
            EXPECT_EQ(sentenceCard(*c.focused)->borderWidth(), 2);
        EXPECT_FALSE(editor->_locked());
        EXPECT_TRUE(pushButton(QStringLiteral("behavior-confirm"))->isEnabled());
    }

    // A failing fetch after the explanation changes nothing.
    refusal = bdeRefusal(409, "output_confirmation_blocked", reasons);
    reopen();
    // This failure hits the read that follows the explanation. It is set after reopening, is not
    // reported to the user, and must not wipe the blocked sentences learned from the refusal.
    fetchFailure = bdeRefusal(500, "internal");
    confirm();
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("output-confirmation-blocked-ok")) != nullptr; }));
    press(find(QStringLiteral("output-confirmation-blocked-ok")));
    ASSERT_TRUE(waitUntil([this] { return fetches == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(editor->blockedSentences(), (QStringList{QStringLiteral("s2"), QStringLiteral("s3")}));
}

// Uses the request that takes a confirmation back, so the output starts out confirmed. Whatever
// the failure, the draft must stay locked, the editor must become idle and the button must work
// again.
TEST_F(BehaviorDraftEditorTest, OtherFailuresLeaveTheDialogUsable)
{
    output["status"] = "confirmed";
    // The code decides and not the HTTP status: output_confirmed gives the same message with 409
    // and 400. A 500 gives the general message, while an unexpected 409 code and a dropped
    // connection surface as uncaught errors with nothing shown.
    const struct {
        const char *name;
        fake::FakeResponse answer;
        QString message; // empty: nothing shown, an uncaught error
    } cases[] = {
        {"confirmed output (409)", bdeRefusal(409, "output_confirmed"), QStringLiteral("확정을 먼저 풀어 주세요.")},
        {"confirmed output (400)", bdeRefusal(400, "output_confirmed"), QStringLiteral("확정을 먼저 풀어 주세요.")},
        {"another failure", bdeRefusal(500, "internal"), QStringLiteral("저장하지 못했어요.")},
        {"another refusal", bdeRefusal(409, "output_not_confirmed"), QString()},
        {"no answer", [] {
             // A lambda called on the spot builds this answer, because a field has to be set on it
             // inside the initializer.
             fake::FakeResponse dropped;
             dropped.dropConnection = true;
             return dropped;
         }(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        refusal = c.answer;
        // Emptied before each case, so the wait below can't be satisfied by an error from an
        // earlier one.
        uncaught.clear();
        reopen();
        press(pushButton(QStringLiteral("behavior-unconfirm")));
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-unconfirm-yes")) != nullptr; }));
        answer(QStringLiteral("behavior-unconfirm-yes"));
        if (c.message.isEmpty()) {
            ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
            EXPECT_EQ(snack(), QString());
            uncaught.clear();
        } else {
            EXPECT_TRUE(snackReads(c.message));
        }
        ASSERT_TRUE(idle());
        EXPECT_TRUE(editor->_locked());
        EXPECT_TRUE(pushButton(QStringLiteral("behavior-unconfirm"))->isEnabled());
    }
}

TEST_F(BehaviorDraftEditorTest, UnconfirmingAsksThenUnlocks)
{
    output["status"] = "confirmed";
    open();
    EXPECT_FALSE(child(QStringLiteral("behavior-add-sentence")));
    press(pushButton(QStringLiteral("behavior-unconfirm")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-unconfirm-cancel")) != nullptr; }));
    // While the question is open, card() refers to the question's card and no longer to the
    // editor's.
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("확정을 풀까요?"));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("behavior-unconfirm-text"))->text(), QStringLiteral("다시 고칠 수 있어요."));
    answer(QStringLiteral("behavior-unconfirm-cancel"));
    ASSERT_TRUE(waitUntil([this] { return find<BehaviorDraftEditorDialog>(QStringLiteral("behavior-draft-editor")) == editor; }));
    EXPECT_TRUE(sent.isEmpty());

    press(pushButton(QStringLiteral("behavior-unconfirm")));
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("behavior-unconfirm-yes")) != nullptr; }));
    answer(QStringLiteral("behavior-unconfirm-yes"));
    ASSERT_TRUE(waitUntil([this] { return !editor->_locked(); }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, QStringLiteral("/outputs/o-1/unconfirm"));
    // This request sends an empty JSON object, whereas confirming sends an empty body.
    EXPECT_EQ(sent[0].json(), Json::object());
    EXPECT_EQ(badgeOf(editor, QStringLiteral("behavior-state")), QStringLiteral("초안"));
    // Unlocking brings back what the lock had removed: the action rows, the draggable column,
    // adding and the confirm button.
    EXPECT_TRUE(child(QStringLiteral("behavior-actions-s1")));
    EXPECT_TRUE(editor->findChild<ReorderableColumn *>());
    EXPECT_TRUE(pushButton(QStringLiteral("behavior-add-sentence")));
    EXPECT_TRUE(pushButton(QStringLiteral("behavior-confirm")));
}

// --- busy -------------------------------------------------------------------------------------

TEST_F(BehaviorDraftEditorTest, WhileARequestRunsTheModalStaysOpen)
{
    // Held long enough that a loaded machine still sees the request running.
    delayMs = 1500;
    open();
    confirm();
    ASSERT_TRUE(waitUntil([this] { return editor->isBusy(); }));
    // The flag is set before the widgets follow, so pending events are processed first; only then
    // do the buttons show the busy state.
    settle();
    EXPECT_TRUE(editor->busyNotifier()->value());
    EXPECT_FALSE(pushButton(QStringLiteral("behavior-confirm"))->isEnabled());
    EXPECT_FALSE(pushButton(QStringLiteral("behavior-add-sentence"))->isEnabled());
    EXPECT_FALSE(child(QStringLiteral("delete-s1"))->isEnabled());
    // The close button stays in place during a request but is disabled, so its presence and its
    // state are checked separately.
    ASSERT_TRUE(card()->closeButton());
    EXPECT_FALSE(card()->closeButton()->isEnabled());
    // Tries each way a user could leave the modal, namely Escape, a click beside the card and the
    // close button, and none may start closing it while the request runs.
    pressEscape();
    clickBarrier();
    QTest::mouseClick(card()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(top()->isClosing());
    // Once the answer is in, the guard is lifted: the draft is locked, the close button works, and
    // the same Escape key that was ignored before now closes the modal.
    ASSERT_TRUE(idle());
    EXPECT_TRUE(editor->_locked());
    EXPECT_TRUE(card()->closeButton()->isEnabled());
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return !editor; }));
}

// Closing from code is possible even when the user's ways out are blocked, and the late answer
// must then neither touch the destroyed editor nor show a message.
TEST_F(BehaviorDraftEditorTest, AnAnswerAfterTheModalClosedChangesNothing)
{
    delayMs = 1500;
    open();
    // The shared pointer keeps the busy flag alive after the editor is gone, so its fall can still
    // be observed.
    std::shared_ptr<DismissalGuard> notifier = editor->busyNotifier();
    confirm();
    ASSERT_TRUE(waitUntil([&notifier] { return notifier->value(); }));
    // The caller may still take the modal down.
    top()->pop();
    ASSERT_TRUE(waitUntil([this] { return !editor && *shownDone; }));
    // The flag falls although the editor no longer exists, so the request's ending has to clear it
    // without going through the widget.
    ASSERT_TRUE(waitUntil([&notifier] { return !notifier->value(); }));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(top(), nullptr);
}

TEST_F(BehaviorDraftEditorTest, TheColumnFollowsTheWindowAndCardsDragAfterAHold)
{
    open();
    // The column is the window's height less 230, held between 360 and 700. A height of 800 gives
    // 570, 500 would give 270 and is raised to 360, and 1100 would give 870 and is cut to 700.
    const struct {
        int windowHeight;
        int column;
    } heights[] = {{800, 570}, {500, 360}, {1100, 700}};
    for (const auto &h : heights) {
        window->resize(1000, h.windowHeight);
        ASSERT_TRUE(waitUntil([this, h] { return child(QStringLiteral("behavior-draft-column"))->height() == h.column; }))
            << h.windowHeight;
    }
    window->resize(1000, 800);

    // A quick move is no drag; a held press is.
    QPointer<ReorderableColumn> column = editor->findChild<ReorderableColumn *>(QStringLiteral("behavior-sentences"));
    ASSERT_TRUE(column);
    QWidget *first = sentenceCard(QStringLiteral("s1"));
    const QPoint at = first->rect().center();
    // The pointer moves right after the press, before the hold has armed the column, so moving 30
    // pixels starts nothing.
    QTest::mousePress(first, Qt::LeftButton, {}, at);
    QTest::mouseMove(first, at + QPoint(0, 30));
    EXPECT_FALSE(column->isDragging());
    QTest::mouseRelease(first, Qt::LeftButton, {}, at + QPoint(0, 30));
    QTest::mousePress(first, Qt::LeftButton, {}, at);
    // Waiting for the armed state instead of a fixed time keeps the test independent of how long
    // the hold takes. From here on the same 30 pixels count as a drag.
    ASSERT_TRUE(waitUntil([column] { return column->isArmed(); }));
    QTest::mouseMove(first, at + QPoint(0, 30));
    EXPECT_TRUE(column->isDragging());
    QTest::mouseRelease(first, Qt::LeftButton, {}, at + QPoint(0, 30));
    settle();
    // The drop's answer rebuilds the list.
    EXPECT_FALSE(column && column->isDragging());
    // Dropped back where it was: the order is sent all the same.
    ASSERT_TRUE(waitUntil([this] { return sent.size() == 1; }));
    EXPECT_EQ(sent[0].method, "PUT");
    // The request carries the complete list of ids in their order, not just the card that moved.
    // It is also the only request, so the quick move before it sent nothing.
    EXPECT_EQ(sent[0].json(), (Json{{"ids", Json::array({"s1", "s2", "s3"})}}));
    EXPECT_TRUE(idle());
}

} // namespace
