/*
 * Checks how record slot answers are read: the slot catalog, the cards with their teacher memos,
 * the detail with its evidence, and several small replies. The catalog test builds its JSON from
 * the slot and catalog helpers and then damages copies of it, while the others parse literal text.
 * Required parts that are broken raise TypeException for the whole answer; optional ones fall back
 * to a default or to nothing.
 */
#include "api/RecordSlotDtos.h"

#include "core/Errors.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Builds a slot that the catalog reader accepts, with no optional target_bytes. The key doubles as
// the display name, so tests vary just the key and the ready flag.
Json slot(const char *key, bool ready)
{
    return Json{{"key", key}, {"display_name", key}, {"period", "year"}, {"writer", "homeroom"},
                {"sources", "records"}, {"ready", ready}};
}

// Wraps the slots with a valid rulebook, so that a test which expects a failure can damage one
// part and leave the rest readable.
Json catalog(Json slots)
{
    return Json{{"slots", std::move(slots)}, {"rulebook", {{"year", 2026}, {"revision", 3.0}, {"sha256", "ab"}}}};
}

TEST(RecordSlotDtosTest, CatalogKeepsOrderAndFailsAsAWhole)
{
    // Three slots go in and the middle one is not ready, so readySlots must return the first and
    // third in their original order.
    const RecordSlotCatalogDto read =
        RecordSlotCatalogDto::fromJson(catalog(Json::array({slot("behavior", true), slot("creative:career", false),
                                                            slot("subject:국어", true)})));
    ASSERT_EQ(read.slots.size(), 3);
    QStringList ready;
    for (const RecordSlotDefinitionDto &definition : read.readySlots())
        ready.append(definition.key);
    EXPECT_EQ(ready, (QStringList{"behavior", "subject:국어"}));
    // The helper writes no default semester, and its absence reads as 0.
    EXPECT_EQ(read.defaultSemester, 0);

    // Every variant starts from a fresh valid slot or catalog and gets one defect, so the
    // exception cannot come from an earlier change.
    Json noPeriod = slot("behavior", true);
    noPeriod.erase("period");
    Json badTarget = slot("behavior", true);
    badTarget["target_bytes"] = Json{{"min", 100}, {"max", "1500"}};
    Json badRulebook = catalog(Json::array());
    badRulebook["rulebook"]["sha256"] = 1;
    Json noRulebook = catalog(Json::array());
    noRulebook.erase("rulebook");
    // The last entry puts a plain string where a slot object belongs. One bad slot is not skipped:
    // it fails the catalog, unlike bad memos or warnings, which are dropped.
    for (const Json &broken : {catalog(Json::array({noPeriod})), catalog(Json::array({badTarget})), badRulebook,
                               noRulebook, catalog(Json::array({"behavior"}))})
        EXPECT_THROW(RecordSlotCatalogDto::fromJson(broken), TypeException) << json::dump(broken).constData();

    // A null target counts as absent, whereas a target object with a text for max is an error.
    Json nullTarget = slot("behavior", true);
    nullTarget["target_bytes"] = nullptr;
    EXPECT_NO_THROW(RecordSlotCatalogDto::fromJson(catalog(Json::array({nullTarget}))));
}

TEST(RecordSlotDtosTest, CardMemosComeFromTheCardOrItsSnapshot)
{
    const Json base = test::jsonText(R"({"draft_id": "d1", "slot_key": "behavior", "display_name": "행동특성", "state": "empty"})");
    // The card's own memos take precedence, and the snapshot is consulted when they are absent or
    // null. With neither, the list is empty. In the first case the element 3 is no memo object and
    // is skipped, leaving just "a".
    const struct {
        const char *name;
        Json extra;
        QStringList texts;
    } cases[] = {
        {"snapshot only", test::jsonText(R"({"snapshot": {"teacher_memos": [{"text": "a"}, 3]}})"), {"a"}},
        {"own memos win", test::jsonText(R"({"teacher_memos": [{"text": "b"}], "snapshot": {"teacher_memos": [{"text": "a"}]}})"),
         {"b"}},
        {"null own memos fall back", test::jsonText(R"({"teacher_memos": null, "snapshot": {"teacher_memos": [{"text": "a"}]}})"),
         {"a"}},
        {"null memos, no snapshot", test::jsonText(R"({"teacher_memos": null})"), {}},
        {"null snapshot", test::jsonText(R"({"snapshot": null})"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json card = base;
        // Top-level keys of extra are laid over the copy, so base stays unchanged for the next
        // case.
        card.update(c.extra);
        QStringList texts;
        // teacherMemos is read as a data member straight from the returned card, which keeps that
        // temporary alive during the loop. Before C++23, a getter returning a reference would not.
        for (const OutputTeacherMemoDto &memo : RecordSlotCardDto::fromJson(card).teacherMemos)
            texts.append(memo.text);
        EXPECT_EQ(texts, c.texts);
    }
    Json card = base;
    // A count sent as text is refused, not converted.
    card["pending_new_evidence"] = "2";
    EXPECT_THROW(RecordSlotCardDto::fromJson(card), TypeException);
}

TEST(RecordSlotDtosTest, DetailDefaultsAndEvidence)
{
    const RecordSlotDetailDto detail = RecordSlotDetailDto::fromJson(test::jsonText(R"({
        "id": "d1", "slot_key": "behavior", "state": "ai", "current": null, "semester": 1.0,
        "evidence": [{"id": "e1", "label": "L", "record_id": "r1", "date": "2026-03-02", "kind": "observation",
                      "domain": "self", "content": "c"},
                     {"id": "e2", "label": "L", "record_id": "r2", "date": "2026-03-03T10:00:00Z", "kind": "k",
                      "domain": "d", "content": "c", "review_state": "pending", "version": 4}]})"));
    // The answer has no length preset, so this is the default. Likewise current is null and
    // proposal is absent, and both read as empty.
    EXPECT_EQ(detail.lengthPreset, QStringLiteral("normal"));
    EXPECT_FALSE(detail.current.has_value());
    EXPECT_FALSE(detail.proposal.has_value());
    EXPECT_EQ(detail.semester, 1);
    ASSERT_EQ(detail.evidence.size(), 2);
    EXPECT_EQ(detail.evidence[0].reviewState, QStringLiteral("reviewed"));
    // A date without a time means midnight in local time, which is also what this QDateTime
    // constructor builds by default.
    EXPECT_EQ(detail.evidence[0].date, QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
    EXPECT_EQ(detail.evidence[1].reviewState, QStringLiteral("pending"));
    EXPECT_EQ(detail.evidence[1].version, 4);

    // The embedded output follows the output rules.
    EXPECT_THROW(RecordSlotDetailDto::fromJson(test::jsonText(
                     R"({"id": "d1", "slot_key": "behavior", "state": "ai", "current": {"id": "o1"}})")),
                 TypeException);
    // This evidence matches the readable e1 above except that domain is missing, and that alone
    // fails the detail.
    EXPECT_THROW(RecordSlotDetailDto::fromJson(test::jsonText(
                     R"({"id": "d1", "slot_key": "behavior", "state": "ai", "evidence": [{"id": "e1", "label": "L",
                         "record_id": "r1", "date": "2026-03-02", "kind": "k", "content": "c"}]})")),
                 TypeException);
}

TEST(RecordSlotDtosTest, SmallAnswersCheckTheirUnkeptKeys)
{
    EXPECT_THROW(RecordSlotGenerationDto::fromJson(test::jsonText(R"({"draft_id": "d1", "output_id": "o1", "job_id": "j1"})")),
                 TypeException);
    // The same answer without empty_text is accepted below, so that key is optional but still
    // checked for its type when present.
    EXPECT_THROW(EmptyRecordSlotGenerationDto::fromJson(
                     test::jsonText(R"({"student_id": "s", "draft_id": "d1", "output_id": "o1", "empty_text": "yes"})")),
                 TypeException);
    EXPECT_EQ(EmptyRecordSlotGenerationDto::fromJson(test::jsonText(R"({"student_id": "s", "draft_id": "d1", "output_id": "o1"})"))
                  .draftId,
              QStringLiteral("d1"));
    EXPECT_THROW(RecordSlotUntaggedDto::fromJson(test::jsonText(R"({"items": [{"evidence_id": "e1", "occurred_at": "2026-03-02",
        "kind": "k", "domain": "d", "valence": "v", "content": "c"}]})")),
                 TypeException);
    const RecordSlotNeisRowDto row = RecordSlotNeisRowDto::fromJson(
        test::jsonText(R"({"name": "김하나", "state": "confirmed", "warnings": ["over_limit", 1, "forbidden:x"]})"));
    // The number 1 is left out and the remaining warnings keep their order.
    EXPECT_EQ(row.warnings, (QStringList{"over_limit", "forbidden:x"}));
    EXPECT_FALSE(row.limitBytes.has_value());
}

} // namespace
} // namespace norvash
