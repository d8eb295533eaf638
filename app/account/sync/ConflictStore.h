#pragma once

#include "account/repositories/MirrorValue.h"
#include "core/Json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

class ApiClient;
class RepositorySet;
class SessionCoordinator;

// How many sync conflicts the service holds open for the account, shown as a
// badge. Before it reports a count it acknowledges, silently, the voice
// session conflicts that only the recording pipeline caused.
class ConflictStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConflictStore)

public:
    // The repository set of the current account scope; null without one.
    using CurrentRepositories = std::function<RepositorySet *()>;

    // Examines the repository set of the coordinator's current account scope.
    ConflictStore(ApiClient &client, SessionCoordinator &coordinator, QObject *parent = nullptr);
    ConflictStore(ApiClient &client, CurrentRepositories currentRepositories, QObject *parent = nullptr);

    // The number of open conflicts last received; 0 before the first one.
    qint64 count() const { return m_count; }

    // Fetches the count (acknowledging pipeline-only session conflicts first
    // when there are any) and emits `changed`. Never fails: an error leaves
    // the listeners unnotified.
    QCoro::Task<> refresh();

    QCoro::Task<> _acknowledgePipelineOnlySessionConflicts();

Q_SIGNALS:
    void changed();

private:
    ApiClient &m_client;
    CurrentRepositories m_currentRepositories;
    qint64 m_count = 0;
};

// The session fields compared between two versions of a conflict, in order.
const QStringList &_conflictComparedSessionFields();
// The fields the recording pipeline fills; only these may differ.
const QStringList &_conflictPipelineFields();

// A losing payload object as payload values: texts stay texts, so that a
// date-time in it is compared as text (see _sameConflictValue).
MirrorPayload _conflictPayloadFromJson(const Json &object);

// Whether a voice session's two versions differ only in pipeline fields, and
// in at least one of them.
bool _pipelineOnlySessionConflict(const MirrorPayload &losing, const MirrorPayload &local);

// Whether a value of the losing version (a) equals one of the local version
// (b): date-times by UTC instant whether text or date-time, lists element by
// element in order.
bool _sameConflictValue(const MirrorValue &a, const MirrorValue &b);

} // namespace norvash
