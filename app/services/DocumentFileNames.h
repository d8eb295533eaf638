#pragma once

#include <QSet>
#include <QString>

namespace norvash {

// A name safe as a Windows file name: backslash, "/", ":", "*", "?", '"',
// "<", ">", "|" and control characters become "_", every run of white space
// (tabs and line breaks included) one space, both ends trimmed; "노르바시"
// when nothing is left.
QString sanitizeFileName(const QString &name);

// The name, or, when `used` holds it already, the first of "stem (2).ext",
// "stem (3).ext", … that it does not (the extension from the last "."); the
// name given back is added to `used`.
QString uniqueArchiveFileName(const QString &name, QSet<QString> &used);

} // namespace norvash
