/*
 * Tracks detected call recordings through import and remembers which student goes with the caller
 * name read from a recording's file name. A recording waits under its file name while being
 * imported; finishImport then either records it as handled or puts it back in the detected list.
 * Handled keys and the caller-to-student map are held in memory and written as JSON to the
 * signed-in account's database. Listeners learn of updates through the changed signal.
 */
#include "mobile/services/CallRecordingController.h"

#include "account/session/SessionCoordinator.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "data/AppDatabase.h"
#include "domain/calls/CallRecordingFilename.h"
#include "mobile/state/MobileStore.h"

#include <QPointer>

#include <algorithm>

namespace norvash::mobile {

QString CallRecording::identity() const
{
    return QString::number(numericId) + u'|' + sourceKey;
}

QString CallRecording::fileIdentity() const
{
    // Both slash styles give one identity: "C:\rec\a.m4a" and "C:/rec/a.m4a" with stamp "s1" both
    // become "C:/rec/a.m4a|s1".
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    return slashed + u'|' + fileStamp;
}

// Matching one of these three is enough for _markHandled to drop a detected entry, so a recording
// listed under another numeric id is still recognised by its source key or file.
QStringList callRecordingHandledKeys(const CallRecording &recording)
{
    return {recording.identity(), recording.sourceKey, recording.fileIdentity()};
}

// Saved state is found by these strings, so changing one leaves what was stored under it unread.
const QString CallRecordingController::studentByWhoKey = QStringLiteral("call_recording_student_by_who");
const QString CallRecordingController::handledKey = QStringLiteral("call_recording_detection_handled");

CallRecordingController::CallRecordingController(SessionCoordinator &coordinator, MobileStore &store, Clock &clock,
                                                 QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_store(store)
    , m_clock(clock)
{
}

void CallRecordingController::setDetected(QList<CallRecording> detected)
{
    m_detected = std::move(detected);
    Q_EMIT changed();
}

void CallRecordingController::addPendingImport(const QString &fileName, const CallRecording &recording)
{
    // The file name is how finishImport finds the recording again, so the same name must be passed
    // there.
    m_pendingImports.insert(fileName, recording);
    Q_EMIT changed();
}

std::optional<QString> CallRecordingController::_callerOf(const QString &fileName) const
{
    return parseCallRecordingFilename(fileName, m_clock.now()).who;
}

bool CallRecordingController::_onRoster(const QString &studentId) const
{
    const QList<Student> &students = m_store.students();
    return std::any_of(students.begin(), students.end(), [&](const Student &student) { return student.id == studentId; });
}

QCoro::Task<> CallRecordingController::_writeState(QString key, QString value)
{
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    // The shared pointer keeps the database alive across the write even if the account scope
    // changes meanwhile. With no account open the value is not stored, and only the in-memory
    // state has it.
    const std::shared_ptr<AppDatabase> database = scope ? scope->sharedDatabase() : nullptr;
    if (!database)
        co_return;
    auto writing = database->writeState(std::move(key), std::move(value));
    co_await writing;
}

QCoro::Task<> CallRecordingController::rememberStudentForFilename(QString fileName, std::optional<QString> studentId)
{
    if (!studentId || !_onRoster(*studentId))
        co_return;
    const std::optional<QString> who = _callerOf(fileName);
    if (!who)
        co_return;
    m_studentByWho.insert(*who, *studentId);
    // The whole map is written each time as one object from caller to student id, such as {"Kim":
    // "s1"}.
    Json map = Json::object();
    for (auto it = m_studentByWho.cbegin(); it != m_studentByWho.cend(); ++it)
        map[json::toStd(it.key())] = json::toStd(it.value());
    // The controller may be destroyed during the write, so no member is touched afterwards unless
    // this pointer still holds.
    QPointer<CallRecordingController> self(this);
    auto writing = _writeState(studentByWhoKey, json::dumpString(map));
    co_await writing;
    if (self)
        Q_EMIT changed();
}

std::optional<QString> CallRecordingController::rememberedStudentIdForFilename(const QString &fileName) const
{
    const std::optional<QString> who = _callerOf(fileName);
    if (!who)
        return std::nullopt;
    const auto found = m_studentByWho.constFind(*who);
    // The roster is checked again on reading, since a remembered student may have left it; the
    // entry itself stays in the map.
    if (found == m_studentByWho.constEnd() || !_onRoster(*found))
        return std::nullopt;
    return *found;
}

QCoro::Task<> CallRecordingController::_markHandled(CallRecording recording)
{
    const QStringList keys = callRecordingHandledKeys(recording);
    for (const QString &key : keys) {
        // Skipping known keys keeps the stored list free of repeats when a recording is handled
        // twice.
        if (!m_handledKeys.contains(key))
            m_handledKeys.append(key);
    }
    QList<CallRecording> remaining;
    for (const CallRecording &detected : std::as_const(m_detected)) {
        if (!keys.contains(detected.identity()) && !keys.contains(detected.sourceKey)
            && !keys.contains(detected.fileIdentity()))
            remaining.append(detected);
    }
    m_detected = std::move(remaining);
    Json handled = Json::array();
    for (const QString &key : std::as_const(m_handledKeys))
        handled.push_back(json::toStd(key));
    QPointer<CallRecordingController> self(this);
    auto writing = _writeState(handledKey, json::dumpString(handled));
    co_await writing;
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> CallRecordingController::finishImport(std::optional<QString> fileName, bool handled)
{
    if (!fileName)
        co_return;
    const auto pending = m_pendingImports.constFind(*fileName);
    if (pending == m_pendingImports.constEnd())
        co_return;
    // Copied before the erase, which invalidates the iterator. The entry is gone before the first
    // await, so a second call for the same name meanwhile finds nothing.
    const CallRecording recording = *pending;
    m_pendingImports.erase(pending);
    if (handled) {
        auto marking = _markHandled(recording);
        co_await marking;
        co_return;
    }
    const QString identity = recording.identity();
    // An import that was not handled returns to the front, so A joins [B] as [A, B]. If a
    // recording with the same identity is already listed, the list stays as it is.
    if (std::any_of(m_detected.begin(), m_detected.end(),
                    [&](const CallRecording &detected) { return detected.identity() == identity; }))
        co_return;
    QList<CallRecording> detected{recording};
    detected.append(m_detected);
    m_detected = std::move(detected);
    Q_EMIT changed();
}

} // namespace norvash::mobile
