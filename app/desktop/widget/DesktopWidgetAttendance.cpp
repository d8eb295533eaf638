// The attendance quick record of a widget window: the modal of the class's
// students with a chip per status, the optimistic mark sent to the main
// window, and its undo for as long as the saved message shows.
#include "desktop/widget/DesktopWidgetShellState.h"

#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>

Q_DECLARE_LOGGING_CATEGORY(lcWidgetWindow)

namespace norvash {

namespace {

// The statuses a widget window can set, in the order of their chips.
struct WidgetAttendanceChip {
    // Plain UTF-16 pointers let the table be constexpr; the modal turns them into QString as it
    // builds each chip.
    const char16_t *status;
    const char16_t *label;
};
constexpr WidgetAttendanceChip kWidgetAttendanceChips[] = {
    {u"late", u"지각"},
    {u"absent", u"결석"},
    {u"early_leave", u"조퇴"},
};

// Five seconds, which is also how long the undo action stays within reach.
constexpr std::chrono::milliseconds kWidgetAttendanceSavedShown{5000};

// What a chip of the modal hands back when chosen.
struct WidgetAttendanceChoice {
    QString studentId;
    QString status;
};

// Waits for the modal to end, by choice, dismissal or exception, and then runs closed. An
// exception is logged and swallowed so that closed still runs; otherwise the blank face would stay
// over the content. The state is held by QPointer because it may be destroyed while the modal is
// open.
QCoro::Task<> runWidgetAttendanceModal(QPointer<_DesktopWidgetShellState> state, QCoro::Task<> showing,
                                       std::function<void()> closed)
{
    try {
        co_await std::move(showing);
    } catch (...) {
        logHandledError(QStringLiteral("Desktop widget attendance modal"), std::current_exception(), QString());
    }
    if (state)
        closed();
}

// The reply, or none when the call failed.
QCoro::Task<> sendWidgetAttendanceCommand(WidgetCommandClient client, WidgetCommand command,
                                          std::function<void(std::optional<WidgetCommandResult>)> done)
{
    std::optional<WidgetCommandResult> reply;
    try {
        auto sending = client.send(std::move(command));
        reply = co_await std::move(sending);
    } catch (...) {
        qCDebug(lcWidgetWindow) << "Widget attendance command failed:" << describeException(std::current_exception());
    }
    // Called after the try block, so an exception thrown by done itself is not mistaken for a
    // failed send. A failed call arrives here as nullopt, while a refusal by the main window
    // arrives as a reply whose ok is false.
    done(std::move(reply));
}

} // namespace

// Opens the modal for one student when studentId is given, as from a schedule row, or for the
// whole class when it is nullopt. The flag is set and the content rebuilt before the modal starts,
// so the blank face is already there behind it.
void _DesktopWidgetShellState::_showAttendance(const DesktopWidgetSnapshot &shown, std::optional<QString> studentId)
{
    QList<WidgetStudentItem> students;
    for (const WidgetStudentItem &student : shown.students)
        if (!studentId || student.id == *studentId)
            students.append(student);
    m_attendanceModal = true;
    _rebuild();
    QPointer<_DesktopWidgetShellState> guard(this);
    launchDetached(runWidgetAttendanceModal(guard, _showAttendanceModal(shown, std::move(students)),
                                            [guard] {
                                                // The state can go between the check in
                                                // runWidgetAttendanceModal and later use, so the
                                                // callback tests its own pointer. The flag is
                                                // cleared even without a shell, but a rebuild needs
                                                // one.
                                                if (!guard)
                                                    return;
                                                guard->m_attendanceModal = false;
                                                if (guard->m_shell)
                                                    guard->_rebuild();
                                            }),
                   QStringLiteral("Desktop widget attendance"));
}

// Takes the snapshot and the students by value because the coroutine outlives the caller's
// references: everything after the co_await runs once the user has answered. A choice is marked
// before this task finishes, so the optimistic rebuild happens while the blank face is still up,
// and the closing rebuild then reveals the new state.
QCoro::Task<> _DesktopWidgetShellState::_showAttendanceModal(DesktopWidgetSnapshot shown,
                                                             QList<WidgetStudentItem> students)
{
    QPointer<_DesktopWidgetShellState> guard(this);
    // A copy taken at opening: the chips do not follow later changes, which is why _markAttendance
    // checks the live set again.
    const QSet<QString> busy = m_busyStudents;
    const AppSemanticTypography type = appText(m_shell);
    const QString title = QStringLiteral("출결 빠른 기록 · ")
        + QLocale(QLocale::Korean, QLocale::SouthKorea).toString(shown.today.date(), QStringLiteral("M월 d일 (ddd)"));
    DModalOptions options;
    options.size = DModalSize::medium;
    // The desktop stays in view behind a widget window's modal.
    options.barrierColor = qRgba(0, 0, 0, 0);
    // Captures by value, so the builder does not depend on this frame's locals whenever it is run.
    const DModalBuilder build = [students, busy, type](ModalOverlay &dialog) {
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("widget-attendance-list"));
        // 360 wide, or what the small window leaves of it.
        list->setMaximumWidth(360);
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        for (const WidgetStudentItem &student : students) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("widget-attendance-row-") + student.id);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            auto *name = new QLabel;
            name->setTextFormat(Qt::PlainText);
            name->setText(QString::number(student.number) + QStringLiteral(". ") + student.name);
            name->setFont(type.body().withWeight(600).toFont());
            name->setObjectName(QStringLiteral("widget-attendance-name-") + student.id);
            line->addWidget(name, 1);
            for (const WidgetAttendanceChip &chip : kWidgetAttendanceChips) {
                const QString status = QString::fromUtf16(chip.status);
                // A status outside the chip table matches no chip, so the row then shows all three
                // outlined.
                const bool selected = student.attendance == status;
                auto *button = new QPushButton(QString::fromUtf16(chip.label));
                button->setObjectName(QStringLiteral("widget-attendance-chip-") + student.id + QLatin1Char('-') + status);
                button->setProperty("dKind", selected ? QStringLiteral("filled") : QStringLiteral("outlined"));
                button->setCheckable(true);
                button->setChecked(selected);
                button->setEnabled(!busy.contains(student.id));
                button->setCursor(Qt::PointingHandCursor);
                // Three chips beside the name within the small window.
                button->setStyleSheet(QStringLiteral("QPushButton { min-height: 0px; padding: 6px 0px; }"));
                // Three chips of 54 and three gaps of 6 take 180, so at the full width of 360 the
                // name keeps the other 180.
                button->setFixedWidth(54);
                const QString studentId = student.id;
                // The dialog is the connection's context, so the handler that refers to it is
                // disconnected when the dialog is destroyed. The value must be exactly a
                // WidgetAttendanceChoice, the type showDModal is asked for below.
                QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, studentId, status] {
                    dialog.pop(std::any(WidgetAttendanceChoice{studentId, status}));
                });
                line->addWidget(button);
            }
            column->addWidget(row);
        }
        DModalParts parts;
        parts.body = list;
        return parts;
    };
    auto showing = showDModal<WidgetAttendanceChoice>(m_shell, title, build, options);
    const std::optional<WidgetAttendanceChoice> choice = co_await std::move(showing);
    // Dismissing the modal gives no choice and sends nothing.
    if (!guard || !choice)
        co_return;
    // Choosing the selected chip again sends the same status again.
    for (const WidgetStudentItem &student : students) {
        if (student.id == choice->studentId) {
            _markAttendance(shown, student, choice->status);
            break;
        }
    }
}

// Shows the new status at once and sends the command; _attendanceMarked settles it when the reply
// comes. The student is busy in between, so a second mark for the same student is dropped while
// marks for other students can overlap.
void _DesktopWidgetShellState::_markAttendance(const DesktopWidgetSnapshot &shown, const WidgetStudentItem &student,
                                               const QString &status)
{
    if (m_busyStudents.contains(student.id))
        return;
    _setAttendanceBusy(student.id, true);
    // Must be copied before the optimistic edit below, or a failed mark would restore the edited
    // status instead of the earlier one.
    const std::optional<DesktopWidgetSnapshot> previousSnapshot = snapshot;
    const QString previousStatus = student.attendance;
    _setSnapshotAttendance(student.id, status);

    WidgetCommand command;
    command.type = WidgetCommandType::attendanceMark;
    // The epoch and the date come from the snapshot the user was looking at, not from one that may
    // have arrived since.
    command.sessionEpoch = shown.sessionEpoch;
    command.payload = Json{{"studentId", json::toStd(student.id)},
                           {"date", widgetDateTimeJson(shown.today)},
                           {"status", json::toStd(status)}};
    QPointer<_DesktopWidgetShellState> guard(this);
    launchDetached(sendWidgetAttendanceCommand(_client, std::move(command),
                                               [guard, shown, student, status, previousSnapshot,
                                                previousStatus](std::optional<WidgetCommandResult> reply) {
                                                   // A reply after the screen has gone changes nothing.
                                                   if (guard && guard->m_shell)
                                                       guard->_attendanceMarked(shown, student, status,
                                                                                previousSnapshot, previousStatus, reply);
                                               }),
                   QStringLiteral("Desktop widget attendance mark"));
}

// Ends a mark. A missing reply and a refused one are treated alike: the earlier snapshot returns
// and the error offers the same mark again. On success the optimistic status simply stays, and a
// saved message appears, with an undo if the reply carried a token.
void _DesktopWidgetShellState::_attendanceMarked(const DesktopWidgetSnapshot &shown, const WidgetStudentItem &student,
                                                 const QString &status,
                                                 const std::optional<DesktopWidgetSnapshot> &previousSnapshot,
                                                 const QString &previousStatus,
                                                 const std::optional<WidgetCommandResult> &reply)
{
    // Released before the outcome is looked at, since a retry calls _markAttendance, which returns
    // at once for a busy student.
    _setAttendanceBusy(student.id, false);
    QPointer<_DesktopWidgetShellState> guard(this);
    if (!reply || !reply->ok) {
        // The whole snapshot shown when the mark began comes back, until the
        // main window sends the next one.
        snapshot = previousSnapshot;
        _rebuild();
        _showError(QStringLiteral("출결을 저장하지 못해 바꾼 것을 되돌렸어요."), [guard, shown, student, status] {
            if (guard)
                guard->_markAttendance(shown, student, status);
        });
        return;
    }
    std::optional<QString> token;
    // The key is tested first because indexing a const JSON object with a missing key is
    // undefined. Without a string token the message still appears, only with no undo.
    if (reply->payload.contains("undoToken") && reply->payload["undoToken"].is_string())
        token = json::string(reply->payload["undoToken"]);
    if (!m_messenger)
        return;
    m_messenger->clearAll();
    SnackRequest saved;
    saved.message = student.name + QStringLiteral(" 출결을 저장했어요.");
    saved.origin = m_shell;
    saved.duration = kWidgetAttendanceSavedShown;
    // The retry slot of the snack bar serves as the undo button here: its label is replaced and
    // its callback runs _undoAttendance.
    if (token) {
        saved.actionLabel = QStringLiteral("되돌리기");
        saved.showRetry = true;
        const QString studentId = student.id;
        saved.onRetry = [guard, shown, studentId, previousStatus, status, token] {
            if (guard)
                guard->_undoAttendance(shown, studentId, previousStatus, status, *token);
        };
    }
    m_messenger->enqueue(std::move(saved));
}

// Mirrors a mark: the earlier status is shown at once and the token is sent. If a student went
// from late to absent, late appears immediately, and absent returns should the undo fail. The
// student is not marked busy during this call.
void _DesktopWidgetShellState::_undoAttendance(const DesktopWidgetSnapshot &shown, const QString &studentId,
                                               const QString &previousStatus, const QString &markedStatus,
                                               const QString &undoToken)
{
    _setSnapshotAttendance(studentId, previousStatus);
    WidgetCommand command;
    command.type = WidgetCommandType::attendanceUndo;
    command.sessionEpoch = shown.sessionEpoch;
    command.payload = Json{{"undoToken", json::toStd(undoToken)}};
    QPointer<_DesktopWidgetShellState> guard(this);
    launchDetached(
        sendWidgetAttendanceCommand(
            _client, std::move(command),
            [guard, shown, studentId, previousStatus, markedStatus, undoToken](std::optional<WidgetCommandResult> reply) {
                if (!guard || !guard->m_shell)
                    return;
                if (reply && reply->ok) {
                    guard->_showSnack(QStringLiteral("출결 변경을 되돌렸어요."));
                    return;
                }
                // Puts back this one student's status rather than a whole snapshot, so anything
                // else that arrived during the call is kept.
                guard->_setSnapshotAttendance(studentId, markedStatus);
                guard->_showError(QStringLiteral("출결을 되돌리지 못했어요. 저장된 상태는 그대로예요."),
                                  [guard, shown, studentId, previousStatus, markedStatus, undoToken] {
                                      if (guard)
                                          guard->_undoAttendance(shown, studentId, previousStatus, markedStatus,
                                                                 undoToken);
                                  });
            }),
        QStringLiteral("Desktop widget attendance undo"));
}

// The set holds a student once however often it is added, so a single release clears it. The set
// changes even when the shell is gone; only the rebuild is skipped.
void _DesktopWidgetShellState::_setAttendanceBusy(const QString &studentId, bool busy)
{
    if (busy)
        m_busyStudents.insert(studentId);
    else
        m_busyStudents.remove(studentId);
    if (m_shell)
        _rebuild();
}

// Edits a copy and stores it back, then redraws. The snapshots captured by earlier handlers are
// separate copies and keep their old status. An unknown id changes no student but still rebuilds.
void _DesktopWidgetShellState::_setSnapshotAttendance(const QString &studentId, const QString &status)
{
    if (!snapshot || !m_shell)
        return;
    DesktopWidgetSnapshot edited = *snapshot;
    for (WidgetStudentItem &student : edited.students)
        if (student.id == studentId)
            student.attendance = status;
    snapshot = std::move(edited);
    _rebuild();
}

// Without a messenger the message is dropped, and the retry with it.
void _DesktopWidgetShellState::_showError(const QString &message, std::function<void()> retry)
{
    if (m_messenger)
        showErrorSnackWithMessenger(m_messenger, message, std::move(retry));
}

} // namespace norvash
