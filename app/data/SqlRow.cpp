#include "data/SqlRow.h"

#include "core/Errors.h"
#include "data/ColumnConverters.h"
#include "data/StoredValues.h"

namespace norvash {

SqlRow::SqlRow(QVariantMap values)
    : m_values(std::move(values))
{
}

SqlRow::SqlRow(std::initializer_list<std::pair<QString, QVariant>> values)
{
    for (const auto &[column, value] : values)
        m_values.insert(column, value);
}

bool SqlRow::isNull(const QString &column) const
{
    const QVariant value = m_values.value(column);
    return !value.isValid() || value.isNull();
}

QVariant SqlRow::present(const QString &column) const
{
    const auto found = m_values.constFind(column);
    if (found == m_values.cend())
        throw StateException(QStringLiteral("Row has no column \"%1\"").arg(column));
    return *found;
}

const QVariant &SqlRow::required(const QString &column) const
{
    const auto found = m_values.constFind(column);
    if (found == m_values.cend())
        throw StateException(QStringLiteral("Row has no column \"%1\"").arg(column));
    if (!found->isValid() || found->isNull())
        throw StateException(QStringLiteral("Column \"%1\" is NULL").arg(column));
    return *found;
}

QString SqlRow::text(const QString &column) const
{
    return required(column).toString();
}

std::optional<QString> SqlRow::optionalText(const QString &column) const
{
    const QVariant value = present(column);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

qint64 SqlRow::integer(const QString &column) const
{
    bool ok = false;
    const qint64 number = required(column).toLongLong(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Column \"%1\" is not an integer").arg(column));
    return number;
}

std::optional<qint64> SqlRow::optionalInteger(const QString &column) const
{
    if (present(column).isNull() || !present(column).isValid())
        return std::nullopt;
    return integer(column);
}

double SqlRow::real(const QString &column) const
{
    bool ok = false;
    const double number = required(column).toDouble(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Column \"%1\" is not a number").arg(column));
    return number;
}

bool SqlRow::boolean(const QString &column) const
{
    return *stored::readBoolean(required(column));
}

std::optional<bool> SqlRow::optionalBoolean(const QString &column) const
{
    return stored::readBoolean(present(column));
}

QDateTime SqlRow::dateTime(const QString &column) const
{
    return *stored::readDateTime(required(column));
}

std::optional<QDateTime> SqlRow::optionalDateTime(const QString &column) const
{
    return stored::readDateTime(present(column));
}

QStringList SqlRow::stringList(const QString &column) const
{
    return StringListConverter::fromSql(required(column).toString());
}

std::optional<QStringList> SqlRow::optionalStringList(const QString &column) const
{
    return StringListConverter::fromSqlNullable(present(column));
}

Json SqlRow::jsonMap(const QString &column) const
{
    return JsonMapConverter::fromSql(required(column).toString());
}

std::optional<Json> SqlRow::optionalJsonMap(const QString &column) const
{
    return JsonMapConverter::fromSqlNullable(present(column));
}

QList<qint64> SqlRow::intList(const QString &column) const
{
    return IntListConverter::fromSql(required(column).toString());
}

} // namespace norvash
