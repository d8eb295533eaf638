/*
 * Declares the state behind a widget window's shell, shared by its message handling, its timers
 * and the widgets on screen. The public fields are what the shell's accessors return, and the
 * shell reaches the private _start as a friend. Content widgets are replaced on each rebuild and
 * watched through QPointer, while the memo widgets are held by plain pointers because they stay.
 * Timers and callbacks use the same fields, so work that can outlast this object has to hold a
 * guarded pointer to it.
 */
#pragma once

#include "core/Clock.h"
#include "core/Json.h"
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"
#include "ui/MutationController.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace norvash {

class CircularSpinner;
class DesktopWidgetWindow;
class SnackBarHost;
class WidgetChannel;

// The long-lived state of a widget window's screen and the building blocks
// of what it shows. The lifecycle lives in DesktopWidgetShell.cpp, the
// screens in DesktopWidgetScreens.cpp.
class _DesktopWidgetShellState final : public QObject {
    Q_OBJECT
public:
    // Stores its arguments and finds the window, nothing more; no widget exists and no message is
    // received until _start.
    _DesktopWidgetShellState(QWidget *shell, DesktopBootTarget target, WidgetChannel &windowController,
                             Clock &clock, WidgetCommandClient client);
    ~_DesktopWidgetShellState() override;

    DesktopBootTarget target;
    // Empty until the first accepted snapshot and again after an invalidation.
    std::optional<DesktopWidgetSnapshot> snapshot;
    // The session this window follows, set by an invalidation or an accepted snapshot and sent
    // along with commands. It is empty until one of them arrives.
    std::optional<QString> knownEpoch;
    // Set when a request fails, times out or brings a snapshot that cannot be decoded; cleared by
    // a new request, an invalidation or an accepted snapshot.
    bool loadFailed = false;

private:
    // Lifecycle.
    void _start();
    void _requestSnapshot();
    void _snapshotRequestFailed();
    void _onMessage(const QString &method, const Json &argument);
    void _onInvalidate(const Json &argument);
    void _onSnapshot(const Json &argument);
    void _applySnapshotFontSize(const DesktopWidgetSnapshot &shown);
    // Wraps _fitWindowToSnapshotOnce and logs what it throws, so that no exception escapes into
    // the event loop that runs the queued fit.
    void _fitWindowToSnapshot(const DesktopWidgetSnapshot &shown);
    void _fitWindowToSnapshotOnce(const DesktopWidgetSnapshot &shown);
    void _scheduleClockTick();
    void onWindowMoved();
    void _sendMoved();
    // Deletes the content widgets, so no plain pointer to one of them may be kept across a call.
    void _rebuild();
    void _setMemoBusy(bool busy);

    // Screens.
    QWidget *_buildContent();
    QWidget *_header();
    QWidget *_widgetA(const DesktopWidgetSnapshot &shown);
    QWidget *_widgetB(const DesktopWidgetSnapshot &shown);
    // The scrolling column of either window below its own first section.
    QWidget *_column(const DesktopWidgetSnapshot &shown, const QString &objectName, QWidget *top,
                     bool withNextCounseling);
    QWidget *_calendar(const DesktopWidgetSnapshot &shown);
    QWidget *_timetable(const DesktopWidgetSnapshot &shown);
    QWidget *_nextCounseling(const DesktopWidgetSnapshot &shown);
    QWidget *_scheduleRow(const DesktopWidgetSnapshot &shown, const WidgetScheduleItem &item);
    QWidget *_pill(const QString &text);
    QWidget *_todos(const DesktopWidgetSnapshot &shown);
    QWidget *_empty(const QString &text);
    QWidget *_card(QWidget *content);
    QWidget *_attendanceButton(const DesktopWidgetSnapshot &shown);
    QWidget *_memo();
    QWidget *_sectionTitle(const QString &text);
    QString _clockText() const;

    // Actions.
    void _openMain(const DesktopWidgetSnapshot &shown, std::optional<QString> scheduleId);
    void _saveMemo();
    void _showSnack(const QString &text);
    void _showAttendance(const DesktopWidgetSnapshot &shown, std::optional<QString> studentId);
    // Completes when the modal has closed; a chip chosen in it is marked then.
    QCoro::Task<> _showAttendanceModal(DesktopWidgetSnapshot shown, QList<WidgetStudentItem> students);
    void _markAttendance(const DesktopWidgetSnapshot &shown, const WidgetStudentItem &student, const QString &status);
    void _attendanceMarked(const DesktopWidgetSnapshot &shown, const WidgetStudentItem &student, const QString &status,
                           const std::optional<DesktopWidgetSnapshot> &previousSnapshot, const QString &previousStatus,
                           const std::optional<WidgetCommandResult> &reply);
    void _undoAttendance(const DesktopWidgetSnapshot &shown, const QString &studentId, const QString &previousStatus,
                         const QString &markedStatus, const QString &undoToken);
    void _setAttendanceBusy(const QString &studentId, bool busy);
    void _setSnapshotAttendance(const QString &studentId, const QString &status);
    void _showError(const QString &message, std::function<void()> retry);

    QPointer<QWidget> m_shell;
    // Null when the shell was not inside a DesktopWidgetWindow at construction.
    DesktopWidgetWindow *m_window = nullptr;
    // Channel and clock are borrowed and must outlive this object: the destructor still calls the
    // channel, and the timers come from the clock.
    WidgetChannel &m_windowController;
    Clock &m_clock;
    WidgetCommandClient _client;
    std::unique_ptr<MutationController> _memoAction;
    SnackBarHost *m_messenger = nullptr;
    QSet<QString> m_busyStudents;
    bool m_attendanceModal = false;
    // The three timers are created on first use and then reused, so they can be null until then;
    // stopping and starting one replaces its pending run.
    std::unique_ptr<Timer> m_moveTimer;
    std::unique_ptr<Timer> m_snapshotTimeout;
    std::unique_ptr<Timer> m_clockTimer;
    // Local time as of the start or the last minute tick, not the present moment.
    QDateTime m_clockTime;

    QVBoxLayout *m_cardLayout = nullptr;
    // Null before the first rebuild, which then has nothing to remove.
    QPointer<QWidget> m_content;
    // Goes null when its label is deleted with the old content, so a clock tick has to test it
    // first.
    QPointer<QLabel> m_clockLabel;
    // The memo section outlives rebuilds, so the text being typed stays.
    QWidget *m_memoSection = nullptr;
    // Cleared by an invalidation without a null check, so it must be set before the channel
    // handler is installed.
    QLineEdit *m_memoField = nullptr;
    QPushButton *m_memoSave = nullptr;
    CircularSpinner *m_memoSpinner = nullptr;

    friend class DesktopWidgetShell;
};

} // namespace norvash
