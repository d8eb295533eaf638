/*
 * Takes files from a drop, a share or the file chooser to the import flow that fits them, and
 * holds the helpers those flows share. Files get their MIME type from the catalogue's upload
 * policies, are checked against the allowed types, and are reduced to a single kind, whose flow is
 * looked up in a table. Flows report success as a bool and failures through one message function.
 * The widget may disappear during any wait, so the coroutines here watch it with a QPointer where
 * they go on to use it.
 */
#include "shared/imports/M4ImportLauncher.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/AssetPolicyException.h"
#include "account/repositories/M2Repository.h"
#include "account/session/AccountScope.h"
#include "account/session/AccountScopeSettings.h"
#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/UploadSource.h"
#include "core/Errors.h"
#include "domain/FileSha256.h"
#include "platform/OpenFileDialog.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/session/SharedSession.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QSet>

#include <map>

namespace norvash {

Q_LOGGING_CATEGORY(lcImport, "norvash.import")

namespace {

const QString kOnlyTheseFiles = QStringLiteral("사진·녹음·카톡 대화(txt)·PDF·한글 파일만 넣을 수 있어요.");
const QString kSeparately = QStringLiteral("녹음·대화 파일은 하나씩, 사진·서류와 따로 골라 주세요.");
const QString kOneAtATime = QStringLiteral("녹음·대화 파일은 한 번에 하나씩 골라 주세요.");
const QString kFormat = QStringLiteral("파일 형식을 확인해 주세요.");
const QString kFileUnreadable = QStringLiteral("파일을 읽지 못했어요. 파일이 옮겨졌거나 열 수 없는 형식이에요.");
const QString kScopeChanged = QStringLiteral("계정이 바뀌어 가져오기를 계속할 수 없어요.");
// Used when the catalogue gives no polling timeout or one below a second.
constexpr qint64 kDefaultPollTimeoutSeconds = 120;

// The table is built on the first call and returned by reference, which lets _setPath replace
// entries later.
std::map<M4ImportKind, M4ImportLauncher::Path> &paths()
{
    static std::map<M4ImportKind, M4ImportLauncher::Path> table{
        {M4ImportKind::callFile, &M4ImportLauncher::_callFile},
        {M4ImportKind::chatText, &M4ImportLauncher::_text},
    };
    // A static initialiser runs once, so the picture and document flows are added a single time
    // and cannot undo a later _setPath. `emplace` leaves an existing entry alone. `anything` has
    // no entry because start() handles it before the lookup.
    static const bool visionPathsAdded = [] {
        for (M4ImportKind kind : {M4ImportKind::photos, M4ImportKind::document, M4ImportKind::documentCamera,
                                  M4ImportKind::documentGallery, M4ImportKind::documentPdf, M4ImportKind::photoCamera,
                                  M4ImportKind::photoGallery})
            table.emplace(kind, M4ImportLauncher::_visionPath(kind));
        return true;
    }();
    Q_UNUSED(visionPathsAdded)
    return table;
}

// Whatever is not PDF, Hangul or plain text falls through to "image", an unknown type included.
QString kindOfMime(const QString &mime)
{
    if (mime == u"application/pdf")
        return QStringLiteral("pdf");
    if (mime == u"application/x-hwp" || mime == u"application/hwp+zip")
        return QStringLiteral("hwp");
    if (mime == u"text/plain")
        return QStringLiteral("text");
    return QStringLiteral("image");
}

// Throws for a null widget, a missing session or a session without an account scope, so callers
// may dereference scope() right after it without testing it again.
SessionCoordinator &coordinatorOf(QWidget *context)
{
    SessionCoordinator *coordinator = context ? SharedSession::of(context) : nullptr;
    if (!coordinator || !coordinator->scope())
        throw StateException(QStringLiteral("No account scope for the import."));
    return *coordinator;
}

} // namespace

void M4PendingImportsRevision::raise()
{
    // Raised before the signal, so a receiver that reads the value sees the same number the signal
    // carries.
    ++m_value;
    Q_EMIT changed(m_value);
}

// --- messages ---------------------------------------------------------------------------

QString m4ImportErrorMessage(std::exception_ptr error, const QString &action)
{
    // `action` is a stem without its ending: "파일을 가져오지" becomes "파일을 가져오지 못했어요. 잠시 후 다시 시도해 주세요."
    const QString generic = action + QStringLiteral(" 못했어요. 잠시 후 다시 시도해 주세요.");
    // Rethrowing is how the type inside an exception_ptr is found; the pointer must not be null,
    // as rethrowing null is undefined. Handlers are tried from top to bottom, so a new one for a
    // derived type belongs above its base type.
    try {
        std::rethrow_exception(error);
    } catch (const M4FlowException &e) {
        return e.message();
    } catch (const FormatException &) {
        return kFormat;
    } catch (const TypeException &) {
        return kFormat;
    } catch (const FileReadException &) {
        return kFileUnreadable;
    } catch (const UploadReadException &) {
        return kFileUnreadable;
    } catch (const ApiException &e) {
        // A missing code becomes an empty string, matches none of the cases and ends in the
        // generic text.
        const QString code = e.code().value_or(QString());
        if (code == u"vision_daily_limit")
            return QStringLiteral("오늘 가져오기 횟수를 모두 사용했어요. 내일 다시 시도해 주세요.");
        if (code == u"validation_error")
            return QStringLiteral("파일 내용을 확인해 주세요.");
        if (code == u"quota_exhausted")
            return QStringLiteral("남은 음성 정리 시간이 부족해요. 아직 사용 분수는 차감되지 않았어요.");
        return generic;
    } catch (...) {
        return generic;
    }
}

void M4ImportLauncher::_handleImportError(QWidget *context, std::exception_ptr error, const QString &stack,
                                          const QString &action)
{
    // Logged before the widget is tested, so a failure without a screen still leaves a trace.
    // `noquote` keeps the line break before the stack from being escaped.
    qCWarning(lcImport).noquote() << QStringLiteral("M4 import failed: ") + describeException(error)
            + (stack.isEmpty() ? QString() : QString(u'\n' + stack));
    if (!context)
        return;
    // The phone's access refusals ("camera_access_denied" and the like) come
    // from its native channel, which the desktop does not have.
    _snack(context, m4ImportErrorMessage(error, action));
}

void M4ImportLauncher::_snack(QWidget *context, const QString &text)
{
    // Without a widget or a message area the text is dropped silently.
    SnackBarHost *host = context ? SnackBarHost::of(context) : nullptr;
    if (!host)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = context;
    host->enqueue(std::move(request));
}

void M4ImportLauncher::_snackNoPolicy(QWidget *context)
{
    _snack(context, QStringLiteral("가져오기 정책을 불러오지 못했어요."));
}

// --- policy -----------------------------------------------------------------------------

QCoro::Task<std::optional<CatalogConfig>> M4ImportLauncher::_catalog(QWidget *context)
{
    SessionCoordinator &coordinator = coordinatorOf(context);
    // A copy of the scope keeps its resources alive while the catalogue loads.
    const AccountScope scope = *coordinator.scope();
    if (!scope.resources()->database || !scope.resources()->repositories)
        throw StateException(QStringLiteral("No account database for the import."));
    // Built for this one load. The local pointer lives in the coroutine frame, so the repository
    // outlasts the await.
    auto catalogs = std::make_unique<M2Repository>(coordinator.client(), scope.resources()->database,
                                                   *scope.resources()->repositories,
                                                   scope.resources()->syncEngine.get());
    auto load = catalogs->loadCatalogConfig(true);
    std::optional<CatalogConfig> catalog = co_await std::move(load);
    co_return catalog;
}

// Audio policies come before import policies, and _source takes the first match. If both lists
// claim an extension, the audio policy therefore wins. A missing list adds nothing.
QList<FileTypePolicy> M4ImportLauncher::_policies(const CatalogConfig &catalog)
{
    QList<FileTypePolicy> policies;
    if (catalog.uploadAudioTypes)
        policies += *catalog.uploadAudioTypes;
    if (catalog.importAllowedTypes)
        policies += *catalog.importAllowedTypes;
    return policies;
}

// Works out the type from the path and the given MIME type, without reading the file's contents.
// When a policy matches, its MIME type replaces the given one, so later comparisons with the
// policies are exact.
ImportSourceFile M4ImportLauncher::_source(const QString &path, const std::optional<QString> &mimeType,
                                           const QList<FileTypePolicy> &policies)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    const FileTypePolicy *policy = nullptr;
    // Extension and MIME type are tested together, policy by policy. If the first policy matches
    // by MIME type and the second by extension, the first is taken. A file without an extension
    // can match by MIME type alone.
    for (const FileTypePolicy &candidate : policies) {
        if ((!extension.isEmpty() && candidate.extensions().contains(extension))
            || (mimeType && candidate.matchesMime(*mimeType))) {
            policy = &candidate;
            break;
        }
    }
    ImportSourceFile source;
    source.path = path;
    // With no policy and no given type, the file becomes application/octet-stream, which
    // _startItems refuses unless a policy lists that type.
    source.mimeType = policy ? policy->mime() : mimeType.value_or(QStringLiteral("application/octet-stream"));
    source.kind = kindOfMime(source.mimeType);
    source.name = info.fileName();
    return source;
}

// --- repository -------------------------------------------------------------------------

M4ImportLauncher::ScopeChecks M4ImportLauncher::_scopeChecks(SessionCoordinator &coordinator)
{
    // The account's identity is recorded now and compared at each later check. All parts must
    // still hold: with generation 4 recorded, generation 5 fails even for the same user id. The
    // guarded pointer makes a destroyed session fail as well.
    const QPointer<SessionCoordinator> session(&coordinator);
    const quint64 generation = coordinator.generation();
    const QString userId = coordinator.scope() ? coordinator.scope()->userId() : QString();
    auto current = [session, generation, userId] {
        return session && session->status() == SessionStatus::signedIn && session->generation() == generation
            && session->scope() && session->scope()->userId() == userId;
    };
    ScopeChecks checks;
    // Both checks ask the same question and differ in what they throw: the first signals cancelled
    // polling, the second carries a message that m4ImportErrorMessage shows as it is.
    checks.ensureScopeCurrent = [current] {
        if (!current())
            throw M4PollingCancelledException();
    };
    checks.ensureVisionRequestAllowed = [current] {
        if (!current())
            throw M4FlowException(QStringLiteral("account_scope_changed"), kScopeChanged);
    };
    return checks;
}

std::shared_ptr<M4Repository> M4ImportLauncher::repository(QWidget *context, const std::optional<CatalogConfig> &catalog)
{
    SessionCoordinator &coordinator = coordinatorOf(context);
    ScopeChecks checks = _scopeChecks(coordinator);
    const AccountScope &scope = *coordinator.scope();
    // A value of 0 or less counts as missing: it gives 120 seconds, or 120000 ms after the
    // conversion below.
    const qint64 timeoutSeconds = catalog && catalog->visionPollTimeoutSeconds && *catalog->visionPollTimeoutSeconds >= 1
        ? *catalog->visionPollTimeoutSeconds
        : kDefaultPollTimeoutSeconds;
    const std::chrono::milliseconds timeout = std::chrono::seconds(timeoutSeconds);
    const std::chrono::milliseconds interval = scopesettings::importPollInterval(scope.appConfig());
    const std::shared_ptr<AccountScopeResources> &resources = scope.resources();
    // If the scope already holds an import repository, it is shared and just gets the current
    // polling times. The checks made above are then dropped unused.
    if (resources->imports) {
        resources->imports->configurePolling(interval, timeout);
        return resources->imports;
    }
    if (!resources->outbox || !resources->database || !resources->repositories || !resources->syncEngine)
        throw StateException(QStringLiteral("The account has no import services."));
    // The client, outbox, repositories and sync engine go in as plain pointers, so the session and
    // the scope's resources must outlive this repository. It is not stored in the scope: without a
    // held one, each call makes another.
    M4RepositoryDependencies dependencies;
    dependencies.client = &coordinator.client();
    dependencies.outbox = resources->outbox.get();
    dependencies.database = resources->database;
    dependencies.repositories = resources->repositories.get();
    dependencies.syncEngine = resources->syncEngine.get();
    dependencies.ensureScopeCurrent = std::move(checks.ensureScopeCurrent);
    dependencies.ensureVisionRequestAllowed = std::move(checks.ensureVisionRequestAllowed);
    dependencies.pollInterval = interval;
    dependencies.pollTimeout = timeout;
    return std::make_shared<M4Repository>(std::move(dependencies));
}

M4PendingImportsRevision &M4ImportLauncher::pendingImportsRevision()
{
    // One object for the whole process, created on first use, so every caller connects to and
    // raises the same counter.
    static M4PendingImportsRevision revision;
    return revision;
}

void M4ImportLauncher::_pendingImportsChanged()
{
    pendingImportsRevision().raise();
}

// --- progress ---------------------------------------------------------------------------

QPointer<QWidget> M4ImportLauncher::_openProgress(QWidget *context, const QString &text)
{
    const QString shownText = text.isEmpty() ? QStringLiteral("원본을 안전하게 저장하고 있어요…") : text;
    // The builder callback writes the dialog into this shared slot and the function reads it at
    // the end. If the builder had not run by then, the returned pointer would be null.
    auto handle = std::make_shared<QPointer<QWidget>>();
    DModalOptions options;
    // These three settings belong together: no close button, no closing by a click outside, and a
    // dismissal question answered with false. Dropping one would give the user a way to close the
    // dialog while the import is still running.
    options.showClose = false;
    options.barrierDismissible = false;
    options.canDismiss = [](QWidget *) -> QCoro::Task<std::optional<bool>> { co_return false; };
    auto shown = showDModalAny(
        context, QString(),
        [handle, shownText](ModalOverlay &dialog) {
            *handle = &dialog;
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("import-progress"));
            auto *row = new QHBoxLayout(body);
            row->setContentsMargins(0, 8, 0, 8);
            row->setSpacing(12);
            row->addWidget(new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::primary), body));
            row->addWidget(new KoreanWordText(shownText), 1);
            return DModalParts{body, {}, nullptr};
        },
        std::move(options));
    // Not awaited: the caller closes it by its handle.
    launchDetached([](QCoro::Task<std::optional<std::any>> task) -> QCoro::Task<> { co_await std::move(task); }(
                       std::move(shown)),
                   QStringLiteral("import progress"));
    return *handle;
}

// Does nothing for a null handle or a dialog already destroyed, so it can be called on each way
// out of a flow.
void M4ImportLauncher::_closeProgress(const QPointer<QWidget> &dialog)
{
    // Exactly this dialog: one opened on top of it meanwhile stays.
    if (auto *overlay = qobject_cast<ModalOverlay *>(dialog.data()))
        overlay->pop();
}

// --- routing ----------------------------------------------------------------------------

QCoro::Task<std::optional<QList<FileTypePolicy>>> M4ImportLauncher::_loadPolicies(QWidget *context)
{
    // An empty result means stop, and callers return false without a message of their own: either
    // the screen is gone, or the missing policies have been reported here.
    const QPointer<QWidget> screen(context);
    auto load = _catalog(context);
    const std::optional<CatalogConfig> catalog = co_await std::move(load);
    if (!screen)
        co_return std::nullopt;
    // A catalogue that did not load and one without types both end as an empty list and get the
    // same message.
    QList<FileTypePolicy> policies = catalog ? _policies(*catalog) : QList<FileTypePolicy>();
    if (policies.isEmpty()) {
        _snackNoPolicy(context);
        co_return std::nullopt;
    }
    co_return policies;
}

QCoro::Task<bool> M4ImportLauncher::startPaths(QWidget *context, QStringList paths,
                                               std::optional<mobile::Student> initialStudent)
{
    if (paths.isEmpty())
        co_return false;
    const QPointer<QWidget> screen(context);
    auto load = _loadPolicies(context);
    const std::optional<QList<FileTypePolicy>> loaded = co_await std::move(load);
    if (!loaded)
        co_return false;
    const QList<FileTypePolicy> policies = *loaded;
    QList<SharedImportItem> items;
    for (const QString &path : std::as_const(paths)) {
        // Bare paths carry no MIME type, so the extension alone picks the policy.
        const ImportSourceFile source = _source(path, std::nullopt, policies);
        items.append({path, source.mimeType, source.name});
    }
    M4ImportStart start;
    start.initialStudent = std::move(initialStudent);
    // The policies are passed along so that the catalogue is not loaded a second time.
    auto route = _startItems(context, std::move(items), std::move(start), policies);
    const bool started = co_await std::move(route);
    co_return started;
}

QCoro::Task<bool> M4ImportLauncher::_startItems(QWidget *context, QList<SharedImportItem> items, M4ImportStart start,
                                                QList<FileTypePolicy> policies)
{
    // HEIC and HEIF pictures are let through even when no policy lists them. The comparison is
    // exact, which works because _source has put the policy's own MIME type into each item it
    // matched.
    QSet<QString> allowed{QStringLiteral("image/heic"), QStringLiteral("image/heif")};
    for (const FileTypePolicy &policy : std::as_const(policies))
        allowed.insert(policy.mime());
    QList<ImportKindItem> kindItems;
    for (const SharedImportItem &item : std::as_const(items)) {
        // A folder is no file, whatever its name says.
        if (!allowed.contains(item.mimeType) || QFileInfo(item.path).isDir()) {
            // One unsuitable item refuses the whole set; nothing is imported in part.
            _snack(context, kOnlyTheseFiles);
            co_return false;
        }
        kindItems.append({item.mimeType, item.name});
    }
    const QList<M4ImportKind> kinds = importKindsFor(kindItems);
    // Several kinds mean the files do not agree. A recording with a photo gives four kinds and
    // stops here, while a photo with a PDF gives the single kind `document` and goes on.
    if (kinds.size() > 1) {
        _snack(context, kSeparately);
        co_return false;
    }
    const M4ImportKind kind = kinds.first();
    // Two recordings agree on their kind and pass the test above, so their number is limited here.
    // Photos and documents may come in any number.
    if ((kind == M4ImportKind::callFile || kind == M4ImportKind::chatText) && items.size() >= 2) {
        _snack(context, kOneAtATime);
        co_return false;
    }
    start.sharedItems = std::move(items);
    // The class name is needed: the parameter `start` hides the method of the same name.
    auto run = M4ImportLauncher::start(context, kind, std::move(start));
    const bool stored = co_await std::move(run);
    co_return stored;
}

QCoro::Task<bool> M4ImportLauncher::start(QWidget *context, M4ImportKind kind, M4ImportStart start)
{
    // The chooser supplies the files, so items passed in are cleared. _anything comes back here
    // through _startItems with a concrete kind; importKindsFor does not return `anything`, so this
    // cannot go round in a loop.
    if (kind == M4ImportKind::anything) {
        start.sharedItems.reset();
        auto choose = _anything(context, std::move(start));
        const bool stored = co_await std::move(choose);
        co_return stored;
    }
    // `find` is used because indexing would add an empty entry for an unknown kind.
    const auto path = paths().find(kind);
    // A kind whose flow is not installed stores nothing.
    if (path == paths().end() || !path->second)
        co_return false;
    auto run = path->second(context, std::move(start));
    const bool stored = co_await std::move(run);
    co_return stored;
}

// Adds or replaces the flow of a kind. An empty path switches the kind off, since start() then
// returns false.
void M4ImportLauncher::_setPath(M4ImportKind kind, Path path)
{
    paths()[kind] = std::move(path);
}

QCoro::Task<bool> M4ImportLauncher::_anything(QWidget *context, M4ImportStart start)
{
    // Policies are loaded before the try block, so an exception from loading goes to the caller,
    // while failures from choosing files onward are reported below.
    const QPointer<QWidget> screen(context);
    auto load = _loadPolicies(context);
    const std::optional<QList<FileTypePolicy>> loaded = co_await std::move(load);
    if (!loaded)
        co_return false;
    const QList<FileTypePolicy> policies = *loaded;
    std::exception_ptr failure;
    try {
        // One filter group covers all types, with an extension that several policies share listed
        // once.
        QStringList extensions;
        for (const FileTypePolicy &policy : policies)
            for (const QString &extension : policy.extensions())
                if (!extensions.contains(extension))
                    extensions.append(extension);
        auto choose = OpenFileDialog::current().chooseFiles(
            true, {OpenFileTypeGroup{QStringLiteral("사진·녹음·대화·서류"), extensions, {}}});
        const QList<OpenedFile> files = co_await std::move(choose);
        if (files.isEmpty() || !screen)
            co_return false;
        QList<SharedImportItem> items;
        for (const OpenedFile &file : files) {
            // The chooser's MIME type helps where the extension matches no policy.
            const ImportSourceFile source = _source(file.path, file.mimeType, policies);
            items.append({file.path, source.mimeType, source.name});
        }
        auto route = _startItems(context, std::move(items), std::move(start), policies);
        // Awaited inside the try block, so an exception that leaves the chosen flow is reported
        // here too. _callFile handles the errors of its own try block and returns false, so those
        // do not cause a second message.
        const bool stored = co_await std::move(route);
        co_return stored;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the screen gone, the failure is neither shown nor logged, because the logging is done
    // in _handleImportError.
    if (screen)
        _handleImportError(context, failure, QString(), QStringLiteral("파일을 가져오지"));
    co_return false;
}

} // namespace norvash
