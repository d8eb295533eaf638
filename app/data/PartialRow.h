#pragma once

#include "core/Json.h"
#include "data/CompanionSlot.h"
#include "data/SqlRow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// Collects the present slots of a partial row into column values, checking
// them on the way: a required column left absent on insert, or a null given
// to a NOT NULL column (a null text, an invalid date-time), or a map column
// given something other than a JSON object, is noted, and `values()` then
// throws RowValidationException naming every such column. Nothing reaches
// SQL before that check.
class PartialRow {
public:
    enum class Mode { Insert, Update };
    enum class Need { Required, Optional };

    PartialRow(QString table, Mode mode);

    // NOT NULL columns.
    void add(const QString &column, const Slot<QString> &slot, Need need);
    void add(const QString &column, const Slot<qint64> &slot, Need need);
    void add(const QString &column, const Slot<QDateTime> &slot, Need need);
    // NULL-able columns: a present std::nullopt writes SQL NULL.
    void add(const QString &column, const Slot<std::optional<QString>> &slot);
    void add(const QString &column, const Slot<std::optional<qint64>> &slot);
    void add(const QString &column, const Slot<std::optional<QDateTime>> &slot);
    // NULL-able JSON columns, through their converters.
    void addStringList(const QString &column, const Slot<std::optional<QStringList>> &slot);
    void addJsonMap(const QString &column, const Slot<std::optional<Json>> &slot);

    // The column values of the present slots; throws RowValidationException
    // when any column was refused.
    SqlRow values() const;

private:
    void absentCheck(const QString &column, bool present, Need need);

    QString m_table;
    Mode m_mode;
    SqlRow m_values;
    QStringList m_refused;
};

} // namespace norvash
