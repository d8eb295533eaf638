/*
 * Answers the record detail route and the two routes that set and remove a record's student-work
 * marking. Each handler first asks liveRecord for the account's row in the shared sync state, so a
 * record that is gone there is refused before its marking is looked at. The markings live in a
 * hash beside the sync rows: putWork writes them, deleteWork removes them, and detail merges them
 * into its answer through studentWork.
 */
#include "DevRecordDetails.h"

namespace norvash::fake {

namespace {

// The value is compared as JSON text, case included, so "Other" does not match "other". Null,
// which a missing field becomes, is no string and fails too.
bool isWorkType(const Json &value)
{
    static const char *const types[] = {"peer_eval", "self_eval", "class_output", "reflection", "book_report", "other"};
    if (!value.is_string())
        return false;
    for (const char *type : types)
        if (value == type)
            return true;
    return false;
}

} // namespace

DevRecordDetails::DevRecordDetails(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    // The handlers read m_authenticate and not the parameter, which the initializer list has
    // already moved from. They also hold this, so the object has to outlive the service's use of
    // these routes.
    service.on("GET", QStringLiteral("/records/{id}"), signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return detail(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("PUT", QStringLiteral("/records/{id}/student-work"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return putWork(user, r.params.value(QStringLiteral("id")), r);
               }));
    service.on("DELETE", QStringLiteral("/records/{id}/student-work"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return deleteWork(user, r.params.value(QStringLiteral("id")));
               }));
}

std::optional<Json> DevRecordDetails::studentWork(const QString &userId, const QString &recordId) const
{
    const auto work = m_work.value(userId).constFind(recordId);
    if (work == m_work.value(userId).constEnd())
        return std::nullopt;
    return *work;
}

std::optional<Json> DevRecordDetails::liveRecord(const QString &userId, const QString &recordId) const
{
    std::optional<Json> record = m_sync.serviceRow(userId, QStringLiteral("records"), recordId);
    if (!isLiveRow(record))
        return std::nullopt;
    return record;
}

FakeResponse DevRecordDetails::detail(const QString &userId, const QString &recordId) const
{
    const std::optional<Json> record = liveRecord(userId, recordId);
    if (!record)
        return refused(404, "record_not_found", "기록을 찾을 수 없어요.");
    // A field the row lacks is answered as null, while student_work is left out altogether when
    // there is no marking.
    Json answer{{"id", recordId.toStdString()},
                {"kind", record->value("kind", Json(nullptr))},
                {"occurred_at", record->value("occurred_at", Json(nullptr))},
                {"academic_year", record->value("academic_year", Json(nullptr))},
                {"body", record->value("body", Json(nullptr))}};
    if (const std::optional<Json> work = studentWork(userId, recordId))
        answer["student_work"] = *work;
    return FakeResponse::json(200, answer);
}

FakeResponse DevRecordDetails::putWork(const QString &userId, const QString &recordId, const FakeRequest &request)
{
    const std::optional<Json> record = liveRecord(userId, recordId);
    if (!record)
        return refused(404, "record_not_found", "기록을 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object() || !isWorkType(body->value("work_type", Json(nullptr))))
        return refused(422, "invalid_work_type", "자료 종류를 확인해 주세요.");
    // Checked after the body, so a bad work_type on a record of another kind gets 422 and not 409.
    if (textOf(*record, "kind") != u"document")
        return refused(409, "not_document", "서류 기록에만 자료 종류를 정할 수 있어요.");
    const Json work{{"record_id", recordId.toStdString()},
                    {"work_type", (*body)["work_type"]},
                    {"confirmed_by", userId.toStdString()},
                    {"confirmed_at", m_now().toUTC().toString(Qt::ISODateWithMs).toStdString()}};
    // insert replaces an earlier marking, so a second PUT leaves one marking with the new type and
    // time.
    m_work[userId].insert(recordId, work);
    return FakeResponse::json(200, work);
}

FakeResponse DevRecordDetails::deleteWork(const QString &userId, const QString &recordId)
{
    if (!liveRecord(userId, recordId))
        return refused(404, "record_not_found", "기록을 찾을 수 없어요.");
    m_work[userId].remove(recordId);
    return FakeResponse::empty(204);
}

} // namespace norvash::fake
