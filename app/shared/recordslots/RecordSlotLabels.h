#pragma once

#include "api/RecordSlotDtos.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

// The shared wording of every school-record screen: error sentences, sentence
// flags, length labels, short slot names and the slot groups.
namespace norvash {

// The sentence shown for a failed record-slot, record-settings, assessment-plan
// or achievement request. Anything that is not an ApiException (a network or
// local failure, or no error at all) gives the general sentence.
QString recordSlotErrorMessage(const std::exception_ptr &error);

// The short label and the explanation of a flag the service sets on one
// drafted sentence.
QString recordSlotFlagLabel(const QString &flag);
QString recordSlotFlagExplanation(const QString &flag);

// "약 {n}자", or "{bytes} / {limit} Byte (약 {n}자)" with Korean digit grouping
// of the byte counts; n is bytes / 3 rounded half away from zero, ungrouped.
QString recordSlotLengthLabel(qint64 bytes, std::optional<qint64> limitBytes);

// A draft's state: "초안", "고침", "확정", "안 씀", else "없음".
QString recordSlotStateLabel(const QString &state);

// The slot's name for chips and pickers: a subject's first word, else the
// display name without its "학교생활기록부 " and "특기사항" wording.
QString recordSlotShortName(const RecordSlotDefinitionDto &slot);

// The Korean short name of a record kind's wire name; "기록" for any other.
QString recordKindKorean(const QString &kind);

// One of the three groups the slots fall into, by key prefix.
struct RecordSlotGroup {
    QString prefix;
    // The group's name.
    QString label;
    // The word for one slot of the group (a picker's row heading).
    QString memberLabel;

    bool contains(const QString &slotKey) const { return slotKey.startsWith(prefix); }

    static const RecordSlotGroup &behavior();
    static const RecordSlotGroup &creative();
    static const RecordSlotGroup &subject();
    // The three, always in this order: behaviour, creative, subject.
    static const QList<RecordSlotGroup> &all();
};

} // namespace norvash
