#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace norvash {

// What a widget window asks of the main window. The wire name of each is its
// value name.
enum class WidgetCommandType { attendanceMark, attendanceUndo, memoAdd, openMain, widgetMoved, requestSnapshot };

QString widgetCommandTypeName(WidgetCommandType type);
// None for any text that is not exactly one of the six wire names.
std::optional<WidgetCommandType> widgetCommandTypeFromName(const QString &name);

// One request from a widget window: the type, the epoch its sender believes
// current and a map payload.
struct WidgetCommand {
    WidgetCommandType type = WidgetCommandType::requestSnapshot;
    std::optional<QString> sessionEpoch;
    Json payload = Json::object();

    // Exactly "type", "sessionEpoch" (null when none) and "payload".
    Json toJson() const;
    // "type" must be one of the six wire names, "sessionEpoch" a string or
    // null/absent, "payload" a map or null/absent (an empty map). Anything
    // else throws FormatException.
    static WidgetCommand fromJson(const Json &wire);

    bool operator==(const WidgetCommand &) const = default;
};

// The main window's reply to a command.
struct WidgetCommandResult {
    bool ok = false;
    Json payload = Json::object();

    Json toJson() const;
    // "ok" a boolean (false when null or absent), "payload" a map (empty when
    // null or absent); anything else throws FormatException.
    static WidgetCommandResult fromJson(const Json &wire);

    bool operator==(const WidgetCommandResult &) const = default;
};

// Whether the main window, at `currentEpoch`, carries the command out: a
// command of another epoch never; "requestSnapshot" without an epoch too;
// every other command only with the current epoch.
bool widgetCommandMatchesEpoch(const WidgetCommand &command, const QString &currentEpoch);

// Whether a widget window that knows `knownEpoch` shows a snapshot of
// `snapshotEpoch`: any snapshot while it knows none, else only its own epoch's.
bool widgetSnapshotMatchesEpoch(const std::optional<QString> &knownEpoch, const QString &snapshotEpoch);

} // namespace norvash
