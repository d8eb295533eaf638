#pragma once

#include "services/pdf/PdfBlocks.h"
#include "services/pdf/PdfExportDto.h"
#include "services/pdf/PdfLayout.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <utility>

namespace norvash {

// Label and value rows of a key table, in order.
using PdfMetaRows = QList<std::pair<QString, QString>>;

// The counselling log as a multi-page A4 PDF: an AI notice when the log holds
// AI-made text, title, the document table, then each record with its
// heading, table, body and original text, and the signature line; every page
// ends with "노르바시 · n/N".
class PdfBuilder {
public:
    static constexpr QSizeF a4 = QSizeF(595.2756, 841.8898);
    static constexpr auto aiMarking = u"AI-generated content (생성형 AI 결과물 포함)";

    // Throws StateException when a font is unusable or a block cannot be
    // placed; everything in the export is printed as it is.
    static QByteArray build(const PdfExportDto &exported, const QByteArray &regularFont, const QByteArray &boldFont,
                            QSizeF pageSize = a4);

    // The same document laid out but not painted.
    static PdfLayout layout(const PdfExportDto &exported, const QByteArray &regularFont, const QByteArray &boldFont,
                            QSizeF pageSize = a4);

    // The blocks of the document, in order.
    static QList<PdfBlock> blocks(const PdfExportDto &exported);

    // A two-column key table: 90 pt labels on grey in bold 10 pt, values in
    // regular 10 pt, thin grey lines.
    static PdfTable _metaTable(const PdfTextStyle &regular, const PdfTextStyle &bold, const PdfMetaRows &rows);

    // The paragraphs of a text: one per line ("\r\n" counts as "\n"), an empty
    // line as " ", and a long line in pieces of at most 1000 UTF-16 units
    // that never part a surrogate pair.
    static QStringList _textChunks(const QString &text);
};

// The record-number and seal rows of one record, as the export's switches
// ask for them.
PdfMetaRows pdfRecordMetadataRows(const PdfExportDto &exported, const PdfRecordDto &record);

} // namespace norvash
