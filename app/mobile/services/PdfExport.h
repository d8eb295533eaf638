#pragma once

#include "mobile/models/CounselRecord.h"
#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash::mobile {

// One phone counselling record as the counselling-log PDF "상 담 일 지",
// saved where the teacher chooses through the save dialog, as the desktop
// saves its logs (the phone's share sheet on this computer). The layout is
// the desktop's; this
// fills it from the phone record, the signed-in profile, the catalogue's
// record-number and seal switches and the record's number and seal rows.
// The two fonts are read once per process. UI thread only.
class PdfExport {
public:
    PdfExport() = delete;

    static constexpr auto failureMessage = u"PDF를 만들지 못했어요. 다시 시도해 주세요.";
    static constexpr auto savedMessage = u"PDF를 저장했어요.";

    // Completes when the file is saved ("PDF를 저장했어요." on the screen
    // below) or the teacher cancelled the dialog, or once a failure is logged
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
