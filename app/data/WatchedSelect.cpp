/*
 * Runs one select, delivers its rows by signal, and runs it again when a table it reads has
 * changed. Only one refresh loop is active at a time: m_running marks it, and a change arriving
 * meanwhile sets m_dirty to ask for another pass. The object may be deleted while a select is
 * awaited, so the coroutine is static and reaches it through a QPointer.
 */
#include "data/WatchedSelect.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

WatchedSelect::WatchedSelect(std::weak_ptr<AppDatabase> db, QString sql, QVariantList values, QSet<QString> readsTables)
    : m_db(std::move(db))
    , m_sql(std::move(sql))
    , m_values(std::move(values))
    , m_readsTables(std::move(readsTables))
{
}

WatchedSelect::~WatchedSelect()
{
    if (!m_detached) {
        if (auto db = m_db.lock())
            db->_removeWatcher(this);
    }
}

// This object is the context of the queued call, so deleting it first drops the call.
void WatchedSelect::_start()
{
    // Queued, so that the caller can connect to rowsDelivered first.
    QMetaObject::invokeMethod(this, [this] { launchDetached(_refresh(QPointer<WatchedSelect>(this)), QStringLiteral("Watched select")); },
                              Qt::QueuedConnection);
}

// Afterwards the destructor no longer calls _removeWatcher, and changes are ignored.
void WatchedSelect::_detach()
{
    m_detached = true;
    m_db.reset();
}

void WatchedSelect::onTablesChanged(const QSet<QString> &tables)
{
    if (m_detached || !tables.intersects(m_readsTables))
        return;
    if (m_running) {
        // Several changes during one select lead to a single further pass.
        m_dirty = true;
        return;
    }
    launchDetached(_refresh(QPointer<WatchedSelect>(this)), QStringLiteral("Watched select"));
}

QCoro::Task<> WatchedSelect::_refresh(QPointer<WatchedSelect> self)
{
    if (!self || self->m_detached || self->m_running)
        co_return;
    self->m_running = true;
    do {
        // Cleared before the select starts, so a change noted while it runs is kept for the loop's
        // test.
        self->m_dirty = false;
        std::shared_ptr<AppDatabase> db = self->m_db.lock();
        if (!db)
            break;
        // Copied to locals, which outlive this object if it is deleted during the await.
        const QString sql = self->m_sql;
        const QVariantList values = self->m_values;
        QList<SqlRow> rows;
        std::exception_ptr failure;
        try {
            auto task = db->selectRows(sql, values);
            rows = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come before any use of the members, since the object may be gone after the await.
        if (!self)
            co_return;
        if (self->m_detached)
            break;
        // A failure leaves m_rows and m_deliveries as they were.
        if (failure) {
            const QString message = describeException(failure);
            qCWarning(lcDb).noquote() << "Watched select failed:" << message;
            Q_EMIT self->failed(message);
        } else {
            self->m_rows = rows;
            ++self->m_deliveries;
            // A connected slot may delete this object, hence the loop tests self first.
            Q_EMIT self->rowsDelivered(rows);
        }
    } while (self && self->m_dirty && !self->m_detached);
    if (self)
        self->m_running = false;
}

} // namespace norvash
