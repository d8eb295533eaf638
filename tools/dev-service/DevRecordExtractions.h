#pragma once

#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// POST "/records/{id}/extract": the service's AI extraction of a record,
// made here at once and by fixed rules so that it reads the same every time.
// The results are service rows that the next sync pull carries:
// - one "record_extractions" row per record (a new request rewrites it):
//   "skipped" for a body under 20 characters, "failed" with "config_missing"
//   while the catalogue is switched off, else "done" with the body's first two
//   sentences as the summary and the domains whose keywords the body holds;
// - for each linked student, one "evidence_items" row ("pending") per body
//   sentence that names the student (the full name, or the given name of a
//   name of three or more letters), the sentence as content and quote;
// - one "promises" candidate per sentence with "하기로" or "약속", made once.
// A record the account does not have is answered with 404. The job goes into
// the service's one job registry (`registerJob`) and is answered as done.
class DevRecordExtractions final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    // Adds a finished job of that purpose for the record and gives its id.
    // Registers a finished job of the account; gives its id.
    using RegisterJob = std::function<QString(const QString &purpose, const QString &recordId, const QString &userId)>;

    DevRecordExtractions(FakeService &service, DevSyncState &sync, Authenticate authenticate, RegisterJob registerJob,
                         std::function<QDateTime()> now);

    // Whether the service has its catalogue; switched off, extractions fail
    // with "config_missing" and GET "/catalog/config" finds none.
    bool catalogueAvailable() const { return m_catalogueAvailable; }
    void setCatalogueAvailable(bool available) { m_catalogueAvailable = available; }

    // The body split into trimmed, non-empty sentences: each ends after ".",
    // "!", "?" or "。" followed by a space or the end, or at a line break.
    static QStringList sentences(const QString &body);

private:
    FakeResponse extract(const QString &userId, const QString &recordId);

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    RegisterJob m_registerJob;
    std::function<QDateTime()> m_now;
    bool m_catalogueAvailable = true;
};

} // namespace norvash::fake
