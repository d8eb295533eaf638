/*
 * Reads and writes settings and catalogue data of the service. Each call fills a request, hands it
 * to _send, waits for the answer and decodes it before returning; one hands the JSON object on
 * undecoded. The request options are moved into _send, so they must be complete before that call.
 * An exception from sending or decoding leaves through the returned task, and the caller then gets
 * no value.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/WireRead.h"

namespace norvash {

using namespace std::chrono_literals;

QCoro::Task<AppConfig> ApiClient::fetchConfig()
{
    SendOptions options;
    options.authenticated = false;
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/config"), std::move(options));
    const ApiResponse response = co_await send;
    co_return AppConfig::fromJson(_object(response));
}

QCoro::Task<QList<AiFormat>> ApiClient::fetchFormats()
{
    SendOptions options;
    options.authenticated = false;
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/formats"), std::move(options));
    const ApiResponse response = co_await send;
    // The decoded answer is held in a local because the loop below reads its elements by
    // reference.
    const Json list = _json(response);
    // The shape is checked before looping, since a JSON null iterates as nothing and would
    // otherwise pass for an empty list of formats.
    if (!list.is_array())
        throw TypeException(QStringLiteral("Expected the formats answer to be an array, got %1")
                                .arg(QString::fromUtf8(list.type_name())));
    QList<AiFormat> formats;
    formats.reserve(qsizetype(list.size()));
    // If fromJson throws for one element, the whole call fails; a shortened list is never
    // returned.
    for (const Json &element : list)
        formats.append(AiFormat::fromJson(element));
    co_return formats;
}

QCoro::Task<AiTopicSuggestion> ApiClient::suggestTopics(QString text)
{
    SendOptions options;
    // The double braces make an object: one pair with a string first becomes {"text": "..."}, not
    // an array.
    options.body = Json{{"text", text.toStdString()}};
    options.timeout = 30s;
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/ai/suggest"), std::move(options));
    const ApiResponse response = co_await send;
    co_return AiTopicSuggestion::fromJson(_object(response));
}

QCoro::Task<RecordSettingsDto> ApiClient::fetchRecordSettings(QString classId)
{
    const QString path = ApiPath::build(u"/classes/{}/record-settings", {classId});
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return RecordSettingsDto::fromJson(_object(response));
}

QCoro::Task<RecordSettingsDto> ApiClient::putRecordSettings(QString classId, QString schoolLevel,
                                                            QStringList creativeAreas, QStringList schoolIdentifiers,
                                                            std::optional<QList<RecordSubjectDto>> subjects)
{
    const auto strings = [](const QStringList &list) {
        // Starting from an explicit array makes an empty list go out as []; a default Json would
        // stay null.
        Json array = Json::array();
        for (const QString &item : list)
            array.push_back(json::from(item));
        return array;
    };
    Json body = Json::object();
    body["school_level"] = json::from(schoolLevel);
    // A missing value leaves the key out of the body, while an empty list is sent as "subjects":
    // [].
    if (subjects) {
        Json list = Json::array();
        for (const RecordSubjectDto &subject : *subjects)
            list.push_back(subject.toJson());
        body["subjects"] = std::move(list);
    }
    body["creative_areas"] = strings(creativeAreas);
    body["school_identifiers"] = strings(schoolIdentifiers);

    const QString path = ApiPath::build(u"/classes/{}/record-settings", {classId});
    SendOptions options;
    options.body = std::move(body);
    auto send = _send(QStringLiteral("PUT"), path, std::move(options));
    const ApiResponse response = co_await send;
    // The result is read from the answer, not rebuilt from the arguments, so it shows what the
    // service replied.
    co_return RecordSettingsDto::fromJson(_object(response));
}

QCoro::Task<CatalogConfig> ApiClient::fetchCatalogConfig()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/catalog/config"));
    const ApiResponse response = co_await send;
    co_return CatalogConfig::fromJson(_object(response));
}

QCoro::Task<Json> ApiClient::fetchSttModelDiscovery()
{
    SendOptions options;
    options.authenticated = false;
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/stt/models?asr=online"), std::move(options));
    const ApiResponse response = co_await send;
    // No type is imposed on the fields here, so the caller has to check each one it reads.
    co_return _object(response);
}

} // namespace norvash
