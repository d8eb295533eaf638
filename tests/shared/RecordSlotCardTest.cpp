// The slot card and the teacher-memo notice, driven with clicks.
#include "shared/recordslots/RecordSlotCard.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"
#include "ui/UiTestSupport.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using ui::phone::PrimaryButton;
using ui::phone::SecondaryButton;

// Drives the slot card and the teacher-memo notice inside real windows, clicking them and reading
// back their texts, colours and click counters. Tests build a card record with slotCard and memo
// and adjust its fields. The fixture's show puts it on screen, where widgets are looked up by
// object names that end in the slot key. Callbacks passed to the card raise counters kept in the
// fixture, and these run on across several show calls in one test. Showing a card again destroys
// the previous one, so pointers must be fetched anew each time. The last test saves a picture of
// six cards side by side.
RecordSlotCardDto slotCard(const QString &state, std::optional<QString> preview = std::nullopt)
{
    RecordSlotCardDto card;
    card.draftId = QStringLiteral("draft-1");
    card.slotKey = QStringLiteral("subject:kor");
    card.displayName = QStringLiteral("국어 세부능력 및 특기사항");
    card.state = state;
    card.preview = std::move(preview);
    return card;
}

// Builds a memo in which only the text varies, since the tests here check wording and not the
// kind.
OutputTeacherMemoDto memo(const QString &text)
{
    OutputTeacherMemoDto result;
    result.kind = QStringLiteral("check");
    result.text = text;
    return result;
}

// Fixture that owns one window at a time and counts what the card's callbacks report. GoogleTest
// makes a new fixture for each test, so the counters start at zero in every test but not at every
// show.
class RecordSlotCardTest : public ::testing::Test {
protected:
    // One counter per callback, so a click that reaches the wrong action shows up as a wrong
    // number and not just as a missing one.
    struct Counts {
        int opened = 0;
        int generated = 0;
        int confirmed = 0;
    };

    // Puts the card into a fresh window and returns it once the window is shown. Assigning the
    // window deletes the one before it with its card and buttons, so a pointer from an earlier
    // call must not be used afterwards.
    RecordSlotCard *show(RecordSlotCardDto card, bool busy = false, bool withConfirm = false,
                         std::optional<QString> slotError = std::nullopt)
    {
        window = test::themedWindow(QSize(420, 420));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        // The card is created without a parent and becomes the window's child when it is added to
        // the layout. Without withConfirm the card gets an empty std::function, which is how a
        // caller says that there is no confirm action.
        auto *made = new RecordSlotCard(
            std::move(card), [this] { ++counts.opened; }, [this] { ++counts.generated; }, busy,
            withConfirm ? std::function<void()>([this] { ++counts.confirmed; }) : std::function<void()>(),
            std::move(slotError));
        layout->addWidget(made);
        layout->addStretch(1);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and do
        // not compile in a function that returns a pointer.
        EXPECT_TRUE(test::showAndWait(window.get()));
        return made;
    }

    // What the card says: its texts, badges and button labels, in order.
    static QStringList texts(QWidget *root)
    {
        // Visibility is asked relative to the root, so a part the card has hidden is left out
        // whatever the state of the window around it. Badges and pressables are reported by their
        // accessible name, so these checks cover what a screen reader is given too.
        QStringList result;
        for (QWidget *child : root->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(root))
                continue;
            if (auto *text = qobject_cast<KoreanWordText *>(child))
                result.append(text->text());
            else if (qobject_cast<ui::phone::DBadge *>(child) || qobject_cast<Pressable *>(child))
                result.append(child->accessibleName());
        }
        return result;
    }

    static void tap(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    // A tap on the card's title, away from any button.
    static void tapCard(RecordSlotCard *card)
    {
        // Takes the first KoreanWordText in the card as its title; value(0) gives null for an
        // empty list where indexing would fail. The ASSERT below leaves just this helper, so the
        // calling test would still go on to its own checks.
        auto *title = card->findChildren<KoreanWordText *>().value(0);
        ASSERT_NE(title, nullptr);
        QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(4, 4));
    }

    // Declared before the window, so it is destroyed after it: the callbacks held by the card
    // write here and need it to outlive the widgets.
    Counts counts;
    std::unique_ptr<QWidget> window;
};

TEST_F(RecordSlotCardTest, MemosOnlyShowTheNoticeAndNoDraftingButton)
{
    // Evidence is set on purpose. An empty slot with no evidence has no working draft button
    // anyway, so the count of 3 makes the memo the reason why the button is missing here.
    RecordSlotCardDto card = slotCard(QStringLiteral("empty"));
    card.evidenceCount = 3;
    card.teacherMemos = {memo(QStringLiteral("진로 희망을 확인해 주세요."))};
    RecordSlotCard *shown = show(card);
    auto *notice = shown->findChild<TeacherMemoNotice *>(QStringLiteral("teacher-memo-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->shownLines(), QStringList{QStringLiteral("진로 희망을 확인해 주세요.")});
    EXPECT_EQ(shown->findChild<QWidget *>(QStringLiteral("record-slot-generate-subject:kor")), nullptr);

    // A blank preview counts as none.
    card.state = QStringLiteral("ai");
    // QString::trimmed does not remove U+FEFF, a zero-width character, so a plain trim would take
    // this preview for real text. The card has to treat it as blank, which brings back the notice
    // and leaves out the length line.
    card.preview = QStringLiteral("  \uFEFF");
    shown = show(card);
    EXPECT_NE(shown->findChild<TeacherMemoNotice *>(), nullptr);
    EXPECT_EQ(shown->findChild<QWidget *>(QStringLiteral("record-slot-length-subject:kor")), nullptr);
}

TEST_F(RecordSlotCardTest, TapsOpenTheSlotExceptOnARequiredEmptySlotOrWhileBusy)
{
    // A slot the student does not need still opens although it is empty. The counter runs on
    // through the test: 1 after this tap, still 1 after the required empty slot, 2 after the
    // drafted one and still 2 when busy.
    RecordSlotCardDto notRequired = slotCard(QStringLiteral("empty"));
    notRequired.notRequired = true;
    RecordSlotCard *shown = show(notRequired);
    EXPECT_TRUE(texts(shown).contains(QStringLiteral("이 학생은 이 과목을 쓰지 않아요.")));
    tapCard(shown);
    EXPECT_EQ(counts.opened, 1);

    RecordSlotCardDto empty = slotCard(QStringLiteral("empty"));
    shown = show(empty);
    EXPECT_FALSE(shown->opensOnTap());
    tapCard(shown);
    EXPECT_EQ(counts.opened, 1);
    EXPECT_TRUE(texts(shown).contains(QStringLiteral("아직 이 항목에 쓸 근거가 없어요.")));
    // With nothing to draft from, the button is looked up under a different name, with "disabled"
    // in it, so a search for the normal generate name does not find this one.
    EXPECT_NE(shown->findChild<QWidget *>(QStringLiteral("record-slot-generate-disabled-subject:kor")), nullptr);

    RecordSlotCardDto drafted = slotCard(QStringLiteral("ai"), QStringLiteral("수업에 성실히 참여함."));
    shown = show(drafted);
    tapCard(shown);
    EXPECT_EQ(counts.opened, 2);
    shown = show(drafted, true);
    tapCard(shown);
    EXPECT_EQ(counts.opened, 2);
}

TEST_F(RecordSlotCardTest, StaleNoticeGivesWayToAProposalAndToAnEmptySlot)
{
    // The stale count stays at 3 to the end of the test, so what hides or shows its notice is the
    // proposal flag and the slot's state, not the number.
    RecordSlotCardDto card = slotCard(QStringLiteral("ai"), QStringLiteral("초안 문장."));
    card.staleCount = 3;
    card.hasProposal = true;
    card.proposalNewEvidence = 2;
    QStringList shown = texts(show(card));
    EXPECT_FALSE(shown.contains(QStringLiteral("새 기록 3건 반영 전")));
    EXPECT_TRUE(shown.contains(QStringLiteral("새 초안 · 새 근거 2")));
    EXPECT_TRUE(shown.contains(QStringLiteral("초안")));

    // A proposal with no new evidence gets a plain label and not one that ends in a zero.
    card.proposalNewEvidence = 0;
    EXPECT_TRUE(texts(show(card)).contains(QStringLiteral("새 초안 있음")));

    card.hasProposal = false;
    EXPECT_TRUE(texts(show(card)).contains(QStringLiteral("새 기록 3건 반영 전")));

    // The proposal is already off here, so the empty state alone keeps the stale notice away.
    card.state = QStringLiteral("empty");
    card.preview.reset();
    EXPECT_FALSE(texts(show(card)).contains(QStringLiteral("새 기록 3건 반영 전")));
}

TEST_F(RecordSlotCardTest, PausedEmptySlotOffersOnlyTheNewDraftButton)
{
    // Two records would be enough for a first draft, and the card still says so. Because automatic
    // refresh is paused, the refresh button takes the place of the generate button.
    RecordSlotCardDto card = slotCard(QStringLiteral("empty"));
    card.evidenceCount = 2;
    card.autoRefreshPaused = true;
    RecordSlotCard *shown = show(card);
    EXPECT_EQ(shown->findChild<QWidget *>(QStringLiteral("record-slot-generate-subject:kor")), nullptr);
    auto *refresh = shown->findChild<SecondaryButton *>(QStringLiteral("record-slot-refresh-subject:kor"));
    ASSERT_NE(refresh, nullptr);
    const QStringList said = texts(shown);
    EXPECT_TRUE(said.contains(QStringLiteral("자동 갱신 쉬는 중")));
    EXPECT_TRUE(said.contains(QStringLiteral("현재 초안은 유지되고 새 제안이 만들어져요.")));
    EXPECT_TRUE(said.contains(QStringLiteral("기록으로 초안을 만들 수 있어요")));
    // The refresh button runs the same callback as the generate button, so the tap is counted
    // under generated.
    tap(refresh->pressable());
    EXPECT_EQ(counts.generated, 1);
    EXPECT_EQ(counts.opened, 0);
}

TEST_F(RecordSlotCardTest, BusyDisablesEveryButtonAndSaysSo)
{
    // One of three achievement levels is set and no evidence, which shows that achievement levels
    // alone are enough to offer a draft.
    RecordSlotCardDto card = slotCard(QStringLiteral("empty"));
    card.achievementCount = 1;
    card.achievementTotal = 3;
    RecordSlotCard *idle = show(card, false, true);
    EXPECT_TRUE(texts(idle).contains(QStringLiteral("근거나 성취수준으로 초안을 만들 수 있어요")));
    EXPECT_TRUE(texts(idle).contains(QStringLiteral("근거 0 · 성취수준 1/3")));
    auto *generate = idle->findChild<PrimaryButton *>(QStringLiteral("record-slot-generate-subject:kor"));
    ASSERT_NE(generate, nullptr);
    EXPECT_EQ(generate->pressable()->accessibleName(), QStringLiteral("AI 초안 만들기"));
    tap(generate->pressable());
    tap(idle->findChild<SecondaryButton *>(QStringLiteral("record-slot-confirm-empty-subject:kor"))->pressable());
    EXPECT_EQ(counts.generated, 1);
    EXPECT_EQ(counts.confirmed, 1);
    EXPECT_EQ(counts.opened, 0);

    // This deletes the idle card, so generate is looked up again before it is used. The busy card
    // keeps the button under the same name and changes its label and spinner.
    RecordSlotCard *busy = show(card, true, true);
    generate = busy->findChild<PrimaryButton *>(QStringLiteral("record-slot-generate-subject:kor"));
    ASSERT_NE(generate, nullptr);
    EXPECT_EQ(generate->pressable()->accessibleName(), QStringLiteral("AI 초안 만드는 중"));
    EXPECT_TRUE(generate->isSpinnerShown());
    EXPECT_FALSE(generate->reactsToTaps());
    auto *confirm = busy->findChild<SecondaryButton *>(QStringLiteral("record-slot-confirm-empty-subject:kor"));
    EXPECT_FALSE(confirm->pressable()->isEffectivelyEnabled());
    // The counters stand at 1 from the idle card. They must stay there, which shows that the
    // disabled look also stops the callbacks.
    tap(generate->pressable());
    tap(confirm->pressable());
    EXPECT_EQ(counts.generated, 1);
    EXPECT_EQ(counts.confirmed, 1);

    // Pausing swaps in the refresh button, a separate widget that has to be disabled by the busy
    // state as well.
    card.autoRefreshPaused = true;
    busy = show(card, true);
    auto *refresh = busy->findChild<SecondaryButton *>(QStringLiteral("record-slot-refresh-subject:kor"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->pressable()->isEffectivelyEnabled());
    tap(refresh->pressable());
    EXPECT_EQ(counts.generated, 1);
}

TEST_F(RecordSlotCardTest, LengthTurnsRedOnlyPastTheLimit)
{
    RecordSlotCardDto card = slotCard(QStringLiteral("edited"), QStringLiteral("고친 초안."));
    card.evidenceCount = 4;
    // Exactly at the limit is still allowed: 1500 of 1500 keeps the normal colour, and 1501
    // further down is the first value to turn red. The estimate in the label is a third of the
    // bytes, here 500.
    card.bytes = 1500;
    card.limitBytes = 1500;
    card.unusedEvidence = 2;
    RecordSlotCard *shown = show(card);
    auto *length = shown->findChild<KoreanWordText *>(QStringLiteral("record-slot-length-subject:kor"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->text(), QStringLiteral("1,500 / 1,500 Byte (약 500자)"));
    EXPECT_NE(length->effectiveStyle().color, tokens::error);
    EXPECT_TRUE(texts(shown).contains(QStringLiteral("안 쓴 근거 2건")));
    EXPECT_TRUE(texts(shown).contains(QStringLiteral("근거 4")));
    EXPECT_TRUE(texts(shown).contains(QStringLiteral("고침")));

    card.bytes = 1501;
    length = show(card)->findChild<KoreanWordText *>(QStringLiteral("record-slot-length-subject:kor"));
    EXPECT_EQ(length->effectiveStyle().color, tokens::error);

    // Without a limit nothing is over it.
    card.limitBytes.reset();
    // The bytes are still 1501, and 1501 / 3 rounds to 500. Without a limit the label drops the
    // byte figures and keeps just the estimate.
    length = show(card)->findChild<KoreanWordText *>(QStringLiteral("record-slot-length-subject:kor"));
    EXPECT_EQ(length->text(), QStringLiteral("약 500자"));
    EXPECT_NE(length->effectiveStyle().color, tokens::error);
}

TEST_F(RecordSlotCardTest, SlotErrorShowsInTheErrorColourUnlessBlank)
{
    RecordSlotCardDto card = slotCard(QStringLiteral("confirmed"), QStringLiteral("확정한 문장."));
    RecordSlotCard *shown = show(card, false, false, QStringLiteral("확정을 먼저 풀어 주세요."));
    auto *message = shown->findChild<KoreanWordText *>(QStringLiteral("record-slot-message-subject:kor"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("확정을 먼저 풀어 주세요."));
    EXPECT_EQ(message->effectiveStyle().color, tokens::error);
    // An error made of white space gives no message widget at all, so no empty line is left in the
    // card.
    shown = show(card, false, false, QStringLiteral(" \n"));
    EXPECT_EQ(shown->findChild<QWidget *>(QStringLiteral("record-slot-message-subject:kor")), nullptr);
}

TEST(TeacherMemoNoticeTest, TrimsFillsBlanksAndDropsRepeats)
{
    // Three memos become two lines. The second equals the first once trimmed and is dropped, and
    // the blank third one turns into the standard request to check the content.
    const QList<OutputTeacherMemoDto> memos{memo(QStringLiteral("진로 희망 확인")), memo(QStringLiteral("  진로 희망 확인 ")),
                                            memo(QStringLiteral("   "))};
    EXPECT_EQ(TeacherMemoNotice::lines(memos),
              (QStringList{QStringLiteral("진로 희망 확인"), QStringLiteral("초안을 만들기 전에 교사가 내용을 확인해 주세요.")}));
    // The standard sentence goes through the same removal of repeats, so a null text and a tab
    // together give one line.
    EXPECT_EQ(TeacherMemoNotice::lines({memo(QString()), memo(QStringLiteral("\t"))}),
              QStringList{QStringLiteral("초안을 만들기 전에 교사가 내용을 확인해 주세요.")});

    auto window = test::themedWindow(QSize(300, 200));
    auto *layout = new QVBoxLayout(window.get());
    auto *none = new TeacherMemoNotice({});
    layout->addWidget(none);
    ASSERT_TRUE(test::showAndWait(window.get()));
    // The window itself is on screen, so a false result means that the notice hid itself for want
    // of memos.
    EXPECT_FALSE(none->isVisible());
}

TEST_F(RecordSlotCardTest, ScreenshotOfSixStates)
{
    // Uses its own wider window and not show, since six cards must stand in one grid. The cards'
    // contents are not checked here; the test asks only that the window shows and that saving the
    // picture returns a non-empty result.
    window = test::themedWindow(QSize(960, 900));
    auto *grid = new QGridLayout(window.get());
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);

    RecordSlotCardDto drafted = slotCard(QStringLiteral("ai"),
                                         QStringLiteral("수업 시간마다 질문을 적어 와 친구들과 답을 찾아보는 모습이 돋보이며, "
                                                        "발표할 때 근거를 들어 자기 생각을 또렷하게 말함."));
    drafted.evidenceCount = 5;
    // Three bytes over the limit, so the picture includes the length line in its error colour.
    drafted.bytes = 1503;
    drafted.limitBytes = 1500;
    drafted.unusedEvidence = 2;
    drafted.staleCount = 3;
    drafted.needsReviewCount = 1;

    RecordSlotCardDto proposal = slotCard(QStringLiteral("edited"), QStringLiteral("고친 초안 문장."));
    proposal.slotKey = QStringLiteral("behavior");
    proposal.displayName = QStringLiteral("행동특성 및 종합의견");
    proposal.hasProposal = true;
    proposal.proposalNewEvidence = 2;
    proposal.rulesChanged = true;
    proposal.evidenceCount = 7;
    proposal.bytes = 900;
    proposal.limitBytes = 1500;

    RecordSlotCardDto empty = slotCard(QStringLiteral("empty"));
    empty.slotKey = QStringLiteral("creative:career");
    empty.displayName = QStringLiteral("진로활동 특기사항");
    empty.evidenceCount = 2;

    // Copied from the empty slot, so the two cards differ in name, key and the pause alone.
    RecordSlotCardDto paused = empty;
    paused.slotKey = QStringLiteral("creative:club");
    paused.displayName = QStringLiteral("동아리활동 특기사항");
    paused.autoRefreshPaused = true;

    RecordSlotCardDto memos = slotCard(QStringLiteral("empty"));
    memos.slotKey = QStringLiteral("subject:math");
    memos.displayName = QStringLiteral("수학 세부능력 및 특기사항");
    // The null text makes the notice show its standard sentence below the real memo.
    memos.teacherMemos = {memo(QStringLiteral("수행평가 결과를 먼저 넣어 주세요.")), memo(QString())};

    const auto nothing = [] {};
    grid->addWidget(new RecordSlotCard(drafted, nothing, nothing, false), 0, 0);
    // The empty braces stand for no confirm action; they are needed to reach the error argument
    // after it.
    grid->addWidget(new RecordSlotCard(proposal, nothing, nothing, false, {}, QStringLiteral("확정을 먼저 풀어 주세요.")),
                    0, 1);
    grid->addWidget(new RecordSlotCard(empty, nothing, nothing, false, nothing), 1, 0);
    // The same record as the card to its left but busy, so the two states can be compared in one
    // row.
    grid->addWidget(new RecordSlotCard(empty, nothing, nothing, true, nothing), 1, 1);
    grid->addWidget(new RecordSlotCard(paused, nothing, nothing, false), 2, 0);
    grid->addWidget(new RecordSlotCard(memos, nothing, nothing, false), 2, 1);
    // Row 3 holds no card. It takes the spare height, so the cards are not stretched to fill the
    // window.
    grid->setRowStretch(3, 1);
    ASSERT_TRUE(test::showAndWait(window.get()));
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("record-slot-cards")).isEmpty());
}

} // namespace
} // namespace norvash
