/*
 * Turns slots into column values for an insert or update. Each add call either stores a value,
 * notes the column as refused or, for an absent slot, leaves it out. Refusals do not stop the
 * collecting; values() checks them at the end, so one exception can report them all.
 */
#include "data/PartialRow.h"

#include "data/ColumnConverters.h"
#include "data/RowValidationException.h"

namespace norvash {

PartialRow::PartialRow(QString table, Mode mode)
    : m_table(std::move(table))
    , m_mode(mode)
{
}

void PartialRow::absentCheck(const QString &column, bool present, Need need)
{
    // An update may leave out any column, which then stays out of the values. On insert only a
    // Required column is refused; an absent Optional one is simply not listed.
    if (!present && need == Need::Required && m_mode == Mode::Insert)
        m_refused.append(column);
}

void PartialRow::add(const QString &column, const Slot<QString> &slot, Need need)
{
    absentCheck(column, slot.isPresent(), need);
    if (!slot.isPresent())
        return;
    // A null QString would bind as SQL NULL.
    if (slot.value().isNull())
        m_refused.append(column);
    else
        m_values.set(column, slot.value());
}

// Needs no null check, unlike the text and date-time overloads: a qint64 always holds a number.
void PartialRow::add(const QString &column, const Slot<qint64> &slot, Need need)
{
    absentCheck(column, slot.isPresent(), need);
    if (slot.isPresent())
        m_values.set(column, slot.value());
}

void PartialRow::add(const QString &column, const Slot<QDateTime> &slot, Need need)
{
    absentCheck(column, slot.isPresent(), need);
    if (!slot.isPresent())
        return;
    // An invalid date-time would bind as SQL NULL.
    if (!slot.value().isValid())
        m_refused.append(column);
    else
        m_values.set(column, slot.value());
}

void PartialRow::add(const QString &column, const Slot<std::optional<QString>> &slot)
{
    // Absent and empty differ here: an absent slot leaves the column out, while a present
    // std::nullopt stores an invalid QVariant, which stands for SQL NULL.
    if (slot.isPresent())
        m_values.set(column, slot.value() ? QVariant(*slot.value()) : QVariant());
}

void PartialRow::add(const QString &column, const Slot<std::optional<qint64>> &slot)
{
    if (slot.isPresent())
        m_values.set(column, slot.value() ? QVariant(*slot.value()) : QVariant());
}

void PartialRow::add(const QString &column, const Slot<std::optional<QDateTime>> &slot)
{
    if (slot.isPresent())
        m_values.set(column, slot.value() ? QVariant(*slot.value()) : QVariant());
}

void PartialRow::addStringList(const QString &column, const Slot<std::optional<QStringList>> &slot)
{
    if (slot.isPresent())
        m_values.set(column, StringListConverter::toSqlNullable(slot.value()));
}

void PartialRow::addJsonMap(const QString &column, const Slot<std::optional<Json>> &slot)
{
    if (!slot.isPresent())
        return;
    const std::optional<Json> &map = slot.value();
    // std::nullopt passes and is written as NULL, but a JSON null is a value that is not an
    // object, so it is refused like an array or a number.
    if (map && !map->is_object()) {
        m_refused.append(column);
        return;
    }
    try {
        m_values.set(column, JsonMapConverter::toSqlNullable(map));
    } catch (const Exception &) {
        // Not encodable as JSON text (NaN, infinities).
        m_refused.append(column);
    }
}

SqlRow PartialRow::values() const
{
    // A single refused column withholds the whole row, the good values included.
    if (!m_refused.isEmpty())
        throw RowValidationException(m_table, m_refused);
    return m_values;
}

} // namespace norvash
