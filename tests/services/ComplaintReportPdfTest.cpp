// The complaint incident file: its layout through the item list, and the
// finished bytes through poppler-utils and qpdf.
#include "services/complaint/ComplaintReportPdf.h"

#include "core/Errors.h"
#include "services/ComplaintReportTestSupport.h"
#include "services/PdfLayoutTestSupport.h"
#include "services/PdfTestSupport.h"
#include "support/MemoryCap.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvash;
using namespace norvash::test;

namespace {

// Tests compare these colours with the laid out items for exact equality, so a change to the
// report's palette has to be repeated here.
const QColor kRed(0xC6, 0x28, 0x28);
const QColor kLightRed(0xFD, 0xEC, 0xEA);
const QColor kBlue(0x15, 0x65, 0xC0);
const QColor kGrey(0x75, 0x75, 0x75);
// The draft band carries only the first half of this string. findText() compares whole strings, so
// the page header and the band are never taken for each other.
const QString kDraftHeader = QStringLiteral("확정 전 초안 · 민원 경위 자료");

// Every call lays the model out afresh. Pointers from findText() point into one particular layout,
// so a test that needs them keeps that layout in a local variable. The bold font goes first, as it
// does for build().
PdfLayout layoutOf(const ComplaintReportModel &model)
{
    return ComplaintReportPdf::layout(model, boldFont(), regularFont());
}

// Encodes a picture of one plain colour in memory, so the tests need no image files. RGB32 has no
// alpha channel, and `format` is a Qt format name such as "PNG" or "JPEG".
QByteArray imageBytes(QSize size, const char *format, QColor colour = QColor(30, 120, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The first text item whose text is `text`, or none.
const PdfItem *findText(const PdfLayout &layout, const QString &text)
{
    // Matches the whole text of an item, not a part of it. The result points into layout.items and
    // is valid only while that layout lives unchanged.
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::text && item.text == text)
            return &item;
    }
    return nullptr;
}

// The frame drawn behind a text item: the last frame before it that holds it.
const PdfItem *frameBehind(const PdfLayout &layout, const PdfItem *text)
{
    // Relies on items being listed in drawing order: the search stops at the text, and a later
    // matching frame replaces an earlier one, so the innermost of nested frames wins. Null means
    // no frame holds the text.
    const PdfItem *frame = nullptr;
    for (const PdfItem &item : layout.items) {
        // Compares addresses, not contents. `text` must therefore point into this same layout; a
        // copy would never match, and frames drawn after the text would count too.
        if (&item == text)
            break;
        if (item.kind == PdfItemKind::frame && item.page == text->page && item.rect.contains(text->rect))
            frame = &item;
    }
    return frame;
}

// The measured texts of the body, without page headers and footers.
QStringList bodyTexts(const PdfLayout &layout)
{
    // Filters a copy, so the caller's layout keeps its page headers and footers for other checks.
    PdfLayout body = layout;
    // The small margin keeps items that touch the edge of the content area from being dropped over
    // floating point rounding.
    const QRectF content = layout.contentRect().adjusted(-0.01, -0.01, 0.01, 0.01);
    body.items.removeIf([&](const PdfItem &item) { return !content.contains(item.rect); });
    return measuredTexts(body);
}

// Lists the texts that may stand outside the content area, for itemsOutside(). With three pages
// these are the header, "1 / 3", "2 / 3" and "3 / 3".
QStringList decorations(const PdfLayout &layout, const QString &header)
{
    QStringList texts{header};
    for (int page = 1; page <= layout.pageCount; ++page)
        texts.append(QStringLiteral("%1 / %2").arg(page).arg(layout.pageCount));
    return texts;
}

// Unlike bodyTexts(), this keeps page headers and footers, which the header count of a confirmed
// file needs. Page indexes start at 0 here, while printed page numbers start at 1.
QStringList allTexts(const PdfLayout &layout)
{
    QStringList texts;
    for (int page = 0; page < layout.pageCount; ++page)
        texts += layout.pageTexts(page);
    return texts;
}

// Lays out the same data twice and changes only the status in between, so each difference between
// the two files comes from that status.
TEST(ComplaintReportPdfTest, DraftAndConfirmedFilesDifferInHeaderAndBand)
{
    OutputDto output = complaintOutput();
    // Forty rows of 200 characters, labelled E2 to E41, push the file past one page. Otherwise the
    // checks made for each page would say nothing about repetition.
    for (int i = 0; i < 40; ++i)
        output.snapshot->table.append(evidenceRow(QStringLiteral("E%1").arg(i + 2), QString(200, QChar(u'가'))));
    const PdfLayout draft = layoutOf(modelOf(output));
    ASSERT_GE(draft.pageCount, 2);
    for (int page = 0; page < draft.pageCount; ++page) {
        const QStringList texts = draft.pageTexts(page);
        EXPECT_TRUE(texts.contains(kDraftHeader)) << page;
        EXPECT_TRUE(texts.contains(QStringLiteral("%1 / %2").arg(page + 1).arg(draft.pageCount))) << page;
    }
    const PdfItem *header = findText(draft, kDraftHeader);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->fill, kRed);
    // Being above the content area is what makes this a page header and not a text of the body.
    EXPECT_LT(header->rect.top(), draft.contentRect().top());
    const PdfItem *band = findText(draft, QStringLiteral("확정 전 초안"));
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->fill, kRed);
    ASSERT_NE(frameBehind(draft, band), nullptr);
    EXPECT_EQ(frameBehind(draft, band)->fill, kLightRed);

    output.status = QStringLiteral("confirmed");
    const PdfLayout confirmed = layoutOf(modelOf(output));
    const QStringList texts = allTexts(confirmed);
    EXPECT_FALSE(texts.contains(QStringLiteral("확정 전 초안")));
    EXPECT_FALSE(texts.contains(kDraftHeader));
    // Counts whole texts equal to the title: a confirmed file of 3 pages gives 4, one title in the
    // body and three headers. The draft header is a longer string and would not be counted.
    EXPECT_EQ(texts.count(QStringLiteral("민원 경위 자료")), confirmed.pageCount + 1) << "title and one header per page";
    for (const PdfItem &item : confirmed.items) {
        // Title and header have the same text in a confirmed file, so position tells them apart.
        // Only the one above the content area has to be grey.
        if (item.kind == PdfItemKind::text && item.text == u"민원 경위 자료" && item.rect.top() < confirmed.contentRect().top()) {
            EXPECT_EQ(item.fill, kGrey);
        }
    }
    // Apart from the header and the page numbers, nothing may leave the content area, in either
    // state of the file.
    EXPECT_TRUE(itemsOutside(confirmed, decorations(confirmed, QStringLiteral("민원 경위 자료"))).isEmpty());
    EXPECT_TRUE(itemsOutside(draft, decorations(draft, kDraftHeader)).isEmpty());
}

TEST(ComplaintReportPdfTest, SummaryTableAndSectionHeadingsInOrder)
{
    OutputDto output = complaintOutput();
    const QStringList texts = bodyTexts(layoutOf(modelOf(output)));
    for (const QString &expected : {QStringLiteral("3-2 5번 김민준"), QStringLiteral("2026-03-01 ~ 2026-06-30 (한국 시각, 양끝 포함)"),
                                    QStringLiteral("전체")})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    // Starting at -1 lets a heading at index 0 pass. A heading that is not found also gives -1,
    // which is not greater than any earlier position, so absence fails the same check as wrong
    // order.
    qsizetype last = -1;
    for (const char *heading : {"1) 경위 표", "2) 경위 요약", "3) 원본 목록", "4) 수정 이력 요약", "5) 출처"}) {
        const qsizetype at = texts.indexOf(QString::fromUtf8(heading));
        EXPECT_GT(at, last) << heading;
        last = at;
    }

    // Kinds named in the parameters are printed as Korean labels, joined by a comma in the order
    // of the array.
    output.params["record_kinds"] = Json::array({"parent_call", "document"});
    EXPECT_TRUE(bodyTexts(layoutOf(modelOf(output))).contains(QStringLiteral("통화, 서류")));
}

TEST(ComplaintReportPdfTest, EvidenceTableCutsLongContentAndRepeatsItsHeader)
{
    OutputDto output = complaintOutput();
    // 1500 characters have to be cut into 700, 700 and 100. The second row has no content at all
    // and must still take up one row. Its label has no E number and is printed as it is, while
    // "E1, E4" loses its letters.
    output.snapshot->table = {evidenceRow(QStringLiteral("E1, E4"), QString(1500, QChar(u'나'))),
                              evidenceRow(QStringLiteral("면담 기록"), QString())};
    QStringList texts = bodyTexts(layoutOf(modelOf(output)));
    const qsizetype first = texts.indexOf(QStringLiteral("1, 4"));
    ASSERT_GE(first, 0);
    // Twelve texts are three rows of four cells. A continued row says so in the label cell and
    // leaves date and kind empty, so the date appears only once for each piece of evidence.
    EXPECT_EQ(texts.mid(first, 12),
              QStringList({"1, 4", "2026-03-04", "통화", QString(700, QChar(u'나')), "(이어서)", "", "", QString(700, QChar(u'나')),
                           "(이어서)", "", "", QString(100, QChar(u'나'))}));
    EXPECT_EQ(texts.mid(first + 12, 4), QStringList({"면담 기록", "2026-03-04", "통화", ""})) << "an empty content is one row";
    // The range binds to a data member of the temporary layout, which keeps the whole layout alive
    // for the loop. A function call on the temporary in its place would not do so before C++23.
    for (const PdfItem &item : layoutOf(modelOf(output)).items) {
        if (item.text == u"2026-03-04") {
            EXPECT_EQ(item.lineCount, 1) << "a date fits its column";
        }
    }
    // Three pieces make two continuations, and the row with empty content adds none.
    EXPECT_EQ(texts.count(QStringLiteral("(이어서)")), 2);

    output.snapshot->table.clear();
    // At 400 characters each row stays under the cut at 700, so its content remains one item that
    // the loop below can find by its full text.
    for (int i = 0; i < 36; ++i)
        output.snapshot->table.append(evidenceRow(QStringLiteral("E%1").arg(i + 1), QString(400, QChar(u'다'))));
    const PdfLayout layout = layoutOf(modelOf(output));
    // Gathers each page that holds at least one content cell, once and in item order, so that
    // first() is the page where the table begins.
    QList<int> tablePages;
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::text && item.text == QString(400, QChar(u'다')) && !tablePages.contains(item.page))
            tablePages.append(item.page);
    }
    ASSERT_GE(tablePages.size(), 3);
    for (int page : tablePages) {
        const QStringList pageTexts = layout.pageTexts(page);
        const qsizetype header = pageTexts.indexOf(QStringLiteral("근거"));
        ASSERT_GE(header, 0) << page;
        EXPECT_EQ(pageTexts.mid(header, 4), QStringList({"근거", "날짜", "종류", "내용"})) << page;
        // The table's first page has other texts above the table. On later pages the column header
        // must come first, which also relies on pageTexts() listing the page header and footer
        // after the body.
        if (page != tablePages.first()) {
            EXPECT_EQ(header, 0) << "the header opens page " << page;
        }
    }
}

TEST(ComplaintReportPdfTest, SentenceBoxesShowEvidenceAndMarkUnsupportedSentences)
{
    OutputDto output = complaintOutput();
    // The same evidence given twice must be printed once, as "[근거 2]". Both flags are set to fix
    // their order: the AI mark comes before the teacher's edit.
    OutputSentenceDto twice = outputSentence(QStringLiteral("s1"), QStringLiteral("첫 문장"), {"E2", "E2"});
    twice.aiGenerated = true;
    twice.edited = true;
    OutputSentenceDto bare = outputSentence(QStringLiteral("s2"), QStringLiteral("둘째 문장"), {});
    bare.supportState = QStringLiteral("unsupported");
    // A label may hold an evidence number and a record number. "E1" and "E3 2026-0012" together
    // become "1, 3, 2026-0012": the E goes and the record number stays.
    OutputSentenceDto teacher = outputSentence(QStringLiteral("s3"), QStringLiteral("셋째 문장"), {"E1", "E3 2026-0012"});
    output.sentences = {twice, bare, teacher};
    const PdfLayout layout = layoutOf(modelOf(output));
    const QStringList texts = bodyTexts(layout);
    const qsizetype at = texts.indexOf(QStringLiteral("첫 문장"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(texts.mid(at, 6), QStringList({"첫 문장", "[근거 2] · AI 생성 · 교사 수정", "둘째 문장", "[근거 없음]", "셋째 문장",
                                             "[근거 1, 3, 2026-0012]"}));

    const PdfItem *unsupportedLine = findText(layout, QStringLiteral("[근거 없음]"));
    ASSERT_NE(unsupportedLine, nullptr);
    EXPECT_EQ(unsupportedLine->fill, kRed);
    // Looked up from the evidence line, then checked against the sentence as well, which proves
    // that one box holds both.
    const PdfItem *unsupportedBox = frameBehind(layout, unsupportedLine);
    ASSERT_NE(unsupportedBox, nullptr);
    EXPECT_EQ(unsupportedBox->fill, kLightRed);
    EXPECT_EQ(unsupportedBox->stroke, kRed);
    EXPECT_TRUE(unsupportedBox->rect.contains(findText(layout, QStringLiteral("둘째 문장"))->rect));

    // The counterpart with evidence: a grey line and a border that is not red, so red keeps its
    // meaning as the sign of an unsupported sentence.
    const PdfItem *supportedLine = findText(layout, QStringLiteral("[근거 1, 3, 2026-0012]"));
    ASSERT_NE(supportedLine, nullptr);
    EXPECT_EQ(supportedLine->fill, kGrey);
    EXPECT_NE(frameBehind(layout, supportedLine)->stroke, kRed);
}

TEST(ComplaintReportPdfTest, OriginalsShowHeadingIntegrityLinesAndRevisionSummary)
{
    OutputDto output = complaintOutput();
    // With no revisions the summary still prints its line, with a count of 0 and "없음" for the last
    // change.
    output.snapshot->originals.front().revisionCount = 0;
    const QStringList plain = bodyTexts(layoutOf(modelOf(output, {}, {}, true, false)));
    for (const QString &expected :
         {QStringLiteral("통화 · 2026-0012 · 2026-03-04 14:30"), QStringLiteral("서버 수신 2026-03-04 14:40"),
          QString(QStringLiteral("본문 위변조 확인값(SHA-256)  ") + sourceRecord(QString()).bodySha256),
          QStringLiteral("오디오 위변조 확인값(SHA-256)  없음"), QStringLiteral("통화 · 수정 0회 · 마지막 수정 없음"),
          QStringLiteral("생성 2026-07-01 10:00 · 근거 3개")})
        EXPECT_TRUE(plain.contains(expected)) << expected.toStdString();
    // Checks the last text of the body, so a section added after the notice breaks this test even
    // if the notice itself is unchanged.
    EXPECT_EQ(plain.last(), QStringLiteral("근거는 교사가 검토한 기록에서만 뽑았고 문장은 AI가 쓴 초안입니다."))
        << "the notice box ends a file without appendix";
    EXPECT_FALSE(plain.contains(QStringLiteral("6) 원본 첨부")));

    // Metadata is keyed by record id. The 14:41 here differs from the 14:40 of the plain file, so
    // the check below shows that the time comes from this entry.
    QHash<QString, RecordPdfMetadata> metadata;
    metadata.insert(QStringLiteral("rec-1"), RecordPdfMetadata{std::nullopt, 2, QDateTime(QDate(2026, 3, 4), QTime(14, 41)),
                                                               QStringLiteral("0123456789abcdef"), false});
    // The 16 characters given above are cut to the first 12, and the false flag with a count of 2
    // gives "수정됨 2회".
    const QStringList sealed = bodyTexts(layoutOf(modelOf(output, {}, metadata, true, true)));
    for (const QString &expected : {QStringLiteral("처음 받은 시각  2026-03-04 14:41"), QStringLiteral("원본 확인 번호 앞 12자리  0123456789ab"),
                                    QStringLiteral("현재 본문  수정됨 2회")})
        EXPECT_TRUE(sealed.contains(expected)) << expected.toStdString();
}

TEST(ComplaintReportPdfTest, OriginalMetadataRowsByStateOfTheSeal)
{
    // Times are stored in UTC and printed in Korean time, nine hours ahead: 05:30Z becomes 14:30
    // and 05:40Z becomes 14:40.
    const Json base{{"record_kind", "통화"}, {"occurred_at", "2026-03-04T05:30:00.000Z"}, {"seal_enabled", true},
                    {"first_received_at", "2026-03-04T05:40:00.000Z"}};
    struct Case {
        const char *name;
        Json extra;
        QString last;
    };
    // The match value has three states: true, false and null. When it is true the count of 2 is
    // not printed; when it is false a null count drops only the number, not the word for a change.
    const QList<Case> cases{
        {"body matches", Json{{"body_matches_seal", true}, {"seal_revision_count", 2}}, "현재 본문  지금 본문 일치"},
        {"changed twice", Json{{"body_matches_seal", false}, {"seal_revision_count", 2}}, "현재 본문  수정됨 2회"},
        {"changed, no count", Json{{"body_matches_seal", false}, {"seal_revision_count", nullptr}}, "현재 본문  수정됨"},
        {"no seal data", Json{{"body_matches_seal", nullptr}}, "현재 본문  원본 대조 정보 없음"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy of the base, as update() overwrites keys in place and
        // would carry values into the next case.
        Json original = base;
        original.update(c.extra);
        const QStringList rows = complaintOriginalMetadataRows(original);
        EXPECT_EQ(rows, QStringList({QStringLiteral("처음 받은 시각  2026-03-04 14:40"), c.last})) << c.name;
    }
    // An absent record number and a null one both drop that part of the heading along with its
    // separator. A time that cannot be parsed, like "어제", is printed as given.
    EXPECT_EQ(complaintOriginalHeading(base), QStringLiteral("통화 · 2026-03-04 14:30"));
    EXPECT_EQ(complaintOriginalHeading(Json{{"record_kind", "통화"}, {"record_no", nullptr}, {"occurred_at", "어제"}}),
              QStringLiteral("통화 · 어제"));
    // Without seal_enabled the rows switch to the receipt time and the two hashes. An absent time
    // becomes "없음", while an absent body hash leaves only the label with its two trailing spaces.
    EXPECT_EQ(complaintOriginalMetadataRows(Json{{"audio_sha256", "aa11"}}),
              QStringList({QStringLiteral("서버 수신 없음"), QStringLiteral("본문 위변조 확인값(SHA-256)  "),
                           QStringLiteral("오디오 위변조 확인값(SHA-256)  aa11")}));
}

// Sets just enough for each section to have one entry. The leading spaces and double gaps in the
// expected texts are where absent values were filled in as empty, so they must not be tidied away.
TEST(ComplaintReportPdfTest, ModelMissingEveryOptionalValueStillPrints)
{
    ComplaintReportModel model;
    model.student = Json{{"name", "김민준"}};
    model.table = {Json{{"label", "E1"}}};
    model.sentences = {Json{{"text", "문장"}}};
    model.originals = {Json::object()};
    const QStringList texts = bodyTexts(layoutOf(model));
    for (const QString &expected : {QStringLiteral(" 번 김민준"), QStringLiteral(" ~  (한국 시각, 양끝 포함)"), QStringLiteral("전체"),
                                    QStringLiteral("[근거 없음]"), QStringLiteral(" · 없음"), QStringLiteral("서버 수신 없음"),
                                    QStringLiteral(" · 수정 0회 · 마지막 수정 없음"), QStringLiteral("생성 없음 · 근거 0개")})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
}

TEST(ComplaintReportPdfTest, AppendixPrintsTranscriptsBodiesMessagesAndPictures)
{
    OutputDto output = complaintOutput();
    ComplaintReportAppendixRecord call = appendixCall();
    // Copies the call and changes only what the memo needs to differ in, so both headings show the
    // same time and one lacks a known length.
    ComplaintReportAppendixRecord memo = appendixCall();
    memo.evidenceLabel = QStringLiteral("E2 2026-0013");
    memo.kind = QStringLiteral("voice_memo");
    memo.durationSeconds.reset();
    memo.teacherEdited = false;
    memo.messages.clear();
    ComplaintReportAppendixRecord document;
    document.evidenceLabel = QStringLiteral("E3");
    document.kind = QStringLiteral("document");
    // Midnight UTC, which the heading has to show as 09:00 on the same day in Korea.
    document.occurredAt = utc(2026, 3, 10, 0, 0);
    // Bodies are cut at 1000 characters, unlike the table's 700, so 2500 give pieces of 1000, 1000
    // and 500.
    document.body = QString(2500, QChar(u'라'));
    // One attachment that cannot be decoded and one that can, in this order, to show that the
    // first failure does not stop the second picture.
    document.images = {ComplaintReportAttachmentImage{QStringLiteral("사진.jpg"), QByteArray("not an image"), std::nullopt},
                       ComplaintReportAttachmentImage{QStringLiteral("원본.pdf"), imageBytes(QSize(600, 800), "PNG"), 2}};
    const PdfLayout layout = layoutOf(modelOf(output, {call, memo, document}));
    const QStringList texts = bodyTexts(layout);

    const PdfItem *section = findText(layout, QStringLiteral("6) 원본 첨부"));
    ASSERT_NE(section, nullptr);
    const PdfItem *notice = findText(layout, QStringLiteral("근거는 교사가 검토한 기록에서만 뽑았고 문장은 AI가 쓴 초안입니다."));
    ASSERT_NE(notice, nullptr);
    EXPECT_GT(section->page, notice->page) << "the appendix starts a page";
    EXPECT_EQ(layout.pageTexts(section->page).first(), QStringLiteral("6) 원본 첨부"));
    const qsizetype start = texts.indexOf(QStringLiteral("6) 원본 첨부"));
    // Lengths and offsets count minutes past 60 instead of turning to hours, as in "90:00" and
    // "75:03". A message without a time shows "--:--", and one without a speaker has no name
    // before its text.
    EXPECT_EQ(texts.mid(start, 7),
              QStringList({"6) 원본 첨부", "아래는 근거로 쓴 기록의 원문입니다. 요약은 위, 원문은 아래에서 대조할 수 있어요.",
                           "[근거 1] · 통화 · 2026-03-04 14:30 · 길이 90:00", "교사 수정본", "발화별 시각과 화자 정보를 불러오지 못했어요.",
                           "75:03  교사: 안녕하세요", "--:--  네, 말씀하세요"}));
    EXPECT_TRUE(texts.contains(QStringLiteral("[근거 2, 2026-0013] · 말 메모 · 2026-03-04 14:30 · 길이 알 수 없음")));
    EXPECT_EQ(findText(layout, QStringLiteral("교사 수정본"))->fill, kBlue);
    EXPECT_EQ(findText(layout, QStringLiteral("발화별 시각과 화자 정보를 불러오지 못했어요."))->fill, kRed);

    // A document has no length part in its heading at all, whereas a memo without a duration says
    // that the length is unknown.
    const qsizetype body = texts.indexOf(QStringLiteral("[근거 3] · 서류 · 2026-03-10 09:00"));
    ASSERT_GE(body, 0);
    EXPECT_EQ(texts.mid(body + 1, 4), QStringList({QString(1000, QChar(u'라')), QString(1000, QChar(u'라')), QString(500, QChar(u'라')),
                                                   "사진.jpg: 원본 이미지를 PDF에 넣지 못했어요."}));
    EXPECT_EQ(findText(layout, QStringLiteral("사진.jpg: 원본 이미지를 PDF에 넣지 못했어요."))->fill, kRed);

    const PdfItem *caption = findText(layout, QStringLiteral("원본.pdf · 2쪽"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(layout.pageTexts(caption->page).first(), QStringLiteral("원본.pdf · 2쪽")) << "a picture starts its own page";
    QList<PdfItem> images;
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::image)
            images.append(item);
    }
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().page, caption->page);
    // Height is the limit for this upright picture: at 598.5 high it is 598.5 × 600 / 800 = 448.9
    // wide. That leaves room at both sides, so the next check on centring has something to prove.
    EXPECT_NEAR(images.first().rect.height(), ComplaintReportPdf::pictureBoxHeight, 0.01);
    EXPECT_NEAR(images.first().rect.center().x(), layout.contentRect().center().x(), 0.01);
    // Pages of items count from 0, so this also says that the picture's page is the last one.
    EXPECT_EQ(layout.pageCount, caption->page + 1) << "the unreadable picture added no page";

    // Laid out again without the unreadable attachment, the file must have as many pages as
    // before: its notice fits on a page that exists anyway.
    document.images.removeFirst();
    EXPECT_EQ(layoutOf(modelOf(output, {call, memo, document})).pageCount, layout.pageCount);
}

TEST(ComplaintReportPdfTest, PicturesAreDownscaledAndFitTheirBox)
{
    const QSizeF box(519.2756, ComplaintReportPdf::pictureBoxHeight);
    struct Case {
        const char *name;
        QSize pixels;
        const char *format;
        QSizeF drawn;
        QSize atMost;
    };
    // The wide photo is limited by width: 519.2756 × 2000 / 3000 = 346.18. The strip is limited by
    // height: 598.5 / 100000 = 0.005985 wide. The pixel limits follow one ratio, about 4.167
    // pixels per unit of drawn length, so 598.5 gives 2494. The small picture is drawn larger but
    // gains no pixels.
    const QList<Case> cases{
        {"a photo wider than the box", QSize(3000, 2000), "JPEG", QSizeF(519.2756, 346.18), QSize(2164, 1443)},
        {"a thin strip", QSize(1, 100000), "PNG", QSizeF(0.005985, 598.5), QSize(1, 2494)},
        {"a small picture keeps its pixels", QSize(60, 40), "PNG", QSizeF(519.2756, 346.18), QSize(60, 40)},
    };
    for (const Case &c : cases) {
        const PdfImageBlock block = ComplaintReportPdf::_picture(imageBytes(c.pixels, c.format), box);
        // A null image is how _picture() reports failure. For the strip this also checks that
        // shrinking it about 40 times does not round its width of one pixel down to nothing.
        ASSERT_FALSE(block.image.isNull()) << c.name;
        EXPECT_NEAR(block.width, c.drawn.width(), 0.01) << c.name;
        EXPECT_NEAR(block.height, c.drawn.height(), 0.01) << c.name;
        EXPECT_LE(block.image.width(), c.atMost.width()) << c.name;
        EXPECT_LE(block.image.height(), c.atMost.height()) << c.name;
        EXPECT_FALSE(block.image.hasAlphaChannel()) << c.name;
    }
    EXPECT_TRUE(ComplaintReportPdf::_picture(QByteArray("GIF89a broken"), box).image.isNull());

    // Repeats the strip through the whole layout, where the picture shares its page with a caption
    // and must still stay inside the content area.
    ComplaintReportAppendixRecord record = appendixCall();
    record.images = {ComplaintReportAttachmentImage{QStringLiteral("띠.png"), imageBytes(QSize(1, 100000), "PNG"), std::nullopt}};
    const PdfLayout layout = layoutOf(modelOf(complaintOutput(), {record}));
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::image) {
            EXPECT_LE(item.rect.height(), ComplaintReportPdf::pictureBoxHeight + 0.01);
            EXPECT_TRUE(layout.contentRect().adjusted(-0.01, -0.01, 0.01, 0.01).contains(item.rect));
        }
    }
}

// A picture the decoder cannot finish prints the notice: without its end, a
// JPEG would come out grey where the original is missing.
TEST(ComplaintReportPdfTest, BrokenPicturesPrintTheNoticeInsteadOfAPicture)
{
    // A varied pattern, since a plain colour would compress to very little. This way half of the
    // JPEG still leaves out a real part of the picture.
    QImage photo(2000, 1500, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        // RGB32 stores each pixel as one 32-bit QRgb, which is what allows a line to be written
        // through this cast.
        QRgb *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y) % 256);
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&buffer, "JPEG", 90));
    }
    const QByteArray png = imageBytes(QSize(600, 400), "PNG");
    struct Case {
        const char *name;
        QByteArray bytes;
        bool printed;
    };
    // Bytes after the end of a complete JPEG are harmless and must not cost the picture. Each
    // shortened file keeps a valid start, so recognising the format is not enough to accept it.
    const Case cases[] = {
        {"a whole JPEG", jpeg, true},
        {"a whole JPEG followed by zero bytes", jpeg + QByteArray(64, '\0'), true},
        {"the first 700 bytes of a JPEG", jpeg.left(700), false},
        {"half a JPEG", jpeg.left(jpeg.size() / 2), false},
        {"half a PNG", png.left(png.size() / 2), false},
        {"a GIF header alone", QByteArray("GIF89a broken"), false},
    };
    const QString notice = QStringLiteral("사진.jpg: 원본 이미지를 PDF에 넣지 못했어요.");
    for (const Case &c : cases) {
        ComplaintReportAppendixRecord record = appendixCall();
        record.images = {ComplaintReportAttachmentImage{QStringLiteral("사진.jpg"), c.bytes, std::nullopt}};
        const PdfLayout layout = layoutOf(modelOf(complaintOutput(), {record}));
        const qsizetype pictures = std::count_if(layout.items.cbegin(), layout.items.cend(),
                                                 [](const PdfItem &item) { return item.kind == PdfItemKind::image; });
        EXPECT_EQ(pictures, c.printed ? 1 : 0) << c.name;
        // Picture and notice exclude each other: exactly one of them appears for each case.
        EXPECT_EQ(findText(layout, notice) == nullptr, c.printed) << c.name;
    }
}

// Held decoded at once, 24 page pictures of an A4 attachment would take
// 190 MB; decoded one at a time as their pages are painted, the file builds
// in a child whose heap may grow by 128 MB.
TEST(ComplaintReportPdfTest, PagePicturesAreDecodedOneAtATime)
{
    useFreshDeathTestChildren();
    ComplaintReportAppendixRecord record = appendixCall();
    // Decoded, one such page takes 1191 × 1684 × 4 bytes, about 8 MB. Its plain white PNG is far
    // smaller, so the encoded attachments hardly matter to the limit.
    const QByteArray page = imageBytes(QSize(1191, 1684), "PNG", Qt::white);
    for (int number = 1; number <= 24; ++number)
        record.images.append(ComplaintReportAttachmentImage{QStringLiteral("원본.pdf"), page, number});
    // Model and fonts are made ready before the capped part, so the allowance is spent on build()
    // alone.
    const ComplaintReportModel model = modelOf(complaintOutput(), {record});
    const QByteArray bold = boldFont();
    const QByteArray regular = regularFont();
    // The child has to exit with 0 and also report 24 pictures, so a build that stays within
    // memory by leaving pictures out fails too. 128 << 20 is 128 MB in bytes.
    EXPECT_EXIT(reportUnderMemoryCap(128 << 20,
                                     [&] {
                                         const QByteArray pdf = ComplaintReportPdf::build(model, bold, regular);
                                         // A PDF name may follow the key with or without a space,
                                         // so both spellings are counted; one dictionary entry can
                                         // match only one of them.
                                         return QStringLiteral("%1 pictures")
                                             .arg(pdf.count("/Subtype /Image") + pdf.count("/Subtype/Image"));
                                     }),
                ::testing::ExitedWithCode(0), "outcome: 24 pictures");
}

TEST(ComplaintReportPdfTest, FontBytesThatAreNoFontFailTheBuild)
{
    // Each font is broken in turn while the other stays good, once with bytes that are no font and
    // once with none, so neither can be skipped when fonts are loaded.
    EXPECT_THROW(ComplaintReportPdf::build(modelOf(complaintOutput()), QByteArray("not a font"), regularFont()), StateException);
    EXPECT_THROW(ComplaintReportPdf::build(modelOf(complaintOutput()), boldFont(), QByteArray()), StateException);
}

TEST(ComplaintReportPdfTest, IndependentReadersSeeMarkingFontsTextAndOnePicturePerImage)
{
    // Two pictures of different formats, so the image count further down has a known answer of 2.
    ComplaintReportAppendixRecord record = appendixCall();
    record.images = {ComplaintReportAttachmentImage{QStringLiteral("사진.jpg"), imageBytes(QSize(800, 600), "JPEG"), std::nullopt},
                     ComplaintReportAttachmentImage{QStringLiteral("원본.pdf"), imageBytes(QSize(600, 800), "PNG", Qt::white), 1}};
    const QByteArray pdf = ComplaintReportPdf::build(modelOf(complaintOutput(), {record}), boldFont(), regularFont());

    const QString marking = QStringLiteral("AI-generated content (생성형 AI 결과물 포함)");
    const ToolOutput info = runOnPdf(QStringLiteral("pdfinfo"), {}, pdf);
    ASSERT_EQ(info.exitCode, 0) << info.out.toStdString();
    EXPECT_EQ(infoField(info.out, QStringLiteral("Subject")), marking);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Keywords")), marking);
    EXPECT_EQ(infoField(info.out, QStringLiteral("Title")), QStringLiteral("민원 경위 자료"));
    // A search in the raw bytes finds the text only while the XMP packet is stored uncompressed
    // and in UTF-8.
    EXPECT_TRUE(pdf.contains(marking.toUtf8())) << "the XMP packet says the same";
    const int pages = infoField(info.out, QStringLiteral("Pages")).toInt();

    const ToolOutput fonts = runOnPdf(QStringLiteral("pdffonts"), {}, pdf);
    QStringList names;
    const QStringList fontLines = fonts.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // pdffonts prints two heading lines before its rows. An embedded subset is named like
    // "ABCDEF+Pretendard-Bold", so the part after the last plus sign is kept; a name without one
    // stays whole.
    for (qsizetype i = 2; i < fontLines.size(); ++i)
        names.append(fontLines.at(i).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1));
    // A font may be listed more than once and in any order, and neither matters here.
    names.removeDuplicates();
    names.sort();
    EXPECT_EQ(names, QStringList({"Pretendard-Bold", "Pretendard-Regular"})) << fonts.out.toStdString();

    const ToolOutput images = runOnPdf(QStringLiteral("pdfimages"), {QStringLiteral("-list")}, pdf);
    ASSERT_EQ(images.exitCode, 0) << images.out.toStdString();
    // Two heading lines are taken off again. pdfimages lists a transparency mask as a row of its
    // own, so a picture embedded with an alpha channel would raise the count.
    EXPECT_EQ(images.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() - 2, 2) << images.out.toStdString();

    const ToolOutput text = runOnPdf(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8")}, pdf);
    ASSERT_EQ(text.exitCode, 0);
    // pdftotext spaces words by their gaps, so texts are compared without
    // white space.
    const auto flat = [](QString value) { return value.remove(QRegularExpression(QStringLiteral("\\s"))); };
    const QString readable = flat(text.out);
    for (const QString &expected : {kDraftHeader, QStringLiteral("3-2 5번 김민준"), QStringLiteral("5) 출처"),
                                    QStringLiteral("75:03  교사: 안녕하세요"), QStringLiteral("원본.pdf · 1쪽")})
        EXPECT_TRUE(readable.contains(flat(expected))) << expected.toStdString() << "\n" << text.out.toStdString();
    // The footer is printed as "1 / 3", but the white space is already gone from the extracted
    // text, so "1/3" is what to look for.
    for (int page = 1; page <= pages; ++page)
        EXPECT_TRUE(readable.contains(QStringLiteral("%1/%2").arg(page).arg(pages))) << page;

    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that it could
    // merely repair fails here as well.
    const ToolOutput check = runOnPdf(QStringLiteral("qpdf"), {QStringLiteral("--check")}, pdf);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
}

} // namespace
