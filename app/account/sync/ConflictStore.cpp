/*
 * Keeps the number of open conflicts and clears away those that need no decision before it reports
 * a number. refresh asks the service for the count and, when it is above zero, walks the conflict
 * list, fetches the losing payload of each session conflict and compares it with the row in the
 * local mirror. For that comparison the JSON is first turned into MirrorValues, and the fields are
 * then matched one by one. The store and the account scope can both go during a wait, so they are
 * checked again before further use.
 */
#include "account/sync/ConflictStore.h"

#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/MirrorSqlValues.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"

#include <QList>
#include <QPointer>

#include <optional>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using mirror_names::kSessions;
// Conflict pages examined at most; conflicts beyond them wait for a later refresh.
constexpr qint64 kMaxConflictPages = 20;

// Picks the most specific MirrorValue kind that fits: ["a","b"] becomes a text list and [1,2] an
// integer list, while a mixed array such as ["a",1], an object or a fraction stays raw Json.
MirrorValue fromJsonValue(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return json::toQString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return qint64(value.get<qint64>());
    if (value.is_array()) {
        bool allText = true;
        bool allIntegers = true;
        for (const Json &item : value) {
            allText = allText && item.is_string();
            allIntegers = allIntegers && item.is_number_integer();
        }
        // An empty array leaves both flags true and is caught here, so it becomes an empty text
        // list. It still equals an empty integer list, because _sameConflictValue compares such
        // lists by their elements.
        if (allText) {
            QStringList texts;
            for (const Json &item : value)
                texts.append(json::toQString(item.get<std::string>()));
            return texts;
        }
        if (allIntegers && !value.empty()) {
            QList<qint64> numbers;
            for (const Json &item : value)
                numbers.append(item.get<qint64>());
            return numbers;
        }
    }
    return value;
}

// The elements of a list value; none when the value is no list.
std::optional<QList<MirrorValue>> listElements(const MirrorValue &value)
{
    QList<MirrorValue> elements;
    if (const auto *texts = value.get<QStringList>()) {
        for (const QString &text : *texts)
            elements.append(text);
        return elements;
    }
    if (const auto *numbers = value.get<QList<qint64>>()) {
        for (qint64 number : *numbers)
            elements.append(number);
        return elements;
    }
    // A mixed array arrives as raw Json; its items are converted one by one, so an array nested in
    // it can be compared in turn.
    if (const auto *json = value.get<Json>(); json && json->is_array()) {
        for (const Json &item : *json)
            elements.append(fromJsonValue(item));
        return elements;
    }
    return std::nullopt;
}

// Text that cannot be parsed and an invalid date-time match nothing. The comparison is in
// milliseconds since the epoch, so the zone has no influence: 09:00 at +09:00 matches 00:00 UTC of
// the same day.
bool sameInstant(const QDateTime &dateTime, const QString &text)
{
    const std::optional<QDateTime> parsed = _parseIsoDateTime(text);
    return parsed && dateTime.isValid() && parsed->toMSecsSinceEpoch() == dateTime.toMSecsSinceEpoch();
}

} // namespace

const QStringList &_conflictComparedSessionFields()
{
    // A difference in a field outside this list goes unnoticed. deleted_at needs help from the
    // caller, which copies it from the row into the local payload.
    static const QStringList fields{
        QStringLiteral("student_id"),      QStringLiteral("record_id"),
        QStringLiteral("pipeline"),        QStringLiteral("schedule_id"),
        QStringLiteral("topics"),          QStringLiteral("source"),
        QStringLiteral("occurred_at"),     QStringLiteral("academic_year"),
        QStringLiteral("pre_memo"),        QStringLiteral("input_text"),
        QStringLiteral("transcript_text"), QStringLiteral("transcript_asr_text"),
        QStringLiteral("status"),          QStringLiteral("suggested_topics"),
        QStringLiteral("draft_text"),      QStringLiteral("format_key"),
        QStringLiteral("final_text"),      QStringLiteral("confirmed_at"),
        QStringLiteral("deleted_at"),
    };
    return fields;
}

const QStringList &_conflictPipelineFields()
{
    // Each name here must also stand in the compared list, or a difference in it would not be
    // seen. final_text and confirmed_at are left out, so a difference in either keeps the conflict
    // open.
    static const QStringList fields{QStringLiteral("status"), QStringLiteral("transcript_text"),
                                    QStringLiteral("transcript_asr_text"), QStringLiteral("suggested_topics"),
                                    QStringLiteral("draft_text")};
    return fields;
}

MirrorPayload _conflictPayloadFromJson(const Json &object)
{
    MirrorPayload payload;
    // A value that is no object gives an empty payload; no field is found in it, so none can count
    // as different.
    if (!object.is_object())
        return payload;
    for (auto it = object.begin(); it != object.end(); ++it)
        payload.set(QString::fromStdString(it.key()), fromJsonValue(it.value()));
    return payload;
}

bool _sameConflictValue(const MirrorValue &a, const MirrorValue &b)
{
    if (a == b)
        return true;
    // Past the first test a date-time can match only a text that names the same instant; any other
    // partner is unequal.
    if (const auto *dateTime = a.get<QDateTime>()) {
        const auto *text = b.get<QString>();
        return text && sameInstant(*dateTime, *text);
    }
    if (const auto *dateTime = b.get<QDateTime>()) {
        const auto *text = a.get<QString>();
        return text && sameInstant(*dateTime, *text);
    }
    const auto left = listElements(a);
    const auto right = listElements(b);
    if (!left || !right || left->size() != right->size())
        return false;
    for (qsizetype i = 0; i < left->size(); ++i) {
        if (!_sameConflictValue(left->at(i), right->at(i)))
            return false;
    }
    return true;
}

bool _pipelineOnlySessionConflict(const MirrorPayload &losing, const MirrorPayload &local)
{
    const QString source = QStringLiteral("source");
    // The local version is asked only when the losing one has no source. If both have one and they
    // differ, the loop below refuses the conflict, since source is no pipeline field.
    MirrorValue sourceValue = losing.value(source);
    if (sourceValue.isNull())
        sourceValue = local.value(source);
    if (sourceValue.text() != QStringLiteral("voice"))
        return false;

    bool pipelineDiffers = false;
    for (const QString &field : _conflictComparedSessionFields()) {
        const MirrorValue *a = losing.find(field);
        const MirrorValue *b = local.find(field);
        // A field that one side lacks is passed over, so a partial losing payload is judged by
        // what it carries. A field that is present but null is still compared.
        if (!a || !b || _sameConflictValue(*a, *b))
            continue;
        // One difference outside the pipeline fields settles it: status alone may differ, but
        // status together with final_text gives false.
        if (!_conflictPipelineFields().contains(field))
            return false;
        pipelineDiffers = true;
    }
    return pipelineDiffers;
}

// The coordinator is captured by reference and must outlive the store. It is asked anew on each
// call, so the store follows a change of account.
ConflictStore::ConflictStore(ApiClient &client, SessionCoordinator &coordinator, QObject *parent)
    : ConflictStore(client, [&coordinator] { return coordinator.repositories(); }, parent)
{
}

ConflictStore::ConflictStore(ApiClient &client, CurrentRepositories currentRepositories, QObject *parent)
    : QObject(parent), m_client(client), m_currentRepositories(std::move(currentRepositories))
{
}

QCoro::Task<> ConflictStore::refresh()
{
    // The store may go (with its window) while a request waits; after each
    // wait `self` tells whether it is still there.
    QPointer<ConflictStore> self(this);
    try {
        auto firstCount = m_client.fetchConflictCount();
        const qint64 first = co_await firstCount;
        if (!self)
            co_return;
        m_count = first;
        if (m_count > 0) {
            auto acknowledge = _acknowledgePipelineOnlySessionConflicts();
            co_await acknowledge;
            if (!self)
                co_return;
            // Acknowledging may have lowered the number, so it is fetched again: 5 open conflicts,
            // 2 of them from the pipeline, end as 3.
            auto secondCount = m_client.fetchConflictCount();
            const qint64 second = co_await secondCount;
            if (!self)
                co_return;
            m_count = second;
        }
    } catch (...) {
        // The badge keeps what it had; the next refresh tries again.
        co_return;
    }
    // Emitted after a completed refresh even when the number is the same as before.
    Q_EMIT changed();
}

QCoro::Task<> ConflictStore::_acknowledgePipelineOnlySessionConflicts()
{
    QPointer<ConflictStore> self(this);
    if (!m_currentRepositories || !m_currentRepositories())
        co_return;

    // The pages are gathered before the first acknowledgement, so this code does not change the
    // list while it is still paging through it. A page that fails throws out to refresh and ends
    // it, whereas a failure in the loop below costs one conflict.
    QList<ConflictSummary> items;
    for (qint64 page = 1; page <= kMaxConflictPages; ++page) {
        auto fetchPage = m_client.fetchConflicts(page);
        const ConflictPage received = co_await fetchPage;
        if (!self)
            co_return;
        if (received.items.isEmpty())
            break;
        items.append(received.items);
    }

    for (const ConflictSummary &item : std::as_const(items)) {
        if (item.entityTable != kSessions)
            continue;
        try {
            auto fetchDetail = m_client.fetchConflictDetail(item.id);
            const ConflictDetail detail = co_await fetchDetail;
            if (!self)
                co_return;
            if (!detail.losingPayload.is_object())
                continue;
            // The scope may have closed or changed while the requests ran.
            RepositorySet *repositories = m_currentRepositories();
            if (!repositories)
                co_return;
            auto read = repositories->get(kSessions, item.entityId);
            const std::optional<LocalMirrorRow> row = co_await read;
            if (!self)
                co_return;
            if (!row)
                continue;
            MirrorPayload local = row->payload;
            // The row keeps its deletion time beside the payload. Without this copy the field
            // would be missing on the local side and be passed over in the comparison.
            local.set(QStringLiteral("deleted_at"), MirrorValue(row->deletedAt));
            if (!_pipelineOnlySessionConflict(_conflictPayloadFromJson(detail.losingPayload), local))
                continue;
            // The service is told first. If that call fails, clearConflict is not reached and the
            // local mark stays with the conflict that is still open.
            auto acknowledge = m_client.acknowledgeConflict(item.id);
            co_await acknowledge;
            if (!self)
                co_return;
            repositories = m_currentRepositories();
            if (!repositories)
                co_return;
            auto clear = repositories->clearConflict(kSessions, item.entityId);
            co_await clear;
            if (!self)
                co_return;
        } catch (...) {
            // Only this conflict is affected; the next one is examined.
        }
    }
}

} // namespace norvash
