/*
 * Derives repeatable ids by hashing a name within a fixed UUID namespace.
 */
#include "domain/EntityIds.h"

#include <QUuid>

namespace norvash {

QString derivedEntityId(const QString &name)
{
    // Changing this namespace or the form of a name changes the resulting ids, so they no longer
    // match those derived before.
    static const QUuid entityNamespace(QStringLiteral("7a823320-7ef7-5140-85dd-47d4b961b56c"));
    return QUuid::createUuidV5(entityNamespace, name).toString(QUuid::WithoutBraces);
}

QString textRecoverySessionId(const QString &recordingSessionId)
{
    return derivedEntityId(QString(u"recording-manual-entry:" + recordingSessionId.toLower()));
}

QString attendanceRowId(const QString &userId, const QString &studentId, QDate date)
{
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    // User "u1", student "s1" and 5 March 2024 give "u1:s1:2024-3-5".
    const QString name =
        QStringLiteral("%1:%2:%3-%4-%5").arg(userId, studentId).arg(date.year()).arg(date.month()).arg(date.day());
    return QUuid::createUuidV5(urlNamespace, name).toString(QUuid::WithoutBraces);
}

} // namespace norvash
