#include "api/AiFormat.h"

#include "api/WireRead.h"

namespace norvash {


AiFormat AiFormat::fromJson(const Json &value)
{
    wire::object(value, "a format");
    AiFormat format;
    format.key = wire::required<QString>(value, "key");
    format.name = wire::required<QString>(value, "name");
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
    return {wire::list<QString>(value, "suggested_topics", wire::BadElement::Skip)};
}

} // namespace norvash
