#pragma once

#include "api/GuidanceDto.h"
#include "core/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace norvash {


// Prints an approved hand-off summary ("인계 요약") as a one-record document
// in the counselling-log layout, titled "인 계 요 약". It is laid out on the
// UI thread when the print service asks for the bytes, from a font cache of
// its own, and never reads the database.
class GuidanceHandoffPdf {
public:
    GuidanceHandoffPdf() = delete;

    // Opens the print dialog with "인계요약_<student>.pdf"; completes when the
    // print job ends. StateException "승인된 인계 요약만 내보낼 수 있어요."
    // unless the summary is approved and exportable; TypeException when a
    // section that must be a list is not one; a font file that cannot be
    // read fails with its FileReadException. Nothing is printed on failure.
    static QCoro::Task<> exportPdf(GuidanceHandoffDto handoff, QString studentName);

    // The summary's sections as lines of text: period, events, supports
    // tried, strengths and guardian contact dates, each section after an
    // empty line and its caption. TypeException as above.
    static QString bodyText(const Json &content);

    // Adds "\n<caption>" and a "• " line per non-blank element of the list.
    static void _appendList(QStringList &lines, const QString &caption, const Json &value);
    // The object elements of a list (none when absent or null);
    // TypeException for any other kind.
    static QList<Json> _maps(const Json &value);
    // The value when it is an object, otherwise an empty object.
    static Json _map(const Json &value);

    static void clearFontCacheForTests();
};

} // namespace norvash
