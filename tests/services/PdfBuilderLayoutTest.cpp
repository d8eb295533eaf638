/*
 * Checks the text that PdfBuilder lays out, without reading a finished PDF. Most tests build an
 * export from sample records, lay it out and flatten the result with measuredTexts into a list of
 * strings. Order in that list matters, because a table value is looked up as the string that
 * follows its label. The metadata rows and the splitting of text into chunks are also tested by
 * calling their functions directly.
 */
#include "services/pdf/PdfBuilder.h"

#include "services/PdfLayoutTestSupport.h"
#include "services/PdfTestSupport.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

PdfLayout layOut(const PdfExportDto &exported)
{
    return PdfBuilder::layout(exported, regularFont(), boldFont());
}

// The value printed right after a label cell.
QString valueAfter(const QStringList &texts, const QString &label)
{
    // indexOf stops at the first match, so with several records this reads the first one's value.
    // A label that is missing or stands last gives "<no label>", which names it in the failure
    // output.
    const qsizetype at = texts.indexOf(label);
    return at >= 0 && at + 1 < texts.size() ? texts.at(at + 1) : QStringLiteral("<no %1>").arg(label);
}

const QString kReviewedNotice = QStringLiteral("이 문서에는 생성형 AI가 만든 초안·요약이 포함되어 있으며, 교사가 검토했습니다.");
const QString kPartlyNotice =
    QStringLiteral("이 문서에는 생성형 AI가 만든 초안·요약이 포함되어 있습니다. 일부 항목은 교사 확인 전입니다.");

TEST(PdfBuilderLayoutTest, HeadsOneRecordPlainlyAndNumbersSeveral)
{
    EXPECT_TRUE(measuredTexts(layOut(sampleExport({sampleRecord()}))).contains(QStringLiteral("상담 내용")));
    const QStringList texts = measuredTexts(layOut(sampleExport({sampleRecord(), sampleRecord(QStringLiteral("박서준"))})));
    EXPECT_TRUE(texts.contains(QStringLiteral("1. 김민준 · 5번 상담")));
    // The second sample record has no student number, so its heading goes straight from the name
    // to the closing word.
    EXPECT_TRUE(texts.contains(QStringLiteral("2. 박서준 상담")));
    EXPECT_FALSE(texts.contains(QStringLiteral("상담 내용")));
}

TEST(PdfBuilderLayoutTest, NoticeAndBadgesFollowTheReviewState)
{
    struct Case {
        const char *name;
        QList<std::optional<bool>> reviewed; // one AI record per entry
        QString notice;                      // empty: none
        QStringList badges;
    };
    const Case cases[] = {
        {"no AI", {}, QString(), {}},
        {"all reviewed", {true, true}, kReviewedNotice, {QStringLiteral("AI 초안 · 검토됨"), QStringLiteral("AI 초안 · 검토됨")}},
        {"one unset", {true, std::nullopt}, kPartlyNotice,
         {QStringLiteral("AI 초안 · 검토됨"), QStringLiteral("AI 초안 · 교사 확인 전")}},
        {"one false", {false}, kPartlyNotice, {QStringLiteral("AI 초안 · 교사 확인 전")}},
    };
    for (const Case &c : cases) {
        // The list starts with a record that has no AI label, so the "no AI" case still lays out a
        // record and the others mix both kinds.
        QList<PdfRecordDto> records{sampleRecord()};
        for (const auto &reviewed : c.reviewed) {
            PdfRecordDto record = sampleRecord();
            record.aiLabel = QStringLiteral("AI 초안");
            record.aiReviewed = reviewed;
            records.append(record);
        }
        const QStringList texts = measuredTexts(layOut(sampleExport(records)));
        // contains compares whole strings, so the two notices cannot be mistaken for each other
        // although they begin alike. A case with an empty notice requires both to be absent.
        EXPECT_EQ(texts.contains(kReviewedNotice), c.notice == kReviewedNotice) << c.name;
        EXPECT_EQ(texts.contains(kPartlyNotice), c.notice == kPartlyNotice) << c.name;
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(texts.first(), c.notice) << c.name;
        }
        // Badges are gathered in layout order, so the comparison checks their number, wording and
        // sequence. For {true, nullopt} the reviewed badge must come first and the unconfirmed one
        // second.
        QStringList badges;
        for (const QString &text : texts) {
            if (text.startsWith(QStringLiteral("AI 초안 · ")))
                badges.append(text);
        }
        EXPECT_EQ(badges, c.badges) << c.name;
    }
}

TEST(PdfBuilderLayoutTest, PrintsTheDocumentAndRecordTables)
{
    PdfRecordDto untitled = sampleRecord(QStringLiteral("박서준"));
    untitled.topics.clear();
    PdfExportDto exported = sampleExport({sampleRecord(), untitled});
    exported.schoolName.clear();
    const QStringList texts = measuredTexts(layOut(exported));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("학교")), QStringLiteral("(미입력)"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("담당 교사")), QStringLiteral("이서연"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("기록 수")), QStringLiteral("2건"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("학생")), QStringLiteral("김민준 · 5번 (2학년 3반)"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("상담일")), QStringLiteral("2026년 3월 4일"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("주제")), QStringLiteral("교우관계"));
    // valueAfter would find the first record's topic again, so the search runs from the end to
    // reach the record whose topics were cleared.
    EXPECT_EQ(texts.at(texts.lastIndexOf(QStringLiteral("주제")) + 1), QStringLiteral("미지정"));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("작성 방식")), QStringLiteral("글 입력"));
    // The sample export leaves the number and seal switches off, so neither label may appear.
    EXPECT_FALSE(texts.contains(QStringLiteral("기록 번호")));
    EXPECT_FALSE(texts.contains(QStringLiteral("지금 본문")));

    const std::pair<QString, QString> formats[] = {
        {QStringLiteral("fmt_neis"), QStringLiteral("NEIS 누가기록")},
        {QStringLiteral("fmt_incident"), QStringLiteral("사안 경위 보고")},
        {QStringLiteral("fmt_summary5"), QStringLiteral("핵심 5줄")},
        {QStringLiteral("fmt_custom_7"), QStringLiteral("fmt_custom_7")},
    };
    // Known keys are printed as their Korean labels, while the unknown fmt_custom_7 comes out
    // unchanged.
    for (const auto &[key, label] : formats) {
        PdfRecordDto record = sampleRecord();
        record.formatName = key;
        EXPECT_EQ(valueAfter(measuredTexts(layOut(sampleExport({record}))), QStringLiteral("정리 형식")), label) << key.toStdString();
    }
}

TEST(PdfBuilderLayoutTest, MetadataRowsFollowTheSwitches)
{
    PdfExportDto both = sampleExport({});
    both.recordNoEnabled = true;
    both.sealEnabled = true;
    using Rows = PdfMetaRows;
    PdfRecordDto bare = sampleRecord();
    // A record without number, time or fingerprint keeps all four rows, each with a placeholder,
    // so the switches alone decide which rows exist.
    EXPECT_EQ(pdfRecordMetadataRows(both, bare),
              (Rows{{QStringLiteral("기록 번호"), QStringLiteral("번호 발급 전")},
                    {QStringLiteral("처음 받은 시각"), QStringLiteral("없음")},
                    {QStringLiteral("지문 앞 12자리"), QStringLiteral("없음")},
                    {QStringLiteral("지금 본문"), QStringLiteral("확인 전")}}));

    PdfRecordDto sealed = sampleRecord();
    sealed.recordNo = QStringLiteral("2026-0042");
    // The time is set as local 09:05 and stored as UTC. The row must show 09:05 again, so it has
    // to be converted back to local time, whatever zone the test runs in.
    sealed.firstReceivedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5)).toUTC();
    sealed.fingerprintSha256 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    struct Case {
        bool matches;
        qint64 revisions;
        QString text;
    };
    // The revision count matters only when the body no longer matches: true with 3 revisions
    // prints no count, false with 0 prints the bare word, and false with 3 adds the count.
    const Case cases[] = {
        {true, 3, QStringLiteral("지금 본문 일치")},
        {false, 0, QStringLiteral("수정됨")},
        {false, 3, QStringLiteral("수정됨 3회")},
    };
    for (const Case &c : cases) {
        sealed.bodyMatchesSeal = c.matches;
        sealed.revisionCount = c.revisions;
        EXPECT_EQ(pdfRecordMetadataRows(both, sealed),
                  (Rows{{QStringLiteral("기록 번호"), QStringLiteral("2026-0042")},
                        {QStringLiteral("처음 받은 시각"), QStringLiteral("2026년 3월 4일 09:05")},
                        {QStringLiteral("지문 앞 12자리"), QStringLiteral("0123456789ab")},
                        {QStringLiteral("지금 본문"), c.text}}))
            << c.text.toStdString();
    }
    PdfExportDto sealOnly = both;
    sealOnly.recordNoEnabled = false;
    // Switching off the record number drops one of the four rows and leaves the three seal rows.
    // With both switches off, even a fully sealed record gives none.
    EXPECT_EQ(pdfRecordMetadataRows(sealOnly, sealed).size(), 3);
    EXPECT_TRUE(pdfRecordMetadataRows(sampleExport({}), sealed).isEmpty());

    // The rows reach the record table.
    const QStringList texts = measuredTexts(layOut(PdfExportDto{both.schoolName, both.teacherName, both.title, {sealed}, true, true}));
    EXPECT_EQ(valueAfter(texts, QStringLiteral("지문 앞 12자리")), QStringLiteral("0123456789ab"));
}

TEST(PdfBuilderLayoutTest, BodyAndOriginalTextParagraphs)
{
    PdfRecordDto empty = sampleRecord();
    // A body of spaces alone counts as empty and gets the placeholder.
    empty.body = QStringLiteral("  ");
    QStringList texts = measuredTexts(layOut(sampleExport({empty})));
    EXPECT_TRUE(texts.contains(QStringLiteral("(내용 없음)")));
    EXPECT_FALSE(texts.contains(QStringLiteral("원문")));

    PdfRecordDto original = sampleRecord();
    // With the body empty but an original text present, the original is printed under its caption
    // and the placeholder must stay away.
    original.body.clear();
    original.originalText = QStringLiteral("첫 줄\n\n셋째 줄");
    texts = measuredTexts(layOut(sampleExport({original})));
    const qsizetype caption = texts.indexOf(QStringLiteral("원문"));
    // The next check reads the entry before the caption, so the index must be at least 1.
    ASSERT_GE(caption, 1);
    EXPECT_EQ(texts.at(caption - 1), QStringLiteral(" "));
    // The empty middle line survives as a single space, which keeps the gap between the
    // paragraphs.
    EXPECT_EQ(texts.mid(caption + 1, 3), (QStringList{QStringLiteral("첫 줄"), QStringLiteral(" "), QStringLiteral("셋째 줄")}));
    EXPECT_FALSE(texts.contains(QStringLiteral("(내용 없음)")));

    PdfRecordDto longLine = sampleRecord();
    longLine.body = QString(2500, QChar(u'가'));
    texts = measuredTexts(layOut(sampleExport({longLine})));
    QList<qsizetype> lengths;
    for (const QString &text : texts) {
        if (text.startsWith(QChar(u'가')))
            lengths.append(text.size());
    }
    // 2500 characters without a line break are cut at 1000, giving pieces of 1000, 1000 and 500.
    EXPECT_EQ(lengths, (QList<qsizetype>{1000, 1000, 500}));
}

TEST(PdfBuilderLayoutTest, TextChunksSplitLinesAndKeepSurrogatePairs)
{
    // Both \r\n and \n end a line, but a lone \r stays inside its piece. Empty input still yields
    // one piece, a single space.
    EXPECT_EQ(PdfBuilder::_textChunks(QStringLiteral("a\r\nb\n\nc\rd")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" "), QStringLiteral("c\rd")}));
    EXPECT_EQ(PdfBuilder::_textChunks(QString()), QStringList{QStringLiteral(" ")});

    // An emoji whose high surrogate is unit 1000 stays whole in the next piece.
    const QString emoji = QStringLiteral("😀");
    const QString line = QString(999, QChar(u'x')) + emoji + QString(5, QChar(u'y'));
    const QStringList pieces = PdfBuilder::_textChunks(line);
    // The line has 999 + 2 + 5 = 1006 UTF-16 units. A cut at exactly 1000 would part the two
    // halves of the emoji, so the first piece stops at 999 and the second takes the other 7.
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces.at(0), QString(999, QChar(u'x')));
    EXPECT_EQ(pieces.at(1), emoji + QString(5, QChar(u'y')));
}

TEST(PdfBuilderLayoutTest, SignatureLineAndFooterOnEveryPage)
{
    PdfExportDto exported = sampleExport({sampleRecord()});
    exported.teacherName.clear();
    PdfLayout layout = layOut(exported);
    // Without a teacher name the signature line is still printed, with only the spaces where the
    // name would stand.
    EXPECT_TRUE(measuredTexts(layout).contains(QStringLiteral("담당 교사    (서명) ____________________")));

    // Records are added until the log runs over exactly three pages.
    QList<PdfRecordDto> records;
    PdfRecordDto record = sampleRecord();
    record.body = QString(600, QChar(u'나'));
    // layout still holds the one-record log here, and the first pass replaces it. The limit of 100
    // records ends the loop if the page count never grows, and the assertion after it then fails.
    while (layout.pageCount < 3 && records.size() < 100) {
        records.append(record);
        layout = layOut(sampleExport(records));
    }
    ASSERT_EQ(layout.pageCount, 3);
    QStringList footers;
    // The footer is expected as the last text of its page, and its total must be the final page
    // count on the first page too.
    for (int page = 0; page < layout.pageCount; ++page)
        footers.append(layout.pageTexts(page).last());
    EXPECT_EQ(footers, (QStringList{QStringLiteral("노르바시 · 1/3"), QStringLiteral("노르바시 · 2/3"),
                                    QStringLiteral("노르바시 · 3/3")}));
    EXPECT_TRUE(itemsOutside(layout, footers).isEmpty());
}

} // namespace
