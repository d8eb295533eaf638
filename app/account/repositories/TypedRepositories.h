#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "data/Transaction.h"
#include "domain/Entities.h"

#include <qcoro/qcorotask.h>

#include <optional>

// The twelve typed repositories: one thin object per table that pages and
// stores edit directly, turning a domain value into that table's column
// payload and leaving every rule to RepositorySet. Each is made by its
// RepositorySet and holds only the set. `all` gives live rows; `softDelete`
// is RepositorySet::softDelete.

namespace norvash {

class RepositorySet;

class TypedRepository {
public:
    explicit TypedRepository(RepositorySet &set) : m_set(set) { }
    virtual ~TypedRepository() = default;
    TypedRepository(const TypedRepository &) = delete;
    TypedRepository &operator=(const TypedRepository &) = delete;

protected:
    QCoro::Task<QList<LocalMirrorRow>> _all(QString table, bool includeDeleted, std::optional<Transaction> transaction);
    QCoro::Task<> _softDelete(QString table, QString id, bool notifyMutation, std::optional<Transaction> transaction);
    RepositorySet &m_set;
};

using OptionalTransaction = std::optional<Transaction>;

class ClassesRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(ClassEntity value, OptionalTransaction transaction = std::nullopt);
};

class StudentsRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(bool includeDeleted = false, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(StudentEntity value, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

class SchedulesRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(bool includeDeleted = false, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(ScheduleEntity value, OptionalTransaction transaction = std::nullopt);
    // Each schedule as put writes it, in list order (RepositorySet::putMany).
    QCoro::Task<> putMany(QList<ScheduleEntity> values, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

// Sessions are created by the compound operations and changed through
// RepositorySet::put.
class SessionsRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    // The session's record follows.
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

class RecordsRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    // Never changes record_no or revision_count, which only the service sets.
    QCoro::Task<QString> put(RecordEntity value, bool notifyMutation = true,
                             OptionalTransaction transaction = std::nullopt);
    // The record's sessions follow.
    QCoro::Task<> softDelete(QString id, bool notifyMutation = true, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> restore(QString id, OptionalTransaction transaction = std::nullopt);
};

class RecordStudentsRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(RecordStudentEntity value, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

class PromisesRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(PromiseEntity value, OptionalTransaction transaction = std::nullopt);
};

// Attachments reach the mirror from the service; the program only reads them.
class AttachmentsRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    // The record's attachments that are neither deleted nor purged.
    QCoro::Task<QList<LocalMirrorRow>> forRecord(QString recordId, OptionalTransaction transaction = std::nullopt);
};

class AttendanceRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    // Brings a soft-deleted mark with the same id back.
    QCoro::Task<QString> put(AttendanceEntity value, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

class TimetableRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(bool includeDeleted = false, OptionalTransaction transaction = std::nullopt);
    // Brings a soft-deleted slot with the same id back.
    QCoro::Task<QString> put(TimetableSlotEntity value, OptionalTransaction transaction = std::nullopt);
};

class MemosRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(MemoEntity value, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

class TodosRepository final : public TypedRepository {
public:
    using TypedRepository::TypedRepository;
    QCoro::Task<QList<LocalMirrorRow>> all(OptionalTransaction transaction = std::nullopt);
    QCoro::Task<QString> put(TodoEntity value, OptionalTransaction transaction = std::nullopt);
    QCoro::Task<> softDelete(QString id, OptionalTransaction transaction = std::nullopt);
};

} // namespace norvash
