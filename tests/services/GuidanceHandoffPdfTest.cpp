/*
 * Tests how a guidance handoff becomes a printed PDF. The first tests check bodyText alone, from
 * JSON content to plain text; the others run exportPdf and inspect what reached the recording
 * print service of DocumentPdfFixture. Together they pin the order of an export: approval check,
 * body text and fonts come before the print request, so a failure in one of them leaves no request
 * behind.
 */
#include "support/TestPaths.h"
#include "services/GuidanceHandoffPdf.h"

#include "core/Clock.h"
#include "services/DocumentClock.h"
#include "core/Errors.h"
#include "domain/FileSha256.h"
#include "platform/PrintService.h"
#include "services/DesktopPdfService.h"
#include "services/DocumentPdfFixture.h"
#include "services/PdfTestSupport.h"
#include "support/CoroTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// A list section is an empty line, a heading and its entries, joined by line breaks. That is why a
// text without a period line begins with a line break. Values are trimmed, and blank strings,
// nulls and list entries of the wrong kind are left out, as is a section with no content. A period
// with one end missing shows 미입력 there; with both missing it gives no line.
TEST(GuidanceHandoffBody, SectionsAsText)
{
    const struct {
        const char *label;
        const char *content;
        QString expected;
    } cases[] = {
        {"nothing", R"({})", QString()},
        {"supports only", R"({"supports_tried": [" 상담 연계 ", ""]})", QStringLiteral("\n해 본 지원\n• 상담 연계")},
        {"event",
         R"({"events": [{"evidence_no": 2, "date": "2026-05-01", "behavior": "수업 중 이탈", "antecedent": "  ",
             "impacts": ["수업", "또래"]}]})",
         QStringLiteral("\n확인한 일\n2 · 2026-05-01 · 수업 중 이탈 · 영향: 수업, 또래")},
        {"event with every part",
         R"({"events": [{"evidence_no": 1, "date": "2026-05-02", "setting": "급식실", "behavior": "밀침",
             "antecedent": " 줄 서기 ", "consequence": "사과함", "teacher_response": "분리 지도", "impacts": []},
             "not an event"]})",
         QStringLiteral("\n확인한 일\n1 · 2026-05-02 · 급식실 · 밀침 · 직전 상황: 줄 서기 · 뒤 결과: 사과함 · 교사 대응: 분리 지도")},
        {"period with only to_date", R"({"period": {"to_date": "2026-05-31"}})",
         QStringLiteral("기간: 미입력 ~ 2026-05-31")},
        {"empty period", R"({"period": {}})", QString()},
        {"strengths",
         R"({"strengths": [{"content": "발표를 잘함 "}, {"date": "2026-05-03", "content": "친구를 도움"}]})",
         QStringLiteral("\n같은 기간 강점\n• 발표를 잘함\n• 2026-05-03 친구를 도움")},
        {"all sections in order",
         R"({"guardian_contact_dates": ["2026-05-04", null], "supports_tried": ["짝 바꾸기"],
             "period": {"from_date": "2026-05-01", "to_date": "2026-05-31"}})",
         QStringLiteral("기간: 2026-05-01 ~ 2026-05-31\n\n해 본 지원\n• 짝 바꾸기\n\n보호자 연락 날짜\n• 2026-05-04")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuidanceHandoffPdf::bodyText(Json::parse(c.content)), c.expected) << c.label;
}

// A wrong entry inside a list is skipped, but a section that is not a list at all throws. The
// kinds tried are an object, a string, a number and an empty object.
TEST(GuidanceHandoffBody, ListSectionOfAnotherKindIsATypeError)
{
    for (const char *content : {R"({"events": {"date": "2026-05-01"}})", R"({"supports_tried": "상담"})",
                                R"({"strengths": 3})", R"({"guardian_contact_dates": {}})"})
        EXPECT_THROW(GuidanceHandoffPdf::bodyText(Json::parse(content)), TypeException) << content;
}

// Sets both conditions that an export needs, so a test can break one at a time. approvedAt stays
// unset, which makes the document fall back to the fixture's clock.
GuidanceHandoffDto approvedHandoff(Json content = Json::object())
{
    GuidanceHandoffDto handoff;
    handoff.status = QStringLiteral("approved");
    handoff.canExport = true;
    handoff.content = std::move(content);
    return handoff;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class GuidanceHandoffPdfTest : public DocumentPdfFixture {};

// Each handoff fails one condition and meets the other, so neither the status nor canExport is
// enough alone. Both refusals carry the same message.
TEST_F(GuidanceHandoffPdfTest, OnlyApprovedExportableSummariesPrint)
{
    GuidanceHandoffDto draft = approvedHandoff();
    draft.status = QStringLiteral("draft");
    GuidanceHandoffDto locked = approvedHandoff();
    locked.canExport = false;
    for (const GuidanceHandoffDto &handoff : {draft, locked}) {
        try {
            runCoro(GuidanceHandoffPdf::exportPdf(handoff, QStringLiteral("김민준")));
            ADD_FAILURE() << "no failure";
        } catch (const StateException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("승인된 인계 요약만 내보낼 수 있어요."));
        }
    }
    // Approved and exportable, but with a section of the wrong kind: the body text is made before
    // the print service is asked, so this leaves no request either.
    EXPECT_THROW(runCoro(GuidanceHandoffPdf::exportPdf(approvedHandoff(Json::parse(R"({"events": {}})")),
                                                       QStringLiteral("김민준"))),
                 TypeException);
    EXPECT_TRUE(printer.requests().isEmpty());
}

// The date is the fixture clock's 2 June because the handoff has no approval time. The brackets
// after the student's name are empty, and 1건 shows that the summary is laid out as a single
// record.
TEST_F(GuidanceHandoffPdfTest, PrintsTheSummaryInTheLogLayout)
{
    runCoro(GuidanceHandoffPdf::exportPdf(approvedHandoff(Json::parse(R"({"supports_tried": ["상담 연계"]})")),
                                          QStringLiteral("김민준")));
    ASSERT_EQ(printer.requests().size(), 1);
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("인계요약_김민준.pdf"));
    EXPECT_EQ(printer.requests()[0].format, PdfPageFormat::a4());
    ASSERT_EQ(printer.printed().size(), 1);
    const QByteArray pdf = printer.printed()[0];
    // In reading order, so the spaced title reads as printed.
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-raw")}, pdf);
    ASSERT_EQ(text.exitCode, 0);
    for (const QString &expected :
         {QStringLiteral("인 계 요 약"), QStringLiteral("(미입력)"), QStringLiteral("1건"), QStringLiteral("상담 내용"),
          QStringLiteral("미지정"), QStringLiteral("교사 승인"), QStringLiteral("인계 요약"),
          QStringLiteral("2026년 6월 2일"), QStringLiteral("김민준 ()"), QStringLiteral("해 본 지원\n• 상담 연계")})
        EXPECT_TRUE(text.out.contains(expected)) << expected.toStdString() << "\n" << text.out.toStdString();
    EXPECT_FALSE(text.out.contains(QStringLiteral("생성형 AI")));
    const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, pdf);
    ASSERT_EQ(info.exitCode, 0);
    // pdfinfo prints a Subject line when the document has that property, so its absence shows that
    // none was set.
    EXPECT_FALSE(info.out.contains(QStringLiteral("Subject:"))) << info.out.toStdString();
}

TEST_F(GuidanceHandoffPdfTest, ApprovalDateAndDocumentName)
{
    GuidanceHandoffDto approved = approvedHandoff();
    // Nine hours ahead it is 08:30 on the next day, so printing the UTC date unconverted would
    // give 20 May.
    approved.approvedAt = QDateTime(QDate(2026, 5, 20), QTime(23, 30), Qt::UTC); // 21 May in Seoul
    // The student's name is sanitised before the prefix is added. Three slashes give three
    // underscores after the prefix's own, and a blank name becomes the fallback name, which would
    // not happen if the joined name were sanitised as a whole.
    const struct {
        GuidanceHandoffDto handoff;
        QString student;
        QString name;
        QString date;
    } cases[] = {
        {approved, QStringLiteral("김민준"), QStringLiteral("인계요약_김민준.pdf"), QStringLiteral("2026년 5월 21일")},
        {approvedHandoff(), QStringLiteral("///"), QStringLiteral("인계요약____.pdf"), QStringLiteral("2026년 6월 2일")},
        {approvedHandoff(), QStringLiteral("  "), QStringLiteral("인계요약_노르바시.pdf"), QStringLiteral("2026년 6월 2일")},
    };
    for (const auto &c : cases) {
        runCoro(GuidanceHandoffPdf::exportPdf(c.handoff, c.student));
        // The loop reads the last job, so there has to be one.
        ASSERT_FALSE(printer.printed().isEmpty());
        EXPECT_EQ(printer.requests().constLast().documentName, c.name);
        const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {}, printer.printed().constLast());
        EXPECT_TRUE(text.out.contains(c.date)) << c.name.toStdString() << "\n" << text.out.toStdString();
    }
}

// The fonts are read before the print service is asked, hence no request after the failure. The
// second export succeeds with no call to clear the cache, so the failed load was not kept.
TEST_F(GuidanceHandoffPdfTest, MissingFontFailsBeforePrintingAndRetriesLater)
{
    QTemporaryDir noFonts;
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    EXPECT_THROW(runCoro(GuidanceHandoffPdf::exportPdf(approvedHandoff(), QStringLiteral("김민준"))), FileReadException);
    EXPECT_TRUE(printer.requests().isEmpty());
    DesktopPdfService::setFontFolderForTests(norvash::test::fontDir());
    runCoro(GuidanceHandoffPdf::exportPdf(approvedHandoff(), QStringLiteral("김민준")));
    EXPECT_EQ(printer.printed().size(), 1);
}

} // namespace
