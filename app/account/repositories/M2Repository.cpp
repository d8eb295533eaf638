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

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcEvidence, "norvash.evidence")

namespace norvash {

namespace {

const QString kEvidenceSelect = QStringLiteral(
    "SELECT e.id AS id, e.record_id AS record_id, e.student_id AS student_id, s.name AS student_name, "
    "e.domain AS domain, e.valence AS valence, e.competency AS competency, e.content AS content, e.quote AS quote, "
    "e.teacher_override AS teacher_override, e.source_grade AS source_grade, e.evidentiality AS evidentiality, "
    "e.setting AS setting, e.impact AS impact, e.teacher_response AS teacher_response, e.antecedent AS antecedent, "
    "e.consequence AS consequence, e.behavior_category AS behavior_category, e.severity AS severity, "
    "e.review_state AS review_state, e.stale AS stale, e.version AS version, e.occurred_at AS occurred_at, "
    "r.occurred_at AS record_occurred_at "
    "FROM evidence_items e "
    "JOIN students s ON s.id = e.student_id AND s.deleted_at IS NULL "
    "JOIN records r ON r.id = e.record_id AND r.deleted_at IS NULL "
    "WHERE e.deleted_at IS NULL AND e.purged = 0");
const QString kEvidenceOrder = QStringLiteral(" ORDER BY r.occurred_at, e.id");

// The catalogue request in flight per account database. An entry lives only
// while its request runs and holds nothing of the database, so a closed and
// dropped database leaves nothing behind.
SharedFlightMap<const AppDatabase *, CatalogConfig> &_catalogFlights()
{
    static SharedFlightMap<const AppDatabase *, CatalogConfig> flights;
    return flights;
}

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

QCoro::Task<QList<M2EvidenceView>> M2Repository::_evidence(QString condition, QVariantList arguments)
{
    QString sql = kEvidenceSelect;
    if (!condition.isEmpty())
        sql += QString(u" AND (" + condition + u')');
    sql += kEvidenceOrder;
    auto select = m_db->selectMapped<M2EvidenceView>(sql, std::move(arguments), &M2Repository::_viewFromRow);
    co_return co_await select;
}

QCoro::Task<std::optional<M2ExtractionView>> M2Repository::extractionForRecord(QString recordId)
{
    auto select = m_db->selectRows(
        QStringLiteral("SELECT id, status, summary, domains, risk_flag, error_code FROM record_extractions "
                       "WHERE record_id = ? AND deleted_at IS NULL AND purged = 0 LIMIT 1"),
        {recordId});
    const QList<SqlRow> rows = co_await select;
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
        return QStringLiteral("COALESCE(CASE WHEN json_valid(teacher_override) THEN json_extract(teacher_override, "
                              "'$.%1') END, %1)")
            .arg(QLatin1String(column));
    };
    QString sql = QStringLiteral("SELECT DISTINCT record_id FROM evidence_items WHERE student_id = ? "
                                 "AND deleted_at IS NULL AND purged = 0 AND review_state = 'reviewed'");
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
    auto read = m_db->readCache(QString::fromLatin1(catalogCacheKey));
    const std::optional<Json> stored = co_await read;
    if (!stored)
        co_return std::nullopt;
    co_return CatalogConfig::fromJson(*stored);
}

bool M2Repository::_isAccountClosed() const
{
    return !m_clientAlive || m_clientAlive->isClosed() || m_db->isClosed();
}

QCoro::Task<std::optional<CatalogConfig>> M2Repository::loadCatalogConfig(bool refresh)
{
    // A load that outlives its account (a sign-out or the program's end while
    // a page still loads) ends quietly wherever it finds it closed.
    const auto accountClosed = [this] { return _isAccountClosed(); };
    std::optional<CatalogConfig> cached;
    try {
        auto read = cachedCatalogConfig();
        cached = co_await read;
    } catch (const std::exception &error) {
        if (!accountClosed())
            qCInfo(lcEvidence).noquote() << "The cached catalogue could not be read:" << error.what();
    }
    if (!refresh || accountClosed())
        co_return cached;

    try {
        ApiClient &live = *m_clientAlive;
        auto flight = _catalogFlights().run(m_db.get(), [&live] { return live.fetchCatalogConfig(); });
        CatalogConfig fetched = co_await flight;
        if (accountClosed())
            co_return fetched;
        const Json fetchedJson = fetched.toJson();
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
    if (!isOnline())
        throw M2OfflineException();
    ApiClient::EvidencePatch patch;
    patch.reviewState = reviewState;
    patch.teacherOverride = std::move(teacherOverride);
    patch.includeTeacherOverride = includeTeacherOverride;

    std::optional<EvidenceItemDto> item;
    std::exception_ptr conflict;
    std::optional<EvidenceItemDto> current;
    try {
        auto send = m_client.patchEvidence(evidence.id, evidence.version, std::move(patch));
        item = co_await send;
    } catch (const EvidenceVersionConflict &error) {
        conflict = std::current_exception();
        current = error.current();
    }
    if (conflict) {
        auto merge = m_repositories.applyServerRow(QStringLiteral("evidence_items"), current->toMirrorJson());
        co_await merge;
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
    if (m_syncEngine) {
        auto pass = m_syncEngine->syncForRemoteSignal();
        co_await pass;
    }
}

QCoro::Task<> M2Repository::adoptAiSummary(QString recordId)
{
    auto readExtraction = extractionForRecord(recordId);
    const std::optional<M2ExtractionView> extraction = co_await readExtraction;
    const QString summary = extraction && extraction->summary ? text::trim(*extraction->summary) : QString();
    if (!extraction || extraction->status != u"done" || summary.isEmpty())
        throw StateException(QStringLiteral("채택할 AI 요약이 없어요."));
    auto readRecord = m_repositories.get(QStringLiteral("records"), recordId);
    const std::optional<LocalMirrorRow> record = co_await readRecord;
    if (!record)
        throw StateException(QStringLiteral("기록을 찾지 못했어요."));
    Json aiFields = Json::object();
    const MirrorValue storedFields = record->payload.value(QStringLiteral("ai_fields"));
    if (const Json *stored = storedFields.get<Json>(); stored && stored->is_object())
        aiFields = *stored;
    aiFields["summary_from_ai"] = true;
    auto write = m_repositories.put(QStringLiteral("records"),
                                    {{QStringLiteral("summary"), summary}, {QStringLiteral("ai_fields"), aiFields}},
                                    recordId);
    co_await write;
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
    return isIntegerValue(value) && value.toLongLong() == 1;
}

QStringList M2Repository::_stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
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
        return json::parse(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    }
    if (value.typeId() == QMetaType::QString)
        return JsonMapConverter::fromSql(value.toString());
    return std::nullopt;
}

M2EvidenceView M2Repository::_viewFromRow(const SqlRow &row)
{
    M2EvidenceView view;
    view.id = cellText(row, "id");
    view.recordId = cellText(row, "record_id");
    view.studentId = cellText(row, "student_id");
    view.studentName = cellText(row, "student_name");
    view.domain = cellText(row, "domain");
    view.valence = cellText(row, "valence");
    view.competency = optionalSqlText(row, "competency");
    view.content = cellText(row, "content");
    view.quote = optionalSqlText(row, "quote");
    view.teacherOverride = _jsonMap(row.value(QStringLiteral("teacher_override")));
    view.sourceGrade = optionalSqlText(row, "source_grade");
    view.evidentiality = optionalSqlText(row, "evidentiality");
    view.setting = optionalSqlText(row, "setting");
    view.impact = _stringList(row.value(QStringLiteral("impact")));
    view.teacherResponse = optionalSqlText(row, "teacher_response");
    view.antecedent = optionalSqlText(row, "antecedent");
    view.consequence = optionalSqlText(row, "consequence");
    view.behaviorCategory = optionalSqlText(row, "behavior_category");
    view.severity = optionalSqlText(row, "severity");
    view.reviewState = cellText(row, "review_state");
    view.stale = _bool(row.value(QStringLiteral("stale")));
    view.version = row.value(QStringLiteral("version")).toLongLong();
    QVariant occurredAt = row.value(QStringLiteral("record_occurred_at"));
    if (occurredAt.isNull() || (occurredAt.typeId() == QMetaType::QString && occurredAt.toString().isEmpty()))
        occurredAt = row.value(QStringLiteral("occurred_at"));
    view.occurredAt = _dateTime(occurredAt);
    return view;
}

} // namespace norvash
