/*
 * Checks how JSON answers become settings, subjects, AI formats and topic suggestions, and how
 * subjects and formats are written back. Tests parse literal text with test::jsonText, pass it to
 * a fromJson and compare the result or expect a TypeException. They share no state, so their order
 * does not matter.
 */
#include "api/AiFormat.h"
#include "api/RecordSettingsDto.h"

#include "core/Errors.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Some odd input is tolerated: the grade 2.0 reads as the integer 2, the number 3 among the
// creative areas is skipped, null identifiers become an empty list, and the unknown key extra has
// no effect.
TEST(RecordSettingsDtoTest, ReadsAFullAnswer)
{
    const RecordSettingsDto settings = RecordSettingsDto::fromJson(test::jsonText(R"({
        "class_id": "c-1", "academic_year": 2026, "grade": 2.0, "school_level": "high",
        "subjects": [{"id": "s1", "name": "국어", "kind": "general", "free_semester": true},
                     {"id": "s2", "name": "통합사회", "kind": "common_high", "hidden": null}],
        "creative_areas": ["career", 3, "club"], "school_identifiers": null,
        "updated_at": "2026-03-02T09:00:00Z", "extra": 1})"));
    EXPECT_EQ(settings.classId, QStringLiteral("c-1"));
    EXPECT_EQ(settings.academicYear, 2026);
    EXPECT_EQ(settings.grade, 2);
    EXPECT_EQ(settings.schoolLevel, QStringLiteral("high"));
    ASSERT_EQ(settings.subjects.size(), 2);
    // The braces fill the fields by position, so swapping the two booleans in RecordSubjectDto
    // would silently change what is checked here. This subject has no hidden key, hence the final
    // false.
    EXPECT_EQ(settings.subjects[0], (RecordSubjectDto{QStringLiteral("s1"), QStringLiteral("국어"),
                                                      QStringLiteral("general"), true, false}));
    EXPECT_FALSE(settings.subjects[1].hidden);
    EXPECT_EQ(settings.creativeAreas, (QStringList{QStringLiteral("career"), QStringLiteral("club")}));
    EXPECT_TRUE(settings.schoolIdentifiers.isEmpty());
    EXPECT_FALSE(settings.needsSetup);
    EXPECT_FALSE(settings.defaults);
    ASSERT_TRUE(settings.updatedAt.has_value());
    // Midnight UTC of that day is 1772409600, and nine hours add 32400.
    EXPECT_EQ(settings.updatedAt->toSecsSinceEpoch(), 1772442000);
}

TEST(RecordSettingsDtoTest, MinimalAnswerAndLenientMembers)
{
    const RecordSettingsDto settings = RecordSettingsDto::fromJson(test::jsonText(
        R"({"class_id": "c-1", "academic_year": 2026.9, "grade": null, "needs_setup": true, "defaults": true,
            "updated_at": "not a date"})"));
    // The fraction is cut off, not rounded: 2026.9 gives 2026, where rounding would give 2027.
    EXPECT_EQ(settings.academicYear, 2026);
    EXPECT_EQ(settings.grade, std::nullopt);
    EXPECT_EQ(settings.schoolLevel, std::nullopt);
    EXPECT_TRUE(settings.subjects.isEmpty());
    EXPECT_TRUE(settings.needsSetup);
    EXPECT_TRUE(settings.defaults);
    // An unreadable date text is dropped without failing the answer, unlike a grade or year of the
    // wrong type.
    EXPECT_EQ(settings.updatedAt, std::nullopt);
}

TEST(RecordSettingsDtoTest, MalformedAnswersFailWithATypeError)
{
    // Each entry breaks a single rule, so a failure points at one check. One bad subject rejects
    // the whole answer, while a bad creative area is merely skipped; creative_areas itself must
    // still be a list. For hidden, null counts as absent but 1 is refused.
    const char *const answers[] = {
        R"({"academic_year": 2026})",
        R"({"class_id": "c-1"})",
        R"({"class_id": "c-1", "academic_year": "2026"})",
        R"({"class_id": null, "academic_year": 2026})",
        R"({"class_id": "c-1", "academic_year": 2026, "grade": "2"})",
        R"({"class_id": "c-1", "academic_year": 2026, "school_level": 3})",
        R"({"class_id": "c-1", "academic_year": 2026, "needs_setup": "yes"})",
        R"({"class_id": "c-1", "academic_year": 2026, "creative_areas": "career"})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": {}})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": ["s1"]})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": [{"id": "s1", "name": "국어"}]})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": [{"id": "s1", "kind": "general"}]})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": [{"name": "국어", "kind": "general"}]})",
        R"({"class_id": "c-1", "academic_year": 2026, "subjects": [{"id": "s1", "name": "국어", "kind": "general", "hidden": 1}]})",
        R"([])",
    };
    for (const char *answer : answers)
        EXPECT_THROW(RecordSettingsDto::fromJson(test::jsonText(answer)), TypeException) << answer;
}

TEST(RecordSettingsDtoTest, SubjectWritingAndCopying)
{
    const RecordSubjectDto subject{QStringLiteral("s1"), QStringLiteral("국어"), QStringLiteral("general"), true, false};
    // Comparing bytes also fixes the key order. It is not alphabetical, so a JSON type that sorts
    // its keys would fail here.
    EXPECT_EQ(json::dump(subject.toJson()),
              QByteArrayLiteral(R"({"id":"s1","name":"국어","kind":"general","free_semester":true,"hidden":false})"));
    EXPECT_EQ(RecordSubjectDto::fromJson(subject.toJson()), subject);

    RecordSubjectDto hidden = subject;
    hidden.hidden = true;
    EXPECT_EQ(subject.copyWith({.hidden = true}), hidden);

    // Members left out of the braces keep their old value. An explicit false must still count as
    // given: freeSemester goes from true to false, while the id stays s1.
    const RecordSubjectDto renamed = subject.copyWith({.name = QStringLiteral("문학"), .kind = QStringLiteral("merged12"),
                                                       .freeSemester = false});
    EXPECT_EQ(renamed, (RecordSubjectDto{QStringLiteral("s1"), QStringLiteral("문학"), QStringLiteral("merged12"), false, false}));
}

TEST(AiFormatTest, ReadsFormatsAndWritesThemBack)
{
    const AiFormat format = AiFormat::fromJson(test::jsonText(R"({"key": "soap", "name": "SOAP", "order": 2})"));
    // The missing description reads as an empty string and the unknown key order is dropped, so
    // writing the format back yields a description of "" and no order.
    EXPECT_EQ(format, (AiFormat{QStringLiteral("soap"), QStringLiteral("SOAP"), QString()}));
    EXPECT_EQ(json::dump(format.toJson()), QByteArrayLiteral(R"({"key":"soap","name":"SOAP","description":""})"));
    EXPECT_EQ(AiFormat::fromJson(format.toJson()), format);

    // The description may be absent, but once present it has to be text, so 5 fails.
    for (const char *bad : {R"({"name": "SOAP"})", R"({"key": "soap"})", R"({"key": 1, "name": "SOAP"})",
                            R"({"key": "soap", "name": "SOAP", "description": 5})", R"("soap")"})
        EXPECT_THROW(AiFormat::fromJson(test::jsonText(bad)), TypeException) << bad;
}

TEST(AiFormatTest, TopicSuggestions)
{
    // Bad elements are skipped, so the 1 disappears, but a value that is no list at all throws.
    // Absent and null both mean no topics.
    EXPECT_EQ(AiTopicSuggestion::fromJson(test::jsonText(R"({"suggested_topics": ["교우", 1, "학업"], "counsel_kind": "x"})"))
                  .suggestedTopics,
              (QStringList{QStringLiteral("교우"), QStringLiteral("학업")}));
    EXPECT_TRUE(AiTopicSuggestion::fromJson(test::jsonText(R"({"counsel_kind": "x"})")).suggestedTopics.isEmpty());
    EXPECT_TRUE(AiTopicSuggestion::fromJson(test::jsonText(R"({"suggested_topics": null})")).suggestedTopics.isEmpty());
    EXPECT_THROW(AiTopicSuggestion::fromJson(test::jsonText(R"({"suggested_topics": "교우"})")), TypeException);
}

TEST(AiFormatTest, TopicSuggestionsCarryTheSuggestedCounselKind)
{
    // An unusable kind costs only the suggestion, not the answer: unknown names, numbers and null
    // give nullopt instead of a throw. Matching is case-sensitive, so "Parent" is not recognised
    // although "parent" is.
    const QList<QPair<const char *, std::optional<CounselKind>>> cases{
        {R"({"counsel_kind": "student"})", CounselKind::student},
        {R"({"counsel_kind": "parent", "suggested_topics": ["교우"]})", CounselKind::parent},
        {R"({"counsel_kind": "unknown"})", std::nullopt},
        {R"({"counsel_kind": "Parent"})", std::nullopt},
        {R"({"counsel_kind": 1})", std::nullopt},
        {R"({"counsel_kind": null})", std::nullopt},
        {R"({"suggested_topics": ["교우"]})", std::nullopt},
    };
    for (const auto &[text, kind] : cases)
        EXPECT_EQ(AiTopicSuggestion::fromJson(test::jsonText(text)).suggestedCounselKind, kind) << text;
}

} // namespace
} // namespace norvash
