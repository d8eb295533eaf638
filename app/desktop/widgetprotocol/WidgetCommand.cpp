/*
 * Translates widget commands and their results to and from JSON maps, and decides by session epoch
 * whether a command or a snapshot still belongs to the current session. One table gives the wire
 * name of each command type for both directions. Reading throws FormatException for a wrong shape
 * or an unknown type, while writing replaces a payload that is no map with an empty one, so that
 * the reader accepts it.
 */
#include "desktop/widgetprotocol/WidgetCommand.h"

#include "core/Errors.h"

#include <array>
#include <utility>

namespace norvash {

namespace {

// A new command type needs a row here and a larger array size; without the row its name can be
// neither written nor read.
constexpr std::array<std::pair<WidgetCommandType, const char *>, 6> kCommandNames{{
    {WidgetCommandType::attendanceMark, "attendanceMark"},
    {WidgetCommandType::attendanceUndo, "attendanceUndo"},
    {WidgetCommandType::memoAdd, "memoAdd"},
    {WidgetCommandType::openMain, "openMain"},
    {WidgetCommandType::widgetMoved, "widgetMoved"},
    {WidgetCommandType::requestSnapshot, "requestSnapshot"},
}};

// The map under `key`: empty when absent or null; another value throws.
Json mapMember(const Json &wire, const char *key, const char *what)
{
    // Callers check first that `wire` is a map. The result is a copy, so it does not depend on
    // `wire` afterwards.
    const auto found = wire.find(key);
    if (found == wire.end() || found->is_null())
        return Json::object();
    if (!found->is_object())
        throw FormatException(QStringLiteral("%1: \"%2\" is not a map").arg(QLatin1String(what), QLatin1String(key)));
    return *found;
}

void requireMap(const Json &wire, const char *what)
{
    if (!wire.is_object())
        throw FormatException(QStringLiteral("%1 is not a map").arg(QLatin1String(what)));
}

} // namespace

QString widgetCommandTypeName(WidgetCommandType type)
{
    for (const auto &[value, name] : kCommandNames) {
        if (value == type)
            return QString::fromLatin1(name);
    }
    throw ArgumentException(QStringLiteral("type"), QStringLiteral("Unknown widget command type"));
}

// The match is exact, including case: "memoAdd" is found, "memoadd" gives nullopt, and
// WidgetCommand::fromJson turns that into an exception.
std::optional<WidgetCommandType> widgetCommandTypeFromName(const QString &name)
{
    for (const auto &[value, wireName] : kCommandNames) {
        if (name == QLatin1String(wireName))
            return value;
    }
    return std::nullopt;
}

Json WidgetCommand::toJson() const
{
    Json wire = Json::object();
    wire["type"] = json::from(widgetCommandTypeName(type));
    // A command without an epoch writes null, which fromJson reads back as none.
    wire["sessionEpoch"] = sessionEpoch ? json::from(*sessionEpoch) : Json(nullptr);
    wire["payload"] = payload.is_object() ? payload : Json::object();
    return wire;
}

WidgetCommand WidgetCommand::fromJson(const Json &wire)
{
    requireMap(wire, "widget command");
    const auto type = wire.find("type");
    if (type == wire.end() || !type->is_string())
        throw FormatException(QStringLiteral("widget command: \"type\" is not a text"));
    const std::optional<WidgetCommandType> parsed = widgetCommandTypeFromName(json::string(*type));
    if (!parsed)
        throw FormatException(QStringLiteral("widget command: unknown type %1").arg(json::string(*type)));
    WidgetCommand command;
    command.type = *parsed;
    if (const auto epoch = wire.find("sessionEpoch"); epoch != wire.end() && !epoch->is_null()) {
        if (!epoch->is_string())
            throw FormatException(QStringLiteral("widget command: \"sessionEpoch\" is not a text"));
        command.sessionEpoch = json::string(*epoch);
    }
    command.payload = mapMember(wire, "payload", "widget command");
    return command;
}

Json WidgetCommandResult::toJson() const
{
    Json wire = Json::object();
    wire["ok"] = ok;
    wire["payload"] = payload.is_object() ? payload : Json::object();
    return wire;
}

WidgetCommandResult WidgetCommandResult::fromJson(const Json &wire)
{
    requireMap(wire, "widget command result");
    WidgetCommandResult result;
    // An absent or null "ok" leaves the member at its default; a value of another type throws and
    // is not read as true or false.
    if (const auto ok = wire.find("ok"); ok != wire.end() && !ok->is_null()) {
        if (!ok->is_boolean())
            throw FormatException(QStringLiteral("widget command result: \"ok\" is not a boolean"));
        result.ok = ok->get<bool>();
    }
    result.payload = mapMember(wire, "payload", "widget command result");
    return result;
}

// With the current epoch "e2", a command carrying "e1" is refused whatever its type, and one
// carrying "e2" passes. One without an epoch passes only as requestSnapshot.
bool widgetCommandMatchesEpoch(const WidgetCommand &command, const QString &currentEpoch)
{
    if (command.sessionEpoch && *command.sessionEpoch != currentEpoch)
        return false;
    // Must come after the mismatch check, or a snapshot request from an earlier session would pass
    // too.
    if (command.type == WidgetCommandType::requestSnapshot)
        return true;
    return command.sessionEpoch.has_value();
}

// Without a known epoch there is nothing to compare, so any snapshot matches; once one is known,
// the two must be equal.
bool widgetSnapshotMatchesEpoch(const std::optional<QString> &knownEpoch, const QString &snapshotEpoch)
{
    return !knownEpoch || *knownEpoch == snapshotEpoch;
}

} // namespace norvash
