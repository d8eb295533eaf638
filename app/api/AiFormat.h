#pragma once

#include "core/Json.h"
#include "domain/EntityEnums.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One AI summary format the service offers; its key travels as "format_key".
struct AiFormat {
    QString key;
    QString name;
    QString description;

    // Throws TypeException without a string "key" or "name".
    static AiFormat fromJson(const Json &value);
    Json toJson() const;
    friend bool operator==(const AiFormat &, const AiFormat &) = default;
};

// Topics the service suggests for a typed counselling text, and the kind of
// counselling it takes the text for.
struct AiTopicSuggestion {
    QStringList suggestedTopics;
    // From "counsel_kind": student or parent; any other value or none gives none.
    std::optional<CounselKind> suggestedCounselKind;

    // Throws TypeException when "suggested_topics" is present but no array.
    static AiTopicSuggestion fromJson(const Json &value);
};

} // namespace norvash
