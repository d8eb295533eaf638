/*
 * Turns a weekly grid of subjects into one day's list of periods and draws that list as a card.
 * The grid has one row per period and one column per weekday, so the day is a column picked out
 * across the rows. That step also settles a state, and the card chooses its content from the state
 * alone: a one-line notice or numbered rows. The same test for an empty subject decides both
 * whether the whole day counts as unfilled and whether a single row is muted.
 */
#include "desktop/today/TodayTimetableCard.h"

#include "core/Text.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

const QString kTimetableDash = QStringLiteral("—");

// One period: a line under it unless it is the last.
class TodayPeriodRow final : public TodayTapRow {
public:
    TodayPeriodRow(int number, const QString &subject, bool divider)
        : TodayTapRow({}, divider)
    {
        setObjectName(QStringLiteral("desktop-today-period"));
        setMinimumHeight(48);
        auto *line = new QHBoxLayout(this);
        // The divider takes one extra pixel at the bottom, 9 instead of 8, so the text keeps its
        // distance from the line.
        line->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
        line->setSpacing(12);
        auto *numberText = new ElidedText(QString::number(number), TextRole::body);
        numberText->setObjectName(QStringLiteral("desktop-today-period-number"));
        numberText->setWeightOverride(600);
        numberText->setColorOverride(tokens::muted);
        numberText->setAlignment(Qt::AlignCenter);
        numberText->setFixedWidth(24);
        line->addWidget(numberText, 0, Qt::AlignVCenter);
        const bool empty = TodayTimetable::isEmptySubject(subject);
        // A blank subject is shown as the dash, while a stored dash passes through unchanged; both
        // end up muted.
        auto *subjectText = new ElidedText(text::trim(subject).isEmpty() ? kTimetableDash : subject, TextRole::body);
        subjectText->setObjectName(QStringLiteral("desktop-today-period-subject"));
        subjectText->setColorOverride(empty ? tokens::muted : tokens::ink);
        line->addWidget(subjectText, 1, Qt::AlignVCenter);
        setAccessibleName(QString::number(number) + QStringLiteral("교시 ") + subjectText->text());
    }
};

} // namespace

bool TodayTimetable::isEmptySubject(const QString &subject)
{
    return subject == kTimetableDash || text::trim(subject).isEmpty();
}

TodayTimetable TodayTimetable::of(const QList<QStringList> &grid, const QDate &today)
{
    TodayTimetable timetable;
    // Qt counts Monday 1 … Sunday 7; a row holds Monday to Friday.
    const int weekday = today.dayOfWeek() - 1;
    // Wednesday is 3 in Qt and gives column 2, Saturday gives 5 and stops here. An invalid date
    // has day 0, gives -1 and stops here too.
    if (weekday < 0 || weekday > 4)
        return timetable;
    // A row shorter than the weekday yields an empty string, so the period keeps its place and
    // number.
    for (const QStringList &row : grid)
        timetable.subjects.append(row.value(weekday));
    // Without this check an empty grid would count as unfilled, since all_of is true for an empty
    // list.
    if (timetable.subjects.isEmpty())
        return timetable;
    const bool unfilled = std::all_of(timetable.subjects.cbegin(), timetable.subjects.cend(), isEmptySubject);
    timetable.state = unfilled ? State::unfilled : State::periods;
    // Subjects remain only in the periods state.
    if (unfilled)
        timetable.subjects.clear();
    return timetable;
}

TodayTimetableCard::TodayTimetableCard(const TodayTimetable &timetable, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-today-timetable-card"));
    QWidget *inside = nullptr;
    switch (timetable.state) {
    case TodayTimetable::State::weekend:
        inside = todayEmptyRow(QStringLiteral("주말"), QStringLiteral("desktop-today-timetable-empty"));
        break;
    case TodayTimetable::State::unfilled:
        inside = todayEmptyRow(QStringLiteral("시간표를 아직 채우지 않았어요"),
                               QStringLiteral("desktop-today-timetable-empty"));
        break;
    case TodayTimetable::State::periods: {
        inside = new QWidget;
        auto *rows = new QVBoxLayout(inside);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Of six periods, the last has i = 5: it is numbered 6 and gets no divider, as 6 < 6 is
        // false.
        for (qsizetype i = 0; i < timetable.subjects.size(); ++i)
            rows->addWidget(new TodayPeriodRow(int(i) + 1, timetable.subjects[i], i + 1 < timetable.subjects.size()));
        break;
    }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new desktop::DCard(inside, QMargins(0, 4, 0, 4)));
}

} // namespace norvash
