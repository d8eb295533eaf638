/*
 * Turns failures into ErrorRecords, keeps the latest ones in m_recent and sends the serious ones
 * in batches. The record methods build a record and hand it to _add, which filters repeats, queues
 * uploads in m_pending and starts the flush timer. The timer calls _startFlush, which runs flush
 * as a detached coroutine. flush takes the whole queue, so records added while it waits form the
 * next batch. m_uploading keeps two uploads from overlapping, and m_consecutiveFailures sets the
 * retry delay.
 */
#include "api/ErrorReporter.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Errors.h"

Q_LOGGING_CATEGORY(lcErrors, "norvash.errors")

namespace norvash {

namespace {

constexpr qint64 kRingRepeatMs = 30'000;
constexpr qint64 kUploadRepeatMs = 600'000;
// The first three failures in a row wait 1, 2 and 3 minutes for another try; the fourth drops its
// batch.
constexpr int kMaxRetries = 3;

QString keyPart(const std::optional<QString> &value, qsizetype limit)
{
    return value ? value->left(limit) : QStringLiteral("null");
}

// Time, status, request id and detail stay out of the key, so the same failure at another moment
// gives the same text. A GET of /a that times out gives "timeout|timeout|GET|/a|", the message's
// first 120 characters, then "|null" for the screen. A limit of -1 makes left() keep the whole
// string.
QString _dedupeKey(const ErrorRecord &record)
{
    return QStringList{record.kind(), keyPart(record.code(), -1), keyPart(record.method(), -1),
                       keyPart(record.path(), -1), record.message().left(120), keyPart(record.screen(), 60)}
        .join(QLatin1Char('|'));
}

// With the query left in, /a?page=1 and /a?page=2 would count as different failures in the dedupe
// key.
QString pathWithoutQuery(const QString &path)
{
    return path.section(QLatin1Char('?'), 0, 0);
}

} // namespace

ErrorReporter::ErrorReporter(Clock &clock)
    : m_clock(clock)
    , m_flushTimer(clock.createTimer())
{
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setCallback([this] { _startFlush(); });
}

ErrorReporter::~ErrorReporter()
{
    // A client that outlives this reporter must not call into it.
    if (m_client)
        m_client->onRequestFailure = nullptr;
}

ErrorReporter &ErrorReporter::instance()
{
    // Never destroyed: the toolkit and terminate handlers may still report
    // while static objects are torn down at exit.
    static ErrorReporter *const reporter = new ErrorReporter();
    return *reporter;
}

QString ErrorReporter::toolkitErrorKind()
{
    return QStringLiteral("toolkit_error");
}

void ErrorReporter::attach(ApiClient *client, std::optional<QString> appVersion, QString platform)
{
    // The former client still holds a lambda with this reporter's pointer; clearing it leaves only
    // the newly attached client reporting. Passing null just detaches.
    if (m_client && m_client != client)
        m_client->onRequestFailure = nullptr;
    m_client = client;
    m_appVersion = std::move(appVersion);
    m_platform = std::move(platform);
    if (client) {
        client->onRequestFailure = [this](const QString &method, const QString &path, std::exception_ptr error) {
            recordApiFailure(method, path, std::move(error));
        };
    }
}

void ErrorReporter::recordApiFailure(const QString &method, const QString &path, std::exception_ptr error) noexcept
{
    // std::rethrow_exception must not be given a null pointer.
    if (!error)
        return;
    try {
        const QString cleanPath = pathWithoutQuery(path);
        try {
            std::rethrow_exception(error);
        } catch (const ApiNetworkException &e) {
            const QString kind = e.isTimeout() ? QStringLiteral("timeout") : QStringLiteral("network");
            // Only timeouts are uploaded; other network failures go no further than the recent
            // list.
            _add(ErrorRecord(kind, describeException(e.cause()),
                             {.code = kind, .method = method, .path = cleanPath, .requestId = e.requestId(), .status = 0},
                             m_clock),
                 e.isTimeout());
        } catch (const ApiException &e) {
            // Other statuses, such as 404, are not recorded at all. An exception thrown inside
            // this handler skips the sibling handlers and lands in the outer catch, which logs it.
            if (e.statusCode() >= 500 || e.statusCode() == 422) {
                _add(ErrorRecord(QStringLiteral("api_error"), e.message(),
                                 {.code = e.code(), .method = method, .path = cleanPath, .requestId = e.requestId(),
                                  .status = e.statusCode()},
                                 m_clock),
                     true);
            }
        } catch (...) {
        }
    } catch (...) {
        qCWarning(lcErrors) << "Recording a request failure failed";
    }
}

void ErrorReporter::recordHandled(const QString &label, std::exception_ptr error, const QString &stackTrace) noexcept
{
    try {
        if (error) {
            try {
                // Rethrowing is how the type is found out: a service failure returns here,
                // anything else falls through and is recorded.
                std::rethrow_exception(error);
            } catch (const ApiException &) {
                return;
            } catch (const ApiNetworkException &) {
                return;
            } catch (...) {
            }
        }
        _add(ErrorRecord(errorTypeName(error), describeException(error),
                         {.detail = stackTrace, .screen = label}, m_clock),
             true);
    } catch (...) {
        qCWarning(lcErrors) << "Recording a handled error failed";
    }
}

void ErrorReporter::recordUncaught(std::exception_ptr error, const QString &stackTrace) noexcept
{
    try {
        // A null error ends up with the kind "uncaught:terminate".
        const QString type = error ? errorTypeName(error) : QStringLiteral("terminate");
        const QString message = error ? describeException(error)
                                      : QStringLiteral("terminate called without an active exception");
        _add(ErrorRecord(QStringLiteral("uncaught:") + type, message, {.detail = stackTrace}, m_clock), true);
    } catch (...) {
        qCWarning(lcErrors) << "Recording an uncaught error failed";
    }
}

void ErrorReporter::recordToolkitError(const ToolkitErrorReport &report) noexcept
{
    try {
        _add(ErrorRecord(toolkitErrorKind(), report.exceptionText, {.detail = report.stack, .screen = report.area},
                         m_clock),
             true);
    } catch (...) {
        qCWarning(lcErrors) << "Recording a toolkit error failed";
    }
}

void ErrorReporter::_add(const ErrorRecord &record, bool upload)
{
    const QString key = _dedupeKey(record);
    const qint64 at = record.occurredAt().toMSecsSinceEpoch();

    // Compares with the newest kept record only, so A, B, A keeps all three. A skipped repeat does
    // not move the window: of the same failure at 0, 10, 29 and 31 seconds, the first and the last
    // are kept.
    const bool repeat = !m_recent.isEmpty() && _dedupeKey(m_recent.constLast()) == key
        && at - m_recent.constLast().occurredAt().toMSecsSinceEpoch() < kRingRepeatMs;
    if (!repeat) {
        m_recent.append(record);
        while (m_recent.size() > recentLimit)
            m_recent.removeFirst();
    }
    if (!upload)
        return;

    // This limit is separate from the one above, so a record left out of m_recent can still be
    // queued. A refused record leaves the noted time alone, so a steady failure is queued again
    // once ten minutes have passed.
    const auto noted = m_uploadTimes.constFind(key);
    if (noted != m_uploadTimes.constEnd() && at - noted->toMSecsSinceEpoch() < kUploadRepeatMs)
        return;
    m_uploadTimes.insert(key, record.occurredAt());
    // Bounds the map: the 201st key empties it, after which known failures may upload again early.
    if (m_uploadTimes.size() > uploadKeyLimit)
        m_uploadTimes.clear();

    if (m_pending.size() >= pendingLimit)
        m_pending.removeFirst();
    m_pending.append(record);

    // A running timer is left alone, so a stream of records cannot keep pushing the upload back,
    // nor cut a retry delay short.
    if (m_client && !m_flushTimer->isActive())
        _scheduleFlush(flushDelay);
}

void ErrorReporter::_scheduleFlush(std::chrono::milliseconds delay)
{
    m_flushTimer->stop();
    m_flushTimer->start(delay);
}

void ErrorReporter::_startFlush()
{
    launchDetached(flush(), QStringLiteral("Error report upload"));
}

QCoro::Task<> ErrorReporter::flush()
{
    QPointer<ApiClient> client = m_client;
    // The records stay queued here, and the next one that _add accepts arms the timer again.
    if (m_uploading || m_pending.isEmpty() || !client || !(client->hasAccessToken() || client->hasRefreshToken()))
        co_return;

    m_uploading = true;
    const QList<ErrorRecord> batch = std::exchange(m_pending, {});
    // The reporter may be destroyed during the await. This weak pointer lives in the coroutine
    // frame, so it can be asked without touching a member, and that must happen before either
    // outcome is handled.
    const std::weak_ptr<int> alive = m_alive;

    std::exception_ptr failure;
    try {
        QList<Json> events;
        events.reserve(batch.size());
        for (const ErrorRecord &record : batch)
            events.append(record.toJson());
        auto upload = client->reportErrors(m_appVersion, std::move(events), m_platform);
        co_await upload;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    m_uploading = false;

    if (!failure) {
        m_consecutiveFailures = 0;
        // Records that arrived during the upload found their timer spent on it.
        if (!m_pending.isEmpty() && m_client && !m_flushTimer->isActive())
            _scheduleFlush(flushDelay);
        co_return;
    }

    qCWarning(lcErrors).noquote() << "Error report upload failed:" << describeException(failure);
    ++m_consecutiveFailures;
    if (m_consecutiveFailures > kMaxRetries) {
        // Dropped; the next record starts a fresh cycle of retries.
        m_consecutiveFailures = 0;
        co_return;
    }
    // The batch is older, so it goes in front and trimming drops the oldest: 15 returned records
    // plus 8 new ones make 23, and the first 3 go.
    m_pending = batch + m_pending;
    while (m_pending.size() > pendingLimit)
        m_pending.removeFirst();
    // Also replaces a five-second timer that a new record may have started during the upload, so
    // the retry delay holds.
    _scheduleFlush(std::chrono::minutes(m_consecutiveFailures));
}

} // namespace norvash
