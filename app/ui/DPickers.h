#pragma once

#include "core/Clock.h"
#include "ui/PickerMath.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QIcon;

namespace norvash {

struct DateRange {
    QDate start;
    QDate end;
    bool operator==(const DateRange &) const = default;
};

// One date between the bounds (both included); none when closed without "선택".
// "Today" comes from the clock.
QCoro::Task<std::optional<QDate>> showDCalendarPicker(QWidget *context, QDate firstDate, QDate initialDate,
                                                      QDate lastDate, Clock &clock = Clock::system());
QCoro::Task<std::optional<DateRange>> showDCalendarRangePicker(QWidget *context, QDate firstDate,
                                                               DateRange initialRange, QDate lastDate,
                                                               Clock &clock = Clock::system());

// A time typed as HH:MM in steps of 5 minutes or taken from the presets.
QCoro::Task<std::optional<QTime>> showDTimePicker(QWidget *context, QTime initialTime, QString title);

// The magnifier that leads a search field, in the muted colour.
QIcon dSearchFieldIcon();

// The select dialog over labels: the chosen index into `labels`, or none.
// Placeholder labels are left out of the list; `selectedIndex` marks the check.
QCoro::Task<std::optional<int>> showDSelectIndex(QWidget *context, std::optional<int> selectedIndex,
                                                 QStringList labels, QString title);

// The select dialog over any values comparable with ==; the first option
// equal to the selected value carries the check.
template<typename T>
QCoro::Task<std::optional<T>> showDSelect(QWidget *context, std::optional<T> selected,
                                          QList<std::pair<T, QString>> options, QString title)
{
    QStringList labels;
    std::optional<int> selectedIndex;
    for (int i = 0; i < options.size(); ++i) {
        labels.append(options[i].second);
        if (!selectedIndex && selected && options[i].first == *selected && !_isPickerPlaceholder(options[i].second))
            selectedIndex = i;
    }
    auto task = showDSelectIndex(context, selectedIndex, labels, std::move(title));
    const std::optional<int> chosen = co_await std::move(task);
    if (!chosen)
        co_return std::nullopt;
    co_return options[*chosen].first;
}

} // namespace norvash
