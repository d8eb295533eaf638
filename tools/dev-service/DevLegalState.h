#pragma once

#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// The development service's legal documents and each account's agreements to
// them. The documents are short pages served by the service itself.
class DevLegalState final {
public:
    // The signed-in user of a request, or none.
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &request)>;

    DevLegalState(FakeService &service, Authenticate authenticate);

    // Makes `version` the current version of the document ("terms",
    // "privacy" or "ai_notice"); every account has to agree to it again.
    // False for an unknown document or an empty version.
    bool publishVersion(const QString &docType, const QString &version);
    QString currentVersion(const QString &docType) const;
    // The platform named with the account's last agreement to the document.
    QString agreedPlatform(const QString &userId, const QString &docType) const;

private:
    struct Document {
        QString docType;
        QString title;
        QString version;
    };
    struct Agreement {
        QString version;
        QDateTime agreedAt;
        QString platform;
    };

    void installRoutes();
    FakeResponse currentDocuments() const;
    FakeResponse page(const QString &docType) const;
    FakeResponse consentStatus(const QString &userId) const;
    FakeResponse agree(const QString &userId, const FakeRequest &request);
    Json documentsJson() const;
    const Document *find(const QString &docType) const;

    FakeService &m_service;
    Authenticate m_authenticate;
    QList<Document> m_documents;
    QHash<QString, QHash<QString, Agreement>> m_agreements; // by user, then document
};

} // namespace norvash::fake
