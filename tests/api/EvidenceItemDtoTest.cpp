/*
 * Checks how an evidence item from the service is read and how it is written as a row for the
 * mirror. The item tests take the complete JSON of serverItem(), change single keys, run
 * EvidenceItemDto::fromJson and look at the fields, at toMirrorJson() or at the exception. Wrong
 * shapes fail the whole item, while several nulls take defaults. The slot override at the end is
 * only written, never read.
 */
#include "api/EvidenceItemDto.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// A complete item as the service sends it; tests change single keys.
Json serverItem()
{
    return json::parse(QByteArrayLiteral(R"({
        "id": "ev-1", "extraction_id": "ex-1", "record_id": "rec-1", "student_id": "st-1",
        "source_body_hmac": "hm", "domain": "peer", "valence": "positive", "competency": null,
        "content": "친구를 도왔어요", "quote": "\"같이 하자\"", "teacher_override": {"content": "고침"},
        "source_grade": "direct", "evidentiality": "observed", "speaker": "teacher", "reported_speech": false,
        "setting": "class", "impact": ["peer"], "teacher_response": null, "antecedent": null,
        "consequence": null, "behavior_category": null, "severity": "low", "abuse_suspected": true,
        "review_state": "pending", "stale": null,
        "occurred_at": "2026-03-02T09:10:11+09:00", "record_occurred_at": "2026-03-01T23:00:00.5Z",
        "version": 7, "updated_at": "2026-03-02T10:00:00.123456Z", "deleted_at": null,
        "created_at": "2026-03-02T09:30:00"
    })"));
}

} // namespace

TEST(EvidenceItemDtoTest, MirrorRowKeepsTheOrderAndWritesUtcDates)
{
    const Json row = EvidenceItemDto::fromJson(serverItem()).toMirrorJson();
    // Apart from the date format, record_occurred_at is gone and its instant fills occurred_at, a
    // null stale becomes false, purged is added, and created_at moves ahead of version. Fractions
    // are cut to milliseconds, so .123456Z becomes .123Z. The created_at without a zone counts as
    // +09:00, so 09:30 becomes 00:30Z.
    const Json expected = json::parse(QByteArrayLiteral(R"({
        "id": "ev-1", "extraction_id": "ex-1", "record_id": "rec-1", "student_id": "st-1",
        "source_body_hmac": "hm", "domain": "peer", "valence": "positive", "competency": null,
        "content": "친구를 도왔어요", "quote": "\"같이 하자\"", "teacher_override": {"content": "고침"},
        "source_grade": "direct", "evidentiality": "observed", "speaker": "teacher", "reported_speech": false,
        "setting": "class", "impact": ["peer"], "teacher_response": null, "antecedent": null,
        "consequence": null, "behavior_category": null, "severity": "low", "abuse_suspected": true,
        "review_state": "pending", "stale": false,
        "occurred_at": "2026-03-01T23:00:00.500Z", "created_at": "2026-03-02T00:30:00.000Z", "purged": false,
        "version": 7, "updated_at": "2026-03-02T10:00:00.123Z", "deleted_at": null
    })"));
    // The text comparison also holds the key order.
    EXPECT_EQ(json::dumpString(row), json::dumpString(expected));
}

TEST(EvidenceItemDtoTest, MirrorOccurrencePrefersTheRecordsTime)
{
    struct Case {
        const char *name;
        Json recordOccurredAt;
        Json occurredAt;
        Json expected;
    };
    // The record's time wins whenever it can be parsed, otherwise the item's own time is used, and
    // with neither the row holds null. Offsets are converted, so 10:00+09:00 is written as 01:00Z.
    const QList<Case> cases{
        {"both", "2026-03-01T10:00:00Z", "2026-03-02T10:00:00Z", "2026-03-01T10:00:00.000Z"},
        {"only the item's", nullptr, "2026-03-02T10:00:00+09:00", "2026-03-02T01:00:00.000Z"},
        {"an unparsable record time falls back", "어제", "2026-03-02T10:00:00Z", "2026-03-02T10:00:00.000Z"},
        {"neither", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        Json item = serverItem();
        item["record_occurred_at"] = c.recordOccurredAt;
        item["occurred_at"] = c.occurredAt;
        EXPECT_EQ(EvidenceItemDto::fromJson(item).toMirrorJson()["occurred_at"], c.expected) << c.name;
    }
}

TEST(EvidenceItemDtoTest, NullsTakeTheirDefaults)
{
    Json item = serverItem();
    item["content"] = nullptr;
    // Only the text entry survives; the number and the null are dropped without failing the item.
    item["impact"] = json::parse(QByteArrayLiteral(R"([3, "self", null])"));
    item["abuse_suspected"] = nullptr;
    item["stale"] = true;
    // A missing key must act like a null one, so the row still carries teacher_override with null.
    item.erase("teacher_override");
    const EvidenceItemDto dto = EvidenceItemDto::fromJson(item);
    EXPECT_EQ(dto.content, QString());
    EXPECT_EQ(dto.impact, QStringList{QStringLiteral("self")});
    EXPECT_FALSE(dto.abuseSuspected);
    EXPECT_TRUE(dto.stale);
    const Json row = dto.toMirrorJson();
    EXPECT_EQ(row["content"], "");
    EXPECT_EQ(row["teacher_override"], nullptr);
    EXPECT_EQ(row["purged"], false);

    item["impact"] = nullptr;
    EXPECT_TRUE(EvidenceItemDto::fromJson(item).impact.isEmpty());
}

TEST(EvidenceItemDtoTest, WrongShapesFailTheItem)
{
    struct Case {
        const char *key;
        Json value;
        // True expects FormatException, for a text that cannot be parsed as a date; false expects
        // TypeException, for a null or a value of the wrong type.
        bool formatError;
    };
    const QList<Case> cases{
        {"id", nullptr, false},
        {"review_state", 1, false},
        {"version", "7", false},
        {"updated_at", nullptr, false},
        {"updated_at", "어제", true},
        {"teacher_override", "text", false},
        {"impact", "peer", false},
        {"stale", "yes", false},
        {"quote", 5, false},
    };
    for (const Case &c : cases) {
        Json item = serverItem();
        item[c.key] = c.value;
        if (c.formatError)
            EXPECT_THROW(EvidenceItemDto::fromJson(item), FormatException) << c.key;
        else
            EXPECT_THROW(EvidenceItemDto::fromJson(item), TypeException) << c.key;
    }
    // Lenient dates never fail.
    Json item = serverItem();
    // A number in deleted_at reads as no date, unlike updated_at, where a bad value fails the
    // item. The bad occurred_at is covered by the call not throwing.
    item["deleted_at"] = 12;
    item["occurred_at"] = "not a date";
    EXPECT_FALSE(EvidenceItemDto::fromJson(item).deletedAt.has_value());
}

TEST(EvidenceItemDtoTest, SlotOverrideJson)
{
    // An empty override is written as an empty list, not as null or a left-out key.
    EXPECT_EQ(json::dumpString(EvidenceSlotOverrideDto{QStringLiteral("ev-1"), {}}.toJson()),
              QStringLiteral(R"({"evidence_id":"ev-1","slot_override":[]})"));
    EXPECT_EQ(json::dumpString(EvidenceSlotOverrideDto{QStringLiteral("ev-2"), {QStringLiteral("career")}}.toJson()),
              QStringLiteral(R"({"evidence_id":"ev-2","slot_override":["career"]})"));
}
