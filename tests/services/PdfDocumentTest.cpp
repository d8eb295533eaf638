// The finished bytes, read by poppler-utils and qpdf as independent readers.
#include "services/pdf/PdfBuilder.h"

#include "services/PdfTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// Both faces come from the cached Pretendard files, so the font test below can expect exactly
// those two names.
QByteArray build(const PdfExportDto &exported)
{
    return PdfBuilder::build(exported, regularFont(), boldFont());
}

TEST(PdfDocumentTest, TextHeadingsAndFootersAreReadable)
{
    QList<PdfRecordDto> records;
    // Six bodies of 700 syllables each make the log run past one page, which the page count
    // assertion and the footer loop below depend on.
    for (int i = 0; i < 6; ++i) {
        PdfRecordDto record = sampleRecord(QStringLiteral("학생%1").arg(i + 1));
        record.body = QString(700, QChar(u'다'));
        records.append(record);
    }
    const QByteArray pdf = build(sampleExport(records));
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf);
    ASSERT_EQ(text.exitCode, 0) << text.out.toStdString();
    // The title is written with a space between its syllables, so all white space is removed
    // before looking for the joined word.
    const QString flat = QString(text.out).remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(flat.contains(QStringLiteral("상담일지")));
    // One arg call fills both %1 markers, so i = 3 looks for "3. 학생3 상담": headings count from 1 in
    // list order.
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(text.out.contains(QStringLiteral("%1. 학생%1 상담").arg(i))) << i;
    const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, pdf);
    const int pages = infoField(info.out, QStringLiteral("Pages")).toInt();
    ASSERT_GE(pages, 2);
    // Each footer holds the total as well as its own number; a three-page file must show 1/3, 2/3
    // and 3/3.
    for (int page = 1; page <= pages; ++page)
        EXPECT_TRUE(text.out.contains(QStringLiteral("노르바시 · %1/%2").arg(page).arg(pages))) << page;
    EXPECT_TRUE(infoField(info.out, QStringLiteral("Page size")).contains(QStringLiteral("(A4)")))
        << info.out.toStdString();
    EXPECT_EQ(infoField(info.out, QStringLiteral("Title")), QStringLiteral("상 담 일 지"));
    // qpdf ends with a nonzero code for warnings as well as errors, so 0 asks for a file it has no
    // complaint about.
    EXPECT_EQ(runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf).exitCode, 0);
}

TEST(PdfDocumentTest, SubjectAndKeywordsMarkOnlyAiContent)
{
    const QString marking = QStringLiteral("AI-generated content (생성형 AI 결과물 포함)");
    PdfRecordDto ai = sampleRecord();
    ai.aiLabel = QStringLiteral("AI 초안");
    const QByteArray withAi = build(sampleExport({ai}));
    const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, withAi);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Subject")), marking);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Keywords")), marking);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Title")), QStringLiteral("상 담 일 지"));
    // The search runs over the raw bytes, so it succeeds only where the marking is stored
    // uncompressed in UTF-8.
    EXPECT_TRUE(withAi.contains(marking.toUtf8())) << "the XMP packet says the same";
    const ToolOutput check = runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, withAi);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();

    const ToolOutput plain = runOnPdf(QStringLiteral("pdfinfo"), {}, build(sampleExport({sampleRecord()})));
    // infoField returns an empty string for a field that pdfinfo does not list, which is how a
    // record without an AI label must appear.
    EXPECT_EQ(infoField(plain.out, QStringLiteral("Subject")), QString());
    EXPECT_EQ(infoField(plain.out, QStringLiteral("Keywords")), QString());

    // A title with markup characters stays text in the XMP packet.
    PdfExportDto marked = sampleExport({ai});
    marked.title = QStringLiteral("상담 <A&B>");
    const QByteArray markedPdf = build(marked);
    EXPECT_TRUE(markedPdf.contains("상담 &lt;A&amp;B&gt;"));
    // This covers the whole file, so the unescaped bytes may not turn up outside the packet
    // either.
    EXPECT_FALSE(markedPdf.contains("<A&B>"));
    EXPECT_EQ(infoField(runOnPdf(QStringLiteral("pdfinfo"), {}, markedPdf).out, QStringLiteral("Title")), marked.title);
}

TEST(PdfDocumentTest, EmbedsOnlyTheTwoFontsEvenForCharactersTheyLack)
{
    PdfRecordDto record = sampleRecord();
    // Musical symbol, Thai, Devanagari and a Hanja rarely found in Hangul fonts.
    record.body = QStringLiteral("𝄞 สวัสดี नमस्ते 龘 ✈ 🙂");
    const auto fonts = fontsOf(build(sampleExport({record})));
    // A fallback face picked for a character the two lack would add a third row here.
    ASSERT_EQ(fonts.size(), 2);
    QStringList names;
    for (const auto &[name, embedded] : fonts) {
        names.append(name);
        EXPECT_EQ(embedded, QStringLiteral("yes")) << name.toStdString();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Pretendard-Bold"), QStringLiteral("Pretendard-Regular")}));
}

TEST(PdfDocumentTest, VeryLongParagraphFlowsToItsLastWord)
{
    QString body;
    // The loop tests the length, not the count: pieces 0, 97, 194 and so on are the 5-character
    // phrase and the others have 8 characters. The closing word added afterwards occurs in
    // neither, so finding it shows the end of the text was drawn.
    for (int i = 0; body.size() < 200000; ++i)
        body += (i % 97 == 0 ? QStringLiteral("상담기록 ") : QStringLiteral("학생과 이야기 "));
    PdfRecordDto record = sampleRecord();
    record.body = body + QStringLiteral("마지막낱말");
    ASSERT_GE(record.body.size(), 200000);
    const QByteArray pdf = build(sampleExport({record}));
    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf);
    EXPECT_TRUE(text.out.contains(QStringLiteral("마지막낱말")));
    EXPECT_EQ(runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf).exitCode, 0);
}

} // namespace
