#pragma once

#include "core/Clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvash {

// What a phone's call-recording file name tells: the other party and the
// call's local time. Both are set only for names of the phone pattern
// "<who>_yymmdd_hhmmss.<ext>"; otherwise who is none and when the fallback.
struct CallRecordingFilename {
    std::optional<QString> who;
    std::optional<QDateTime> when;
};

CallRecordingFilename parseCallRecordingFilename(const QString &path, const std::optional<QDateTime> &fallback);

// "<who label> · <when label>", or none when the name is not of the phone pattern.
std::optional<QString> callImportLabel(const QString &path, const Clock &clock = Clock::system());

// A contact name as given, a domestic number with hyphens, or "이름 모름".
QString callRecordingWhoLabel(const std::optional<QString> &who);

// True when who is written like a phone number ("+", digits, spaces, hyphens).
bool callRecordingWhoIsNumber(const std::optional<QString> &who);

// "오늘 오후 3:07", "어제 오전 12:05" or "3월 5일 (화) 오후 3:07".
QString callRecordingWhenLabel(const QDateTime &when, const Clock &clock = Clock::system());

// The call time written in any of the usual recorder file-name forms; the
// last one in the name wins. Times more than a day ahead are refused.
std::optional<QDateTime> callTimeFromFileName(const QString &path, const Clock &clock = Clock::system());

QDateTime callImportTime(const QString &path, const QDateTime &fallback, const Clock &clock = Clock::system());

} // namespace norvash
