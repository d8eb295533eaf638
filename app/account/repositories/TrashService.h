#pragma once

#include "core/Errors.h"
#include "domain/EntityEnums.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class Clock;
class RepositorySet;

// One line of the trash list.
struct TrashEntry {
    // "records", "sessions", "schedules" or "memos".
    QString table;
    QString id;
    QString title;
    QDateTime deletedAt;
    // "상담 기록" for a record that has a counselling session.
    std::optional<QString> label;
    // Records only: the kind whose wire name the row holds.
    std::optional<RecordKind> kind;
    // Records only.
    std::optional<QDateTime> occurredAt;
    // Records only: the linked students' names, in link order.
    QStringList studentNames;

    // The label, else the table's Korean name ("기록", "상담 일정", ...).
    QString displayType() const;
};

// Restoring a row whose retention period is over.
class TrashExpiredException : public Exception {
public:
    TrashExpiredException();
};

// The trash of one account: lists soft-deleted records, counselling sessions,
// schedules and memos, restores them within the retention period, and removes
// them for good once their deletion has reached the service. Built for each
// use; the referenced objects must outlive it.
class TrashService final {
public:
    TrashService(RepositorySet &repositories, int retentionDays, Clock &clock);

    // Newest deletion first. A session that belongs to a record is shown
    // through its record.
    QCoro::Task<QList<TrashEntry>> entries();
    // True while `now` is before the deletion time plus the retention period.
    bool canRestore(const TrashEntry &entry, const QDateTime &now) const;
    // TrashExpiredException past the retention period; otherwise the row (and
    // its session or record) live again.
    QCoro::Task<> restore(TrashEntry entry);
    // Removes the row with the rows that hang on it from this computer only,
    // then its managed files. Gives the number of database rows removed (0
    // when the row is already gone). StateException while the deletion, or
    // for a record anything under it, has not been synced.
    QCoro::Task<int> permanentlyDelete(TrashEntry entry);

private:
    RepositorySet &m_repositories;
    int m_retentionDays;
    Clock &m_clock;
};

} // namespace norvash
