/*
 * Turns widget commands into writes, a broadcast or a call to the main window, and answers each
 * with an ok flag and a small JSON payload. Attendance marks and undos pass through one queue; the
 * other commands run directly. A mark stores the row as it was under a random token, and an undo
 * trades that token for the old row if nothing has changed the status since. Malformed values
 * throw, while refusals the window can expect, such as an expired token, come back as replies with
 * ok false.
 */
#include "desktop/runtime/RepositoryWidgetCommandHandler.h"

#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/store/DesktopPreferences.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "domain/EntityIds.h"

#include <QUuid>

#include <cmath>

namespace norvash {

namespace {

const QString kWidgetHandlerAttendanceTable = QStringLiteral("attendance");

WidgetCommandResult widgetHandlerReply(bool ok, Json payload = Json::object())
{
    return WidgetCommandResult{ok, std::move(payload)};
}

// Never returns, so the readers below can use the value straight after their check.
[[noreturn]] void refuseWidgetPayload(const char *key, const char *expected)
{
    throw FormatException(QStringLiteral("Widget command payload \"%1\" is not %2")
                              .arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

QString widgetPayloadText(const Json &payload, const char *key)
{
    if (!payload.contains(key) || !payload[key].is_string())
        refuseWidgetPayload(key, "a text");
    return json::string(payload[key]);
}

// A text, or none when the key is absent or null.
std::optional<QString> widgetPayloadOptionalText(const Json &payload, const char *key)
{
    // Only a missing key or null counts as none; a number or an object is refused below.
    if (!payload.contains(key) || payload[key].is_null())
        return std::nullopt;
    if (!payload[key].is_string())
        refuseWidgetPayload(key, "a text");
    return json::string(payload[key]);
}

double widgetPayloadCoordinate(const Json &payload, const char *key)
{
    if (!payload.contains(key) || !payload[key].is_number())
        refuseWidgetPayload(key, "a number");
    const double value = payload[key].get<double>();
    // A stored NaN or infinity would break the window's next creation.
    if (!std::isfinite(value))
        refuseWidgetPayload(key, "a finite number");
    return value;
}

// The statuses a widget may set. Any other text, "present" included, gives false and makes the
// mark answer with an error instead of throwing.
bool widgetMarkableStatus(const QString &status)
{
    return status == QStringLiteral("late") || status == QStringLiteral("absent")
        || status == QStringLiteral("early_leave");
}

} // namespace

RepositoryWidgetCommandHandler::RepositoryWidgetCommandHandler(std::shared_ptr<RepositorySet> repositories,
                                                               QString userId,
                                                               std::shared_ptr<DesktopPreferences> preferences,
                                                               Broadcast broadcast, OpenMain openMain, Clock &clock)
    : m_repositories(std::move(repositories))
    , m_userId(std::move(userId))
    , m_preferences(std::move(preferences))
    , m_broadcast(std::move(broadcast))
    , m_openMain(std::move(openMain))
    , m_clock(clock)
{
}

RepositoryWidgetCommandHandler::~RepositoryWidgetCommandHandler() = default;


QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::call(WidgetCommand command)
{
    // Anything but an object becomes an empty one, so the key lookups below work. The command then
    // applies its own rule for missing keys: openMain goes on without a schedule, attendanceMark
    // throws.
    Json payload = command.payload.is_object() ? command.payload : Json::object();
    switch (command.type) {
    case WidgetCommandType::attendanceMark: {
        // The action may have to wait its turn in the queue, so it carries its own copy of the
        // payload.
        auto marking = _serializeAttendance([this, payload] { return _markAttendance(payload); });
        co_return co_await marking;
    }
    case WidgetCommandType::attendanceUndo: {
        auto undoing = _serializeAttendance([this, payload] { return _undoAttendance(payload); });
        co_return co_await undoing;
    }
    case WidgetCommandType::memoAdd: {
        auto adding = _addMemo(std::move(payload));
        co_return co_await adding;
    }
    case WidgetCommandType::openMain: {
        auto opening = _openMain(std::move(payload));
        co_return co_await opening;
    }
    case WidgetCommandType::widgetMoved: {
        auto moving = _widgetMoved(std::move(payload));
        co_return co_await moving;
    }
    case WidgetCommandType::requestSnapshot: {
        auto broadcasting = m_broadcast();
        co_await broadcasting;
        co_return widgetHandlerReply(true);
    }
    }
    // Every case above returns, so only a value outside the listed types gets here.
    throw FormatException(QStringLiteral("Unknown widget command type"));
}

// Runs attendance actions one after another, so an undo sent right behind a mark sees the finished
// row and not a half-done change.
QCoro::Task<WidgetCommandResult>
RepositoryWidgetCommandHandler::_serializeAttendance(std::function<QCoro::Task<WidgetCommandResult>()> action)
{
    // Each caller gets its own action's outcome; a failed one holds up none behind it.
    auto result = std::make_shared<std::optional<WidgetCommandResult>>();
    // The queued task returns nothing itself, so the reply travels out through the shared
    // optional.
    auto running = m_attendanceChain.run([action = std::move(action), result]() -> QCoro::Task<> {
        // The inner lambda captures nothing and takes both values as parameters, which the
        // coroutine keeps in its own frame. Captures would live in the closure and could be gone
        // when the action resumes after a wait.
        return [](std::function<QCoro::Task<WidgetCommandResult>()> act,
                  std::shared_ptr<std::optional<WidgetCommandResult>> out) -> QCoro::Task<> {
            auto acting = act();
            *out = co_await acting;
        }(action, result);
    });
    co_await running;
    co_return result->value();
}

QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::_markAttendance(Json payload)
{
    const QString studentId = widgetPayloadText(payload, "studentId");
    if (!payload.contains("date"))
        refuseWidgetPayload("date", "a date-time");
    QDateTime date;
    try {
        date = widgetDateTimeFromJson(payload["date"]);
    } catch (const FormatException &) {
        // Replaces the parser's error with one that names the payload key.
        refuseWidgetPayload("date", "an ISO-8601 date-time");
    }
    const QString status = widgetPayloadText(payload, "status");
    // Presence is never written from a widget window; only an undo gives it back.
    if (!widgetMarkableStatus(status))
        co_return widgetHandlerReply(false, Json{{"error", "status"}});

    // Only the calendar day goes into the id, so marks for one student at 09:05 and 14:30 of the
    // same date address the same row, and the second replaces the first.
    const QString rowId = attendanceRowId(m_userId, studentId, date.date());
    // This copy keeps the repository set alive across the waits below.
    const std::shared_ptr<RepositorySet> repositories = m_repositories;
    std::optional<LocalMirrorRow> previous;
    auto writing = repositories->database().transaction(
        [&repositories, &previous, &rowId, &studentId, &date, &status](Transaction transaction) -> QCoro::Task<> {
            // Read in the same transaction as the write, so the saved row is exactly the one this
            // mark replaces.
            auto reading = repositories->get(kWidgetHandlerAttendanceTable, rowId, transaction);
            previous = co_await reading;
            // The mark keeps an existing note, and the null deleted_at brings a soft-deleted row
            // back.
            MirrorPayload row{
                {QStringLiteral("student_id"), studentId},
                {QStringLiteral("date"), date},
                {QStringLiteral("status"), status},
                {QStringLiteral("note"), previous ? previous->payload.value(QStringLiteral("note")) : MirrorValue()},
                {QStringLiteral("deleted_at"), MirrorValue()},
            };
            auto putting = repositories->put(kWidgetHandlerAttendanceTable, std::move(row), rowId, true, transaction);
            co_await putting;
        });
    co_await writing;

    auto broadcasting = m_broadcast();
    co_await broadcasting;
    // The window offers the undo for as long as its message shows from this
    // reply on, so the token's time starts here, not when the row was written:
    // a slow broadcast would otherwise eat into it.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // With a reply at 10:00:00.000 the token expires at 10:00:05.000. The marked status is kept
    // too, so the undo can tell whether the row still holds this mark.
    m_undoRecords.insert(token, _AttendanceUndo{rowId, previous, status, m_clock.now().addMSecs(undoLifetime.count())});
    co_return widgetHandlerReply(true, Json{{"undoToken", json::toStd(token)}});
}

QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::_undoAttendance(Json payload)
{
    const std::optional<QString> token = widgetPayloadOptionalText(payload, "undoToken");
    // A token is good for one try only.
    std::optional<_AttendanceUndo> record;
    // Taking the record out before any check uses the token up even when the undo then ends in a
    // conflict; a second try is answered as expired.
    if (token && m_undoRecords.contains(*token))
        record = m_undoRecords.take(*token);
    // A missing, unknown, used or late token gets the same answer. The limit itself still counts:
    // 5000 ms after the mark's reply passes, 5001 ms does not.
    if (!record || m_clock.now() > record->expiresAt)
        co_return widgetHandlerReply(false, Json{{"expired", true}});

    const std::shared_ptr<RepositorySet> repositories = m_repositories;
    const _AttendanceUndo undo = *record;
    bool conflict = false;
    auto writing =
        repositories->database().transaction([&repositories, &undo, &conflict](Transaction transaction) -> QCoro::Task<> {
            auto reading = repositories->get(kWidgetHandlerAttendanceTable, undo.rowId, transaction);
            const std::optional<LocalMirrorRow> current = co_await reading;
            // Undo only what the mark left behind. If the mark wrote "late" and the row now says
            // "absent", or has been deleted, the newer change stays and the window is told of a
            // conflict.
            if (!current || current->isDeleted()
                || current->payload.value(QStringLiteral("status")) != MirrorValue(undo.markedStatus)) {
                conflict = true;
                co_return;
            }
            // No earlier row means the mark created this one, so undoing it is a soft delete.
            if (!undo.previousRow) {
                auto deleting = repositories->softDelete(kWidgetHandlerAttendanceTable, undo.rowId, true, transaction);
                co_await deleting;
                co_return;
            }
            MirrorPayload row = undo.previousRow->payload;
            // The id is passed to put separately, so it is taken out of the column values.
            row.remove(QStringLiteral("id"));
            // The mark cleared deleted_at; restoring the old value makes a row that was deleted
            // before the mark deleted again.
            row.set(QStringLiteral("deleted_at"), MirrorValue(undo.previousRow->deletedAt));
            auto putting = repositories->put(kWidgetHandlerAttendanceTable, std::move(row), undo.rowId, true, transaction);
            co_await putting;
        });
    co_await writing;
    // Nothing was written, so there is nothing to broadcast.
    if (conflict)
        co_return widgetHandlerReply(false, Json{{"conflict", true}});
    auto broadcasting = m_broadcast();
    co_await broadcasting;
    co_return widgetHandlerReply(true);
}

QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::_addMemo(Json payload)
{
    // Missing, null and blank content all end up empty here and are refused without a write;
    // content of another type throws.
    const QString content = text::trim(widgetPayloadOptionalText(payload, "content").value_or(QString()));
    if (content.isEmpty())
        co_return widgetHandlerReply(false);
    const std::shared_ptr<RepositorySet> repositories = m_repositories;
    // Lives in this coroutine's frame, so it lasts until createMemo has finished.
    ObservationMemoService memos(*repositories, m_clock);
    MemoCreateOptions options;
    options.occurredAt = m_clock.now().toLocalTime();
    auto creating = memos.createMemo(content, options);
    co_await creating;
    auto broadcasting = m_broadcast();
    co_await broadcasting;
    co_return widgetHandlerReply(true);
}

QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::_openMain(Json payload)
{
    // Without a schedule id the main window is still opened, and the callback receives none.
    const std::optional<QString> scheduleId = widgetPayloadOptionalText(payload, "scheduleId");
    auto opening = m_openMain(scheduleId);
    co_await opening;
    co_return widgetHandlerReply(true);
}

QCoro::Task<WidgetCommandResult> RepositoryWidgetCommandHandler::_widgetMoved(Json payload)
{
    const QString widget = widgetPayloadText(payload, "widget");
    // The name decides where the position is saved, so an unknown one is refused before anything
    // is stored.
    if (widget != QStringLiteral("widgetA") && widget != QStringLiteral("widgetB"))
        refuseWidgetPayload("widget", "\"widgetA\" or \"widgetB\"");
    const double x = widgetPayloadCoordinate(payload, "x");
    const double y = widgetPayloadCoordinate(payload, "y");
    // Bookkeeping: the write raises no change notice of the preferences.
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    // Both coordinates have passed their checks by now and are saved as one JSON text, so x 120.5
    // and y 48.25 are stored together or not at all.
    auto writing = preferences->setWidgetPosition(widget, json::dumpString(Json{{"x", x}, {"y", y}}));
    co_await writing;
    co_return widgetHandlerReply(true);
}

} // namespace norvash
