/*
 * Checks the steps that turn stored counselling records into the data a PDF is built from.
 * recordDto maps one record, exportDto wraps a list of them with the teacher's profile and two
 * switches, and toJson and fromJson carry the result through a map. _withMetadata then adds the
 * number, revision count and seal data kept in the database, which recordDto leaves unset. The
 * mapping tests work on plain values; the metadata tests use a database fixture.
 */
#include "services/DesktopPdfService.h"
#include "services/pdf/PdfExportDto.h"

#include "data/DatabaseFixture.h"
#include "domain/RecordIntegrity.h"
#include "services/PdfTestSupport.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Leaves the draft, status and topics at their defaults, so each test sets just the ones it is
// about.
CounselRecord pdfExportModelCounselRecord()
{
    CounselRecord record;
    record.occurredAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    record.source = QStringLiteral("글 입력");
    record.studentName = QStringLiteral("김민준");
    record.studentNumber = 5;
    record.recordId = QStringLiteral("rec-1");
    record.originalText = QStringLiteral("메모");
    return record;
}

TEST(PdfExportModelTest, RecordDtoMapsTheStoreEntry)
{
    struct Case {
        const char *name;
        std::optional<QString> aiDraft;
        QString status;
        std::optional<QString> label;
        std::optional<bool> reviewed;
    };
    // The review flag has three states: unset without a usable draft, otherwise true or false by
    // status. A draft of just a space, a line break and U+FEFF counts as blank and gets no label.
    const Case cases[] = {
        {"no draft", std::nullopt, QStringLiteral("confirmed"), std::nullopt, std::nullopt},
        {"blank draft, confirmed", QStringLiteral(" \n\uFEFF"), QStringLiteral("confirmed"), std::nullopt, std::nullopt},
        {"draft, confirmed", QStringLiteral("초안"), QStringLiteral("confirmed"), QStringLiteral("AI 초안"), true},
        {"draft, not confirmed", QStringLiteral("초안"), QStringLiteral("draft_ready"), QStringLiteral("AI 초안"), false},
    };
    for (const Case &c : cases) {
        CounselRecord record = pdfExportModelCounselRecord();
        record.aiDraft = c.aiDraft;
        record.status = c.status;
        const PdfRecordDto dto = DesktopPdfService::recordDto(record, QStringLiteral("2학년 3반"));
        EXPECT_EQ(dto.aiLabel, c.label) << c.name;
        EXPECT_EQ(dto.aiReviewed, c.reviewed) << c.name;
        // The body is the draft exactly as stored, even a blank one. Without a draft it is empty;
        // the original text "메모" does not take its place.
        EXPECT_EQ(dto.body, c.aiDraft.value_or(QString())) << c.name;
    }
    CounselRecord record = pdfExportModelCounselRecord();
    // The code "peer" and the label "교우관계" merge into one topic, and the unlisted "점심시간" becomes
    // "기타", so three entries come out as two. Normalising that result again must change nothing.
    record.topics = {QStringLiteral("peer"), QStringLiteral("교우관계"), QStringLiteral("점심시간")};
    const PdfRecordDto dto = DesktopPdfService::recordDto(record, QStringLiteral("2학년 3반"));
    EXPECT_EQ(dto.formatName, QStringLiteral("fmt_neis"));
    EXPECT_EQ(dto.studentName, QStringLiteral("김민준 · 5번"));
    EXPECT_EQ(dto.className, QStringLiteral("2학년 3반"));
    EXPECT_EQ(dto.topics, (QStringList{QStringLiteral("교우관계"), QStringLiteral("기타")}));
    EXPECT_EQ(PdfRecordDto::normalizedTopics(dto.topics), dto.topics);
    EXPECT_EQ(dto.recordId, QStringLiteral("rec-1"));
    EXPECT_EQ(dto.originalText, QStringLiteral("메모"));
    EXPECT_EQ(dto.revisionCount, 0);
    // These values need the database, which recordDto does not receive; they stay unset until
    // _withMetadata fills them.
    EXPECT_FALSE(dto.recordNo || dto.firstReceivedAt || dto.fingerprintSha256 || dto.bodyMatchesSeal);
}

TEST(PdfExportModelTest, ExportDtoTakesSchoolAndTeacherFromTheProfile)
{
    MeProfile profile;
    profile.displayName = QStringLiteral("이서연");
    const auto withProfile = DesktopPdfService::exportDto({pdfExportModelCounselRecord()}, profile, QStringLiteral("3반"), true, false);
    EXPECT_EQ(withProfile.title, QStringLiteral("상 담 일 지"));
    EXPECT_EQ(withProfile.schoolName, QString());
    EXPECT_EQ(withProfile.teacherName, QStringLiteral("이서연"));
    EXPECT_TRUE(withProfile.recordNoEnabled);
    EXPECT_FALSE(withProfile.sealEnabled);
    const auto without = DesktopPdfService::exportDto({pdfExportModelCounselRecord(), pdfExportModelCounselRecord()}, std::nullopt, QString(), false, true);
    EXPECT_EQ(without.teacherName, QString());
    EXPECT_EQ(without.records.size(), 2);
}

TEST(PdfExportModelTest, MapFormKeepsKeyOrderAndInstants)
{
    PdfRecordDto record = sampleRecord();
    record.firstReceivedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 30));
    record.aiLabel = QStringLiteral("AI 초안");
    PdfExportDto exported = sampleExport({record});
    // The expected key orders are not alphabetical, so they hold only while Json keeps its keys in
    // insertion order.
    const Json map = exported.toJson();
    QStringList keys;
    for (const auto &[key, value] : map.items())
        keys.append(QString::fromStdString(key));
    EXPECT_EQ(keys, QStringList({"school_name", "teacher_name", "title", "records", "record_no_enabled", "seal_enabled"}));
    keys.clear();
    const Json &recordMap = map.at("records").at(0);
    for (const auto &[key, value] : recordMap.items())
        keys.append(QString::fromStdString(key));
    EXPECT_EQ(keys, QStringList({"date", "student_name", "class_name", "topics", "source", "format_name", "body",
                                 "original_text", "ai_label", "ai_reviewed", "record_id", "record_no", "first_received_at",
                                 "fingerprint_sha256", "revision_count", "body_matches_seal"}));
    // The receipt time is an instant and is written in UTC: 09:05:30 local time becomes 00:05:30Z,
    // which presumes the tests run in a UTC+9 zone. The record's date is written as wall-clock
    // time with no zone suffix.
    EXPECT_EQ(recordMap.at("first_received_at"), "2026-03-04T00:05:30.000Z");
    EXPECT_EQ(recordMap.at("date"), "2026-03-04T09:05:00.000");
    // An unset optional is written as null and its key is kept, so the key list above is the same
    // whichever values are present.
    EXPECT_TRUE(recordMap.at("original_text").is_null());
    EXPECT_TRUE(recordMap.at("revision_count").is_number_integer());

    const PdfExportDto back = PdfExportDto::fromJson(map);
    EXPECT_EQ(back.records.at(0).date, record.date);
    // QDateTime compares instants, so a value read back as UTC equals the local one it came from.
    EXPECT_EQ(back.records.at(0).firstReceivedAt, record.firstReceivedAt);
    EXPECT_EQ(back.records.at(0).aiLabel, record.aiLabel);
    EXPECT_EQ(back.title, exported.title);
}

class WithMetadataTest : public DatabaseTest {};

TEST_F(WithMetadataTest, LeavesTheExportUnchangedWithoutSwitchesOrDatabase)
{
    PdfRecordDto record = sampleRecord();
    record.recordId = QStringLiteral("r");
    record.recordNo = QStringLiteral("stale");
    const PdfExportDto exported = sampleExport({record});
    AppDatabaseOptions options;
    // The hook throws on any statement it is given, so the call below passes only if it returns
    // without querying. Even the "stale" number must survive, because neither switch is set.
    options.statementHook = [](const QString &) { throw StateException(QStringLiteral("no statement expected")); };
    auto db = open(QStringLiteral("teacher-1"), std::move(options));
    EXPECT_EQ(runCoro(DesktopPdfService::_withMetadata(exported, db)), exported);
    PdfExportDto switched = exported;
    // A switch alone is not enough: with a null database the export must also come back untouched.
    switched.sealEnabled = true;
    EXPECT_EQ(runCoro(DesktopPdfService::_withMetadata(switched, nullptr)), switched);
}

TEST_F(WithMetadataTest, FillsNumberAndSealAndClearsRecordsWithoutMetadata)
{
    auto db = open();
    runCoro(db->runStatement(QStringLiteral(
        "INSERT INTO records (id, kind, capture_source, occurred_at, academic_year, body, review_state, record_no, "
        "revision_count, local_updated_at) VALUES ('r', 'counsel_student', 'typed', 0, 2026, '본문', 'reviewed', "
        "'2026-0007', 2, 0)")));
    // The seal's hash is taken from "본문", the same body the records row holds, so stored text and
    // seal agree.
    runCoro(db->runStatement(QStringLiteral("INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, "
                                            "sealed_at) VALUES ('s', 'r', 'original', ?, 1, 1772582700)"),
                             {canonicalBodySha256(QStringLiteral("본문"))}));
    PdfRecordDto known = sampleRecord();
    known.recordId = QStringLiteral("r");
    PdfRecordDto unknown = sampleRecord();
    unknown.recordId = QStringLiteral("gone");
    // The old count and number are set on purpose: for an id missing from the table they must be
    // reset to 0 and unset, not left standing.
    unknown.revisionCount = 9;
    unknown.recordNo = QStringLiteral("stale");
    // The third record has no id at all and must pass through unchanged.
    PdfExportDto exported = sampleExport({known, unknown, sampleRecord()});
    // The number switch is the one set here, yet the seal fields checked below must be filled as
    // well.
    exported.recordNoEnabled = true;
    const PdfExportDto enriched = runCoro(DesktopPdfService::_withMetadata(exported, db));
    ASSERT_EQ(enriched.records.size(), 3);
    EXPECT_EQ(enriched.records.at(0).recordNo, QStringLiteral("2026-0007"));
    EXPECT_EQ(enriched.records.at(0).revisionCount, 2);
    // The exported body differs from "본문", so a match shows that the seal is compared with the
    // body in the table, not with the text in the export.
    EXPECT_EQ(enriched.records.at(0).bodyMatchesSeal, true);
    // The receipt time is the original seal's sealed_at, read as seconds: 2026-03-04 00:05 UTC.
    EXPECT_EQ(enriched.records.at(0).firstReceivedAt, QDateTime::fromSecsSinceEpoch(1772582700));
    EXPECT_EQ(enriched.records.at(0).body, known.body);
    EXPECT_EQ(enriched.records.at(1).recordNo, std::nullopt);
    EXPECT_EQ(enriched.records.at(1).revisionCount, 0);
    EXPECT_EQ(enriched.records.at(2), exported.records.at(2));
}

} // namespace
