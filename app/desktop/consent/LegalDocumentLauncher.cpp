/*
 * Looks up the current legal documents through the API client and hands the wanted one's address
 * to the platform's URL launcher. An absent document, a refused address, a launcher that answers
 * false and a failed fetch all end in the same catch, which leads to one snack bar with a retry.
 */
#include "desktop/consent/LegalDocumentLauncher.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/UrlLauncher.h"
#include "ui/SnackBar.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

namespace norvash {

namespace {
Q_LOGGING_CATEGORY(lcLegal, "norvash.desktop.legal")
}

bool openLegalDocumentAddress(const LegalDocument &document)
{
    if (!UrlLauncher::isServiceAddress(document.url)) {
        qCWarning(lcLegal) << "Refused a legal document address that is not https:" << document.url.scheme();
        return false;
    }
    return UrlLauncher::current().openUrl(document.url);
}

QCoro::Task<> launchLegalDocument(QWidget *context, ApiClient &client, LegalDocumentType type)
{
    // Both objects may be destroyed while the fetch is suspended, so after co_await they are
    // reached only through these guards.
    QPointer<QWidget> guard(context);
    QPointer<ApiClient> clientGuard(&client);
    bool failed = false;
    try {
        auto fetch = client.fetchLegalDocuments();
        const LegalDocuments documents = co_await fetch;
        const std::optional<LegalDocument> document = documents.forType(type);
        if (!document || !clientGuard || !openLegalDocumentAddress(*document))
            throw StateException(QStringLiteral("Legal URL is unavailable."));
    } catch (const std::exception &error) {
        qCInfo(lcLegal) << "Opening a legal document failed:" << error.what();
        failed = true;
    }
    // With either object gone there is nowhere to show the error or nothing to retry with.
    if (!failed || !guard || !clientGuard)
        co_return;
    showErrorSnack(guard, QStringLiteral("약관·정책을 열지 못했어요. 연결을 확인하고 다시 시도해 주세요."),
                   [guard, clientGuard, type] {
                       if (guard && clientGuard)
                           launchDetached(launchLegalDocument(guard, *clientGuard, type),
                                          QStringLiteral("Legal document"));
                   });
}

} // namespace norvash
