#pragma once

#include <QDate>
#include <QList>
#include <QStringList>
#include <QWidget>

namespace norvash {

// What the card of today's periods shows, read from the term's grid (one row
// a period, five subjects Monday to Friday).
struct TodayTimetable {
    enum class State {
        // Saturday or Sunday, whatever the grid holds.
        weekend,
        // A weekday whose column holds only blanks and "—".
        unfilled,
        periods,
    };
    State state = State::weekend;
    // The weekday's subject of every period, first period first, as the grid
    // holds them (only for `periods`).
    QStringList subjects;

    static TodayTimetable of(const QList<QStringList> &grid, const QDate &today);
    // A subject that is blank or exactly "—": shown muted as "—".
    static bool isEmptySubject(const QString &subject);
};

// The card of today's periods under "오늘 시간표": one row a period (its
// number in a narrow muted box, then the subject), or one muted row saying
// "주말" or "시간표를 아직 채우지 않았어요".
class TodayTimetableCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTimetableCard)

public:
    explicit TodayTimetableCard(const TodayTimetable &timetable, QWidget *parent = nullptr);
};

} // namespace norvash
