#include "api/AiFormat.h"

#include "api/ConfigReading.h"

namespace norvash {

namespace read = configreading;

AiFormat AiFormat::fromJson(const Json &value)
{
    read::requireObject(value, "a format");
    AiFormat format;
    format.key = read::requiredString(value, "key");
    format.name = read::requiredString(value, "name");
    format.description = read::optionalString(value, "description").value_or(QString());
    return format;
}

Json AiFormat::toJson() const
{
    return Json{{"key", key.toStdString()}, {"name", name.toStdString()}, {"description", description.toStdString()}};
}

AiTopicSuggestion AiTopicSuggestion::fromJson(const Json &value)
{
    read::requireObject(value, "the topic suggestion");
    return {read::stringList(value, "suggested_topics")};
}

} // namespace norvash
