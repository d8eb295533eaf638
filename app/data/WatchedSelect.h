#pragma once

#include "data/SqlRow.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

class AppDatabase;

// A select that delivers its rows now and again after every typed write (made
// through the same AppDatabase) to a table it reads. Writes that land while a
// query runs are folded into one more delivery. Raw statements do not
// re-deliver. Made by AppDatabase::watchSelect or Table::watch; deleting it,
// or closing the database, ends it.
class WatchedSelect final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WatchedSelect)

public:
    ~WatchedSelect() override;

    const QList<SqlRow> &rows() const { return m_rows; }
    bool hasDelivered() const { return m_deliveries > 0; }
    int deliveryCount() const { return m_deliveries; }
    const QSet<QString> &readsTables() const { return m_readsTables; }
    bool isActive() const { return !m_detached; }

Q_SIGNALS:
    void rowsDelivered(const QList<norvash::SqlRow> &rows);
    void failed(const QString &message);

private:
    friend class AppDatabase;
    WatchedSelect(std::weak_ptr<AppDatabase> db, QString sql, QVariantList values, QSet<QString> readsTables);
    void onTablesChanged(const QSet<QString> &tables);
    void _start();
    void _detach();
    static QCoro::Task<> _refresh(QPointer<WatchedSelect> self);

    std::weak_ptr<AppDatabase> m_db;
    QString m_sql;
    QVariantList m_values;
    QSet<QString> m_readsTables;
    QList<SqlRow> m_rows;
    int m_deliveries = 0;
    bool m_running = false;
    bool m_dirty = false;
    bool m_detached = false;
};

} // namespace norvash
