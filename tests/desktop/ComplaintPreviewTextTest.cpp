// The texts and measures of the complaint report's review dialog.
#include "desktop/materials/ComplaintPreviewText.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Calls the helpers behind the review's texts and measures directly, with no window, service or
// account, so each expectation is a plain input and output pair. Tables of cases run through
// loops, where a trace names the case that failed. Timestamps are given in UTC and expected nine
// hours later, so the date shown can be the next day. Missing or odd values have fixed results as
// well, and these are checked beside the ordinary ones.
TEST(ComplaintPreviewTextTest, evidenceLabelsSortByTheirFirstNumberThenAsTexts)
{
    const struct {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"E2", "E10", -1},
        {"E10", "E2", 1},
        {"E2", "A2", 1},          // equal numbers: as texts
        {"가", "E10", 1},         // no digits: 2^20
        {"E1048577", "가", 1},    // above 2^20 sorts after a label without digits
        {"E1048576", "가", -1},   // equal to 2^20: texts decide ("E" before "가")
        {"E99999999999999999999", "가", -1}, // digits that do not parse count as 2^20
        {"2024-0012 E3", "E5", 1}, // the first run of digits counts
        {"E7", "E7", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = _compareEvidenceLabel(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // The comparison promises a sign and no particular magnitude, so the result is reduced to
        // -1, 0 or 1 first.
        EXPECT_EQ(result < 0 ? -1 : result > 0 ? 1 : 0, c.sign);
    }
    // Sorted by number and freed of repeats: the second E10 vanishes, and the label without digits
    // comes last.
    EXPECT_EQ(complaintChipLabels({"E10", "가", "E2", "E10"}), (QStringList{"E2", "E10", "가"}));
    EXPECT_EQ(complaintChipLabels({}), QStringList());
}

TEST(ComplaintPreviewTextTest, outputDatesAndTheLinesBuiltFromThem)
{
    // 15:30 UTC on the 2nd is 00:30 on the 3rd in Seoul. Text that is no date passes through
    // unchanged, blank text (a no-break space included) and null become a dash, and a bare number
    // is shown as its digits, not read as a date.
    const struct {
        Json value;
        const char *shown;
    } dates[] = {
        {"2025-03-02", "2025.03.02"},
        {"2025-03-02T15:30:00Z", "2025.03.03"}, // a time is read in Seoul
        {"학기 말", "학기 말"},
        {"", "—"},
        {" \u00a0", "—"},
        {nullptr, "—"},
        {20250302, "20250302"},
    };
    for (const auto &d : dates) {
        SCOPED_TRACE(d.value.dump());
        EXPECT_EQ(_formatOutputDate(d.value), QString::fromUtf8(d.shown));
    }
    EXPECT_EQ(complaintPeriodLine(Json{{"from", "2025-03-02"}, {"to", "2025-03-20"}}),
              QStringLiteral("2025.03.02 ~ 2025.03.20"));
    EXPECT_EQ(complaintPeriodLine(Json{{"from", "1학기"}}), QStringLiteral("1학기 ~ —"));
    EXPECT_EQ(complaintPeriodLine(Json::object()), QStringLiteral("— ~ —"));

    OutputStudentDto student;
    student.name = QStringLiteral("김민준");
    student.className = QStringLiteral("3-2");
    student.number = 7;
    EXPECT_EQ(complaintStudentLine(student), QStringLiteral("3-2 7번 김민준"));
    // Without class and number their places stay empty, but the spaces and the counter word
    // remain.
    student.className.reset();
    student.number.reset();
    EXPECT_EQ(complaintStudentLine(student), QStringLiteral(" 번 김민준"));
}

TEST(ComplaintPreviewTextTest, sourceRecordsProvenanceAndFileName)
{
    OutputOriginalDto original;
    original.kind = QStringLiteral("parent_call");
    original.occurredAt = QDateTime(QDate(2025, 3, 4), QTime(5, 30), Qt::UTC);
    original.bodySha256 = QStringLiteral("ab12");
    original.revisionCount = 2;
    EXPECT_EQ(complaintOriginalLines(original),
              (QStringList{"통화 · 2025.03.04 14:30", "위변조 확인값(본문) ab12", "위변조 확인값(오디오) 없음", "수정 2회"}));
    original.kind = QStringLiteral("counsel_whatever");
    original.audioSha256 = QStringLiteral("cd34");
    EXPECT_EQ(complaintOriginalLines(original)[0], QStringLiteral("상담(종류 미정) · 2025.03.04 14:30"));
    EXPECT_EQ(complaintOriginalLines(original)[2], QStringLiteral("위변조 확인값(오디오) cd34"));

    // Without provenance the version reads 0 and the time is empty, while the separator stays.
    EXPECT_EQ(complaintSourceLine(std::nullopt), QStringLiteral("프롬프트 v0 · "));
    OutputProvenanceDto provenance;
    provenance.promptVersion = 3;
    provenance.generatedAt = QDateTime(QDate(2025, 3, 21), QTime(0, 5), Qt::UTC);
    EXPECT_EQ(complaintSourceLine(provenance), QStringLiteral("프롬프트 v3 · 2025.03.21 09:05"));

    OutputDto output;
    output.student.name = QStringLiteral("김/민:준");
    output.params = Json{{"from", "2025-03-02"}, {"to", "2025-03-20"}};
    EXPECT_EQ(complaintPdfFileName(output), QStringLiteral("민원경위자료_김_민_준_2025-03-02_2025-03-20.pdf"));
    // Slashes in the dates are replaced like those in the name, and a missing end date leaves the
    // underscore before the extension.
    output.params = Json{{"from", "2025/03/02"}};
    EXPECT_EQ(complaintPdfFileName(output), QStringLiteral("민원경위자료_김_민_준_2025_03_02_.pdf"));
}

TEST(ComplaintPreviewTextTest, heightsAndTheOrderOfChosenEvidence)
{
    // Both heights stop growing for tall windows: 1000 and 2000 give the same pair.
    const struct {
        int window;
        int column;
        int editor;
    } heights[] = {{400, 380, 340}, {700, 510, 420}, {1000, 700, 560}, {2000, 700, 560}};
    for (const auto &h : heights) {
        SCOPED_TRACE(h.window);
        EXPECT_EQ(complaintColumnHeight(h.window), h.column);
        EXPECT_EQ(sentenceEditorMaxHeight(h.window), h.editor);
    }
    // The starting ids keep their places; added ones follow as added.
    EXPECT_EQ(sentenceEditChosenIds({"e3", "e1"}, {"e4", "e2"}, {"e2", "e1", "e4", "e3"}),
              (QStringList{"e3", "e1", "e4", "e2"}));
    // The last list decides what stays chosen: e3 is a starting id but missing there, so it drops
    // out and e1 moves up before the added e2.
    EXPECT_EQ(sentenceEditChosenIds({"e3", "e1"}, {"e2"}, {"e2", "e1"}), (QStringList{"e1", "e2"}));
    EXPECT_EQ(sentenceEditChosenIds({"e1", "e1"}, {}, {"e1"}), (QStringList{"e1"}));
}

} // namespace
} // namespace norvash
