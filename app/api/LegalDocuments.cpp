/*
 * Reads the legal documents and the account's consent state, and writes the agreements to send
 * back. A fixed list of types and their wire names links the service's texts to the enum; parsing,
 * the completeness check and the pending check all build on it. A consent status is read from one
 * object: its documents first, then the pending types and the agreements, and last a check that
 * each pending type has a document to show. Documents are read strictly, pending entries
 * leniently.
 */
#include "api/LegalDocuments.h"

#include "api/WireRead.h"
#include "core/Errors.h"

namespace norvash {

namespace LegalDocumentTypeWire {

// Built once, so the returned reference stays good. parse() and isComplete() walk this list: a
// type added to the enum but not here would never be parsed nor be required for completeness.
const QList<LegalDocumentType> &values()
{
    static const QList<LegalDocumentType> all{LegalDocumentType::terms, LegalDocumentType::privacy,
                                              LegalDocumentType::aiNotice};
    return all;
}

QString wire(LegalDocumentType value)
{
    switch (value) {
    case LegalDocumentType::terms:
        return QStringLiteral("terms");
    case LegalDocumentType::privacy:
        return QStringLiteral("privacy");
    case LegalDocumentType::aiNotice:
        return QStringLiteral("ai_notice");
    }
    // Reached only by a value outside the enum, since each named value returns from the switch.
    return {};
}

// Compares against wire() for each listed type, so the names live in one place. The match is
// case-sensitive: "ai_notice" gives aiNotice, "AI_NOTICE" gives none.
std::optional<LegalDocumentType> parse(QStringView text)
{
    for (LegalDocumentType value : values())
        if (wire(value) == text)
            return value;
    return std::nullopt;
}

QString debugText(LegalDocumentType value)
{
    switch (value) {
    case LegalDocumentType::terms:
        return QStringLiteral("LegalDocumentType.terms");
    case LegalDocumentType::privacy:
        return QStringLiteral("LegalDocumentType.privacy");
    case LegalDocumentType::aiNotice:
        return QStringLiteral("LegalDocumentType.aiNotice");
    }
    return {};
}

} // namespace LegalDocumentTypeWire

namespace {

// Being noreturn, it lets callers dereference their optionals after the check without another
// branch.
[[noreturn]] void invalidDocument()
{
    throw FormatException(QStringLiteral("Invalid legal document."));
}

// The address is handed to the browser: anything but a web page (file:,
// javascript:, a custom scheme that starts another program) is refused.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"))
           && !url.host().isEmpty();
}

} // namespace

// Reads the four texts as optional, so a missing one ends in the same "Invalid legal document." as
// an empty version or an unknown type. The title must be there but is not kept.
LegalDocument LegalDocument::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "documents");
    const std::optional<QString> docType = wire::optional<QString>(object, "doc_type");
    const QString version = wire::optional<QString>(object, "version").value_or(QString());
    const std::optional<QString> url = wire::optional<QString>(object, "url");
    const QString title = wire::optional<QString>(object, "title").value_or(QString());

    // A missing type and an unknown one both become none here, so a single test covers them.
    const auto type = docType ? LegalDocumentTypeWire::parse(*docType) : std::nullopt;
    if (!type || version.isEmpty() || title.isEmpty() || !url)
        invalidDocument();
    // Strict mode keeps QUrl from repairing a malformed address; it becomes invalid and is refused
    // below.
    const QUrl address(*url, QUrl::StrictMode);
    if (!isWebAddress(address))
        invalidDocument();
    return LegalDocument{*type, version, address};
}

// Returns a copy. If the service lists a type twice, the earlier entry wins.
std::optional<LegalDocument> LegalDocuments::forType(LegalDocumentType type) const
{
    for (const LegalDocument &document : documents)
        if (document.docType == type)
            return document;
    return std::nullopt;
}

// Asks for each known type in turn, so duplicates do no harm and an empty list is incomplete.
bool LegalDocuments::isComplete() const
{
    for (LegalDocumentType type : LegalDocumentTypeWire::values())
        if (!forType(type))
            return false;
    return true;
}

LegalDocuments LegalDocuments::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "legal documents");
    return LegalDocuments{wire::list<LegalDocument>(object, "documents", wire::BadElement::Fail,
                                                    [](const Json &element) { return LegalDocument::fromJson(element); })};
}

// The type stays a text here, so an agreement to a document type the enum doesn't know still
// reads.
AgreedConsent AgreedConsent::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "agreed");
    return AgreedConsent{wire::required<QString>(object, "doc_type"), wire::required<QString>(object, "version"),
                         wire::requiredDateTime(object, "agreed_at")};
}

ConsentStatus ConsentStatus::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "consent status");
    ConsentStatus status;
    status.documents = LegalDocuments::fromJson(object);
    // Entries that are not texts or name no known type are skipped: ["terms", 5, "other"] leaves
    // only terms pending. Repeated entries are kept as they come.
    if (const Json *pending = wire::findList(object, "pending")) {
        for (const Json &element : *pending) {
            if (!element.is_string())
                continue;
            if (const auto type = LegalDocumentTypeWire::parse(json::string(element)))
                status.pending.append(*type);
        }
    }
    status.agreed = wire::list<AgreedConsent>(object, "agreed", wire::BadElement::Fail,
                                              [](const Json &element) { return AgreedConsent::fromJson(element); });
    // Runs after both lists are filled. With "privacy" pending and only a terms document listed,
    // the status is refused, so callers can count on forType() finding a document for each pending
    // type.
    for (LegalDocumentType type : std::as_const(status.pending))
        if (!status.documents.forType(type))
            throw FormatException(QStringLiteral("Pending legal document is missing."));
    return status;
}

Json LegalConsentItem::toJson() const
{
    return Json{{"doc_type", docType.toStdString()}, {"version", version.toStdString()}};
}

} // namespace norvash
