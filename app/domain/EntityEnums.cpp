/*
 * Translates the domain enumerations to and from their wire names by way of one constant table per
 * enumeration. The small templates read a table by position to go from value to text and by a
 * linear search to go from text to value. A macro then stamps out the public functions for each
 * enumeration on top of these templates. The parse() functions written out by hand add the
 * fallback for unknown text, and the topic functions also use a parallel list of Korean labels,
 * which has to agree with the labels in CounselingTopics.
 */
#include "domain/EntityEnums.h"

#include "domain/CounselingTopics.h"

#include <cstddef>

namespace norvash {
namespace {

// One row of a wire-name table: the value, its name in the program and its
// text in columns and JSON bodies.
template <typename E>
struct WireEntry {
    E value;
    // Both views point into string literals, which live as long as the program, so a row owns no
    // text and the tables can be constexpr.
    QStringView name;
    QStringView wire;
};

// The tables list every value in declaration order, so a value indexes its row;
// NORVASH_WIRE_FUNCTIONS checks that this stays true when a value is added.
template <typename E, std::size_t N>
constexpr bool inDeclarationOrder(const WireEntry<E> (&table)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        // Evaluated at compile time. If the row for AttendanceKind::late were left out, earlyLeave
        // (2) would stand at index 1 and the check would return false.
        if (static_cast<std::size_t>(table[i].value) != i)
            return false;
    }
    return true;
}

constexpr WireEntry<CounselKind> counselKinds[] = {
    {CounselKind::student, u"student", u"student"},
    {CounselKind::parent, u"parent", u"parent"},
    {CounselKind::unknown, u"unknown", u"unknown"},
};

// With a single row, "counsel" is the one text that tryParse() accepts here.
constexpr WireEntry<ScheduleKind> scheduleKinds[] = {
    {ScheduleKind::counsel, u"counsel", u"counsel"},
};

// fromLabel() stops at etc, so etc has to stay the last row; a topic placed after it would not be
// compared there.
constexpr WireEntry<CounselTopic> counselTopics[] = {
    {CounselTopic::academic, u"academic", u"academic"},
    {CounselTopic::peer, u"peer", u"peer"},
    {CounselTopic::career, u"career", u"career"},
    {CounselTopic::emotion, u"emotion", u"emotion"},
    {CounselTopic::behavior, u"behavior", u"behavior"},
    {CounselTopic::family, u"family", u"family"},
    {CounselTopic::health, u"health", u"health"},
    {CounselTopic::etc, u"etc", u"etc"},
};

// Korean labels of the topics, in the same order; the dot is U+00B7.
constexpr QStringView counselTopicLabels[] = {
    u"학업", u"교우관계", u"진로", u"정서\u00B7심리", u"생활지도", u"가정\u00B7환경", u"건강\u00B7출결", u"기타",
};
// This compares the counts alone. The order of the labels has to be kept by hand, since a label is
// picked by the numeric value of its topic.
static_assert(std::size(counselTopicLabels) == std::size(counselTopics));

// The middle column feeds debug text and the last one feeds columns and JSON. They differ where a
// name has several words, as in counselStudent and counsel_student. Changing a wire text makes
// values stored under the old one unknown to tryParse(), and parse() then turns them into
// counselUnknown.
constexpr WireEntry<RecordKind> recordKinds[] = {
    {RecordKind::counselStudent, u"counselStudent", u"counsel_student"},
    {RecordKind::counselParent, u"counselParent", u"counsel_parent"},
    {RecordKind::counselUnknown, u"counselUnknown", u"counsel_unknown"},
    {RecordKind::parentCall, u"parentCall", u"parent_call"},
    {RecordKind::parentChat, u"parentChat", u"parent_chat"},
    {RecordKind::observation, u"observation", u"observation"},
    {RecordKind::voiceMemo, u"voiceMemo", u"voice_memo"},
    {RecordKind::document, u"document", u"document"},
};

constexpr WireEntry<RecordCaptureSource> recordCaptureSources[] = {
    {RecordCaptureSource::typed, u"typed", u"typed"},
    {RecordCaptureSource::voice, u"voice", u"voice"},
    {RecordCaptureSource::recording, u"recording", u"recording"},
    {RecordCaptureSource::fileImport, u"fileImport", u"file_import"},
    {RecordCaptureSource::shareImport, u"shareImport", u"share_import"},
    {RecordCaptureSource::sample, u"sample", u"sample"},
};

constexpr WireEntry<RecordReviewState> recordReviewStates[] = {
    {RecordReviewState::draft, u"draft", u"draft"},
    {RecordReviewState::reviewed, u"reviewed", u"reviewed"},
};

constexpr WireEntry<RecordStudentRole> recordStudentRoles[] = {
    {RecordStudentRole::primary, u"primary", u"primary"},
    {RecordStudentRole::mentioned, u"mentioned", u"mentioned"},
};

constexpr WireEntry<RecordLinkSource> recordLinkSources[] = {
    {RecordLinkSource::teacher, u"teacher", u"teacher"},
    {RecordLinkSource::autoMatch, u"autoMatch", u"auto_match"},
};

constexpr WireEntry<PromiseReviewState> promiseReviewStates[] = {
    {PromiseReviewState::suggested, u"suggested", u"suggested"},
    {PromiseReviewState::accepted, u"accepted", u"accepted"},
    {PromiseReviewState::dismissed, u"dismissed", u"dismissed"},
};

constexpr WireEntry<PromiseStatus> promiseStatuses[] = {
    {PromiseStatus::open, u"open", u"open"},
    {PromiseStatus::done, u"done", u"done"},
    {PromiseStatus::canceled, u"canceled", u"canceled"},
};

constexpr WireEntry<AttendanceKind> attendanceKinds[] = {
    {AttendanceKind::present, u"present", u"present"},
    {AttendanceKind::late, u"late", u"late"},
    {AttendanceKind::earlyLeave, u"earlyLeave", u"early_leave"},
    {AttendanceKind::absent, u"absent", u"absent"},
    {AttendanceKind::other, u"other", u"other"},
};

constexpr WireEntry<CounselSessionStatus> counselSessionStatuses[] = {
    {CounselSessionStatus::recording, u"recording", u"recording"},
    {CounselSessionStatus::optionsPending, u"optionsPending", u"options_pending"},
    {CounselSessionStatus::draftReady, u"draftReady", u"draft_ready"},
    {CounselSessionStatus::confirmed, u"confirmed", u"confirmed"},
};

constexpr WireEntry<SessionPipeline> sessionPipelines[] = {
    {SessionPipeline::counsel, u"counsel", u"counsel"},
    {SessionPipeline::transcribeOnly, u"transcribeOnly", u"transcribe_only"},
};

constexpr WireEntry<CounselSource> counselSources[] = {
    {CounselSource::text, u"text", u"text"},
    {CounselSource::voice, u"voice", u"voice"},
};

// Finds the row of a value by using the value as an index, which is why the tables have to be in
// declaration order.
template <typename E, std::size_t N>
const WireEntry<E> &entryOf(const WireEntry<E> (&table)[N], E value)
{
    // The cast to an unsigned type turns a negative value into a very large index, so the one
    // comparison with N catches both ends of the range.
    const auto index = static_cast<std::size_t>(value);
    Q_ASSERT(index < N);
    // Q_ASSERT does nothing in a release build, where a value outside the enumeration gets the
    // first row instead of a read past the table. An AttendanceKind cast from 9, for example,
    // would be written as "present".
    return table[index < N ? index : 0];
}

template <typename E, std::size_t N>
QList<E> valuesOf(const WireEntry<E> (&table)[N])
{
    // Copies the value column in table order. values() calls this once per enumeration and keeps
    // the list in a local static, so the reference it returns stays valid.
    QList<E> values;
    values.reserve(qsizetype(N));
    for (const auto &entry : table)
        values.append(entry.value);
    return values;
}

template <typename E, std::size_t N>
std::optional<E> lookUpWire(const WireEntry<E> (&table)[N], QStringView text)
{
    // The comparison is exact and nothing is trimmed, so "Voice_memo" and " voice_memo" both find
    // no row. Empty text finds none either, because no table has an empty wire name.
    for (const auto &entry : table) {
        if (entry.wire == text)
            return entry.value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
QString debugTextOf(QLatin1StringView enumName, const WireEntry<E> (&table)[N], E value)
{
    // Takes the name column, not the wire text: earlyLeave prints as "AttendanceKind.earlyLeave",
    // although it is stored as "early_leave".
    return QString(enumName + u'.' + entryOf(table, value).name);
}

} // namespace

// The generic part of every `<Name>Wire` namespace and its debug text.
#define NORVASH_WIRE_FUNCTIONS(Enum, table)                                                         \
    static_assert(inDeclarationOrder(table));                                                       \
    namespace Enum##Wire {                                                                          \
    const QList<Enum> &values()                                                                     \
    {                                                                                               \
        static const QList<Enum> all = valuesOf(table);                                             \
        return all;                                                                                 \
    }                                                                                               \
    QString wire(Enum value) { return entryOf(table, value).wire.toString(); }                      \
    std::optional<Enum> tryParse(QStringView text) { return lookUpWire(table, text); }              \
    }                                                                                               \
    QString debugText(Enum value) { return debugTextOf(QLatin1StringView(#Enum), table, value); }   \
    QDebug operator<<(QDebug debug, Enum value)                                                     \
    {                                                                                               \
        QDebugStateSaver saver(debug);                                                              \
        debug.noquote().nospace() << debugText(value);                                              \
        return debug;                                                                               \
    }

// Each line needs its table to be defined above and its enumeration to be declared with
// NORVASH_DECLARE_WIRE in the header. The expansion supplies values(), wire(), tryParse() and the
// debug output; a parse() with a fallback is written separately below.
NORVASH_WIRE_FUNCTIONS(CounselKind, counselKinds)
NORVASH_WIRE_FUNCTIONS(ScheduleKind, scheduleKinds)
NORVASH_WIRE_FUNCTIONS(CounselTopic, counselTopics)
NORVASH_WIRE_FUNCTIONS(RecordKind, recordKinds)
NORVASH_WIRE_FUNCTIONS(RecordCaptureSource, recordCaptureSources)
NORVASH_WIRE_FUNCTIONS(RecordReviewState, recordReviewStates)
NORVASH_WIRE_FUNCTIONS(RecordStudentRole, recordStudentRoles)
NORVASH_WIRE_FUNCTIONS(RecordLinkSource, recordLinkSources)
NORVASH_WIRE_FUNCTIONS(PromiseReviewState, promiseReviewStates)
NORVASH_WIRE_FUNCTIONS(PromiseStatus, promiseStatuses)
NORVASH_WIRE_FUNCTIONS(AttendanceKind, attendanceKinds)
NORVASH_WIRE_FUNCTIONS(CounselSessionStatus, counselSessionStatuses)
NORVASH_WIRE_FUNCTIONS(SessionPipeline, sessionPipelines)
NORVASH_WIRE_FUNCTIONS(CounselSource, counselSources)

#undef NORVASH_WIRE_FUNCTIONS

CounselKind CounselKindWire::parse(QStringView text)
{
    // The qualified name of the definition puts its body in the scope of CounselKindWire, so the
    // plain call reaches the tryParse() of that namespace and not one for another enumeration.
    return tryParse(text).value_or(CounselKind::unknown);
}

QString CounselTopicWire::label(CounselTopic value)
{
    // Going through entryOf() first keeps the index inside the label list: a value out of range
    // comes back as the first row, academic, and shows its label.
    return counselTopicLabels[static_cast<std::size_t>(entryOf(counselTopics, value).value)].toString();
}

CounselTopic CounselTopicWire::parse(QStringView text)
{
    // The legacy name is not in the table, so it has to be caught before tryParse(), which would
    // find nothing and lead to etc. It is read but not written: wire() gives "behavior" for the
    // result.
    if (text == u"school_life")
        return CounselTopic::behavior;
    return tryParse(text).value_or(CounselTopic::etc);
}

CounselTopic CounselTopicWire::fromLabel(const QString &text)
{
    // displayLabel() does the trimming and maps wire names, legacy names and labels alike to one
    // label, so the loop has only labels to compare. For example, " school_life " becomes "생활지도"
    // and then behavior, while "parent" becomes "기타" and ends as etc.
    const QString normalised = CounselingTopics::displayLabel(text);
    for (const auto &entry : counselTopics) {
        // Nothing is lost by stopping here, since the return after the loop gives etc for "기타" as
        // well.
        if (entry.value == CounselTopic::etc)
            break;
        // The two label lists are separate literals. If one spelling changed without the other,
        // that topic would be read as etc.
        if (counselTopicLabels[static_cast<std::size_t>(entry.value)] == normalised)
            return entry.value;
    }
    return CounselTopic::etc;
}

RecordKind RecordKindWire::parse(QStringView text)
{
    return tryParse(text).value_or(RecordKind::counselUnknown);
}

RecordCaptureSource RecordCaptureSourceWire::parse(QStringView text, RecordCaptureSource fallback)
{
    // The fallback also covers empty text, so a caller cannot tell from the result whether the
    // text was known; tryParse() can tell.
    return tryParse(text).value_or(fallback);
}

} // namespace norvash
