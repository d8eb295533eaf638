// The speaker picker of an imported call and the transcript rendering: the
// pure rules, then the card over a signed-in account against the development
// service, which keeps the call's transcript and rewrites it once the teacher
// has picked a voice.
#include "DevServiceAccount.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiException.h"
#include "fakeservice/FakeRecordingService.h"
#include "shared/ai/AiDraftOptions.h"
#include "shared/ai/TeacherVoicePreviewCard.h"
#include "shared/speakers/SessionSpeakerPickerCard.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "support/MemoryCap.h"
#include "support/WaitAssert.h"
#include "ui/UiTestSupport.h"

#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

#include <limits>

namespace norvash {
namespace {

using namespace speakerpick;
using test::reportUnderMemoryCap;
using test::useFreshDeathTestChildren;
using test::runCoro;
using test::waitUntil;

// Builds one segment in the shape the status call returns. The speaker is fixed to "U", so
// whatever tells two segments apart in these tests is the voice, the index or the text.
PipelineTranscriptSegment statusSegment(int index, const char *text, std::optional<const char *> voice)
{
    PipelineTranscriptSegment segment;
    segment.index = index;
    segment.text = QString::fromUtf8(text);
    segment.speaker = QStringLiteral("U");
    // An empty voice string stays a set voice, distinct from no voice at all;
    // VoiceChoicesAndShortUtterance passes "" to exercise that case.
    if (voice)
        segment.voice = QString::fromUtf8(*voice);
    return segment;
}

// ---- pure rules

TEST(SessionSpeakerPickRules, PickTranscriptFillsTheGaps)
{
    // The segments are given in the order 0, 3, 1 on purpose: the result must be placed by index,
    // not by arrival.
    const SttTranscript pick = transcriptForSessionSpeakerPick(
        {statusSegment(0, "안녕하세요", "v1"), statusSegment(3, "네", "v2"), statusSegment(1, "반가워요", "v2")});
    EXPECT_EQ(pick.engine(), QStringLiteral("clova"));
    EXPECT_TRUE(pick.modelVersion().isEmpty());
    EXPECT_TRUE(pick.enrolled());
    // Three segments give four entries because the list position serves as the index: the highest
    // index is 3, so the list runs 0 to 3 and position 2 is a blank filler.
    ASSERT_EQ(pick.segments().size(), 4);
    EXPECT_EQ(pick.segments()[1].text, QStringLiteral("반가워요"));
    EXPECT_EQ(pick.segments()[2].text, QString());
    // The filler has no voice rather than an empty one, which is how the override rule below can
    // pass it over.
    EXPECT_EQ(pick.segments()[2].voice, std::nullopt);
    // The loop covers the filler too, so it carries the same speaker as real segments. The times
    // are zero because the status segments built here give none.
    for (const SttSegment &segment : pick.segments()) {
        EXPECT_EQ(segment.speaker, QStringLiteral("U"));
        EXPECT_EQ(segment.startMs, 0);
        EXPECT_EQ(segment.endMs, 0);
    }
    // The gap gets no override.
    EXPECT_EQ(speakerOverridesForTeacherVoice(pick, QStringLiteral("v2")),
              (QMap<int, QString>{{0, "P"}, {1, "T"}, {3, "T"}}));
    // With no segments there is no highest index, so the list must come out empty and not with a
    // single filler.
    EXPECT_TRUE(transcriptForSessionSpeakerPick({}).segments().isEmpty());
}

// Imported calls carry the service's segment indexes: INT_MAX overflowed the
// list's size and 4,000,000 made 366 MB of empty segments. In a child whose
// heap may grow by 64 MB, such an index is left out.
TEST(SessionSpeakerPickRules, FarIndexesAreLeftOut)
{
    // EXPECT_EXIT runs its statement in a child process, so running out of memory there ends the
    // child and shows up as a failed expectation instead of taking down the test program.
    useFreshDeathTestChildren();
    for (const int far : {4'000'000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(far);
        // 64 << 20 is 67,108,864 bytes. The child must exit with code 0 and its error output must
        // match the pattern, so both a crash and a wrong count fail.
        EXPECT_EXIT(reportUnderMemoryCap(64 << 20,
                                         [far] {
                                             // Index 0 is kept and the far one dropped, hence one
                                             // segment. Filling up to the far index would need far
                                             // + 1 entries, and for INT_MAX that sum does not fit
                                             // an int.
                                             const SttTranscript pick = transcriptForSessionSpeakerPick(
                                                 {statusSegment(0, "안녕하세요", "v1"), statusSegment(far, "멀리", "v2")});
                                             return QStringLiteral("%1 segments").arg(pick.segments().size());
                                         }),
                    ::testing::ExitedWithCode(0), "outcome: 1 segments");
    }
}

TEST(SessionSpeakerPickRules, VoiceChoicesAndShortUtterance)
{
    // The input mixes the cases that matter: a blank utterance first (index 0), padded text (index
    // 3), a third utterance of the same voice (index 4) and an empty voice (index 5).
    const SttTranscript pick = transcriptForSessionSpeakerPick(
        {statusSegment(0, " ", "v3"), statusSegment(1, "하나", "v2"), statusSegment(2, "둘", "v1"),
         statusSegment(3, " 셋 ", "v2"), statusSegment(4, "넷", "v2"), statusSegment(5, "다섯", ""),
         statusSegment(6, "여섯", "v3")});
    // Voices are ordered by their first utterance with text: v2 at index 1, v1 at 2, and v3 only
    // at 6 because its index 0 is blank. Each keeps at most two trimmed samples, so v2 loses its
    // third, from index 4. The empty voice of index 5 makes no choice.
    EXPECT_EQ(_voiceChoices(pick), (QList<_SessionVoiceChoice>{{"v2", {"하나", "셋"}}, {"v1", {"둘"}}, {"v3", {"여섯"}}}));

    // Seventy characters is the longest text left alone. One more gives 69 characters plus the
    // ellipsis, so the shortened form is again 70 long.
    const QString seventy = QString(70, QChar(u'말'));
    EXPECT_EQ(_shortUtterance(seventy), seventy);
    EXPECT_EQ(_shortUtterance(seventy + QStringLiteral("끝")), QString(69, QChar(u'말')) + QChar(0x2026));
    // Runs of spaces and line breaks collapse to one space before the ends are trimmed, so a
    // sample stays on one line.
    EXPECT_EQ(_shortUtterance(QStringLiteral("  네,\n\n 맞아요 ")), QStringLiteral("네, 맞아요"));
}

// The first two rows are the accepted combinations. Each later row takes the first one and changes
// a single argument, so a failing row points at the condition that was lost. An empty session id
// counts the same as none.
TEST(SessionSpeakerPickRules, OnlyImportedTranscribedCallsAndStudentCounselling)
{
    const QString session = QStringLiteral("s-1");
    const QString only = QStringLiteral("transcribe_only");
    const struct {
        const char *source;
        RecordKind kind;
        std::optional<QString> session;
        std::optional<QString> pipeline;
        bool expected;
    } cases[] = {
        {"file_import", RecordKind::parentCall, session, only, true},
        {"share_import", RecordKind::counselStudent, session, only, true},
        {"recording", RecordKind::parentCall, session, only, false},
        {"file_import", RecordKind::counselParent, session, only, false},
        {"file_import", RecordKind::parentCall, QString(), only, false},
        {"file_import", RecordKind::parentCall, std::nullopt, only, false},
        {"file_import", RecordKind::parentCall, session, QStringLiteral("counsel"), false},
        {"file_import", RecordKind::parentCall, session, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(canLoadSessionSpeakers(QString::fromUtf8(c.source), c.kind, c.session, c.pipeline), c.expected);
    }
}

TEST(SessionSpeakerPickRules, ErrorMessages)
{
    // The same status appears with and without a known code: 422 has two special messages and a
    // general one, 409 has one special message, and its unknown code "other" falls back to the
    // general text. So the code must be looked at before the status. 418 stands for client errors
    // without a text of their own, and 500 and 503 share one.
    const struct {
        int status;
        const char *code;
        const char *message;
    } cases[] = {
        {422, "speakers_not_applicable", "이 통화에서는 목소리를 고를 수 없어요."},
        {409, "transcript_not_ready", "받아쓰기가 아직 끝나지 않았어요. 잠시 뒤 다시 시도해 주세요."},
        {422, "invalid_speaker_overrides", "목소리 정보를 확인하지 못했어요. 다시 시도해 주세요."},
        {401, "", "로그인이 풀렸어요. 다시 로그인해 주세요."},
        {403, "", "이 기능을 쓸 수 없어요."},
        {404, "", "찾을 수 없어요. 이미 지워졌을 수 있어요."},
        {409, "other", "다른 곳에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요."},
        {413, "", "보내는 내용이 너무 커요."},
        {422, "", "입력 내용을 확인해 주세요."},
        {429, "", "요청이 너무 잦아요. 잠시 후 다시 해 주세요."},
        {418, "", "요청을 처리하지 못했어요."},
        {503, "", "서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."},
        {500, "", "서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // An empty code in the table becomes no code at all, which is the case where only the
        // status can decide.
        const std::optional<QString> code =
            *c.code ? std::optional<QString>(QString::fromUtf8(c.code)) : std::nullopt;
        // The exception's own text, "refused", appears in none of the expected messages: the
        // wording comes from the code and status alone.
        const auto error = std::make_exception_ptr(ApiException(QStringLiteral("refused"), c.status, code));
        EXPECT_EQ(_errorMessage(error), QString::fromUtf8(c.message));
    }
    // Both a network failure and an exception of an unrelated type end in this message, so nothing
    // thrown here is left without a text.
    const QString network = QStringLiteral("목소리를 저장하지 못했어요. 연결을 확인해 주세요.");
    EXPECT_EQ(_errorMessage(std::make_exception_ptr(ApiNetworkException(QStringLiteral("POST"), QStringLiteral("/sessions/s/speakers"), nullptr, QStringLiteral("r-1")))), network);
    EXPECT_EQ(_errorMessage(std::make_exception_ptr(std::runtime_error("x"))), network);
}

// A label counts only if it is one of the known words followed by a colon and a space. So "학생: 네"
// and "선생님:붙여씀" stay whole, and "상대: 시간: 3시" is split at the first colon only. A leading "--:--"
// marker is dropped with the blanks after it, including a no-break space and a zero-width one.
TEST(TranscriptTextRules, LabelsAndMarkers)
{
    const struct {
        const char *line;
        const char *label;
        const char *rest;
    } cases[] = {
        {"선생님: 안녕", "선생님", "안녕"},
        {"학생: 네", "", "학생: 네"},
        {": x", "", ": x"},
        {"--:-- 상대: 네", "상대", "네"},
        {"--:--\u00A0\uFEFF불확실: 음", "불확실", "음"},
        {"<i>x</i>", "", "<i>x</i>"},
        {"선생님:붙여씀", "", "선생님:붙여씀"},
        {"상대: 시간: 3시", "상대", "시간: 3시"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TranscriptText::_lines(QString::fromUtf8(c.line)),
                  (QList<TranscriptTextLine>{{QString::fromUtf8(c.label), QString::fromUtf8(c.rest)}}));
    }
    // An uncertain speaker's label is drawn fainter than a known one's.
    EXPECT_EQ(TranscriptText::labelColor(QStringLiteral("불확실")), tokens::muted);
    EXPECT_EQ(TranscriptText::labelColor(QStringLiteral("상대")), tokens::ink);
}

TEST(TranscriptTextRules, DrawsPlainTextWithSemiboldLabels)
{
    auto window = test::themedWindow(QSize(320, 200));
    auto *layout = new QVBoxLayout(window.get());
    // The second line starts with a word that is not a label, and the third holds markup that must
    // be shown as typed.
    auto *text = new TranscriptText(QStringLiteral("선생님: 안녕\n학생: 네\n--:-- 상대: <i>x</i>"));
    layout->addWidget(text);
    ASSERT_TRUE(test::showAndWait(window.get()));
    EXPECT_EQ(text->shownText(), QStringLiteral("선생님: 안녕\n학생: 네\n상대: <i>x</i>"));
    const QList<QTextLayout::FormatRange> labels = text->labelFormats();
    // Three lines but two labels, because "학생" is not a known one and gets no format.
    ASSERT_EQ(labels.size(), 2);
    // The ranges index into the shown text, after the time marker is removed, and cover the colon
    // and the space as well as the word.
    EXPECT_EQ(text->shownText().mid(labels[0].start, labels[0].length), QStringLiteral("선생님: "));
    EXPECT_EQ(text->shownText().mid(labels[1].start, labels[1].length), QStringLiteral("상대: "));
    EXPECT_EQ(labels[0].format.fontWeight(), 600);

    // Three lines under a limit of two must be cut, while two lines under the same limit must not.
    // At 300 pixels each of these short lines is meant to fit without wrapping.
    TranscriptText cut(QStringLiteral("선생님: 하나\n상대: 둘\n선생님: 셋"), TextRole::body, 2);
    EXPECT_TRUE(cut.isElided(300));
    TranscriptText whole(QStringLiteral("선생님: 하나\n상대: 둘"), TextRole::body, 2);
    EXPECT_FALSE(whole.isElided(300));
    // Two lines kept either way.
    EXPECT_EQ(cut.heightForWidth(300), whole.heightForWidth(300));
    // The uncut text in the window has three lines, so it must be taller than a text of two.
    EXPECT_LT(whole.heightForWidth(300), text->heightForWidth(300));
}

TEST(TranscriptTextRules, TheKeptLayoutFollowsTheWidthTheTextAndTheLineLimit)
{
    // The laid-out text is kept between height queries and paints; whatever
    // changes its lines must give the heights a fresh text would.
    const QString shortText = QStringLiteral("선생님: 오늘 기분은 어때요");
    const QString longText = QStringLiteral("선생님: 오늘 학교에서 있었던 일을 천천히 이야기해 줄래요\n상대: 네 쉬는 시간에 친구와 "
                                            "다퉈서 속상했어요 그래서 점심도 조금밖에 못 먹었어요");
    // The reference: a widget made for a single query has no earlier layout to reuse, so its
    // height depends on the given text, width and limit alone.
    const auto fresh = [](const QString &value, int width, int maxLines = 0) {
        return TranscriptText(value, TextRole::body, maxLines).heightForWidth(width);
    };
    TranscriptText text(longText);
    // One widget goes through all the steps in order, so each step meets the layouts left by those
    // before it. The text also changes while the width stays at 600, which would show a layout
    // kept by width alone.
    const struct {
        const char *step;
        std::function<void()> change;
        QString value;
        int width;
    } steps[] = {
        {"wide", [] {}, longText, 600},
        {"narrow", [] {}, longText, 120},
        {"wide again", [] {}, longText, 600},
        {"new text at the same width", [&] { text.setText(shortText); }, shortText, 600},
        {"the long text back, narrow", [&] { text.setText(longText); }, longText, 120},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(text.heightForWidth(step.width), fresh(step.value, step.width));
        // Without a line limit nothing is cut, however narrow the width.
        EXPECT_EQ(text.isElided(step.width), false);
    }
    // Guards the comparisons above: if both widths gave the same height, a stale layout could pass
    // unnoticed.
    EXPECT_GT(fresh(longText, 120), fresh(longText, 600));
    // A line limit cuts the narrow text, not the wide short one.
    TranscriptText limited(longText, TextRole::body, 2);
    EXPECT_TRUE(limited.isElided(120));
    EXPECT_EQ(limited.heightForWidth(120), fresh(longText, 120, 2));
    // The limit outlives the change of text, but the answer about cutting must be worked out
    // again: the short text fits where the long one did not.
    limited.setText(shortText);
    EXPECT_FALSE(limited.isElided(600));
    EXPECT_EQ(limited.heightForWidth(600), fresh(shortText, 600, 2));
}

TEST(TranscriptTextRules, AskedAtSeveralWidthsInTurnItBreaksTheTextOncePerWidth)
{
    // A record's detail asks a transcript's height at its size hint's width
    // and at the scroll area's widths with and without the bar, over and over
    // while its sections come in; a 5 MB chat took seconds per break into
    // lines and the window never came back.
    QString lines;
    // Each round adds two lines with a running number, 80 lines in all.
    for (int i = 0; i < 40; ++i)
        lines += QStringLiteral("선생님: 오늘 수업 시간에 발표를 잘 했어요 %1\n상대: 네 감사합니다\n").arg(i);
    TranscriptText text(lines);
    const int widths[] = {320, 442, 670};
    QList<int> first;
    for (int width : widths)
        first.append(text.heightForWidth(width));
    // The count after the first pass is the baseline. Three widths may cost at most one layout
    // each.
    const int made = text.layoutsMade();
    EXPECT_LE(made, 3);
    // Cycling through the widths, rather than repeating one, matters: a widget that kept only its
    // last layout would break the lines again on each of these 15 queries.
    for (int round = 0; round < 5; ++round)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(text.heightForWidth(widths[i]), first[i]);
    EXPECT_EQ(text.layoutsMade(), made);
    EXPECT_GT(first[0], first[2]);
    // A new text is measured afresh.
    text.setText(QStringLiteral("선생님: 짧게"));
    // Setting a text must discard the layouts of all widths, since 320 had one for the old text.
    // Only the width asked for is made again, so the count grows by one.
    EXPECT_LT(text.heightForWidth(320), first[0]);
    EXPECT_EQ(text.layoutsMade(), made + 1);
}

// A chat of `turns` exchanges, each followed by an empty line.
QString longChat(const QString &topic, int turns)
{
    // The running number makes every exchange different, and the topic sets whole chats apart, so
    // lines from the wrong text would show in a comparison.
    QString chat;
    for (int i = 0; i < turns; ++i)
        chat += QStringLiteral("선생님: 오늘 %1 이야기를 조금 더 해 볼까요 %2\n상대: 네 쉬는 시간에 친구와 다퉈서 "
                               "속상했어요 그래서 점심도 조금밖에 못 먹었어요\n\n")
                    .arg(topic)
                    .arg(i);
    return chat;
}

TEST(TranscriptTextRules, ALongTextIsBrokenIntoLinesOnAWorkerAtTheWidthItIsShownAt)
{
    // A 5 MB chat took seconds to break into lines at each width a record's
    // detail asked, all on the UI thread. The lines a worker makes must be
    // the ones this thread would have made: the same height, the same pixels.
    const QString first = longChat(QStringLiteral("학교에서 있었던 일"), 250);
    const QString second = longChat(QStringLiteral("집에서 있었던 일"), 300);
    // Only a text longer than this limit goes to a worker. If the chat were shorter, the checks
    // below would exercise the wrong path.
    ASSERT_GT(first.size(), TranscriptText::kLaidOutAside);
    auto window = test::themedWindow(QSize(560, 400));
    auto *layout = new QVBoxLayout(window.get());
    auto *text = new TranscriptText(first);
    layout->addWidget(text);
    // Laid out on this thread: a line limit it never reaches keeps it here.
    auto *here = new TranscriptText(first, TextRole::body, 1000000, window.get());
    // Hidden and outside the layout, the reference widget takes no room in the window and is not
    // part of what is shown.
    here->hide();

    // Before it has a width it answers at once, from the length alone.
    for (int width : {320, 442, 670})
        EXPECT_GT(text->heightForWidth(width), 0);
    // The heights so far were estimates, so no layout has been made and none started. Work begins
    // once the widget is shown at a real width.
    EXPECT_EQ(text->layoutsMade(), 0);
    EXPECT_FALSE(text->isLayingOut());

    // The steps hold references to the two chats, which outlive the table. Each action starts
    // exactly one layout that should count, the last one after overtaking another.
    const struct {
        const char *step;
        std::function<void()> change;
        const QString &value;
    } steps[] = {
        {"shown", [&] { ASSERT_TRUE(test::showAndWait(window.get())); }, first},
        {"narrower", [&] { window->resize(400, 400); }, first},
        {"a new text while the lines of the old one are made",
         [&] {
             window->resize(520, 400);
             // The text has to change while the worker is still busy with the old one, otherwise
             // the step would not test that outdated lines are dropped.
             NORVASH_ASSERT_EVENTUALLY(text->isLayingOut());
             text->setText(second);
         },
         second},
    };
    int made = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        // One layout per step, and none of them here: the old text's lines,
        // if they came, are not taken.
        ++made;
        // Not laying out is no proof by itself, because the work may not have started yet. Waiting
        // for the count as well makes sure this step's layout has arrived.
        NORVASH_ASSERT_EVENTUALLY(!text->isLayingOut() && text->layoutsMade() >= made);
        // The wait accepts more layouts than expected, and this does not: old lines taken over in
        // the last step would raise the count to 4 instead of 3.
        EXPECT_EQ(text->layoutsMade(), made);
        // The width is read from the widget because the layout's margins make it narrower than the
        // window. The reference needs exactly this width for its line breaks to match.
        const int width = text->width();
        here->setText(step.value);
        here->resize(width, 400);
        EXPECT_EQ(text->heightForWidth(width), here->heightForWidth(width));
        // Twice the width needs fewer lines, so this shows that the equal heights above really
        // depend on the width.
        EXPECT_GT(text->heightForWidth(width), here->heightForWidth(width * 2));

        // Comparing the first 120 pixels is enough to catch differing breaks, fonts or label
        // formats without drawing the whole chat twice.
        const QRect top(0, 0, width, 120);
        const QImage drawn = text->grab(top).toImage();
        EXPECT_EQ(drawn, here->grab(top).toImage());
    }
}

TEST(TranscriptTextRules, AWidgetGoneWhileItsLinesAreMadeLeavesTheWorkerNothingToTouch)
{
    auto window = test::themedWindow(QSize(560, 400));
    auto *layout = new QVBoxLayout(window.get());
    // 2000 exchanges keep the worker busy long enough for the window to be destroyed in the middle
    // of the layout.
    auto *text = new TranscriptText(longChat(QStringLiteral("학교에서 있었던 일"), 2000));
    layout->addWidget(text);
    ASSERT_TRUE(test::showAndWait(window.get()));
    NORVASH_ASSERT_EVENTUALLY(text->isLayingOut());
    // Deletes the text along with its window while its lines are still being made.
    window.reset();
    // The order matters: first let the pool finish, then deliver whatever was posted to this
    // thread meanwhile. There is no expectation, as the test passes by getting through both steps
    // without touching the deleted widget.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// ---- the card against the development service

class SessionSpeakerPickerTest : public test::DevServiceAccountTest {
protected:
    // The base class comes first because the signed-in account and the service are set up there.
    // The window has to be on screen before a card is added, so that cards are laid out and can be
    // clicked.
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        window = test::themedWindow(QSize(420, 560));
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(16, 16, 16, 16);
        ASSERT_TRUE(test::showAndWait(window.get()));
    }

    void TearDown() override
    {
        // The window goes before the base class tears down: its cards hold a plain pointer to the
        // client and a callback that uses the account's scope.
        window.reset();
        DevServiceAccountTest::TearDown();
    }

    // Requires a signed-in account, since the optional scope is dereferenced unchecked.
    AccountScope scope() const { return *instance->session->scope(); }
    void sync() { runCoro(scope().syncEngine().syncForRemoteSignal()); }

    // A record and its session as an import leaves them, sent to the service,
    // and the transcript the service made of the call.
    QString addCall(const QString &captureSource, const QString &transcript)
    {
        // The ids are made up front so the session row can name its record. The record is stored
        // first, and one sync then sends both.
        RepositorySet &set = scope().repositories();
        const QString record = set.newUuid();
        const QString session = set.newUuid();
        runCoro(set.put(QStringLiteral("records"),
                        {{QStringLiteral("kind"), QStringLiteral("parent_call")},
                         {QStringLiteral("capture_source"), captureSource},
                         {QStringLiteral("occurred_at"), clock.now()},
                         {QStringLiteral("academic_year"), 2025},
                         {QStringLiteral("review_state"), QStringLiteral("draft")},
                         {QStringLiteral("ai_fields"), Json::object()},
                         {QStringLiteral("sensitive"), false},
                         {QStringLiteral("risk_flag"), false}},
                        record, false));
        runCoro(set.put(QStringLiteral("sessions"),
                        {{QStringLiteral("record_id"), record},
                         {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                         {QStringLiteral("topics"), QStringList()},
                         {QStringLiteral("source"), QStringLiteral("voice")},
                         {QStringLiteral("status"), QStringLiteral("draft_ready")},
                         {QStringLiteral("occurred_at"), clock.now()},
                         {QStringLiteral("academic_year"), 2025}},
                        session, false));
        // Both rows must have reached the service before the transcript is written onto the
        // session there. The text stays on the service's side until a later sync, and an empty
        // transcript leaves the call as not yet transcribed.
        sync();
        // The service's transcription of the call.
        if (!transcript.isEmpty())
            state->sync().writeServiceRow(scope().userId(), QStringLiteral("sessions"), session,
                                          Json{{"transcript_text", transcript.toStdString()}});
        return session;
    }

    // Reads the local database, not the service, so it shows a new transcript only after a sync. A
    // missing row and an empty column both give no value.
    std::optional<QString> localTranscript(const QString &session)
    {
        const std::optional<SqlRow> row = runCoro(scope().sharedDatabase()->selectOptional(
            QStringLiteral("SELECT transcript_text FROM sessions WHERE id = ?"), {session}));
        if (!row)
            return std::nullopt;
        return row->optionalText(QStringLiteral("transcript_text"));
    }

    // Adds a card to the window and returns it once its status has been answered, so callers can
    // check it straight away. The callback counts its run before it syncs, so a raised count does
    // not mean the new transcript is local yet.
    SessionSpeakerPickerCard *show(const QString &session, const QString &word = QStringLiteral("학부모"))
    {
        auto *card = new SessionSpeakerPickerCard(instance->client.get(), session, word, [this]() -> QCoro::Task<> {
            ++confirmedRuns;
            auto pass = scope().syncEngine().syncForRemoteSignal();
            co_await std::move(pass);
        });
        window->layout()->addWidget(card);
        // The stretch takes the spare height, so the card keeps its own.
        static_cast<QVBoxLayout *>(window->layout())->addStretch(1);
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(waitUntil([&] { return !card->isLoading(); }));
        return card;
    }

    // A null widget is recorded as a failure and ends only this helper, not the calling test.
    void tap(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Counts every request that reached the service, refused ones included, which lets a test tell
    // a failed save from one never sent.
    QList<Json> speakerRequests() const
    {
        QList<Json> bodies;
        for (const fake::FakeRequest &request : service.requests())
            if (request.method == "POST" && request.path.endsWith(QStringLiteral("/speakers")))
                bodies.append(request.json());
        return bodies;
    }

    QString snack() const { return SnackBarHost::of(window.get())->currentMessage(); }

    std::unique_ptr<QWidget> window;
    // Shared by all cards of a test, so it also counts runs caused by a second card.
    int confirmedRuns = 0;
};

// Five lines, indexes 0 to 4, with index 2 blank and a time marker at index 3. The service gives 0
// and 3 to voice-1 and 1 and 4 to voice-2.
const QString kCall = QStringLiteral("여보세요, 담임입니다.\n네 선생님 안녕하세요.\n\n--:-- 민수 요즘 어떤가요?\n잘 지내요.");

TEST_F(SessionSpeakerPickerTest, PickingTheTeacherVoiceLabelsTheTranscriptAndSyncsIt)
{
    const QString session = addCall(QStringLiteral("file_import"), kCall);
    SessionSpeakerPickerCard *card = show(session);
    ASSERT_NE(card->findChild<QWidget *>(QStringLiteral("session-speaker-picker")), nullptr);
    auto *sentence = card->findChild<KoreanWordText *>(QStringLiteral("session-speaker-sentence"));
    ASSERT_NE(sentence, nullptr);
    EXPECT_EQ(sentence->text(), QStringLiteral("목소리를 고르면 기록에 선생님·학부모가 표시돼요."));
    ASSERT_EQ(card->shownVoices().size(), 2);
    EXPECT_EQ(card->shownVoices()[0],
              (_SessionVoiceChoice{"voice-1", {"여보세요, 담임입니다.", "민수 요즘 어떤가요?"}}));
    EXPECT_EQ(card->voiceCard("voice-1")->accessibleName(), QStringLiteral("목소리 1을 선생님으로 선택"));
    // The condition is never true, so this simply lets events run for 50 ms before the picture is
    // taken.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    test::saveScreen(window.get(), QStringLiteral("session-speaker-picker"));

    tap(card->voiceCard("voice-1"));
    // Checked without waiting: the voice is marked as being saved within the click itself, which
    // is what makes the second tap below harmless.
    EXPECT_EQ(card->savingVoice(), QStringLiteral("voice-1"));
    EXPECT_TRUE(qobject_cast<TeacherVoicePreviewCard *>(card->voiceCard("voice-1"))->isSelected());
    // A second tap while the first is saved sends nothing.
    tap(card->voiceCard("voice-2"));
    ASSERT_TRUE(waitUntil([&] { return confirmedRuns == 1; }));
    ASSERT_EQ(speakerRequests().size(), 1);
    // Index 2 is a blank line: no segment and no override.
    EXPECT_EQ(speakerRequests().first(),
              Json::parse(R"({"speaker_overrides": [{"index": 0, "speaker": "T"}, {"index": 1, "speaker": "P"},
                              {"index": 3, "speaker": "T"}, {"index": 4, "speaker": "P"}]})"));
    EXPECT_TRUE(card->isShowingChangeButton());
    EXPECT_TRUE(card->shownVoices().isEmpty());
    EXPECT_EQ(card->findChild<QWidget *>(QStringLiteral("session-speaker-picker")), nullptr);
    // T is written as "선생님" and P as "상대". The blank line and the time marker are gone from the
    // rewritten text.
    const QString labelled = QStringLiteral("선생님: 여보세요, 담임입니다.\n상대: 네 선생님 안녕하세요.\n"
                                            "선생님: 민수 요즘 어떤가요?\n상대: 잘 지내요.");
    // Has to wait, because the sync that brings the text back is still running when the callback
    // has been counted.
    EXPECT_TRUE(waitUntil([&] { return localTranscript(session) == labelled; }));

    // Changing again offers the same voices; the service still knows them.
    auto *change = card->findChild<ui::phone::GhostButton *>(QStringLiteral("session-speaker-change"));
    ASSERT_NE(change, nullptr);
    // The click goes to the pressable part inside the button, not to the button widget itself.
    tap(change->pressable());
    ASSERT_EQ(card->shownVoices().size(), 2);
    tap(card->voiceCard("voice-2"));
    ASSERT_TRUE(waitUntil([&] { return confirmedRuns == 2; }));
    // Each label is the opposite of the first result: the new choice replaces the earlier one and
    // adds no second label to the lines.
    const QString swapped = QStringLiteral("상대: 여보세요, 담임입니다.\n선생님: 네 선생님 안녕하세요.\n"
                                           "상대: 민수 요즘 어떤가요?\n선생님: 잘 지내요.");
    EXPECT_TRUE(waitUntil([&] { return localTranscript(session) == swapped; }));

    // A fresh card reads the confirmation from the status.
    SessionSpeakerPickerCard *again = show(session);
    EXPECT_TRUE(again->isShowingChangeButton());
}

TEST_F(SessionSpeakerPickerTest, AFailedSaveTellsWhyAndTheVoicesTakeTapsAgain)
{
    const QString session = addCall(QStringLiteral("share_import"), kCall);
    SessionSpeakerPickerCard *card = show(session, QStringLiteral("학생"));
    // The particle follows the word: "학생" ends in a consonant and takes "이", while "학부모" in the
    // previous test ends in a vowel and takes "가".
    EXPECT_EQ(card->findChild<KoreanWordText *>(QStringLiteral("session-speaker-sentence"))->text(),
              QStringLiteral("목소리를 고르면 기록에 선생님·학생이 표시돼요."));
    // The refusal stays in place for the rest of the test, so the second tap fails as well and the
    // callback never runs.
    service.onJson("POST", QStringLiteral("/sessions/{id}/speakers"), 503,
                   Json{{"code", "unavailable"}, {"message", "점검 중"}});
    tap(card->voiceCard("voice-2"));
    ASSERT_TRUE(waitUntil([&] { return !card->savingVoice(); }));
    // The text comes from the status 503; the message sent by the service is not shown.
    EXPECT_EQ(snack(), QStringLiteral("서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."));
    EXPECT_FALSE(card->isShowingChangeButton());
    EXPECT_EQ(confirmedRuns, 0);
    tap(card->voiceCard("voice-1"));
    // The second request proves that the voices accept taps again. Waiting for the saving mark to
    // clear too lets that answer arrive before the last check.
    ASSERT_TRUE(waitUntil([&] { return speakerRequests().size() == 2 && !card->savingVoice(); }));
    EXPECT_EQ(confirmedRuns, 0);
}

TEST_F(SessionSpeakerPickerTest, NoCardWithoutAChoiceToMake)
{
    // Four reasons for no picker: a call that was not imported, a single line and so a single
    // voice, a call without a transcript, and a session the service does not know.
    const QString recorded = addCall(QStringLiteral("recording"), kCall);
    const QString oneVoice = addCall(QStringLiteral("file_import"), QStringLiteral("혼자 말하는 녹음입니다."));
    const QString notReady = addCall(QStringLiteral("file_import"), QString());
    for (const QString &session : {recorded, oneVoice, notReady, QStringLiteral("no-such-session")}) {
        SessionSpeakerPickerCard *card = show(session);
        EXPECT_TRUE(card->shownVoices().isEmpty());
        EXPECT_FALSE(card->isShowingChangeButton());
        // The card stays in the layout but asks for no height, so it leaves no gap.
        EXPECT_EQ(card->sizeHint().height(), 0);
    }
    // Even the unknown session, whose status cannot be loaded, is passed over in silence.
    EXPECT_FALSE(SnackBarHost::of(window.get())->isShowingSnack());

    // Three voices: only the first two (by first appearance) are offered.
    const QString three = QStringLiteral("three-voices");
    Json segments = Json::array();
    // The voices appear as c, a, b, a. Sorting by name would offer a and b, and sorting by number
    // of utterances would put a first; the expected pair is c, then a.
    for (const auto &[index, voice] : {std::pair{0, "c"}, {1, "a"}, {2, "b"}, {3, "a"}})
        segments.push_back(Json{{"index", index}, {"text", "말"}, {"speaker", "U"}, {"voice", voice}});
    // This handler takes over the status route for every session, so ids other than the made-up
    // one are passed on to the usual answer. The later switch to oneVoice depends on that.
    service.on("GET", QStringLiteral("/sessions/{id}/status"), [this, segments](const fake::FakeRequest &request) {
        if (request.params.value(QStringLiteral("id")) == QLatin1String("three-voices"))
            return fake::FakeResponse::json(200, Json{{"session_status", "draft_ready"},
                                                      {"jobs", Json::array()},
                                                      {"transcript_segments", segments},
                                                      {"speaker_pick_available", true},
                                                      {"speakers_confirmed", false}});
        return state->sessionSpeakers().importedCallStatus(request).value_or(fake::FakeResponse::empty(404));
    });
    SessionSpeakerPickerCard *card = show(three);
    ASSERT_EQ(card->shownVoices().size(), 2);
    EXPECT_EQ(card->shownVoices()[0].voice, QStringLiteral("c"));
    EXPECT_EQ(card->shownVoices()[1].voice, QStringLiteral("a"));

    // Another session id starts over with that session's status.
    card->setSessionId(oneVoice);
    EXPECT_TRUE(card->shownVoices().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !card->isLoading(); }));
    EXPECT_TRUE(card->shownVoices().isEmpty());
}

TEST_F(SessionSpeakerPickerTest, ACardGoneBeforeTheAnswerRunsNothing)
{
    const QString session = addCall(QStringLiteral("file_import"), kCall);
    SessionSpeakerPickerCard *card = show(session);
    tap(card->voiceCard("voice-1"));
    // Deleted right after the tap, without returning to the event loop, so the answer cannot have
    // been handled yet.
    delete card;
    // The changed text on the service shows that the save went through although the card is gone.
    // Without this wait, a count of zero could just mean that nothing had happened yet.
    ASSERT_TRUE(waitUntil([&] { return state->sync().serviceRow(scope().userId(), QStringLiteral("sessions"), session)
                                           ->at("transcript_text") != Json(kCall.toStdString()); }));
    // Leaves the answer 100 ms to come back, so a callback run by mistake would be counted.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(confirmedRuns, 0);
}

TEST_F(SessionSpeakerPickerTest, RecordingServiceStatusOfAnImportedCallCarriesAStandInTranscript)
{
    // As the development service program mounts it: the recording service
    // answers the status and the imported call's speakers are added to it.
    fake::FakeRecordingService recordings(service);
    recordings.statusExtras = [this](const fake::FakeRequest &request, Json &status) {
        state->sessionSpeakers().addToRecordingStatus(request, status);
    };
    // Both calls start without a transcript, so any segments seen later must have been supplied by
    // the service.
    const QString call = addCall(QStringLiteral("file_import"), QString());
    const QString recorded = addCall(QStringLiteral("recording"), QString());
    // Queued statuses are handed out one per fetch: the first fetch of the call sees it still
    // processing, the second sees it transcribed.
    recordings.queueStatus(call, fake::FakeRecordingService::processingStatus());
    recordings.queueStatus(call, fake::FakeRecordingService::processingStatus(QStringLiteral("transcribed")));
    recordings.setStatus(recorded, fake::FakeRecordingService::processingStatus(QStringLiteral("transcribed")));

    PipelineStatus status = runCoro(instance->client->fetchSessionStatus(call));
    EXPECT_FALSE(status.speakerPickAvailable);
    EXPECT_TRUE(status.transcriptSegments.isEmpty());
    status = runCoro(instance->client->fetchSessionStatus(call));
    EXPECT_TRUE(status.speakerPickAvailable);
    EXPECT_FALSE(status.speakersConfirmed);
    ASSERT_EQ(status.transcriptSegments.size(), 4);
    EXPECT_EQ(status.transcriptSegments[0].voice, QStringLiteral("voice-1"));
    EXPECT_EQ(status.transcriptSegments[1].voice, QStringLiteral("voice-2"));
    // The transcript reaches the program as the session's text.
    sync();
    // Four lines for the four segments: the stored text and the status describe the same
    // transcript.
    EXPECT_EQ(localTranscript(call)->split(QLatin1Char('\n')).size(), 4);

    // The counterpart: the recorded call is transcribed as well, so only its capture source can
    // keep the speakers out of its status.
    const PipelineStatus other = runCoro(instance->client->fetchSessionStatus(recorded));
    EXPECT_FALSE(other.speakerPickAvailable);
    EXPECT_TRUE(other.transcriptSegments.isEmpty());
}

TEST_F(SessionSpeakerPickerTest, ServiceRefusesWhatItCannotApply)
{
    const QString recorded = addCall(QStringLiteral("recording"), kCall);
    // Two spaces are not an empty string, so addCall does write them to the service, which must
    // still treat the blank text as not ready.
    const QString notReady = addCall(QStringLiteral("file_import"), QStringLiteral("  "));
    const QString call = addCall(QStringLiteral("file_import"), kCall);
    // The transcript of the valid call has indexes 0 to 4, so 5 is just past the end and -1 just
    // before the start. "U" is the mark of an undecided speaker and cannot be assigned.
    const struct {
        QString session;
        QMap<int, QString> overrides;
        int status;
        const char *code;
    } cases[] = {
        {recorded, {{0, "T"}}, 422, "speakers_not_applicable"},
        {notReady, {{0, "T"}}, 409, "transcript_not_ready"},
        {call, {{5, "T"}}, 422, "invalid_speaker_overrides"},
        {call, {{-1, "T"}}, 422, "invalid_speaker_overrides"},
        {call, {{0, "U"}}, 422, "invalid_speaker_overrides"},
        {QStringLiteral("missing"), {{0, "T"}}, 404, "session_not_found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Returning normally is the failure here; the expected path is the exception, whose status
        // and code are then compared.
        try {
            runCoro(instance->client->confirmSessionSpeakers(c.session, c.overrides));
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
        }
    }
    // Nothing was stored.
    const PipelineStatus status = runCoro(instance->client->fetchSessionStatus(call));
    // After three refused attempts the call is still unconfirmed and still offers the choice.
    EXPECT_FALSE(status.speakersConfirmed);
    EXPECT_TRUE(status.speakerPickAvailable);
}

} // namespace
} // namespace norvash
