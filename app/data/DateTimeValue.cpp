/*
 * Sorts a stored value by its runtime type: null first, then date-time, integer and text. A value
 * of another type, or a text that does not parse, ends in reject().
 */
#include "data/DateTimeValue.h"

#include "core/Errors.h"
#include "data/StoredValues.h"

namespace norvash {

namespace {

[[noreturn]] void reject(const QString &shown)
{
    throw FormatException(QString(QStringLiteral("Invalid datetime: ") + shown));
}

QDateTime parseIso(QString text)
{
    // "2026-03-02 09:00:00" is the SQL habit for the same thing.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    // An offset in the text is converted: "2026-03-02T09:00:00Z" becomes 18:00 at UTC+9. A text
    // without one is already read as local time.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid())
        return parsed.toLocalTime();
    if (text.size() == 10) {
        const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (day.isValid())
            return day.startOfDay();
    }
    return {};
}

} // namespace

std::optional<QDateTime> DateTimeValue::from(const QVariant &value)
{
    // Tested before the types because a null variant can still carry one: a null of text type
    // would otherwise be parsed as empty text and rejected.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (stored::isIntegerValue(value))
        return stored::dateTimeFromSeconds(value.toLongLong());
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        const QDateTime parsed = parseIso(text);
        if (!parsed.isValid())
            reject(text);
        return parsed;
    }
    reject(value.toString());
}

} // namespace norvash
