// The status and headline rules of a record, outside and inside a card, the
// stalled-import test, the near-sameness of body and summary, and the text
// pieces a card is made of.
#include "shared/records/CoreRecordCard.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "shared/records/RecordPresentation.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Fixed starting time for the virtual clocks, so ages in the cases are exact offsets and do not
// depend on when the tests run.
const QDateTime kNow(QDate(2025, 3, 12), QTime(10, 0));

// Gives the least a record needs, one hour old. That is past the thirty-minute import limit, so a
// document or chat case that should still be in progress has to set a later occurredAt itself.
RecordQueryItem recordPresentationItem(RecordKind kind)
{
    RecordQueryItem value;
    value.id = QStringLiteral("r1");
    value.kind = kind;
    value.occurredAt = kNow.addSecs(-3600);
    return value;
}

// Each row changes a bare record and is checked through four calls, so the status inside a card,
// the status outside it, the headline and the question whether the headline is a status cannot
// drift apart.
TEST(RecordPresentationTest, StatusAndHeadlineInAndOutsideACard)
{
    // This clock is never advanced; age is varied through occurredAt instead.
    VirtualClock clock(kNow);
    const QString phone = QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요");
    struct Case {
        const char *name;
        std::function<void(RecordQueryItem &)> setUp;
        RecordKind kind;
        // nullopt means that no status applies and the record's own text is shown. The text inside
        // a card can be longer, because some states add a hint to tap or to check back there.
        std::optional<QString> inCard;
        std::optional<QString> outside;
        // The headline outside a card when there is no status.
        QString headline = QString();
    };
    // Several rows set two competing fields to fix which one wins. For imports age decides: a
    // document 5 minutes old is still being organised, while a chat 31 minutes old has failed.
    const QList<Case> cases{
        {"waiting for the phone, even with a body",
         [](RecordQueryItem &i) {
             // The body is set on purpose: waiting for the phone outranks text that already
             // exists.
             i.recordingState = QStringLiteral("awaiting_phone");
             i.body = QStringLiteral("이미 있는 본문");
         },
         RecordKind::parentCall, phone, phone},
        {"outbox transcribing", [](RecordQueryItem &i) { i.recordingState = QStringLiteral("transcribing"); },
         RecordKind::counselStudent, QStringLiteral("받아쓰는 중"), QStringLiteral("받아쓰는 중")},
        {"session transcribing with a body",
         [](RecordQueryItem &i) {
             // A session that is transcribing also hides an existing body, unlike the
             // transcribe_only pipeline below, where a body ends the status.
             i.sessionStatus = QStringLiteral("transcribing");
             i.body = QStringLiteral("본문");
         },
         RecordKind::counselStudent, QStringLiteral("받아쓰는 중"), QStringLiteral("받아쓰는 중")},
        {"transcribe-only failed",
         [](RecordQueryItem &i) {
             // Failure in this pipeline has its own wording about turning speech into text. The
             // same failed status without the pipeline gives the general message, as a later row
             // shows.
             i.sessionPipeline = QStringLiteral("transcribe_only");
             i.sessionStatus = QStringLiteral("failed");
         },
         RecordKind::parentCall, QStringLiteral("글로 바꾸지 못했어요 · 눌러서 확인"), QStringLiteral("글로 바꾸지 못했어요")},
        {"transcribe-only running", [](RecordQueryItem &i) { i.sessionPipeline = QStringLiteral("transcribe_only"); },
         RecordKind::parentCall, QStringLiteral("받아쓰는 중"), QStringLiteral("받아쓰는 중")},
        {"transcribe-only with a body shows the body",
         [](RecordQueryItem &i) {
             // Outer whitespace is dropped and inner runs shrink to one space, so the two line
             // breaks between the words become a single blank in the headline.
             i.sessionPipeline = QStringLiteral("transcribe_only");
             i.body = QStringLiteral("  통화\n\n내용  ");
         },
         RecordKind::parentCall, std::nullopt, std::nullopt, QStringLiteral("통화 내용")},
        {"summary wins over the body",
         [](RecordQueryItem &i) {
             // The summary is trimmed as well, so the blanks around it do not reach the headline.
             i.body = QStringLiteral("긴 본문");
             i.summary = QStringLiteral(" 요약 ");
         },
         RecordKind::observation, std::nullopt, std::nullopt, QStringLiteral("요약")},
        {"extraction summary without an own summary",
         [](RecordQueryItem &i) { i.extractionSummary = QStringLiteral("AI 요약"); }, RecordKind::observation,
         std::nullopt, std::nullopt, QStringLiteral("AI 요약")},
        {"own empty summary hides the extraction summary",
         [](RecordQueryItem &i) {
             // Assigning an empty string differs from leaving the summary unset. Unset lets the
             // extraction summary through, as in the row above; set but empty blocks it, and the
             // headline falls back to the body.
             i.summary = QString();
             i.extractionSummary = QStringLiteral("AI 요약");
             // The no-break space and U+FEFF both come out as ordinary spaces. QChar::isSpace()
             // does not count U+FEFF as a space, so plain Qt simplification would leave it in.
             i.body = QStringLiteral("본문\u00a0그대로\uFEFF끝");
         },
         RecordKind::observation, std::nullopt, std::nullopt, QStringLiteral("본문 그대로 끝")},
        {"document still being organised", [](RecordQueryItem &i) { i.occurredAt = kNow.addSecs(-5 * 60); },
         RecordKind::document,
         QStringLiteral("정리 중 · 끝나면 여기서 확인해요"), QStringLiteral("정리 중")},
        {"chat import stalled",
         [](RecordQueryItem &i) { i.occurredAt = kNow.addSecs(-31 * 60); }, RecordKind::parentChat,
         QStringLiteral("정리하지 못했어요 · 눌러서 확인"), QStringLiteral("정리하지 못했어요")},
        {"session failed", [](RecordQueryItem &i) { i.sessionStatus = QStringLiteral("failed"); },
         RecordKind::counselStudent, QStringLiteral("정리하지 못했어요 · 눌러서 확인"), QStringLiteral("정리하지 못했어요")},
        {"draft ready", [](RecordQueryItem &i) { i.sessionStatus = QStringLiteral("draft_ready"); },
         RecordKind::observation, QStringLiteral("검토 대기 · 눌러서 확인"), QStringLiteral("검토 대기")},
        {"pending import", [](RecordQueryItem &i) { i.hasPendingImport = true; }, RecordKind::voiceMemo,
         QStringLiteral("정리 중"), QStringLiteral("정리 중")},
        {"session still recording", [](RecordQueryItem &i) { i.sessionStatus = QStringLiteral("recording"); },
         RecordKind::counselParent, QStringLiteral("정리 중"), QStringLiteral("정리 중")},
        {"confirmed session without content",
         [](RecordQueryItem &i) {
             // A confirmed session with no text counts as finished and empty, not as in progress.
             // The pipeline is set to a value other than transcribe_only, which without a body
             // would read as still transcribing.
             i.sessionStatus = QStringLiteral("confirmed");
             i.sessionPipeline = QStringLiteral("counsel");
         },
         RecordKind::observation, QStringLiteral("내용 없음"), QStringLiteral("내용 없음")},
        {"every optional field absent", [](RecordQueryItem &) {}, RecordKind::observation, QStringLiteral("내용 없음"),
         QStringLiteral("내용 없음")},
        {"wire values compare exactly",
         [](RecordQueryItem &i) {
             // Neither spelling matches its lower-case value, so the phone and draft messages stay
             // away. The unmatched session status then falls into the general in-progress text,
             // the same as for "recording".
             i.recordingState = QStringLiteral("Awaiting_Phone");
             i.sessionStatus = QStringLiteral("DRAFT_READY");
         },
         RecordKind::observation, QStringLiteral("정리 중"), QStringLiteral("정리 중")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row keeps fields set by one case from leaking into the next.
        RecordQueryItem value = recordPresentationItem(c.kind);
        c.setUp(value);
        // nullopt as the second argument means no override, so the record's own body is used.
        EXPECT_EQ(_recordStatus(value, std::nullopt, true, clock), c.inCard);
        EXPECT_EQ(_recordStatus(value, std::nullopt, false, clock), c.outside);
        EXPECT_EQ(recordHeadlineIsStatus(value, clock), c.outside.has_value());
        // Outside a card the status itself becomes the headline; the row's headline text counts
        // only where there is no status.
        EXPECT_EQ(recordHeadline(value, clock), c.outside ? *c.outside : c.headline);
    }
}

// Uses the transcribe_only pipeline because there the status depends on whether a body exists,
// which makes the override's effect visible.
TEST(RecordPresentationTest, BodyOverrideStandsForTheBody)
{
    VirtualClock clock(kNow);
    RecordQueryItem value = recordPresentationItem(RecordKind::counselStudent);
    value.sessionPipeline = QStringLiteral("transcribe_only");
    // The record has no body, yet the override text is enough to end the transcribing status.
    EXPECT_EQ(_recordStatus(value, QStringLiteral("저장된 상담 글"), true, clock), std::nullopt);
    value.body = QStringLiteral("본문");
    // An empty override is still an override: it hides the body set just above, and the status
    // returns. Only nullopt falls back to the record's body.
    EXPECT_EQ(_recordStatus(value, QString(), true, clock), QStringLiteral("받아쓰는 중"));
}

TEST(RecordPresentationTest, ImportStallsStrictlyAfterThirtyMinutes)
{
    VirtualClock clock(kNow);
    RecordQueryItem value = recordPresentationItem(RecordKind::document);
    // Exactly on the limit, which still counts as in progress.
    value.occurredAt = kNow.addSecs(-30 * 60);
    EXPECT_FALSE(importStalled(value, clock));
    EXPECT_EQ(recordHeadline(value, clock), QStringLiteral("정리 중"));
    // The record stays as it is and the clock moves, making it 31 minutes old. Both the test and
    // the headline have to switch, so they must read the same clock.
    clock.advance(1min);
    EXPECT_TRUE(importStalled(value, clock));
    EXPECT_EQ(recordHeadline(value, clock), QStringLiteral("정리하지 못했어요"));

    // The copies below start from the stalled record and change one field each, so a false result
    // can only come from that field: a pending import, an extraction summary, or a kind that is
    // not imported.
    RecordQueryItem pending = value;
    pending.hasPendingImport = true;
    EXPECT_FALSE(importStalled(pending, clock));
    RecordQueryItem summarised = value;
    summarised.extractionSummary = QStringLiteral("요약");
    EXPECT_FALSE(importStalled(summarised, clock));
    RecordQueryItem observation = value;
    observation.kind = RecordKind::observation;
    EXPECT_FALSE(importStalled(observation, clock));
}

// Covers exact matches after spaces and punctuation are dropped, close matches, and texts with
// nothing left. Blanks against an ellipsis count as the same because both reduce to nothing, while
// real text against an empty string does not. Two extra syllables after eleven are still near
// enough.
TEST(RecordPresentationTest, NearlySameIgnoresSpacesAndPunctuation)
{
    const struct {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"오늘 수업에서 발표를 잘했다.", "오늘수업에서, 발표를 잘했다!", true},
        {"가", "나", false},
        {"", "", true},
        {"   ", "…", true},
        {"본문", "", false},
        {"민수가 친구를 도와주었다", "민수가 친구를 도와주었다고 함", true},
        {"민수가 친구를 도와주었다", "수학 시험 점수가 올랐다", false},
        // Full-width and CJK punctuation are punctuation too.
        {"「좋아요」", "좋아요！", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(_nearlySame(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same);
    }
}

// Runs are pairs of start and length. Matching is case-sensitive and does not overlap: in "aaa"
// the match at 0 uses two letters, and the one left is too short for another. The query " 하늘 " is
// trimmed first and is found at 1 and 7. A blank or absent query marks nothing.
TEST(RecordPresentationTest, HighlightsEveryOccurrenceOfTheTrimmedQuery)
{
    const TextStyle style;
    const struct {
        const char *text;
        std::optional<QString> query;
        QList<std::pair<qsizetype, qsizetype>> runs;
    } cases[] = {
        {"abab", QStringLiteral("ab"), {{0, 2}, {2, 2}}},
        {"abab", QStringLiteral("AB"), {}},
        {"aaaa", QStringLiteral("aa"), {{0, 2}, {2, 2}}},
        {"aaa", QStringLiteral("aa"), {{0, 2}}},
        {"김하늘 · 이하늘", QStringLiteral(" 하늘 "), {{1, 2}, {7, 2}}},
        {"abab", QStringLiteral("   "), {}},
        {"abab", std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const _HighlightedText text(QString::fromUtf8(c.text), c.query, style, 2);
        EXPECT_EQ(text.boldRuns(), c.runs);
    }
}

TEST(RecordPresentationTest, MarkupInABodyIsShownAsText)
{
    RecordQueryItem value = recordPresentationItem(RecordKind::observation);
    value.body = QStringLiteral("<b>x</b>");
    CoreRecordCard card(value, [] {});
    // The card is never shown, so it is given by hand the height it asks for at this width.
    card.resize(360, card.heightForWidth(360));
    const auto *headline = card.findChild<_HighlightedText *>(QStringLiteral("record-card-headline"));
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), QStringLiteral("<b>x</b>"));
    // Neither the tags nor the missing query produce bold text.
    EXPECT_TRUE(headline->boldRuns().isEmpty());
    // Drawn as text: the tags take room on the line.
    const int tagged = _HighlightedText::lineCount(QStringLiteral("<b>x</b>"), TextStyle(), 20, 10);
    // Style and limits are equal in both calls, so the extra lines can come only from the tags:
    // eight characters against one.
    EXPECT_GT(tagged, _HighlightedText::lineCount(QStringLiteral("x"), TextStyle(), 20, 10));
}

// Command stands for Qt::MetaModifier here. Any of Shift, Control or Alt beside it cancels the
// shortcut, while the keypad flag is ignored.
TEST(RecordPresentationTest, CommandASelectsTheWholeField)
{
    struct Case {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        bool selects;
    };
    const Case cases[] = {
        {"command", Qt::MetaModifier, true},
        {"command with shift", Qt::MetaModifier | Qt::ShiftModifier, false},
        {"command with control", Qt::MetaModifier | Qt::ControlModifier, false},
        {"command with alt", Qt::MetaModifier | Qt::AltModifier, false},
        {"keypad flag is no modifier", Qt::MetaModifier | Qt::KeypadModifier, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new field for each case, so a selection left by one cannot make the next one pass.
        auto *line = new QLineEdit(QStringLiteral("학생 이름 검색"));
        MacSelectAllShortcut wrapper(line);
        wrapper.show();
        line->setFocus();
        // Placing the cursor leaves nothing selected, so a full selection afterwards must come
        // from the key press.
        line->setCursorPosition(2);
        QTest::keyClick(line, Qt::Key_A, c.modifiers);
        // A partial selection counts as not selected.
        EXPECT_EQ(!line->selectedText().isEmpty() && line->selectedText() == line->text(), c.selects);
        // The shortcut does not type.
        if (c.selects) {
            // Had the key also been typed, the letter would have replaced the selected text.
            EXPECT_EQ(line->text(), QStringLiteral("학생 이름 검색"));
        }
    }

    // The same wrapper has to work on a multi-line editor, across its line break.
    auto *editor = new QPlainTextEdit(QStringLiteral("첫 줄\n둘째 줄"));
    MacSelectAllShortcut wrapper(editor);
    wrapper.show();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::MetaModifier);
    // QTextCursor reports a paragraph break in selected text as U+2029 and not as a newline.
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("첫 줄\u2029둘째 줄"));
}

} // namespace
} // namespace norvash
