/*
 * Decides which AI work items deserve a finish notice, remembers which server job belongs to which
 * target, and converts both to and from stored JSON text. Each observed item is compared with its
 * last known status and with the set of keys already marked, and only a fresh, non-quiet ending
 * yields a notice. Insertion order is kept in a list beside each hash, and the two must change
 * together. A decoded state seeds a new detector, whose first observation still only records.
 */
#include "desktop/notifications/AiCompletionDetector.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <nlohmann/json.hpp>

namespace norvash {

namespace {

const QSet<QString> &aiTerminalStatuses()
{
    // Built once, on the first call, and shared by later ones.
    static const QSet<QString> statuses{
        QStringLiteral("done"),     QStringLiteral("draft_ready"), QStringLiteral("succeeded"),
        QStringLiteral("failed"),   QStringLiteral("canceled"),    QStringLiteral("cancelled"),
        QStringLiteral("superseded"), QStringLiteral("ready"),     QStringLiteral("confirmed")};
    return statuses;
}

// The stored state is read with the sorted JSON type: its object members
// are looked up by tree, where the ordered type searches them one by one.
using StoredJson = nlohmann::json;

QString storedText(const StoredJson &value)
{
    // A string is taken without its JSON quotes; another kind becomes its JSON text, so the number
    // 3 gives "3" and null gives "null".
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Appends a member without looking for an existing one of that name: the
// names added here are distinct already.
void appendMember(Json &object, const QString &name, Json value)
{
    object.get_ref<Json::object_t &>().emplace_back(name.toStdString(), std::move(value));
}

} // namespace

bool isAiTerminalStatus(const QString &status)
{
    return aiTerminalStatuses().contains(status);
}

bool isAiQuietStatus(const QString &status)
{
    return status == u"canceled" || status == u"cancelled" || status == u"superseded";
}

QString aiNoticeTitle(const QString &status)
{
    return status == u"failed" ? QStringLiteral("AI 처리에 실패했어요") : QStringLiteral("AI 처리가 완료됐어요");
}

QString aiNoticeBody(const QString &status)
{
    return status == u"failed" ? QStringLiteral("앱을 열어 내용을 확인하고 다시 시도해 주세요.")
                               : QStringLiteral("앱을 열어 결과를 확인해 주세요.");
}

// --- OrderedTextMap ----------------------------------------------------------------------------

void OrderedTextMap::insert(const QString &key, const QString &value)
{
    // A new value for a known key leaves its place alone: inserting a, b and then a again keeps
    // the order a, b.
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        m_values.insert(key, value);
        m_order.append(key);
    } else {
        *it = value;
    }
}

std::optional<QString> OrderedTextMap::value(const QString &key) const
{
    // An unknown key gives no value, which callers can tell from a key stored with an empty text.
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void OrderedTextMap::remove(const QString &key)
{
    // The hash says whether the key was there, so the linear search of the list runs only when
    // there is something to remove.
    if (m_values.remove(key))
        m_order.removeOne(key);
}

void OrderedTextMap::reserve(qsizetype size)
{
    m_order.reserve(size);
    m_values.reserve(size);
}

// --- AiCompletionDetector ----------------------------------------------------------------------

AiCompletionDetector::AiCompletionDetector(const QHash<QString, QString> &seededStatuses, const QStringList &notified)
{
    // The seed comes from a hash, so the order of these keys is the hash's iteration order.
    // m_initialized stays false, which makes the next observation a recording one.
    m_statuses.reserve(seededStatuses.size());
    for (auto it = seededStatuses.cbegin(); it != seededStatuses.cend(); ++it)
        m_statuses.insert(it.key(), it.value());
    for (const QString &key : notified)
        markNotified(key);
}

void AiCompletionDetector::markNotified(const QString &key)
{
    // The set answers lookups and the list keeps the order, so a key already in the set must not
    // be appended again.
    if (m_notified.contains(key))
        return;
    m_notified.insert(key);
    m_notifiedOrder.append(key);
}

QList<AiWorkSnapshot> AiCompletionDetector::observe(const QList<AiWorkSnapshot> &items)
{
    QList<AiWorkSnapshot> notices;
    observePart(items, 0, items.size(), notices);
    // Runs for an empty list too, so an empty first observation also ends the recording phase.
    finishObservation();
    return notices;
}

void AiCompletionDetector::observePart(const QList<AiWorkSnapshot> &items, qsizetype from, qsizetype to,
                                       QList<AiWorkSnapshot> &notices)
{
    // Lets a caller step in fixed pieces: with 25 items, the piece from 20 to 30 ends at 25.
    // `from` is not adjusted and must not be negative.
    to = std::min(to, items.size());
    // The flag changes only in finishObservation, so all pieces of the first observation land
    // here. Setting it after the first piece would turn old finished items in later pieces into
    // notices.
    if (!m_initialized) {
        // The first observation only records.
        for (qsizetype i = from; i < to; ++i) {
            const AiWorkSnapshot &item = items.at(i);
            m_statuses.insert(item.key, item.status);
            if (isAiTerminalStatus(item.status))
                markNotified(item.key);
        }
        return;
    }
    for (qsizetype i = from; i < to; ++i) {
        const AiWorkSnapshot &item = items.at(i);
        // Must be read before the insert below, which overwrites it.
        const std::optional<QString> previous = m_statuses.value(item.key);
        m_statuses.insert(item.key, item.status);
        // Goes on only when the item has just ended: running to done passes, and so does an
        // unknown key that is already done, while done to confirmed is skipped.
        if (!isAiTerminalStatus(item.status) || (previous && isAiTerminalStatus(*previous)))
            continue;
        // Taken before marking, since markNotified would make it true. An item going done,
        // running, done passes the status test twice, but the second time it is already marked and
        // gives no notice.
        const bool wasNotified = m_notified.contains(item.key);
        markNotified(item.key);
        // A quiet ending is marked as well, so an item that was canceled and later reaches done
        // stays silent.
        if (!wasNotified && !isAiQuietStatus(item.status))
            notices.append(item);
    }
}

void AiCompletionDetector::forget(const QString &key)
{
    // Both traces have to go. A remaining terminal status would fail the transition test in
    // observePart, and a remaining mark would suppress the notice.
    m_statuses.remove(key);
    if (m_notified.remove(key))
        m_notifiedOrder.removeOne(key);
}

// --- AiJobRegistry -----------------------------------------------------------------------------

void AiJobRegistry::set(const QString &jobId, AiJobTarget target)
{
    // A known job keeps its first position, which is what the first-match lookups below go by.
    auto it = m_targets.find(jobId);
    if (it == m_targets.end()) {
        m_targets.insert(jobId, std::move(target));
        m_order.append(jobId);
    } else {
        *it = std::move(target);
    }
}

std::optional<AiJobTarget> AiJobRegistry::value(const QString &jobId) const
{
    const auto it = m_targets.constFind(jobId);
    if (it == m_targets.constEnd())
        return std::nullopt;
    return *it;
}

void AiJobRegistry::clear()
{
    m_order.clear();
    m_targets.clear();
}

std::optional<QString> AiJobRegistry::jobIdForOutput(const QString &outputId) const
{
    for (const QString &jobId : m_order) {
        // Indexing a const QHash returns a copy; the reference keeps that copy alive for this
        // round of the loop.
        const AiJobTarget &target = m_targets[jobId];
        if (target.targetType == u"output" && target.targetId == outputId)
            return jobId;
    }
    return std::nullopt;
}

QHash<QString, QString> AiJobRegistry::firstJobByOutput() const
{
    // One pass replaces a jobIdForOutput scan per output. If j1 and j2 were registered in that
    // order for the same output, the contains test keeps j1.
    QHash<QString, QString> first;
    for (const QString &jobId : m_order) {
        const AiJobTarget &target = m_targets[jobId];
        if (target.targetType == u"output" && !first.contains(target.targetId))
            first.insert(target.targetId, jobId);
    }
    return first;
}

// --- persisted state ---------------------------------------------------------------------------

QString encodeAiNotificationState(const AiCompletionDetector &detector, const AiJobRegistry &registry)
{
    Json statuses = Json::object();
    statuses.get_ref<Json::object_t &>().reserve(std::size_t(detector.statuses().size()));
    // The lookup can be dereferenced because keys() lists only keys that have a value.
    for (const QString &key : detector.statuses().keys())
        appendMember(statuses, key, Json(detector.statuses().value(key)->toStdString()));
    Json notified = Json::array();
    for (const QString &key : detector.notified())
        notified.push_back(key.toStdString());
    Json jobs = Json::object();
    for (const QString &jobId : registry.jobIds()) {
        // Safe to dereference for the same reason: jobIds() and the targets are changed together.
        const AiJobTarget target = *registry.value(jobId);
        Json entry = Json::object();
        appendMember(entry, QStringLiteral("targetType"), Json(target.targetType.toStdString()));
        appendMember(entry, QStringLiteral("targetId"), Json(target.targetId.toStdString()));
        appendMember(jobs, jobId, std::move(entry));
    }
    Json state = Json::object();
    appendMember(state, QStringLiteral("initialized"), Json(detector.isInitialized()));
    appendMember(state, QStringLiteral("statuses"), std::move(statuses));
    appendMember(state, QStringLiteral("notified"), std::move(notified));
    appendMember(state, QStringLiteral("jobs"), std::move(jobs));
    return json::dumpString(state);
}

DecodedAiNotificationState decodeAiNotificationState(const QString &text, AiJobRegistry &registry)
{
    StoredJson state;
    // The sorted type loses the order the jobs were registered in; the
    // parser's callback sees their names in the text's order.
    QStringList jobOrder;
    QString topMember;
    // Depth 1 is a member of the outer object and depth 2 a member of one of its values, so names
    // are collected only directly under "jobs". Names inside a job, at depth 3, are passed over.
    // Returning true keeps the parsed value; false would drop it.
    const auto watch = [&jobOrder, &topMember](int depth, StoredJson::parse_event_t event, StoredJson &parsed) {
        if (event == StoredJson::parse_event_t::key && parsed.is_string()) {
            if (depth == 1)
                topMember = QString::fromStdString(parsed.get<std::string>());
            else if (depth == 2 && topMember == u"jobs")
                jobOrder.append(QString::fromStdString(parsed.get<std::string>()));
        }
        return true;
    };
    try {
        state = StoredJson::parse(text.toStdString(), watch);
    } catch (const StoredJson::exception &error) {
        // Parser errors become the same exception type as the shape errors below.
        throw FormatException(QStringLiteral("The stored AI notice state is not JSON: %1")
                                  .arg(QString::fromUtf8(error.what())));
    }
    if (!state.is_object())
        throw FormatException(QStringLiteral("The stored AI notice state is not a JSON object"));
    // An absent member gives null and its section stays empty, so {} decodes to an empty state. A
    // member of another kind, null included, throws.
    const auto member = [&state](const char *name, StoredJson::value_t kind) -> const StoredJson * {
        const auto it = state.find(name);
        if (it == state.end())
            return nullptr;
        if (it->type() != kind)
            throw FormatException(QStringLiteral("The stored AI notice state's \"%1\" is of the wrong kind")
                                      .arg(QString::fromLatin1(name)));
        return &*it;
    };
    DecodedAiNotificationState decoded;
    if (const StoredJson *statuses = member("statuses", StoredJson::value_t::object)) {
        decoded.statuses.reserve(qsizetype(statuses->size()));
        for (auto it = statuses->begin(); it != statuses->end(); ++it)
            decoded.statuses.insert(QString::fromStdString(it.key()), storedText(it.value()));
    }
    if (const StoredJson *notified = member("notified", StoredJson::value_t::array)) {
        decoded.notified.reserve(qsizetype(notified->size()));
        for (const StoredJson &key : *notified)
            decoded.notified.append(storedText(key));
    }
    if (const StoredJson *jobs = member("jobs", StoredJson::value_t::object)) {
        QSet<QString> seen;
        // Walks the names in text order: jobs written as b, a are registered as b, a, where the
        // sorted object would give a, b.
        for (const QString &jobId : std::as_const(jobOrder)) {
            // A name repeated in the text was collected twice but is registered once, at its first
            // place.
            if (seen.contains(jobId))
                continue;
            seen.insert(jobId);
            const auto found = jobs->find(jobId.toStdString());
            // A collected name can be absent from the final object, for instance when "jobs"
            // itself occurs twice and the later one replaced the earlier.
            if (found == jobs->end())
                continue;
            const StoredJson &entry = *found;
            if (!entry.is_object())
                throw FormatException(QStringLiteral("A stored AI job is not a JSON object"));
            const auto type = entry.find("targetType");
            const auto id = entry.find("targetId");
            // A missing id becomes an empty text and a missing type "today", so an incomplete
            // entry is still registered.
            registry.set(jobId,
                         AiJobTarget{id == entry.end() ? QString() : storedText(*id),
                                     type == entry.end() ? QStringLiteral("today") : storedText(*type)});
        }
    }
    return decoded;
}

} // namespace norvash
