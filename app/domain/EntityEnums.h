#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The closed vocabularies of the domain. In the program they are enumerations;
// in table columns and in JSON bodies each value is a fixed snake_case text,
// its wire name. Wire names compare exactly (case-sensitive).
//
// Each enumeration has a namespace `<Name>Wire` with:
//   values()   every value in declaration order,
//   wire(v)    the wire name,
//   tryParse() the value whose wire name equals the text, or none,
// and, where the vocabulary has a fixed fallback for unknown text, parse().
// None of the readers throws.
//
// debugText(v) gives "<Name>.<valueName>", e.g. "RecordKind.voiceMemo".

namespace norvash {

// Who a counselling conversation was with.
enum class CounselKind { student, parent, unknown };

// Kind of a calendar entry; everything the program schedules is a counselling.
enum class ScheduleKind { counsel };

// Topic of a counselling conversation.
enum class CounselTopic { academic, peer, career, emotion, behavior, family, health, etc };

enum class RecordKind {
    counselStudent,
    counselParent,
    counselUnknown,
    parentCall,
    parentChat,
    observation,
    voiceMemo,
    document,
};

// How a record came into the program.
enum class RecordCaptureSource { typed, voice, recording, fileImport, shareImport, sample };

enum class RecordReviewState { draft, reviewed };

// A student's place on a record.
enum class RecordStudentRole { primary, mentioned };

// Who linked a student to a record.
enum class RecordLinkSource { teacher, autoMatch };

// The teacher's decision on a promise the AI suggested.
enum class PromiseReviewState { suggested, accepted, dismissed };

enum class PromiseStatus { open, done, canceled };

// The attendance mark of a student on a day.
enum class AttendanceKind { present, late, earlyLeave, absent, other };

// State of a counselling session in the session pipeline. Not to be confused
// with the sign-in state of the application session.
enum class CounselSessionStatus { recording, optionsPending, draftReady, confirmed };

// The service pipeline that processes a counselling session.
enum class SessionPipeline { counsel, transcribeOnly };

// Whether a counselling session was typed or spoken.
enum class CounselSource { text, voice };

// The generic part of every `<Name>Wire` namespace and its debug text.
#define NORVASH_DECLARE_WIRE(Enum)                                                                  \
    namespace Enum##Wire {                                                                          \
    const QList<Enum> &values();                                                                    \
    QString wire(Enum value);                                                                       \
    std::optional<Enum> tryParse(QStringView text);                                                 \
    }                                                                                               \
    QString debugText(Enum value);                                                                  \
    QDebug operator<<(QDebug debug, Enum value);

NORVASH_DECLARE_WIRE(CounselKind)
NORVASH_DECLARE_WIRE(ScheduleKind)
NORVASH_DECLARE_WIRE(CounselTopic)
NORVASH_DECLARE_WIRE(RecordKind)
NORVASH_DECLARE_WIRE(RecordCaptureSource)
NORVASH_DECLARE_WIRE(RecordReviewState)
NORVASH_DECLARE_WIRE(RecordStudentRole)
NORVASH_DECLARE_WIRE(RecordLinkSource)
NORVASH_DECLARE_WIRE(PromiseReviewState)
NORVASH_DECLARE_WIRE(PromiseStatus)
NORVASH_DECLARE_WIRE(AttendanceKind)
NORVASH_DECLARE_WIRE(CounselSessionStatus)
NORVASH_DECLARE_WIRE(SessionPipeline)
NORVASH_DECLARE_WIRE(CounselSource)

#undef NORVASH_DECLARE_WIRE

namespace CounselKindWire {
// Unknown and missing texts give `unknown`.
CounselKind parse(QStringView text);
} // namespace CounselKindWire

namespace CounselTopicWire {
// The Korean label under which the topic is shown ("정서·심리" etc.).
QString label(CounselTopic value);
// Reads a stored topic: the seven named topics by wire name, the legacy
// "school_life" as behaviour, every other text (also "etc") as etc.
CounselTopic parse(QStringView text);
// Reads a topic given as a wire name, a legacy name or a Korean label.
CounselTopic fromLabel(const QString &text);
} // namespace CounselTopicWire

namespace RecordKindWire {
// Unknown texts (the empty text included) give `counselUnknown`.
RecordKind parse(QStringView text);
} // namespace RecordKindWire

namespace RecordCaptureSourceWire {
// Each reader of capture sources has its own fallback for unknown text.
RecordCaptureSource parse(QStringView text, RecordCaptureSource fallback);
} // namespace RecordCaptureSourceWire

} // namespace norvash
