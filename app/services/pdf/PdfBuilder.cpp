/*
 * Turns an export into a list of blocks, lays them out on pages and paints them to PDF bytes.
 * build calls layout, which loads the font pair and gives the result of blocks to layOutPdf
 * together with the page setup. Body and original text pass through _textChunks, and the key
 * tables come from _metaTable. An AI label on at least one record has effects at both ends: blocks
 * opens the document with a notice, and build marks the metadata of the finished file.
 */
#include "services/pdf/PdfBuilder.h"

#include "core/Text.h"
#include "domain/RecordIntegrity.h"
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfInfoStamp.h"

namespace norvash {

namespace {

// Counted in UTF-16 units, not characters: a character outside the basic plane, such as an emoji,
// takes two.
constexpr qsizetype kChunkUnits = 1000;

const QColor kNoticeBackground(254, 249, 241);
const QColor kTitleRule(41, 45, 55);
const QColor kBadgeBorder(0xBD, 0xBD, 0xBD);
const QColor kOriginalText(0x61, 0x61, 0x61);
const QColor kFooter(0x9E, 0x9E, 0x9E);
const QColor kTableLine(0xE0, 0xE0, 0xE0);
const QColor kKeyCell(0xF5, 0xF5, 0xF5);

const QString kCreator = QStringLiteral("노르바시");

PdfTextStyle regularStyle()
{
    return PdfTextStyle{};
}

PdfTextStyle boldStyle()
{
    return regularStyle().asBold();
}

// Missing, empty and white-space-only text count alike, so such a label draws no badge and such an
// original text gets no section.
bool blank(const std::optional<QString> &value)
{
    return !value || text::trim(*value).isEmpty();
}

// An unknown name is returned as it stands, so a format without a case here prints its raw key in
// the table.
QString formatLabel(const QString &formatName)
{
    if (formatName == u"fmt_neis")
        return QStringLiteral("NEIS 누가기록");
    if (formatName == u"fmt_incident")
        return QStringLiteral("사안 경위 보고");
    if (formatName == u"fmt_summary5")
        return QStringLiteral("핵심 5줄");
    return formatName;
}

// The day is taken after the change to local time, so it can differ from the stored one: at UTC+9,
// 20:00 UTC on 5 March prints as 6 March. The year is padded to four digits, the month and day are
// not.
QString koreanDate(const QDateTime &value)
{
    const QDate day = value.toLocalTime().date();
    return QStringLiteral("%1년 %2월 %3일").arg(day.year(), 4, 10, QLatin1Char('0')).arg(day.month()).arg(day.day());
}

// Adds one paragraph block for each piece with no spacer between them, so a cut inside a very long
// line also starts a new line on the page.
void addTextParagraphs(QList<PdfBlock> &blocks, const QString &text, const PdfTextStyle &style)
{
    for (const QString &piece : PdfBuilder::_textChunks(text))
        blocks.append(PdfParagraph{piece, style});
}

PdfPageSetup pageSetup(QSizeF pageSize)
{
    PdfPageSetup setup;
    setup.pageSize = pageSize;
    // Left, top, right and bottom in points; on the default A4 page this leaves a content width of
    // 595.2756 - 96 = 499.2756.
    setup.margins = QMarginsF(48, 54, 48, 48);
    setup.footerStyle = regularStyle().withSize(9).withColor(kFooter);
    setup.footerAlignment = Qt::AlignRight;
    setup.footer = [](int page, int count) -> QString {
        return QStringLiteral("노르바시 · ") + QString::number(page) + QLatin1Char('/') + QString::number(count);
    };
    return setup;
}

} // namespace

// Splits at line ends first and then cuts each line by length, so a line of 2500 units gives
// pieces of 1000, 1000 and 500. An empty text still splits into one empty line and returns a
// single " ", so the list has at least one piece. A lone "\r" does not end a line.
QStringList PdfBuilder::_textChunks(const QString &text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList pieces;
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty()) {
            // The space keeps an empty line as a piece of its own, so the blank lines a writer
            // left between paragraphs are not lost.
            pieces.append(QStringLiteral(" "));
            continue;
        }
        qsizetype start = 0;
        while (start < line.size()) {
            // With a surrogate pair at units 999 and 1000 the first piece is 999 long and the next
            // begins with the whole pair. The test for a length above 1 keeps the piece from
            // shrinking to nothing, which would leave `start` in place and never end the loop.
            qsizetype length = std::min(kChunkUnits, line.size() - start);
            // Never part a surrogate pair: the cut moves back one unit.
            if (start + length < line.size() && length > 1 && line.at(start + length - 1).isHighSurrogate()
                && line.at(start + length).isLowSurrogate())
                --length;
            pieces.append(line.mid(start, length));
            start += length;
        }
    }
    return pieces;
}

// The size is set to 10 here whatever size the given styles have; their weight, colour and spacing
// are kept.
PdfTable PdfBuilder::_metaTable(const PdfTextStyle &regular, const PdfTextStyle &bold, const PdfMetaRows &rows)
{
    PdfTable table;
    table.columnWidths = {90, 0};
    table.cellInset = QMarginsF(10, 7, 10, 7);
    table.lineWidth = 0.5;
    table.lineColor = kTableLine;
    for (const auto &[label, value] : rows)
        table.rows.append({PdfTableCell{label, bold.withSize(10), kKeyCell}, PdfTableCell{value, regular.withSize(10), QColor()}});
    return table;
}

// The two switches work independently, giving zero, one, three or four rows. A value the record
// lacks still gets its row with a fallback text, so the number of rows depends on the export and
// not on the record.
PdfMetaRows pdfRecordMetadataRows(const PdfExportDto &exported, const PdfRecordDto &record)
{
    PdfMetaRows rows;
    if (exported.recordNoEnabled)
        rows.append({QStringLiteral("기록 번호"), record.recordNo.value_or(QStringLiteral("번호 발급 전"))});
    if (exported.sealEnabled) {
        rows.append({QStringLiteral("처음 받은 시각"),
                     record.firstReceivedAt ? record.firstReceivedAt->toLocalTime().toString(QStringLiteral("yyyy년 M월 d일 HH:mm"))
                                            : QStringLiteral("없음")});
        rows.append({QStringLiteral("지문 앞 12자리"),
                     record.fingerprintSha256 ? fingerprintPrefix(*record.fingerprintSha256) : QStringLiteral("없음")});
        // An unset flag is kept apart from false: it prints as not yet checked, and only a known
        // result goes to recordModificationText with the revision count.
        rows.append({QStringLiteral("지금 본문"), record.bodyMatchesSeal
                                                      ? recordModificationText(*record.bodyMatchesSeal, record.revisionCount)
                                                      : QStringLiteral("확인 전")});
    }
    return rows;
}

// Appends in print order. The gaps are spacer blocks of their own, so moving or dropping a block
// means doing the same with its spacer.
QList<PdfBlock> PdfBuilder::blocks(const PdfExportDto &exported)
{
    const PdfTextStyle regular = regularStyle();
    const PdfTextStyle bold = boldStyle();
    QList<PdfBlock> blocks;
    if (exported.containsAi()) {
        // The review flag is optional, and comparing it with true makes an unset flag count as
        // unreviewed, just like false. One such AI record among ten reviewed ones is enough for
        // the more cautious notice; records without an AI label do not matter.
        const bool partlyUnreviewed = std::any_of(exported.records.begin(), exported.records.end(), [](const PdfRecordDto &r) {
            return r.containsAi() && r.aiReviewed != true;
        });
        const QString notice = partlyUnreviewed
            ? QStringLiteral("이 문서에는 생성형 AI가 만든 초안·요약이 포함되어 있습니다. 일부 항목은 교사 확인 전입니다.")
            : QStringLiteral("이 문서에는 생성형 AI가 만든 초안·요약이 포함되어 있으며, 교사가 검토했습니다.");
        blocks.append(PdfBox{PdfParagraph{notice, regular.withSize(9.5)}, kNoticeBackground, 9});
        blocks.append(PdfSpacer{12});
    }
    PdfTextStyle titleStyle = bold.withSize(20);
    titleStyle.letterSpacing = 2;
    blocks.append(PdfParagraph{exported.title, titleStyle});
    blocks.append(PdfSpacer{4});
    blocks.append(PdfRule{2, kTitleRule});
    blocks.append(PdfSpacer{12});
    blocks.append(_metaTable(regular, bold,
                             {{QStringLiteral("학교"), exported.schoolName.isEmpty() ? QStringLiteral("(미입력)") : exported.schoolName},
                              {QStringLiteral("담당 교사"), exported.teacherName},
                              {QStringLiteral("기록 수"), QString::number(exported.records.size()) + QStringLiteral("건")}}));

    // A single record's heading leaves out the number and the name, which the table below still
    // shows; from two records on they are numbered from 1. An empty export skips the loop, so the
    // signature line follows the document table directly.
    const bool single = exported.records.size() == 1;
    for (qsizetype k = 0; k < exported.records.size(); ++k) {
        const PdfRecordDto &record = exported.records.at(k);
        blocks.append(PdfSpacer{k == 0 ? 20.0 : 28.0});
        PdfBadgeRow heading;
        heading.heading = PdfParagraph{single ? QStringLiteral("상담 내용")
                                              : QString::number(k + 1) + QStringLiteral(". ") + record.studentName + QStringLiteral(" 상담"),
                                       bold.withSize(13)};
        // Tests the label the same way as PdfRecordDto::containsAi, so a record with a badge is
        // also one that brings up the notice.
        if (!blank(record.aiLabel)) {
            PdfBadge badge;
            badge.text = *record.aiLabel + QStringLiteral(" · ")
                + (record.aiReviewed == true ? QStringLiteral("검토됨") : QStringLiteral("교사 확인 전"));
            badge.style = bold.withSize(8);
            badge.background = kNoticeBackground;
            badge.border = kBadgeBorder;
            badge.borderWidth = 1;
            badge.radius = 8;
            badge.inset = QMarginsF(7, 3, 7, 3);
            heading.badge = badge;
        }
        blocks.append(heading);
        blocks.append(PdfSpacer{8});
        PdfMetaRows rows{
            {QStringLiteral("학생"), record.studentName + QStringLiteral(" (") + record.className + QStringLiteral(")")},
            {QStringLiteral("상담일"), koreanDate(record.date)},
            {QStringLiteral("주제"), record.topics.isEmpty() ? QStringLiteral("미지정") : record.topics.join(QStringLiteral(", "))},
            {QStringLiteral("작성 방식"), record.source},
            {QStringLiteral("정리 형식"), formatLabel(record.formatName)},
        };
        // Joined to the rows before the table is built, so the number and seal rows continue the
        // same grid.
        rows.append(pdfRecordMetadataRows(exported, record));
        blocks.append(_metaTable(regular, bold, rows));
        blocks.append(PdfSpacer{12});
        QString body = record.body;
        // The placeholder is printed only when the original text is blank too. With an original,
        // the body becomes an empty string, which _textChunks still turns into one " " paragraph
        // above the original's heading.
        if (text::trim(body).isEmpty())
            body = blank(record.originalText) ? QStringLiteral("(내용 없음)") : QString();
        addTextParagraphs(blocks, body, regular);
        if (!blank(record.originalText)) {
            blocks.append(PdfSpacer{16});
            blocks.append(PdfParagraph{QStringLiteral("원문"), bold.withSize(12)});
            blocks.append(PdfSpacer{6});
            addTextParagraphs(blocks, *record.originalText, regular.withColor(kOriginalText));
        }
    }
    blocks.append(PdfSpacer{32});
    blocks.append(PdfParagraph{QStringLiteral("담당 교사  ") + exported.teacherName + QStringLiteral("  (서명) ____________________"),
                               bold.withSize(11), Qt::AlignRight});
    return blocks;
}

PdfLayout PdfBuilder::layout(const PdfExportDto &exported, const QByteArray &regularFont, const QByteArray &boldFont,
                             QSizeF pageSize)
{
    const PdfFontPair fonts(regularFont, boldFont);
    return layOutPdf(blocks(exported), fonts, pageSetup(pageSize));
}

QByteArray PdfBuilder::build(const PdfExportDto &exported, const QByteArray &regularFont, const QByteArray &boldFont,
                             QSizeF pageSize)
{
    const PdfLayout laidOut = layout(exported, regularFont, boldFont, pageSize);
    // Without an AI label the painted bytes are returned as they are, with neither the XMP packet
    // nor the stamp.
    if (!exported.containsAi())
        return laidOut.paint(exported.title, kCreator);
    const QString marking = QString::fromUtf16(aiMarking);
    // The marking goes in at two moments: the XMP packet is handed over for painting, while
    // stampPdfInfo works on finished bytes and so has to run after it. Both take the same text,
    // which keeps the two sets of metadata in agreement.
    const QByteArray pdf = laidOut.paint(exported.title, kCreator, pdfXmpPacket(exported.title, marking, marking, kCreator));
    return stampPdfInfo(pdf, marking, marking);
}

} // namespace norvash
