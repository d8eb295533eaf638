// The record-slot editor's proposal beside the current draft and its
// evidence pieces: the comparison and its three actions, the evidence and
// achievement chips, evidence reviews with their versions, and the evidence
// dialog with its slot choice.
#include "RecordSlotDetailFixture.h"

#include "ui/DesktopWidgets.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace norvash::test::slotdetail;
using namespace std::chrono_literals;

namespace {

// Drives the record slot editor against a service whose answers the tests set in advance, and
// checks what the user sees and what is sent. A test first edits the JSON in detail and output(),
// then opens the screen and clicks widgets found by object name. Where an action should reload the
// draft, detailLoads is read before the click and handed to reloaded(), which waits for a newer
// load. sent holds the requests and changes counts the calls to onChanged. The helpers here build
// a proposal and reach its check rows and buttons.
class RecordSlotProposalTest : public RecordSlotDetailTest {
protected:
    // A proposal of three sentences: p1 cites e1, which the current draft
    // cites too; p2 cites e4, which it does not; p3 cites nothing.
    void addProposal()
    {
        // p2 cites e4, so the item has to be in the evidence list as well; a citation without its
        // item gets a disabled chip.
        detail["evidence"].push_back(detailEvidence("e4", "E4", "도서관 봉사에 꾸준히 참여함."));
        detail["proposal"] = Json{{"id", "o-2"}, {"type", "record_slot"}, {"status", "draft"},
                                  {"student", Json{{"id", "s1"}, {"number", 1}, {"name", "김하늘"}}},
                                  {"created_at", "2026-03-04T02:00:00Z"}, {"flags", Json::array()},
                                  {"sentences", Json::array({detailSentence("p1", "친구의 말을 귀 기울여 들음.", {"e1"}),
                                                             detailSentence("p2", "도서관 봉사에 꾸준히 참여함.", {"e4"}),
                                                             detailSentence("p3", "학급 일을 스스로 찾아 함.", {},
                                                                            Json{{"support_state", "unsupported"}})})}};
    }

    // The editor on its own in the window at a width, tall enough that its
    // column never scrolls.
    RecordSlotDetailScreen *openPlain(int width, int height = 3000)
    {
        RecordSlotDetailScreenArgs args;
        args.client = instance->client.get();
        args.studentId = QStringLiteral("s1");
        args.card = slotCard();
        args.catalog = RecordSlotCatalogDto::fromJson(catalog);
        // The callback and the clock pointer both refer to the fixture, so the screen must not
        // outlive it.
        args.onChanged = [this] { ++changes; };
        args.clock = &clock;
        screen = new RecordSlotDetailScreen(args, window.get());
        screen->setGeometry(0, 0, width, height);
        screen->show();
        // Waits for the proposal's columns too, so addProposal must run before this helper. It
        // uses EXPECT because the ASSERT macros can't be used in a function that returns a value.
        EXPECT_TRUE(waitUntil([this] { return settled() && child(QStringLiteral("record-slot-proposal-columns")); }));
        settle();
        return screen;
    }
    void closePlain()
    {
        // openPlain puts the screen straight into the window, with no dialog to pop, so it is
        // deleted here by hand.
        delete screen.data();
        settle();
    }

    DsCheckRow *pick(const char *id) const
    {
        return child<DsCheckRow>(QStringLiteral("record-slot-proposal-pick-") + QLatin1String(id));
    }
    // Clicks the row, which toggles it: a second tick on the same id takes the sentence out again.
    // A failed ASSERT leaves only this helper, not the test that called it.
    void tick(const char *id)
    {
        DsCheckRow *row = pick(id);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
        settle();
    }
    // Takes the last part of the button's object name: accept, dismiss or merge.
    QPushButton *action(const char *name) const
    {
        return child<QPushButton>(QStringLiteral("record-slot-proposal-") + QLatin1String(name));
    }
};

TEST_F(RecordSlotProposalTest, TheColumnsStandSideBySideFrom680AndNewEvidenceIsMarked)
{
    addProposal();
    window->resize(800, 900);
    // Opened at the window's own height instead of the default 3000, so that the saved picture
    // shows the whole editor frame.
    openPlain(800, 900);
    saveScreen(window.get(), QStringLiteral("record-slot-proposal"));
    auto *columns = child(QStringLiteral("record-slot-proposal-columns"));
    ASSERT_TRUE(columns);
    QWidget *current = child(QStringLiteral("record-slot-proposal-current"));
    QWidget *offered = child(QStringLiteral("record-slot-proposal-new"));
    EXPECT_EQ(textOf(QStringLiteral("record-slot-proposal-current-title")), QStringLiteral("현재 초안"));
    EXPECT_EQ(textOf(QStringLiteral("record-slot-proposal-new-title")), QStringLiteral("새 초안"));
    // Only a sentence citing evidence the current draft leaves out is marked.
    EXPECT_FALSE(child(QStringLiteral("record-slot-proposal-new-evidence-p1")));
    // p1 cites e1, which the current draft already uses, and p3 cites nothing, so p2 alone carries
    // the mark.
    EXPECT_TRUE(visible(QStringLiteral("record-slot-proposal-new-evidence-p2")));
    EXPECT_FALSE(child(QStringLiteral("record-slot-proposal-new-evidence-p3")));
    // The current draft's sentences keep their full cards; no sentence list.
    EXPECT_TRUE(visible(QStringLiteral("record-slot-sentence-edit-s1")));
    EXPECT_FALSE(child(QStringLiteral("record-slot-sentences")));

    screen->resize(2000, 3000);
    settle();
    // Measures what the screen takes up around the columns. Adding it to a wanted width gives the
    // screen width to set, and the ASSERT in the loop checks that the columns really come out at
    // 679 and 680, the two sides of the switch.
    const int margins = 2000 - columns->width();
    for (const int width : {679, 680}) {
        SCOPED_TRACE(width);
        screen->resize(width + margins, 3000);
        settle();
        ASSERT_EQ(columns->width(), width);
        if (width >= 680) {
            EXPECT_EQ(current->y(), offered->y());
            EXPECT_EQ(current->width(), offered->width());
            // QRect::right() is the last pixel inside, hence the extra 1. At 680 each column is
            // (680 - 12) / 2 = 334 wide: the first ends at pixel 333, the second starts at 346,
            // and 346 - 333 - 1 = 12.
            EXPECT_EQ(offered->x() - current->geometry().right() - 1, 12);
        } else {
            EXPECT_EQ(current->width(), width);
            // bottom() is also the last pixel inside, so adding 1 gives the first free row, and
            // the stacked columns are 14 apart.
            EXPECT_EQ(offered->y(), current->geometry().bottom() + 1 + 14);
        }
        // Nothing of the section is cut off.
        EXPECT_GE(columns->height(), offered->geometry().bottom() + 1);
    }
    closePlain();
}

TEST_F(RecordSlotProposalTest, PickedSentencesAreMergedInTickOrderAndKeptOnlyWhileOffered)
{
    addProposal();
    openLoaded();
    // In the list's dialog the columns stack and the footer stays in view.
    saveScreen(window.get(), QStringLiteral("record-slot-proposal-dialog"));
    EXPECT_TRUE(visible(QStringLiteral("record-slot-footer")));
    ASSERT_TRUE(action("merge"));
    // With nothing ticked there is nothing to merge, so the button stays off until the first tick.
    EXPECT_FALSE(action("merge")->isEnabled());
    // p3 is ticked before p1, against the order on screen, so that the tick order can be told from
    // the proposal's order in the request.
    tick("p3");
    tick("p1");
    EXPECT_EQ(screen->pickedProposalSentences(), (QStringList{"p3", "p1"}));
    ASSERT_TRUE(action("merge")->isEnabled());
    // Read before the click; read afterwards, the count might already include the reload, and the
    // wait would look for one more.
    const int before = detailLoads;
    press(action("merge"));
    ASSERT_TRUE(reloaded(before));
    ASSERT_EQ(sentTo(QStringLiteral("POST")).size(), 1);
    EXPECT_EQ(sentTo(QStringLiteral("POST"))[0].path, QStringLiteral("/record-slots/d-1/proposal/merge"));
    EXPECT_EQ(sentTo(QStringLiteral("POST"))[0].body, (Json{{"sentence_ids", Json::array({"p3", "p1"})}}));
    EXPECT_EQ(changes, 1);

    // Unticking takes a sentence out again.
    tick("p3");
    EXPECT_EQ(screen->pickedProposalSentences(), QStringList{QStringLiteral("p1")});
    tick("p2");

    // A reload keeps only the ids the new proposal still offers.
    detail["proposal"]["sentences"].erase(0);
    screen->_reload();
    // The merge already caused one load after before, so this waits for the one past it, and the
    // next wait for one more.
    ASSERT_TRUE(reloaded(before + 1));
    EXPECT_EQ(screen->pickedProposalSentences(), QStringList{QStringLiteral("p2")});
    EXPECT_TRUE(pick("p2")->value());
    // A null proposal means none is offered: the picks are emptied and the whole section goes
    // away.
    detail["proposal"] = nullptr;
    screen->_reload();
    ASSERT_TRUE(reloaded(before + 2));
    EXPECT_TRUE(screen->pickedProposalSentences().isEmpty());
    EXPECT_FALSE(child(QStringLiteral("record-slot-proposal")));
}

TEST_F(RecordSlotProposalTest, EachProposalActionSendsOnceThenReloadsAndAConfirmedDraftAsksBeforeReplacing)
{
    // Only replacing a confirmed draft asks first. The answer has three states: none means no
    // question is expected, true goes on, and false must send nothing, which is why that case has
    // no path.
    const struct {
        const char *name;
        const char *button;
        bool confirmed;
        std::optional<bool> answer; // the question's answer; none: no question
        const char *path;           // none: nothing sent
    } cases[] = {
        {"replace a draft", "accept", false, std::nullopt, "/record-slots/d-1/proposal/accept"},
        {"replace a confirmed draft", "accept", true, true, "/record-slots/d-1/proposal/accept"},
        {"keep a confirmed draft", "accept", true, false, nullptr},
        {"keep the draft", "dismiss", false, std::nullopt, "/record-slots/d-1/proposal/dismiss"},
        {"merge", "merge", false, std::nullopt, "/record-slots/d-1/proposal/merge"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        addProposal();
        // The slot's state and the draft's status are set together so that they agree. An
        // unconfirmed draft is "ai" in one and "draft" in the other.
        detail["state"] = c.confirmed ? "confirmed" : "ai";
        output()["status"] = c.confirmed ? "confirmed" : "draft";
        // The cases share one fixture, so requests and the change count left by the case before
        // must be cleared before opening.
        sent.clear();
        changes = 0;
        openLoaded();
        // Merge is disabled until a sentence is ticked. QByteArray makes this a comparison of
        // text; two plain char pointers would be compared by address.
        if (QByteArray(c.button) == "merge")
            tick("p2");
        const int before = detailLoads;
        press(action(c.button));
        if (c.answer) {
            ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-proposal-accept-warning")); }));
            EXPECT_EQ(card()->titleText()->text(), QStringLiteral("새 초안으로 바꿀까요?"));
            EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-proposal-accept-warning"))->text(),
                      QStringLiteral("확정이 풀려요."));
            // The question alone must not send anything; the request may go out only once it is
            // answered.
            EXPECT_TRUE(sent.isEmpty());
            QWidget *answer = find(*c.answer ? QStringLiteral("record-slot-proposal-accept-confirm")
                                             : QStringLiteral("record-slot-proposal-accept-cancel"));
            ASSERT_TRUE(answer);
            QTest::mouseClick(answer, Qt::LeftButton, {}, answer->rect().center());
        }
        if (c.path) {
            ASSERT_TRUE(reloaded(before));
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].path, QString::fromLatin1(c.path));
            EXPECT_EQ(changes, 1);
        } else {
            // After a refusal to replace, no load comes to wait for. The test waits until the top
            // dialog is the one holding the editor, which shows that the question has closed.
            ASSERT_TRUE(waitUntil([this] { return top() && top()->card()->findChild<RecordSlotDetailScreen *>(); }));
            settle();
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(changes, 0);
        }
        top()->pop();
        // The old editor must be gone before the next case opens one, or lookups by name could
        // reach the wrong screen.
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }

    // A refusal is told in the notice and nothing is read again.
    addProposal();
    outputFailure = refusal(409, "output_confirmed");
    changes = 0;
    openLoaded();
    const int loads = detailLoads;
    press(action("dismiss"));
    ASSERT_TRUE(waitUntil([this] { return noticeText() == QStringLiteral("확정을 먼저 풀어 주세요."); }));
    // The count is the one taken after opening, so a refused action must leave it alone. The
    // screen must also stop being busy, or the user could not try again.
    EXPECT_EQ(detailLoads, loads);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(screen->isBusy());
}

// --- evidence chips ----------------------------------------------------------------------

TEST_F(RecordSlotProposalTest, EvidenceChipsNameTheItemReadablyAndOfferAReviewWhilePending)
{
    detail["evidence"] = Json::array({detailEvidence("e1", "관찰 메모", "친구의 말을 끝까지 들음."),
                                      detailEvidence("e2", "E2", "모둠 의견을 정리함.", "pending")});
    // The labels are matched to the citations by place. For e2, "E12", "2024-3" and the blank are
    // not shown, and "근거 2" stands in for all three, while "2024-03-05 관찰" is readable and wins.
    // e9 has no evidence item and is named after its fifth place. The e1 at index 5 has no label
    // in the sentence, so the item's own "관찰 메모" is used.
    output()["sentences"] = Json::array({detailSentence(
        "s1", "여러 근거를 쓴 문장.", {"e2", "e2", "e2", "e2", "e9", "e1", "e1"},
        Json{{"evidence_labels", Json::array({"E12", "2024-3", "  ", "2024-03-05 관찰"})},
             {"achievement_labels", Json::array({"A1", "B9"})}})});
    // Only A1 has an entry here, so its chip can open a dialog. B9 has none and shows just its
    // label.
    output()["snapshot"] = Json{{"achievements", Json::array({Json{{"label", "A1"},
                                                                   {"code", "[6국01-02]"},
                                                                   {"element", "듣기·말하기"},
                                                                   {"level", "A"},
                                                                   {"description", "상대의 말을 끝까지 듣는다."}}})}};
    const struct {
        int index;
        QString label;
        bool enabled;
        bool review;
    } cases[] = {
        {0, QStringLiteral("근거 2"), true, true},          {1, QStringLiteral("근거 2"), true, true},
        {2, QStringLiteral("근거 2"), true, true},          {3, QStringLiteral("2024-03-05 관찰"), true, true},
        {4, QStringLiteral("근거 5"), false, false},         {5, QStringLiteral("관찰 메모"), true, false},
    };
    openLoaded();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        auto *chip = child<DFilterChip>(QStringLiteral("record-slot-evidence-chip-s1-%1").arg(c.index));
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->accessibleName(), c.label);
        EXPECT_EQ(chip->isEnabled(), c.enabled);
        // The two review buttons follow the item's state, not the chip's label: they appear for
        // the pending e2 and not for e1 or the missing e9.
        EXPECT_EQ(visible(QStringLiteral("record-slot-evidence-accept-s1-%1").arg(c.index)), c.review);
        EXPECT_EQ(visible(QStringLiteral("record-slot-evidence-reject-s1-%1").arg(c.index)), c.review);
    }

    // A missing item's chip does nothing; a citation-less achievement neither.
    QTest::mouseClick(child<DFilterChip>(QStringLiteral("record-slot-evidence-chip-s1-4"))->pressable(), Qt::LeftButton);
    auto *unmatched = child<DFilterChip>(QStringLiteral("record-slot-achievement-chip-s1-1"));
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(unmatched->accessibleName(), QStringLiteral("성취 B9"));
    QTest::mouseClick(unmatched->pressable(), Qt::LeftButton);
    settle();
    // A dialog that must not open gives no condition to wait for, so some time is allowed to pass
    // before checking that the editor's title is still on top.
    QTest::qWait(200);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("행동특성 및 종합의견"));

    auto *achievement = child<DFilterChip>(QStringLiteral("record-slot-achievement-chip-s1-0"));
    QTest::mouseClick(achievement->pressable(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-achievement-dialog")); }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("성취 A1"));
    EXPECT_EQ(top()->card()->width(), _dims(DModalSize::large).width);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-achievement-code"))->text(), QStringLiteral("[6국01-02]"));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-achievement-element"))->text(), QStringLiteral("듣기·말하기"));
    // The level and its description are joined into one line with a middle dot.
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-achievement-level"))->text(),
              QStringLiteral("A · 상대의 말을 끝까지 듣는다."));
    saveScreen(window.get(), QStringLiteral("record-slot-achievement"));
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-achievement-dialog")); }));
}

TEST_F(RecordSlotProposalTest, ReviewsSendTheLastVersionTheServiceReported)
{
    detail["evidence"] = Json::array({detailEvidence("e1", "E1", "친구의 말을 끝까지 들음.", "pending"),
                                      detailEvidence("e2", "E2", "모둠 의견을 정리함.", "pending")});
    // The two items cover both sources of a version: e1 starts with 3 from the detail, and e2 has
    // none at all.
    detail["evidence"][0]["version"] = 3;
    detail["evidence"][1].erase("version");
    output()["sentences"] = Json::array({detailSentence("s1", "첫 문장.", {"e1"}), detailSentence("s2", "둘째 문장.", {"e2"})});
    openLoaded();
    // Confirming is refused while cited evidence waits for a look.
    EXPECT_FALSE(child(QStringLiteral("record-slot-confirm"))->isEnabled());
    // detailLoads is passed by value when review is called, so expectedLoad holds the count from
    // before the click. EXPECT is used because the lambda returns a value.
    const auto review = [this](const char *button, int expectedLoad) {
        press(child(QString::fromLatin1(button)));
        EXPECT_TRUE(reloaded(expectedLoad));
        return sentTo(QStringLiteral("PATCH")).last();
    };

    // The detail's version, then the answered one although the detail still says 3.
    SentRequest request = review("record-slot-evidence-accept-s1-0", detailLoads);
    EXPECT_EQ(request.path, QStringLiteral("/evidence/e1"));
    EXPECT_EQ(request.body, (Json{{"review_state", "reviewed"}, {"base_version", 3}}));
    EXPECT_EQ(changes, 1);
    request = review("record-slot-evidence-reject-s1-0", detailLoads);
    // The first review sent 3 and the answer carried 4. The reload brings 3 again, so the screen
    // must keep the answered version and not fall back to the detail's.
    EXPECT_EQ(request.body, (Json{{"review_state", "rejected"}, {"base_version", 4}}));
    // Without a version: 1.
    request = review("record-slot-evidence-accept-s2-0", detailLoads);
    EXPECT_EQ(request.body, (Json{{"review_state", "reviewed"}, {"base_version", 1}}));

    // A conflict keeps the service's version, reads the draft again and
    // then says so; the next try sends that version.
    evidenceConflictVersion = 9;
    // Holds back the answer to the next load, leaving time to look at the notice between the start
    // of the reload and its end. Without the delay both could be over before the check.
    detailDelays = {300};
    const int before = detailLoads;
    press(child(QStringLiteral("record-slot-evidence-accept-s1-0")));
    ASSERT_TRUE(waitUntil([this, before] { return detailLoads > before; }));
    // The count has risen but the answer is still on its way, so the notice must not be there yet.
    // It says that the new state was loaded, which is true only after the reload.
    EXPECT_EQ(noticeText(), QStringLiteral("<none>"));
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(noticeText(), QStringLiteral("다른 곳에서 먼저 바뀌었어요. 새로 불러왔어요."));
    // Three successful reviews and the conflict make four: a conflict is reported as a change too,
    // since the draft was changed elsewhere.
    EXPECT_EQ(changes, 4);
    evidenceConflictVersion.reset();
    request = review("record-slot-evidence-accept-s1-0", detailLoads);
    EXPECT_EQ(request.body, (Json{{"review_state", "reviewed"}, {"base_version", 9}}));

    // Any other failure is told without a reload.
    outputFailure = refusal(422, "validation_error");
    const int loads = detailLoads;
    press(child(QStringLiteral("record-slot-evidence-accept-s2-0")));
    ASSERT_TRUE(waitUntil([this] { return noticeText() == QStringLiteral("입력 내용을 확인해 주세요."); }));
    // Unlike a conflict, this failure says nothing about newer data, so the draft is not read
    // again.
    EXPECT_EQ(detailLoads, loads);
}

// --- the evidence dialog -------------------------------------------------------------------

TEST_F(RecordSlotProposalTest, TheEvidenceDialogShowsTheItemAndItsKind)
{
    // The first three kinds have a badge text of their own. An unknown kind gets no badge, rather
    // than showing its raw name.
    const struct {
        const char *kind;
        QString badge; // empty: none
    } cases[] = {{"voiceMemo", QStringLiteral("말 메모")},
                 {"counsel", QStringLiteral("상담")},
                 {"parent_chat", QStringLiteral("대화")},
                 {"mystery", QString()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        detail["evidence"][0]["kind"] = c.kind;
        // 01:00 UTC is 10:00 in Korea, so the day is 5 March in both.
        detail["evidence"][0]["date"] = "2026-03-05T01:00:00Z";
        detail["evidence"][0]["review_state"] = "pending";
        // A blank label must not become the dialog's title; the numbered name "근거 1" is shown
        // instead.
        output()["sentences"][0]["evidence_labels"] = Json::array({"  "});
        openLoaded();
        QTest::mouseClick(child<DFilterChip>(QStringLiteral("record-slot-evidence-chip-s1-0"))->pressable(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-evidence-dialog")); }));
        settle();
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("근거 1"));
        EXPECT_EQ(top()->card()->width(), _dims(DModalSize::medium).width);
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-evidence-date"))->text(), QStringLiteral("2026년 3월 5일"));
        auto *kind = find<ui::phone::DBadge>(QStringLiteral("record-slot-evidence-kind"));
        // A kind without a badge has no widget to find, so its absence is turned into the empty
        // text the table expects.
        EXPECT_EQ(kind ? kind->accessibleName() : QString(), c.badge);
        EXPECT_TRUE(find(QStringLiteral("record-slot-evidence-pending")));
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-evidence-content"))->text(),
                  QStringLiteral("친구의 말을 끝까지 들음."));
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-evidence-sentence"))->text(),
                  QStringLiteral("수업 시간에 친구의 말을 끝까지 들음."));
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("record-slot-evidence-question"))->text(),
                  QStringLiteral("이 기록이 맞나요?"));
        if (c.badge.isEmpty())
            saveScreen(window.get(), QStringLiteral("record-slot-evidence-dialog"));
        // The evidence dialog lies over the editor, so it is closed first. Waiting after each pop
        // makes sure that the next one meets the right dialog, and that the next case starts
        // without an old editor.
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-evidence-dialog")); }));
        top()->pop();
        ASSERT_TRUE(waitUntil([this] { return !screen; }));
    }
}

TEST_F(RecordSlotProposalTest, TheEvidenceDialogReviewsOpensTheRecordAndMovesTheItem)
{
    detail["evidence"][0]["review_state"] = "pending";
    detail["evidence"][0]["record_id"] = "r-7";
    output()["status"] = "draft";
    openLoaded();
    // Each action below closes the dialog, so it has to be opened again through the chip every
    // time.
    const auto openDialog = [this] {
        QTest::mouseClick(child<DFilterChip>(QStringLiteral("record-slot-evidence-chip-s1-0"))->pressable(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-evidence-dialog")); }));
        settle();
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("근거 1"));
    };
    const auto pressIn = [this](const char *name) {
        auto *button = find<QPushButton>(QString::fromLatin1(name));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    };

    // "맞아요" closes the dialog first, then sends the review.
    openDialog();
    int before = detailLoads;
    pressIn("record-slot-evidence-dialog-accept");
    ASSERT_TRUE(reloaded(before));
    EXPECT_FALSE(find(QStringLiteral("record-slot-evidence-dialog")));
    // The versions run on through this test: 1 here, 2 for the first slot save, 3 for the second,
    // and 6 after the conflict.
    EXPECT_EQ(sentTo(QStringLiteral("PATCH")).last().body, (Json{{"review_state", "reviewed"}, {"base_version", 1}}));

    // "원래 기록 열기" closes it and opens the record.
    openDialog();
    pressIn("record-slot-evidence-open-record");
    ASSERT_TRUE(waitUntil([this] { return !openedRecords.isEmpty(); }));
    EXPECT_EQ(openedRecords, QStringList{QStringLiteral("r-7")});
    EXPECT_FALSE(find(QStringLiteral("record-slot-evidence-dialog")));

    // Every slot taken away and saved: an empty list, and the screen goes on.
    openDialog();
    auto *toggle = find<QPushButton>(QStringLiteral("record-slot-evidence-slots-toggle"));
    EXPECT_EQ(toggle->text(), QStringLiteral("이 기록이 들어갈 칸 바꾸기"));
    pressIn("record-slot-evidence-slots-toggle");
    // Looked up again by name instead of through toggle, so the check does not depend on the
    // button being the same object after the slots unfold.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("record-slot-evidence-slots-toggle"))->text(), QStringLiteral("칸 바꾸기 접기"));
    auto *behaviour = find<DFilterChip>(QStringLiteral("record-slot-evidence-slot-behavior"));
    ASSERT_TRUE(behaviour);
    EXPECT_TRUE(behaviour->isSelected());
    EXPECT_FALSE(find<DFilterChip>(QStringLiteral("record-slot-evidence-slot-subject:math"))->isSelected());
    saveScreen(window.get(), QStringLiteral("record-slot-evidence-slots"));
    // The behaviour slot is the only one selected, so this click leaves the choice empty.
    QTest::mouseClick(behaviour->pressable(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(find<DFilterChip>(QStringLiteral("record-slot-evidence-slot-behavior"))->isSelected());
    const int changed = changes;
    before = detailLoads;
    pressIn("record-slot-evidence-slots-save");
    ASSERT_TRUE(reloaded(before));
    EXPECT_FALSE(find(QStringLiteral("record-slot-evidence-dialog")));
    // An empty choice is sent as an empty array. The key must not be left out, since the request
    // would then not say that the slots were taken away.
    EXPECT_EQ(sentTo(QStringLiteral("PATCH")).last().body, (Json{{"slot_override", Json::array()}, {"base_version", 2}}));
    // Saving the slots reloads the draft but does not call onChanged, unlike a review.
    EXPECT_EQ(changes, changed);
    EXPECT_FALSE(screen->isBusy());
    EXPECT_TRUE(child(QStringLiteral("record-slot-confirm")) != nullptr);
    EXPECT_TRUE(child(QStringLiteral("record-slot-sentence-edit-s1"))->isEnabled());

    // Two slots in the order chosen; a conflict reads the draft again and
    // asks for another save.
    openDialog();
    pressIn("record-slot-evidence-slots-toggle");
    // Only the maths chip is clicked, yet two slots are sent: the detail still lists the behaviour
    // slot, so the reopened dialog starts with it selected and the new one is added after it.
    QTest::mouseClick(find<DFilterChip>(QStringLiteral("record-slot-evidence-slot-subject:math"))->pressable(), Qt::LeftButton);
    settle();
    evidenceConflictVersion = 6;
    before = detailLoads;
    pressIn("record-slot-evidence-slots-save");
    ASSERT_TRUE(reloaded(before));
    EXPECT_EQ(sentTo(QStringLiteral("PATCH")).last().body,
              (Json{{"slot_override", Json::array({"behavior", "subject:math"})}, {"base_version", 3}}));
    EXPECT_EQ(noticeText(), QStringLiteral("다른 곳에서 바뀐 내용을 새로 불러왔어요. 다시 저장해 주세요."));
    EXPECT_FALSE(find(QStringLiteral("record-slot-evidence-dialog")));
    // The version from the conflict is kept for the item, so the repeated save the notice asks for
    // goes out with 6 and not with the refused 3.
    EXPECT_EQ(screen->_baseVersion(*screen->detail()->evidence.begin()), 6);
}

TEST_F(RecordSlotProposalTest, AnAnswerAfterTheEvidenceDialogClosedOnlyKeepsTheVersion)
{
    openLoaded();
    QTest::mouseClick(child<DFilterChip>(QStringLiteral("record-slot-evidence-chip-s1-0"))->pressable(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return find(QStringLiteral("record-slot-evidence-dialog")); }));
    settle();
    auto *toggle = find<QPushButton>(QStringLiteral("record-slot-evidence-slots-toggle"));
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    settle();
    // Makes the answer slow enough for the dialog to be closed while the save is still under way.
    outputDelayMs = 400;
    auto *save = find<QPushButton>(QStringLiteral("record-slot-evidence-slots-save"));
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    // The request has to be out before Escape is pressed; otherwise closing could come before the
    // save, and no late answer would be tested.
    ASSERT_TRUE(waitUntil([this] { return sentTo(QStringLiteral("PATCH")).size() == 1; }));
    // The save does not hold the dialog: it can be closed meanwhile.
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return !find(QStringLiteral("record-slot-evidence-dialog")); }));
    const int loads = detailLoads;
    // The version turning from 1 to 2 is the one sign that the answer has arrived, since neither a
    // reload nor a notice is expected.
    ASSERT_TRUE(waitUntil([this] { return screen->_baseVersion(screen->detail()->evidence.first()) == 2; }));
    // Gives a reload or notice set off by the late answer time to appear before the checks say
    // there was none.
    QTest::qWait(100);
    settle();
    EXPECT_EQ(detailLoads, loads);
    EXPECT_EQ(noticeText(), QStringLiteral("<none>"));
    // The late answer must not close anything either: the dialog it was meant for is gone, and the
    // top one now is the editor's.
    EXPECT_TRUE(top() && top()->card()->findChild<RecordSlotDetailScreen *>());
}

} // namespace
