/*
 * Forwards the calls made on a transaction handle to AppDatabase, adding the shared state that
 * ties each one to its transaction. Copies of a handle share that state, so a callback registered
 * or an error recorded through one copy is there for the others. RunningUnitScope works beside
 * this: it keeps, for each thread, a pointer to the state whose unit is running code at the
 * moment.
 */
#include "data/Transaction.h"

#include "data/AppDatabase.h"

namespace norvash {

namespace detail {

namespace {
// Does not own the state; null while no scope is alive on the thread.
thread_local const TransactionState *t_runningUnit = nullptr;
}

RunningUnitScope::RunningUnitScope(const TransactionState *state)
    : m_previous(t_runningUnit)
{
    t_runningUnit = state;
}

// Puts back what the constructor found, so scopes nest: A, then B inside it, reads B, then A
// again, then null. Scopes must therefore end in reverse order, on the thread where they began.
RunningUnitScope::~RunningUnitScope()
{
    t_runningUnit = m_previous;
}

const TransactionState *RunningUnitScope::current()
{
    return t_runningUnit;
}

} // namespace detail

Transaction::Transaction(AppDatabase *db, std::shared_ptr<detail::TransactionState> state)
    : m_db(db)
    , m_state(std::move(state))
{
}

void Transaction::doom(std::exception_ptr error) const
{
    // The first error is kept; later ones do not replace it.
    if (!m_state->doomedBy)
        m_state->doomedBy = std::move(error);
}

QCoro::Task<> Transaction::runStatement(QString sql, QVariantList values) const
{
    return m_db->_runStatement(m_state, std::move(sql), std::move(values));
}

QCoro::Task<QList<SqlRow>> Transaction::selectRows(QString sql, QVariantList values) const
{
    return m_db->_selectRows(m_state, std::move(sql), std::move(values));
}

QCoro::Task<SqlRow> Transaction::selectOne(QString sql, QVariantList values) const
{
    return m_db->_selectOne(m_state, std::move(sql), std::move(values));
}

QCoro::Task<std::optional<SqlRow>> Transaction::selectOptional(QString sql, QVariantList values) const
{
    return m_db->_selectOptional(m_state, std::move(sql), std::move(values));
}

QCoro::Task<qint64> Transaction::updateRows(QString sql, QVariantList values) const
{
    return m_db->_updateRows(m_state, std::move(sql), std::move(values));
}

QCoro::Task<qint64> Transaction::runBatch(QString sql, QList<QVariantList> valueLists) const
{
    return m_db->_runBatch(m_state, std::move(sql), std::move(valueLists));
}

QCoro::Task<std::optional<QString>> Transaction::readState(QString key) const
{
    return m_db->_readState(m_state, std::move(key));
}

QCoro::Task<> Transaction::writeState(QString key, QString value) const
{
    return m_db->_writeState(m_state, std::move(key), std::move(value));
}

QCoro::Task<std::optional<Json>> Transaction::readCache(QString key) const
{
    return m_db->_readCache(m_state, std::move(key));
}

QCoro::Task<> Transaction::writeCache(QString key, Json value) const
{
    return m_db->_writeCache(m_state, std::move(key), std::move(value));
}

void Transaction::afterCommit(std::function<void()> callback) const
{
    // Only stored here, so whatever the callback captures stays alive as long as the state holds
    // it.
    m_state->afterCommit.push_back(std::move(callback));
}

Table Transaction::on(const Table &table) const
{
    // Throws ArgumentException when the table belongs to another database.
    return table.in(*this);
}

} // namespace norvash
