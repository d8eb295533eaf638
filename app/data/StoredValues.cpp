/*
 * Converts between program values and the forms kept in SQLite. toSqlValue is the way in, choosing
 * a form by the variant's type; the read functions are the way back, giving none for NULL and
 * throwing FormatException for a value they cannot interpret. A date-time loses its milliseconds
 * on the way through.
 */
#include "data/StoredValues.h"

#include "core/Errors.h"
#include "data/ColumnConverters.h"

#include <QTimeZone>

namespace norvash::stored {

// For example, 1999 ms is stored as 1, and -1500 ms as -1, which reads back half a second later
// than it was.
qint64 secondsFromDateTime(const QDateTime &value)
{
    // Integer division truncates toward zero, also before 1970.
    return value.toMSecsSinceEpoch() / 1000;
}

QDateTime dateTimeFromSeconds(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

// Bool and double are left out, so readDateTime rejects them instead of taking them as seconds.
bool isIntegerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

namespace {

QString describe(const QVariant &value)
{
    return QStringLiteral("%1 (%2)").arg(value.toString(), QString::fromLatin1(value.typeName()));
}

} // namespace

std::optional<QDateTime> readDateTime(const QVariant &stored)
{
    if (!stored.isValid() || stored.isNull())
        return std::nullopt;
    if (isIntegerValue(stored))
        return dateTimeFromSeconds(stored.toLongLong());
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        bool isNumber = false;
        const qint64 seconds = text.toLongLong(&isNumber);
        // Numbers are tried before dates, so the text "2024" means 2024 seconds after the epoch,
        // not a year.
        if (isNumber)
            return dateTimeFromSeconds(seconds);
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            // Text that fails as a date-time may still give a date, which becomes the first moment
            // of that local day. startOfDay is used because a clock change can skip midnight.
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                parsed = day.startOfDay();
        }
        if (parsed.isValid())
            return parsed.toLocalTime();
    }
    throw FormatException(QStringLiteral("Not a stored date-time: %1").arg(describe(stored)));
}

std::optional<bool> readBoolean(const QVariant &stored)
{
    if (!stored.isValid() || stored.isNull())
        return std::nullopt;
    // A row filled by the program may hold a real bool; cells read from SQLite take the integer
    // path below.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    bool ok = false;
    // The text "0" converts and reads as false, but the text "true" is not a number and throws.
    const qint64 number = stored.toLongLong(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Not a stored boolean: %1").arg(describe(stored)));
    return number != 0;
}

QString calendarDayText(const QDateTime &value)
{
    // Local time comes first because it can change the day: 23:30 UTC on 1 May is 2 May at UTC+2.
    return calendarDayText(value.toLocalTime().date());
}

QString calendarDayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> readCalendarDay(const QVariant &stored)
{
    if (!stored.isValid() || stored.isNull())
        return std::nullopt;
    if (stored.typeId() == QMetaType::QString) {
        const QDate day = QDate::fromString(stored.toString(), Qt::ISODate);
        if (day.isValid())
            return day;
    }
    // Integer seconds and text that is not a date end up here, and readDateTime throws for what it
    // cannot read either.
    const auto dateTime = readDateTime(stored);
    return dateTime ? std::optional<QDate>(dateTime->date()) : std::nullopt;
}

QVariant toSqlValue(const QVariant &value)
{
    if (!value.isValid())
        return QVariant();
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        return dateTime.isValid() ? QVariant(secondsFromDateTime(dateTime)) : QVariant();
    }
    case QMetaType::Bool:
        return QVariant(qint64(value.toBool() ? 1 : 0));
    case QMetaType::QDate: {
        const QDate day = value.toDate();
        return day.isValid() ? QVariant(calendarDayText(day)) : QVariant();
    }
    case QMetaType::QStringList:
        return StringListConverter::toSql(value.toStringList());
    default:
        break;
    }
    // These types are compared by meta type because they have no built-in constant to use as a
    // case label.
    if (value.metaType() == QMetaType::fromType<Json>()) {
        const Json json = value.value<Json>();
        // A JSON null becomes SQL NULL, not the text "null".
        if (json.is_null())
            return QVariant();
        return json::dumpString(json);
    }
    if (value.metaType() == QMetaType::fromType<QList<qint64>>())
        return IntListConverter::toSql(value.value<QList<qint64>>());
    if (value.metaType() == QMetaType::fromType<QList<int>>()) {
        QList<qint64> wide;
        for (int item : value.value<QList<int>>())
            wide.append(item);
        return IntListConverter::toSql(wide);
    }
    return value;
}

// Keeps order and count, so each value still lines up with its statement parameter.
QVariantList toSqlValues(const QVariantList &values)
{
    QVariantList bound;
    bound.reserve(values.size());
    for (const QVariant &value : values)
        bound.append(toSqlValue(value));
    return bound;
}

} // namespace norvash::stored
