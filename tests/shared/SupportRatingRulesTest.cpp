// The rating page's derived values and labels, as tables: which questions
// are answered, when a revision is unsaved, when the teacher's own questions
// are complete, the procedure text, the AI notice and the history lines.
#include "shared/supportrating/SupportRatingScreenState.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Builds either kind of type. The ordinary one carries questions numbered 1 to 3; the
// teacher-supplied one keeps its list empty, so any question a test sees for it must have come
// from the rating.
SupportRatingTypeDto rulesType(bool teacherSupplied)
{
    SupportRatingTypeDto type;
    type.key = teacherSupplied ? QStringLiteral("other") : QStringLiteral("learning");
    type.name = teacherSupplied ? QStringLiteral("기타 지원") : QStringLiteral("학습 지원");
    type.teacherSuppliedQuestions = teacherSupplied;
    if (!teacherSupplied)
        type.questions = {{1, QStringLiteral("가")}, {2, QStringLiteral("나")}, {3, QStringLiteral("다")}};
    return type;
}

// A rating of the three-question type after the AI opinion.
_SupportRatingScreenState rulesRevealed(std::optional<QList<qint64>> original, std::optional<QList<qint64>> revised,
                                        QMap<qint64, qint64> answers)
{
    _SupportRatingScreenState state;
    state.selectedType = rulesType(false);
    SupportRatingDto rating;
    rating.id = QStringLiteral("r1");
    rating.status = QStringLiteral("ai_revealed");
    rating.teacherOriginal = std::move(original);
    rating.teacherRevised = std::move(revised);
    // An empty opinion is enough here, because the rule under test asks whether one is present and
    // not what it says.
    rating.ai = SupportRatingAiDto{};
    state.rating = rating;
    // Answers are keyed by question number from 1, while the saved lists go by position, so the
    // answer to question 3 is compared with entry 2 of a list.
    state.answers = std::move(answers);
    return state;
}

TEST(SupportRatingRulesTest, QuestionsComeFromTheTypeOrFromTheTeachersList)
{
    _SupportRatingScreenState state;
    EXPECT_TRUE(state._questions().isEmpty());

    state.selectedType = rulesType(false);
    EXPECT_EQ(state._questions().size(), 3);
    EXPECT_EQ(state._questions().at(2).prompt, QStringLiteral("다"));

    state.selectedType = rulesType(true);
    EXPECT_TRUE(state._questions().isEmpty()) << "no rating yet";
    state.rating = SupportRatingDto{};
    EXPECT_TRUE(state._questions().isEmpty()) << "a rating without questions";
    // The teacher's questions are stored as bare texts. Their item numbers come from the position
    // in the list, starting at 1.
    state.rating->otherQuestions = QStringList{QStringLiteral("손을 든다"), QStringLiteral("줄을 선다")};
    const QList<SupportRatingQuestionDto> questions = state._questions();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.at(0).itemNo, 1);
    EXPECT_EQ(questions.at(1).itemNo, 2);
    EXPECT_EQ(questions.at(1).prompt, QStringLiteral("줄을 선다"));
}

TEST(SupportRatingRulesTest, AnUnsavedRevisionIsADifferenceFromTheLastSavedAnswers)
{
    const QList<qint64> first{1, 2, 3};
    // The revision, once there is one, replaces the first answers as the base of comparison.
    // Against 2, 2, 3 the answers 2, 2, 3 are saved, and going back to 1, 2, 3 counts as a new
    // change.
    const QList<qint64> revised{2, 2, 3};
    struct Case {
        const char *name;
        _SupportRatingScreenState state;
        bool unsaved;
    };
    // Question 1 is answered 0 where 1 was saved, here and in the next states. The answers do
    // differ, so a false result can come only from the missing opinion, the closed status or the
    // missing rating.
    _SupportRatingScreenState noAi = rulesRevealed(first, std::nullopt, {{1, 0}, {2, 2}, {3, 3}});
    noAi.rating->ai.reset();
    _SupportRatingScreenState confirmed = rulesRevealed(first, std::nullopt, {{1, 0}, {2, 2}, {3, 3}});
    confirmed.rating->status = QStringLiteral("confirmed");
    _SupportRatingScreenState noRating = rulesRevealed(first, std::nullopt, {{1, 0}, {2, 2}, {3, 3}});
    noRating.rating.reset();
    // Answers 1 and 2 match the two saved entries, so the true result rests on question 3 alone.
    // Having no saved entry counts as a difference and must not lead to a read past the end of the
    // list.
    _SupportRatingScreenState shortBase = rulesRevealed(QList<qint64>{1, 2}, std::nullopt, {{1, 1}, {2, 2}, {3, 3}});
    const Case cases[] = {
        {"no rating", noRating, false},
        {"no AI opinion", noAi, false},
        {"confirmed", confirmed, false},
        {"no saved answers", rulesRevealed(std::nullopt, std::nullopt, {{1, 0}, {2, 2}, {3, 3}}), false},
        {"same as the first answers", rulesRevealed(first, std::nullopt, {{1, 1}, {2, 2}, {3, 3}}), false},
        {"one differs from the first answers", rulesRevealed(first, std::nullopt, {{1, 1}, {2, 2}, {3, 0}}), true},
        {"same as the revision, not the first", rulesRevealed(first, revised, {{1, 2}, {2, 2}, {3, 3}}), false},
        {"back to the first after a revision", rulesRevealed(first, revised, {{1, 1}, {2, 2}, {3, 3}}), true},
        {"not every question answered", rulesRevealed(first, std::nullopt, {{1, 0}, {2, 2}}), false},
        {"a question past the saved list", shortBase, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.state._hasUnsavedRevision(), c.unsaved) << c.name;
}

TEST(SupportRatingRulesTest, TheTeachersQuestionsAreReadyWhenNameAndAllFiveAreWritten)
{
    const QStringList five{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5")};
    QStringList blankFourth = five;
    // An ideographic space and a byte-order mark must both count as blank. Qt does not class the
    // mark as a space, so plain trimming would leave it behind and the question would look
    // written.
    blankFourth[3] = QStringLiteral(" \u3000\uFEFF");
    struct Case {
        const char *name;
        QString supportName;
        QStringList questions;
        bool ready;
    };
    const Case cases[] = {
        {"all written", QStringLiteral("손 떨림"), five, true},
        {"blank name", QStringLiteral("  "), five, false},
        {"name of a byte-order mark", QStringLiteral("\uFEFF"), five, false},
        {"one question blank", QStringLiteral("손 떨림"), blankFourth, false},
        {"four questions", QStringLiteral("손 떨림"), five.mid(0, 4), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_SupportRatingScreenState::_otherReady(c.supportName, c.questions), c.ready) << c.name;
}

TEST(SupportRatingRulesTest, ProcedureTextFollowsTheRefusalThenTheTypeThenTheKey)
{
    SupportRatingCatalogDto catalog;
    catalog.messages.insert(QStringLiteral("g_urgent"), QStringLiteral("절차를 따라 주세요."));
    catalog.messages.insert(QStringLiteral("g_type"), QStringLiteral("유형 안내"));
    struct Case {
        const char *name;
        std::optional<Json> detail;
        std::optional<QString> typeKey;
        QString text;
    };
    // The refusal's own key wins, then the type's, then nothing. A number as key, or a detail that
    // is a bare text, is passed over as if no key had been sent. A key the catalogue does not know
    // is shown as it is, so the teacher still sees something.
    const Case cases[] = {
        {"the refusal's key", Json{{"guidance_key", "g_urgent"}}, QStringLiteral("g_type"),
         QStringLiteral("절차를 따라 주세요.")},
        {"no key in the refusal: the type's", Json::object(), QStringLiteral("g_type"), QStringLiteral("유형 안내")},
        {"a key that is not a text", Json{{"guidance_key", 3}}, QStringLiteral("g_type"), QStringLiteral("유형 안내")},
        {"a detail that is not an object", Json("g_urgent"), QStringLiteral("g_type"), QStringLiteral("유형 안내")},
        {"a key without a message", Json{{"guidance_key", "g_unknown"}}, std::nullopt, QStringLiteral("g_unknown")},
        {"no key at all", std::nullopt, std::nullopt, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(supportRatingProcedureText(catalog, supportRatingProcedureKey(c.detail, c.typeKey)), c.text) << c.name;
    EXPECT_EQ(supportRatingProcedureText(std::nullopt, QStringLiteral("g_urgent")), QStringLiteral("g_urgent"));
}

TEST(SupportRatingRulesTest, AiNoticeLinesKeepTheirOrderAndSkipUnknownKeys)
{
    SupportRatingCatalogDto catalog;
    catalog.messages = {{QStringLiteral("low"), QStringLiteral("하한")},
                        {QStringLiteral("c1"), QStringLiteral("주의 1")},
                        {QStringLiteral("c2"), QStringLiteral("주의 2")}};
    SupportRatingAiDto ai;
    ai.lowerBoundCopyKey = QStringLiteral("low");
    // c2 stands before c1, against the sorted order of the message map, so the expected lines
    // prove that the opinion's own order is kept. The unknown key between them leaves no gap.
    ai.cautionKeys = {QStringLiteral("c2"), QStringLiteral("missing"), QStringLiteral("c1")};
    // The sentence for skipped checks is fixed text, not a catalogue message, and comes after the
    // cautions.
    ai.verifySkipped = true;
    EXPECT_EQ(supportRatingAiNoticeLines(catalog, ai),
              (QStringList{QStringLiteral("하한"), QStringLiteral("주의 2"), QStringLiteral("주의 1"),
                           QStringLiteral("일부 기록은 자동 확인을 건너뛰었어요.")}));
    SupportRatingAiDto none;
    none.lowerBoundCopyKey = QStringLiteral("unknown");
    EXPECT_TRUE(supportRatingAiNoticeLines(catalog, none).isEmpty());
}

TEST(SupportRatingRulesTest, HistoryRowsNameTheSupportAndTheDayOfConfirmation)
{
    SupportRatingCatalogDto catalog;
    catalog.types = {rulesType(false), rulesType(true)};
    // The day is passed in and not read from the clock, so the year rule stays testable: 5 March
    // 2026 is written without its year, 3 November 2024 with it.
    const QDate today(2026, 6, 1);
    const auto row = [](const char *typeKey, std::optional<QString> name, std::optional<QString> result,
                        std::optional<QDateTime> approved) {
        SupportRatingHistoryDto history;
        history.id = QStringLiteral("h");
        history.typeKey = QString::fromLatin1(typeKey);
        history.otherName = std::move(name);
        history.result = std::move(result);
        history.approvedAt = std::move(approved);
        return history;
    };
    const QDateTime march5 = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    const QDateTime lastYear = QDateTime(QDate(2024, 11, 3), QTime(10, 0));
    struct Case {
        const char *name;
        SupportRatingHistoryDto row;
        QString title;
        QString detail;
    };
    // The title is the trimmed custom name, else the type's name, else the raw key. The detail
    // joins the result's label and the day, leaving out what is missing: an unknown result without
    // a date gives an empty text.
    const Case cases[] = {
        {"this year", row("learning", std::nullopt, QStringLiteral("observe_more"), march5), QStringLiteral("학습 지원"),
         QStringLiteral("더 지켜보기 · 3월 5일 확정")},
        {"another year", row("learning", std::nullopt, QStringLiteral("not_applicable"), lastYear),
         QStringLiteral("학습 지원"), QStringLiteral("해당 없음 · 2024년 11월 3일 확정")},
        {"a custom support by its name", row("other", QStringLiteral(" 손 떨림 "), std::nullopt, march5),
         QStringLiteral("손 떨림"), QStringLiteral("3월 5일 확정")},
        {"a blank custom name", row("other", QStringLiteral(" "), QStringLiteral("unknown"), std::nullopt),
         QStringLiteral("기타 지원"), QString()},
        {"a type gone from the catalogue", row("retired", std::nullopt, QStringLiteral("observe_more"), std::nullopt),
         QStringLiteral("retired"), QStringLiteral("더 지켜보기")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(supportRatingHistoryTitle(catalog, c.row), c.title) << c.name;
        EXPECT_EQ(supportRatingHistoryDetail(c.row, today), c.detail) << c.name;
    }
}

} // namespace
