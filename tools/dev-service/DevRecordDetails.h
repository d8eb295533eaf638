#pragma once

#include "DevRoutes.h"
#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// A record as the service holds it, and the marking of a document as a
// student's work:
// - GET "/records/{id}": the record's "id", "kind", "occurred_at",
//   "academic_year", "body" and, when set, "student_work";
// - PUT "/records/{id}/student-work": {"work_type"} of "peer_eval",
//   "self_eval", "class_output", "reflection", "book_report" or "other"
//   (422 otherwise), only for a document (409 "not_document"); answers the
//   marking;
// - DELETE "/records/{id}/student-work": removes the marking, 204 also when
//   there is none.
// Each answers 404 for a record the account does not have.
class DevRecordDetails final {
public:
    using Now = std::function<QDateTime()>;

    DevRecordDetails(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now);

    // The record's marking as the routes answer it, or none.
    std::optional<Json> studentWork(const QString &userId, const QString &recordId) const;

private:
    FakeResponse detail(const QString &userId, const QString &recordId) const;
    FakeResponse putWork(const QString &userId, const QString &recordId, const FakeRequest &request);
    FakeResponse deleteWork(const QString &userId, const QString &recordId);
    std::optional<Json> liveRecord(const QString &userId, const QString &recordId) const;

    DevSyncState &m_sync;
    DevAuthenticate m_authenticate;
    Now m_now;
    // By user id, then record id.
    QHash<QString, QHash<QString, Json>> m_work;
};

} // namespace norvash::fake
