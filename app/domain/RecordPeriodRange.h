#pragma once

#include <QDate>
#include <QDateTime>

namespace norvash {

// The period choices of the counselling journal that make a range; its
// fourth choice, all records, switches the period filter off instead.
enum class RecordPeriodPreset { semester, last30Days, custom };

// A half-open range of local date-times: start ≤ t < end. Days are calendar
// days counted from local midnight, so a range stays on midnights also where
// the clocks change for daylight saving.
class RecordPeriodRange {
public:
    RecordPeriodRange() = default;
    RecordPeriodRange(QDateTime start, QDateTime end);

    // The semester of `now`: 1 March to 1 September, or 1 September to
    // 1 March of the next year (January and February belong to the one
    // that began the September before).
    static RecordPeriodRange semester(const QDateTime &now);
    // Today and the 29 days before it.
    static RecordPeriodRange last30Days(const QDateTime &now);
    // Both days whole, whichever times of day they carry.
    static RecordPeriodRange inclusive(const QDateTime &first, const QDateTime &last);

    bool contains(const QDateTime &at) const;

    const QDateTime &start() const { return m_start; }
    const QDateTime &end() const { return m_end; }
    QDate firstDay() const { return m_start.date(); }
    // The last day inside the range (the day before the exclusive end).
    QDate lastDay() const;

    bool operator==(const RecordPeriodRange &) const = default;

private:
    QDateTime m_start;
    QDateTime m_end;
};

} // namespace norvash
