/*
 * Derives guidance items from an account's synced records and evidence, and lets the teacher list
 * them, close them and prepare a handoff summary. Nothing is raised in the background: listing
 * first runs raise, which scans the live rows and passes each finding to itemFor under a cause
 * key, so the same finding maps to the same item every time. The close and handoff routes look up
 * items that were raised before and change them in place. Items, their order and their handoffs
 * are held per account in m_accounts, apart from the synced rows, which are only read here.
 */
#include "DevGuidance.h"

#include "core/Text.h"

#include <algorithm>

namespace norvash::fake {

namespace {

constexpr int kConcernWindowDays = 30;
constexpr int kConcernThreshold = 3;

// Words in a record that ask the teacher to look at the reporting procedure.
const char *const kAbuseWords[] = {"학대", "방임", "때렸", "맞았", "멍이", "멍 자국", "집에 가기 싫"};

// Tries the format with milliseconds first, then plain ISO. A text that fits neither gives an
// invalid time, which raiseConcerns uses to leave the row out.
QDateTime guidanceTime(const Json &row, const char *column)
{
    const QString text = textOf(row, column);
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    return when;
}

// The day is taken in the machine's local zone, not in UTC: 20:00 UTC already belongs to the next
// day in a zone nine hours ahead. An invalid time gives an empty text.
QString guidanceDay(const QDateTime &when)
{
    return when.toLocalTime().date().toString(Qt::ISODate);
}

// A column as the teacher left it: a correction wins.
Json guidanceColumn(const Json &evidence, const char *column)
{
    // The test is whether the correction has the column, not whether it holds a value, so a column
    // corrected to null reads as null and does not fall back to the stored one.
    if (const Json correction = evidence.value("teacher_override", Json(nullptr));
        correction.is_object() && correction.contains(column))
        return correction[column];
    return evidence.value(column, Json(nullptr));
}

QString guidanceColumnText(const Json &evidence, const char *column)
{
    const Json value = guidanceColumn(evidence, column);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A key without a label is returned as it is, so an unfamiliar setting or impact still shows up in
// the facts.
QString guidanceLabel(const Json &labels, const QString &key)
{
    const auto found = labels.find(key.toStdString());
    return found != labels.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : key;
}

// Anything but an array gives an empty list, and entries that are not strings are skipped.
QStringList guidanceImpacts(const Json &evidence)
{
    QStringList impacts;
    const Json value = guidanceColumn(evidence, "impact");
    if (value.is_array())
        for (const Json &key : value)
            if (key.is_string())
                impacts.append(guidanceLabel(DevGuidance::impactLabels(), QString::fromStdString(key.get<std::string>())));
    return impacts;
}

Json guidanceTextList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

// Keeps the order of first appearance, so settings and impacts are listed in the order the
// oldest-first rows bring them up.
void guidanceAppendOnce(QStringList &list, const QString &text)
{
    if (!text.isEmpty() && !list.contains(text))
        list.append(text);
}

} // namespace

// The handlers capture this, so the object has to outlive their use by the service.
DevGuidance::DevGuidance(FakeService &service, DevSyncState &sync, DevAuthenticate authenticate, Now now)
    : m_sync(sync)
    , m_authenticate(std::move(authenticate))
    , m_now(std::move(now))
{
    service.on("GET", QStringLiteral("/guidance"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) { return list(user, r); }));
    service.on("PATCH", QStringLiteral("/guidance/{id}/close"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return close(user, r.params.value(QStringLiteral("id")), r);
               }));
    service.on("POST", QStringLiteral("/guidance/{id}/handoff"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return createHandoff(user, r.params.value(QStringLiteral("id")));
               }));
    service.on("PATCH", QStringLiteral("/guidance/{id}/handoff"),
               signedIn(m_authenticate, [this](const QString &user, const FakeRequest &r) {
                   return patchHandoff(user, r.params.value(QStringLiteral("id")), r);
               }));
}

// close() checks the sent reason against these keys and reads "detail_required" to decide whether
// a text must come with it, so a reason added here is accepted there without further change.
Json DevGuidance::closeReasons()
{
    return Json::array({Json{{"key", "resolved"}, {"label", "해결됐어요"}, {"detail_required", false}},
                        Json{{"key", "other"}, {"label", "기타"}, {"detail_required", true}}});
}

Json DevGuidance::settingLabels()
{
    return Json{{"classroom", "교실"}, {"break", "쉬는 시간"}, {"lunch", "점심시간"}, {"outside", "학교 밖"}};
}

Json DevGuidance::impactLabels()
{
    return Json{{"self", "본인"}, {"peers", "친구들"}, {"lesson", "수업 진행"}};
}

// Uses the system clock when no clock was given. Times are written in UTC with milliseconds,
// whichever zone the clock returns.
QString DevGuidance::stamp() const
{
    return (m_now ? m_now() : QDateTime::currentDateTimeUtc()).toUTC().toString(Qt::ISODateWithMs);
}

// Finds or makes the one item of a cause. A known cause keeps its id for good, and once its item
// is closed it comes back untouched: raising the same cause again neither reopens it nor makes a
// second one.
DevGuidance::Item &DevGuidance::itemFor(Account &account, const QString &cause, Json guidance)
{
    const auto known = account.idByCause.constFind(cause);
    if (known != account.idByCause.constEnd()) {
        Item &item = account.items[*known];
        // Facts follow the records while the item is open.
        if (item.guidance["status"] == "open")
            for (const char *key : {"evidence_ids", "facts", "message"})
                if (guidance.contains(key))
                    item.guidance[key] = guidance[key];
        return item;
    }
    // The counter is shared by all accounts, so two accounts never hold the same id.
    const QString id = QStringLiteral("guidance-%1").arg(++m_next);
    guidance["id"] = id.toStdString();
    guidance["status"] = "open";
    guidance["closed_at"] = nullptr;
    guidance["close_reason"] = nullptr;
    guidance["created_at"] = stamp().toStdString();
    guidance["updated_at"] = guidance["created_at"];
    // The cause, the order and the item must be entered together: the list walks the order and
    // looks each id up among the items without checking that it is there.
    account.idByCause.insert(cause, id);
    account.order.append(id);
    return account.items[id] = Item{std::move(guidance), std::nullopt};
}

// Abuse risks go first, so when one pass raises both kinds, the new abuse items get the lower ids
// and stand earlier in the list.
void DevGuidance::raise(const QString &userId)
{
    Account &account = m_accounts[userId];
    raiseAbuseRisks(userId, account);
    raiseConcerns(userId, account);
}

// Groups the account's evidence by student, keeps each student's concerns from the 30 days up to
// the newest one, and raises an item when at least three remain. The window hangs on the newest
// concern, not on today, so an old cluster counts as much as a fresh one. With concerns on days 1,
// 20, 25 and 45 the window starts at day 15; three are left and an item is raised. With only days
// 1, 20 and 45, two are left and none is.
void DevGuidance::raiseConcerns(const QString &userId, Account &account)
{
    QHash<QString, QList<Json>> concerns;
    QHash<QString, QList<Json>> strengths;
    // Only rejected items are left out; those still pending count like reviewed ones. Rows without
    // a usable time are dropped because the sorting and the window below depend on it.
    for (const Json &row : m_sync.liveRows(userId, QStringLiteral("evidence_items"))) {
        if (textOf(row, "review_state") == QStringLiteral("rejected") || !guidanceTime(row, "occurred_at").isValid())
            continue;
        // Read through the teacher's correction, so changing an item's valence moves it between
        // the two groups at the next listing.
        const QString valence = guidanceColumnText(row, "valence");
        const QString student = textOf(row, "student_id");
        if (student.isEmpty())
            continue;
        if (valence == QStringLiteral("concern"))
            concerns[student].append(row);
        else if (valence == QStringLiteral("strength"))
            strengths[student].append(row);
    }
    const auto older = [](const Json &a, const Json &b) {
        return guidanceTime(a, "occurred_at") < guidanceTime(b, "occurred_at");
    };
    // A hash gives its keys in no fixed order; sorting them makes the ids of newly raised items
    // follow the student ids.
    QStringList students = concerns.keys();
    students.sort();
    for (const QString &student : std::as_const(students)) {
        QList<Json> rows = concerns.value(student);
        std::sort(rows.begin(), rows.end(), older);
        const QDateTime newest = guidanceTime(rows.last(), "occurred_at");
        // The comparison is strict, so a concern exactly 30 days before the newest one stays. The
        // order of the remaining rows is kept, which lets rows.first() below be the oldest one
        // within the window.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Json &row) {
                                      return guidanceTime(row, "occurred_at") < newest.addDays(-kConcernWindowDays);
                                  }),
                   rows.end());
        // An item raised earlier is not withdrawn when the count drops below the threshold: it is
        // passed over here and keeps its last facts.
        if (rows.size() < kConcernThreshold)
            continue;
        const QDateTime first = guidanceTime(rows.first(), "occurred_at");
        QStringList ids, settings, impacts;
        int responses = 0;
        for (const Json &row : std::as_const(rows)) {
            ids.append(textOf(row, "id"));
            const QString setting = guidanceColumnText(row, "setting");
            if (!setting.isEmpty())
                guidanceAppendOnce(settings, guidanceLabel(settingLabels(), setting));
            for (const QString &impact : guidanceImpacts(row))
                guidanceAppendOnce(impacts, impact);
            // Counts the rows that have a response, not the responses in them; one made of blanks
            // does not count.
            if (!text::trim(guidanceColumnText(row, "teacher_response")).isEmpty())
                ++responses;
        }
        // Strengths are counted between the oldest and the newest kept concern, both ends
        // included, which may be shorter than the 30 days: for days 20 to 45, a strength on day 17
        // is outside.
        const auto inPeriod = [&](const Json &row) {
            const QDateTime when = guidanceTime(row, "occurred_at");
            return when >= first && when <= newest;
        };
        const QList<Json> studentStrengths = strengths.value(student);
        const auto strengthCount = std::count_if(studentStrengths.begin(), studentStrengths.end(), inPeriod);
        // The duration counts both end days, and by local date: from day 20 to day 45 it is 25 + 1
        // = 26. Two concerns on the same day therefore span 1 day, not 0.
        Json facts{{"from_date", guidanceDay(first).toStdString()},
                   {"to_date", guidanceDay(newest).toStdString()},
                   {"duration_days", first.toLocalTime().date().daysTo(newest.toLocalTime().date()) + 1},
                   {"evidence_count", rows.size()},
                   {"settings", guidanceTextList(settings)},
                   {"impacts", guidanceTextList(impacts)},
                   {"response_count", responses},
                   {"strength_count", static_cast<qint64>(strengthCount)},
                   {"evidence_ids", guidanceTextList(ids)}};
        // One cause per student, so later concerns update the student's open item instead of
        // adding another. The message repeats the figures from the facts, and itemFor refreshes
        // both together.
        itemFor(account, QStringLiteral("concern:") + student,
                Json{{"kind", "concern_pattern"},
                     {"student_id", student.toStdString()},
                     {"evidence_ids", guidanceTextList(ids)},
                     {"message", QStringLiteral("%1일 동안 걱정되는 모습이 %2번 기록됐어요.")
                                     .arg(facts["duration_days"].get<qint64>())
                                     .arg(rows.size())
                                     .toStdString()},
                     {"facts", facts},
                     {"next_action", "한두 주 더 같은 장면을 살펴보고, 필요하면 상담 교사와 함께 이야기해 보세요."},
                     {"next_actions", Json::array()},
                     {"supportive_examples", Json::array()},
                     {"handoff_available", true}});
    }
}

// Raises one item per record whose text holds one of the words above, so a student with two such
// records gets two items. Unlike a concern, a single record is enough, and neither its age nor any
// evidence matters.
void DevGuidance::raiseAbuseRisks(const QString &userId, Account &account)
{
    QList<Json> records = m_sync.liveRows(userId, QStringLiteral("records"));
    // Oldest first, so that items raised in the same pass are numbered and listed in the order of
    // the events.
    std::sort(records.begin(), records.end(), [](const Json &a, const Json &b) {
        return guidanceTime(a, "occurred_at") < guidanceTime(b, "occurred_at");
    });
    const QList<Json> evidence = m_sync.liveRows(userId, QStringLiteral("evidence_items"));
    for (const Json &record : std::as_const(records)) {
        // A counselling note's words live in its session.
        const QString body = m_sync.recordText(userId, record);
        const QString student = textOf(record, "primary_student_id");
        // An item needs a student to belong to, so a record without a primary one is passed over.
        // The words are matched as parts of the text, which is why they are stems: "맞았" is also
        // found in "맞았어요".
        if (student.isEmpty()
            || std::none_of(std::begin(kAbuseWords), std::end(kAbuseWords),
                            [&body](const char *word) { return body.contains(QString::fromUtf8(word)); }))
            continue;
        // Every live item of the record is listed, whatever its review state. The list stays empty
        // when the record has none, and the guidance is raised all the same.
        QStringList ids;
        for (const Json &item : evidence)
            if (textOf(item, "record_id") == textOf(record, "id"))
                ids.append(textOf(item, "id"));
        ids.sort();
        // With no facts to sum up, message and facts are null and the fixed advice carries the
        // content. Because "handoff_available" is false, createHandoff refuses this kind.
        itemFor(account, QStringLiteral("abuse:") + textOf(record, "id"),
                Json{{"kind", "abuse_risk"},
                     {"student_id", student.toStdString()},
                     {"evidence_ids", guidanceTextList(ids)},
                     {"message", nullptr},
                     {"facts", nullptr},
                     {"next_action", nullptr},
                     {"supportive_examples", Json::array({"말해 줘서 고마워.", "네 잘못이 아니야.",
                                                          "선생님이 도울 방법을 함께 찾아볼게."})},
                     {"next_actions", Json::array({"학교의 신고 절차와 담당자를 확인해 주세요.",
                                                   "학생이 한 말을 고치지 말고 그대로 적어 두세요.",
                                                   "혼자 사실을 확인하거나 보호자에게 먼저 알리지 마세요."})},
                     {"handoff_available", false}});
    }
}

// Looks only within the user's own account, so another account's id is simply not found, and an
// account that never listed anything is not created by asking. The pointer leads to the stored
// item: callers change it in place.
DevGuidance::Item *DevGuidance::find(const QString &userId, const QString &id)
{
    const auto account = m_accounts.find(userId);
    if (account == m_accounts.end())
        return nullptr;
    const auto item = account->items.find(id);
    return item == account->items.end() ? nullptr : &*item;
}

FakeResponse DevGuidance::list(const QString &userId, const FakeRequest &request)
{
    // Must come before the account is read: it brings open items up to date and creates the
    // account's entry on first use.
    raise(userId);
    // Without a status the open items are given; a status that no item has gives an empty list,
    // not an error.
    const QString status = request.query.hasQueryItem(QStringLiteral("status"))
        ? request.query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded)
        : QStringLiteral("open");
    const std::optional<QString> student = request.query.hasQueryItem(QStringLiteral("student_id"))
        ? std::optional<QString>(request.query.queryItemValue(QStringLiteral("student_id"), QUrl::FullyDecoded))
        : std::nullopt;
    const Account &account = m_accounts[userId];
    Json answer = Json::array();
    for (const QString &id : account.order) {
        const Json &guidance = account.items.constFind(id)->guidance;
        if (textOf(guidance, "status") == status && (!student || textOf(guidance, "student_id") == *student))
            answer.push_back(guidance);
    }
    return FakeResponse::json(200, answer);
}

// Checks everything before the first write, so a refused close leaves the item open and unchanged.
// A closed item is refused before the body is even read, which keeps the first reason and time.
FakeResponse DevGuidance::close(const QString &userId, const QString &id, const FakeRequest &request)
{
    Item *item = find(userId, id);
    if (!item)
        return refused(404, "guidance_not_found", "안내를 찾을 수 없어요.");
    if (item->guidance["status"] != "open")
        return refused(409, "guidance_closed", "이미 닫힌 안내예요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const QString reason = textOf(*body, "reason");
    const Json reasons = closeReasons();
    const auto known = std::find_if(reasons.begin(), reasons.end(),
                                    [&reason](const Json &entry) { return textOf(entry, "key") == reason; });
    if (reason.isEmpty() || known == reasons.end())
        return refused(422, "invalid_close_reason", "닫는 이유를 다시 골라 주세요.");
    const QString detail = textOf(*body, "detail");
    // Only a reason marked for it, "other", needs a detail, and blanks do not satisfy it. A detail
    // sent with "resolved" is stored as well.
    if ((*known)["detail_required"] == true && text::trim(detail).isEmpty())
        return refused(422, "close_detail_required", "닫는 이유를 적어 주세요.");
    // From here on itemFor no longer refreshes the item, so its facts stay as they were at
    // closing.
    item->guidance["status"] = "closed";
    item->guidance["close_reason"] = reason.toStdString();
    item->guidance["close_detail"] = detail.isEmpty() ? Json(nullptr) : Json(detail.toStdString());
    item->guidance["closed_at"] = stamp().toStdString();
    item->guidance["updated_at"] = item->guidance["closed_at"];
    return FakeResponse::json(200, item->guidance);
}

// Builds a draft summary from the evidence the guidance names at this moment. Later changes to
// that evidence do not reach it; from then on patchHandoff is what changes it.
FakeResponse DevGuidance::createHandoff(const QString &userId, const QString &id)
{
    Item *item = find(userId, id);
    if (!item)
        return refused(404, "guidance_not_found", "안내를 찾을 수 없어요.");
    // A second request returns the existing summary, with the teacher's edits and approval,
    // instead of writing a new draft over it.
    if (item->handoff)
        return FakeResponse::json(200, *item->handoff);
    if (item->guidance["handoff_available"] != true)
        return refused(409, "handoff_unavailable", "이 안내는 인계 요약을 만들 수 없어요.");
    const Json &facts = item->guidance["facts"];
    // Indexed by id so that the loop below can follow the order of the guidance's own list, oldest
    // first for a concern.
    QHash<QString, Json> rows;
    for (const Json &row : m_sync.liveRows(userId, QStringLiteral("evidence_items")))
        rows.insert(textOf(row, "id"), row);
    Json events = Json::array();
    int number = 0;
    for (const Json &evidenceId : item->guidance["evidence_ids"]) {
        // An item that is no longer live is replaced by an empty object: its event keeps its
        // number but has empty texts, so the numbering still matches the guidance's list.
        const Json row = rows.value(QString::fromStdString(evidenceId.get<std::string>()), Json::object());
        const QString setting = guidanceColumnText(row, "setting");
        events.push_back(Json{{"evidence_no", ++number},
                              {"date", guidanceDay(guidanceTime(row, "occurred_at")).toStdString()},
                              {"setting", setting.isEmpty() ? "" : guidanceLabel(settingLabels(), setting).toStdString()},
                              {"behavior", guidanceColumnText(row, "content").toStdString()},
                              {"antecedent", guidanceColumnText(row, "antecedent").toStdString()},
                              {"consequence", guidanceColumnText(row, "consequence").toStdString()},
                              {"teacher_response", guidanceColumnText(row, "teacher_response").toStdString()},
                              {"impacts", guidanceTextList(guidanceImpacts(row))}});
    }
    const QString now = stamp();
    // The summary starts as a draft that cannot be exported; approval through patchHandoff lifts
    // that. Its id comes from the guidance's, so "guidance-7" has "guidance-7-handoff".
    item->handoff = Json{{"id", QString(id + QStringLiteral("-handoff")).toStdString()},
                         {"guidance_id", id.toStdString()},
                         {"status", "draft"},
                         {"content", Json{{"period", Json{{"from_date", facts.value("from_date", Json(nullptr))},
                                                          {"to_date", facts.value("to_date", Json(nullptr))}}},
                                          {"events", events},
                                          {"supports_tried", Json::array()},
                                          {"strengths", Json::array()},
                                          {"guardian_contact_dates", Json::array()}}},
                         {"emotional_behavior_screening", nullptr},
                         {"can_export", false},
                         {"approved_at", nullptr},
                         {"created_at", now.toStdString()},
                         {"updated_at", now.toStdString()}};
    return FakeResponse::json(200, *item->handoff);
}

// Replaces the summary's editable parts as a whole rather than merging them. The summary must have
// been created first; otherwise the answer is 404, even if the guidance itself exists.
FakeResponse DevGuidance::patchHandoff(const QString &userId, const QString &id, const FakeRequest &request)
{
    Item *item = find(userId, id);
    if (!item || !item->handoff)
        return refused(404, "handoff_not_found", "인계 요약을 찾을 수 없어요.");
    const std::optional<Json> body = json::tryParse(request.body);
    if (!body || !body->is_object())
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    const auto content = body->find("content");
    const auto screening = body->find("emotional_behavior_screening");
    const QString status = textOf(*body, "status");
    // Content and status are required each time, so saving a text change means sending the status
    // along with it. The screening answer has three states: true, false, or null for none given.
    if (content == body->end() || !content->is_object()
        || (screening != body->end() && !screening->is_boolean() && !screening->is_null())
        || (status != QStringLiteral("draft") && status != QStringLiteral("approved")))
        return refused(422, "validation_error", "입력 내용을 확인해 주세요.");
    Json &handoff = *item->handoff;
    const QString now = stamp();
    handoff["content"] = *content;
    // Leaving the screening out clears an earlier answer, so a client has to send it again with
    // each save.
    handoff["emotional_behavior_screening"] = screening == body->end() ? Json(nullptr) : *screening;
    handoff["status"] = status.toStdString();
    // Approval time and export permission both follow the status sent: going back to "draft"
    // withdraws them, and saving as "approved" again sets a new approval time.
    const bool approved = status == QStringLiteral("approved");
    handoff["approved_at"] = approved ? Json(now.toStdString()) : Json(nullptr);
    handoff["can_export"] = approved;
    handoff["updated_at"] = now.toStdString();
    return FakeResponse::json(200, handoff);
}

} // namespace norvash::fake
