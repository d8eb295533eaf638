/*
 * Reads evidence items and extractions from the account database, keeps the catalogue
 * configuration cached there, and carries out the teacher's actions on them. The evidence lists go
 * through _evidence, which puts shared columns and order around one of two FROM texts, and its
 * rows are decoded by _viewFromCursor. What the service answers to a review is merged into the
 * mirror through RepositorySet, so later reads find it there. Actions that need the service test
 * isOnline before sending, while adoptAiSummary writes locally and leaves the upload to the sync
 * engine.
 */
#include "account/repositories/M2Repository.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/EvidenceVersionConflict.h"
#include "core/Async.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "data/ColumnConverters.h"
#include "data/DateTimeValue.h"
#include "data/SqlConnection.h"
#include "data/StoredValues.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcEvidence, "norvash.evidence")

namespace norvash {

namespace {

// The view's columns, in the order _viewFromCursor reads them.
const QString kEvidenceColumns = QStringLiteral(
    "SELECT e.id, e.record_id, e.student_id, s.name, e.domain, e.valence, e.competency, e.content, e.quote, "
    "e.teacher_override, e.source_grade, e.evidentiality, e.setting, e.impact, e.teacher_response, e.antecedent, "
    "e.consequence, e.behavior_category, e.severity, e.review_state, e.stale, e.version, e.occurred_at, "
    "r.occurred_at ");
// A record's or a student's items: the condition picks them by an evidence
// index and the few found are sorted.
const QString kEvidenceWhere = QStringLiteral(
    "FROM evidence_items e "
    "JOIN students s ON s.id = e.student_id AND s.deleted_at IS NULL "
    "JOIN records r ON r.id = e.record_id AND r.deleted_at IS NULL "
    "WHERE e.deleted_at IS NULL AND e.purged = 0");
// Every item: the live records are walked in time order by their timeline
// index and each one's items found by record, so only the items of records
// with the same time are sorted (by id). Sorting the whole list instead would
// copy every row of it into a sorter first.
const QString kAllEvidence = QStringLiteral(
    "FROM records r "
    "CROSS JOIN evidence_items e ON e.record_id = r.id "
    "CROSS JOIN students s ON s.id = e.student_id AND s.deleted_at IS NULL "
    "WHERE r.deleted_at IS NULL AND e.deleted_at IS NULL AND e.purged = 0");
// The id settles ties between items whose records share a time, so repeated reads list them alike.
// r.occurred_at has to stay first, because kAllEvidence walks the records in that order to avoid a
// full sort.
const QString kEvidenceOrder = QStringLiteral(" ORDER BY r.occurred_at, e.id");

// The catalogue request in flight per account database. An entry lives only
// while its request runs and holds nothing of the database, so a closed and
// dropped database leaves nothing behind.
SharedFlightMap<const AppDatabase *, CatalogConfig> &_catalogFlights()
{
    // One map serves the whole program, because separate repositories over the same database must
    // find each other's request. It is created on first use.
    static SharedFlightMap<const AppDatabase *, CatalogConfig> flights;
    return flights;
}

// SQL NULL becomes none, while an empty text stays an empty string, so callers can tell the two
// apart. Numbers come back as their text.
std::optional<QString> optionalSqlText(const SqlRow &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toString();
}

QString cellText(const SqlRow &row, const char *column)
{
    return optionalSqlText(row, column).value_or(QString());
}

// Booleans, doubles and numeric text are left out on purpose of the rule in _bool: a text "1" is
// not an integer here.
bool isIntegerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

M2OfflineException::M2OfflineException()
    : Exception(QStringLiteral("인터넷에 연결되어 있을 때 검토할 수 있어요."))
{
}

M2Repository::M2Repository(ApiClient &client, std::shared_ptr<AppDatabase> database, RepositorySet &repositories,
                           SyncEngine *syncEngine)
    : m_client(client)
    , m_clientAlive(&client)
    , m_db(std::move(database))
    , m_repositories(repositories)
    , m_syncEngine(syncEngine)
{
}

QCoro::Task<QList<M2EvidenceView>> M2Repository::evidenceForRecord(QString recordId)
{
    return _evidence(QStringLiteral("e.record_id = ?"), {recordId});
}

QCoro::Task<QList<M2EvidenceView>> M2Repository::evidenceForStudent(QString studentId)
{
    return _evidence(QStringLiteral("e.student_id = ?"), {studentId});
}

QCoro::Task<QList<M2EvidenceView>> M2Repository::allEvidence()
{
    return _evidence(QString(), {});
}

QCoro::Task<std::optional<M2EvidenceView>> M2Repository::evidenceById(QString evidenceId)
{
    // The condition goes through the same joins as the lists, so an item whose student or record
    // is deleted gives none although its own row exists.
    auto select = _evidence(QStringLiteral("e.id = ?"), {std::move(evidenceId)});
    QList<M2EvidenceView> found = co_await select;
    if (found.isEmpty())
        co_return std::nullopt;
    co_return std::move(found.first());
}

QCoro::Task<QList<M2EvidenceView>> M2Repository::_evidence(QString condition, QVariantList arguments)
{
    QString sql = kEvidenceColumns;
    // The condition is set in brackets so that an OR inside it cannot widen the result past the
    // live filters: "a OR b" becomes "... e.purged = 0 AND (a OR b)". It is pasted into the
    // statement as it is, so values belong in the arguments and not in the text.
    if (condition.isEmpty())
        sql += kAllEvidence;
    else
        sql += QString(kEvidenceWhere + u" AND (" + condition + u')');
    sql += kEvidenceOrder;
    // The row reader is a static method that touches no member of the repository, since it is run
    // for the rows on the database thread.
    auto select =
        m_db->selectByPosition<M2EvidenceView>(std::move(sql), std::move(arguments), &M2Repository::_viewFromCursor);
    co_return co_await select;
}

QCoro::Task<std::optional<M2ExtractionView>> M2Repository::extractionForRecord(QString recordId)
{
    auto select = m_db->selectRows(
        QStringLiteral("SELECT id, status, summary, domains, risk_flag, error_code FROM record_extractions "
                       "WHERE record_id = ? AND deleted_at IS NULL AND purged = 0 LIMIT 1"),
        {recordId});
    const QList<SqlRow> rows = co_await select;
    // No live extraction is an ordinary answer and not an error; adoptAiSummary turns it into an
    // exception itself.
    if (rows.isEmpty())
        co_return std::nullopt;
    const SqlRow &row = rows.first();
    M2ExtractionView view;
    view.id = cellText(row, "id");
    view.status = cellText(row, "status");
    view.summary = optionalSqlText(row, "summary");
    view.domains = _stringList(row.value(QStringLiteral("domains")));
    view.riskFlag = _bool(row.value(QStringLiteral("risk_flag")));
    view.errorCode = optionalSqlText(row, "error_code");
    co_return view;
}

QCoro::Task<int> M2Repository::pendingEvidenceCount()
{
    // COUNT without grouping gives one row even when nothing matches, so an empty table reads as 0
    // and needs no test for a missing row.
    auto select = m_db->selectOne(
        QStringLiteral("SELECT COUNT(*) AS n FROM evidence_items e "
                       "JOIN records r ON r.id = e.record_id AND r.deleted_at IS NULL "
                       "WHERE e.deleted_at IS NULL AND e.purged = 0 AND e.review_state = 'pending'"));
    const SqlRow row = co_await select;
    co_return int(row.integer(QStringLiteral("n")));
}

QCoro::Task<QSet<QString>> M2Repository::studentEvidenceRecordIds(QString studentId, std::optional<QString> domain,
                                                                  std::optional<QString> valence)
{
    // The corrected value when the override holds one (a JSON null is none);
    // an override that is no JSON corrects nothing.
    const auto effective = [](const char *column) {
        // json_extract raises an error on malformed JSON and would fail the whole statement, hence
        // the json_valid test around it. The column name fills both places of %1. An item stored
        // with valence "a" and the override {"valence":"b"} is found under "b" and not under "a";
        // with no override it is found under "a".
        return QStringLiteral("COALESCE(CASE WHEN json_valid(teacher_override) THEN json_extract(teacher_override, "
                              "'$.%1') END, %1)")
            .arg(QLatin1String(column));
    };
    // Both optional filters apply to the same item. A record with one item of the asked domain and
    // another of the asked valence is not found unless a single item has both.
    QString sql = QStringLiteral("SELECT DISTINCT record_id FROM evidence_items WHERE student_id = ? "
                                 "AND deleted_at IS NULL AND purged = 0 AND review_state = 'reviewed'");
    // The arguments are appended in the order in which the question marks enter the text: student,
    // domain, valence. A new condition must add its text and its argument together.
    QVariantList arguments{studentId};
    if (domain) {
        sql += QString(u" AND " + effective("domain") + u" = ?");
        arguments.append(*domain);
    }
    if (valence) {
        sql += QString(u" AND " + effective("valence") + u" = ?");
        arguments.append(*valence);
    }
    auto select = m_db->selectRows(sql, arguments);
    QSet<QString> ids;
    for (const SqlRow &row : co_await select)
        ids.insert(row.text(QStringLiteral("record_id")));
    co_return ids;
}

QCoro::Task<std::optional<CatalogConfig>> M2Repository::cachedCatalogConfig()
{
    // An exception from the read or the decoding is left to the caller; loadCatalogConfig catches
    // it and goes on as if nothing were cached.
    auto read = m_db->readCache(QString::fromLatin1(catalogCacheKey));
    const std::optional<Json> stored = co_await read;
    if (!stored)
        co_return std::nullopt;
    co_return CatalogConfig::fromJson(*stored);
}

bool M2Repository::_isAccountClosed() const
{
    // The pointer test comes first because the next one goes through the pointer, which turns null
    // once the client is destroyed.
    return !m_clientAlive || m_clientAlive->isClosed() || m_db->isClosed();
}

QCoro::Task<std::optional<CatalogConfig>> M2Repository::loadCatalogConfig(bool refresh)
{
    // A load that outlives its account (a sign-out or the program's end while
    // a page still loads) ends quietly wherever it finds it closed.
    const auto accountClosed = [this] { return _isAccountClosed(); };
    // Declared outside the first try block because the second half needs it twice: to see whether
    // the fetched catalogue differs, and as the answer when the refresh fails.
    std::optional<CatalogConfig> cached;
    try {
        auto read = cachedCatalogConfig();
        cached = co_await read;
    } catch (const std::exception &error) {
        if (!accountClosed())
            qCInfo(lcEvidence).noquote() << "The cached catalogue could not be read:" << error.what();
    }
    // The account may have closed during the wait above, so it is tested again before the client
    // is used.
    if (!refresh || accountClosed())
        co_return cached;

    try {
        // Nothing waits between the test above and this line, so the pointer is still set here.
        ApiClient &live = *m_clientAlive;
        // A second caller for the same database joins the running request. Pages that open
        // together therefore cause one fetch and receive the same result.
        auto flight = _catalogFlights().run(m_db.get(), [&live] { return live.fetchCatalogConfig(); });
        CatalogConfig fetched = co_await flight;
        // The fetched value is still good for the caller, but the database may be closed by now,
        // so the write is skipped.
        if (accountClosed())
            co_return fetched;
        const Json fetchedJson = fetched.toJson();
        // The serialised forms are compared, and equal ones skip a write that would change
        // nothing. With no cached value, or one that could not be read, the write goes ahead.
        if (cached && json::dumpString(cached->toJson()) == json::dumpString(fetchedJson))
            co_return fetched;
        auto write = m_db->writeCache(QString::fromLatin1(catalogCacheKey), fetchedJson);
        co_await write;
        co_return fetched;
    } catch (const std::exception &error) {
        if (!accountClosed())
            qCInfo(lcEvidence).noquote() << "The catalogue could not be refreshed:" << error.what();
    }
    co_return cached;
}

bool M2Repository::isOnline() const
{
    if (!m_syncEngine)
        return true;
    // A running pass counts as online. A status not listed here reaches the last line and counts
    // as online too.
    switch (m_syncEngine->status()) {
    case SyncStatus::offline:
    case SyncStatus::initialSyncFailed:
    case SyncStatus::error:
    case SyncStatus::stopped:
        return false;
    case SyncStatus::idle:
    case SyncStatus::syncing:
        return true;
    }
    return true;
}

QCoro::Task<EvidenceItemDto> M2Repository::reviewEvidence(M2EvidenceView evidence, QString reviewState,
                                                          bool includeTeacherOverride, std::optional<Json> teacherOverride)
{
    // Tested before anything is sent, so an offline review leaves both the mirror and the service
    // unchanged.
    if (!isOnline())
        throw M2OfflineException();
    ApiClient::EvidencePatch patch;
    patch.reviewState = reviewState;
    patch.teacherOverride = std::move(teacherOverride);
    // The flag travels apart from the value, so a missing override that is meant to be sent
    // differs from one that is not part of the review.
    patch.includeTeacherOverride = includeTeacherOverride;

    std::optional<EvidenceItemDto> item;
    // C++ allows no co_await inside a catch handler. The conflict is therefore kept here and its
    // merge is done after the handler has ended.
    std::exception_ptr conflict;
    std::optional<EvidenceItemDto> current;
    try {
        // The version the teacher was looking at goes along with the change; a mismatch comes back
        // as EvidenceVersionConflict.
        auto send = m_client.patchEvidence(evidence.id, evidence.version, std::move(patch));
        item = co_await send;
    } catch (const EvidenceVersionConflict &error) {
        conflict = std::current_exception();
        current = error.current();
    }
    if (conflict) {
        auto merge = m_repositories.applyServerRow(QStringLiteral("evidence_items"), current->toMirrorJson());
        co_await merge;
        // Rethrown after the merge has finished, so a caller that reloads the item on this
        // exception reads the service's current one.
        std::rethrow_exception(conflict);
    }
    auto merge = m_repositories.applyServerRow(QStringLiteral("evidence_items"), item->toMirrorJson());
    co_await merge;
    co_return std::move(*item);
}

QCoro::Task<> M2Repository::retryExtraction(QString recordId)
{
    if (!isOnline())
        throw M2OfflineException();
    auto request = m_client.requestRecordExtraction(recordId);
    co_await request;
    // Without an engine the request is still made, but nothing is pulled here. With one, the task
    // ends after the pass has run, so the caller can reread the extraction then.
    if (m_syncEngine) {
        auto pass = m_syncEngine->syncForRemoteSignal();
        co_await pass;
    }
}

QCoro::Task<> M2Repository::adoptAiSummary(QString recordId)
{
    auto readExtraction = extractionForRecord(recordId);
    const std::optional<M2ExtractionView> extraction = co_await readExtraction;
    // A summary of nothing but spaces trims to empty and is refused below like a missing one.
    const QString summary = extraction && extraction->summary ? text::trim(*extraction->summary) : QString();
    if (!extraction || extraction->status != u"done" || summary.isEmpty())
        throw StateException(QStringLiteral("채택할 AI 요약이 없어요."));
    auto readRecord = m_repositories.get(QStringLiteral("records"), recordId);
    const std::optional<LocalMirrorRow> record = co_await readRecord;
    if (!record)
        throw StateException(QStringLiteral("기록을 찾지 못했어요."));
    // The stored fields are copied first so that the other keys survive the write: {"a":1} becomes
    // {"a":1,"summary_from_ai":true}. A stored value that is no object is replaced by a new
    // object.
    Json aiFields = Json::object();
    const MirrorValue storedFields = record->payload.value(QStringLiteral("ai_fields"));
    if (const Json *stored = storedFields.get<Json>(); stored && stored->is_object())
        aiFields = *stored;
    aiFields["summary_from_ai"] = true;
    auto write = m_repositories.put(QStringLiteral("records"),
                                    {{QStringLiteral("summary"), summary}, {QStringLiteral("ai_fields"), aiFields}},
                                    recordId);
    co_await write;
    // The pass is only scheduled and not awaited, so adopting a summary does not depend on a
    // connection.
    if (m_syncEngine)
        m_syncEngine->schedule();
}

QDateTime M2Repository::_dateTime(const QVariant &value)
{
    std::optional<QDateTime> read = DateTimeValue::from(value);
    if (!read)
        throw FormatException(QStringLiteral("Invalid datetime: null"));
    return read->toLocalTime();
}

bool M2Repository::_bool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // A stored 1 is true; 0, 2, the real 1.0 and the text "1" are false.
    return isIntegerValue(value) && value.toLongLong() == 1;
}

QStringList M2Repository::_stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        // Elements that are not text are dropped and not converted: the list "a", 5, "b" gives
        // "a", "b".
        QStringList texts;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() == QMetaType::QString)
                texts.append(item.toString());
        }
        return texts;
    }
    if (value.typeId() == QMetaType::QString)
        return StringListConverter::fromSql(value.toString());
    return {};
}

std::optional<Json> M2Repository::_jsonMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        // The two JSON types have no direct conversion here, so the map passes through compact
        // text.
        return json::parse(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    }
    if (value.typeId() == QMetaType::QString)
        return JsonMapConverter::fromSql(value.toString());
    return std::nullopt;
}

M2EvidenceView M2Repository::_viewFromCursor(const SqlCursor &row)
{
    // Positions as in kEvidenceColumns. A NULL cell reads as a null string,
    // a stored number as its text.
    const auto text = [&row](int column) {
        // Text and NULL are read directly; other types take the longer way through a variant,
        // which turns a stored 7 into "7".
        if (row.isText(column) || row.isNull(column))
            return row.text(column);
        return row.value(column).toString();
    };
    const auto optionalText = [&row, &text](int column) -> std::optional<QString> {
        if (row.isNull(column))
            return std::nullopt;
        return text(column);
    };
    M2EvidenceView view;
    view.id = text(0);
    view.recordId = text(1);
    view.studentId = text(2);
    view.studentName = text(3);
    view.domain = text(4);
    view.valence = text(5);
    view.competency = optionalText(6);
    view.content = text(7);
    view.quote = optionalText(8);
    if (!row.isNull(9))
        view.teacherOverride = _jsonMap(row.value(9));
    view.sourceGrade = optionalText(10);
    view.evidentiality = optionalText(11);
    view.setting = optionalText(12);
    if (!row.isNull(13))
        view.impact = _stringList(row.value(13));
    view.teacherResponse = optionalText(14);
    view.antecedent = optionalText(15);
    view.consequence = optionalText(16);
    view.behaviorCategory = optionalText(17);
    view.severity = optionalText(18);
    view.reviewState = text(19);
    view.stale = row.isInteger(20) ? row.integer(20) == 1 : _bool(row.value(20));
    // Text that is no number reads as version 0.
    view.version = row.isInteger(21) ? row.integer(21) : row.value(21).toLongLong();
    // The record's time, else (NULL or empty text) the item's own.
    const int timeColumn = row.isNull(23) || (row.isText(23) && row.text(23).isEmpty()) ? 22 : 23;
    // Integers are taken as seconds; other values go through _dateTime, so a row with no usable
    // time fails with FormatException instead of getting an invented one.
    view.occurredAt = row.isInteger(timeColumn) ? stored::dateTimeFromSeconds(row.integer(timeColumn)).toLocalTime()
                                                : _dateTime(row.value(timeColumn));
    return view;
}

} // namespace norvash
