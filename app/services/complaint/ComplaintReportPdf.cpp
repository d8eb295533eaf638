/*
 * Prints a ComplaintReportModel as an A4 PDF. `build` calls `layout`, which loads the fonts, has
 * `blocks` turn the model into a flat list of paragraphs, tables, panels and spacers, and lays
 * that list out on pages; `build` then paints the result and stamps the document information. The
 * helpers read the model's Json maps through `textOf`, `countOf` and `flagOf`, which turn a
 * missing or null key into an empty text, 0 or false. Attached pictures are decoded once while the
 * blocks are made and again when their page is painted, so the block list holds no pixels.
 */
#include "services/complaint/ComplaintReportPdf.h"

#include "core/Text.h"
#include "domain/EntityEnums.h"
#include "domain/RecordIntegrity.h"
#include "domain/RecordLabels.h"
#include "services/pdf/PdfBuilder.h"
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfInfoStamp.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

const QColor kRed(0xC6, 0x28, 0x28);
const QColor kLightRed(0xFD, 0xEC, 0xEA);
const QColor kBlue(0x15, 0x65, 0xC0);
const QColor kGrey(0x75, 0x75, 0x75);
const QColor kLightGrey(0xF5, 0xF5, 0xF5);
const QColor kBorder(0xE0, 0xE0, 0xE0);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kDarkRule(0x21, 0x21, 0x21);

const QString kReportCreator = QStringLiteral("노르바시");
// Left, top, right, bottom. `contentWidth` subtracts the side margins, so changing them also
// changes the size at which pictures are drawn.
const QMarginsF kMargins(38, 42, 38, 42);
// Limits in code points for one table row and, below, for one appendix paragraph. Long texts are
// cut at these sizes so that they can continue on the next page.
constexpr qsizetype kTablePiece = 700;
constexpr qsizetype kAppendixPiece = 1000;
// Upper limit on picture detail. A point is 1/72 inch, so a picture drawn 72 pt wide keeps at most
// 300 pixels across.
constexpr qreal kPictureDpi = 300;
// A date "yyyy-MM-dd" is 56.7 pt wide in the regular face; at 68 pt the
// column's padding leaves 56 pt and the date would break before its last digit.
constexpr qreal kDateColumn = 70;

// The base for every text style here: the bold style derives from it, and headings, captions and
// small print change only size or colour.
PdfTextStyle reportRegularStyle()
{
    PdfTextStyle style;
    style.size = 9.5;
    style.lineHeight = 1.45;
    return style;
}

PdfTextStyle reportBoldStyle()
{
    return reportRegularStyle().asBold();
}

// With A4 about 595 pt wide and 38 pt taken on each side, about 519 pt remain.
qreal contentWidth()
{
    return PdfBuilder::a4.width() - kMargins.left() - kMargins.right();
}

// Treats an absent key, a null value and a map that is not an object alike. The other readers call
// this before `map.at(key)`, which would throw on a missing key.
bool reportPresent(const Json &map, const char *key)
{
    if (!map.is_object())
        return false;
    const auto found = map.find(key);
    return found != map.end() && !found->is_null();
}

// A value of a map as text: a text as it is, another value as its JSON, none
// as the empty text.
QString textOf(const Json &map, const char *key)
{
    if (!reportPresent(map, key))
        return QString();
    const Json &value = map.at(key);
    return value.is_string() ? json::string(value) : json::dumpString(value);
}

// Integers come back as they are and fractions are cut toward zero (2.9 gives 2). A number stored
// as text counts as 0.
qint64 countOf(const Json &map, const char *key)
{
    if (!reportPresent(map, key))
        return 0;
    const Json &value = map.at(key);
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return qint64(value.get<double>());
    return 0;
}

// An ISO 8601 value as local "yyyy-MM-dd HH:mm"; "없음" for none, the text
// itself when it does not read as a time.
QString dateTimeText(const Json &map, const char *key)
{
    const QString value = textOf(map, key);
    if (value.isEmpty())
        return QStringLiteral("없음");
    // The "Z" in the model's times makes the parsed value UTC, so the conversion below really
    // shifts it: 2024-03-04T16:00:00.000Z prints as 2024-03-05 01:00 at UTC+9.
    const QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return value;
    return parsed.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Minutes (at least two digits, never wrapped at 60), ":" and seconds.
QString clockText(std::optional<qint64> seconds)
{
    if (!seconds || *seconds < 0)
        return QStringLiteral("--:--");
    // 3725 seconds give "62:05", as there is no hours part.
    return QStringLiteral("%1:%2").arg(*seconds / 60, 2, 10, QLatin1Char('0')).arg(*seconds % 60, 2, 10, QLatin1Char('0'));
}

QString timestampText(std::optional<qint64> startMs)
{
    // Negative values are caught before the division. Otherwise -500 ms would be cut to 0 seconds
    // and print as "00:00" instead of "--:--". Valid times are rounded down: 65999 ms gives
    // "01:05".
    if (!startMs || *startMs < 0)
        return clockText(std::nullopt);
    return clockText(*startMs / 1000);
}

// The text in pieces of at most `limit` code points; an empty text is one
// empty piece.
QStringList codePointPieces(const QString &text, qsizetype limit)
{
    // `limit` must be at least 1; with 0 the inner loop would not move `end` and the outer loop
    // would never finish.
    QStringList pieces;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        // A surrogate pair moves the end by two units but counts as one point, so a character such
        // as an emoji is never split between pieces. A lone surrogate counts as one point by
        // itself.
        for (qsizetype points = 0; points < limit && end < text.size(); ++points)
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
        pieces.append(text.mid(start, end - start));
        start = end;
    }
    // Thanks to the empty piece, a table row without content still gets its one row with label,
    // date and kind.
    if (pieces.isEmpty())
        pieces.append(QString());
    return pieces;
}

// Line feeds as the line breaks the layout keeps inside one paragraph.
QString shownLines(QString text)
{
    // The pair has to be replaced first. If the lone carriage returns went first, "a\r\nb" would
    // end up with two breaks instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

PdfParagraph heading(const QString &text)
{
    return PdfParagraph{text, reportBoldStyle().withSize(12)};
}

void addHeading(QList<PdfBlock> &blocks, const QString &text)
{
    blocks.append(heading(text));
    blocks.append(PdfSpacer{8});
}

PdfTableCell labelCell(const QString &text)
{
    return PdfTableCell{text, reportBoldStyle(), kLightGrey};
}

PdfTableCell valueCell(const QString &text)
{
    return PdfTableCell{text, reportRegularStyle(), QColor()};
}

// The number is stored as an integer and printed through its JSON form: class "3-2" and number 7
// give "3-2 7번 " followed by the name.
QString studentText(const Json &student)
{
    return textOf(student, "class") + QLatin1Char(' ') + textOf(student, "number") + QStringLiteral("번 ")
        + textOf(student, "name");
}

PdfTable summaryTable(const ComplaintReportModel &model)
{
    PdfTable table;
    table.columnWidths = {70, 0};
    table.cellInset = QMarginsF(7, 7, 7, 7);
    table.lineWidth = 0.5;
    table.lineColor = kBorder;
    const QString period = textOf(model.period, "from") + QStringLiteral(" ~ ") + textOf(model.period, "to")
        + QStringLiteral(" (한국 시각, 양끝 포함)");
    // No kinds in the request means no restriction, so the cell says "all" instead of staying
    // blank.
    const QString kinds = model.recordKinds.isEmpty() ? QStringLiteral("전체") : model.recordKinds.join(QStringLiteral(", "));
    table.rows = {
        {labelCell(QStringLiteral("학생")), valueCell(studentText(model.student))},
        {labelCell(QStringLiteral("기간")), valueCell(period)},
        {labelCell(QStringLiteral("기록 종류")), valueCell(kinds)},
    };
    return table;
}

// One header row, then one or more rows for each evidence entry.
PdfTable evidenceTable(const ComplaintReportModel &model)
{
    PdfTable table;
    table.columnWidths = {76, kDateColumn, 72, 0};
    table.cellInset = QMarginsF(6, 6, 6, 6);
    table.lineWidth = 0.5;
    table.lineColor = kBorder;
    table.headerRows = 1;
    table.rows.append({labelCell(QStringLiteral("근거")), labelCell(QStringLiteral("날짜")), labelCell(QStringLiteral("종류")),
                       labelCell(QStringLiteral("내용"))});
    for (const Json &row : model.table) {
        // Pieces let a long row break between pages.
        const QStringList pieces = codePointPieces(textOf(row, "content"), kTablePiece);
        // Content of 1500 code points gives rows of 700, 700 and 100. Only the first carries
        // label, date and kind; the others show "(이어서)", so that a reader does not take them for
        // separate evidence.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const bool first = i == 0;
            table.rows.append({valueCell(first ? evidenceNumber(textOf(row, "label")) : QStringLiteral("(이어서)")),
                               valueCell(first ? textOf(row, "date") : QString()),
                               valueCell(first ? textOf(row, "record_kind") : QString()),
                               valueCell(shownLines(pieces.at(i)))});
        }
    }
    return table;
}

// Skips items that are not texts and gives an empty list when the key is missing or holds no
// array.
QStringList textList(const Json &map, const char *key)
{
    QStringList values;
    if (!reportPresent(map, key) || !map.at(key).is_array())
        return values;
    for (const Json &item : map.at(key)) {
        if (item.is_string())
            values.append(json::string(item));
    }
    return values;
}

// Only a JSON true counts; the number 1 and the text "true" give false. The type is checked before
// `get<bool>`, which would throw on another type.
bool flagOf(const Json &map, const char *key)
{
    return reportPresent(map, key) && map.at(key).is_boolean() && map.at(key).get<bool>();
}

// Shows a sentence above a small line with its evidence and origin. Only the state "unsupported"
// turns the panel red; any other value, or none, gives the plain look.
PdfPanel sentenceBox(const Json &sentence)
{
    const bool unsupported = textOf(sentence, "support_state") == u"unsupported";
    QString evidence = evidenceNumbersLabel(textList(sentence, "evidence_labels"));
    if (evidence.isEmpty())
        evidence = QStringLiteral("근거 없음");
    // A sentence without evidence that the AI wrote and a teacher changed reads "[근거 없음] · AI 생성 ·
    // 교사 수정".
    QString line = QLatin1Char('[') + evidence + QLatin1Char(']');
    if (flagOf(sentence, "ai_generated"))
        line += QStringLiteral(" · AI 생성");
    if (flagOf(sentence, "edited"))
        line += QStringLiteral(" · 교사 수정");
    PdfPanel panel;
    panel.parts = {
        PdfPanelPart{PdfParagraph{shownLines(textOf(sentence, "text")), reportRegularStyle()}, 3},
        PdfPanelPart{PdfParagraph{line, reportBoldStyle().withSize(8).withColor(unsupported ? kRed : kGrey)}, 0},
    };
    panel.background = unsupported ? kLightRed : kWhite;
    panel.border = unsupported ? kRed : kBorder;
    panel.borderWidth = 0.5;
    panel.inset = 8;
    return panel;
}

// Heading first, then the rows of `complaintOriginalMetadataRows`. Both functions read the same
// "seal_enabled" flag, and the styling here relies on the row order of the form without a seal:
// the receipt time first, then the long hash rows, which are set smaller.
PdfPanel originalBox(const Json &original)
{
    PdfPanel panel;
    panel.parts.append(PdfPanelPart{PdfParagraph{complaintOriginalHeading(original), reportBoldStyle()}, 0});
    const QStringList rows = complaintOriginalMetadataRows(original);
    if (flagOf(original, "seal_enabled")) {
        for (const QString &row : rows)
            panel.parts.append(PdfPanelPart{PdfParagraph{row, reportRegularStyle()}, 0});
    } else {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const PdfTextStyle style = i == 0 ? reportRegularStyle() : reportRegularStyle().withSize(7.2);
            panel.parts.append(PdfPanelPart{PdfParagraph{rows.at(i), style}, i == 0 ? 3.0 : 0.0});
        }
    }
    panel.border = kBorder;
    panel.borderWidth = 0.5;
    panel.inset = 8;
    return panel;
}

// Whether JPEG bytes stop before the end of their picture: the decoder then
// fills the rest with grey and tells only in a warning. The markers before
// the first scan are stepped over by their lengths; after it, the end marker
// must follow somewhere (in the scan data a 0xFF byte is always followed by
// 0x00 or a restart marker).
bool jpegEndsEarly(const QByteArray &bytes)
{
    // Compared as unsigned: where plain char is signed, the byte 0xFF would read as -1 and match
    // none of the markers.
    const auto at = [&bytes](qsizetype i) { return uchar(bytes.at(i)); };
    // Bytes that do not open with the JPEG start marker are another format or no picture at all.
    // They pass here, and the image reader decides about them.
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return false;
    // Starts just behind the start marker. Stepping over the header segments matters because one
    // of them may hold a thumbnail with its own end marker, which a plain search from the front
    // would take for the end of the whole picture.
    qsizetype i = 2;
    for (;;) {
        // A marker and its length need four bytes. Running out of them, or finding something other
        // than a marker here, means that no scan was reached.
        if (i + 4 > bytes.size() || at(i) != 0xFF)
            return true;
        const uchar marker = at(i + 1);
        // 0xFF may be repeated as padding before a marker, so one byte is skipped and the next is
        // looked at again.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xDA)
            break;
        // An end marker before any scan means there is no picture data.
        if (marker == 0xD9)
            return true;
        // These markers have no length field, so only their own two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: FF E0 00 10 moves on
        // by 2 + 16 = 18 bytes. Each step is at least 2, so the loop ends even when the length is
        // 0.
        i += 2 + ((qsizetype(at(i + 2)) << 8) | at(i + 3));
    }
    // Any later end marker will do, so pictures with several scans and files with extra bytes
    // after the end are accepted.
    return bytes.indexOf(QByteArrayView("\xFF\xD9", 2), i + 2) < 0;
}

// A usable picture gets a page break, its caption and then the image. One that cannot be decoded
// leaves only a red line with its name, so the gap shows in the report and the other pictures
// still print.
void addPicture(QList<PdfBlock> &blocks, const ComplaintReportAttachmentImage &image)
{
    QString caption = image.fileName;
    if (image.page)
        caption += QStringLiteral(" · ") + QString::number(*image.page) + QStringLiteral("쪽");
    const QSizeF box(contentWidth(), ComplaintReportPdf::pictureBoxHeight);
    // Decoded once here to learn whether it can be used and its shape, and
    // again when its page is painted: the pictures of a long file are never
    // held all at once.
    PdfImageBlock picture = ComplaintReportPdf::_picture(image.bytes, box);
    if (picture.image.isNull()) {
        blocks.append(PdfParagraph{caption + QStringLiteral(": 원본 이미지를 PDF에 넣지 못했어요."), reportRegularStyle().withColor(kRed)});
        return;
    }
    // The pixel size has to be taken before the next line drops the image, since an empty QImage
    // has size 0 x 0.
    picture.pixels = picture.image.size();
    picture.image = QImage();
    // Holds its own QByteArray, which shares the data instead of copying it, so the later decoding
    // does not depend on the model still existing. It uses the same box as the first pass and so
    // comes out at the same size.
    picture.decode = [bytes = image.bytes, box] { return ComplaintReportPdf::_picture(bytes, box).image; };
    blocks.append(PdfPageBreak{});
    blocks.append(PdfParagraph{caption, reportBoldStyle()});
    blocks.append(PdfSpacer{6});
    // Centres the picture vertically in its box: with a box 600 pt high and a picture of 400 pt,
    // 100 pt go above and 100 pt below.
    const qreal margin = (box.height() - picture.height) / 2;
    if (margin > 0)
        blocks.append(PdfSpacer{margin});
    blocks.append(picture);
    if (margin > 0)
        blocks.append(PdfSpacer{margin});
}

// Prints one cited record in a fixed order: title, mark for a teacher's edit, messages about what
// failed to load, the text, then the pictures.
void addAppendixRecord(QList<PdfBlock> &blocks, const ComplaintReportAppendixRecord &record)
{
    QString title = QStringLiteral("[근거 ") + evidenceNumber(record.evidenceLabel) + QStringLiteral("] · ")
        + recordKindLabel(RecordKindWire::parse(record.kind)) + QStringLiteral(" · ")
        + record.occurredAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The length belongs to a recording, so it appears only when there is a transcript, and is
    // then named as unknown if missing.
    if (!record.transcript.isEmpty())
        title += record.durationSeconds ? QStringLiteral(" · 길이 ") + clockText(record.durationSeconds)
                                        : QStringLiteral(" · 길이 알 수 없음");
    blocks.append(PdfSpacer{10});
    blocks.append(PdfParagraph{title, reportBoldStyle().withSize(11)});
    blocks.append(PdfSpacer{6});
    if (record.teacherEdited) {
        blocks.append(PdfParagraph{QStringLiteral("교사 수정본"), reportBoldStyle().withColor(kBlue)});
        blocks.append(PdfSpacer{5});
    }
    for (const QString &message : record.messages) {
        blocks.append(PdfParagraph{message, reportRegularStyle().withColor(kRed)});
        blocks.append(PdfSpacer{4});
    }
    // The transcript takes precedence; the body is printed only when there are no lines. A body
    // that trims to nothing adds no paragraph.
    if (!record.transcript.isEmpty()) {
        for (const ComplaintReportTranscriptLine &line : record.transcript) {
            // A line at 5000 ms starts with "00:05", then the speaker and a colon. Without a
            // speaker only the words follow the time.
            const QString said = line.speaker.isEmpty() ? line.text : line.speaker + QStringLiteral(": ") + line.text;
            blocks.append(PdfParagraph{timestampText(line.startMs) + QStringLiteral("  ") + shownLines(said), reportRegularStyle()});
            blocks.append(PdfSpacer{4});
        }
    } else if (record.body && !text::trim(*record.body).isEmpty()) {
        // 2300 code points become paragraphs of 1000, 1000 and 300. The body is cut untrimmed, so
        // its own leading spaces and breaks are kept.
        for (const QString &piece : codePointPieces(*record.body, kAppendixPiece)) {
            blocks.append(PdfParagraph{shownLines(piece), reportRegularStyle()});
            blocks.append(PdfSpacer{5});
        }
    }
    for (const ComplaintReportAttachmentImage &image : record.images)
        addPicture(blocks, image);
    blocks.append(PdfSpacer{14});
}

// Repeats the state on every page: a draft gets a red header with a prefix, a confirmed report a
// grey one with the title alone.
PdfPageSetup reportPageSetup(const ComplaintReportModel &model)
{
    PdfPageSetup setup;
    setup.pageSize = PdfBuilder::a4;
    setup.margins = kMargins;
    const QString header = model.confirmed ? model.title : QStringLiteral("확정 전 초안 · ") + model.title;
    // The text is captured by copy, so the setup stays usable without the model. Both arguments,
    // page and count, are ignored because the header is the same throughout.
    setup.header = [header](int, int) -> QString { return header; };
    setup.headerStyle = reportRegularStyle().withColor(model.confirmed ? kGrey : kRed);
    setup.headerAlignment = Qt::AlignRight;
    setup.footer = [](int page, int count) -> QString { return QString::number(page) + QStringLiteral(" / ") + QString::number(count); };
    setup.footerStyle = reportRegularStyle().withSize(8).withColor(kGrey);
    setup.footerAlignment = Qt::AlignRight;
    return setup;
}

} // namespace

// Kind, record number and time joined by " · ". A missing or null number is left out together with
// its separator.
QString complaintOriginalHeading(const Json &original)
{
    QString heading = textOf(original, "record_kind");
    if (reportPresent(original, "record_no"))
        heading += QStringLiteral(" · ") + textOf(original, "record_no");
    return heading + QStringLiteral(" · ") + dateTimeText(original, "occurred_at");
}

// Gives two or three rows with the seal data, otherwise exactly three: the receipt time and the
// two hashes.
QStringList complaintOriginalMetadataRows(const Json &original)
{
    if (flagOf(original, "seal_enabled")) {
        QStringList rows{QStringLiteral("처음 받은 시각  ") + dateTimeText(original, "first_received_at")};
        // Without a fingerprint the row is dropped, not printed empty.
        if (reportPresent(original, "fingerprint_sha256") && original.at("fingerprint_sha256").is_string())
            rows.append(QStringLiteral("원본 확인 번호 앞 12자리  ")
                        + fingerprintPrefix(json::string(original.at("fingerprint_sha256"))));
        // Keeps "no data to compare" apart from a false result: null prints that the comparison is
        // unavailable, while false goes to `recordModificationText` with the revision count.
        const bool known = reportPresent(original, "body_matches_seal") && original.at("body_matches_seal").is_boolean();
        rows.append(QStringLiteral("현재 본문  ")
                    + (known ? recordModificationText(original.at("body_matches_seal").get<bool>(),
                                                      countOf(original, "seal_revision_count"))
                             : QStringLiteral("원본 대조 정보 없음")));
        return rows;
    }
    const QString audio = textOf(original, "audio_sha256");
    return {QStringLiteral("서버 수신 ") + dateTimeText(original, "server_received_at"),
            QStringLiteral("본문 위변조 확인값(SHA-256)  ") + textOf(original, "body_sha256"),
            QStringLiteral("오디오 위변조 확인값(SHA-256)  ") + (audio.isEmpty() ? QStringLiteral("없음") : audio)};
}

// Decodes a picture, reduces it to the detail the page can show and sets the size it is drawn at.
// Every failure returns a block with a null image, which is what callers test. The drawn size is
// the largest that fits the box in the right proportions, so small pictures are enlarged on paper,
// but no pixels are added to them.
PdfImageBlock ComplaintReportPdf::_picture(const QByteArray &bytes, const QSizeF &box)
{
    PdfImageBlock block;
    block.alignment = Qt::AlignHCenter;
    if (jpegEndsEarly(bytes))
        return block;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Read from the header without decoding, and given as stored, before any rotation the file
    // asks for. Some formats cannot tell their size this way; those take the second branch below.
    const QSize stored = reader.size();
    // The flag is part of both quarter turns, left and right, also when mirrored. In these cases
    // width and height change places.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    QImage image;
    QSize upright;
    if (stored.isValid() && !stored.isEmpty()) {
        upright = turned ? stored.transposed() : stored;
        const QSizeF drawn = QSizeF(upright).scaled(box, Qt::KeepAspectRatio);
        // In a box 519 pt wide and tall enough, a 4000 x 3000 photo is drawn 519 x 389.25 pt and
        // needs about 2163 x 1622 pixels, so it is decoded at roughly that size.
        const QSizeF needed(drawn.width() * kPictureDpi / 72, drawn.height() * kPictureDpi / 72);
        if (needed.width() < upright.width() && needed.height() < upright.height()) {
            // Decoded straight to the size the page needs: a photo of many
            // megapixels never sits in memory or in the file at full size.
            QSize target = QSizeF(upright).scaled(needed, Qt::KeepAspectRatio).toSize();
            // Rounding a very narrow picture could give a side of 0, hence at least one pixel, and
            // never more than the stored size.
            target = target.expandedTo(QSize(1, 1)).boundedTo(upright);
            // The reader scales before it rotates, so the target has to be turned back into the
            // stored orientation.
            reader.setScaledSize(turned ? target.transposed() : target);
        }
        image = reader.read();
    } else {
        // Without a size in advance the picture is decoded whole. It is already rotated here, so
        // its size is the upright one.
        image = reader.read();
        upright = image.size();
    }
    if (image.isNull() || upright.isEmpty())
        return block;
    const QSizeF drawn = QSizeF(upright).scaled(box, Qt::KeepAspectRatio);
    // Rounded up and at least 1 x 1, so a very thin picture does not get a limit of zero.
    const QSize limit(std::max(1, int(std::ceil(drawn.width() * kPictureDpi / 72))),
                      std::max(1, int(std::ceil(drawn.height() * kPictureDpi / 72))));
    // Mainly for pictures that were decoded whole above; one that already fits is left alone.
    if (image.width() > limit.width() || image.height() > limit.height())
        image = image.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return block;
    // One opaque picture: an alpha channel would be written as a second image.
    if (image.hasAlphaChannel()) {
        // Painted over white, so transparent areas look like the paper.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = std::move(flat);
    } else if (image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
    }
    block.image = std::move(image);
    // The shape of the stored picture, which rounding the pixels may lose.
    block.width = drawn.width();
    // Taken from the stored proportions, not from the reduced image: 389.25 pt stays exact
    // although the pixels were rounded to whole numbers.
    block.height = drawn.height();
    return block;
}

// Builds the report from top to bottom. The section numbers are part of the heading texts, so
// adding or moving a section means renumbering them by hand.
QList<PdfBlock> ComplaintReportPdf::blocks(const ComplaintReportModel &model)
{
    const PdfTextStyle regular = reportRegularStyle();
    const PdfTextStyle bold = reportBoldStyle();
    QList<PdfBlock> blocks;
    blocks.append(PdfParagraph{model.title, bold.withSize(20)});
    // The red box on the first page comes in addition to the red header that `reportPageSetup`
    // puts on all pages.
    if (!model.confirmed) {
        blocks.append(PdfSpacer{6});
        blocks.append(PdfBox{PdfParagraph{QStringLiteral("확정 전 초안"), bold.withColor(kRed)}, kLightRed, 8});
    }
    blocks.append(PdfSpacer{4});
    blocks.append(PdfRule{2, kDarkRule});
    blocks.append(PdfSpacer{12});
    blocks.append(summaryTable(model));

    blocks.append(PdfSpacer{18});
    addHeading(blocks, QStringLiteral("1) 경위 표"));
    blocks.append(evidenceTable(model));
    blocks.append(PdfSpacer{18});

    addHeading(blocks, QStringLiteral("2) 경위 요약"));
    for (const Json &sentence : model.sentences) {
        blocks.append(sentenceBox(sentence));
        blocks.append(PdfSpacer{7});
    }
    blocks.append(PdfSpacer{18});

    addHeading(blocks, QStringLiteral("3) 원본 목록"));
    for (const Json &original : model.originals) {
        blocks.append(originalBox(original));
        blocks.append(PdfSpacer{8});
    }
    blocks.append(PdfSpacer{18});

    addHeading(blocks, QStringLiteral("4) 수정 이력 요약"));
    // Goes through the same originals as the section before, this time for their changes. A record
    // that was never changed has a null time, which `dateTimeText` prints as "없음".
    for (const Json &original : model.originals) {
        blocks.append(PdfParagraph{textOf(original, "record_kind") + QStringLiteral(" · 수정 ")
                                       + QString::number(countOf(original, "revision_count")) + QStringLiteral("회 · 마지막 수정 ")
                                       + dateTimeText(original, "last_changed_at"),
                                   regular});
        blocks.append(PdfSpacer{5});
    }
    blocks.append(PdfSpacer{18});

    addHeading(blocks, QStringLiteral("5) 출처"));
    blocks.append(PdfParagraph{QStringLiteral("생성 ") + dateTimeText(model.provenance, "generated_at") + QStringLiteral(" · 근거 ")
                                   + QString::number(countOf(model.provenance, "evidence_count")) + QStringLiteral("개"),
                               regular});
    blocks.append(PdfSpacer{8});
    blocks.append(PdfBox{PdfParagraph{model.notice, bold}, kLightGrey, 10});

    // The appendix begins on a new page, and its heading, number 6, appears only when there are
    // records to show.
    if (!model.appendixRecords.isEmpty()) {
        blocks.append(PdfPageBreak{});
        addHeading(blocks, QStringLiteral("6) 원본 첨부"));
        blocks.append(PdfParagraph{QStringLiteral("아래는 근거로 쓴 기록의 원문입니다. 요약은 위, 원문은 아래에서 대조할 수 있어요."), regular});
        blocks.append(PdfSpacer{16});
        for (const ComplaintReportAppendixRecord &record : model.appendixRecords)
            addAppendixRecord(blocks, record);
    }
    return blocks;
}

// The bold font comes first in this signature but second in `PdfFontPair`. Both are QByteArray, so
// swapped arguments would still compile and only show in the printed result.
PdfLayout ComplaintReportPdf::layout(const ComplaintReportModel &model, const QByteArray &boldFont,
                                     const QByteArray &regularFont)
{
    // Fonts first: unusable bytes fail before any picture is decoded.
    const PdfFontPair fonts(regularFont, boldFont);
    return layOutPdf(blocks(model), fonts, reportPageSetup(model));
}

// Produces the finished bytes in two steps: paint the laid-out pages, then stamp the document
// information. The same marking text goes into the XMP packet and the information entries, so both
// name the content as AI-made in the same words.
QByteArray ComplaintReportPdf::build(const ComplaintReportModel &model, const QByteArray &boldFont,
                                     const QByteArray &regularFont)
{
    const QString marking = QString::fromUtf16(PdfBuilder::aiMarking);
    // Declared outside the inner block so that the bytes outlive the layout, which is destroyed at
    // the end of that block.
    QByteArray pdf;
    {
        // The decoded pictures are let go before the document is rewritten.
        const PdfLayout laidOut = layout(model, boldFont, regularFont);
        pdf = laidOut.paint(model.title, kReportCreator, pdfXmpPacket(model.title, marking, marking, kReportCreator));
    }
    return stampPdfInfo(pdf, marking, marking);
}

} // namespace norvash
