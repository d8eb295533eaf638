/*
 * Cleans names for files and keeps the names within one archive apart. Cleaning makes one pass
 * that holds white space back until another character follows; numbering tries suffixes until one
 * is free and records it in the caller's set.
 */
#include "services/DocumentFileNames.h"

#include "core/Text.h"

namespace norvash {

namespace {

bool isForbidden(QChar c)
{
    switch (c.unicode()) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

} // namespace

QString sanitizeFileName(const QString &name)
{
    // White space first, so that a tab or a line break inside a name reads
    // as a space rather than an underscore.
    QString collapsed;
    collapsed.reserve(name.size());
    bool inSpace = false;
    for (const QChar c : name) {
        if (text::isWhiteSpace(c)) {
            inSpace = true;
            continue;
        }
        // A pending run is written only between characters, which trims both ends: " a  b? "
        // becomes "a b_".
        if (inSpace && !collapsed.isEmpty())
            collapsed.append(QLatin1Char(' '));
        inSpace = false;
        collapsed.append(isForbidden(c) ? QChar(u'_') : c);
    }
    if (collapsed.isEmpty())
        return QStringLiteral("노르바시");
    return collapsed;
}

QString uniqueArchiveFileName(const QString &name, QSet<QString> &used)
{
    if (!used.contains(name)) {
        used.insert(name);
        return name;
    }
    // Split at the last dot, so "a.b.pdf" taken once becomes "a.b (2).pdf"; without a dot the
    // number goes at the end.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    for (int n = 2;; ++n) {
        QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
        if (!used.contains(candidate)) {
            used.insert(candidate);
            return candidate;
        }
    }
}

} // namespace norvash
