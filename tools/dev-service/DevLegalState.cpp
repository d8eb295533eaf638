/*
 * Serves three legal documents and remembers, in memory, which version of each an account agreed
 * to and from which platform. The document list and the pages need no login, while the consent
 * routes resolve the account first. What is still pending is not stored: it is worked out on each
 * request by comparing the agreed version with the current one. Publishing a new version is
 * therefore enough to ask every account again. A successful agreement answers with the same status
 * as the consent query, so the caller sees at once what remains.
 */
#include "DevLegalState.h"

namespace norvash::fake {

namespace {

FakeResponse failure(int status, const char *code, const QString &message)
{
    return FakeResponse::json(status, Json{{"code", code}, {"message", message.toStdString()}, {"retryable", false}});
}

QString htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

DevLegalState::DevLegalState(FakeService &service, Authenticate authenticate)
    : m_service(service)
    , m_authenticate(std::move(authenticate))
    , m_documents{{QStringLiteral("terms"), QStringLiteral("이용약관"), QStringLiteral("2026-01-01")},
                  {QStringLiteral("privacy"), QStringLiteral("개인정보 처리방침"), QStringLiteral("2026-01-01")},
                  {QStringLiteral("ai_notice"), QStringLiteral("AI 이용 안내"), QStringLiteral("2026-01-01")}}
{
    installRoutes();
}

void DevLegalState::installRoutes()
{
    m_service.on("GET", QStringLiteral("/legal/current"), [this](const FakeRequest &) { return currentDocuments(); });
    m_service.on("GET", QStringLiteral("/legal/pages/{doc}"), [this](const FakeRequest &r) {
        return page(r.params.value(QStringLiteral("doc")));
    });
    m_service.on("GET", QStringLiteral("/me/consents"), [this](const FakeRequest &r) {
        const auto user = m_authenticate(r);
        if (!user)
            return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
        return consentStatus(*user);
    });
    m_service.on("POST", QStringLiteral("/me/consents"), [this](const FakeRequest &r) {
        const auto user = m_authenticate(r);
        if (!user)
            return failure(401, "unauthorized", QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
        return agree(*user, r);
    });
}

// Leaves the agreements untouched. After "terms" moves from 2026-01-01 to 2026-02-01, an account
// that agreed to the first has it listed as pending, and also as agreed with the old version.
// Versions are only compared for equality, so any non-empty text works. False means an empty
// version or an unknown document.
bool DevLegalState::publishVersion(const QString &docType, const QString &version)
{
    if (version.isEmpty())
        return false;
    for (Document &document : m_documents) {
        if (document.docType == docType) {
            document.version = version;
            return true;
        }
    }
    return false;
}

// An empty result can only mean an unknown document, because publishVersion refuses empty
// versions.
QString DevLegalState::currentVersion(const QString &docType) const
{
    const Document *document = find(docType);
    return document ? document->version : QString();
}

// Both value() calls fall back to defaults, so an unknown account or document gives an empty
// string and adds no entry.
QString DevLegalState::agreedPlatform(const QString &userId, const QString &docType) const
{
    return m_agreements.value(userId).value(docType).platform;
}

// The pointer leads into m_documents and is null for an unknown type, so callers test it before
// use.
const DevLegalState::Document *DevLegalState::find(const QString &docType) const
{
    for (const Document &document : m_documents)
        if (document.docType == docType)
            return &document;
    return nullptr;
}

Json DevLegalState::documentsJson() const
{
    Json list = Json::array();
    for (const Document &document : m_documents) {
        // The base address is read on each call, so the links follow what the service reports at
        // that moment.
        const QString url = m_service.baseUrl() + QStringLiteral("/legal/pages/") + document.docType;
        list.push_back(Json{{"doc_type", document.docType.toStdString()},
                            {"version", document.version.toStdString()},
                            {"url", url.toStdString()},
                            {"title", document.title.toStdString()}});
    }
    return list;
}

FakeResponse DevLegalState::currentDocuments() const
{
    return FakeResponse::json(200, Json{{"documents", documentsJson()}});
}

FakeResponse DevLegalState::page(const QString &docType) const
{
    const Document *document = find(docType);
    // This 404 carries only "detail", unlike the code, message and retryable body of the consent
    // failures.
    if (!document)
        return FakeResponse::json(404, Json{{"detail", "Not Found"}});
    // The two-argument arg() fills all three %1 places in one pass and does not rescan inserted
    // text, so a % in a version stays as it is. Escaping matters because publishVersion takes any
    // text.
    const QString html = QStringLiteral("<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>%1</title>"
                                        "</head><body><h1>%1</h1><p>개발용 서비스의 %1 (버전 %2)이에요.</p></body></html>")
                             .arg(htmlEscaped(document->title), htmlEscaped(document->version));
    return FakeResponse::text(200, html.toUtf8(), "text/html; charset=utf-8");
}

FakeResponse DevLegalState::consentStatus(const QString &userId) const
{
    const QHash<QString, Agreement> agreements = m_agreements.value(userId);
    Json pending = Json::array();
    Json agreed = Json::array();
    for (const Document &document : m_documents) {
        const auto it = agreements.constFind(document.docType);
        // Pending and agreed are separate tests, so one document can be in both lists (an outdated
        // agreement), in pending alone (never agreed) or in agreed alone (up to date).
        if (it == agreements.constEnd() || it->version != document.version)
            pending.push_back(document.docType.toStdString());
        if (it != agreements.constEnd())
            agreed.push_back(Json{{"doc_type", document.docType.toStdString()},
                                  {"version", it->version.toStdString()},
                                  {"agreed_at", it->agreedAt.toString(Qt::ISODate).toStdString()}});
    }
    return FakeResponse::json(200, Json{{"documents", documentsJson()}, {"pending", pending}, {"agreed", agreed}});
}

// Works in two passes: the first checks every item and collects it, the second stores. The first
// bad item decides the answer, 422 for a malformed or unknown one and 409 for an outdated version.
// An empty item list is accepted, stores nothing and returns the current status.
FakeResponse DevLegalState::agree(const QString &userId, const FakeRequest &request)
{
    const auto body = json::tryParse(request.body);
    const auto invalid = [] { return failure(422, "validation_error", QStringLiteral("입력 내용을 확인해 주세요.")); };
    if (!body || !body->is_object())
        return invalid();
    const auto items = body->find("items");
    const auto platform = body->find("platform");
    if (items == body->end() || !items->is_array() || platform == body->end() || !platform->is_string())
        return invalid();

    // The whole request is refused when one version is not current, so that
    // no agreement is kept to a text the teacher did not see.
    QList<QPair<QString, QString>> accepted;
    for (const Json &item : *items) {
        if (!item.is_object() || !item.contains("doc_type") || !item["doc_type"].is_string()
            || !item.contains("version") || !item["version"].is_string())
            return invalid();
        const QString docType = QString::fromStdString(item["doc_type"].get<std::string>());
        const QString version = QString::fromStdString(item["version"].get<std::string>());
        const Document *document = find(docType);
        if (!document)
            return invalid();
        if (document->version != version)
            return failure(409, "consent_version_stale", QStringLiteral("약관이 바뀌었어요. 다시 확인해 주세요."));
        accepted.append({docType, version});
    }
    // Taken once, so all the documents of one request carry the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString platformName = QString::fromStdString(platform->get<std::string>());
    // Replaces an earlier agreement to the same document, so only the latest version, time and
    // platform are kept. A document listed twice ends as one entry.
    for (const auto &[docType, version] : std::as_const(accepted))
        m_agreements[userId].insert(docType, Agreement{version, now, platformName});
    return consentStatus(userId);
}

} // namespace norvash::fake
