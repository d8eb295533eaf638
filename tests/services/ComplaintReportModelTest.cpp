// The complaint report model: what fromOutput makes of an output and what
// toJson writes.
#include "services/complaint/ComplaintReportModel.h"

#include "core/Errors.h"
#include "services/ComplaintReportTestSupport.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// modelOf must throw for an output whose type it doesn't handle. The error has to name the
// argument path output.type and quote the rejected value, so that a caller can tell which field
// was wrong and what it held.
TEST(ComplaintReportModelTest, RefusesAnotherOutputType)
{
    OutputDto output = complaintOutput();
    output.type = QStringLiteral("behavior_draft");
    try {
        modelOf(output);
        // Reached only when modelOf accepted the wrong type. An exception of another class passes
        // the handler below and fails the test as well.
        FAIL() << "expected a refusal";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("output.type"));
        EXPECT_TRUE(error.message().contains(QStringLiteral("behavior_draft"))) << error.message().toStdString();
    }
}

TEST(ComplaintReportModelTest, NoSnapshotGivesEmptyTableAndOriginals)
{
    // An output without a snapshot still gives both keys as empty arrays. Comparing with
    // Json::array() matters, because a null in either place would not equal it.
    OutputDto output = complaintOutput();
    output.snapshot.reset();
    const Json model = modelOf(output).toJson();
    EXPECT_EQ(model["table"], Json::array());
    EXPECT_EQ(model["originals"], Json::array());
}

TEST(ComplaintReportModelTest, TableRowsShowLocalDatesKindLabelsAndFollowUpLines)
{
    OutputDto output = complaintOutput();
    OutputEvidenceRowDto late = evidenceRow(QStringLiteral("E1"), QStringLiteral("늦은 밤 문자"));
    late.recordOccurredAt = utc(2026, 3, 4, 23, 30);
    // The padding around the text is trimmed before the labelled line is joined to the content.
    // The consequence below it holds only spaces, which counts as empty, so row E1 gets no
    // consequence line at all.
    late.teacherResponse = QStringLiteral("  전화로 설명함  ");
    late.consequence = QStringLiteral("  ");
    OutputEvidenceRowDto undated = evidenceRow(QStringLiteral("E2"), QStringLiteral("면담"));
    // A free-text date such as this one reaches the row unchanged, with no attempt to turn it into
    // a calendar date.
    undated.date = QStringLiteral("3월 초");
    // A kind the model doesn't know doesn't fail the export; the row shows the fallback label for
    // an undetermined consultation instead.
    undated.recordKind = QStringLiteral("nonsense");
    undated.consequence = QStringLiteral(" 사과 편지를 받음");
    output.snapshot->table = {late, undated};
    // Three entries give two labels: parent_call is translated, the number 7 is dropped because it
    // isn't a string, and the unknown string x becomes the fallback label.
    output.params["record_kinds"] = Json::array({"parent_call", 7, "x"});

    const Json model = modelOf(output).toJson();
    // Must be an ASSERT, since indexing a const Json array past its end is undefined; a wrong row
    // count has to stop the test here.
    ASSERT_EQ(model["table"].size(), 2u);
    // Under Korean time 23:30 UTC is the next morning.
    EXPECT_EQ(model["table"][0], (Json{{"label", "E1"},
                                       {"date", "2026-03-05"},
                                       {"record_kind", "통화"},
                                       {"content", "늦은 밤 문자\n교사 대응 · 전화로 설명함"}}));
    EXPECT_EQ(model["table"][1], (Json{{"label", "E2"},
                                       {"date", "3월 초"},
                                       {"record_kind", "상담(종류 미정)"},
                                       {"content", "면담\n뒤 결과 · 사과 편지를 받음"}}));
    EXPECT_EQ(model["record_kinds"], Json::array({"통화", "상담(종류 미정)"}));
    // Nothing in this test sets the student or the period, so these values come from the shared
    // support helpers and have to change with them.
    EXPECT_EQ(model["student"], (Json{{"class", "3-2"}, {"number", 5}, {"name", "김민준"}}));
    EXPECT_EQ(model["period"], (Json{{"from", "2026-03-01"}, {"to", "2026-06-30"}}));
}

// The number is looked up in a fixed order: local metadata, then the source record, then a token
// in the evidence label. Each case removes the winner of the case before it, so the next source
// has to step in.
TEST(ComplaintReportModelTest, RecordNumberComesFromMetadataSourceOrTheLabelAtTheSamePosition)
{
    struct Case {
        const char *name;
        std::optional<QString> local;
        std::optional<QString> source;
        QString label;
        // A nullptr here means JSON null: with record numbers switched on, the key stays in the
        // object even when no number is found.
        Json expected;
    };
    const QList<Case> cases{
        {"local metadata first", QStringLiteral("2026-0001"), QStringLiteral("2026-0002"), QStringLiteral("E3 2026-0012"), "2026-0001"},
        {"then the source record", std::nullopt, QStringLiteral("2026-0002"), QStringLiteral("E3 2026-0012"), "2026-0002"},
        {"then the label's number token", std::nullopt, std::nullopt, QStringLiteral("E3 2026-0012"), "2026-0012"},
        {"an E token alone gives none", std::nullopt, std::nullopt, QStringLiteral("E3"), nullptr},
    };
    for (const Case &c : cases) {
        OutputDto output = complaintOutput();
        // A repeated label does not shift the positions.
        output.snapshot->table = {evidenceRow(c.label, QStringLiteral("가")), evidenceRow(c.label, QStringLiteral("나"))};
        // Assigned in every case, so an empty optional also clears any number the helper may have
        // set.
        output.snapshot->originals.front().recordNo = c.source;
        QHash<QString, RecordPdfMetadata> metadata;
        // The key must equal the record id of the first original. Without a local number the hash
        // stays empty, which tests a missing entry rather than an entry with an empty number.
        if (c.local)
            metadata.insert(QStringLiteral("rec-1"), RecordPdfMetadata{c.local, 0, {}, {}, {}});
        const Json model = modelOf(output, {}, metadata).toJson();
        EXPECT_EQ(model["originals"][0]["record_no"], c.expected) << c.name;
    }

    // The fourth argument switches record numbers off, and then the key is left out instead of
    // being written as null. The seal keys are absent too, as their own argument is left at its
    // default.
    const Json off = modelOf(complaintOutput(), {}, {}, false).toJson();
    EXPECT_FALSE(off["originals"][0].contains("record_no"));
    EXPECT_FALSE(off["originals"][0].contains("seal_enabled"));
}

// Only rec-2 has metadata, so the two originals show both paths side by side: rec-1 falls back to
// its source record, rec-2 takes its seal values from the metadata.
TEST(ComplaintReportModelTest, OriginalsCarryUtcTimesAndSealDataFromMetadataOrTheSource)
{
    OutputDto output = complaintOutput();
    output.snapshot->originals.front().lastChangedAt = utc(2026, 3, 6, 1, 2);
    output.snapshot->originals.append(sourceRecord(QStringLiteral("rec-2")));
    output.snapshot->originals.back().audioSha256 = QStringLiteral("99aa");
    QHash<QString, RecordPdfMetadata> metadata;
    // This QDateTime is built in local time, so the 05:41 UTC expected below holds only where the
    // local zone is nine hours ahead of UTC.
    metadata.insert(QStringLiteral("rec-2"),
                    RecordPdfMetadata{QStringLiteral("2026-0030"), 4, QDateTime(QDate(2026, 3, 4), QTime(14, 41)),
                                      QStringLiteral("fedcba9876543210"), true});
    const Json originals = modelOf(output, {}, metadata, false, true).toJson()["originals"];

    // Without metadata the first receipt time repeats server_received_at and the seal revision
    // count repeats revision_count, while fingerprint and body match stay null because nothing was
    // compared. Matching the whole object also proves that record_no is absent.
    EXPECT_EQ(originals[0], (Json{{"record_id", "rec-1"},
                                  {"record_kind", "통화"},
                                  {"occurred_at", "2026-03-04T05:30:00.000Z"},
                                  {"server_received_at", "2026-03-04T05:40:00.000Z"},
                                  {"body_sha256", json::toStd(sourceRecord(QString()).bodySha256)},
                                  {"audio_sha256", nullptr},
                                  {"revision_count", 2},
                                  {"last_changed_at", "2026-03-06T01:02:00.000Z"},
                                  {"seal_enabled", true},
                                  {"first_received_at", "2026-03-04T05:40:00.000Z"},
                                  {"fingerprint_sha256", nullptr},
                                  {"body_matches_seal", nullptr},
                                  {"seal_revision_count", 2}}));
    EXPECT_EQ(originals[1]["audio_sha256"], "99aa");
    EXPECT_EQ(originals[1]["first_received_at"], "2026-03-04T05:41:00.000Z") << "local 14:41 in Korean time";
    EXPECT_EQ(originals[1]["fingerprint_sha256"], "fedcba9876543210");
    EXPECT_EQ(originals[1]["body_matches_seal"], true);
    // The metadata count of 4 is used here, where rec-1 showed its source's 2.
    EXPECT_EQ(originals[1]["seal_revision_count"], 4);
}

TEST(ComplaintReportModelTest, NoticeFollowsConfirmationAndProvenanceDefaults)
{
    OutputDto output = complaintOutput();
    const Json draft = modelOf(output).toJson();
    EXPECT_EQ(draft["notice"], "근거는 교사가 검토한 기록에서만 뽑았고 문장은 AI가 쓴 초안입니다.");
    EXPECT_EQ(draft["confirmed"], false);
    EXPECT_EQ(draft["provenance"], (Json{{"provider", "openai"},
                                         {"model", "gpt"},
                                         {"prompt_version", 3},
                                         {"generated_at", "2026-07-01T01:00:00.000Z"},
                                         {"evidence_count", 3}}));

    output.status = QStringLiteral("confirmed");
    // Missing provenance still yields the full object, with empty strings, zeros and a null time,
    // so readers of the JSON can rely on its keys.
    output.provenance.reset();
    const Json confirmed = modelOf(output).toJson();
    EXPECT_EQ(confirmed["notice"], "근거는 교사가 검토한 기록에서만 뽑았고, 문장은 AI가 작성한 뒤 교사가 확인한 자료입니다.");
    EXPECT_EQ(confirmed["confirmed"], true);
    EXPECT_EQ(confirmed["provenance"], (Json{{"provider", ""},
                                             {"model", ""},
                                             {"prompt_version", 0},
                                             {"generated_at", nullptr},
                                             {"evidence_count", 0}}));
}

TEST(ComplaintReportModelTest, JsonKeepsKeyOrderAndWritesAppendixRecordsOnlyWhenGiven)
{
    OutputDto output = complaintOutput();
    output.sentences.front().aiGenerated = true;
    const Json plain = modelOf(output).toJson();
    QStringList keys;
    for (const auto &item : plain.items())
        keys.append(QString::fromStdString(item.key()));
    // The list comparison is sensitive to order and length, so it also proves that
    // appendix_records is absent when no records are passed.
    EXPECT_EQ(keys, QStringList({"title", "student", "period", "record_kinds", "table", "sentences", "originals", "provenance",
                                 "notice", "rendered_at", "confirmed"}));
    EXPECT_EQ(plain["title"], "민원 경위 자료");
    EXPECT_EQ(plain["rendered_at"], "2026-07-02T01:00:00.000Z");
    EXPECT_EQ(plain["sentences"][0], (Json{{"id", "s1"},
                                           {"ord", 1},
                                           {"text", "3월 4일 학부모가 전화로 항의하였다."},
                                           {"evidence_labels", Json::array({"E1"})},
                                           {"ai_generated", true},
                                           {"edited", false},
                                           {"support_state", "supported"}}));

    ComplaintReportAppendixRecord record = appendixCall();
    // The image names and bytes must not reach the JSON; only their number does, as image_count 2.
    record.images = {ComplaintReportAttachmentImage{QStringLiteral("사진.jpg"), QByteArray(5000, 'x'), std::nullopt},
                     ComplaintReportAttachmentImage{QStringLiteral("원본.pdf"), QByteArray("png"), 2}};
    const Json withAppendix = modelOf(output, {record}).toJson();
    ASSERT_TRUE(withAppendix.contains("appendix_records"));
    // The kind stays the raw key here, unlike the translated label in originals. Start times are
    // milliseconds, so 4503000 is 1:15:03; an utterance without a time keeps null and an empty
    // speaker.
    EXPECT_EQ(withAppendix["appendix_records"],
              Json::array({Json{{"record_id", "rec-1"},
                                {"evidence_label", "E1"},
                                {"kind", "parent_call"},
                                {"occurred_at", "2026-03-04T05:30:00.000Z"},
                                {"duration_seconds", 5400},
                                {"teacher_edited", true},
                                {"transcript", Json::array({Json{{"start_ms", 4503000}, {"speaker", "교사"}, {"text", "안녕하세요"}},
                                                            Json{{"start_ms", nullptr}, {"speaker", ""}, {"text", "네, 말씀하세요"}}})},
                                {"body", nullptr},
                                {"image_count", 2},
                                {"messages", Json::array({"발화별 시각과 화자 정보를 불러오지 못했어요."})}}}));
}

} // namespace
