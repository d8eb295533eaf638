/*
 * Checks how the assessment types are read from server JSON and written back for requests. The
 * fromJson functions throw TypeException for a missing or wrongly typed required value, but are
 * lenient in places, such as dropping non-text entries from scale levels and flags. Written JSON
 * is often compared as dumped text, which also fixes the key order. The plan tests start from one
 * readable plan object and change single keys in it.
 */
#include "api/AssessmentDtos.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Readable as it stands; the number 1 among the levels is there to be dropped. Returned by value,
// so a test can break a key without affecting the others.
Json assessmentDtosPlanJson()
{
    return json::parse(QByteArrayLiteral(R"({
        "id": "plan-1", "class_id": "c1", "academic_year": 2026, "semester": 1, "subject_id": "math",
        "revision": 2, "status": "draft", "scale": {"name": "3단계", "levels": ["상", "중", 1, "하"]},
        "source_file_id": "f1", "extraction_status": "done", "error_code": null,
        "created_at": "2026-03-02T10:00:00Z", "updated_at": "2026-03-02T10:00:00Z"
    })"));
}

} // namespace

TEST(AssessmentDtosTest, PresignHeadersBecomeText)
{
    const auto presign = AssessmentFilePresignDto::fromJson(json::parse(QByteArrayLiteral(R"({
        "upload": {"url": "https://s3.example/b/k?sig=1", "headers": {"Content-Type": "application/pdf", "x-amz-meta-size": 1234, "x-flag": true}},
        "file_id": "f1", "status": "pending", "expires_in": 900.0
    })")));
    EXPECT_EQ(presign.url, QStringLiteral("https://s3.example/b/k?sig=1"));
    EXPECT_EQ(presign.fileId, QStringLiteral("f1"));
    EXPECT_EQ(presign.headers, (QMap<QString, QString>{{QStringLiteral("Content-Type"), QStringLiteral("application/pdf")},
                                                       {QStringLiteral("x-amz-meta-size"), QStringLiteral("1234")},
                                                       {QStringLiteral("x-flag"), QStringLiteral("true")}}));

    // In turn these lack the upload object, give the headers as a list and give expires_in as
    // text. Null headers are accepted and mean none, and the number 900.0 above passes.
    for (const char *body : {R"({"file_id": "f1", "status": "pending", "expires_in": 900})",
                             R"({"upload": {"url": "u", "headers": []}, "file_id": "f1", "status": "pending", "expires_in": 900})",
                             R"({"upload": {"url": "u"}, "file_id": "f1", "status": "pending", "expires_in": "900"})"})
        EXPECT_THROW(AssessmentFilePresignDto::fromJson(json::parse(QByteArray(body))), TypeException) << body;
    EXPECT_TRUE(AssessmentFilePresignDto::fromJson(json::parse(QByteArrayLiteral(
                    R"({"upload": {"url": "u", "headers": null}, "file_id": "f1", "status": "s", "expires_in": 1})")))
                    .headers.isEmpty());
}

TEST(AssessmentDtosTest, PlanReadsItsScaleAndFailsWithoutRequiredKeys)
{
    const AssessmentPlanDto plan = AssessmentPlanDto::fromJson(assessmentDtosPlanJson());
    ASSERT_TRUE(plan.scale.has_value());
    EXPECT_EQ(plan.scale->levels, (QStringList{QStringLiteral("상"), QStringLiteral("중"), QStringLiteral("하")}));
    EXPECT_EQ(json::dumpString(plan.scale->toJson()), QStringLiteral(R"({"name":"3단계","levels":["상","중","하"]})"));

    Json noScale = assessmentDtosPlanJson();
    // A scale that is no object reads as no scale instead of failing the plan.
    noScale["scale"] = "3단계";
    EXPECT_FALSE(AssessmentPlanDto::fromJson(noScale).scale.has_value());

    struct Case {
        const char *key;
        Json value;
    };
    // One key at a time is changed, so a throw can only come from that key. error_code may be
    // null, as in the base plan, but not a number.
    for (const Case &c : QList<Case>{{"source_file_id", nullptr}, {"semester", "1"}, {"error_code", 3},
                                     {"created_at", nullptr}, {"class_id", nullptr}}) {
        Json bad = assessmentDtosPlanJson();
        bad[c.key] = c.value;
        EXPECT_THROW(AssessmentPlanDto::fromJson(bad), TypeException) << c.key;
    }
    Json badDate = assessmentDtosPlanJson();
    // The type is right but the content is no date, hence FormatException and not TypeException.
    badDate["updated_at"] = "어제";
    EXPECT_THROW(AssessmentPlanDto::fromJson(badDate), FormatException);
}

TEST(AssessmentDtosTest, ItemDefaultsAndPutJson)
{
    // An empty object is a legal item: texts become empty, the id stays unset and sort is 0.
    // toPutJson still writes the unset fields, as null, empty text or empty collections, instead
    // of leaving them out.
    const AssessmentItemDto bare = AssessmentItemDto::fromJson(Json::object());
    EXPECT_FALSE(bare.id.has_value());
    EXPECT_EQ(bare.sort, 0);
    EXPECT_EQ(json::dumpString(bare.toPutJson()),
              QStringLiteral(R"({"id":null,"area":"","standard_code":"","standard_text":"","element":"","method":"",)"
                             R"("level_descriptions":{},"source_page":null,"flags":[]})"));

    const AssessmentItemDto item = AssessmentItemDto::fromJson(json::parse(QByteArrayLiteral(R"({
        "id": "i1", "sort": 3, "area": "수와 연산", "standard_code": "[4수01-01]", "standard_text": "큰 수",
        "element": "이해", "method": "지필", "level_descriptions": {"상": "잘함", "하": 2},
        "source_page": 4.0, "flags": ["low_confidence", 5]
    })")));
    // sort is read but not sent. Level descriptions turn other values into text, so 2 becomes "2",
    // whereas flags drop them, so 5 disappears.
    const Json put = item.toPutJson();
    EXPECT_FALSE(put.contains("sort"));
    EXPECT_EQ(put["id"], "i1");
    EXPECT_EQ(put["level_descriptions"], Json({{"상", "잘함"}, {"하", "2"}}));
    EXPECT_EQ(put["source_page"], 4);
    EXPECT_EQ(put["flags"], Json::array({"low_confidence"}));

    // The first argument replaces the whole level map, so 하 is gone and one entry remains. The
    // second changes only the fields named in it; the others, such as id and sort, are kept.
    const AssessmentItemDto edited = item.copyWith({{QStringLiteral("상"), QStringLiteral("아주 잘함")}},
                                                   {.method = QStringLiteral("관찰")});
    EXPECT_EQ(edited.id, item.id);
    EXPECT_EQ(edited.sort, 3);
    EXPECT_EQ(edited.method, QStringLiteral("관찰"));
    EXPECT_EQ(edited.area, item.area);
    EXPECT_EQ(edited.sourcePage, 4);
    EXPECT_EQ(edited.levelDescriptions.size(), 1);

    // A new item has no id yet and starts with an empty description for each level of the scale.
    const AssessmentItemDto added = AssessmentItemDto::added({QStringLiteral("3단계"), {QStringLiteral("상"), QStringLiteral("하")}});
    EXPECT_EQ(added.levelDescriptions, (QMap<QString, QString>{{QStringLiteral("상"), QString()}, {QStringLiteral("하"), QString()}}));
    EXPECT_FALSE(added.id.has_value());

    EXPECT_THROW(AssessmentItemDto::fromJson(Json{{"sort", "1"}}), TypeException);
    EXPECT_THROW(AssessmentItemDto::fromJson(Json{{"flags", "x"}}), TypeException);
}

TEST(AssessmentDtosTest, CurrentPlanActivationAndGrid)
{
    const auto current = CurrentAssessmentPlanDto::fromJson(
        Json{{"plan", nullptr}, {"items", Json::array({Json{{"id", "i1"}}})}, {"active_plan_id", "p0"}});
    EXPECT_FALSE(current.plan.has_value());
    EXPECT_EQ(current.items.size(), 1);
    EXPECT_EQ(current.activePlanId, QStringLiteral("p0"));
    EXPECT_TRUE(CurrentAssessmentPlanDto::fromJson(Json{{"plan", assessmentDtosPlanJson()}}).plan.has_value());

    const auto activation = AssessmentActivationDto::fromJson(Json{{"plan_id", "p1"}, {"status", "active"}});
    EXPECT_EQ(activation.carriedCount, 0);
    EXPECT_EQ(activation.unmatchedCount, 0);
    EXPECT_THROW(AssessmentActivationDto::fromJson(Json{{"plan_id", "p1"}}), TypeException);

    Json grid = Json{{"plan", assessmentDtosPlanJson()},
                     {"levels", Json::array({"상", "중", "하"})},
                     {"columns", Json::array({Json{{"id", "i1"}}, Json{{"id", "i2"}}})},
                     {"rows", Json::array({Json{{"student_id", "s1"}, {"number", 1}, {"name", "김하늘"},
                                                {"cells", {{"i1", "상"}, {"i2", nullptr}, {"i3", 3}}}}})}};
    const auto matrix = AchievementMatrixDto::fromJson(grid);
    ASSERT_EQ(matrix.rows.size(), 1);
    const auto &cells = matrix.rows[0].cells;
    EXPECT_EQ(cells.value(QStringLiteral("i1")), QStringLiteral("상"));
    // value() gives an empty optional for a missing key too, so contains is needed to show that a
    // null cell is kept as a key without a level.
    EXPECT_TRUE(cells.contains(QStringLiteral("i2")));
    EXPECT_FALSE(cells.value(QStringLiteral("i2")).has_value());
    EXPECT_EQ(cells.value(QStringLiteral("i3")), QStringLiteral("3"));

    Json incompletePlan = grid;
    incompletePlan["plan"].erase("source_file_id");
    EXPECT_THROW(AchievementMatrixDto::fromJson(incompletePlan), TypeException);
    // A row that is no object fails the whole grid; unlike a non-text level in a scale, it is not
    // skipped.
    Json badRow = grid;
    badRow["rows"].push_back("s2");
    EXPECT_THROW(AchievementMatrixDto::fromJson(badRow), TypeException);
}

// A cleared level is written as an explicit null, so the key stays in the object and the change
// still says which cell to clear.
TEST(AssessmentDtosTest, ChangeJsonKeepsAClearedLevel)
{
    EXPECT_EQ(json::dumpString(AchievementChangeDto{QStringLiteral("s1"), QStringLiteral("i1"), std::nullopt}.toJson()),
              QStringLiteral(R"({"student_id":"s1","item_id":"i1","level":null})"));
    EXPECT_EQ(json::dumpString(AchievementChangeDto{QStringLiteral("s1"), QStringLiteral("i1"), QStringLiteral("상")}.toJson()),
              QStringLiteral(R"({"student_id":"s1","item_id":"i1","level":"상"})"));
}
