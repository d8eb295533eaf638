/*
 * Reads, writes and queries the service's rules on accepted file types. fromJson is strict and
 * refuses a whole policy for one bad member, so the lookups can compare plain strings without
 * checking them again. Both lookups lower-case what the caller passes in before they compare.
 */
#include "api/FileTypePolicy.h"

#include "api/WireRead.h"
#include "core/Errors.h"

namespace norvash {


namespace {

[[noreturn]] void malformed()
{
    throw FormatException(QStringLiteral("Malformed file type policy"));
}

QString nonEmptyString(const Json &value)
{
    if (!value.is_string())
        malformed();
    QString text = json::string(value);
    if (text.isEmpty())
        malformed();
    return text;
}

} // namespace

FileTypePolicy FileTypePolicy::fromJson(const Json &value)
{
    if (!value.is_object())
        malformed();
    FileTypePolicy policy;

    const Json *mime = wire::find(value, "mime");
    if (mime == nullptr)
        malformed();
    // Upper case is accepted here and folded, unlike in the extensions below, where it is refused.
    policy.m_mime = nonEmptyString(*mime).toLower();

    const Json *extensions = wire::find(value, "ext");
    if (extensions == nullptr || !extensions->is_array() || extensions->empty())
        malformed();
    for (const Json &element : *extensions) {
        const QString extension = nonEmptyString(element);
        // mimeForExtension searches for lower-case text without a leading full stop, so ".pdf" or
        // "PDF" in the list could not be found by it; both are refused.
        if (extension.startsWith(QLatin1Char('.')) || extension != extension.toLower())
            malformed();
        policy.m_extensions.append(extension);
    }

    // The only optional member; when present it must be an array, though an empty one will do.
    const Json *aliases = wire::find(value, "aliases");
    if (aliases != nullptr) {
        if (!aliases->is_array())
            malformed();
        for (const Json &element : *aliases)
            policy.m_aliases.append(nonEmptyString(element));
    }
    return policy;
}

Json FileTypePolicy::toJson() const
{
    Json result = Json::object();
    result["mime"] = json::from(m_mime);
    Json extensions = Json::array();
    for (const QString &extension : m_extensions)
        extensions.push_back(json::from(extension));
    result["ext"] = std::move(extensions);
    // Leaving out an empty list loses nothing, as fromJson reads a missing "aliases" as none.
    if (!m_aliases.isEmpty()) {
        Json aliases = Json::array();
        for (const QString &alias : m_aliases)
            aliases.push_back(json::from(alias));
        result["aliases"] = std::move(aliases);
    }
    return result;
}

bool FileTypePolicy::matchesMime(const QString &mimeType) const
{
    const QString lowered = mimeType.toLower();
    return lowered == m_mime || m_aliases.contains(lowered);
}

std::optional<QString> FileTypePolicy::mimeForExtension(const std::optional<QList<FileTypePolicy>> &policies,
                                                        const QString &extension)
{
    if (!policies)
        return std::nullopt;
    QString wanted = extension.toLower();
    const qsizetype dot = wanted.indexOf(QLatin1Char('.'));
    // Only the first full stop goes: ".PDF" becomes "pdf" and ".tar.gz" becomes "tar.gz".
    if (dot >= 0)
        wanted.remove(dot, 1);
    // The order of the list matters: when two policies share an extension, the earlier one
    // decides.
    for (const FileTypePolicy &policy : *policies) {
        if (policy.m_extensions.contains(wanted))
            return policy.m_mime;
    }
    return std::nullopt;
}

} // namespace norvash
