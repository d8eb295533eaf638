/*
 * Carries a teacher's import from picked files to a reviewed record. A draft record is written
 * first, its files are queued in the asset outbox, and a handle, the marker, is kept in the
 * database cache under the record's id; the extraction job is requested once the uploads are done,
 * then polled until it has a result or fails. The marker is the shared state behind this: starts
 * and restarts go by the stored one, a missing one counts as a cancellation, and saving or
 * cancelling clears it. Clearing a marker stops one import, while dispose() stops the repository's
 * own loops. The last part keeps local copies of attachments in a folder per user.
 */
#include "account/repositories/M4Repository.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncPass.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "api/ErrorMessages.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "data/AssetOutboxRows.h"
#include "data/ManagedAssetPaths.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

Q_LOGGING_CATEGORY(lcImport, "norvash.import")

namespace norvash {

// A chat record's row comes whole in a sync answer, its text twice as long at
// most when the service escapes every Korean character, beside up to an
// ordinary answer's worth of other rows.
static_assert(2 * M4Repository::maxChatBodyBytes + ApiClient::maxAnswerBytes <= ApiClient::maxSyncAnswerBytes);

namespace {

// The UTF-8 length of a text, counted without writing it out; a lone
// surrogate is written as U+FFFD.
qint64 utf8Size(QStringView text)
{
    // Walks the UTF-16 units once. "a가😀" has four units and gives 1 + 3 + 4 = 8 bytes.
    qint64 size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A surrogate pair is one character of four bytes, so the low half is skipped;
            // counting it again would add three bytes for each pair.
            size += 4;
            ++i;
        } else {
            // Hangul syllables land here, as does a lone surrogate: U+FFFD is three bytes long as
            // well.
            size += 3;
        }
    }
    return size;
}

// Shared by the start and the restart, which both give up this way when the handle lacks what a
// request needs.
const QString kRetryUnavailableCode = QStringLiteral("vision_retry_unavailable");
const QString kRetryUnavailableMessage = QStringLiteral("다시 가져올 원본 정보를 찾지 못했어요.");
const QString kAttachmentFailedMessage = QStringLiteral("원본 파일을 올리지 못했어요. 파일을 확인해 주세요.");
const QString kNoExtraction = QStringLiteral("This import has no vision extraction.");
// Counted in UTF-16 units and applied to the id and the name separately, so a cached file's name
// has at most 120 + 1 + 120 = 241 units.
constexpr qsizetype kMaxCacheNameLength = 120;

// A missing key and a null both give none. Another type is an error instead of being read as none,
// so a damaged marker does not pass for an import without a job.
std::optional<QString> optionalJsonText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw FormatException(QStringLiteral("Malformed import handle: %1").arg(QLatin1String(key)));
    return json::string(*it);
}

// The counterpart of optionalJsonText: none is written as null and comes back as none.
Json textOrNull(const std::optional<QString> &value)
{
    return value ? json::from(*value) : Json(nullptr);
}

// Any JSON scalar as the text an id list holds.
QString elementText(const Json &element)
{
    // The integer test must come before the general number test, which is true for integers too:
    // 42 gives "42", and 1.5 falls through to its JSON text "1.5". Null, arrays and objects are
    // refused.
    if (element.is_string())
        return json::string(element);
    if (element.is_number_integer())
        return QString::number(element.get<qint64>());
    if (element.is_number())
        return json::toQString(element.dump());
    if (element.is_boolean())
        return element.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    throw FormatException(QStringLiteral("Malformed import handle: attachment_ids"));
}

// The token is optional; a caller that passes none cannot cancel its own wait.
bool isCancelled(const std::shared_ptr<M4CancellationToken> &token)
{
    return token && token->isCancelled();
}

// One file-name segment that no file system refuses and that cannot climb
// out of its folder.
QString safeSegment(const QString &text)
{
    // Separators, control characters and the characters Windows reserves each become one
    // underscore, so the length stays the same: "a/b:c.pdf" gives "a_b_c.pdf".
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || QStringView(u"/\\:*?\"<>|").contains(c))
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    // An empty name, "." and ".." would mean the folder itself or its parent, so a name of nothing
    // but dots is replaced as a whole.
    if (out.isEmpty() || out.count(QLatin1Char('.')) == out.size())
        return QStringLiteral("_");
    return out;
}

// Shortens the stem and keeps the extension, since that decides which program opens the file: with
// a limit of 120, a name of 130 units ending in ".pdf" gives its first 116 units and ".pdf".
QString capped(const QString &name, qsizetype limit)
{
    if (name.size() <= limit)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden file's name and not an extension, hence > 0 and not >=
    // 0.
    const qsizetype extensionLength = dot > 0 ? name.size() - dot : 0;
    // An "extension" of half the limit or more is just a long name with a dot in it; such a name
    // is cut plainly at the limit.
    if (extensionLength > 0 && extensionLength < limit / 2)
        return name.left(limit - extensionLength) + name.mid(dot);
    return name.left(limit);
}

} // namespace

// --- value types --------------------------------------------------------------

Json M4ImportHandle::toJson() const
{
    // All six keys are written, absent values as null, and fromJson reads the result back to an
    // equal handle.
    Json ids = Json::array();
    for (const QString &id : attachmentIds)
        ids.push_back(json::toStd(id));
    Json out = Json::object();
    out["record_id"] = json::toStd(recordId);
    out["attachment_ids"] = std::move(ids);
    out["extraction_id"] = textOrNull(extractionId);
    out["job_id"] = textOrNull(jobId);
    out["purpose"] = textOrNull(purpose);
    out["student_id"] = textOrNull(studentId);
    return out;
}

// Only the record id is required; a missing or null id list gives an empty one. What does not fit
// throws FormatException, which pendingVisionImports swallows per row and pendingVisionImport
// passes on.
M4ImportHandle M4ImportHandle::fromJson(const Json &value)
{
    if (!value.is_object())
        throw FormatException(QStringLiteral("Malformed import handle"));
    const auto record = value.find("record_id");
    if (record == value.end() || !record->is_string())
        throw FormatException(QStringLiteral("Malformed import handle: record_id"));
    M4ImportHandle handle;
    handle.recordId = json::string(*record);
    if (const auto ids = value.find("attachment_ids"); ids != value.end() && !ids->is_null()) {
        if (!ids->is_array())
            throw FormatException(QStringLiteral("Malformed import handle: attachment_ids"));
        for (const Json &element : *ids)
            handle.attachmentIds.append(elementText(element));
    }
    handle.extractionId = optionalJsonText(value, "extraction_id");
    handle.jobId = optionalJsonText(value, "job_id");
    handle.purpose = optionalJsonText(value, "purpose");
    handle.studentId = optionalJsonText(value, "student_id");
    return handle;
}

// Sets both ids together, because the poll needs the job to follow and the extraction to read. The
// handle it is called on stays as it was.
M4ImportHandle M4ImportHandle::withJob(QString newExtractionId, QString newJobId) const
{
    M4ImportHandle copy = *this;
    copy.extractionId = std::move(newExtractionId);
    copy.jobId = std::move(newJobId);
    return copy;
}

// Carries a code for the program beside the message; the failures raised here have messages
// written in Korean for the teacher.
M4FlowException::M4FlowException(QString code, QString message)
    : Exception(std::move(message))
    , m_code(std::move(code))
{
}

// A type of its own, apart from M4FlowException, so that _beginVisionImport can tell a
// cancellation from a failure and leave the draft in place.
M4PollingCancelledException::M4PollingCancelledException()
    : Exception(QStringLiteral("The import was cancelled."))
{
}

// Ends the wait and not the import: the marker stays, so a later resumePendingExtractions polls
// the same job again.
M4PollingTimeoutException::M4PollingTimeoutException()
    : Exception(QStringLiteral("정리가 오래 걸려요 — 기록 화면에서 나중에 확인하세요."))
{
}

// --- repository ----------------------------------------------------------------

M4Repository::M4Repository(M4RepositoryDependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? *m_deps.clock : m_deps.repositories->clock())
    , m_catalog(std::make_unique<M2Repository>(*m_deps.client, m_deps.database, *m_deps.repositories,
                                               m_deps.syncEngine))
{
}

// Defined here, where M2Repository is a complete type, because destroying m_catalog deletes one.
M4Repository::~M4Repository() = default;

// Waits read the interval anew before every sleep, but a poll works out its deadline once at its
// start, so a new timeout applies only to polls begun afterwards.
void M4Repository::configurePolling(std::chrono::milliseconds interval, std::chrono::milliseconds timeout)
{
    m_deps.pollInterval = interval;
    m_deps.pollTimeout = timeout;
}

// One marker per record. The common prefix is what lets pendingVisionImports find them all among
// the other cache rows.
QString M4Repository::_markerKey(const QString &recordId)
{
    return QLatin1String(markerPrefix) + recordId;
}

// Called again after suspension points, since dispose() may have run while a coroutine was
// waiting.
void M4Repository::_checkNotCancelled() const
{
    if (_cancellation.isCancelled())
        throw M4PollingCancelledException();
}

void M4Repository::dispose()
{
    if (m_disposed)
        return;
    // From here on _ensureStarted and restartVisionExtraction refuse to begin, and the
    // cancellation below ends the loops that are already running.
    m_disposed = true;
    _cancellation.cancel();
    // Running polls end at their next check; new callers start afresh (and
    // stop at once).
    _polls = SharedFlightMap<QString, ImportExtractionDto>();
}

// Runs a task while a completion in the given set shows that it is under way, which is what
// quiesceCreations waits on. The set is held by reference across the await, so it must outlive the
// task.
template<typename T>
QCoro::Task<T> M4Repository::_tracked(std::set<std::shared_ptr<detail::Completion<void>>> &set, QCoro::Task<T> task)
{
    auto done = std::make_shared<detail::Completion<void>>();
    set.insert(done);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        result.emplace(co_await task);
    } catch (...) {
        // The error is kept until the bookkeeping is done, so that the entry leaves the set on
        // both paths.
        failure = std::current_exception();
    }
    // The entry is taken out before waiters are woken, so a waiter that looks at the set again
    // does not find finished work. It completes as a success even after an error: waiters need
    // only the end, and the error goes to the task's own caller.
    set.erase(done);
    done->succeed(std::monostate{});
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

QCoro::Task<> M4Repository::quiesceCreations()
{
    // Works on a copy of both sets, since _tracked erases entries while this loop is suspended and
    // would invalidate an iterator into them. Work that begins after the copy is not waited for.
    std::vector<std::shared_ptr<detail::Completion<void>>> running(_creations.begin(), _creations.end());
    running.insert(running.end(), m_startsAndRestarts.begin(), m_startsAndRestarts.end());
    for (const auto &completion : running) {
        detail::Completion<void>::Awaiter awaiter{completion};
        co_await awaiter;
    }
}

// --- creation --------------------------------------------------------------------

QCoro::Task<QString> M4Repository::_writeDraftRecord(RecordKind kind, RecordCaptureSource captureSource)
{
    // One reading of the clock serves both the time and the academic year, so the two cannot fall
    // on different sides of midnight.
    const QDateTime now = m_clock.now().toLocalTime();
    RecordEntity record;
    record.id = m_deps.repositories->newUuid();
    record.kind = kind;
    record.captureSource = captureSource;
    record.occurredAt = now;
    // January and February belong to the academic year that began the March before: 15 February
    // 2025 gives 2024, 1 March 2025 gives 2025.
    record.academicYear = now.date().month() <= 2 ? now.date().year() - 1 : now.date().year();
    // The record stays a draft until _saveReviewed; cancelImport goes by this state to decide
    // whether it may delete the record.
    record.reviewState = RecordReviewState::draft;
    record.body = QString(QLatin1String(""));
    record.aiFields = Json::object();
    record.sensitive = false;
    record.riskFlag = false;
    auto put = m_deps.repositories->records().put(record);
    co_return co_await put;
}

// Adds only the tracking: quiesceCreations can then wait for a creation that is halfway between
// its draft and its marker.
QCoro::Task<M4ImportHandle> M4Repository::saveVisionImport(RecordCaptureSource captureSource,
                                                           QList<ImportSourceFile> files, QString purpose,
                                                           RecordKind recordKind, std::optional<QString> studentId)
{
    auto run = _tracked<M4ImportHandle>(
        _creations, _beginVisionImport(captureSource, std::move(files), std::move(purpose), recordKind,
                                       std::move(studentId)));
    co_return co_await run;
}

// Writes the draft, the files and the marker in that order. With the marker last, a stored marker
// stands for an import whose files were all queued, and the uploads it names can be waited for.
QCoro::Task<M4ImportHandle> M4Repository::_beginVisionImport(RecordCaptureSource captureSource,
                                                             QList<ImportSourceFile> files, QString purpose,
                                                             RecordKind recordKind, std::optional<QString> studentId)
{
    // Declared outside the try block, because the rollback needs to know whether a draft was
    // written at all.
    QString recordId;
    std::exception_ptr failure;
    std::optional<M4ImportHandle> handle;
    try {
        auto write = _writeDraftRecord(recordKind, captureSource);
        recordId = co_await write;
        QStringList attachmentIds;
        for (int i = 0; i < files.size(); ++i) {
            const ImportSourceFile &file = files.at(i);
            auto enqueue = m_deps.outbox->enqueue(file.mimeType, file.kind, i, file.name, recordId, file.path);
            attachmentIds.append(co_await enqueue);
        }
        // Checked before the marker is written: after dispose() the draft and its queued files
        // stay, but no marker is added.
        _checkNotCancelled();
        M4ImportHandle created;
        created.recordId = recordId;
        created.attachmentIds = attachmentIds;
        created.purpose = purpose;
        created.studentId = studentId;
        auto persist = _persistHandle(created);
        co_await persist;
        handle = std::move(created);
    } catch (const M4PollingCancelledException &) {
        // A cancellation keeps the draft and its files: nothing is rolled back.
        throw;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the error is carried out of it
        // and the rollback runs below.
        failure = std::current_exception();
    }
    if (failure) {
        // Still empty when writing the draft itself failed; there is then nothing to undo.
        if (!recordId.isEmpty()) {
            // A rollback that fails is only logged, so that the caller gets the error that made
            // the import fail and not the one that followed it.
            try {
                auto rollback = _rollbackVisionImport(recordId);
                co_await rollback;
            } catch (...) {
                qCWarning(lcImport).noquote() << "Rolling back a failed import failed:"
                                              << describeException(std::current_exception());
            }
        }
        std::rethrow_exception(failure);
    }
    co_return std::move(*handle);
}

// Undoes a failed import in three steps: collect the file paths, remove the rows in one
// transaction, delete the files.
QCoro::Task<> M4Repository::_rollbackVisionImport(QString recordId)
{
    // Collected while the rows are still there; the transaction below deletes the record's outbox
    // rows.
    auto collect = managedAssetPaths(*m_deps.database, {recordId});
    const QStringList paths = co_await collect;
    RepositorySet &repositories = *m_deps.repositories;
    SyncEngine *const sync = m_deps.syncEngine;
    // A sync pass in flight may have sent the draft. Removing it now would not
    // stop the pass's answer from bringing it back as a row this computer does
    // not have, so the rollback waits until no pass runs: the draft then either
    // carries its service version (and its deletion is sent) or was never sent.
    // A pass begun meanwhile reads its rows only after this transaction.
    for (bool passRunning = true; passRunning;) {
        // Without a sync engine there is nothing to wait for, and the loop body runs exactly once.
        if (sync) {
            auto settled = sync->idle();
            co_await settled;
        }
        auto rollback = m_deps.database->transaction(
            [&repositories, recordId, sync, &passRunning](Transaction transaction) -> QCoro::Task<> {
                // Asked again inside the transaction, because a pass can begin between the end of
                // the wait and this point. The transaction then ends without writing and the loop
                // waits once more.
                passRunning = sync && sync->isSyncing();
                if (passRunning)
                    co_return;
                auto removeRows = transaction.runStatement(
                    QStringLiteral("DELETE FROM asset_outbox_rows WHERE record_id = ?"), {recordId});
                co_await removeRows;
                auto read = repositories.get(QStringLiteral("records"), recordId, transaction);
                const std::optional<LocalMirrorRow> record = co_await read;
                // A draft that is already gone is no error; the outbox rows are removed all the
                // same.
                if (!record)
                    co_return;
                if (!record->version) {
                    // Never on the service: gone without a trace (and no mutation signal).
                    auto remove = transaction.runStatement(QStringLiteral("DELETE FROM records WHERE id = ?"),
                                                           {recordId});
                    co_await remove;
                } else {
                    // The service knows this record, so its row is kept and marked as deleted;
                    // removing it outright would leave nothing to send the deletion from.
                    auto remove = repositories.records().softDelete(recordId, true, transaction);
                    co_await remove;
                }
            });
        co_await rollback;
    }
    // The files go last. If the transaction throws, this is not reached and the rows that stay
    // still have their files.
    auto remove = deleteManagedAssetPaths(paths, {m_deps.outbox->_assetsDirectory()});
    co_await remove;
}

// --- markers ----------------------------------------------------------------------

QCoro::Task<> M4Repository::_persistHandle(M4ImportHandle handle)
{
    auto write = m_deps.database->writeCache(_markerKey(handle.recordId), handle.toJson());
    co_await write;
}

// More than tidying up: a start that is waiting for uploads takes the missing marker as a
// cancellation and asks for no extraction.
QCoro::Task<> M4Repository::_clearHandle(QString recordId)
{
    auto remove = m_deps.database->runStatement(QStringLiteral("DELETE FROM cache_rows WHERE key = ?"),
                                                {_markerKey(recordId)});
    co_await remove;
}

// None means that the import was never stored, or was saved or cancelled since. A malformed marker
// throws here, while the list below leaves it out.
QCoro::Task<std::optional<M4ImportHandle>> M4Repository::pendingVisionImport(QString recordId)
{
    auto read = m_deps.database->readCache(_markerKey(recordId));
    const std::optional<Json> stored = co_await read;
    if (!stored)
        co_return std::nullopt;
    co_return M4ImportHandle::fromJson(*stored);
}

QCoro::Task<QList<M4ImportHandle>> M4Repository::pendingVisionImports()
{
    auto select = m_deps.database->selectRows(
        QStringLiteral("SELECT key, json FROM cache_rows WHERE key LIKE ? ORDER BY key"),
        QVariantList{QString(QLatin1String(markerPrefix) + QLatin1Char('%'))});
    const QList<SqlRow> rows = co_await select;
    QList<M4ImportHandle> handles;
    for (const SqlRow &row : rows) {
        // The try block is inside the loop, so one unreadable marker does not hide the imports
        // after it.
        try {
            const auto parsed = json::tryParse(row.text(QStringLiteral("json")).toUtf8());
            if (parsed)
                handles.append(M4ImportHandle::fromJson(*parsed));
        } catch (...) {
            // A marker that is not a handle is left out.
        }
    }
    co_return handles;
}

// --- uploads and extraction start -------------------------------------------------

QCoro::Task<> M4Repository::_waitForAssets(QString recordId, QStringList attachmentIds)
{
    // Each round lets the outbox reconcile, reads the rows and decides: a failed row throws, a
    // vanished row throws, all done returns, anything else sleeps. There is no deadline, so a wait
    // can last as long as the uploads do; dispose() or a change in the rows ends it.
    while (!_cancellation.isCancelled()) {
        auto reconcile = m_deps.outbox->reconcileAll();
        co_await reconcile;
        QList<AssetOutboxRow> rows;
        // Without ids no query is made; the empty row list then passes the checks below and the
        // wait ends after one reconcile.
        if (!attachmentIds.isEmpty()) {
            QStringList marks;
            QVariantList values;
            for (const QString &id : std::as_const(attachmentIds)) {
                marks.append(QStringLiteral("?"));
                values.append(id);
            }
            // One placeholder per id: two ids give "id" IN (?, ?), with the values bound in the
            // same order.
            auto select = AssetOutboxRows::select(
                m_deps.database->assetOutboxRows,
                SqlWhere{QStringLiteral("\"id\" IN (%1)").arg(marks.join(QLatin1String(", "))), values});
            rows = co_await select;
        }
        // Looked for before missing rows are counted, so that a failed upload is reported with its
        // own code even when another row has vanished.
        const auto failed = std::find_if(rows.cbegin(), rows.cend(),
                                         [](const AssetOutboxRow &row) { return row.state == QLatin1String("failed"); });
        if (failed != rows.cend()) {
            auto build = _uploadFailure(failed->lastError);
            M4FlowException failure = co_await build;
            throw failure;
        }
        if (rows.size() < attachmentIds.size()) {
            // A row went away under the wait (a cancellation, a purge, a
            // permanent deletion): it will never finish.
            auto read = pendingVisionImport(recordId);
            // The marker tells the two reasons apart: cancelImport clears it before it removes
            // rows, so without one this is a cancellation. With the marker still there, the files
            // were lost in some other way and the teacher is told.
            const std::optional<M4ImportHandle> marker = co_await read;
            if (!marker)
                throw M4PollingCancelledException();
            throw M4FlowException(QStringLiteral("attachment_failed"), kAttachmentFailedMessage);
        }
        const bool allDone = std::all_of(rows.cbegin(), rows.cend(),
                                         [](const AssetOutboxRow &row) { return row.state == QLatin1String("done"); });
        if (allDone)
            co_return;
        auto wait = m_clock.sleep(m_deps.pollInterval);
        co_await wait;
    }
    throw M4PollingCancelledException();
}

// Builds the exception and leaves the throwing to the caller. The code is kept in each case; only
// the wording depends on it.
QCoro::Task<M4FlowException> M4Repository::_uploadFailure(std::optional<QString> lastError)
{
    const QString code = lastError.value_or(QStringLiteral("attachment_failed"));
    if (code == QLatin1String("pdf_too_many_pages")) {
        std::optional<qint64> maxPages;
        // The page limit only improves the message. When the catalogue cannot be loaded or has no
        // limit, the sentence without a number is used; with a limit of 50 it says "최대 50쪽까지".
        try {
            auto load = m_catalog->loadCatalogConfig(false);
            const std::optional<CatalogConfig> catalog = co_await load;
            if (catalog)
                maxPages = catalog->visionMaxPdfPages;
        } catch (...) {
            maxPages.reset();
        }
        co_return M4FlowException(code, maxPages ? QStringLiteral("PDF가 너무 깁니다. 최대 ") + QString::number(*maxPages)
                                                         + QStringLiteral("쪽까지 올릴 수 있어요.")
                                                   : QStringLiteral("PDF가 너무 깁니다. 더 짧은 파일로 다시 올려 주세요."));
    }
    // For these codes the document itself is the cause, and jobFailureReason has a sentence for
    // them; other codes get the general upload message.
    static const QStringList documentCodes{QStringLiteral("hwp_unreadable"), QStringLiteral("hwp_no_text"),
                                           QStringLiteral("doc_text_too_long"), QStringLiteral("attachment_invalid")};
    if (documentCodes.contains(code))
        co_return M4FlowException(code, jobFailureReason(code));
    co_return M4FlowException(code, kAttachmentFailedMessage);
}

// Gives back a handle that has a job, starting one if need be. The run is keyed by record id, as
// there is no job id yet, so callers that wait for the same import meet in one start.
QCoro::Task<M4ImportHandle> M4Repository::_ensureStarted(M4ImportHandle handle)
{
    if (handle.jobId)
        co_return handle;
    if (m_disposed)
        throw M4PollingCancelledException();
    const QString recordId = handle.recordId;
    auto run = _starts.run(recordId, [this, handle]() {
        return _tracked<M4ImportHandle>(m_startsAndRestarts, _startExtraction(handle));
    });
    co_return co_await run;
}

// Goes by the stored marker and not by the handle it was given, which may be out of date: the
// import may have been cancelled since, or have got its job from an earlier start.
QCoro::Task<M4ImportHandle> M4Repository::_startExtraction(M4ImportHandle given)
{
    auto read = pendingVisionImport(given.recordId);
    const std::optional<M4ImportHandle> stored = co_await read;
    if (!stored)
        throw M4PollingCancelledException();
    if (stored->jobId)
        co_return *stored;
    if (!stored->purpose || stored->purpose->isEmpty())
        throw M4FlowException(kRetryUnavailableCode, kRetryUnavailableMessage);
    auto uploads = _waitForAssets(stored->recordId, stored->attachmentIds);
    co_await uploads;
    _checkNotCancelled();
    // The uploads may have taken long, and cancelImport clears the marker without touching
    // _cancellation, so the marker is looked up once more before the service is asked.
    auto reread = pendingVisionImport(stored->recordId);
    if (!(co_await reread))
        throw M4PollingCancelledException();
    auto request = _requestAndPersist(*stored);
    co_return co_await request;
}

QCoro::Task<M4ImportHandle> M4Repository::_requestAndPersist(M4ImportHandle handle)
{
    // Its result is not used, so it can refuse only by throwing; it runs before the request so
    // that a refusal sends nothing.
    if (m_deps.ensureVisionRequestAllowed)
        m_deps.ensureVisionRequestAllowed();
    auto request = m_deps.client->visionExtract(handle.attachmentIds, handle.purpose.value_or(QString()),
                                                handle.recordId);
    const VisionExtractionStartDto started = co_await request;
    const M4ImportHandle updated = handle.withJob(started.extractionId, started.jobId);
    std::exception_ptr writeFailure;
    // A failed write is held back until the cancellation check, so that a repository disposed of
    // meanwhile reports a cancellation and not a database error.
    try {
        auto persist = _persistHandle(updated);
        co_await persist;
    } catch (...) {
        writeFailure = std::current_exception();
    }
    _checkNotCancelled();
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    // Comes after the write: if this throws, the marker already holds the job, and the import can
    // be resumed without a second request.
    if (m_deps.ensureScopeCurrent)
        m_deps.ensureScopeCurrent();
    co_return updated;
}

// --- waiting -------------------------------------------------------------------

QCoro::Task<ImportExtractionDto> M4Repository::waitForExtraction(M4ImportHandle handle,
                                                                 std::shared_ptr<M4CancellationToken> token)
{
    // A handle without a job is started first, and the method then calls itself with the started
    // handle. That one has a job, so the recursion is one level deep.
    if (!handle.jobId) {
        if (!handle.purpose || handle.purpose->isEmpty())
            throw StateException(kNoExtraction);
        auto start = _ensureStarted(handle);
        const M4ImportHandle started = co_await start;
        // The token belongs to this caller alone while the start and the poll may be shared, so it
        // is looked at after the await and does not stop the work for others. A cancelled caller
        // therefore gets its exception when the shared work ends, not at once.
        if (isCancelled(token))
            throw M4PollingCancelledException();
        auto wait = waitForExtraction(started, token);
        co_return co_await wait;
    }
    auto poll = _startExtractionPoll(handle);
    ImportExtractionDto extraction = co_await poll;
    if (isCancelled(token))
        throw M4PollingCancelledException();
    co_return extraction;
}

// Keyed by job id: a restarted import has a new job and gets a poll of its own, apart from one
// still following the old job.
QCoro::Task<ImportExtractionDto> M4Repository::_startExtractionPoll(M4ImportHandle handle)
{
    auto poll = _polls.run(handle.jobId.value_or(QString()), [this, handle]() { return _waitForExtraction(handle); });
    co_return co_await poll;
}

QCoro::Task<ImportExtractionDto> M4Repository::_waitForExtraction(M4ImportHandle handle)
{
    if (!handle.extractionId || !handle.jobId)
        throw StateException(kNoExtraction);
    // Compared at the top of each round, so a wait can overrun by a round. With an interval of 2
    // s, a timeout of 5 s and instant answers, it asks at 0, 2 and 4 s and gives up at 6 s.
    const QDateTime deadline = m_clock.now().addMSecs(m_deps.pollTimeout.count());
    for (;;) {
        _checkNotCancelled();
        if (m_clock.now() >= deadline)
            throw M4PollingTimeoutException();
        if (m_deps.ensureScopeCurrent)
            m_deps.ensureScopeCurrent();
        auto fetch = m_deps.client->fetchJob(*handle.jobId);
        const JobDto job = co_await fetch;
        // dispose() may have run during the request; an answer that arrives after it is dropped,
        // even a failure.
        _checkNotCancelled();
        if (job.status == QLatin1String("failed") || job.status == QLatin1String("canceled"))
            throw M4FlowException(job.errorCode.value_or(QStringLiteral("vision_failed")),
                                  _visionFailureMessage(job.errorCode));
        // A finished job does not yet mean a readable extraction. While that is neither done with
        // a result nor failed, the loop sleeps and asks for the job again, still under the same
        // deadline.
        if (job.status == QLatin1String("succeeded")) {
            _checkNotCancelled();
            if (m_deps.ensureScopeCurrent)
                m_deps.ensureScopeCurrent();
            auto read = m_deps.client->getImportExtraction(*handle.extractionId);
            ImportExtractionDto extraction = co_await read;
            if (extraction.status == QLatin1String("done") && extraction.result)
                co_return extraction;
            if (extraction.status == QLatin1String("failed"))
                throw M4FlowException(extraction.errorCode.value_or(QStringLiteral("vision_failed")),
                                      _visionFailureMessage(extraction.errorCode));
        }
        auto wait = m_clock.sleep(m_deps.pollInterval);
        co_await wait;
    }
}

// Only codes with a sentence of their own reach jobFailureReason; a missing or unlisted code gets
// the general request to try again. The page limit is not looked up here, unlike in
// _uploadFailure.
QString M4Repository::_visionFailureMessage(const std::optional<QString> &code)
{
    static const QStringList known{QStringLiteral("hwp_unreadable"), QStringLiteral("hwp_no_text"),
                                   QStringLiteral("doc_text_too_long"), QStringLiteral("pdf_too_many_pages"),
                                   QStringLiteral("attachment_invalid")};
    if (code && known.contains(*code))
        return jobFailureReason(code);
    return QStringLiteral("파일 내용을 가져오지 못했어요. 다시 시도해 주세요.");
}

// Asks for a new extraction of files that were already given. Runs are keyed by record id, like
// starts but in a map of their own.
QCoro::Task<M4ImportHandle> M4Repository::restartVisionExtraction(M4ImportHandle handle)
{
    if (m_disposed)
        throw M4PollingCancelledException();
    const QString recordId = handle.recordId;
    auto run = _restarts.run(recordId, [this, handle]() {
        return _tracked<M4ImportHandle>(m_startsAndRestarts, _restartVisionExtraction(handle));
    });
    co_return co_await run;
}

QCoro::Task<M4ImportHandle> M4Repository::_restartVisionExtraction(M4ImportHandle handle)
{
    // A new request is made from exactly these values. The handle of a text import has no purpose
    // and ends here.
    if (!handle.purpose || handle.purpose->isEmpty() || handle.attachmentIds.isEmpty())
        throw M4FlowException(kRetryUnavailableCode, kRetryUnavailableMessage);
    auto read = pendingVisionImport(handle.recordId);
    const std::optional<M4ImportHandle> stored = co_await read;
    // The stored job differs from the one the caller knows, so another start or restart came
    // first, and its handle is given instead of requesting again: a caller with job "a" and a
    // marker with job "b" gets "b".
    if (stored && stored->jobId != handle.jobId)
        co_return *stored;
    // No job was ever requested, so this is a plain start and has to wait for the uploads. If the
    // marker is gone too, the start ends as a cancellation.
    if (!handle.jobId) {
        auto start = _ensureStarted(stored.value_or(handle));
        co_return co_await start;
    }
    // Having a job means the uploads were finished when it was requested, so the request goes out
    // directly. _requestAndPersist then stores the new job in the marker.
    auto request = _requestAndPersist(handle);
    co_return co_await request;
}

// Keeps one import's failure from ending the joint wait in resumePendingExtractions. Nothing is
// lost by it: the marker stays, and whoever waits for that import later polls again.
QCoro::Task<> M4Repository::_discardOutcome(QCoro::Task<ImportExtractionDto> wait)
{
    try {
        co_await wait;
    } catch (...) {
    }
}

// Waits for all stored imports side by side. Their errors are dropped, so once the waits have
// begun, a cancelled token no longer shows as an exception here.
QCoro::Task<> M4Repository::resumePendingExtractions(std::shared_ptr<M4CancellationToken> token)
{
    if (isCancelled(token))
        throw M4PollingCancelledException();
    auto read = pendingVisionImports();
    const QList<M4ImportHandle> handles = co_await read;
    if (isCancelled(token))
        throw M4PollingCancelledException();
    std::vector<QCoro::Task<>> waits;
    waits.reserve(size_t(handles.size()));
    // A QCoro task runs as soon as it is created, so the imports are under way while this loop
    // still goes on; whenAll only collects their ends.
    for (const M4ImportHandle &handle : handles)
        waits.push_back(_discardOutcome(waitForExtraction(handle, token)));
    auto all = whenAll(std::move(waits));
    co_await all;
}

// --- text imports, saves and cancellation ------------------------------------------

QCoro::Task<M4ImportHandle> M4Repository::beginTextImport(RecordCaptureSource captureSource, ImportSourceFile file)
{
    // Writes no marker and sets no purpose: a text file needs no extraction, so the import is not
    // listed among the pending ones and waitForExtraction refuses its handle.
    auto write = _writeDraftRecord(RecordKind::parentChat, captureSource);
    const QString recordId = co_await write;
    QString attachmentId;
    std::exception_ptr failure;
    try {
        auto enqueue = m_deps.outbox->enqueue(QStringLiteral("text/plain"), QStringLiteral("text"), 0, file.name,
                                              recordId, file.path);
        attachmentId = co_await enqueue;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without its file the draft is of no use. It is removed after the catch block, where
        // co_await is allowed again, and the first error is then passed on.
        auto remove = m_deps.repositories->records().softDelete(recordId);
        co_await remove;
        std::rethrow_exception(failure);
    }
    M4ImportHandle handle;
    handle.recordId = recordId;
    handle.attachmentIds = {attachmentId};
    co_return handle;
}

QCoro::Task<> M4Repository::saveChat(QDateTime fallback, QList<ImportedChatMessage> messages, QString recordId,
                                     std::optional<QString> studentId)
{
    // A year of chat makes a body of megabytes: it is written and measured on
    // a worker.
    struct Assembled {
        QString body;
        qsizetype utf8Bytes = 0;
        QDateTime occurredAt;
    };
    // The messages are moved into the worker's function, which owns them from then on; the body,
    // its size and its time come back together.
    auto assembling = syncwork::run([messages = std::move(messages), fallback] {
        Assembled assembled{assembleChatBody(messages), 0, chatOccurredAt(messages, fallback)};
        assembled.utf8Bytes = utf8Size(assembled.body);
        return assembled;
    });
    Assembled assembled = co_await std::move(assembling);
    // The limit counts UTF-8 bytes, not characters: a million Hangul syllables are 3,000,000
    // bytes. The check comes before any write, so the draft is unchanged and a shorter selection
    // can be saved to it.
    if (assembled.utf8Bytes > maxChatBodyBytes)
        throw M4FlowException(QStringLiteral("chat_too_long"),
                              QStringLiteral("대화가 너무 길어 한 기록에 저장할 수 없어요. %1MB까지 저장할 수 있으니 "
                                             "포함할 대화를 줄여 주세요.")
                                  .arg(maxChatBodyBytes / (1024 * 1024)));
    auto save = _saveReviewed(std::move(assembled.body), RecordKind::parentChat, assembled.occurredAt,
                              std::move(recordId), std::move(studentId));
    co_await save;
}

QCoro::Task<> M4Repository::saveDocument(QString activity, std::optional<QDate> documentDate, QString recordId,
                                         std::optional<QString> studentId, QString summary, QString title)
{
    // The date and the activity are left out when there is none; the title is written even when it
    // is blank after trimming.
    Json fields = Json::object();
    fields["document_title"] = json::toStd(text::trim(title));
    // Padded with zeros to a fixed width: 5 March 2025 gives "2025-03-05".
    if (documentDate)
        fields["document_date"] = json::toStd(QStringLiteral("%1-%2-%3")
                                                  .arg(documentDate->year(), 4, 10, QLatin1Char('0'))
                                                  .arg(documentDate->month(), 2, 10, QLatin1Char('0'))
                                                  .arg(documentDate->day(), 2, 10, QLatin1Char('0')));
    const QString trimmedActivity = text::trim(activity);
    if (!trimmedActivity.isEmpty())
        fields["document_activity"] = json::toStd(trimmedActivity);
    // A document's date has no time of day, so the record is placed at local midnight of that day;
    // without a date the present time stands in.
    const QDateTime occurredAt = documentDate ? QDateTime(*documentDate, QTime(0, 0)) : m_clock.now().toLocalTime();
    // Mind the shift in meaning: the document's summary becomes the record's body, and its title
    // becomes the record's summary.
    auto save = _saveReviewed(text::trim(summary), RecordKind::document, occurredAt, std::move(recordId),
                              std::move(studentId), text::trim(title), std::move(fields));
    co_await save;
}

// The common end of chat and document saves: the draft's row and the student link in one
// transaction, then the marker, then a sync.
QCoro::Task<> M4Repository::_saveReviewed(QString body, RecordKind kind, QDateTime occurredAt, QString recordId,
                                          std::optional<QString> studentId, std::optional<QString> summary,
                                          std::optional<Json> aiFields)
{
    MirrorPayload patch;
    patch.set(QStringLiteral("kind"), RecordKindWire::wire(kind));
    patch.set(QStringLiteral("body"), body);
    // Fields that were not given stay out of the patch altogether; a chat save passes neither a
    // summary nor AI fields.
    if (summary)
        patch.set(QStringLiteral("summary"), *summary);
    if (aiFields)
        patch.set(QStringLiteral("ai_fields"), *aiFields);
    patch.set(QStringLiteral("occurred_at"), occurredAt);
    patch.set(QStringLiteral("review_state"), QStringLiteral("reviewed"));
    // Set in both cases: no student is written as an explicit null and not left out of the patch.
    patch.set(QStringLiteral("primary_student_id"), studentId ? MirrorValue(*studentId) : MirrorValue(nullptr));
    RepositorySet &repositories = *m_deps.repositories;
    // The record names its primary student and the link row repeats it, so both are written
    // together; an error in either writes neither.
    auto write = m_deps.database->transaction(
        [&repositories, patch, recordId, studentId](Transaction transaction) -> QCoro::Task<> {
            auto put = repositories.put(QStringLiteral("records"), patch, recordId, true, transaction);
            co_await put;
            if (studentId) {
                RecordStudentEntity link;
                link.id = repositories.newUuid();
                link.recordId = recordId;
                link.studentId = *studentId;
                link.role = RecordStudentRole::primary;
                link.linkSource = RecordLinkSource::teacher;
                auto linked = repositories.recordStudents().put(link, transaction);
                co_await linked;
            }
        });
    co_await write;
    // Cleared only after the commit. If the transaction throws, the import is still pending and
    // can be saved again.
    auto clear = _clearHandle(recordId);
    co_await clear;
    // Last, so that the pass finds the reviewed record. By now the save is complete on this
    // computer, and an error from here does not undo it.
    auto pass = _syncNow();
    co_await pass;
}

QCoro::Task<> M4Repository::_syncNow()
{
    auto pass = syncNowThrough(m_deps.syncEngine, m_deps.syncNow);
    co_await pass;
}

// Gives up an import at whatever stage it is, and does no harm to one that is already saved or
// gone.
QCoro::Task<> M4Repository::cancelImport(QString recordId)
{
    // First of all the marker: a start that notices a missing upload row then finds no marker and
    // ends as a cancellation, not as a failed upload.
    auto clear = _clearHandle(recordId);
    co_await clear;
    // Rows of finished uploads are kept; those still waiting or failed are removed, so that
    // nothing more is sent for them.
    auto remove = m_deps.database->runStatement(
        QStringLiteral("DELETE FROM asset_outbox_rows WHERE record_id = ? AND state <> 'done'"), {recordId});
    co_await remove;
    auto read = m_deps.repositories->get(QStringLiteral("records"), recordId);
    const std::optional<LocalMirrorRow> record = co_await read;
    if (!record || record->isDeleted())
        co_return;
    // A cancellation can arrive after the save. A reviewed record is the teacher's finished work
    // and must survive it; only an unreviewed one is deleted below.
    if (record->payload.value(QStringLiteral("review_state")).text() == std::optional<QString>(QStringLiteral("reviewed")))
        co_return;
    auto softDelete = m_deps.repositories->records().softDelete(recordId);
    co_await softDelete;
}

// --- attachment cache ------------------------------------------------------------

QString M4Repository::_attachmentCacheRoot(const QString &supportDirectory)
{
    return QDir(supportDirectory).filePath(QStringLiteral("attachment_cache"));
}

// One folder per user below the common root. The user id is made into a folder name first;
// clearing the root removes the folders of all users.
QString M4Repository::_attachmentCacheDirectory(const QString &supportDirectory, const QString &userId)
{
    return QDir(_attachmentCacheRoot(supportDirectory)).filePath(AppDatabase::sanitizeUserId(userId));
}

// Only clearAttachmentCache uses this path; new copies go below the support directory.
QString M4Repository::_legacyAttachmentCacheDirectory()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("norvash_attachments"));
}

// The id in front keeps attachments with the same file name apart: id "a1" and name "반/편지.pdf"
// give "a1-반_편지.pdf". Both parts are cleaned before they are cut.
QString M4Repository::_attachmentCacheFileName(const QString &attachmentId, const QString &fileName)
{
    const QString id = capped(safeSegment(attachmentId), kMaxCacheNameLength);
    const QString name = capped(safeSegment(fileName), kMaxCacheNameLength);
    return id + QLatin1Char('-') + name;
}

QString M4Repository::_cachedName(const QString &originalName, const QString &contentType, const CatalogConfig *catalog)
{
    // Without a dot, or with one at the very end, there is no extension to replace and the name
    // stays as it is.
    const qsizetype dot = originalName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == originalName.size() - 1)
        return originalName;
    // Lower case and with its dot, so "Letter.PDF" is looked up as ".pdf". Without a catalogue to
    // check against, the copy is called "Letter.bin".
    const QString extension = originalName.mid(dot).toLower();
    // The service's name may claim anything (a program named ".exe" for a
    // PDF); opening the copy must not start it.
    const QString allowed = catalog ? AssetOutboxService::_managedExtension(*catalog, contentType, extension)
                                    : QStringLiteral(".bin");
    return originalName.left(dot) + allowed;
}

// Gives the path of a local copy, downloading it only when there is none. The folder is checked
// before anything else, so a refused folder costs no request.
QCoro::Task<QString> M4Repository::cacheAttachment(LocalMirrorRow attachment)
{
    const QString folder =
        _attachmentCacheDirectory(m_deps.database->supportDirectory(), m_deps.repositories->userId());
    try {
        privatefiles::ensureFolder(folder, privatefiles::OpenFolder::refuse);
    } catch (const PrivateFileException &error) {
        throw StateException(QStringLiteral("The attachment cache folder is not used: %1").arg(error.message()));
    }

    auto load = m_catalog->loadCatalogConfig(false);
    const std::optional<CatalogConfig> catalog = co_await load;
    const QString original = attachment.payload.value(QStringLiteral("original_filename")).text().value_or(QString());
    const QString contentType = attachment.payload.value(QStringLiteral("content_type")).text().value_or(QString());
    // An attachment without a name uses its id for both parts of the file name: "a1" gives
    // "a1-a1".
    const QString name = original.isEmpty() ? attachment.id
                                            : _cachedName(original, contentType, catalog ? &*catalog : nullptr);
    const QString path = QDir(folder).filePath(_attachmentCacheFileName(attachment.id, name));
    // A second barrier behind safeSegment: the finished path must lie directly in the cache
    // folder, or nothing is read or written.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        throw StateException(QStringLiteral("An attachment name leaves the cache folder."));
    const QFileInfo cached(path);
    // isFile() follows symbolic links, so a link is ruled out separately. An empty file does not
    // count as a copy and is fetched again.
    if (cached.isFile() && !cached.isSymLink() && cached.size() > 0)
        co_return path;

    // The limit of what may be imported, or the client's own without a policy.
    qint64 limit = ApiClient::defaultDownloadLimitBytes;
    // A missing, zero or negative value in the catalogue leaves the client's own limit in force.
    if (catalog && catalog->importMaxFileMb && *catalog->importMaxFileMb > 0)
        limit = *catalog->importMaxFileMb * AssetOutboxService::bytesPerMb;
    auto address = m_deps.client->attachmentDownloadUrl(attachment.id);
    const AttachmentDownloadDto download = co_await address;
    auto fetch = m_deps.client->downloadPresigned(download.url, limit);
    const QByteArray bytes = co_await fetch;
    // Written aside and moved into place, so that an interrupted write never
    // leaves a truncated file that would be served as complete; owner-only
    // before the first byte.
    QSaveFile file(path);
    // The order matters: && stops at the first step that fails, and without a commit QSaveFile
    // throws the temporary file away, leaving the path untouched.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw StateException(QStringLiteral("Cannot write the cached attachment: %1").arg(file.errorString()));
    co_return path;
}

void M4Repository::clearAttachmentCache(const QString &supportDirectory)
{
    // Removes one cache folder; one that does not exist is no failure.
    const auto remove = [](const QString &folder) {
        const QFileInfo info(folder);
        // If the folder is a symbolic link, only the link is removed. Going through it would
        // delete the contents of whatever it points to.
        if (info.isSymLink()) {
            QFile::remove(folder);
            return;
        }
        if (info.exists() && !QDir(folder).removeRecursively())
            qCDebug(lcImport).noquote() << "Attachment cache cleanup failed: the folder could not be removed:" << folder;
    };
    // Clearing is done as far as it goes: errors are logged and not passed on, so a locked file
    // does not stop the caller.
    try {
        // An empty path would make the root relative and point the deletion at a folder in the
        // working directory.
        if (!supportDirectory.isEmpty())
            remove(_attachmentCacheRoot(supportDirectory));
        // Earlier versions shared one folder in the temporary directory; only
        // this user's own is touched.
        const QString legacy = _legacyAttachmentCacheDirectory();
        if (privatefiles::ownsFolder(legacy))
            remove(legacy);
    } catch (...) {
        qCDebug(lcImport).noquote() << "Attachment cache cleanup failed:" << describeException(std::current_exception());
    }
}

} // namespace norvash
