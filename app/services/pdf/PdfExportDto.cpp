/*
 * Writes an export and its records as Json and reads them back. Writing puts down each key, with
 * null for an unset optional; reading goes through small helpers that treat a missing key and null
 * alike. A value of the wrong type throws TypeException and an unreadable date FormatException.
 * The export hands each record to PdfRecordDto, so one bad record fails the whole read. Keys are
 * spelled out separately in toJson and fromJson and have to stay the same in both.
 */
#include "services/pdf/PdfExportDto.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "domain/CounselingTopics.h"

#include <QSet>

namespace norvash {

namespace {

Json optionalDtoText(const std::optional<QString> &value)
{
    return value ? json::from(*value) : Json(nullptr);
}

Json optionalBool(const std::optional<bool> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Guards the later map.at calls, which would throw the Json library's own exception for a missing
// key.
bool present(const Json &map, const char *key)
{
    const auto found = map.find(key);
    return found != map.end() && !found->is_null();
}

// An empty text passes; only a missing key, null or a value that is no text fails, and the message
// names the key.
QString requiredText(const Json &map, const char *key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        throw TypeException(QStringLiteral("Missing value: ") + QLatin1String(key));
    if (!found->is_string())
        throw TypeException(QStringLiteral("Expected a text: ") + QLatin1String(key));
    return json::string(*found);
}

// Only absence gives an empty result: a present value of the wrong type still throws through
// requiredText.
std::optional<QString> optionalTextOf(const Json &map, const char *key)
{
    if (!present(map, key))
        return std::nullopt;
    return requiredText(map, key);
}

// Strict about the type, so 1 or "true" throws instead of being taken as true.
std::optional<bool> optionalBoolOf(const Json &map, const char *key)
{
    if (!present(map, key))
        return std::nullopt;
    const Json &value = map.at(key);
    if (!value.is_boolean())
        throw TypeException(QStringLiteral("Expected a boolean: ") + QLatin1String(key));
    return value.get<bool>();
}

// A text without a zone is read as local time, while one ending in "Z" is read as UTC, so the
// writer's form decides which instant comes back.
QDateTime isoDateTime(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw FormatException(QStringLiteral("Invalid date format: ") + text);
    return parsed;
}

} // namespace

// The review state plays no part, so a reviewed record still counts as holding AI text.
bool PdfRecordDto::containsAi() const
{
    return aiLabel && !text::trim(*aiLabel).isEmpty();
}

// Duplicates are recognised by display label and not by the raw topic. If the first and third of
// three topics share a label, the result is the labels of the first two, in that order.
QStringList PdfRecordDto::normalizedTopics(const QStringList &topics)
{
    QStringList labels;
    QSet<QString> seen;
    for (const QString &topic : topics) {
        const QString label = CounselingTopics::displayLabel(topic);
        if (seen.contains(label))
            continue;
        seen.insert(label);
        labels.append(label);
    }
    return labels;
}

Json PdfRecordDto::toJson() const
{
    Json topicList = Json::array();
    for (const QString &topic : topics)
        topicList.push_back(json::from(topic));
    Json map = Json::object();
    // Written in the date's own zone, so a local time carries no offset and reads back as the same
    // clock time.
    map["date"] = json::from(date.toString(Qt::ISODateWithMs));
    map["student_name"] = json::from(studentName);
    map["class_name"] = json::from(className);
    map["topics"] = std::move(topicList);
    map["source"] = json::from(source);
    map["format_name"] = json::from(formatName);
    map["body"] = json::from(body);
    map["original_text"] = optionalDtoText(originalText);
    map["ai_label"] = optionalDtoText(aiLabel);
    map["ai_reviewed"] = optionalBool(aiReviewed);
    map["record_id"] = optionalDtoText(recordId);
    map["record_no"] = optionalDtoText(recordNo);
    // Changed to UTC before writing, so the text ends in "Z" and names the same instant on a
    // machine in another zone; fromJson turns it back to local time.
    map["first_received_at"] =
        firstReceivedAt ? json::from(firstReceivedAt->toUTC().toString(Qt::ISODateWithMs)) : Json(nullptr);
    map["fingerprint_sha256"] = optionalDtoText(fingerprintSha256);
    map["revision_count"] = revisionCount;
    map["body_matches_seal"] = optionalBool(bodyMatchesSeal);
    return map;
}

// Reads field by field and throws at the first one that does not fit, so no half-filled record is
// returned.
PdfRecordDto PdfRecordDto::fromJson(const Json &map)
{
    if (!map.is_object())
        throw TypeException(QStringLiteral("Expected a map: record"));
    PdfRecordDto record;
    record.date = isoDateTime(requiredText(map, "date"));
    record.studentName = requiredText(map, "student_name");
    record.className = requiredText(map, "class_name");
    // Topics may be missing or null, which leaves the list empty, but a value that is no list
    // fails.
    if (present(map, "topics")) {
        const Json &topics = map.at("topics");
        if (!topics.is_array())
            throw TypeException(QStringLiteral("Expected a list: topics"));
        QStringList texts;
        // Items that are no text are skipped without an error, unlike wrong types elsewhere in the
        // record.
        for (const Json &topic : topics) {
            if (topic.is_string())
                texts.append(json::string(topic));
        }
        // Labels are normalized on reading, so a map with raw or repeated topics also ends up with
        // distinct display labels.
        record.topics = normalizedTopics(texts);
    }
    record.source = requiredText(map, "source");
    record.formatName = requiredText(map, "format_name");
    record.body = requiredText(map, "body");
    record.originalText = optionalTextOf(map, "original_text");
    record.aiLabel = optionalTextOf(map, "ai_label");
    record.aiReviewed = optionalBoolOf(map, "ai_reviewed");
    record.recordId = optionalTextOf(map, "record_id");
    record.recordNo = optionalTextOf(map, "record_no");
    if (const auto received = optionalTextOf(map, "first_received_at"))
        record.firstReceivedAt = isoDateTime(*received).toLocalTime();
    record.fingerprintSha256 = optionalTextOf(map, "fingerprint_sha256");
    if (present(map, "revision_count")) {
        const Json &count = map.at("revision_count");
        if (!count.is_number())
            throw TypeException(QStringLiteral("Expected a number: revision_count"));
        // A count stored as a floating-point number is accepted and cut toward zero: 2.0 and 2.7
        // both give 2.
        record.revisionCount = count.is_number_float() ? qint64(count.get<double>()) : count.get<qint64>();
    }
    record.bodyMatchesSeal = optionalBoolOf(map, "body_matches_seal");
    return record;
}

// One record with an AI label is enough; an export without records gives false.
bool PdfExportDto::containsAi() const
{
    return std::any_of(records.begin(), records.end(), [](const PdfRecordDto &record) { return record.containsAi(); });
}

Json PdfExportDto::toJson() const
{
    Json list = Json::array();
    for (const PdfRecordDto &record : records)
        list.push_back(record.toJson());
    Json map = Json::object();
    map["school_name"] = json::from(schoolName);
    map["teacher_name"] = json::from(teacherName);
    map["title"] = json::from(title);
    map["records"] = std::move(list);
    map["record_no_enabled"] = recordNoEnabled;
    map["seal_enabled"] = sealEnabled;
    return map;
}

PdfExportDto PdfExportDto::fromJson(const Json &map)
{
    if (!map.is_object())
        throw TypeException(QStringLiteral("Expected a map: export"));
    PdfExportDto exported;
    exported.schoolName = requiredText(map, "school_name");
    exported.teacherName = requiredText(map, "teacher_name");
    exported.title = requiredText(map, "title");
    // Unlike topics, the records key must be there, though an empty list is accepted.
    if (!present(map, "records"))
        throw TypeException(QStringLiteral("Missing value: records"));
    const Json &records = map.at("records");
    if (!records.is_array())
        throw TypeException(QStringLiteral("Expected a list: records"));
    for (const Json &record : records)
        exported.records.append(PdfRecordDto::fromJson(record));
    // A missing or null switch counts as off, so a map without these keys prints no record number
    // or seal rows.
    exported.recordNoEnabled = optionalBoolOf(map, "record_no_enabled").value_or(false);
    exported.sealEnabled = optionalBoolOf(map, "seal_enabled").value_or(false);
    return exported;
}

} // namespace norvash
