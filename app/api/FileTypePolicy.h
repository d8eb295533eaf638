#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One file type the service accepts: its MIME type, the extensions that name
// it and other MIME names of the same type.
class FileTypePolicy {
public:
    // Throws FormatException "Malformed file type policy" for any other shape
    // than a lower-case-able MIME type, a non-empty list of lower-case
    // extensions without a leading full stop, and non-empty aliases.
    static FileTypePolicy fromJson(const Json &value);
    // "mime", "ext", and "aliases" only when there are any.
    Json toJson() const;

    const QString &mime() const { return m_mime; }
    const QStringList &extensions() const { return m_extensions; }
    const QStringList &aliases() const { return m_aliases; }

    // The type, lower-cased, is this policy's MIME type or one of its aliases.
    bool matchesMime(const QString &mimeType) const;

    // The MIME type of the first policy listing `extension` (lower-cased,
    // first full stop removed); none without a match or without a list.
    static std::optional<QString> mimeForExtension(const std::optional<QList<FileTypePolicy>> &policies,
                                                   const QString &extension);

    friend bool operator==(const FileTypePolicy &, const FileTypePolicy &) = default;

private:
    QString m_mime;
    QStringList m_extensions;
    QStringList m_aliases;
};

} // namespace norvash
