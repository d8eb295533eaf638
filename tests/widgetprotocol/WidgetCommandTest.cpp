// Commands and replies on the wire, and the two session-epoch rules.
#include "desktop/widgetprotocol/WidgetCommand.h"

#include "core/Errors.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::jsonText;

TEST(WidgetCommandTest, WritesExactlyItsThreeKeys)
{
    WidgetCommand memo{WidgetCommandType::memoAdd, QStringLiteral("e1"), Json{{"content", "준비물"}}};
    // The dumped text is compared, so an extra key or another order would fail too.
    EXPECT_EQ(json::dump(memo.toJson()),
              QByteArray(R"({"type":"memoAdd","sessionEpoch":"e1","payload":{"content":"준비물"}})"));
    // An absent epoch is written as null; the key itself stays.
    EXPECT_EQ(json::dump(WidgetCommand{WidgetCommandType::requestSnapshot, std::nullopt, Json::object()}.toJson()),
              QByteArray(R"({"type":"requestSnapshot","sessionEpoch":null,"payload":{}})"));
    EXPECT_EQ(WidgetCommand::fromJson(memo.toJson()), memo);
}

TEST(WidgetCommandTest, ReadsCommands)
{
    // Only `type` is required: an absent epoch becomes nullopt, and an absent or null payload
    // becomes an empty object.
    const WidgetCommand moved = WidgetCommand::fromJson(jsonText(R"({"type":"widgetMoved"})"));
    EXPECT_EQ(moved.type, WidgetCommandType::widgetMoved);
    EXPECT_EQ(moved.sessionEpoch, std::nullopt);
    EXPECT_EQ(moved.payload, Json::object());
    EXPECT_EQ(WidgetCommand::fromJson(jsonText(R"({"type":"openMain","sessionEpoch":null,"payload":null})")).payload,
              Json::object());

    // Type names must match exactly, so an extra letter or a capital is refused. A value of the
    // wrong kind is refused as well and not read as absent: 7 for the epoch, a list for the
    // payload, or a list for the whole command.
    for (const char *refused : {
             R"({"type":"attendanceMarks","sessionEpoch":"e1","payload":{}})",
             R"({"type":"AttendanceMark","payload":{}})",
             R"({"sessionEpoch":"e1","payload":{}})",
             R"({"type":3})",
             R"({"type":"memoAdd","sessionEpoch":7,"payload":{}})",
             R"({"type":"memoAdd","sessionEpoch":"e1","payload":[]})",
             R"(["memoAdd"])",
         }) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(WidgetCommand::fromJson(jsonText(refused)), FormatException);
    }
}

TEST(WidgetCommandTest, ReadsReplies)
{
    // An `ok` that is absent or null reads as false, so an empty object counts as a refusal by the
    // main side. The text "true" in the list below is an error instead and is not converted.
    const struct {
        const char *text;
        bool ok;
        Json payload;
    } cases[] = {
        {"{}", false, Json::object()},
        {R"({"ok":true})", true, Json::object()},
        {R"({"ok":null,"payload":null})", false, Json::object()},
        {R"({"ok":false,"payload":{"error":"stale_session"}})", false, Json{{"error", "stale_session"}}},
        {R"({"ok":true,"payload":{"undoToken":"t1"}})", true, Json{{"undoToken", "t1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const WidgetCommandResult result = WidgetCommandResult::fromJson(jsonText(c.text));
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.payload, c.payload);
    }
    for (const char *refused : {R"({"ok":"true"})", R"({"ok":true,"payload":"x"})", "null"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(WidgetCommandResult::fromJson(jsonText(refused)), FormatException);
    }
    EXPECT_EQ(json::dump(WidgetCommandResult{true, Json{{"sessionEpoch", "e1"}}}.toJson()),
              QByteArray(R"({"ok":true,"payload":{"sessionEpoch":"e1"}})"));
}

TEST(WidgetCommandTest, CommandEpochRule)
{
    const QString current = QStringLiteral("E");
    const std::optional<QString> none;
    // Of the types listed, only requestSnapshot passes without an epoch, which lets a window ask
    // before it has learned one. Once an epoch is named it must equal the current one, for
    // requestSnapshot too: "old" is refused.
    const struct {
        WidgetCommandType type;
        std::optional<QString> epoch;
        bool accepted;
    } cases[] = {
        {WidgetCommandType::requestSnapshot, none, true},
        {WidgetCommandType::requestSnapshot, QStringLiteral("E"), true},
        {WidgetCommandType::requestSnapshot, QStringLiteral("old"), false},
        {WidgetCommandType::memoAdd, none, false},
        {WidgetCommandType::memoAdd, QStringLiteral("E"), true},
        {WidgetCommandType::memoAdd, QStringLiteral("old"), false},
        {WidgetCommandType::widgetMoved, none, false},
        {WidgetCommandType::attendanceMark, QStringLiteral("old"), false},
        {WidgetCommandType::attendanceUndo, QStringLiteral("E"), true},
        {WidgetCommandType::openMain, QStringLiteral(""), false},
    };
    for (const auto &c : cases) {
        // Prints "-" for an absent epoch, so a failing row can be told from its neighbours of the
        // same type.
        SCOPED_TRACE(widgetCommandTypeName(c.type).toStdString() + " " + c.epoch.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(widgetCommandMatchesEpoch(WidgetCommand{c.type, c.epoch, Json::object()}, current), c.accepted);
    }
}

// The window's side of the epoch check. Here the known epoch is the optional one and its absence
// accepts, while a memoAdd command without an epoch is rejected.
TEST(WidgetCommandTest, SnapshotEpochRule)
{
    // A window that knows no epoch takes the first snapshot of any epoch.
    EXPECT_TRUE(widgetSnapshotMatchesEpoch(std::nullopt, QStringLiteral("A")));
    // After "invalidate" with E it shows only snapshots of E.
    const std::optional<QString> known = QStringLiteral("E");
    EXPECT_TRUE(widgetSnapshotMatchesEpoch(known, QStringLiteral("E")));
    EXPECT_FALSE(widgetSnapshotMatchesEpoch(known, QStringLiteral("A")));
}

} // namespace
} // namespace norvash
