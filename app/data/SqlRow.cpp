/*
 * Holds one result row as a list of cells beside a name-to-position index that rows can share, and
 * reads cells by column name. A named read turns the name into a position first. The plain typed
 * getters then go through required, which calls present, while the optional ones stop at present;
 * the stored functions and column converters produce the program type. Names and cells must stay
 * equal in length, since one position serves both.
 */
#include "data/SqlRow.h"

#include "core/Errors.h"
#include "data/ColumnConverters.h"
#include "data/StoredValues.h"

namespace norvash {

SqlColumns::SqlColumns(QStringList names)
{
    m_names.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        // A result may repeat a name (two "id" columns of a join); the first wins.
        if (m_index.contains(name)) {
            // The repeated name still takes a position, so names stay in step with the cells. For
            // id, name, id the index holds 0 and 1, and the third cell is reached only by
            // position.
            m_names.append(name);
            continue;
        }
        append(name);
    }
}

// The position is the size before the append. A name already present would have its index entry
// moved to the new position, which is why callers check first.
qsizetype SqlColumns::append(const QString &name)
{
    const qsizetype position = m_names.size();
    m_names.append(name);
    m_index.insert(name, position);
    return position;
}

// The map iterates in key order, so the columns end up sorted by name, and its unique keys meet
// the condition of append.
SqlRow::SqlRow(const QVariantMap &values)
{
    auto columns = std::make_shared<SqlColumns>();
    m_cells.reserve(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns->append(it.key());
        m_cells.append(it.value());
    }
    m_columns = std::move(columns);
}

SqlRow::SqlRow(std::initializer_list<std::pair<QString, QVariant>> values)
{
    // Going through set means a name listed twice keeps its first position and takes the last
    // value.
    for (const auto &[column, value] : values)
        set(column, value);
}

SqlRow::SqlRow(std::shared_ptr<const SqlColumns> columns, QVariantList cells)
    : m_columns(std::move(columns))
    , m_cells(std::move(cells))
{
    Q_ASSERT(m_columns && m_columns->size() == m_cells.size());
}

QVariantMap SqlRow::values() const
{
    QVariantMap map;
    if (!m_columns)
        return map;
    const QStringList &names = m_columns->names();
    // Insert back to front so that the first of two equal names wins, as in
    // the lookups.
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        map.insert(names.at(i), m_cells.at(i));
    return map;
}

QStringList SqlRow::columns() const
{
    return m_columns ? m_columns->names() : QStringList();
}

void SqlRow::set(const QString &column, const QVariant &value)
{
    const qsizetype position = indexOf(column);
    if (position >= 0) {
        m_cells[position] = value;
        return;
    }
    // The new column goes last in the index here and last in the cells below, so both get the same
    // position.
    if (m_columns && m_columns.use_count() == 1) {
        // Only this row holds the index (it was made non-const here or by a
        // result that has since let go of it): extend it in place.
        const_cast<SqlColumns &>(*m_columns).append(column);
    } else {
        // Shared with other rows of a result: extend a copy.
        auto columns = m_columns ? std::make_shared<SqlColumns>(*m_columns) : std::make_shared<SqlColumns>();
        columns->append(column);
        // Other rows keep the old index, because they have no cell for the new column.
        m_columns = std::move(columns);
    }
    m_cells.append(value);
}

QVariant SqlRow::value(const QString &column) const
{
    const qsizetype position = indexOf(column);
    // A missing column and a stored NULL both give an invalid QVariant; contains tells them apart.
    return position >= 0 ? m_cells.at(position) : QVariant();
}

bool SqlRow::isNull(const QString &column) const
{
    const qsizetype position = indexOf(column);
    // A missing column counts as null here, whereas the typed getters throw for it.
    if (position < 0)
        return true;
    const QVariant &value = m_cells.at(position);
    return !value.isValid() || value.isNull();
}

// The reference points into this row's cells, so it must not be kept across a call to set.
const QVariant &SqlRow::present(const QString &column) const
{
    const qsizetype position = indexOf(column);
    if (position < 0)
        throw StateException(QStringLiteral("Row has no column \"%1\"").arg(column));
    return m_cells.at(position);
}

const QVariant &SqlRow::required(const QString &column) const
{
    const QVariant &value = present(column);
    if (!value.isValid() || value.isNull())
        throw StateException(QStringLiteral("Column \"%1\" is NULL").arg(column));
    return value;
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
    // Text converts too: "42" gives 42, while "abc" clears the flag and throws.
    const qint64 number = required(column).toLongLong(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Column \"%1\" is not an integer").arg(column));
    return number;
}

std::optional<qint64> SqlRow::optionalInteger(const QString &column) const
{
    const QVariant &value = present(column);
    if (value.isNull() || !value.isValid())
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
    // The dereference relies on required: readBoolean gives none only for an invalid or null
    // value, and required has already thrown for those. The same holds for dateTime.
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
