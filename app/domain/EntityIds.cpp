#include "domain/EntityIds.h"

#include <QUuid>

namespace norvash {

QString derivedEntityId(const QString &name)
{
    static const QUuid entityNamespace(QStringLiteral("7a823320-7ef7-5140-85dd-47d4b961b56c"));
    return QUuid::createUuidV5(entityNamespace, name).toString(QUuid::WithoutBraces);
}

QString textRecoverySessionId(const QString &recordingSessionId)
{
    return derivedEntityId(QString(u"recording-manual-entry:" + recordingSessionId.toLower()));
}

} // namespace norvash
