#pragma once
// What the phone remembers of its call recordings: which student a caller
// belongs to, and which detected recordings are already handled.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {
class Clock;
class SessionCoordinator;
}

namespace norvash::mobile {

class MobileStore;

// A call recording found on the phone (by the phone's own detection).
struct CallRecording {
    qint64 numericId = 0;
    QString sourceKey;
    QString fileStamp;
    QString path;

    // "<numericId>|<sourceKey>".
    QString identity() const;
    // "<path with / for \>|<fileStamp>".
    QString fileIdentity() const;
    bool operator==(const CallRecording &) const = default;
};

// The three keys that mark a recording handled: identity, source key and
// file identity.
QStringList callRecordingHandledKeys(const CallRecording &recording);

// Change-notifying; UI thread only. The two state keys are written whole on
// every change while an account with a database is open; a failing write
// reaches the caller.
class CallRecordingController final : public QObject {
    Q_OBJECT

public:
    static const QString studentByWhoKey;
    static const QString handledKey;

    CallRecordingController(SessionCoordinator &coordinator, MobileStore &store, Clock &clock,
                            QObject *parent = nullptr);

    // Newest first: found and not yet handled.
    const QList<CallRecording> &detected() const { return m_detected; }
    void setDetected(QList<CallRecording> detected);
    // In the order they were added.
    const QStringList &handledKeys() const { return m_handledKeys; }
    // File name to the recording whose import is under way.
    const QHash<QString, CallRecording> &pendingImports() const { return m_pendingImports; }
    void addPendingImport(const QString &fileName, const CallRecording &recording);
    const QMap<QString, QString> &studentByWho() const { return m_studentByWho; }

    // Remembers the caller of a call-recording file for a student of the
    // roster; nothing for none, a student not on the roster, or a name that
    // names no caller.
    QCoro::Task<> rememberStudentForFilename(QString fileName, std::optional<QString> studentId);
    // The student remembered for the file's caller while still on the roster.
    std::optional<QString> rememberedStudentIdForFilename(const QString &fileName) const;
    // Ends the import of a detected recording: handled marks it (and every
    // detected recording sharing one of its keys) done; otherwise it is
    // offered again at the front, once.
    QCoro::Task<> finishImport(std::optional<QString> fileName, bool handled);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> _callerOf(const QString &fileName) const;
    bool _onRoster(const QString &studentId) const;
    QCoro::Task<> _writeState(QString key, QString value);
    QCoro::Task<> _markHandled(CallRecording recording);

    SessionCoordinator &m_coordinator;
    MobileStore &m_store;
    Clock &m_clock;
    QList<CallRecording> m_detected;
    QStringList m_handledKeys;
    QHash<QString, CallRecording> m_pendingImports;
    QMap<QString, QString> m_studentByWho;
};

} // namespace norvash::mobile
