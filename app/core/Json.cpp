#include "core/Json.h"

#include "core/Errors.h"

#include <cmath>

namespace norvash::json {

Json parse(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception &e) {
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
}

Json parse(const QString &text)
{
    return parse(text.toUtf8());
}

std::optional<Json> tryParse(const QByteArray &utf8)
{
    Json value = Json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

bool hasNonFinite(const Json &value)
{
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto &item : value)
            if (hasNonFinite(item))
                return true;
    }
    return false;
}

QByteArray dump(const Json &value)
{
    if (hasNonFinite(value))
        throw FormatException(QStringLiteral("JSON cannot encode a non-finite number"));
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const Json::exception &e) {
        throw FormatException(QStringLiteral("JSON encoding failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

QString dumpString(const Json &value)
{
    return QString::fromUtf8(dump(value));
}

QString string(const Json &value)
{
    if (!value.is_string())
        throw TypeException(QStringLiteral("Expected a JSON string, got %1").arg(QString::fromUtf8(value.type_name())));
    return QString::fromStdString(value.get<std::string>());
}

} // namespace norvash::json
