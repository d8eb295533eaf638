#pragma once

// Readable GoogleTest output for Qt texts and dates (UTF-8 instead of bytes).
#include <QDateTime>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QDateTime &dateTime, std::ostream *out)
{
    *out << dateTime.toString(Qt::ISODate).toStdString();
}
