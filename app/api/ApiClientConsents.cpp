#include "api/ApiClient.h"

namespace norvash {

namespace {

// A document's address is opened in the browser. Like every address the
// service hands out it must be https; plain http only to this machine, and
// only where the client allows loopback http (development and tests).
void checkDocumentAddresses(const LegalDocuments &legal, bool allowLoopbackHttp)
{
    for (const LegalDocument &document : legal.documents) {
        const QString scheme = document.url.scheme().toLower();
        const QString host = document.url.host();
        const bool loopback = host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
                              || host == QStringLiteral("127.0.0.1") || host == QStringLiteral("::1");
        if (scheme == QStringLiteral("https") || (allowLoopbackHttp && scheme == QStringLiteral("http") && loopback))
            continue;
        throw FormatException(QStringLiteral("Invalid legal document."));
    }
}

} // namespace

QCoro::Task<LegalDocuments> ApiClient::fetchLegalDocuments()
{
    SendOptions options;
    options.authenticated = false;
    options.retryAuthentication = false;
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/legal/current"), std::move(options));
    const ApiResponse response = co_await send;
    LegalDocuments legal = LegalDocuments::fromJson(_object(response));
    checkDocumentAddresses(legal, m_allowLoopbackHttpTransfers);
    co_return legal;
}

QCoro::Task<ConsentStatus> ApiClient::fetchConsents()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/me/consents"));
    const ApiResponse response = co_await send;
    ConsentStatus status = ConsentStatus::fromJson(_object(response));
    checkDocumentAddresses(status.documents, m_allowLoopbackHttpTransfers);
    co_return status;
}

QCoro::Task<ConsentStatus> ApiClient::agreeToConsents(QList<LegalConsentItem> items, QString platform)
{
    Json list = Json::array();
    for (const LegalConsentItem &item : std::as_const(items))
        list.push_back(item.toJson());
    SendOptions options;
    options.body = Json{{"items", std::move(list)}, {"platform", platform.toStdString()}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/me/consents"), std::move(options));
    const ApiResponse response = co_await send;
    ConsentStatus status = ConsentStatus::fromJson(_object(response));
    checkDocumentAddresses(status.documents, m_allowLoopbackHttpTransfers);
    co_return status;
}

} // namespace norvash
