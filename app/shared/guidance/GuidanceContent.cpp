/*
 * Copies and walks JSON values for editing, cuts typed text into pieces, and words a date range in
 * Korean. _deepCopy and _copyValue call each other down the tree until they reach a plain value,
 * which is returned as it is. _maps and _map hand out pointers and references into the caller's
 * value, usable only while that value is not restructured. guidancePeriodLabel sends each date
 * through periodDayLabel, which asks periodDate to parse it.
 */
#include "shared/guidance/GuidanceContent.h"

#include "core/Text.h"

#include <QDateTime>

namespace norvash::guidance {

Json _deepCopy(const Json &map)
{
    Json copy = Json::object();
    if (!map.is_object())
        return copy;
    for (auto it = map.begin(); it != map.end(); ++it)
        copy[it.key()] = _copyValue(it.value());
    return copy;
}

Json _copyValue(const Json &value)
{
    if (value.is_object())
        return _deepCopy(value);
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &element : value)
            list.push_back(_copyValue(element));
        return list;
    }
    return value;
}

QList<Json *> _maps(Json &value)
{
    QList<Json *> maps;
    if (!value.is_array())
        return maps;
    for (Json &element : value)
        if (element.is_object())
            maps.append(&element);
    return maps;
}

Json &_map(Json &value, Json &spare)
{
    if (value.is_object())
        return value;
    spare = Json::object();
    return spare;
}

QStringList _split(const QString &text, const QString &separator)
{
    QStringList pieces;
    for (const QString &piece : text.split(separator)) {
        const QString trimmed = text::trim(piece);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    return pieces;
}

namespace {

// A date ("2025-03-02") or a date-time ("2025-03-02T09:00:00+09:00"), the
// day as it is written.
std::optional<QDate> periodDate(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid())
        return date;
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        const QDateTime when = QDateTime::fromString(text, format);
        if (when.isValid())
            return when.date();
    }
    return std::nullopt;
}

QString periodDayLabel(const QString &text, QDate today)
{
    const std::optional<QDate> date = periodDate(text);
    if (!date)
        return text;
    QString label = QStringLiteral("%1월 %2일").arg(date->month()).arg(date->day());
    // With `today` in 2025, "2025-03-02" becomes "3월 2일" and "2024-12-30" becomes "2024년 12월 30일".
    if (date->year() != today.year())
        label = QStringLiteral("%1년 ").arg(date->year()) + label;
    return label;
}

} // namespace

QString guidancePeriodLabel(const std::optional<QString> &fromDate, const std::optional<QString> &toDate, QDate today)
{
    QStringList labels;
    for (const std::optional<QString> &value : {fromDate, toDate})
        if (value && !value->isEmpty())
            labels.append(periodDayLabel(*value, today));
    // Labels are compared rather than the raw texts, so "2025-03-02" and
    // "2025-03-02T09:00:00+09:00" count as the same day and show once.
    if (labels.size() == 2 && labels[0] == labels[1])
        return labels[0];
    return labels.join(QStringLiteral(" ~ "));
}

} // namespace norvash::guidance
