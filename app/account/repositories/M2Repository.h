#pragma once

#include "account/repositories/M2EvidenceView.h"
#include "api/CatalogConfig.h"
#include "api/EvidenceItemDto.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace norvash {

class ApiClient;
class AppDatabase;
class RepositorySet;
class SqlCursor;
class SyncEngine;

// One record's AI extraction.
struct M2ExtractionView {
    QString id;
    // "done" when finished; other values while it runs or after it failed.
    QString status;
    std::optional<QString> summary;
    QStringList domains;
    bool riskFlag = false;
    std::optional<QString> errorCode;
};

// An evidence action that needs the service was asked for while offline.
class M2OfflineException : public Exception {
public:
    M2OfflineException();
};

// The evidence feature's repository: reads the mirrored extractions and
// evidence items, keeps the service's catalogue configuration cached in the
// account database, and carries out the teacher's evidence actions. It holds
// nothing of its own, so pages make one whenever they need it; the objects it
// is built from belong to the account scope and must outlive it.
class M2Repository final {
public:
    static constexpr const char *catalogCacheKey = "m2.catalog_config";

    M2Repository(ApiClient &client, std::shared_ptr<AppDatabase> database, RepositorySet &repositories,
                 SyncEngine *syncEngine = nullptr);

    // Live items of live students and records, by the record's time, then id.
    QCoro::Task<QList<M2EvidenceView>> evidenceForRecord(QString recordId);
    QCoro::Task<QList<M2EvidenceView>> evidenceForStudent(QString studentId);
    QCoro::Task<QList<M2EvidenceView>> allEvidence();
    // The item by its id when allEvidence lists it, else none: one row read
    // by the primary key, not the whole list.
    QCoro::Task<std::optional<M2EvidenceView>> evidenceById(QString evidenceId);
    // The shared evidence query. `condition` is a fixed text of the program on
    // the evidence row (alias e) with "?" for each of `arguments`; empty: none.
    QCoro::Task<QList<M2EvidenceView>> _evidence(QString condition, QVariantList arguments);

    QCoro::Task<std::optional<M2ExtractionView>> extractionForRecord(QString recordId);
    // Items awaiting review whose record is live, whatever their student's state.
    QCoro::Task<int> pendingEvidenceCount();
    // Records of the student's reviewed items, by the corrected domain and
    // valence when given; the records' own state plays no part.
    QCoro::Task<QSet<QString>> studentEvidenceRecordIds(QString studentId, std::optional<QString> domain = std::nullopt,
                                                        std::optional<QString> valence = std::nullopt);

    QCoro::Task<std::optional<CatalogConfig>> cachedCatalogConfig();
    // The service's catalogue, written to the cache when it changed. Calls for
    // one database share one request. Without `refresh`, or when the request
    // or the cache write fails, the value cached before.
    QCoro::Task<std::optional<CatalogConfig>> loadCatalogConfig(bool refresh = true);

    // False while the sync engine is offline, in error, stopped or failed
    // its first pass; true without an engine.
    bool isOnline() const;
    // The account's sync engine, when it has one.
    SyncEngine *syncEngine() const { return m_syncEngine; }

    // Sends the teacher's review and merges the service's item into the
    // mirror. A version conflict merges the service's current item and is
    // then rethrown as it came.
    QCoro::Task<EvidenceItemDto> reviewEvidence(M2EvidenceView evidence, QString reviewState,
                                                bool includeTeacherOverride = false,
                                                std::optional<Json> teacherOverride = std::nullopt);
    // Asks the service to extract the record again and then pulls the result.
    QCoro::Task<> retryExtraction(QString recordId);
    // Makes the finished AI summary the record's summary (works offline).
    QCoro::Task<> adoptAiSummary(QString recordId);

    // Readers of stored values; each runs on the database thread too.
    // A date-time, integer seconds or ISO text, in local time; anything else
    // throws FormatException "Invalid datetime: <value>".
    static QDateTime _dateTime(const QVariant &value);
    // True only for boolean true and integer 1.
    static bool _bool(const QVariant &value);
    // A list's text items; a stored JSON list's text items; else empty.
    static QStringList _stringList(const QVariant &value);
    // A map as it is; a stored JSON object (other text: the empty object);
    // else none.
    static std::optional<Json> _jsonMap(const QVariant &value);
    // One row of the evidence statement, read by position.
    static M2EvidenceView _viewFromCursor(const SqlCursor &row);

private:
    // Whether the account this repository belongs to has closed: its client
    // gone or closed, or its database closed.
    bool _isAccountClosed() const;

    ApiClient &m_client;
    // Follows m_client from construction on: a load that outlives its account
    // (a sign-out or the program's end while a page still loads) must not
    // reach a client already destroyed.
    QPointer<ApiClient> m_clientAlive;
    std::shared_ptr<AppDatabase> m_db;
    RepositorySet &m_repositories;
    SyncEngine *m_syncEngine;
};

} // namespace norvash
