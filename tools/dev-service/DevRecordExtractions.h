#pragma once

#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QList>
#include <QObject>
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
//   name of three or more letters), the sentence as content and quote, the
//   first eight items of the record at most;
// - one "promises" candidate per sentence with "하기로" or "약속", made once,
//   the first three of the record at most.
// A record the account does not have is answered with 404; one whose body is
// blank gets a "failed" extraction with "empty_body". The job goes into the
// service's one job registry (`registerJob`) and is answered as done.
//
// The text read is the record's body, or for a counselling record without
// one, its session's text (DevSyncState::recordText).
//
// As the service does, a record whose text arrives by sync is extracted by
// the same rules without being asked, once the sync that brought it has been
// answered (`extractOnArrival`), unless it has an extraction that did not
// fail. That sync's answer already carries the extraction as "pending". A
// record deleted or emptied by then fails only that extraction: a failed job
// and extraction with "record_not_found" or "empty_body"; the sync is never
// affected. Edits of a text that was there
// already leave the extraction alone, so the evidence taken from the old
// body stays marked stale.
class DevRecordExtractions final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    // Registers a job of the account for the record and gives its id: done,
    // or failed with the error code when one is given.
    using RegisterJob = std::function<QString(const QString &purpose, const QString &recordId, const QString &userId,
                                              const std::optional<QString> &errorCode)>;

    // One extraction the service started by itself.
    struct Automatic {
        QString userId;
        QString recordId;
        QString jobId;
        // Why it failed; none when it was done or skipped.
        std::optional<QString> errorCode;
    };

    DevRecordExtractions(FakeService &service, DevSyncState &sync, Authenticate authenticate, RegisterJob registerJob,
                         std::function<QDateTime()> now);

    // Whether the service has its catalogue; switched off, extractions fail
    // with "config_missing" and GET "/catalog/config" finds none.
    bool catalogueAvailable() const { return m_catalogueAvailable; }
    void setCatalogueAvailable(bool available) { m_catalogueAvailable = available; }

    // Starts the extraction of a record whose body has just arrived, after
    // `arrivalDelayMs` on this thread's event loop; off (negative) unless set.
    void extractOnArrival(const QString &userId, const QString &recordId);
    void setArrivalDelayMs(int delayMs) { m_arrivalDelayMs = delayMs; }
    // The extractions started by arrival so far, oldest first.
    const QList<Automatic> &automatic() const { return m_automatic; }

    // The body split into trimmed, non-empty sentences: each ends after ".",
    // "!", "?" or "。" followed by a space or the end, or at a line break.
    static QStringList sentences(const QString &body);

private:
    struct Outcome {
        // None when the account has no such live record.
        std::optional<QString> jobId;
        std::optional<QString> errorCode;
    };
    FakeResponse extract(const QString &userId, const QString &recordId);
    Outcome run(const QString &userId, const QString &recordId);
    void extractArrived(const QString &userId, const QString &recordId);
    // The id of the record's one extraction, kept once it has one.
    QString extractionIdOf(const QString &userId, const QString &recordId) const;

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    RegisterJob m_registerJob;
    std::function<QDateTime()> m_now;
    bool m_catalogueAvailable = true;
    int m_arrivalDelayMs = 0;
    QList<Automatic> m_automatic;
    // The context of the extractions waiting to start: they go with it.
    QObject m_pending;
};

} // namespace norvash::fake
