#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace norvash {

// The legal documents an account must agree to before it may use the program.
enum class LegalDocumentType { terms, privacy, aiNotice };

namespace LegalDocumentTypeWire {
// Every value in declaration order.
const QList<LegalDocumentType> &values();
QString wire(LegalDocumentType value);
// The value whose wire name equals the text exactly, or none.
std::optional<LegalDocumentType> parse(QStringView text);
// "LegalDocumentType.<name>", e.g. "LegalDocumentType.aiNotice".
QString debugText(LegalDocumentType value);
} // namespace LegalDocumentTypeWire

// One current legal document. Its address is opened in the browser, so only
// an http or https address with a host is accepted.
struct LegalDocument {
    LegalDocumentType docType = LegalDocumentType::terms;
    QString version;
    QUrl url;

    // Throws FormatException "Invalid legal document." without a known type,
    // a version, a title or a web address; TypeException for a value of the
    // wrong type.
    static LegalDocument fromJson(const Json &value);
};

// The current documents, in the service's order.
struct LegalDocuments {
    QList<LegalDocument> documents;

    // The first document of the type, or none.
    std::optional<LegalDocument> forType(LegalDocumentType type) const;
    // Whether every type has a current document.
    bool isComplete() const;

    // Reads "documents" of the object; missing or null gives none.
    static LegalDocuments fromJson(const Json &value);
};

// One agreement on record; validated, not used further.
struct AgreedConsent {
    QString docType;
    QString version;
    QDateTime agreedAt;

    static AgreedConsent fromJson(const Json &value);
};

// The account's consent state. The account may use the program once
// `pending` is empty.
struct ConsentStatus {
    LegalDocuments documents;
    QList<LegalDocumentType> pending;
    QList<AgreedConsent> agreed;

    // Throws FormatException "Pending legal document is missing." when a
    // pending type has no current document.
    static ConsentStatus fromJson(const Json &value);
};

// One agreement to send: the wire name of the type and the agreed version.
struct LegalConsentItem {
    QString docType;
    QString version;

    Json toJson() const;
};

} // namespace norvash
