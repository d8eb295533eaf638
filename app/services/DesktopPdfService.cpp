#include "services/DesktopPdfService.h"

#include "account/sync/WorkerTasks.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "domain/FileSha256.h"
#include "services/RecordPdfMetadata.h"
#include "services/pdf/PdfBuildRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

namespace norvash {

namespace {

struct FontCache {
    QByteArray regular;
    QByteArray bold;
    QString folder;
};

FontCache &fontCache()
{
    static FontCache cache;
    return cache;
}

QString fontPath(const QString &fileName)
{
    const QString &folder = fontCache().folder;
    const QString base = folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts") : folder;
    return base + QLatin1Char('/') + fileName;
}

QCoro::Task<QByteArray> readWhole(QString path)
{
    auto read = syncwork::run(
        [path]() -> QByteArray {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw FileReadException(QStringLiteral("Cannot read asset ") + path + QStringLiteral(": ") + file.errorString());
            QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw FileReadException(QStringLiteral("Cannot read asset ") + path + QStringLiteral(": ") + file.errorString());
            return bytes;
        },
        QThreadPool::globalInstance());
    QByteArray bytes = co_await read;
    co_return bytes;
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
        const auto found = record.recordId ? metadata.constFind(*record.recordId) : metadata.constEnd();
        if (found == metadata.constEnd()) {
            record.recordNo.reset();
            record.firstReceivedAt.reset();
            record.fingerprintSha256.reset();
            record.revisionCount = 0;
            record.bodyMatchesSeal.reset();
            continue;
        }
        record.recordNo = found->recordNo;
        record.firstReceivedAt = found->sealedAt;
        record.fingerprintSha256 = found->fingerprintSha256;
        record.revisionCount = found->revisionCount;
        record.bodyMatchesSeal = found->bodyMatchesSeal;
    }
    co_return exported;
}

QCoro::Task<> DesktopPdfService::_fonts()
{
    FontCache &cache = fontCache();
    if (cache.regular.isEmpty()) {
        auto read = readWhole(fontPath(QStringLiteral("Pretendard-Regular.ttf")));
        QByteArray bytes = co_await read;
        fontCache().regular = std::move(bytes);
    }
    if (fontCache().bold.isEmpty()) {
        auto read = readWhole(fontPath(QStringLiteral("Pretendard-Bold.ttf")));
        QByteArray bytes = co_await read;
        fontCache().bold = std::move(bytes);
    }
}

QCoro::Task<QByteArray> DesktopPdfService::buildIsolated(PdfExportDto exported, std::shared_ptr<AppDatabase> database)
{
    auto fonts = _fonts();
    co_await fonts;
    auto enrich = _withMetadata(std::move(exported), database);
    PdfExportDto enriched = co_await enrich;
    PdfBuildRequest request{std::move(enriched), fontCache().regular, fontCache().bold};
    // The request goes to the worker by value and becomes its map form there,
    // so a long log costs the UI thread nothing; the worker's error is raised
    // here as it was thrown.
    auto build = syncwork::run([request = std::move(request)]() { return buildPdfInIsolate(request.toMap()); },
                               QThreadPool::globalInstance());
    QByteArray pdf = co_await build;
    co_return pdf;
}

void DesktopPdfService::setFontFolderForTests(const QString &folder)
{
    fontCache().folder = folder;
}

void DesktopPdfService::clearFontCacheForTests()
{
    fontCache().regular.clear();
    fontCache().bold.clear();
}

} // namespace norvash
