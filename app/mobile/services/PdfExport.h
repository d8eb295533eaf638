#pragma once

#include "mobile/models/CounselRecord.h"
#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash::mobile {

// One phone counselling record as the counselling-log PDF "상 담 일 지",
// handed to the print and preview service. The layout is the desktop's; this
// fills it from the phone record, the signed-in profile, the catalogue's
// record-number and seal switches and the record's number and seal rows.
// The two fonts are read once per process. UI thread only.
class PdfExport {
public:
    PdfExport() = delete;

    static constexpr auto failureMessage = u"PDF를 만들지 못했어요. 다시 시도해 주세요.";

    // Completes when the print service returns, or once a failure is logged
    // and shown on the screen (`context`) with "다시 시도", which exports the
    // same record again; a screen closed by then shows nothing. Never fails.
    static QCoro::Task<> preview(QWidget *context, CounselRecord record);

    // "상담일지_<student>_<yyyyMMdd>.pdf" made safe as a file name; the day in local time.
    static QString _fileName(const CounselRecord &record);
    static QCoro::Task<QByteArray> _build(QWidget *context, CounselRecord record);
    static QCoro::Task<> _ensureFonts();
    // Without an open account (the context finds none): no school or teacher
    // name, both switches off, no number or seal rows.
    static QCoro::Task<PdfExportDto> _dto(QWidget *context, CounselRecord record);

    // Empties the font cache (the folder is PdfFontCache's).
    static void clearFontCacheForTests();
};

} // namespace norvash::mobile
