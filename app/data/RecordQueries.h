#pragma once

#include "data/RecordQueryItems.h"
#include "data/SqlRow.h"
#include "domain/EntityEnums.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace norvash {

class AppDatabase;

// The read side of the account database for pages and stores: record lists
// with their per-record details, search, promises and statistics. It only
// reads, keeps no cache, and is cheap to make; make one whenever needed.
//
// A list runs one records statement and then, for every slice of up to 400
// record ids, seven detail statements joined in memory, so the number of
// statements never depends on per-row work. Every value reaches SQL as a bound
// parameter. Nothing is caught: a database error or a stored value that cannot
// be read (a damaged date-time, an ai_fields text that is not a JSON object)
// fails the whole operation rather than dropping the row.
//
// A running operation keeps what it needs alive, so the object itself may go
// away before its tasks finish.
class RecordQueries final {
public:
    using KindSet = std::set<RecordKind>;
    // Sees each statement as it is issued, with its bound values.
    using StatementObserver = std::function<void(const QString &sql, const QVariantList &values)>;
    // Whether search may use the full-text index; the database's answer by
    // default.
    using FtsAvailability = std::function<QCoro::Task<bool>()>;

    static constexpr int kSliceSize = 400;

    explicit RecordQueries(std::shared_ptr<AppDatabase> db);

    void setStatementObserver(StatementObserver observer);
    void setFtsAvailability(FtsAvailability availability);

    // Null or empty kinds: every kind.
    QCoro::Task<QList<RecordQueryItem>> allRecords(std::optional<KindSet> kinds = std::nullopt) const;
    // Null when the record is missing or deleted.
    QCoro::Task<std::optional<RecordQueryItem>> recordById(QString recordId) const;
    // The newest `limit` live records, of the given kinds only when given.
    QCoro::Task<QList<RecordQueryItem>> recentRecords(int limit = 3, std::optional<KindSet> kinds = std::nullopt) const;
    // Live records with no link to a live student.
    QCoro::Task<QList<RecordQueryItem>> unassignedRecords() const;
    QCoro::Task<qint64> unassignedRecordCount() const;
    QCoro::Task<QList<RecordQueryItem>> pendingEvidenceRecords() const;
    QCoro::Task<QList<RecordQueryItem>> pendingEvidenceRecordsForStudent(QString studentId) const;
    // With a body length, each body is read from its first character that is
    // not white space and only that many characters of it (bodyCut marks a
    // longer one), for lists that show a body's start.
    QCoro::Task<QList<RecordQueryItem>> studentTimeline(QString studentId,
                                                        std::optional<KindSet> kinds = std::nullopt,
                                                        int bodyLength = 0) const;
    // How many records the timeline lists and the earliest one's time.
    QCoro::Task<StudentTimelineCount> studentTimelineCount(QString studentId) const;
    // Records with a behaviour or school-life counselling topic.
    QCoro::Task<QList<RecordQueryItem>> studentGuidanceTimeline(QString studentId) const;
    // A blank query lists every live record. Three or more code points use the
    // full-text index when it is available, fewer use LIKE; student names are
    // always matched with LIKE. The query is always literal text.
    QCoro::Task<QList<RecordQueryItem>> searchRecords(QString query, bool includeRecordNo = false) const;

    // Live promises of no record or of a live record; undated ones last.
    QCoro::Task<QList<PromiseQueryItem>> allPromises() const;
    QCoro::Task<QList<PromiseQueryItem>> promisesForStudent(QString studentId) const;
    QCoro::Task<QList<PromiseQueryItem>> promisesForRecord(QString recordId) const;

    // Students without linked records or evidence have no entry
    // (StudentRecordStats::zero()).
    QCoro::Task<QMap<QString, StudentRecordStats>> studentRecordStats() const;
    QCoro::Task<StorageStats> storageStats() const;

private:
    // Consecutive slices of at most kSliceSize ids, in order.
    static QList<QStringList> _chunks(const QStringList &ids);
    // Backslash, "%" and "_" escaped for LIKE ... ESCAPE '\'.
    static QString _escapeLike(const QString &text);

    struct Context {
        std::shared_ptr<AppDatabase> db;
        StatementObserver observer;
        FtsAvailability ftsAvailability;
    };
    using ContextPtr = std::shared_ptr<const Context>;

    static QCoro::Task<QList<SqlRow>> _select(ContextPtr context, QString sql, QVariantList values);
    // A select whose rows become values on the database's thread (the mapper
    // is pure and thread-safe); for the statements that read many rows.
    template<typename T>
    static QCoro::Task<QList<T>> _mapped(ContextPtr context, QString sql, QVariantList values, RowMapper<T> mapper);
    // The same, reading each row by position.
    template<typename T>
    static QCoro::Task<QList<T>> _positioned(ContextPtr context, QString sql, QVariantList values,
                                             CursorMapper<T> mapper);
    // The statement selects kRecordColumns (in the source) or columns in
    // their places; the mapper reads such a row, recordItemFrom when none is
    // given.
    static QCoro::Task<QList<RecordQueryItem>> _records(ContextPtr context, QString sql, QVariantList values = {},
                                                        CursorMapper<RecordQueryItem> mapper = {});
    static QCoro::Task<std::optional<RecordQueryItem>> _recordById(ContextPtr context, QString recordId);
    static QCoro::Task<qint64> _unassignedRecordCount(ContextPtr context);
    static QCoro::Task<StudentTimelineCount> _studentTimelineCount(ContextPtr context, QString studentId);
    static QCoro::Task<QList<RecordQueryItem>> _searchRecords(ContextPtr context, QString query, bool includeRecordNo);
    static QCoro::Task<QList<PromiseQueryItem>> _promises(ContextPtr context);
    static QCoro::Task<QList<PromiseQueryItem>> _promisesWhere(ContextPtr context, bool byStudent, QString value);
    static QCoro::Task<QMap<QString, StudentRecordStats>> _studentRecordStats(ContextPtr context);
    static QCoro::Task<StorageStats> _storageStats(ContextPtr context);

    // Copy on write: a running operation keeps the settings it started with.
    std::shared_ptr<Context> m_context;
};

} // namespace norvash
