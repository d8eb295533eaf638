#pragma once

#include "api/ErrorRecord.h"
#include "core/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcErrors)

namespace norvash {

class ApiClient;

// What the user-interface toolkit tells about one of its errors.
struct ToolkitErrorReport {
    QString exceptionText;
    std::optional<QString> stack;
    QString area; // the toolkit area (logging category) that reported it
};

// Collects the program's failures in memory (the last 30 for the
// problem-report page) and uploads the serious ones to the service's
// diagnostics endpoint while someone is signed in. Everything runs on the UI
// thread; recording never throws.
class ErrorReporter final {
public:
    static constexpr int recentLimit = 30;
    static constexpr int pendingLimit = 20;
    static constexpr int uploadKeyLimit = 200;
    static constexpr std::chrono::seconds flushDelay{5};

    // Tests make their own reporter on a virtual clock; the program uses instance().
    explicit ErrorReporter(Clock &clock = Clock::system());
    ~ErrorReporter();
    Q_DISABLE_COPY_MOVE(ErrorReporter)

    // The one reporter of the process, made on first use.
    static ErrorReporter &instance();

    // The kind of records made from toolkit errors.
    static QString toolkitErrorKind();

    // Remembers the client, version and platform and installs
    // recordApiFailure as the client's onRequestFailure.
    void attach(ApiClient *client, std::optional<QString> appVersion, QString platform);

    void recordApiFailure(const QString &method, const QString &path, std::exception_ptr error) noexcept;
    // A caught error that is not a service-call failure (those are ignored:
    // the pipeline has reported them already).
    void recordHandled(const QString &label, std::exception_ptr error, const QString &stackTrace) noexcept;
    // An error that nothing caught; a null error stands for a termination
    // without an active exception.
    void recordUncaught(std::exception_ptr error, const QString &stackTrace) noexcept;
    void recordToolkitError(const ToolkitErrorReport &report) noexcept;

    // Uploads the pending records in one batch; never throws.
    QCoro::Task<> flush();

    // Oldest first.
    QList<ErrorRecord> recent() const { return m_recent; }
    QList<ErrorRecord> pending() const { return m_pending; }
    bool isUploading() const { return m_uploading; }
    const QString &platform() const { return m_platform; }
    const std::optional<QString> &appVersion() const { return m_appVersion; }

private:
    void _add(const ErrorRecord &record, bool upload);
    void _scheduleFlush(std::chrono::milliseconds delay);
    void _startFlush();

    Clock &m_clock;
    QList<ErrorRecord> m_recent;
    QList<ErrorRecord> m_pending;
    QHash<QString, QDateTime> m_uploadTimes;
    std::unique_ptr<Timer> m_flushTimer;
    bool m_uploading = false;
    int m_consecutiveFailures = 0;
    QPointer<ApiClient> m_client;
    QString m_platform = QStringLiteral("unknown");
    std::optional<QString> m_appVersion;
    // Lets an upload in flight notice that its reporter is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace norvash
