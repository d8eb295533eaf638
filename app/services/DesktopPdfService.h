#pragma once

#include "account/store/DemoStoreViews.h"
#include "api/AuthModels.h"
#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace norvash {

class AppDatabase;

// How a batch of records is saved: one combined PDF ("통합본 1개"), or a ZIP
// archive with one PDF per student and the combined one ("학생별 + 통합본").
enum class BatchPdfMode { combined, perStudentAndCombined };

// Student groups of a batch in the order of their first record.
using StudentRecordGroups = QList<std::pair<QString, QList<CounselRecord>>>;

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
    // database's or the worker's error. With `unsavedBody` the printed texts
    // are not the stored ones, so the seal rows leave whether the body
    // matches its seal unknown ("확인 전"); number and seal time still print.
    static QCoro::Task<QByteArray> buildIsolated(PdfExportDto exported, std::shared_ptr<AppDatabase> database,
                                                 bool unsavedBody = false);

    // The export with each record's number and seal data, when a switch asks
    // for them and there is a database; otherwise unchanged.
    static QCoro::Task<PdfExportDto> _withMetadata(PdfExportDto exported, std::shared_ptr<AppDatabase> database);

    // Reads the two font files into the cache, one after the other; a file
    // that fails leaves its slot empty for the next call to try again.
    static QCoro::Task<> _fonts();

    // The print dialog with the document; completes when the print job ends.
    // The layout ignores the page format offered: the log is always A4.
    static QCoro::Task<> preview(PdfExportDto exported, std::shared_ptr<AppDatabase> database,
                                 QString name = QStringLiteral("상담일지.pdf"));

    // Builds the document and asks where to save it under the sanitised name.
    // The saved path, or none when the teacher cancelled; a failed build or
    // write reaches the caller. `unsavedBody` as for buildIsolated.
    static QCoro::Task<std::optional<QString>> saveSingle(PdfExportDto exported, QString fileName,
                                                          std::shared_ptr<AppDatabase> database,
                                                          bool unsavedBody = false);

    // One combined PDF, or a ZIP archive with a PDF per student followed by
    // the combined one, named with today's date. StateException "내보낼 상담
    // 기록이 없습니다." without records. Every document is built, one after
    // the other, before the save dialog opens, so a failed build asks nothing.
    static QCoro::Task<std::optional<QString>> saveBatch(QList<CounselRecord> records, QString className,
                                                         std::optional<MeProfile> profile, bool recordNoEnabled,
                                                         bool sealEnabled, BatchPdfMode mode,
                                                         std::shared_ptr<AppDatabase> database);

    // Records by CounselRecord::studentKey, groups and records in list order.
    static StudentRecordGroups _groupByStudent(const QList<CounselRecord> &records);


    // Test seams: the folder holding "Pretendard-Regular.ttf" and
    // "Pretendard-Bold.ttf" (empty: "assets/fonts" beside the program), and
    // emptying the cache.
    static void setFontFolderForTests(const QString &folder);
    static void clearFontCacheForTests();
    // Runs at the start of every build (null: nothing).
    static void setBuildStartHookForTests(std::function<void()> hook);
};

} // namespace norvash
