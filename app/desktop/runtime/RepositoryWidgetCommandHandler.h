#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "core/Json.h"
#include "core/SerialQueue.h"
#include "desktop/widgetprotocol/WidgetCommand.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class Clock;
class DesktopPreferences;
class RepositorySet;

// Carries out, for one signed-in account, the widget windows' commands about
// its data: attendance marks with a short undo, memos, opening the main
// window, saved window positions and snapshot requests. Every change goes
// through the account's repository set, so it is stored at once and synced
// like any other; after a change the handler waits for a fresh broadcast.
// Made at each scope change and dropped at the next. UI thread only.
class RepositoryWidgetCommandHandler final {
public:
    using Broadcast = std::function<QCoro::Task<>()>;
    using OpenMain = std::function<QCoro::Task<>(std::optional<QString> scheduleId)>;

    // How long an undo token is honoured after its mark.
    static constexpr std::chrono::milliseconds undoLifetime{5000};

    RepositoryWidgetCommandHandler(std::shared_ptr<RepositorySet> repositories, QString userId,
                                   std::shared_ptr<DesktopPreferences> preferences, Broadcast broadcast,
                                   OpenMain openMain, Clock &clock);
    ~RepositoryWidgetCommandHandler();

    RepositoryWidgetCommandHandler(const RepositoryWidgetCommandHandler &) = delete;
    RepositoryWidgetCommandHandler &operator=(const RepositoryWidgetCommandHandler &) = delete;

    // The reply to one command that passed the epoch check. A payload value
    // of the wrong type fails with FormatException and writes nothing; a
    // failing write or broadcast fails too.
    QCoro::Task<WidgetCommandResult> call(WidgetCommand command);

    struct _AttendanceUndo {
        QString rowId;
        // The row as it was before the mark; none when there was none.
        std::optional<LocalMirrorRow> previousRow;
        QString markedStatus;
        QDateTime expiresAt;
    };

private:
    QCoro::Task<WidgetCommandResult> _markAttendance(Json payload);
    QCoro::Task<WidgetCommandResult> _undoAttendance(Json payload);
    QCoro::Task<WidgetCommandResult> _addMemo(Json payload);
    QCoro::Task<WidgetCommandResult> _openMain(Json payload);
    QCoro::Task<WidgetCommandResult> _widgetMoved(Json payload);
    QCoro::Task<WidgetCommandResult> _serializeAttendance(std::function<QCoro::Task<WidgetCommandResult>()> action);

    std::shared_ptr<RepositorySet> m_repositories;
    QString m_userId;
    std::shared_ptr<DesktopPreferences> m_preferences;
    Broadcast m_broadcast;
    OpenMain m_openMain;
    Clock &m_clock;
    QHash<QString, _AttendanceUndo> m_undoRecords;
    SerialQueue m_attendanceChain;
};

} // namespace norvash
