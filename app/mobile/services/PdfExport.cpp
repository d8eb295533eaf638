/*
 * Turns one counselling record into a PDF and offers it for saving. preview() drives the path:
 * _build() has _dto() gather the printed data and _ensureFonts() fill the font cache, then lays
 * the document out on a pool thread, and the bytes go to the save dialog. Each wait may outlast
 * the screen, so preview() holds it weakly and checks it again before it opens the dialog or shows
 * a message. The widget is otherwise read only at the start of _dto(), before anything is awaited.
 */
#include "mobile/services/PdfExport.h"

#include "account/repositories/ExportFiles.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/WorkerTasks.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Text.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "services/DocumentFileNames.h"
#include "services/RecordPdfMetadata.h"
#include "services/pdf/PdfBuildRequest.h"
#include "services/pdf/PdfFontCache.h"
#include "ui/SnackBar.h"

#include <QPointer>
#include <QThreadPool>

namespace norvash::mobile {

namespace {

PdfFontCache &phonePdfFonts()
{
    // Made on first use and kept for the process, so _ensureFonts(), _build() and the test reset
    // all work on the same cache.
    static PdfFontCache cache;
    return cache;
}

SessionCoordinator *phonePdfCoordinator(QWidget *context)
{
    const PhoneContext *phone = PhoneContext::of(context);
    return phone ? phone->coordinator : nullptr;
}

void showPhonePdfFailure(QWidget *context, std::function<void()> onRetry)
{
    // The navigator's snack bar is preferred; a context without a navigator gets the message
    // directly. Only one branch runs, so onRetry is moved once.
    const QString message = QString::fromUtf16(PdfExport::failureMessage);
    if (PhoneNavigator *navigator = PhoneNavigator::of(context))
        navigator->showErrorSnack(message, std::move(onRetry));
    else
        showErrorSnack(context, message, std::move(onRetry));
}

} // namespace

QCoro::Task<> PdfExport::preview(QWidget *context, CounselRecord record)
{
    // The widget may be deleted during any await below; the QPointer then reads null.
    QPointer<QWidget> screen(context);
    std::exception_ptr failure;
    std::optional<QString> saved;
    try {
        const QString name = _fileName(record);
        // The document the program made is what the teacher keeps: printing
        // it to a file would keep a picture of its pages without their text.
        auto building = _build(screen.data(), record);
        QByteArray pdf = co_await std::move(building);
        // A screen closed while the document was being built gets no save dialog, and the finished
        // bytes are dropped.
        if (!screen || PhoneNavigator::isClosed(screen))
            co_return;
        auto saving = saveWithUserSelectedPath(std::move(pdf), QStringLiteral("application/pdf"), name);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled dialog is no failure: saved stays empty and the export ends without a message.
    if (!failure) {
        if (saved && screen && !PhoneNavigator::isClosed(screen)) {
            if (PhoneNavigator *navigator = PhoneNavigator::of(screen))
                navigator->showSnack({QString::fromUtf16(savedMessage)});
        }
        co_return;
    }
    logHandledError(QStringLiteral("Mobile PDF preview"), failure, QString());
    if (!screen || PhoneNavigator::isClosed(screen))
        co_return;
    // The snack may outlive the screen, so retry holds it weakly too. It carries its own copy of
    // the record, which is why _build() above was given a copy and not the original.
    showPhonePdfFailure(screen, [screen, record] {
        if (screen)
            launchDetached(preview(screen, record), QStringLiteral("Mobile PDF preview"));
    });
}

QString PdfExport::_fileName(const CounselRecord &record)
{
    // The local day can differ from the UTC one: 20:00 UTC on 1 March 2024 is 05:00 on 2 March at
    // UTC+9, which gives 20240302.
    const QString day = record.occurredAt().toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
    return sanitizeFileName(QStringLiteral("상담일지_") + record.studentName() + u'_' + day + QStringLiteral(".pdf"));
}

QCoro::Task<QByteArray> PdfExport::_build(QWidget *context, CounselRecord record)
{
    auto filling = _dto(context, std::move(record));
    PdfExportDto exported = co_await std::move(filling);
    auto fonts = _ensureFonts();
    co_await std::move(fonts);
    // The fonts are read only after the fill above has completed, and go into the request so that
    // the pool thread need not reach for the cache.
    PdfBuildRequest request{std::move(exported), phonePdfFonts().regular(), phonePdfFonts().bold()};
    // Laid out and painted on a pool thread from a request that carries
    // everything by value; its error is raised here as it was thrown.
    auto building = syncwork::run([request = std::move(request)]() { return buildPdfInIsolate(request.toMap()); },
                                  QThreadPool::globalInstance());
    QByteArray pdf = co_await std::move(building);
    co_return pdf;
}

QCoro::Task<> PdfExport::_ensureFonts()
{
    auto filling = phonePdfFonts().fill();
    co_await std::move(filling);
}

QCoro::Task<PdfExportDto> PdfExport::_dto(QWidget *context, CounselRecord record)
{
    std::optional<MeProfile> profile;
    bool recordNoEnabled = false;
    bool sealEnabled = false;
    std::shared_ptr<AppDatabase> database;
    // Without a coordinator or an open scope the defaults above stand, and the PDF is still made.
    if (SessionCoordinator *coordinator = phonePdfCoordinator(context); coordinator && coordinator->scope()) {
        const AccountScope &scope = *coordinator->scope();
        profile = scope.profile();
        if (scope.catalogConfig()) {
            recordNoEnabled = scope.catalogConfig()->features.isOn(QStringLiteral("record_no"));
            sealEnabled = scope.catalogConfig()->features.isOn(QStringLiteral("seal"));
        }
        // The shared pointer keeps the database alive through the load below, even if the scope
        // closes meanwhile.
        database = scope.sharedDatabase();
    }

    std::optional<RecordPdfMetadata> metadata;
    // A record without an id has no rows to look up, so the load is skipped.
    if (database && record.recordId()) {
        auto loading = loadRecordPdfMetadata(database, {*record.recordId()});
        const QHash<QString, RecordPdfMetadata> found = co_await std::move(loading);
        if (const auto entry = found.constFind(*record.recordId()); entry != found.constEnd())
            metadata = *entry;
    }

    PdfRecordDto printed;
    printed.body = record.draftText();
    printed.className = record.classLabel();
    printed.date = record.occurredAt();
    printed.formatName = record.formatKey();
    printed.source = record.sourceLabel();
    printed.studentName = record.studentName();
    printed.topics = PdfRecordDto::normalizedTopics(record.topics());
    printed.originalText = record.originalText();
    // A blank or whitespace-only draft gets no AI label. With a draft, the status "confirmed" is
    // what marks it as reviewed.
    if (!text::trim(record.draftText()).isEmpty()) {
        printed.aiLabel = QStringLiteral("AI 초안");
        printed.aiReviewed = record.status() == u"confirmed";
    }
    printed.recordId = record.recordId();
    metadata.value_or(RecordPdfMetadata{}).applyTo(printed);

    PdfExportDto exported;
    exported.schoolName = profile ? profile->schoolName.value_or(QString()) : QString();
    exported.teacherName = profile ? profile->displayName : QString();
    exported.title = QStringLiteral("상 담 일 지");
    exported.records = {printed};
    exported.recordNoEnabled = recordNoEnabled;
    exported.sealEnabled = sealEnabled;
    co_return exported;
}

void PdfExport::clearFontCacheForTests()
{
    phonePdfFonts().clear();
}

} // namespace norvash::mobile
