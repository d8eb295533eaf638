/*
 * Fills "{}" patterns with encoded values and appends encoded queries. build sends each value
 * through segment, so both refuse the same inputs, and misuse throws ArgumentException instead of
 * returning a doubtful path.
 */
#include "api/ApiPath.h"

#include "core/Errors.h"

#include <QUrl>

namespace norvash {

QString ApiPath::segment(const QString &value)
{
    // Encoding cannot cover these cases: a dot is an unreserved character and would pass through
    // unchanged.
    if (value.isEmpty() || value == QStringLiteral(".") || value == QStringLiteral(".."))
        throw ArgumentException(QStringLiteral("path segment"),
                                QStringLiteral("an empty, \".\" or \"..\" value would change the route"));
    // Only the unreserved characters stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString ApiPath::build(QStringView pattern, std::initializer_list<QString> values)
{
    QString path;
    auto value = values.begin();
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = pattern.indexOf(u"{}", from);
        // For "/records/{}/notes" the match is at 9, so "/records/" is copied, the value added,
        // and the search resumes at 11. Only the pattern is searched, never an inserted value.
        if (at < 0)
            break;
        if (value == values.end())
            throw ArgumentException(QStringLiteral("values"), QStringLiteral("fewer values than placeholders"));
        path += pattern.mid(from, at - from);
        path += segment(*value++);
        from = at + 2;
    }
    if (value != values.end())
        throw ArgumentException(QStringLiteral("values"), QStringLiteral("more values than placeholders"));
    path += pattern.mid(from);
    return path;
}

QString ApiPath::withQuery(const QString &path, const QList<QPair<QString, QString>> &items)
{
    if (path.contains(QLatin1Char('?')))
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("already carries a query"));
    if (items.isEmpty())
        return path;
    QString query;
    for (const auto &[key, value] : items) {
        // Each item adds at least "=", so the query is empty only before the first one.
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
            + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return path + QLatin1Char('?') + query;
}

} // namespace norvash
