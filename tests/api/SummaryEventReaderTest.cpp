/*
 * Checks the reader that turns a streamed answer of event and data lines into steps: a piece of
 * text, a final draft or a failure. Bytes go in through append, nextLine hands out complete lines,
 * and onLine returns a step for each of them. At the end of the stream takeRest and finish deliver
 * what is still unfinished. The last test covers the size limit on pending input.
 */
#include "api/SummaryEventReader.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;
using Kind = SummaryEventReader::Step::Kind;

namespace {

// Feeds the pieces one by one, as the network delivers them, and writes down
// every step that is not empty as "kind:text" (with ":code" for failures).
QStringList readAll(const QList<QByteArray> &pieces, bool ended = true)
{
    SummaryEventReader reader;
    QStringList steps;
    const auto note = [&steps](const SummaryEventReader::Step &step) {
        switch (step.kind) {
        case Kind::nothing:
            break;
        case Kind::piece:
            steps.append(QStringLiteral("piece:") + step.text);
            break;
        case Kind::done:
            steps.append(QStringLiteral("done:") + step.text);
            break;
        case Kind::failed:
            steps.append(QStringLiteral("failed:") + step.code + QLatin1Char(':') + step.text);
            break;
        }
    };
    for (const QByteArray &piece : pieces) {
        reader.append(piece);
        // Lines are drained after each piece, so whatever remains in the reader is an unfinished
        // line that the next piece may complete.
        while (const auto line = reader.nextLine())
            note(reader.onLine(*line));
    }
    if (ended) {
        // The order matters: the last line may lack its line break and has to be handled before
        // finish closes the event it belongs to. That is how the event with "h" still gives a
        // piece.
        if (const auto rest = reader.takeRest())
            note(reader.onLine(*rest));
        note(reader.finish());
    }
    return steps;
}

TEST(SummaryEventReaderTest, EventsAcrossPiecesAndLineBreaks)
{
    struct Case {
        const char *name;
        QList<QByteArray> pieces;
        QStringList steps;
    };
    // A character may be cut anywhere: 안 is EC 95 88 and arrives here as EC, then 95 88, so
    // decoding has to wait for the whole line. Two data lines are joined by a line break, giving
    // {"draft": and "x"} as one JSON text with the draft x. After a dispatch the event name is
    // forgotten, so the data with "g" gives nothing. The byte-order mark literals are split before
    // "event" because a hex escape would otherwise swallow the e as another digit.
    const QList<Case> cases{
        {"one delta then done", {"event: delta\ndata: {\"text\":\"a\"}\n\nevent: done\ndata: {\"draft\":\"a.\"}\n\n"},
         {QStringLiteral("piece:a"), QStringLiteral("done:a.")}},
        {"CRLF split between its two bytes", {"event: delta\r", "\ndata: {\"text\":\"b\"}\r\n\r", "\n"},
         {QStringLiteral("piece:b")}},
        {"bare CR line breaks", {"event: delta\rdata: {\"text\":\"c\"}\r\r"}, {QStringLiteral("piece:c")}},
        {"a character split between pieces", {"event: delta\ndata: {\"text\":\"\xEC", "\x95\x88\"}\n\n"},
         {QStringLiteral("piece:안")}},
        {"data over two lines joined by a line break", {"event: done\ndata: {\"draft\":\ndata: \"x\"}\n\n"},
         {QStringLiteral("done:x")}},
        {"all blanks after data: are dropped", {"event: delta\ndata:    \t{\"text\":\"d\"}\n\n"}, {QStringLiteral("piece:d")}},
        {"event name survives a blank line without data", {"event:  delta \n\ndata: {\"text\":\"e\"}\n\n"},
         {QStringLiteral("piece:e")}},
        {"name resets after each dispatch", {"event: delta\ndata: {\"text\":\"f\"}\n\ndata: {\"text\":\"g\"}\n\n"},
         {QStringLiteral("piece:f")}},
        {"comments, ids and unknown events give nothing", {": ping\nid: 4\nretry: 10\nevent: progress\ndata: {}\n\n"}, {}},
        {"delta without usable text", {"event: delta\ndata: {\"text\":\"\"}\n\nevent: delta\ndata: [1]\n\n"}, {}},
        {"byte-order mark before the first event", {"\xEF\xBB\xBF" "event: delta\ndata: {\"text\":\"i\"}\n\n"},
         {QStringLiteral("piece:i")}},
        {"byte-order mark split over pieces", {"\xEF", "\xBB", "\xBF" "event: delta\ndata: {\"text\":\"j\"}\n\n"},
         {QStringLiteral("piece:j")}},
        {"last event without blank line or line break", {"event: delta\ndata: {\"text\":\"h\"}"}, {QStringLiteral("piece:h")}},
        {"done draft that is no text", {"event: done\ndata: {\"draft\":3}\n\n"},
         {QStringLiteral("failed:ai_stream_malformed:AI 정리 결과를 읽지 못했어요. 다시 해 주세요.")}},
        {"error event with its own code and message", {"event: error\ndata: {\"code\":\"quota\",\"message\":\"한도\"}\n\n"},
         {QStringLiteral("failed:quota:한도")}},
        {"error event without them", {"event: error\ndata: {\"code\":1}\n\n"},
         {QStringLiteral("failed:ai_failed:AI가 정리하지 못했어요. 잠시 후 다시 해 주세요.")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readAll(c.pieces), c.steps) << c.name;
}

TEST(SummaryEventReaderTest, UndecodableInputIsAFormatError)
{
    // FF never occurs in UTF-8. The second input stops after two bytes of a three-byte character,
    // and the third is no JSON. Valid JSON of the wrong shape is milder: [1] in a delta gives
    // nothing, and a draft of 3 gives a failed step.
    EXPECT_THROW(readAll({"event: delta\ndata: {\"text\":\"\xFF\"}\n\n"}), FormatException);
    EXPECT_THROW(readAll({"event: delta\ndata: {\"text\":\"\xEC\x95"}), FormatException);
    EXPECT_THROW(readAll({"event: delta\ndata: {text}\n\n"}), FormatException);
}

TEST(SummaryEventReaderTest, DoneIsRememberedAndNothingIsReadTwice)
{
    SummaryEventReader reader;
    reader.append("event: done\ndata: {\"draft\":\"x\"}\n\nevent: delta\n");
    QList<Kind> kinds;
    while (const auto line = reader.nextLine())
        kinds.append(reader.onLine(*line).kind);
    // The four lines are the event name, the data, the blank line and the next event name. Only
    // the blank line dispatches, so done comes third.
    EXPECT_EQ(kinds, (QList<Kind>{Kind::nothing, Kind::nothing, Kind::done, Kind::nothing}));
    EXPECT_TRUE(reader.isDone());
    // The input ended with a line break, so no partial line is left.
    EXPECT_FALSE(reader.takeRest().has_value());
}

TEST(SummaryEventReaderTest, OnlyAnUnfinishedLineOrEventOverTheLimitIsTooMuch)
{
    const qsizetype limit = SummaryEventReader::maxPendingSize;
    const auto readLines = [](SummaryEventReader &reader) {
        while (const auto line = reader.nextLine())
            reader.onLine(*line);
    };
    // Many short complete lines in one piece are fine, however many.
    SummaryEventReader events;
    QByteArray many;
    // The total passes twice the limit, yet each line and event is tiny. Only what is still
    // pending after the lines are read may count.
    while (many.size() <= 2 * limit)
        many += "event: delta\ndata: {\"text\":\"a\"}\n\n";
    events.append(many);
    readLines(events);
    EXPECT_FALSE(events.isOverLimit());

    struct Case {
        const char *name;
        QList<QByteArray> pieces;
        bool over;
    };
    // Four quarters and one more byte exceed the limit only if it is divisible by four; otherwise
    // the rounded-down quarters would add up to no more than the limit.
    const QByteArray quarter(limit / 4, 'x');
    // The wrapping adds 8 bytes, so one such text is limit / 2 + 8 and two in the same event come
    // to at least limit + 15. A blank line between them ends the first event, so its data no
    // longer counts.
    const QByteArray half = "{\"t\":\"" + QByteArray(limit / 2, 'x') + "\"}";
    // "data: " takes 6 bytes, so limit - 6 filler bytes reach the limit exactly, which is allowed,
    // and limit - 5 go one over.
    const QList<Case> cases{
        {"an unfinished line at the limit", {"data: " + QByteArray(limit - 6, 'x')}, false},
        {"an unfinished line one byte over", {"data: " + QByteArray(limit - 5, 'x')}, true},
        {"an unfinished line over it in pieces", {quarter, quarter, quarter, quarter, "x"}, true},
        {"data lines of one event over it", {"data: " + half + "\ndata: " + half + "\n"}, true},
        {"the same data in two events", {"data: " + half + "\n\ndata: " + half + "\n"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SummaryEventReader reader;
        bool over = false;
        for (const QByteArray &piece : c.pieces) {
            reader.append(piece);
            readLines(reader);
            // The result is kept from piece to piece, because a later piece could end the line or
            // event and clear the condition.
            over = over || reader.isOverLimit();
        }
        EXPECT_EQ(over, c.over);
    }
}

} // namespace
