// The photo and document path of the import launcher.
#include "shared/imports/M4ImportLauncher.h"

#include "core/Async.h"
#include "platform/OpenFileDialog.h"
#include "shared/imports/M4ImportSavedScreen.h"
#include "ui/PageNavigator.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

namespace norvash {

Q_LOGGING_CATEGORY(lcVisionImport, "norvash.import.vision")

namespace {

// Shown when a file fails visionFileAllowed. The three texts below are for a file that passes it
// but has a kind the path does not take: for documents, automatic photos and chat captures, in
// that order.
const QString kVisionNotAllowed = QStringLiteral("허용되지 않는 파일 형식이 포함되어 있어요.");
const QString kVisionDocumentKinds = QStringLiteral("서류는 사진·PDF·한글 파일만 넣을 수 있어요.");
const QString kVisionPhotosOnly = QStringLiteral("사진만 넣을 수 있어요.");
const QString kVisionChatCaptureKinds = QStringLiteral("대화 캡처는 사진만 넣을 수 있어요.");

// Accepts a file on the first test that passes: its MIME type, then its extension, then the
// HEIC/HEIF exception. A file with a missing or unlisted MIME type can therefore still get in by
// its extension.
bool visionFileAllowed(const ImportSourceFile &file, const CatalogConfig &catalog)
{
    if (catalog.isImportMimeAllowed(file.mimeType))
        return true;
    // The path stands in when the file has no name. Lower-casing lets "scan.PDF" be looked up as
    // "pdf".
    const QString extension = QFileInfo(file.name.isEmpty() ? file.path : file.name).suffix().toLower();
    if (!extension.isEmpty() && catalog.importMimeForExtension(extension))
        return true;
    // These two photo types pass even when the catalogue lists neither the type nor the extension.
    return file.mimeType == u"image/heic" || file.mimeType == u"image/heif";
}

} // namespace

// Turns an import kind into a callable path. The kind is reduced here to three values, so _vision
// never sees it and works only from the document flag and the options.
M4ImportLauncher::Path M4ImportLauncher::_visionPath(M4ImportKind kind)
{
    const bool document = kind == M4ImportKind::document || kind == M4ImportKind::documentCamera
        || kind == M4ImportKind::documentGallery || kind == M4ImportKind::documentPdf;
    // Photo kinds are marked automatic. A kind that is neither document nor automatic is handled
    // as a chat capture in _vision.
    const bool automatic = kind == M4ImportKind::photoCamera || kind == M4ImportKind::photoGallery;
    _VisionPickerSource source = _VisionPickerSource::automatic;
    if (kind == M4ImportKind::documentCamera || kind == M4ImportKind::photoCamera)
        source = _VisionPickerSource::camera;
    else if (kind == M4ImportKind::documentGallery || kind == M4ImportKind::photoGallery)
        source = _VisionPickerSource::gallery;
    else if (kind == M4ImportKind::documentPdf)
        source = _VisionPickerSource::pdf;
    // A coroutine lambda keeps its captures in the closure object, not in the coroutine frame.
    // They are read before the co_await below; after it only the local result is used, so the
    // closure need not outlive the wait.
    return [document, automatic, source](QWidget *context, M4ImportStart start) -> QCoro::Task<bool> {
        M4VisionOptions options;
        options.automatic = automatic;
        options.pickerSource = source;
        options.sharedItems = std::move(start.sharedItems);
        auto run = _vision(context, start.captureSource, document, std::move(start.initialStudent),
                           std::move(start.onStarted), std::move(options));
        const bool stored = co_await std::move(run);
        co_return stored;
    };
}

// Runs one import from policy check to saved screen. Returns true once a record is stored, and
// false when nothing was chosen, a check failed or an exception was caught. The order matters:
// every check on the files comes before the store, so a refused selection leaves no record behind.
QCoro::Task<bool> M4ImportLauncher::_vision(QWidget *context, RecordCaptureSource captureSource, bool document,
                                            std::optional<mobile::Student> initialStudent,
                                            std::function<QCoro::Task<>()> onStarted, M4VisionOptions options)
{
    // The widget can be destroyed during any co_await, so this guarded pointer is tested before
    // context is used again after a wait.
    const QPointer<QWidget> screen(context);
    auto load = _catalog(context);
    const std::optional<CatalogConfig> catalog = co_await std::move(load);
    if (!screen)
        co_return false;
    const std::shared_ptr<M4Repository> repository = M4ImportLauncher::repository(context, catalog);
    // Without a positive image limit and at least one allowed type there is no rule to check files
    // against, so the import stops here. The dereferences below rely on this test.
    if (!catalog || !catalog->visionMaxImagesPerJob || !catalog->importAllowedTypes
        || catalog->importAllowedTypes->isEmpty()) {
        _snackNoPolicy(context);
        co_return false;
    }
    const qint64 limit = *catalog->visionMaxImagesPerJob;
    const QList<FileTypePolicy> policies = *catalog->importAllowedTypes;
    std::exception_ptr failure;
    try {
        QList<ImportSourceFile> files;
        if (options.sharedItems) {
            // Shared items skip the picker but go through the same count, type and kind checks.
            // Items without a path are dropped; if none is left, the empty test below ends the
            // import.
            for (const SharedImportItem &item : std::as_const(*options.sharedItems))
                if (!item.path.isEmpty())
                    files.append(_source(item.path, item.mimeType, policies));
        } else {
            auto pick = _pickVisionFiles(context, document, int(limit), policies, options.pickerSource);
            files = co_await std::move(pick);
        }
        // An empty choice ends without a message, as does a screen that closed while the dialog
        // was open.
        if (files.isEmpty() || !screen)
            co_return false;
        // The file dialog sets no limit, so the count is checked here. With a limit of 10, ten
        // files pass and eleven are refused as a whole rather than cut to ten.
        if (files.size() > limit) {
            _snack(context, QStringLiteral("한 번에 사진을 %1장까지 가져올 수 있어요.").arg(limit));
            co_return false;
        }
        // One refused file rejects the whole selection; nothing is imported in part.
        for (const ImportSourceFile &file : std::as_const(files)) {
            if (!visionFileAllowed(file, *catalog)) {
                _snack(context, kVisionNotAllowed);
                co_return false;
            }
        }
        const QStringList accepted = document ? QStringList{QStringLiteral("image"), QStringLiteral("pdf"),
                                                            QStringLiteral("hwp")}
                                              : QStringList{QStringLiteral("image")};
        for (const ImportSourceFile &file : std::as_const(files)) {
            if (!accepted.contains(file.kind)) {
                _snack(context, document ? kVisionDocumentKinds
                                         : (options.automatic ? kVisionPhotosOnly : kVisionChatCaptureKinds));
                co_return false;
            }
        }
        const QString purpose = document ? QStringLiteral("document")
                                         : (options.automatic ? QStringLiteral("auto") : QStringLiteral("chat_capture"));
        // An automatic photo is stored under the document record kind but keeps its own purpose
        // "auto". Only chat captures become parentChat.
        const RecordKind recordKind = document || options.automatic ? RecordKind::document : RecordKind::parentChat;
        const std::optional<QString> studentId =
            initialStudent ? std::optional<QString>(initialStudent->id) : std::nullopt;
        // The lambda captures its data by value and holds a share of the repository, so the save
        // does not depend on the locals of this coroutine.
        auto store = _withProgress<M4ImportHandle>(context, [repository, captureSource, files, purpose, recordKind,
                                                             studentId]() {
            return repository->saveVisionImport(captureSource, files, purpose, recordKind, studentId);
        });
        const M4ImportHandle handle = co_await std::move(store);
        // An empty record id means nothing was stored, so neither the pending-import notice nor
        // onStarted runs.
        if (handle.recordId.isEmpty())
            co_return false;
        _pendingImportsChanged();
        if (onStarted) {
            auto started = onStarted();
            co_await std::move(started);
        }
        // From here on the record exists, so a closed screen or a missing navigator still counts
        // as success.
        if (!screen)
            co_return true;
        _finishInBackground(context, repository, handle);
        PageNavigator *navigator = PageNavigator::of(context);
        if (!navigator)
            co_return true;
        auto push = navigator->pushPage(new M4ImportSavedScreen(handle.recordId));
        co_await std::move(push);
        co_return true;
    } catch (...) {
        // The exception is carried out of the handler and reported below, and only if the screen
        // still exists.
        failure = std::current_exception();
    }
    if (screen)
        _handleImportError(context, failure, QString(), QStringLiteral("파일을 가져오지"));
    co_return false;
}

QCoro::Task<QList<ImportSourceFile>> M4ImportLauncher::_pickVisionFiles(QWidget *context, bool document,
                                                                        int mostFiles, QList<FileTypePolicy> policies,
                                                                        _VisionPickerSource pickerSource)
{
    // The phone's camera, picture library and PDF pickers: the desktop takes
    // every source through the file dialog, with no count limit of its own.
    Q_UNUSED(context)
    Q_UNUSED(mostFiles)
    Q_UNUSED(pickerSource)
    static const QStringList documentTypes{QStringLiteral("application/pdf"), QStringLiteral("application/x-hwp"),
                                           QStringLiteral("application/hwp+zip")};
    // Collects the dialog's filter from the policies: image types for both paths, PDF and HWP
    // types for documents only. An extension listed by two policies is added once.
    QStringList extensions;
    for (const FileTypePolicy &policy : std::as_const(policies)) {
        if (!policy.mime().startsWith(u"image/") && !(document && documentTypes.contains(policy.mime())))
            continue;
        for (const QString &extension : policy.extensions())
            if (!extensions.contains(extension))
                extensions.append(extension);
    }
    auto choose = OpenFileDialog::current().chooseFiles(
        true, {OpenFileTypeGroup{document ? QStringLiteral("이미지·PDF·한글") : QStringLiteral("사진"), extensions, {}}});
    const QList<OpenedFile> chosen = co_await std::move(choose);
    QList<ImportSourceFile> files;
    for (const OpenedFile &file : chosen)
        files.append(_source(file.path, file.mimeType, policies));
    co_return files;
}

void M4ImportLauncher::_finishInBackground(QWidget *context, std::shared_ptr<M4Repository> repository,
                                           M4ImportHandle handle)
{
    // The phone edition's notice of the outcome; the desktop shows it only
    // on the pending-import card.
    Q_UNUSED(context)
    launchDetached(
        [](std::shared_ptr<M4Repository> imports, M4ImportHandle pending) -> QCoro::Task<> {
            // A cancelled or timed-out wait is ignored and any other failure is only logged, so no
            // exception leaves the detached task.
            try {
                auto wait = imports->waitForExtraction(pending);
                co_await std::move(wait);
            } catch (const M4PollingCancelledException &) {
            } catch (const M4PollingTimeoutException &) {
            } catch (...) {
                qCInfo(lcVisionImport).noquote()
                    << QStringLiteral("Vision extraction wait ended with a failure: ")
                           + describeException(std::current_exception());
            }
        }(std::move(repository), std::move(handle)),
        QStringLiteral("vision extraction wait"));
}

} // namespace norvash
