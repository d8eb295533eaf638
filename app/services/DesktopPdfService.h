#pragma once

#include "account/store/DemoStoreViews.h"
#include "api/AuthModels.h"
#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;

// The one way the desktop builds a counselling log: the store's entries become
// an export, record numbers and seal data are read from the account database,
// and the document is laid out and painted on a pool thread from a request
// that carries everything by value. No instances; its only state is the font
// cache, written on the UI thread.
class DesktopPdfService {
public:
    DesktopPdfService() = delete;

    // Title "상 담 일 지"; school and teacher from the profile (empty without).
    static PdfExportDto exportDto(const QList<CounselRecord> &records, const std::optional<MeProfile> &profile,
                                  const QString &className, bool recordNoEnabled, bool sealEnabled);
    static PdfRecordDto recordDto(const CounselRecord &record, const QString &className);

    // The PDF bytes; UI thread only. Fails with the font read's, the
    // database's or the worker's error.
    static QCoro::Task<QByteArray> buildIsolated(PdfExportDto exported, std::shared_ptr<AppDatabase> database);

    // The export with each record's number and seal data, when a switch asks
    // for them and there is a database; otherwise unchanged.
    static QCoro::Task<PdfExportDto> _withMetadata(PdfExportDto exported, std::shared_ptr<AppDatabase> database);

    // Reads the two font files into the cache, one after the other; a file
    // that fails leaves its slot empty for the next call to try again.
    static QCoro::Task<> _fonts();

    // Test seams: the folder holding "Pretendard-Regular.ttf" and
    // "Pretendard-Bold.ttf" (empty: "assets/fonts" beside the program), and
    // emptying the cache.
    static void setFontFolderForTests(const QString &folder);
    static void clearFontCacheForTests();
};

} // namespace norvash
