#pragma once
// Typed reads of mirrored rows and the worker the stores build their views
// on; shared by the desktop store and the phone store.

#include "account/repositories/LocalMirrorRow.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QThreadPool;

namespace norvash::storerows {

// Each read gives the column's value, none (or the stated default) when the
// column is null, and throws TypeException when it holds another kind: a row
// that cannot be read fails the whole reload.
std::optional<QString> optionalText(const LocalMirrorRow &row, const QString &column);
QString requiredText(const LocalMirrorRow &row, const QString &column);
std::optional<int> optionalInteger(const LocalMirrorRow &row, const QString &column);
// In local time.
std::optional<QDateTime> optionalDateTime(const LocalMirrorRow &row, const QString &column);
QDateTime requiredDateTime(const LocalMirrorRow &row, const QString &column);
// False when null.
bool flag(const LocalMirrorRow &row, const QString &column);
std::optional<QList<int>> optionalIntegers(const LocalMirrorRow &row, const QString &column);
// Empty when null.
QStringList texts(const LocalMirrorRow &row, const QString &column);
std::optional<QStringList> optionalTexts(const LocalMirrorRow &row, const QString &column);

// A decimal integer and nothing else ("2026", "-1"); none otherwise.
std::optional<int> decimalInteger(const std::optional<QString> &text);
// "07".
QString twoDigits(int number);

// The thread that builds store views: one, below the UI thread's priority
// where the system has one for it, but never idle: an idle thread runs only
// while no other program wants the core, so the store's load would wait for
// whatever else the computer is doing. UI thread only.
QThreadPool *builderPool();

} // namespace norvash::storerows
