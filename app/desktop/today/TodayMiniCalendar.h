#pragma once

#include "account/store/DemoStore.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/PickerMath.h"

#include <QDate>
#include <QMap>
#include <QSet>
#include <QWidget>

#include <functional>

namespace norvash {

// The days of `month`'s month and year on which a schedule starts or that
// carry day memos.
QSet<int> todayMarkedDays(const QList<SchedulePtr> &schedules, const QMap<QDate, QStringList> &dayMemos,
                          const QDate &month);

// One day of the month grid: the number in a 28-wide circle, dark and filled
// for today; a small apricot dot under a marked day that is not today.
class TodayMiniDay final : public TodayTapArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayMiniDay)

public:
    TodayMiniDay(const QDate &date, bool today, bool marked, std::function<void()> onTap, QWidget *parent = nullptr);

    QDate date() const { return m_date; }
    bool isToday() const { return m_today; }
    // Whether the dot shows.
    bool showsDot() const { return m_marked && !m_today; }

    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QDate m_date;
    bool m_today;
    bool m_marked;
};

// The month of `today` on a white card: the weekday header "일" … "토"
// (Sunday red) over the week rows, Sunday first. A click on a day hands that
// date to `onOpen`.
class TodayMiniCalendar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayMiniCalendar)

public:
    TodayMiniCalendar(const QDate &today, const QSet<int> &marked, std::function<void(QDate)> onOpen,
                      QWidget *parent = nullptr);

    const MonthGrid &grid() const { return m_grid; }
    // The cell of a day of the month, or null.
    TodayMiniDay *dayCell(int day) const;

private:
    QWidget *_miniDay(int day, int daysInMonth, const QSet<int> &marked);

    QDate m_today;
    MonthGrid m_grid;
    std::function<void(QDate)> m_onOpen;
};

} // namespace norvash
