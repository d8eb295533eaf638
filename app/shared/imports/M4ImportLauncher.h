#pragma once

#include "account/repositories/M4Repository.h"
#include "api/CatalogConfig.h"
#include "api/FileTypePolicy.h"
#include "domain/EntityEnums.h"
#include "shared/imports/M4ImportKind.h"
#include "shared/models/Student.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace norvash {

class DemoStore;
class SessionCoordinator;

// One file handed to the launcher.
struct SharedImportItem {
    QString path;
    // The canonical MIME type the policies give the file.
    QString mimeType;
    // The file name shown to the teacher: the path's last component.
    QString name;

    bool operator==(const SharedImportItem &) const = default;
};

// The named arguments of M4ImportLauncher::start.
struct M4ImportStart {
    RecordCaptureSource captureSource = RecordCaptureSource::fileImport;
    std::optional<mobile::Student> initialStudent;
    // Called once the material is stored, before any review screen opens.
    std::function<QCoro::Task<>()> onStarted;
    std::optional<QList<SharedImportItem>> sharedItems;
};

// Where the phone edition takes the files of a photo or document import
// from; the desktop always uses the file dialog.
enum class _VisionPickerSource { automatic, camera, gallery, pdf };

// The named arguments of M4ImportLauncher::_vision.
struct M4VisionOptions {
    // The service decides what the photos are (phone edition).
    bool automatic = false;
    _VisionPickerSource pickerSource = _VisionPickerSource::automatic;
    std::optional<QList<SharedImportItem>> sharedItems;
};

// The process-wide count the pending-imports list reloads on.
class M4PendingImportsRevision final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(M4PendingImportsRevision)

public:
    M4PendingImportsRevision() = default;
    int value() const { return m_value; }
    void raise();

Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};

// The Korean sentence for a failure of an import; `action` is the verb
// phrase of the generic sentence ("파일을 가져오지").
QString m4ImportErrorMessage(std::exception_ptr error, const QString &action);

// The single entry into the import of outside material: dropped, pasted or
// chosen files are classed by the service's import policy and handed to the
// chat and text path, the photo and document path or the call-recording
// path. Every operation completes with whether an import was stored, shows
// its user-facing failures at the foot of the window instead of throwing,
// and stops silently (false) once its context widget is gone.
class M4ImportLauncher final {
public:
    M4ImportLauncher() = delete;

    // One import path, as the dispatch table holds it.
    using Path = std::function<QCoro::Task<bool>(QWidget *context, M4ImportStart start)>;

    // Dropped or pasted paths. Failures while loading the catalogue (no
    // account) pass on.
    static QCoro::Task<bool> startPaths(QWidget *context, QStringList paths,
                                        std::optional<mobile::Student> initialStudent);
    static QCoro::Task<bool> start(QWidget *context, M4ImportKind kind, M4ImportStart start = {});

    // The account's import repository with its polling set from the
    // catalogue's "vision" "poll_timeout_seconds" (120 s without one) and the
    // account's "status_poll_interval_seconds" (3 s without one). Throws
    // StateException without a signed-in account.
    static std::shared_ptr<M4Repository> repository(QWidget *context, const std::optional<CatalogConfig> &catalog);
    static M4PendingImportsRevision &pendingImportsRevision();

    // Logs the failure and, while the context lives, shows its message.
    static void _handleImportError(QWidget *context, std::exception_ptr error, const QString &stack,
                                   const QString &action);
    // A plain message at the foot of the context's window.
    static void _snack(QWidget *context, const QString &text);
    // Shown when the catalogue gives no import policy to check files against.
    static void _snackNoPolicy(QWidget *context);

    // The cached catalogue refreshed from the service (the cached one when
    // that fails, none without either). Throws StateException without an
    // account scope.
    static QCoro::Task<std::optional<CatalogConfig>> _catalog(QWidget *context);
    // The audio policies, then the import policies.
    static QList<FileTypePolicy> _policies(const CatalogConfig &catalog);
    static ImportSourceFile _source(const QString &path, const std::optional<QString> &mimeType,
                                    const QList<FileTypePolicy> &policies);
    // Shows "원본을 안전하게 저장하고 있어요…" over the window while the
    // action runs and closes exactly that dialog afterwards.
    template<typename T>
    static QCoro::Task<T> _withProgress(QWidget *context, std::function<QCoro::Task<T>()> action,
                                        QString text = QString());
    static void _pendingImportsChanged();

    // The checks of a repository built by the launcher: both pass while the
    // coordinator is signed in at the generation read now, on the same user.
    struct ScopeChecks {
        std::function<void()> ensureScopeCurrent;
        std::function<void()> ensureVisionRequestAllowed;
    };
    static ScopeChecks _scopeChecks(SessionCoordinator &coordinator);

    // The path of a kind; the photo, document and call paths are installed
    // by their own flows, and a kind without a path ends with false.
    static void _setPath(M4ImportKind kind, Path path);

    // The call-recording path: one audio file, confirmed in CallImportDialog,
    // handed to the account's recording pipeline.
    static QCoro::Task<bool> _callFile(QWidget *context, M4ImportStart start);

    // The chat and text path.
    static QCoro::Task<bool> _text(QWidget *context, M4ImportStart start);
    // The file's text, strictly UTF-8; M4FlowException
    // "text_encoding_unsupported" for any other bytes, FileReadException when
    // the file cannot be read.
    static QString _readUtf8Text(const QString &path);
    // The photo and document path: the files checked against the catalogue,
    // stored as a draft record with its attachments and a pending-import
    // marker, the extraction left to wait in the background and the saved
    // page shown; true once the files are stored.
    static QCoro::Task<bool> _vision(QWidget *context, RecordCaptureSource captureSource, bool document,
                                     std::optional<mobile::Student> initialStudent,
                                     std::function<QCoro::Task<>()> onStarted, M4VisionOptions options = {});
    // The dispatch of a photo or document kind to _vision.
    static Path _visionPath(M4ImportKind kind);
    // The files chosen in the file dialog (none when cancelled).
    static QCoro::Task<QList<ImportSourceFile>> _pickVisionFiles(QWidget *context, bool document, int mostFiles,
                                                                 QList<FileTypePolicy> policies,
                                                                 _VisionPickerSource pickerSource);
    // Starts waiting for the extraction without waiting for it; its
    // failures are logged, never thrown.
    static void _finishInBackground(QWidget *context, std::shared_ptr<M4Repository> repository,
                                    M4ImportHandle handle);
    // The desktop store the memo dialog reads (null: the process-wide one).
    static void _setStore(DemoStore *store);

private:
    // The policies of the refreshed catalogue; none, after saying so, when
    // there are none, and silently when the context went meanwhile.
    static QCoro::Task<std::optional<QList<FileTypePolicy>>> _loadPolicies(QWidget *context);
    static QCoro::Task<bool> _anything(QWidget *context, M4ImportStart start);
    static QCoro::Task<bool> _startItems(QWidget *context, QList<SharedImportItem> items, M4ImportStart start,
                                         QList<FileTypePolicy> policies);
    // The modal progress dialog's handle; `text` replaces "원본을 안전하게
    // 저장하고 있어요…".
    static QPointer<QWidget> _openProgress(QWidget *context, const QString &text = QString());
    static void _closeProgress(const QPointer<QWidget> &dialog);
};

template<typename T>
QCoro::Task<T> M4ImportLauncher::_withProgress(QWidget *context, std::function<QCoro::Task<T>()> action, QString text)
{
    const QPointer<QWidget> dialog = _openProgress(context, text);
    std::exception_ptr failure;
    std::optional<detail::StoredValue<T>> result;
    try {
        auto run = action();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(run);
            result.emplace();
        } else {
            result.emplace(co_await std::move(run));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    _closeProgress(dialog);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

} // namespace norvash
