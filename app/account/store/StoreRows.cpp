/*
 * Turns the loosely typed cells of a mirrored row into the exact C++ types the stores work with.
 * The row readers reach a cell through storedCell, which makes an absent column and a null one
 * look alike, and end in wrongKind when the cell holds another type, so one bad cell breaks off
 * the read by an exception. The small number helpers need no row, and builderPool hands out one
 * shared worker pool.
 */
#include "account/store/StoreRows.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <limits>

namespace norvash::storerows {

namespace {

// Does not return, which is why a reader can end on a call to it without a return statement. The
// required readers pass an empty MirrorValue for a missing column, and the message then says
// "nothing".
[[noreturn]] void wrongKind(const LocalMirrorRow &row, const QString &column, const MirrorValue &value)
{
    throw TypeException(QStringLiteral("Row %1/%2: column %3 holds %4")
                            .arg(row.table, row.id, column, value.isNull() ? QStringLiteral("nothing") : value.debugText()));
}

// The column's value, or null when the column is absent or holds nothing.
// Read in place: a store reads every column of thousands of rows.
const MirrorValue *storedCell(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    return value && !value->isNull() ? value : nullptr;
}

} // namespace

std::optional<QString> optionalText(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return std::nullopt;
    if (const QString *text = value->get<QString>())
        return *text;
    wrongKind(row, column, *value);
}

QString requiredText(const LocalMirrorRow &row, const QString &column)
{
    if (auto text = optionalText(row, column))
        return *text;
    // optionalText has already thrown for a wrong kind, so this line is reached only when the
    // column is absent or null.
    wrongKind(row, column, MirrorValue());
}

std::optional<int> optionalInteger(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return std::nullopt;
    if (const qint64 *number = value->get<qint64>()) {
        // A number past what an int holds is none, never wrapped onto
        // another one (4294967297 would read as 1).
        if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(*number);
    }
    wrongKind(row, column, *value);
}

std::optional<QDateTime> optionalDateTime(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return std::nullopt;
    // The instant stays the same; what changes is the zone it is expressed in, so the day and hour
    // read from the result are those of this computer.
    if (const QDateTime *time = value->get<QDateTime>())
        return time->toLocalTime();
    wrongKind(row, column, *value);
}

QDateTime requiredDateTime(const LocalMirrorRow &row, const QString &column)
{
    if (auto time = optionalDateTime(row, column))
        return *time;
    wrongKind(row, column, MirrorValue());
}

// A stored false and a missing column look the same to the caller.
bool flag(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return false;
    if (const bool *set = value->get<bool>())
        return *set;
    wrongKind(row, column, *value);
}

std::optional<QList<int>> optionalIntegers(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return std::nullopt;
    if (const QList<qint64> *numbers = value->get<QList<qint64>>()) {
        QList<int> result;
        result.reserve(numbers->size());
        for (qint64 number : *numbers)
            result.append(int(number));
        return result;
    }
    wrongKind(row, column, *value);
}

std::optional<QStringList> optionalTexts(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = storedCell(row, column);
    if (!value)
        return std::nullopt;
    if (const QStringList *list = value->get<QStringList>())
        return *list;
    wrongKind(row, column, *value);
}

QStringList texts(const LocalMirrorRow &row, const QString &column)
{
    return optionalTexts(row, column).value_or(QStringList());
}

std::optional<int> decimalInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    // toInt also fails on a number beyond int, so "4294967297" gives none, just as "12a" does.
    const int value = text->toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString twoDigits(int number)
{
    // The width is a minimum: 7 gives "07", 12 stays "12" and 123 keeps its three digits.
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QThreadPool *builderPool()
{
    // The application object owns the pool and deletes it at its own end. The QPointer then reads
    // null, so a call under a new application object makes a new pool and does not use a dangling
    // pointer.
    static QPointer<QThreadPool> threads;
    if (!threads) {
        threads = new QThreadPool(QCoreApplication::instance());
        // With one thread the builds run one after another.
        threads->setMaxThreadCount(1);
        // A negative timeout keeps the thread between builds; otherwise it would end after a spell
        // without work.
        threads->setExpiryTimeout(-1);
        threads->setThreadPriority(QThread::LowestPriority);
    }
    return threads;
}

} // namespace norvash::storerows
