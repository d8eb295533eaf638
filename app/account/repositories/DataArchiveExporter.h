#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace norvash {

class AppDatabase;
class Clock;

// The data download: one ZIP file with the students, records, promises and
// schedules of an account as CSV tables a spreadsheet program opens directly
// ("학생.csv", "기록.csv", "약속.csv", "일정.csv"), and a short "README.txt".
class DataArchiveExporter final {
public:
    // The archive's bytes. The four tables are read in one transaction, so
    // they show one consistent state; their rows become CSV lines on the
    // database thread. `clock` gives the README's creation time.
    static QCoro::Task<QByteArray> build(AppDatabase &db);
    static QCoro::Task<QByteArray> build(AppDatabase &db, Clock &clock);

    // One CSV field value: null gives the empty text, text is kept, numbers
    // are written as JSON. A text that a spreadsheet would take for a formula
    // (it begins with "=", "+", "-", "@", a tab or a carriage return) gets a
    // leading "'".
    static QString _csv(const QVariant &value);
    // A time as shown in the CSV tables, in local time: "2025.3.7 09:05", or
    // "2025.3.7" without `includeTime`. Integers are seconds since the epoch
    // below 100000000000 in absolute value, milliseconds from there on; texts
    // are ISO 8601; anything unreadable gives the empty text.
    static QString _localDate(const QVariant &value, bool includeTime = true);
    // "학생 상담" ... "기록" for a wire or enumeration name of a record kind.
    static QString _recordKind(const QVariant &kind);
    // The README's three lines.
    static QString _readme(const QDateTime &now);
};

} // namespace norvash
