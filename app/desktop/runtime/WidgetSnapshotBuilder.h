#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

namespace norvash {

class Clock;
class DesktopPreferences;
struct DemoStoreRows;
class RepositorySet;
class SessionCoordinator;

// Builds the widget snapshot of the signed-in account: its live rows, the
// widget switches and font size of its preferences, and the number of items
// that need the teacher's attention. One builder serves one build and must
// outlive it; it writes nothing and keeps nothing between builds.
class WidgetSnapshotBuilder {
public:
    // `clock` gives the build's `now`.
    WidgetSnapshotBuilder(RepositorySet &repositories, DesktopPreferences &preferences, SessionCoordinator &session,
                          Clock &clock);

    // Fails when a read of the repositories or preferences fails, or a row
    // lacks a value the snapshot needs; the attention count never fails it.
    // `storeRows`: the desktop store's current rows of the same database,
    // taken instead of reading the tables again; null: the tables are read.
    QCoro::Task<DesktopWidgetSnapshot> build(QString sessionEpoch,
                                             std::shared_ptr<const DemoStoreRows> storeRows = nullptr);

    // Unassigned records, overdue promises, promises due this week, pending
    // evidence items and students with a strength gap, in the current account
    // scope at `now`. 0 without a scope or when any read but the strength-gap
    // one fails; that one alone only drops its term.
    QCoro::Task<int> _attentionCount(QDateTime now, QStringList liveStudentIds);

    // The rows a build turns into the snapshot, each list in storage order:
    // the live rows of seven tables and every student row, deleted ones
    // included. Read from the tables, they are only the rows the widgets can
    // show (see _readShownRows); from the store, every row.
    struct Rows {
        QList<LocalMirrorRow> classes;
        QList<LocalMirrorRow> students;
        QList<LocalMirrorRow> schedules;
        QList<LocalMirrorRow> memos;
        QList<LocalMirrorRow> todos;
        QList<LocalMirrorRow> attendance;
        QList<LocalMirrorRow> timetable;
        QList<LocalMirrorRow> allStudents;
    };
    // Everything of the snapshot that comes from the rows, with `now` the
    // local moment of the build. FormatException for a row without a value
    // the snapshot needs.
    static DesktopWidgetSnapshot _assemble(const Rows &rows, const QDateTime &now);
    // The rows of the account that the snapshot at `now` can show: classes
    // and students whole, the live schedules and memo days of the calendar's
    // fortnight and the first schedule after it, open to-dos that are undated
    // or due today, today's attendance marks and today's periods. `students`
    // stays empty: the live ones are taken from `allStudents` off the UI thread.
    static QCoro::Task<Rows> _readShownRows(RepositorySet &repositories, QDateTime now);
    // "상담" for a counselling; otherwise the topic's label, from the title
    // when the row has no topic ("기타" for text that names none).
    static QString _scheduleLabel(const MirrorPayload &row);
    static bool _sameDay(const QDateTime &a, const QDateTime &b);

private:
    RepositorySet &m_repositories;
    DesktopPreferences &m_preferences;
    SessionCoordinator &m_session;
    // A build may outlive the program's teardown of the coordinator.
    QPointer<SessionCoordinator> m_sessionAlive;
    Clock &m_clock;
};

} // namespace norvash
