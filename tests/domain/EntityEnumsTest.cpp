/*
 * Pins down the texts that stand for each enumeration value: the debug text, the wire name and,
 * for counseling topics, the Korean label. A generic helper walks the values() list of an
 * enumeration, and a macro compares the collected rows with a written-out table, so a renamed,
 * added, removed or reordered value fails. The remaining tests cover the two ways of reading:
 * tryParse accepts exact wire names only, while parse and fromLabel always return some value and
 * so need a defined fallback.
 */
#include "domain/EntityEnums.h"

#include <gtest/gtest.h>

#include <functional>

using namespace norvash;

namespace {

// Expected debug text and wire name of every value, in declaration order.
struct Expected {
    // The debug text carries the enumeration name, as in RecordKind.voiceMemo, while the wire name
    // stands alone, as in voice_memo.
    QString debug;
    QString wire;
};

// Walks one enumeration through its wire functions and returns the rows it
// produced, plus whether every wire name reads back as its own value.
template <typename E>
struct RoundTrip {
    QList<Expected> rows;
    // Starts true and is only ever cleared, so one value that fails to read back marks the whole
    // enumeration.
    bool readsBack = true;
};

// The wire functions come in as pointers, so the same walk serves every enumeration. The rows
// follow the order of `values`, which makes that order part of what is compared.
template <typename E>
RoundTrip<E> roundTrip(const QList<E> &values, QString (*wire)(E), std::optional<E> (*tryParse)(QStringView))
{
    RoundTrip<E> result;
    for (const E value : values) {
        result.rows.append({debugText(value), wire(value)});
        // An empty optional never equals a value, so a wire name that cannot be read counts as a
        // failure just like one that reads back as a different value.
        if (tryParse(wire(value)) != value)
            result.readsBack = false;
    }
    return result;
}

// Comparing two QLists of rows needs this operator for the elements.
bool operator==(const Expected &a, const Expected &b)
{
    return a.debug == b.debug && a.wire == b.wire;
}

// GoogleTest finds this function through the argument's type and uses it to print rows in a
// readable form when a comparison fails.
void PrintTo(const Expected &e, std::ostream *os)
{
    *os << e.debug.toStdString() << " <-> \"" << e.wire.toStdString() << '"';
}

using Rows = QList<Expected>;

// Pasting Enum##Wire derives the wire class from the enumeration name, so both must follow that
// naming. The rows are variadic because the preprocessor splits a braced list at its commas, and
// __VA_ARGS__ joins the pieces again. The do/while wrapper makes the macro a single statement and
// limits the trace to it.
#define EXPECT_ROUND_TRIP(Enum, ...)                                                                  \
    do {                                                                                              \
        SCOPED_TRACE(#Enum);                                                                          \
        const auto trip = roundTrip<Enum>(Enum##Wire::values(), &Enum##Wire::wire, &Enum##Wire::tryParse); \
        EXPECT_EQ(trip.rows, Rows(__VA_ARGS__));                                                      \
        EXPECT_TRUE(trip.readsBack);                                                                  \
    } while (false)

} // namespace

TEST(EntityEnums, EveryValueHasItsWireNameAndReadsBack)
{
    // Each table must list all values in the order values() returns them. The wire names differ
    // from the value names wherever a name has two words, so counselStudent is written as
    // counsel_student.
    EXPECT_ROUND_TRIP(CounselKind, {{"CounselKind.student", "student"},
                                    {"CounselKind.parent", "parent"},
                                    {"CounselKind.unknown", "unknown"}});
    EXPECT_ROUND_TRIP(ScheduleKind, {{"ScheduleKind.counsel", "counsel"}});
    EXPECT_ROUND_TRIP(CounselTopic, {{"CounselTopic.academic", "academic"},
                                     {"CounselTopic.peer", "peer"},
                                     {"CounselTopic.career", "career"},
                                     {"CounselTopic.emotion", "emotion"},
                                     {"CounselTopic.behavior", "behavior"},
                                     {"CounselTopic.family", "family"},
                                     {"CounselTopic.health", "health"},
                                     {"CounselTopic.etc", "etc"}});
    EXPECT_ROUND_TRIP(RecordKind, {{"RecordKind.counselStudent", "counsel_student"},
                                   {"RecordKind.counselParent", "counsel_parent"},
                                   {"RecordKind.counselUnknown", "counsel_unknown"},
                                   {"RecordKind.parentCall", "parent_call"},
                                   {"RecordKind.parentChat", "parent_chat"},
                                   {"RecordKind.observation", "observation"},
                                   {"RecordKind.voiceMemo", "voice_memo"},
                                   {"RecordKind.document", "document"}});
    EXPECT_ROUND_TRIP(RecordCaptureSource, {{"RecordCaptureSource.typed", "typed"},
                                            {"RecordCaptureSource.voice", "voice"},
                                            {"RecordCaptureSource.recording", "recording"},
                                            {"RecordCaptureSource.fileImport", "file_import"},
                                            {"RecordCaptureSource.shareImport", "share_import"},
                                            {"RecordCaptureSource.sample", "sample"}});
    EXPECT_ROUND_TRIP(RecordReviewState, {{"RecordReviewState.draft", "draft"},
                                          {"RecordReviewState.reviewed", "reviewed"}});
    EXPECT_ROUND_TRIP(RecordStudentRole, {{"RecordStudentRole.primary", "primary"},
                                          {"RecordStudentRole.mentioned", "mentioned"}});
    EXPECT_ROUND_TRIP(RecordLinkSource, {{"RecordLinkSource.teacher", "teacher"},
                                         {"RecordLinkSource.autoMatch", "auto_match"}});
    EXPECT_ROUND_TRIP(PromiseReviewState, {{"PromiseReviewState.suggested", "suggested"},
                                           {"PromiseReviewState.accepted", "accepted"},
                                           {"PromiseReviewState.dismissed", "dismissed"}});
    EXPECT_ROUND_TRIP(PromiseStatus, {{"PromiseStatus.open", "open"},
                                      {"PromiseStatus.done", "done"},
                                      {"PromiseStatus.canceled", "canceled"}});
    EXPECT_ROUND_TRIP(AttendanceKind, {{"AttendanceKind.present", "present"},
                                       {"AttendanceKind.late", "late"},
                                       {"AttendanceKind.earlyLeave", "early_leave"},
                                       {"AttendanceKind.absent", "absent"},
                                       {"AttendanceKind.other", "other"}});
    EXPECT_ROUND_TRIP(CounselSessionStatus, {{"CounselSessionStatus.recording", "recording"},
                                             {"CounselSessionStatus.optionsPending", "options_pending"},
                                             {"CounselSessionStatus.draftReady", "draft_ready"},
                                             {"CounselSessionStatus.confirmed", "confirmed"}});
    EXPECT_ROUND_TRIP(SessionPipeline, {{"SessionPipeline.counsel", "counsel"},
                                        {"SessionPipeline.transcribeOnly", "transcribe_only"}});
    EXPECT_ROUND_TRIP(CounselSource, {{"CounselSource.text", "text"}, {"CounselSource.voice", "voice"}});
}

TEST(EntityEnums, WireNamesCompareExactly)
{
    // A value's name, a different case or padding is not its wire name.
    EXPECT_EQ(RecordCaptureSourceWire::tryParse(u"fileImport"), std::nullopt);
    EXPECT_EQ(RecordCaptureSourceWire::tryParse(u"FILE_IMPORT"), std::nullopt);
    EXPECT_EQ(AttendanceKindWire::tryParse(u" late"), std::nullopt);
    // A plausible status that is not among the four wire names of the enumeration must be refused,
    // not mapped to a neighbor.
    EXPECT_EQ(CounselSessionStatusWire::tryParse(u"transcribing"), std::nullopt);
    // The wire name has a single l, and the other common spelling is not accepted as an alias.
    EXPECT_EQ(PromiseStatusWire::tryParse(u"cancelled"), std::nullopt);
    EXPECT_EQ(SessionPipelineWire::tryParse(u""), std::nullopt);
}

TEST(EntityEnums, LenientReadersFallBackAsEachVocabularySays)
{
    struct KindCase {
        const char16_t *text;
        RecordKind expected;
    };
    // Whatever is not an exact wire name becomes counselUnknown, including wrong case, the value's
    // own name, empty text and counsel, which is a wire name of other enumerations only.
    const KindCase kinds[] = {
        {u"voice_memo", RecordKind::voiceMemo},
        {u"parent_chat", RecordKind::parentChat},
        {u"Voice_memo", RecordKind::counselUnknown},
        {u"voiceMemo", RecordKind::counselUnknown},
        {u"", RecordKind::counselUnknown},
        {u"counsel", RecordKind::counselUnknown},
    };
    for (const auto &c : kinds) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(RecordKindWire::parse(c.text), c.expected);
    }

    struct TopicCase {
        const char16_t *text;
        CounselTopic expected;
    };
    // school_life is read as behavior although behavior itself is written as behavior, so this
    // text does not survive a round trip. Everything else that is unknown becomes etc.
    const TopicCase topics[] = {
        {u"academic", CounselTopic::academic}, {u"health", CounselTopic::health},
        {u"behavior", CounselTopic::behavior}, {u"school_life", CounselTopic::behavior},
        {u"etc", CounselTopic::etc},           {u"parent", CounselTopic::etc},
        {u"", CounselTopic::etc},              {u"Academic", CounselTopic::etc},
        {u"학업", CounselTopic::etc}, // labels are read by fromLabel only
    };
    for (const auto &c : topics) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(CounselTopicWire::parse(c.text), c.expected);
    }

    EXPECT_EQ(CounselKindWire::parse(u"parent"), CounselKind::parent);
    EXPECT_EQ(CounselKindWire::parse(u"teacher"), CounselKind::unknown);
    // A null view is treated like unknown text and gives the fallback.
    EXPECT_EQ(CounselKindWire::parse(QStringView()), CounselKind::unknown);

    // This reader takes its fallback from the caller. A known name wins over it, while the unknown
    // camera gives recording or typed depending on what was passed.
    EXPECT_EQ(RecordCaptureSourceWire::parse(u"share_import", RecordCaptureSource::recording),
              RecordCaptureSource::shareImport);
    EXPECT_EQ(RecordCaptureSourceWire::parse(u"camera", RecordCaptureSource::recording),
              RecordCaptureSource::recording);
    EXPECT_EQ(RecordCaptureSourceWire::parse(u"camera", RecordCaptureSource::typed), RecordCaptureSource::typed);
}

TEST(EntityEnums, TopicLabelsAndReadingFromLabels)
{
    const QStringList labels = {
        QStringLiteral("학업"),          QStringLiteral("교우관계"),      QStringLiteral("진로"),
        QStringLiteral("정서\u00B7심리"), QStringLiteral("생활지도"),      QStringLiteral("가정\u00B7환경"),
        QStringLiteral("건강\u00B7출결"), QStringLiteral("기타"),
    };
    QStringList actual;
    // Labels are gathered in the order of values() and compared as one list after the loop, so a
    // swapped pair of labels fails even if each still reads back as its topic.
    for (const CounselTopic topic : CounselTopicWire::values()) {
        actual.append(CounselTopicWire::label(topic));
        // Every label and every wire name reads back as its topic.
        EXPECT_EQ(CounselTopicWire::fromLabel(CounselTopicWire::label(topic)), topic) << debugText(topic).toStdString();
        EXPECT_EQ(CounselTopicWire::fromLabel(CounselTopicWire::wire(topic)), topic) << debugText(topic).toStdString();
    }
    EXPECT_EQ(actual, labels);

    struct Case {
        const char16_t *text;
        CounselTopic expected;
    };
    // fromLabel takes labels as well as wire names, ignores surrounding spaces and knows aliases
    // such as 진로 상담 and 학교생활. Text it does not recognize, like 학부모상담, gives etc and not an error.
    const Case cases[] = {
        {u"학업", CounselTopic::academic},
        {u"academic", CounselTopic::academic},
        {u" 진로 상담 ", CounselTopic::career},
        {u"school_life", CounselTopic::behavior},
        {u"학교생활", CounselTopic::behavior},
        {u"학부모상담", CounselTopic::etc},
        {u"정서.심리", CounselTopic::etc}, // a full stop is not the middle dot
        {u"미술", CounselTopic::etc},
        {u"", CounselTopic::etc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(CounselTopicWire::fromLabel(QString::fromUtf16(c.text)), c.expected);
    }
}

TEST(EntityEnums, DebugStreamShowsEnumerationAndValueName)
{
    QString text;
    // The QDebug object is a temporary, so its output has reached the string by the end of the
    // statement. It puts a space after each streamed value, which explains the trailing space in
    // the expected text.
    QDebug(&text) << RecordKind::voiceMemo << AttendanceKind::earlyLeave;
    EXPECT_EQ(text, QStringLiteral("RecordKind.voiceMemo AttendanceKind.earlyLeave "));
}
