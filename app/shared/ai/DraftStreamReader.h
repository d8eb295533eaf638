#pragma once

#include "core/Async.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;

// Reads one streamed AI draft for a page or screen that may close while it
// streams. The owner drops the read when it closes: the transfer is given up
// on the wire at once (or, while the answer's headers are still awaited, as
// soon as they come) and nothing of the owner is touched again.
class DraftStreamReader final {
public:
    struct Request {
        QString formatKey;
        QDateTime date;
        QString sessionId;
        QString studentName;
        QString text;
        // Wire names.
        QStringList topics;
        std::optional<qint64> grade;
    };
    struct Outcome {
        // The non-empty pieces joined.
        QString streamed;
        // The cleaned draft the service ended with.
        std::optional<QString> finalDraft;
        std::exception_ptr failure;
        bool dropped = false;
    };
    // The text so far, after each non-empty piece.
    using OnText = std::function<void(const QString &text)>;

    DraftStreamReader() = default;
    ~DraftStreamReader();
    DraftStreamReader(const DraftStreamReader &) = delete;
    DraftStreamReader &operator=(const DraftStreamReader &) = delete;

    // Completes when the stream ended, failed (Outcome::failure) or was
    // dropped (Outcome::dropped, from the event loop). A read still running
    // is dropped first.
    QCoro::Task<Outcome> read(ApiClient &client, Request request, OnText onText);
    void drop();
    bool isRunning() const;

private:
    struct Run;
    struct Frame;
    static Frame _stream(std::shared_ptr<Run> run, ApiClient *client, Request request);

    std::shared_ptr<Run> m_run;
};

} // namespace norvash
