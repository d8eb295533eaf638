#pragma once

#include "account/store/DemoStore.h"
#include "ui/MutationController.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QScrollArea;

namespace norvash {

class CalendarMonthGrid;
class CalendarPage;
class DesktopPageFrame;

// The day a reservation is asked for, one value for the whole program.
// `changed` fires only when the value really changes. UI thread only.
class CalendarReservationRequest final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarReservationRequest)

public:
    CalendarReservationRequest() = default;

    const std::optional<QDateTime> &value() const { return m_value; }
    void set(std::optional<QDateTime> value);

Q_SIGNALS:
    void changed();

private:
    std::optional<QDateTime> m_value;
};

// The page's two dialogs: the reservation dialog on the selected day, and
// the day memo dialog, which adds a memo to the selected day (no index) or
// edits the memo at `index`, whose text is `initial`, and writes under the
// page's mutation controller. Each completes once closed and written.
struct CalendarPageDialogs {
    std::function<QCoro::Task<>(CalendarPage &page)> addSchedule;
    std::function<QCoro::Task<>(CalendarPage &page, std::optional<int> index, std::optional<QString> initial)> memo;

    // The reservation dialog and the day memo dialog.
    static CalendarPageDialogs standard();
};

// "7월 14일 (화)": the day panel's heading and the dialogs' subtitle.
QString calendarDayLabel(QDate date);

// "캘린더": the month of counselling reservations and day memos as a grid of
// day cells, Sunday first, beside the panel of the selected day. Reads the
// desktop store and rebuilds on each of its changes; keeps no copy of it.
class CalendarPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarPage)

public:
    explicit CalendarPage(DemoStore &store = DemoStore::instance(),
                          CalendarPageDialogs dialogs = CalendarPageDialogs::standard(), QWidget *parent = nullptr);
    ~CalendarPage() override;

    // The request the page serves when it starts and whenever it changes.
    static CalendarReservationRequest &reservationRequest();
    // Asks the calendar to open the reservation dialog on the day (its time
    // of day dropped); other code sets the request only through this.
    static void requestReservation(const QDateTime &day);

    DemoStore &store() const { return m_store; }
    QDate today() const { return m_today; }
    QDate month() const { return m_month; }
    QDate selected() const { return m_selected; }
    MutationController &action() { return m_action; }

    DesktopPageFrame *frame() const { return m_frame; }
    CalendarMonthGrid *grid() const { return m_grid; }
    QWidget *panel() const { return m_panelContent; }

    // Moves by whole months; selects today in today's month, else the 1st.
    void _moveMonth(int delta);

private:
    void _applyPendingCalendarDate();
    void _onStore();
    void _onReservationRequest();
    void _showToday();
    void _select(QDate date);
    void _rebuild();
    void _monthGrid();
    void _dayPanel();
    QWidget *_scheduleRow(const SchedulePtr &schedule, bool divider);
    QWidget *_memoRow(int index, const QString &text, bool divider);
    QList<SchedulePtr> _schedulesOn(QDate date) const;
    QStringList _memosOn(QDate date) const;
    bool _isPastDay() const;

    void _openScheduleDetail(SchedulePtr schedule);
    void _addScheduleDialog();
    void _memoDialog(std::optional<int> index, std::optional<QString> initial);

    DemoStore &m_store;
    CalendarPageDialogs m_dialogs;
    QDate m_today;
    QDate m_month;
    QDate m_selected;
    MutationController m_action;

    DesktopPageFrame *m_frame = nullptr;
    CalendarMonthGrid *m_grid = nullptr;
    QScrollArea *m_panel = nullptr;
    QPointer<QWidget> m_panelContent;
    // The shown month's schedules by day − 1, in time order, as of the last rebuild.
    QList<QList<SchedulePtr>> m_monthSchedules;
};

} // namespace norvash
