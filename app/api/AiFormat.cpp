/*
 * Reads the service's AI format and topic suggestion objects into value types, and writes a format
 * back as JSON under the same three keys.
 */
#include "api/AiFormat.h"

#include "api/WireRead.h"

namespace norvash {

AiFormat AiFormat::fromJson(const Json &value)
{
    wire::object(value, "a format");
    AiFormat format;
    format.key = wire::required<QString>(value, "key");
    format.name = wire::required<QString>(value, "name");
    // Without a description the field is empty, and toJson still writes the key.
    format.description = wire::optional<QString>(value, "description").value_or(QString());
    return format;
}

Json AiFormat::toJson() const
{
    return Json{{"key", key.toStdString()}, {"name", name.toStdString()}, {"description", description.toStdString()}};
}

AiTopicSuggestion AiTopicSuggestion::fromJson(const Json &value)
{
    wire::object(value, "the topic suggestion");
    AiTopicSuggestion suggestion;
    suggestion.suggestedTopics = wire::list<QString>(value, "suggested_topics", wire::BadElement::Skip);
    if (const auto kind = value.find("counsel_kind"); kind != value.end() && kind->is_string()) {
        // A kind that does not parse is an empty optional and equals neither constant, so the
        // suggestion stays unset.
        const std::optional<CounselKind> parsed = CounselKindWire::tryParse(json::string(*kind));
        if (parsed == CounselKind::student || parsed == CounselKind::parent)
            suggestion.suggestedCounselKind = parsed;
    }
    return suggestion;
}

} // namespace norvash
