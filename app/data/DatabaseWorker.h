#pragma once

#include <QString>

#include <any>
#include <exception>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace norvash {

class AccountSchema;
class SqlConnection;
class TableChangeCounts;

// The background thread of one account database. It owns the SqlConnection,
// opens it (running the schema steps) on the first request, and then runs
// requests one at a time in the order they were submitted. Replies are posted
// back to the application's (UI) thread.
//
// After a failed open the error is kept and every later request fails with it
// without another attempt. Used from the UI thread only.
class DatabaseWorker final {
public:
    using Work = std::function<std::any(SqlConnection &)>;
    using Reply = std::function<void(std::any result, std::exception_ptr error)>;

    // Rows changed through the connection are counted into `changes`.
    DatabaseWorker(QString filePath, std::shared_ptr<AccountSchema> schema,
                   std::shared_ptr<TableChangeCounts> changes = nullptr);
    // Closes the connection and joins the thread if close() was not called.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker &) = delete;
    DatabaseWorker &operator=(const DatabaseWorker &) = delete;

    void submit(Work work, Reply reply);
    // After every request submitted before it: closes the connection, replies,
    // and ends the thread. Nothing may be submitted afterwards.
    void close(Reply reply);
    // Waits for the thread to end (after close).
    void join();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    QObject *m_context = nullptr;
    bool m_closing = false;
};

} // namespace norvash
