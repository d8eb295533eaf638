#pragma once

#include "core/Json.h"
#include "data/SqlRow.h"

#include <QSet>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace norvash {

class AppDatabase;
class Table;

namespace detail {

// One running SQLite transaction. Typed writes made inside it note their
// tables here; watchers hear of them only after the commit.
struct TransactionState {
    bool finished = false;
    // Set when a joined unit failed: the whole transaction is undone even if
    // the outer unit caught the error, so no half of it is ever committed.
    std::exception_ptr doomedBy;
    QSet<QString> changedTables;
    // Run in order once the outermost transaction has committed; dropped on
    // rollback.
    std::vector<std::function<void()>> afterCommit;
};

// Marks, for as long as it lives, that the code of `state`'s unit is running
// on this thread (set around the unit's first call and around each resumption
// by one of its statements). A statement then issued on the AppDatabase itself
// while that transaction blocks it fails at once instead of waiting forever.
class RunningUnitScope {
public:
    explicit RunningUnitScope(const TransactionState *state);
    ~RunningUnitScope();
    RunningUnitScope(const RunningUnitScope &) = delete;
    RunningUnitScope &operator=(const RunningUnitScope &) = delete;
    // The innermost running unit on this thread, or null.
    static const TransactionState *current();

private:
    const TransactionState *m_previous;
};

} // namespace detail

// The handle a transaction's unit of work receives. Statements issued through
// it run inside the transaction; statements issued through the AppDatabase
// itself wait until the transaction has ended (so a unit must never await
// them: it would wait for itself; such a statement issued from the unit's own
// code fails at once with StateException). The handle fails every call once
// its transaction has ended.
class Transaction {
public:
    AppDatabase &database() const { return *m_db; }
    bool isActive() const { return !m_state->finished; }

    QCoro::Task<> runStatement(QString sql, QVariantList values = {}) const;
    QCoro::Task<QList<SqlRow>> selectRows(QString sql, QVariantList values = {}) const;
    QCoro::Task<SqlRow> selectOne(QString sql, QVariantList values = {}) const;
    QCoro::Task<std::optional<SqlRow>> selectOptional(QString sql, QVariantList values = {}) const;
    QCoro::Task<qint64> updateRows(QString sql, QVariantList values = {}) const;
    // As AppDatabase::runBatch, inside this transaction: a failing list undoes
    // the whole transaction (even when the unit catches the error).
    QCoro::Task<qint64> runBatch(QString sql, QList<QVariantList> valueLists) const;
    // As AppDatabase::selectMapped, inside this transaction (defined in
    // AppDatabase.h).
    template<typename T>
    QCoro::Task<QList<T>> selectMapped(QString sql, QVariantList values, RowMapper<T> mapper) const;
    template<typename T>
    QCoro::Task<QList<T>> selectByPosition(QString sql, QVariantList values, CursorMapper<T> mapper) const;

    QCoro::Task<std::optional<QString>> readState(QString key) const;
    QCoro::Task<> writeState(QString key, QString value) const;
    QCoro::Task<std::optional<Json>> readCache(QString key) const;
    QCoro::Task<> writeCache(QString key, Json value) const;

    // A transaction opened inside this one joins it: `unit` runs with this
    // same handle, and when it throws the whole outer transaction is undone
    // (the error still reaches the caller, who may handle it).
    template<typename Unit>
    auto transaction(Unit unit) const -> std::invoke_result_t<Unit, Transaction>;

    // A table's typed operations inside this transaction.
    Table on(const Table &table) const;

    // Calls `callback` on the UI thread after the outermost transaction has
    // committed, in registration order; never when it rolls back. A callback
    // that throws is logged and the others still run.
    void afterCommit(std::function<void()> callback) const;

private:
    friend class AppDatabase;
    friend class Table;
    Transaction(AppDatabase *db, std::shared_ptr<detail::TransactionState> state);
    void doom(std::exception_ptr error) const;

    AppDatabase *m_db;
    std::shared_ptr<detail::TransactionState> m_state;
};

template<typename Unit>
auto Transaction::transaction(Unit unit) const -> std::invoke_result_t<Unit, Transaction>
{
    using Result = typename std::invoke_result_t<Unit, Transaction>::value_type;
    const Transaction self = *this;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    try {
        auto task = unit(self);
        if constexpr (std::is_void_v<Result>) {
            co_await task;
            result.emplace(true);
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self.doom(failure);
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*result);
}

} // namespace norvash
