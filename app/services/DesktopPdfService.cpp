/*
 * Turns counselling records into PDF bytes and sends them to a print dialog or a save dialog.
 * Records first become an export of plain values; a build then fills the fonts, adds numbers and
 * seal data from the database when asked, and hands the finished request to a pool thread.
 * Preview, single save and batch save all go through that one build. The font cache is shared
 * between builds and is read before the worker starts.
 */
#include "services/DesktopPdfService.h"

#include "account/repositories/ExportFiles.h"
#include "account/sync/WorkerTasks.h"
#include "core/Clock.h"
#include "services/DocumentClock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "platform/ZipWriter.h"
#include "services/DocumentFileNames.h"
#include "services/PdfPrinting.h"
#include "services/RecordPdfMetadata.h"
#include "services/pdf/PdfBuildRequest.h"
#include "services/pdf/PdfFontCache.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>

namespace norvash {

namespace {

PdfFontCache &fontCache()
{
    static PdfFontCache cache;
    return cache;
}

std::function<void()> &buildStartHook()
{
    static std::function<void()> hook;
    return hook;
}

QString today()
{
    // Converted to local time first, since near midnight the day can differ from the one in the
    // clock's own time zone.
    return documentClock().now().toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
}

} // namespace

PdfRecordDto DesktopPdfService::recordDto(const CounselRecord &record, const QString &className)
{
    PdfRecordDto dto;
    dto.date = record.occurredAt;
    dto.studentName = record.studentLabel();
    dto.className = className;
    dto.topics = PdfRecordDto::normalizedTopics(record.topics);
    dto.source = record.source;
    dto.formatName = record.formatKey.value_or(QStringLiteral("fmt_neis"));
    dto.body = record.aiDraft.value_or(QString());
    dto.originalText = record.originalText;
    // A draft of nothing but white space still fills the body above, but gets no AI label and
    // leaves the reviewed flag at its default.
    if (record.aiDraft && !text::trim(*record.aiDraft).isEmpty()) {
        dto.aiLabel = QStringLiteral("AI 초안");
        dto.aiReviewed = record.status == u"confirmed";
    }
    dto.recordId = record.recordId;
    return dto;
}

PdfExportDto DesktopPdfService::exportDto(const QList<CounselRecord> &records, const std::optional<MeProfile> &profile,
                                          const QString &className, bool recordNoEnabled, bool sealEnabled)
{
    PdfExportDto exported;
    exported.title = QStringLiteral("상 담 일 지");
    if (profile) {
        exported.schoolName = profile->schoolName.value_or(QString());
        exported.teacherName = profile->displayName;
    }
    for (const CounselRecord &record : records)
        exported.records.append(recordDto(record, className));
    exported.recordNoEnabled = recordNoEnabled;
    exported.sealEnabled = sealEnabled;
    return exported;
}

QCoro::Task<PdfExportDto> DesktopPdfService::_withMetadata(PdfExportDto exported, std::shared_ptr<AppDatabase> database)
{
    if (!database || (!exported.recordNoEnabled && !exported.sealEnabled))
        co_return exported;
    QStringList ids;
    for (const PdfRecordDto &record : std::as_const(exported.records)) {
        if (record.recordId)
            ids.append(*record.recordId);
    }
    auto load = loadRecordPdfMetadata(database, ids);
    const QHash<QString, RecordPdfMetadata> metadata = co_await load;
    for (PdfRecordDto &record : exported.records) {
        // A record without an id, or one the database does not know, has empty metadata applied
        // rather than being skipped.
        const auto found = record.recordId ? metadata.constFind(*record.recordId) : metadata.constEnd();
        (found == metadata.constEnd() ? RecordPdfMetadata{} : *found).applyTo(record);
    }
    co_return exported;
}

QCoro::Task<> DesktopPdfService::_fonts()
{
    auto fill = fontCache().fill();
    co_await fill;
}

QCoro::Task<QByteArray> DesktopPdfService::buildIsolated(PdfExportDto exported, std::shared_ptr<AppDatabase> database,
                                                         bool unsavedBody)
{
    // Runs before the first suspension, so a hook that throws ends the build before fonts or
    // database are touched.
    if (buildStartHook())
        buildStartHook()();
    // The fonts must be in the cache before the request below takes them from it.
    auto fonts = _fonts();
    co_await fonts;
    auto enrich = _withMetadata(std::move(exported), database);
    PdfExportDto enriched = co_await enrich;
    // Comes after the metadata step, so that nothing loaded there can bring the match back.
    if (unsavedBody) {
        for (PdfRecordDto &record : enriched.records)
            record.bodyMatchesSeal.reset();
    }
    PdfBuildRequest request{std::move(enriched), fontCache().regular(), fontCache().bold()};
    // The request goes to the worker by value and becomes its map form there,
    // so a long log costs the UI thread nothing; the worker's error is raised
    // here as it was thrown.
    auto build = syncwork::run([request = std::move(request)]() { return buildPdfInIsolate(request.toMap()); },
                               QThreadPool::globalInstance());
    QByteArray pdf = co_await build;
    co_return pdf;
}

QCoro::Task<> DesktopPdfService::preview(PdfExportDto exported, std::shared_ptr<AppDatabase> database, QString name)
{
    // The layout keeps its own export and database pointer, since it is called later, when the
    // print side wants bytes. Each call builds the document anew, and the build takes copies into
    // its own frame, so it does not depend on the layout staying alive.
    PrintLayout layout = [exported = std::move(exported), database](PdfPageFormat) { return buildIsolated(exported, database); };
    auto print = documents::printPdfDocument(std::move(name), std::move(layout));
    co_await print;
}

QCoro::Task<std::optional<QString>> DesktopPdfService::saveSingle(PdfExportDto exported, QString fileName,
                                                                  std::shared_ptr<AppDatabase> database,
                                                                  bool unsavedBody)
{
    const QString name = sanitizeFileName(fileName);
    auto build = buildIsolated(std::move(exported), std::move(database), unsavedBody);
    QByteArray pdf = co_await build;
    auto save = saveWithUserSelectedPath(std::move(pdf), QStringLiteral("application/pdf"), name);
    std::optional<QString> path = co_await save;
    co_return path;
}

QCoro::Task<std::optional<QString>> DesktopPdfService::saveBatch(QList<CounselRecord> records, QString className,
                                                                 std::optional<MeProfile> profile, bool recordNoEnabled,
                                                                 bool sealEnabled, BatchPdfMode mode,
                                                                 std::shared_ptr<AppDatabase> database)
{
    if (records.isEmpty())
        throw StateException(QStringLiteral("내보낼 상담 기록이 없습니다."));
    PdfExportDto combined = exportDto(records, profile, className, recordNoEnabled, sealEnabled);
    if (mode == BatchPdfMode::combined) {
        auto save = saveSingle(std::move(combined), QStringLiteral("상담일지_통합_") + today() + QStringLiteral(".pdf"),
                               std::move(database));
        std::optional<QString> path = co_await save;
        co_return path;
    }

    // One build at a time, so a large class holds one document in the
    // making besides the finished ones.
    QSet<QString> usedNames;
    QList<ZipEntry> entries;
    // Kept in a named constant because the loop holds references into it across each await.
    const StudentRecordGroups groups = _groupByStudent(records);
    for (const auto &[key, groupRecords] : groups) {
        // A group is created with its first record, so there is one to read here; that record's
        // label names the file even if later labels differ.
        const QString label = groupRecords.constFirst().studentLabel();
        auto build = buildIsolated(exportDto(groupRecords, profile, className, recordNoEnabled, sealEnabled), database);
        QByteArray pdf = co_await build;
        // Two groups may share a label although their keys differ: with the label A they become
        // 상담일지_A.pdf and 상담일지_A (2).pdf.
        entries.append({uniqueArchiveFileName(QStringLiteral("상담일지_") + sanitizeFileName(label) + QStringLiteral(".pdf"),
                                              usedNames),
                        std::move(pdf)});
    }
    auto build = buildIsolated(std::move(combined), database);
    QByteArray combinedPdf = co_await build;
    // Goes through the same name set, since a student labelled 통합 would already hold this name;
    // the combined file then becomes 상담일지_통합 (2).pdf.
    entries.append({uniqueArchiveFileName(QStringLiteral("상담일지_통합.pdf"), usedNames), std::move(combinedPdf)});

    QByteArray archive = writeZip(entries);
    // The archive holds everything now, so the separate PDFs are released before the save dialog
    // waits on the user.
    entries.clear();
    auto save = saveWithUserSelectedPath(std::move(archive), QStringLiteral("application/zip"),
                                         QStringLiteral("상담일지_일괄_") + today() + QStringLiteral(".zip"));
    std::optional<QString> path = co_await save;
    co_return path;
}

StudentRecordGroups DesktopPdfService::_groupByStudent(const QList<CounselRecord> &records)
{
    StudentRecordGroups groups;
    // Maps each key to its place in the list, which keeps the first-seen order a hash alone would
    // lose: keys A, B, A give A at 0 with two records and B at 1.
    QHash<QString, qsizetype> indexOfKey;
    for (const CounselRecord &record : records) {
        const QString key = record.studentKey();
        const auto found = indexOfKey.constFind(key);
        if (found != indexOfKey.constEnd()) {
            groups[*found].second.append(record);
            continue;
        }
        indexOfKey.insert(key, groups.size());
        groups.append({key, {record}});
    }
    return groups;
}

void DesktopPdfService::setFontFolderForTests(const QString &folder)
{
    // The folder is set on the class, not on this cache, so it also applies to the hand-off
    // document's separate cache.
    PdfFontCache::setFolder(folder);
}

void DesktopPdfService::clearFontCacheForTests()
{
    fontCache().clear();
}

void DesktopPdfService::setBuildStartHookForTests(std::function<void()> hook)
{
    buildStartHook() = std::move(hook);
}

} // namespace norvash
