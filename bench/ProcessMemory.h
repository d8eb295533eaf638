#pragma once
// Resident memory of this process, for the benchmarks that bound how much a
// long piece of work may grow it.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace norvash {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
inline qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Resets the peak resident size ("VmHWM") to the current one.
inline bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace norvash
