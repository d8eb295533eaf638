#pragma once

#include "core/Errors.h"
#include "domain/EntityEnums.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

class Clock;
class RepositorySet;
class Transaction;
struct LocalMirrorRow;

// A counselling record must keep a primary student.
class CounselPrimaryStudentRequiredException : public Exception {
public:
    CounselPrimaryStudentRequiredException();
};

// A student to link to a new memo.
struct MemoStudentLink {
    QString studentId;
    RecordStudentRole role = RecordStudentRole::mentioned;
};

// The named options of ObservationMemoService::createMemo.
struct MemoCreateOptions {
    RecordCaptureSource captureSource = RecordCaptureSource::typed;
    // None: now.
    std::optional<QDateTime> occurredAt;
    // None: the students named in the text are linked.
    std::optional<QList<MemoStudentLink>> studentLinks;
};

// The teacher's short memos about students, written as observation records,
// and the student links of any record kept consistent with its primary
// student (and, for counselling records, with the student of its sessions).
// Keeps no state: build one over the current account's repository set when
// needed. Every change of several rows runs in one database transaction.
class ObservationMemoService final {
public:
    using UuidGenerator = std::function<QString()>;

    // `newUuid` empty: random UUID v4 texts.
    ObservationMemoService(RepositorySet &repositories, Clock &clock, UuidGenerator newUuid = {});

    using CreateOptions = MemoCreateOptions;
    // The new record's id.
    QCoro::Task<QString> createMemo(QString text, CreateOptions options = {});
    QCoro::Task<> updateMemo(QString recordId, QString text, QSet<QString> addedStudentIds,
                             QSet<QString> removedStudentIds);
    QCoro::Task<> deleteMemo(QString recordId);
    // The id of the student's live link.
    QCoro::Task<QString> addStudentLink(QString recordId, QString studentId, bool makePrimary);
    QCoro::Task<> removeStudentLink(QString recordId, QString studentId,
                                    std::optional<QString> replacementPrimaryStudentId = std::nullopt);
    // The timetable period during which `time` falls, or none.
    QCoro::Task<std::optional<int>> periodFor(QDateTime time);

    // Minutes of the day at the start and end of "9:00~9:50" or
    // "09:00 - 09:50"; none unless the end is after the start.
    static std::optional<std::pair<int, int>> _parseTimeRange(const QString &text);
    static QList<MemoStudentLink> _normalizeTeacherLinks(const QList<MemoStudentLink> &links);

private:
    QString _newUuid() const;
    QCoro::Task<QList<MemoStudentLink>> _autoLinks(QString text);
    QCoro::Task<QList<LocalMirrorRow>> _activeLinks(QString recordId, std::optional<Transaction> transaction);
    QCoro::Task<std::optional<int>> _periodFor(QDateTime time, std::optional<Transaction> transaction);
    QCoro::Task<> _setPrimaryStudent(QString recordId, std::optional<QString> studentId, Transaction transaction);
    QCoro::Task<> _makePrimary(QString recordId, QString linkId, QList<LocalMirrorRow> links);

    RepositorySet &m_repositories;
    Clock &m_clock;
    UuidGenerator m_newUuid;
};

} // namespace norvash
