#include "data/DatabaseWorker.h"

#include "data/AccountSchema.h"
#include "data/DatabaseException.h"
#include "data/SqlConnection.h"
#include "data/TableChangeCounts.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

// Touched only on the worker thread.
struct DatabaseWorker::State {
    QString filePath;
    std::shared_ptr<AccountSchema> schema;
    std::shared_ptr<TableChangeCounts> changes;
    std::unique_ptr<SqlConnection> connection;
    std::exception_ptr openError;

    SqlConnection &ensureOpen()
    {
        if (openError)
            std::rethrow_exception(openError);
        if (!connection) {
            auto opening = std::make_unique<SqlConnection>(filePath);
            try {
                schema->open(*opening);
                if (changes)
                    opening->countChangesIn(*changes);
            } catch (...) {
                openError = std::current_exception();
                qCWarning(lcDb).noquote() << "Opening the account database failed";
                throw;
            }
            connection = std::move(opening);
        }
        return *connection;
    }
};

namespace {

void postReply(DatabaseWorker::Reply reply, std::any result, std::exception_ptr error)
{
    QObject *target = QCoreApplication::instance();
    if (!target)
        return;
    QMetaObject::invokeMethod(target, [reply = std::move(reply), result = std::move(result), error]() mutable {
        reply(std::move(result), error);
    }, Qt::QueuedConnection);
}

} // namespace

DatabaseWorker::DatabaseWorker(QString filePath, std::shared_ptr<AccountSchema> schema,
                               std::shared_ptr<TableChangeCounts> changes)
    : m_state(std::make_shared<State>())
    , m_thread(std::make_unique<QThread>())
{
    m_state->filePath = std::move(filePath);
    m_state->schema = std::move(schema);
    m_state->changes = std::move(changes);
    m_thread->setObjectName(QStringLiteral("norvash-db"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

DatabaseWorker::~DatabaseWorker()
{
    if (!m_closing)
        close([](std::any, std::exception_ptr) {});
    join();
}

void DatabaseWorker::submit(Work work, Reply reply)
{
    if (m_closing) {
        postReply(std::move(reply), {}, std::make_exception_ptr(StateException(QStringLiteral("The account database is closed"))));
        return;
    }
    QMetaObject::invokeMethod(m_context, [state = m_state, work = std::move(work), reply = std::move(reply)]() mutable {
        std::any result;
        std::exception_ptr error;
        try {
            result = work(state->ensureOpen());
        } catch (...) {
            error = std::current_exception();
        }
        postReply(std::move(reply), std::move(result), error);
    }, Qt::QueuedConnection);
}

void DatabaseWorker::close(Reply reply)
{
    if (m_closing) {
        postReply(std::move(reply), {}, {});
        return;
    }
    m_closing = true;
    // Qt queues a posted call, lets go of the thread's queue and only then
    // wakes the thread's event dispatcher. A thread still busy with an earlier
    // request takes the call from the queue without that wake-up, and since
    // the call ends the thread, the thread could delete its dispatcher while
    // this thread is about to wake it. So the thread ends only after the post
    // below has returned.
    auto posted = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_context, [state = m_state, reply = std::move(reply), posted]() mutable {
        std::exception_ptr error;
        try {
            state->connection.reset();
        } catch (...) {
            error = std::current_exception();
        }
        postReply(std::move(reply), {}, error);
        posted->acquire();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    posted->release();
}

void DatabaseWorker::join()
{
    if (m_thread && m_thread->isRunning())
        m_thread->wait();
}

} // namespace norvash
