// The draft options panel: its pure rules, its state and, driven by mouse
// and key events, the dialog and the sheet that show it.
#include "shared/ai/AiDraftOptionsPanel.h"
#include "shared/ai/TeacherVoicePreviewCard.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/SnackBar.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace aidraft;
using test::start;
using test::waitUntil;

// One utterance for transcriptOf. The optional keeps two cases apart: std::nullopt leaves the
// segment's voice unset, while "" sets it to an empty string. The preview skips both, but the
// speaker overrides treat them differently, so the two must not be merged.
struct Line {
    const char *speaker;
    std::optional<const char *> voice;
    const char *text;
};

// Builds a transcript whose segments lie end to end, one second long: the first covers 0 to 1000
// ms, the second 1000 to 2000. A line's position in the list is its segment index, which is the
// key of the override maps checked below.
SttTranscript transcriptOf(std::initializer_list<Line> lines)
{
    QList<SttSegment> segments;
    qint64 at = 0;
    for (const Line &line : lines) {
        SttSegment segment;
        segment.startMs = at;
        // The inner assignment advances the clock and yields the new value, so this segment's end
        // is also the next one's start.
        segment.endMs = at += 1000;
        segment.speaker = QString::fromUtf8(line.speaker);
        segment.text = QString::fromUtf8(line.text);
        // Assigned only when given, so that an unset voice does not turn into an empty one.
        if (line.voice)
            segment.voice = QString::fromUtf8(*line.voice);
        segments.append(segment);
    }
    return SttTranscript(QStringLiteral("clova"), QString(), true, segments);
}

// Reduces preview lines to their voice labels, so a row of the table can state the expected choice
// and order without the texts.
QStringList voicesOf(const QList<_VoiceLine> &lines)
{
    QStringList voices;
    for (const _VoiceLine &line : lines)
        voices.append(line.voice);
    return voices;
}

// ---- pure rules

TEST(AiDraftOptionsRules, ClockAndShortUtterance)
{
    // 65,432 ms holds 65 whole seconds, shown as one minute and five seconds. Seconds are padded
    // to two digits, minutes are not.
    EXPECT_EQ(_clock(65'432), QStringLiteral("1:05"));
    EXPECT_EQ(_clock(600'000), QStringLiteral("10:00"));
    // Rounding would give 0:08 here; the part of a second is dropped instead.
    EXPECT_EQ(_clock(7'999), QStringLiteral("0:07"));

    // Forty characters are the limit. Forty pass unchanged, while forty-one become the first
    // thirty-nine and an ellipsis, so a shortened text is again forty long.
    const QString forty = QString(40, QChar(u'가'));
    EXPECT_EQ(_shortUtterance(forty), forty);
    EXPECT_EQ(_shortUtterance(forty + QStringLiteral("나")), QString(39, QChar(u'가')) + QChar(0x2026));
    // A character beyond the basic plane is two UTF-16 units but one code point.
    const QString face = QString::fromUcs4(U"\U0001F600");
    const QString withFace = face + QString(39, QChar(u'가'));
    // Secures the premise of the next two checks: two units for the face and 39 for the rest make
    // 41 units but 40 code points. A limit counted in UTF-16 units would wrongly shorten this
    // text.
    ASSERT_EQ(withFace.size(), 41);
    EXPECT_EQ(_shortUtterance(withFace), withFace);
    // With 41 code points the cut comes after the face and 38 more, and the surrogate pair stays
    // whole.
    EXPECT_EQ(_shortUtterance(withFace + QStringLiteral("나")), face + QString(38, QChar(u'가')) + QChar(0x2026));
    // White space runs (a byte-order mark too) become one space; the ends are trimmed.
    EXPECT_EQ(_shortUtterance(QStringLiteral("\uFEFF 네,\n\t그래요  ")), QStringLiteral("네, 그래요"));
}

TEST(AiDraftOptionsRules, PreviewKeepsEveryVoiceItCan)
{
    // In the rows with more than four usable lines the preview stops at four. A voice first heard
    // after that takes the last place: A A A A B gives A A A B. With B and C both late there is
    // still one place to give, and C, the later one, ends up in it. In the blank row just " 네 "
    // and "응" survive, since the others have blank text, a speaker other than U, or no usable
    // voice.
    const struct {
        const char *name;
        SttTranscript transcript;
        QStringList voices;
    } cases[] = {
        {"four A lines, then B", transcriptOf({{"U", "A", "1"}, {"U", "A", "2"}, {"U", "A", "3"}, {"U", "A", "4"},
                                               {"U", "B", "5"}}),
         {"A", "A", "A", "B"}},
        {"B and C both late", transcriptOf({{"U", "A", "1"}, {"U", "A", "2"}, {"U", "A", "3"}, {"U", "A", "4"},
                                            {"U", "B", "5"}, {"U", "C", "6"}}),
         {"A", "A", "A", "C"}},
        {"blank, labelled and voiceless lines are no lines",
         transcriptOf({{"U", "A", "  "}, {"T", "B", "x"}, {"U", std::nullopt, "y"}, {"U", "", "z"}, {"U", "B", " 네 "},
                       {"U", "A", "응"}}),
         {"B", "A"}},
        {"short", transcriptOf({{"U", "A", "1"}, {"U", "B", "2"}}), {"A", "B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voicesOf(_conversationPreview(c.transcript)), c.voices);
    }
    // The preview carries the trimmed text, not the segment's raw text.
    EXPECT_EQ(_conversationPreview(transcriptOf({{"U", "B", " 네 "}})).first().text, QStringLiteral("네"));
    // A missing transcript gives an empty preview rather than an error.
    EXPECT_TRUE(_conversationPreview(std::nullopt).isEmpty());
}

TEST(AiDraftOptionsRules, TeacherVoiceChoicesAndSwapping)
{
    // The choices are the distinct voices of the U lines in order of first appearance. The second
    // A adds nothing, the empty voice is left out, and D is not offered because its one line
    // already has the speaker T.
    const SttTranscript three = transcriptOf({{"U", "A", "1"}, {"U", "", "2"}, {"U", "B", "3"}, {"T", "D", "4"},
                                              {"U", "C", "5"}, {"U", "A", "6"}});
    const QList<_TeacherVoiceChoice> choices = _teacherVoiceChoices(three);
    ASSERT_EQ(choices, (QList<_TeacherVoiceChoice>{{"A"}, {"B"}, {"C"}}));
    std::optional<QString> voice = QStringLiteral("A");
    QStringList cycle;
    // Each result is fed back in, so three steps from A go to B, to C and round to A again; the
    // last step checks the wrap.
    for (int i = 0; i < 3; ++i) {
        voice = _nextTeacherVoice(choices, voice);
        cycle.append(*voice);
    }
    EXPECT_EQ(cycle, (QStringList{"B", "C", "A"}));
    // With no current voice, or with one that is not among the choices, such as Z, the cycle
    // starts at the first choice.
    EXPECT_EQ(_nextTeacherVoice(choices, std::nullopt), QStringLiteral("A"));
    EXPECT_EQ(_nextTeacherVoice(choices, QStringLiteral("Z")), QStringLiteral("A"));
}

TEST(AiDraftOptionsRules, SpeakerOverridesForTeacherVoice)
{
    const SttTranscript transcript =
        transcriptOf({{"U", "A", "1"}, {"U", "", "2"}, {"T", "A", "3"}, {"U", std::nullopt, "4"}, {"U", "B", "5"},
                      {"P", "B", "6"}});
    // Keys are segment indexes, and just the U lines are candidates, so 2 and 5 keep the speakers
    // they have. Index 0 matches the teacher voice and becomes T, index 4 has another voice and
    // becomes P. The empty voice at 1 also counts as another voice, but the unset voice at 3 gets
    // no entry at all.
    EXPECT_EQ(speakerOverridesForTeacherVoice(transcript, QStringLiteral("A")),
              (QMap<int, QString>{{0, "T"}, {1, "P"}, {4, "P"}}));
    // Choosing B swaps the entries for 0 and 4; the empty voice at 1 stays P whichever voice is
    // the teacher's.
    EXPECT_EQ(speakerOverridesForTeacherVoice(transcript, QStringLiteral("B")),
              (QMap<int, QString>{{0, "P"}, {1, "P"}, {4, "T"}}));
}

// ---- the panel's state

AiDraftOptionsPanel *panelOf(QList<AiFormat> formats, QString preferred, QStringList topics,
                             AiDraftOptionsSettings settings = {}, std::function<void(AiDraftOptions)> onDone = {})
{
    // The panel is created without a parent, so the caller owns it; the state tests hold it in a
    // unique_ptr.
    return new AiDraftOptionsPanel(std::move(formats), std::move(preferred), std::move(topics), std::move(settings),
                                   std::move(onDone));
}

TEST(AiDraftOptionsPanelState, Initialisation)
{
    const QList<AiFormat> two{{"a", "A 형식", "설명"}, {"b", "B 형식", ""}};
    // Each row pairs what the panel is given with the state it must start in. In the first row "x"
    // is dropped as no topic key and the second "peer" merges with the first, leaving peer and
    // academic. A suggested kind of unknown starts out as no choice, just like a missing
    // suggestion.
    const struct {
        const char *name;
        QList<AiFormat> formats;
        QString preferred;
        QStringList suggested;
        std::optional<CounselKind> kind;
        QStringList topics;
        QStringList formatKeys;
        QString formatKey;
        std::optional<CounselKind> chosenKind;
    } cases[] = {
        {"topic keys only, in order, merged", two, "b", {"peer", "x", "peer", "academic"}, CounselKind::parent,
         {"peer", "academic"}, {"a", "b"}, "b", CounselKind::parent},
        {"no formats: the three fallbacks", {}, "fmt_incident", {"학업", "school_life"}, CounselKind::student, {},
         {"fmt_neis", "fmt_incident", "fmt_summary5"}, "fmt_incident", CounselKind::student},
        {"unknown preferred key: the first format", two, "zzz", {"etc"}, CounselKind::unknown, {"etc"}, {"a", "b"},
         "a", std::nullopt},
        {"no suggested kind", two, "a", {}, std::nullopt, {}, {"a", "b"}, "a", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AiDraftOptionsSettings settings;
        settings.suggestedCounselKind = c.kind;
        std::unique_ptr<AiDraftOptionsPanel> panel(panelOf(c.formats, c.preferred, c.suggested, settings));
        EXPECT_EQ(panel->topics(), c.topics);
        QStringList keys;
        for (const AiFormat &format : panel->formats())
            keys.append(format.key);
        EXPECT_EQ(keys, c.formatKeys);
        EXPECT_EQ(panel->formatKey(), c.formatKey);
        EXPECT_EQ(panel->counselKind(), c.chosenKind);
        // No row requires a counsel kind, so submitting depends on the topics alone: the row with
        // "etc" may submit without a kind, the rows left with no topic may not.
        EXPECT_EQ(panel->canSubmit(), !c.topics.isEmpty());
    }
    // The fallback formats are compared whole here, with their names and empty descriptions, where
    // the table compared keys.
    std::unique_ptr<AiDraftOptionsPanel> fallback(panelOf({}, "", {}));
    EXPECT_EQ(fallback->formats(), (QList<AiFormat>{{"fmt_neis", "NEIS 누가기록", ""},
                                                    {"fmt_incident", "사안 경위 보고", ""},
                                                    {"fmt_summary5", "핵심 5줄", ""}}));
}

TEST(AiDraftOptionsPanelState, TopicsAreAnInsertionOrderedSet)
{
    std::unique_ptr<AiDraftOptionsPanel> panel(panelOf({}, "", {"peer", "academic", "career"}));
    // Toggling academic off leaves peer and career; health is then appended. Toggling academic on
    // again puts it last rather than back in its old second place.
    panel->toggleTopic("academic");
    panel->toggleTopic("health");
    panel->toggleTopic("academic");
    EXPECT_EQ(panel->topics(), (QStringList{"peer", "career", "health", "academic"}));
}

TEST(AiDraftOptionsPanelState, TeacherVoiceStartsAtTheFirstPreviewLine)
{
    AiDraftOptionsSettings settings;
    // B has the first segment, but its text is blank, so the preview begins with C and C is taken
    // for the teacher. Taking the first segment's voice would give B.
    settings.transcript = transcriptOf({{"U", "B", " "}, {"U", "C", "먼저"}, {"U", "B", "다음"}, {"U", "A", "끝"}});
    std::unique_ptr<AiDraftOptionsPanel> panel(panelOf({}, "", {"peer"}, settings));
    EXPECT_EQ(panel->teacherVoice(), QStringLiteral("C"));

    // One voice: nobody is taken for the teacher.
    settings.transcript = transcriptOf({{"U", "A", "1"}, {"U", "A", "2"}});
    // Both lines have usable text, so it is the lack of a second voice that leaves the teacher
    // voice unset.
    std::unique_ptr<AiDraftOptionsPanel> single(panelOf({}, "", {"peer"}, settings));
    EXPECT_EQ(single->teacherVoice(), std::nullopt);
}

TEST(AiDraftOptionsPanelState, OverridesComeFromTheTeacherVoiceOrTheManualChoices)
{
    // Declared before the panels because their callbacks refer to it and must not outlive it. Its
    // size shows that submit() called back once and before returning, since nothing is awaited.
    std::vector<AiDraftOptions> submitted;
    auto collect = [&](AiDraftOptions options) { submitted.push_back(std::move(options)); };

    AiDraftOptionsSettings voices;
    voices.transcript = transcriptOf({{"U", "A", "안녕"}, {"U", "B", "네"}, {"T", std::nullopt, "x"}});
    std::unique_ptr<AiDraftOptionsPanel> withVoices(panelOf({}, "", {"peer"}, voices, collect));
    // A manual choice is made although a teacher voice is known. The result must ignore it:
    // segment 2 is missing from the expected map, as it is a T line that the voice rule skips too.
    withVoices->toggleSpeaker(2, "P");
    withVoices->submit();
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted.back().speakerOverrides, (QMap<int, QString>{{0, "T"}, {1, "P"}}));

    AiDraftOptionsSettings manual;
    // These entries hold the segment index, the start in milliseconds and the text. The indexes 3
    // and 5 come back as the keys of the overrides.
    manual.uncertainSegments = {{3, 1000, "하나"}, {5, 2000, "둘"}};
    std::unique_ptr<AiDraftOptionsPanel> withManual(panelOf({}, "", {"peer"}, manual, collect));
    // The same choice made twice on segment 3 takes it back, so just 5 remains in the result.
    withManual->toggleSpeaker(3, "T");
    withManual->toggleSpeaker(5, "P");
    withManual->toggleSpeaker(3, "T");
    withManual->submit();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted.back().speakerOverrides, (QMap<int, QString>{{5, "P"}}));
    // The result is a copy: later choices in the panel do not reach it.
    withManual->toggleSpeaker(7, "T");
    // Segment 7 was chosen after submitting, and the collected map still holds just segment 5.
    EXPECT_EQ(submitted.back().speakerOverrides, (QMap<int, QString>{{5, "P"}}));
}

// ---- on screen

class AiDraftOptionsScreen : public test::ModalFixture {
protected:
    AiDraftOptionsPanel *panel() const { return find<AiDraftOptionsPanel>(QStringLiteral("ai-draft-options")); }
    ui::phone::PrimaryButton *submitButton() const
    {
        return find<ui::phone::PrimaryButton>(QStringLiteral("ai-draft-options-submit"));
    }
    void tap(QWidget *widget)
    {
        // A fatal assertion leaves this helper alone; the calling test runs on to its own checks.
        // Such assertions need a function returning void, which is why the tap helpers return
        // nothing.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    void tapNamed(const QString &name)
    {
        QWidget *widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // For chips and buttons the object name belongs to the outer widget, while presses are
        // taken by an inner one, so the click is redirected there. Other named widgets are clicked
        // directly.
        if (auto *chip = qobject_cast<ui::phone::PillChip *>(widget))
            widget = chip->pressable();
        else if (auto *secondary = qobject_cast<ui::phone::SecondaryButton *>(widget))
            widget = secondary->pressable();
        else if (auto *primary = qobject_cast<ui::phone::PrimaryButton *>(widget))
            widget = primary->pressable();
        tap(widget);
    }
    QString textOf(const QString &name) const
    {
        // A missing widget gives the same empty string as a blank label. That is enough where a
        // test expects particular words, but it cannot prove that a widget is absent.
        auto *text = find<KoreanWordText>(name);
        return text ? text->text() : QString();
    }
    bool shows(const QString &text) const
    {
        if (!top() || !top()->card())
            return false;
        // Visibility is asked relative to the card, so a label hidden inside it does not count,
        // whatever the state of the widgets above the card.
        for (KoreanWordText *label : top()->card()->findChildren<KoreanWordText *>())
            if (label->text() == text && label->isVisibleTo(top()->card()))
                return true;
        return false;
    }
    std::shared_ptr<test::Started<std::optional<AiDraftOptions>>> open(QStringList topics,
                                                                     AiDraftOptionsSettings settings = {})
    {
        // The call is started and not awaited, so the test can act while the modal is up. The
        // outcome appears in the returned object, whose value may be read once done is set. The
        // empty format list makes the panel offer its three fallbacks.
        auto started = start(showAiDraftOptions(window.get(), {}, QStringLiteral("fmt_neis"), std::move(topics),
                                                std::move(settings)));
        // An EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(waitUntil([&] { return panel() != nullptr; }));
        return started;
    }
};

TEST_F(AiDraftOptionsScreen, DialogFromSevenHundredPixelsAndASheetBelow)
{
    // 700 is the narrowest width that gives a dialog; 699 further down gives the sheet.
    window->resize(700, 800);
    auto dialog = open({"peer"});
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("초안 작성 옵션 확인"));
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("AI가 제안한 주제를 수정하고 정리 형식을 선택해 주세요."));
    clickBarrier();
    ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
    // A dismissal completes the call with an empty choice. The outer optional says that there is a
    // result, the inner one that nothing was submitted.
    EXPECT_FALSE(dialog->value->has_value());

    window->resize(699, 800);
    auto sheet = open({"peer"});
    // card() finds a dialog's card and is null for a sheet, so the sheet is reached through
    // top()->card().
    EXPECT_EQ(card(), nullptr);
    EXPECT_NE(qobject_cast<ui::phone::SheetFrame *>(top()->card()), nullptr);
    // The title counts whether it is shown as a plain word text or by the sheet's own title
    // widget.
    EXPECT_TRUE(shows(QStringLiteral("초안 작성 옵션 확인")) || find(QStringLiteral("d-sheet-title")) != nullptr);
    test::saveScreen(window.get(), QStringLiteral("ai-draft-options-sheet"));
    pressEscape();
    ASSERT_TRUE(waitUntil([&] { return sheet->done; }));
    EXPECT_FALSE(sheet->value->has_value());

    // On a short window the sheet's column scrolls to its submit button.
    window->resize(600, 420);
    AiDraftOptionsSettings tall;
    // Three uncertain sentences make the column taller than the 420 pixel window; without them the
    // scroll range checked below might be zero.
    tall.uncertainSegments = {{0, 1000, "하나"}, {1, 2000, "둘"}, {2, 3000, "셋"}};
    sheet = open({"peer"}, tall);
    auto *scroll = find<QScrollArea>(QString());
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(top()->card()->height(), 420);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The button may lie below the visible part, so it is scrolled into view before the tap.
    scroll->ensureWidgetVisible(submitButton());
    tapNamed("ai-draft-options-submit");
    ASSERT_TRUE(waitUntil([&] { return sheet->done; }));
    ASSERT_TRUE(sheet->value->has_value());
}

TEST_F(AiDraftOptionsScreen, NothingChosenKeepsSubmitDisabledUntilATopicIsTapped)
{
    // "unknown" is no topic key, so the panel opens with nothing chosen.
    auto dialog = open({"unknown"});
    EXPECT_FALSE(submitButton()->reactsToTaps());
    tapNamed("ai-draft-options-submit");
    EXPECT_FALSE(dialog->done);

    tapNamed("ai-draft-topic-emotion");
    tapNamed("ai-draft-topic-peer");
    tapNamed("ai-draft-format-fmt_summary5");
    EXPECT_TRUE(submitButton()->reactsToTaps());
    EXPECT_TRUE(find<ui::phone::PillChip>("ai-draft-topic-emotion")->isSelected());
    // The condition cannot become true, so this is a pause of 50 ms that lets events run before
    // the screen is saved; its result is ignored on purpose.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    test::saveScreen(window.get(), QStringLiteral("ai-draft-options"));
    tapNamed("ai-draft-options-submit");
    ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
    ASSERT_TRUE(dialog->value->has_value());
    // One star reaches the call's result, the other the submitted options. The reference stays
    // good as long as the started call is held.
    const AiDraftOptions &options = **dialog->value;
    // Topics come back in the order they were tapped, not in the order of the chips' names or
    // keys.
    EXPECT_EQ(options.topics, (QStringList{"emotion", "peer"}));
    EXPECT_EQ(options.formatKey, QStringLiteral("fmt_summary5"));
    EXPECT_EQ(options.counselKind, std::nullopt);
    EXPECT_TRUE(options.speakerOverrides.isEmpty());
}

TEST_F(AiDraftOptionsScreen, RequiredKindAsksUntilTapped)
{
    // Both rounds have a topic, so the kind alone decides. Unknown is no answer: the panel asks,
    // and submit stays off. Parent is an answer: the heading states it as a guess, and submit is
    // on from the start.
    for (std::optional<CounselKind> suggested : {std::optional<CounselKind>(CounselKind::unknown),
                                                 std::optional<CounselKind>(CounselKind::parent)}) {
        SCOPED_TRACE(suggested ? int(*suggested) : -1);
        AiDraftOptionsSettings settings;
        settings.requireCounselKind = true;
        settings.suggestedCounselKind = suggested;
        auto dialog = open({"peer"}, settings);
        const bool inferred = suggested == CounselKind::parent;
        EXPECT_EQ(find(QStringLiteral("ai-draft-kind-inferred")) != nullptr, inferred);
        EXPECT_EQ(textOf("ai-draft-kind-heading"),
                  inferred ? QStringLiteral("학부모 상담으로 보여요") : QStringLiteral("상담 종류를 골라 주세요"));
        EXPECT_EQ(submitButton()->reactsToTaps(), inferred);
        // In the first round this tap supplies the missing kind, in the second it overrides the
        // suggested parent. Both must end in the same heading and the same result.
        tapNamed("ai-draft-kind-student");
        EXPECT_EQ(textOf("ai-draft-kind-heading"), QStringLiteral("학생 상담으로 보여요"));
        EXPECT_TRUE(submitButton()->reactsToTaps());
        tapNamed("ai-draft-options-submit");
        ASSERT_TRUE(waitUntil([&] { return dialog->done; }));
        ASSERT_TRUE(dialog->value->has_value());
        EXPECT_EQ((*dialog->value)->counselKind, CounselKind::student);
    }
}

TEST_F(AiDraftOptionsScreen, VoicesSwapAndOneVoiceAsksAboutTheUncertainSentences)
{
    AiDraftOptionsSettings settings;
    // Three voices in four lines: A speaks twice but is one choice, so three swaps lead from A
    // through B and C back to A.
    settings.transcript = transcriptOf({{"U", "A", "안녕하세요, 어머니."}, {"U", "B", "네, 선생님."},
                                        {"U", "C", "저도 왔어요."}, {"U", "A", "앉으세요."}});
    settings.requireCounselKind = true;
    settings.suggestedCounselKind = CounselKind::parent;
    auto three = open({"family"}, settings);
    EXPECT_NE(find<TeacherVoicePreviewCard>("teacher-voice-preview"), nullptr);
    // The sentence names the other side according to the counsel kind, here the parent. The round
    // below without a kind names the student.
    EXPECT_TRUE(shows(QStringLiteral("AI가 내 말과 학부모 말을 헷갈리지 않게 해요.")));
    auto *swap = find<ui::phone::SecondaryButton>("teacher-voice-swap");
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->pressable()->accessibleName(), QStringLiteral("다른 목소리로 바꾸기"));
    QStringList cycle{*panel()->teacherVoice()};
    for (int i = 0; i < 3; ++i) {
        tapNamed("teacher-voice-swap");
        cycle.append(*panel()->teacherVoice());
    }
    EXPECT_EQ(cycle, (QStringList{"A", "B", "C", "A"}));
    // The swaps have come back to A, so the first line is the teacher's again and B's line carries
    // the parent's label.
    EXPECT_EQ(textOf("teacher-voice-speaker-0"), QStringLiteral("나"));
    EXPECT_EQ(textOf("teacher-voice-speaker-1"), QStringLiteral("학부모"));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    test::saveScreen(window.get(), QStringLiteral("ai-draft-options-voices"));
    tapNamed("ai-draft-options-submit");
    ASSERT_TRUE(waitUntil([&] { return three->done; }));
    EXPECT_EQ((*three->value)->speakerOverrides, (QMap<int, QString>{{0, "T"}, {1, "P"}, {2, "P"}, {3, "T"}}));

    // The settings object is reused for the next rounds, so the requirement and the suggestion are
    // cleared by hand; otherwise the parent wording would carry over.
    settings.transcript = transcriptOf({{"U", "A", "안녕하세요"}, {"U", "B", "네"}});
    settings.requireCounselKind = false;
    settings.suggestedCounselKind.reset();
    auto two = open({"family"}, settings);
    // With two voices the button offers to exchange them; with three it offered another voice.
    EXPECT_EQ(find<ui::phone::SecondaryButton>("teacher-voice-swap")->pressable()->accessibleName(),
              QStringLiteral("서로 바꾸기"));
    EXPECT_TRUE(shows(QStringLiteral("AI가 내 말과 학생 말을 헷갈리지 않게 해요.")));
    pressEscape();
    ASSERT_TRUE(waitUntil([&] { return two->done; }));

    settings.transcript = transcriptOf({{"U", "A", "안녕하세요"}, {"U", "A", "네"}});
    // With one voice there is no teacher to choose, so the panel asks about these sentences
    // instead. The second number is the time: 65,432 ms appears as 1:05.
    settings.uncertainSegments = {{0, 65'432, "안녕하세요"}, {1, 600'000, "네"}};
    auto one = open({"family"}, settings);
    EXPECT_EQ(find("teacher-voice-preview"), nullptr);
    EXPECT_EQ(textOf("ai-draft-uncertain-heading"), QStringLiteral("누가 말했는지 모르는 문장 2개"));
    EXPECT_TRUE(shows(QStringLiteral("1:05")));
    // The second tap on T clears segment 0, so the map keeps just segment 1.
    tapNamed("ai-draft-speaker-0-T");
    tapNamed("ai-draft-speaker-1-P");
    tapNamed("ai-draft-speaker-0-T");
    EXPECT_EQ(panel()->manualSpeakers(), (QMap<int, QString>{{1, "P"}}));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    test::saveScreen(window.get(), QStringLiteral("ai-draft-options-uncertain"));
    tapNamed("ai-draft-options-submit");
    ASSERT_TRUE(waitUntil([&] { return one->done; }));
    EXPECT_EQ((*one->value)->speakerOverrides, (QMap<int, QString>{{1, "P"}}));
}

TEST_F(AiDraftOptionsScreen, SubmittingLocksThePanelAndAFailureGivesItBack)
{
    for (const bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "sheet" : "dialog");
        // The widths lie well to either side of the 700 pixel limit, so one body covers both
        // forms.
        window->resize(sheet ? 480 : 1000, 800);
        // Each store waits until the test tells it whether to succeed.
        std::shared_ptr<detail::Completion<bool>> gate;
        // Counts the attempts of this round; it must reach two after the retry.
        int calls = 0;
        AiDraftOptionsSettings settings;
        settings.submittingLabel = QStringLiteral("옵션 저장 중");
        // The lambda uses its captures before the wait and just its own locals after it. Each
        // attempt puts a new completion into gate, so the test must take gate again after a second
        // tap.
        settings.onSubmit = [&calls, &gate](AiDraftOptions) -> QCoro::Task<> {
            ++calls;
            gate = std::make_shared<detail::Completion<bool>>();
            detail::Completion<bool>::Awaiter wait{gate};
            const bool succeed = co_await wait;
            if (!succeed)
                throw std::runtime_error("the store refused");
        };
        auto shown = open({"peer"}, settings);
        tapNamed("ai-draft-topic-career");
        tapNamed("ai-draft-options-submit");
        ASSERT_TRUE(panel()->isSubmitting());
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(submitButton()->isSpinnerShown());
        EXPECT_TRUE(submitButton()->isActiveLook());
        EXPECT_FALSE(find("ai-draft-topic-peer")->isEnabled());
        // A sheet has no dialog card, so its close button can be checked in the dialog round
        // alone.
        if (!sheet)
            EXPECT_FALSE(card()->closeButton()->isEnabled());
        // Three ways to interfere while the store is pending: Escape, a click outside the card and
        // a tap on a chosen topic. After the pause the modal must still be open with both topics
        // chosen.
        pressEscape();
        clickBarrier();
        tapNamed("ai-draft-topic-peer");
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_FALSE(shown->done);
        EXPECT_EQ(panel()->topics(), (QStringList{"peer", "career"}));

        // This makes the handler throw. The panel is unlocked with its choices kept and stays
        // open, and no snack bar appears from the panel itself.
        gate->succeed(false);
        ASSERT_TRUE(waitUntil([&] { return !panel()->isSubmitting(); }));
        EXPECT_FALSE(shown->done);
        EXPECT_TRUE(find("ai-draft-topic-peer")->isEnabled());
        EXPECT_EQ(panel()->topics(), (QStringList{"peer", "career"}));
        EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());

        // The retry calls the handler again, so gate now holds the second completion, and
        // succeeding it ends the call with the topics kept through the failure.
        tapNamed("ai-draft-options-submit");
        EXPECT_EQ(calls, 2);
        gate->succeed(true);
        ASSERT_TRUE(waitUntil([&] { return shown->done; }));
        ASSERT_TRUE(shown->value->has_value());
        EXPECT_EQ((*shown->value)->topics, (QStringList{"peer", "career"}));
    }
}

} // namespace
} // namespace norvash
