/*
 * Serves a teacher's change to one evidence item and the list of a record's revisions, both read
 * from the rows that DevSyncState holds. A change passes through patch in two stages: the parts of
 * the body are checked and gathered first, and only then do the slot keys go to the hook and the
 * columns to the sync state. A refusal therefore returns before patch has written anything.
 */
#include "DevEvidenceReview.h"

#include "DevRoutes.h"

namespace norvash::fake {

DevEvidenceReview::DevEvidenceReview(FakeService &service, DevSyncState &sync, Authenticate authenticate)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
{
    // Both handlers capture this, so the object has to live as long as the service can call them.
    // They are given the member because the constructor's parameter has already been moved from.
    service.on("PATCH", QStringLiteral("/evidence/{id}"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return patch(user, r.params.value(QStringLiteral("id")), r);
               }));
    service.on("GET", QStringLiteral("/records/{id}/revisions"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return revisions(user, r.params.value(QStringLiteral("id")));
               }));
}

FakeResponse DevEvidenceReview::patch(const QString &userId, const QString &evidenceId, const FakeRequest &request)
{
    const QString table = QStringLiteral("evidence_items");
    const std::optional<Json> stored = m_sync.serviceRow(userId, table, evidenceId);
    if (!isLiveRow(stored))
        return refused(404, "evidence_not_found", "근거를 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const auto base = body->find("base_version");
    if (base == body->end() || !base->is_number_integer())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    Json changes = Json::object();
    if (const auto state = body->find("review_state"); state != body->end()) {
        if (!state->is_string() || (*state != "reviewed" && *state != "rejected" && *state != "pending"))
            return refused(422, "invalid_review_state", "검토 상태를 확인해 주세요.");
        changes["review_state"] = *state;
    }
    if (const auto correction = body->find("teacher_override"); correction != body->end()) {
        // Null is accepted as well as an object: it replaces a stored correction, so the item
        // reads as first written again.
        if (!correction->is_object() && !correction->is_null())
            return refused(422, "invalid_teacher_override", "고친 내용을 확인해 주세요.");
        changes["teacher_override"] = *correction;
    }
    // Unset means the body had no "slot_override"; an empty list is a real value that still
    // reaches the hook and the answer.
    std::optional<QStringList> slots;
    if (const auto sent = body->find("slot_override"); sent != body->end()) {
        if (!sent->is_array())
            return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
        slots.emplace();
        for (const Json &key : *sent) {
            if (!key.is_string())
                return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
            slots->append(QString::fromStdString(key.get<std::string>()));
        }
        // The hook's check runs ahead of the version comparison, so a bad slot key is refused with
        // 422 even when the base version is stale too.
        if (m_slotOverride.check)
            if (std::optional<FakeResponse> refusal = m_slotOverride.check(userId, evidenceId, *slots))
                return *refusal;
    }
    // With 4 stored, a base of 3 ends here, before the slot keys or the columns are written.
    if (base->get<qint64>() != (*stored)["version"].get<qint64>())
        return FakeResponse::json(409, Json{{"detail", Json{{"current", *stored}}}});
    if (slots && m_slotOverride.store)
        m_slotOverride.store(userId, evidenceId, *slots);
    // A move alone still counts as a change of the item.
    m_sync.writeServiceRow(userId, table, evidenceId, changes);
    // Read again after the write so that the answer shows the row as now stored; the slot keys are
    // added to this copy only.
    Json answer = *m_sync.serviceRow(userId, table, evidenceId);
    if (slots) {
        Json keys = Json::array();
        for (const QString &key : std::as_const(*slots))
            keys.push_back(key.toStdString());
        answer["slot_override"] = std::move(keys);
    }
    return FakeResponse::json(200, answer);
}

FakeResponse DevEvidenceReview::revisions(const QString &userId, const QString &recordId) const
{
    if (!isLiveRow(m_sync.serviceRow(userId, QStringLiteral("records"), recordId)))
        return refused(404, "record_not_found", "기록을 찾을 수 없어요.");
    Json list = Json::array();
    for (const Json &revision : m_sync.recordRevisions(userId, recordId))
        list.push_back(revision);
    return FakeResponse::json(200, list);
}

} // namespace norvash::fake
