/*
 * Fetches the legal documents and reads or records the user's consents, with each answer decoded
 * from a JSON object.
 */
#include "api/ApiClient.h"

namespace norvash {

QCoro::Task<LegalDocuments> ApiClient::fetchLegalDocuments()
{
    SendOptions options;
    // Both switches are turned off for this call alone; the consent calls below keep their
    // defaults.
    options.authenticated = false;
    options.retryAuthentication = false;
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/legal/current"), std::move(options));
    const ApiResponse response = co_await send;
    co_return LegalDocuments::fromJson(_object(response));
}

QCoro::Task<ConsentStatus> ApiClient::fetchConsents()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/me/consents"));
    const ApiResponse response = co_await send;
    co_return ConsentStatus::fromJson(_object(response));
}

QCoro::Task<ConsentStatus> ApiClient::agreeToConsents(QList<LegalConsentItem> items, QString platform)
{
    // With no items the array stays [], so the key "items" is present in the body either way.
    Json list = Json::array();
    for (const LegalConsentItem &item : std::as_const(items))
        list.push_back(item.toJson());
    SendOptions options;
    options.body = Json{{"items", std::move(list)}, {"platform", platform.toStdString()}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/me/consents"), std::move(options));
    const ApiResponse response = co_await send;
    // The status comes from the answer to the post, so no second fetch is needed.
    co_return ConsentStatus::fromJson(_object(response));
}

} // namespace norvash
