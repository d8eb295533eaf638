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

namespace CounselKindWire {
const QList<CounselKind> &values();
QString wire(CounselKind value);
std::optional<CounselKind> tryParse(QStringView text);
// Unknown and missing texts give `unknown`.
CounselKind parse(QStringView text);
} // namespace CounselKindWire

namespace ScheduleKindWire {
const QList<ScheduleKind> &values();
QString wire(ScheduleKind value);
std::optional<ScheduleKind> tryParse(QStringView text);
} // namespace ScheduleKindWire

namespace CounselTopicWire {
const QList<CounselTopic> &values();
QString wire(CounselTopic value);
std::optional<CounselTopic> tryParse(QStringView text);
// The Korean label under which the topic is shown ("정서·심리" etc.).
QString label(CounselTopic value);
// Reads a stored topic: the seven named topics by wire name, the legacy
// "school_life" as behaviour, every other text (also "etc") as etc.
CounselTopic parse(QStringView text);
// Reads a topic given as a wire name, a legacy name or a Korean label.
CounselTopic fromLabel(const QString &text);
} // namespace CounselTopicWire

namespace RecordKindWire {
const QList<RecordKind> &values();
QString wire(RecordKind value);
std::optional<RecordKind> tryParse(QStringView text);
// Unknown texts (the empty text included) give `counselUnknown`.
RecordKind parse(QStringView text);
} // namespace RecordKindWire

namespace RecordCaptureSourceWire {
const QList<RecordCaptureSource> &values();
QString wire(RecordCaptureSource value);
std::optional<RecordCaptureSource> tryParse(QStringView text);
// Each reader of capture sources has its own fallback for unknown text.
RecordCaptureSource parse(QStringView text, RecordCaptureSource fallback);
} // namespace RecordCaptureSourceWire

namespace RecordReviewStateWire {
const QList<RecordReviewState> &values();
QString wire(RecordReviewState value);
std::optional<RecordReviewState> tryParse(QStringView text);
} // namespace RecordReviewStateWire

namespace RecordStudentRoleWire {
const QList<RecordStudentRole> &values();
QString wire(RecordStudentRole value);
std::optional<RecordStudentRole> tryParse(QStringView text);
} // namespace RecordStudentRoleWire

namespace RecordLinkSourceWire {
const QList<RecordLinkSource> &values();
QString wire(RecordLinkSource value);
std::optional<RecordLinkSource> tryParse(QStringView text);
} // namespace RecordLinkSourceWire

namespace PromiseReviewStateWire {
const QList<PromiseReviewState> &values();
QString wire(PromiseReviewState value);
std::optional<PromiseReviewState> tryParse(QStringView text);
} // namespace PromiseReviewStateWire

namespace PromiseStatusWire {
const QList<PromiseStatus> &values();
QString wire(PromiseStatus value);
std::optional<PromiseStatus> tryParse(QStringView text);
} // namespace PromiseStatusWire

namespace AttendanceKindWire {
const QList<AttendanceKind> &values();
QString wire(AttendanceKind value);
std::optional<AttendanceKind> tryParse(QStringView text);
} // namespace AttendanceKindWire

namespace CounselSessionStatusWire {
const QList<CounselSessionStatus> &values();
QString wire(CounselSessionStatus value);
std::optional<CounselSessionStatus> tryParse(QStringView text);
} // namespace CounselSessionStatusWire

namespace SessionPipelineWire {
const QList<SessionPipeline> &values();
QString wire(SessionPipeline value);
std::optional<SessionPipeline> tryParse(QStringView text);
} // namespace SessionPipelineWire

namespace CounselSourceWire {
const QList<CounselSource> &values();
QString wire(CounselSource value);
std::optional<CounselSource> tryParse(QStringView text);
} // namespace CounselSourceWire

QString debugText(CounselKind value);
QString debugText(ScheduleKind value);
QString debugText(CounselTopic value);
QString debugText(RecordKind value);
QString debugText(RecordCaptureSource value);
QString debugText(RecordReviewState value);
QString debugText(RecordStudentRole value);
QString debugText(RecordLinkSource value);
QString debugText(PromiseReviewState value);
QString debugText(PromiseStatus value);
QString debugText(AttendanceKind value);
QString debugText(CounselSessionStatus value);
QString debugText(SessionPipeline value);
QString debugText(CounselSource value);

QDebug operator<<(QDebug debug, CounselKind value);
QDebug operator<<(QDebug debug, ScheduleKind value);
QDebug operator<<(QDebug debug, CounselTopic value);
QDebug operator<<(QDebug debug, RecordKind value);
QDebug operator<<(QDebug debug, RecordCaptureSource value);
QDebug operator<<(QDebug debug, RecordReviewState value);
QDebug operator<<(QDebug debug, RecordStudentRole value);
QDebug operator<<(QDebug debug, RecordLinkSource value);
QDebug operator<<(QDebug debug, PromiseReviewState value);
QDebug operator<<(QDebug debug, PromiseStatus value);
QDebug operator<<(QDebug debug, AttendanceKind value);
QDebug operator<<(QDebug debug, CounselSessionStatus value);
QDebug operator<<(QDebug debug, SessionPipeline value);
QDebug operator<<(QDebug debug, CounselSource value);

} // namespace norvash
