/*
 * Drives one widget window from start to teardown. A snapshot request goes out through the command
 * client, while the snapshot itself comes back separately as a message on the channel.
 * Invalidations and accepted snapshots update the shared snapshot, knownEpoch and loadFailed
 * fields, then _rebuild replaces the card's content, and a snapshot also queues a resize of the
 * window. Single-shot timers cover the request timeout, the minute clock and the delay before a
 * move is reported. _start has to run before the rest, since it creates the layout and memo
 * section that _rebuild dereferences.
 */
#include "desktop/widget/DesktopWidgetShell.h"

#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/widget/DesktopWidgetShellState.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widget/WidgetWindowRules.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "ui/AppTheme.h"
#include "ui/SnackBar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWidgetWindow, "norvash.desktop.widget")

namespace norvash {

namespace {

constexpr std::chrono::milliseconds kWidgetSnapshotTimeout{8000};
constexpr std::chrono::milliseconds kWidgetMoveDebounce{250};

// The channel handler has to return a task; this one finishes at once with a null Json, so a
// message is answered even when its method is unknown or its payload was rejected.
QCoro::Task<Json> widgetMessageAnswered()
{
    co_return Json();
}

// Client and command are taken by value, so they live in the coroutine frame while the send is
// suspended, whatever happens to the shell meanwhile. The reply is dropped: success here means
// only that the command went through, and the snapshot arrives through _onMessage.
QCoro::Task<> sendWidgetSnapshotRequest(QPointer<_DesktopWidgetShellState> state, WidgetCommandClient client,
                                        WidgetCommand command, std::function<void()> onFailure)
{
    try {
        auto sending = client.send(std::move(command));
        co_await std::move(sending);
    } catch (...) {
        // The state may have been destroyed during the await, so the guard is tested before the
        // failure is passed on.
        logHandledError(QStringLiteral("Desktop widget snapshot request"), std::current_exception(), QString());
        if (state)
            onFailure();
    }
}

// A move the main window does not store is not worth a word to the teacher.
QCoro::Task<> sendWidgetMove(WidgetCommandClient client, WidgetCommand command)
{
    try {
        auto sending = client.send(std::move(command));
        co_await std::move(sending);
    } catch (...) {
        qCDebug(lcWidgetWindow) << "Widget move not reported:" << describeException(std::current_exception());
    }
}

// The window height at which the scrolling column of `content` shows whole;
// 0 while there is no such column.
int widgetContentHeight(QWidget *top, QWidget *content)
{
    auto *scroll = content ? content->findChild<QScrollArea *>(QStringLiteral("widget-scroll")) : nullptr;
    if (!scroll || !scroll->widget())
        return 0;
    // The content was rebuilt just now: lay it out before it is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *column = scroll->widget();
    const int width = scroll->viewport()->width();
    // Wrapped text grows taller as the column narrows, so the height is asked for at the
    // viewport's present width. The -1 marks a column without such a rule, which falls back to its
    // size hint.
    int columnHeight = column->hasHeightForWidth() ? column->heightForWidth(width) : -1;
    if (columnHeight < 0)
        columnHeight = column->sizeHint().height();
    return top->height() - scroll->viewport()->height() + columnHeight;
}

} // namespace

DesktopWidgetShell::DesktopWidgetShell(DesktopBootTarget target, WidgetChannel &windowController, Clock &clock,
                                       WidgetCommandClient client, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("widget-shell"));
    // The state looks up its window in its constructor, so the shell must already sit inside its
    // DesktopWidgetWindow here; otherwise m_window is null and moves go unreported.
    m_state = std::make_unique<_DesktopWidgetShellState>(this, target, windowController, clock, std::move(client));
    m_state->_start();
}

DesktopWidgetShell::~DesktopWidgetShell() = default;

DesktopBootTarget DesktopWidgetShell::target() const
{
    return m_state->target;
}

const std::optional<DesktopWidgetSnapshot> &DesktopWidgetShell::snapshot() const
{
    return m_state->snapshot;
}

const std::optional<QString> &DesktopWidgetShell::knownEpoch() const
{
    return m_state->knownEpoch;
}

bool DesktopWidgetShell::isLoadFailed() const
{
    return m_state->loadFailed;
}

_DesktopWidgetShellState::_DesktopWidgetShellState(QWidget *shell, DesktopBootTarget target,
                                                   WidgetChannel &windowController, Clock &clock,
                                                   WidgetCommandClient client)
    : target(target)
    , m_shell(shell)
    , m_window(qobject_cast<DesktopWidgetWindow *>(shell->window()))
    , m_windowController(windowController)
    , m_clock(clock)
    , _client(std::move(client))
{
}

// The timer callbacks capture a bare this, so they are stopped before the members go. Clearing the
// handler detaches the channel, which is held by reference and must therefore still exist at this
// point.
_DesktopWidgetShellState::~_DesktopWidgetShellState()
{
    if (m_moveTimer)
        m_moveTimer->stop();
    if (m_snapshotTimeout)
        m_snapshotTimeout->stop();
    if (m_clockTimer)
        m_clockTimer->stop();
    m_windowController.setHandler({});
}

void _DesktopWidgetShellState::_start()
{
    QWidget *top = m_shell->window();
    // This window's own messenger, timed on the window's clock.
    m_messenger = new SnackBarHost(top, m_clock);
    // The controller calls back with true or false as its work starts and ends, and the memo
    // section follows through _setMemoBusy.
    _memoAction = std::make_unique<MutationController>([this](bool busy) { _setMemoBusy(busy); });

    auto *outer = new QVBoxLayout(m_shell);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *card = new QWidget(m_shell);
    card->setObjectName(QStringLiteral("widget-card"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#widget-card { background: #ffffff; border: 1px solid rgba(255, 255, 255, 0.7);"
                                       " border-radius: 20px; }"));
    outer->addWidget(card);
    m_cardLayout = new QVBoxLayout(card);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    // Built before the handler is set and before the first request: _rebuild dereferences the memo
    // section, and an invalidation clears its field.
    m_memoSection = _memo();

    if (m_window)
        connect(m_window, &DesktopWidgetWindow::moved, this, &_DesktopWidgetShellState::onWindowMoved);
    // The handler is stored in the channel, so it holds a guarded pointer and turns into a plain
    // null answer once the state is gone.
    QPointer<_DesktopWidgetShellState> guard(this);
    m_windowController.setHandler([guard](QString method, Json argument) {
        if (guard)
            guard->_onMessage(method, argument);
        return widgetMessageAnswered();
    });
    m_clockTime = m_clock.now().toLocalTime();
    _requestSnapshot();
    _scheduleClockTick();
}

// Clears an earlier failure, redraws, and starts the timeout afresh, so calling it again works as
// a retry. The current snapshot, if there is one, is kept.
void _DesktopWidgetShellState::_requestSnapshot()
{
    loadFailed = false;
    _rebuild();
    if (!m_snapshotTimeout) {
        m_snapshotTimeout = m_clock.createTimer();
        m_snapshotTimeout->setSingleShot(true);
        m_snapshotTimeout->setCallback([this] {
            // With a snapshot in hand a late timeout is no failure, so the screen is left alone.
            if (snapshot)
                return;
            loadFailed = true;
            _rebuild();
        });
    }
    // The timer runs before the command is sent, because the coroutine starts at once and may fail
    // at once, and _snapshotRequestFailed uses the timer without a null check.
    m_snapshotTimeout->stop();
    m_snapshotTimeout->start(kWidgetSnapshotTimeout);
    WidgetCommand command;
    command.type = WidgetCommandType::requestSnapshot;
    command.sessionEpoch = knownEpoch;
    QPointer<_DesktopWidgetShellState> guard(this);
    launchDetached(sendWidgetSnapshotRequest(guard, _client, std::move(command),
                                             [guard] {
                                                 if (guard)
                                                     guard->_snapshotRequestFailed();
                                             }),
                   QStringLiteral("Desktop widget snapshot request"));
}

void _DesktopWidgetShellState::_snapshotRequestFailed()
{
    // The failure is known now, so the timeout need not report it a second time. A snapshot that
    // arrives later still clears the flag.
    m_snapshotTimeout->stop();
    loadFailed = true;
    _rebuild();
}

void _DesktopWidgetShellState::_onMessage(const QString &method, const Json &argument)
{
    if (method == QStringView(kWidgetInvalidateMethod))
        _onInvalidate(argument);
    else if (method == QStringView(kWidgetSnapshotMethod))
        _onSnapshot(argument);
}

void _DesktopWidgetShellState::_onInvalidate(const Json &argument)
{
    // Without a string epoch nothing is touched: the present snapshot, epoch and memo text stay.
    if (!argument.is_object() || !argument.contains("sessionEpoch") || !argument["sessionEpoch"].is_string()) {
        qCWarning(lcWidgetWindow) << "Widget invalidation without an epoch ignored";
        return;
    }
    // The new epoch is taken over first, so that snapshots are compared with it from here on. What
    // belonged to the old session goes, including the half-typed memo, which would otherwise
    // survive the rebuild.
    knownEpoch = json::string(argument["sessionEpoch"]);
    snapshot.reset();
    loadFailed = false;
    m_memoField->clear();
    _rebuild();
}

void _DesktopWidgetShellState::_onSnapshot(const Json &argument)
{
    DesktopWidgetSnapshot received;
    // Decoding fills a local, so a malformed message sets the failure flag but leaves the held
    // snapshot and epoch as they were.
    try {
        received = DesktopWidgetSnapshot::fromJson(argument);
    } catch (...) {
        logHandledError(QStringLiteral("Desktop widget snapshot decode"), std::current_exception(), QString());
        loadFailed = true;
        _rebuild();
        return;
    }
    // A snapshot from another session is dropped before it can change the theme, the state or the
    // timeout, which keeps running.
    if (!widgetSnapshotMatchesEpoch(knownEpoch, received.sessionEpoch))
        return;
    // The theme comes before the rebuild, so the new content is created and later measured at the
    // new type size.
    _applySnapshotFontSize(received);
    knownEpoch = received.sessionEpoch;
    snapshot = received;
    loadFailed = false;
    if (m_snapshotTimeout)
        m_snapshotTimeout->stop();
    _rebuild();
    // Fit once the new content has been laid out.
    QPointer<_DesktopWidgetShellState> guard(this);
    // The snapshot is copied into the closure because the fit runs after this handler has
    // returned, when the local is gone and the state may be too.
    QMetaObject::invokeMethod(this, [guard, received] {
        if (guard)
            guard->_fitWindowToSnapshot(received);
    }, Qt::QueuedConnection);
}

void _DesktopWidgetShellState::_applySnapshotFontSize(const DesktopWidgetSnapshot &shown)
{
    const AppFontSize step = widgetFontSizeStep(shown.fontSize);
    QWidget *top = m_shell->window();
    // Installing a theme restyles the whole window, so it is skipped while the step is unchanged.
    if (appFontSizeOf(top) != step)
        installAppTheme(top, buildAppTheme(step));
}

void _DesktopWidgetShellState::_fitWindowToSnapshot(const DesktopWidgetSnapshot &shown)
{
    // Fits are queued on the event loop, so they run one after another in
    // the order asked; a failed one leaves the size as it was.
    try {
        _fitWindowToSnapshotOnce(shown);
    } catch (...) {
        logHandledError(QStringLiteral("Desktop widget resize"), std::current_exception(), QString());
    }
}

void _DesktopWidgetShellState::_fitWindowToSnapshotOnce(const DesktopWidgetSnapshot &shown)
{
    QWidget *top = m_shell->window();
    // The height rule is the least the window takes: type larger, or texts
    // longer, than it counts on still show whole, the last section included.
    const int targetHeight = std::max(widgetTargetHeight(target, shown), widgetContentHeight(top, m_content));
    // The fallback stands in when there is no primary screen or it reports no usable height.
    int screenHeight = kWidgetFallbackScreenHeight;
    if (QScreen *screen = QGuiApplication::primaryScreen(); screen && screen->availableGeometry().height() > 0)
        screenHeight = screen->availableGeometry().height();
    resizeWidgetWindow(
        targetHeight, screenHeight, [top](QSize size) { top->setMinimumSize(size); },
        [top](QSize size) { top->setMaximumSize(size); }, [top](QSize size) { top->resize(size); });
}

void _DesktopWidgetShellState::_scheduleClockTick()
{
    if (!m_clockTimer) {
        m_clockTimer = m_clock.createTimer();
        m_clockTimer->setSingleShot(true);
        m_clockTimer->setCallback([this] {
            m_clockTime = m_clock.now().toLocalTime();
            if (m_clockLabel)
                m_clockLabel->setText(_clockText());
            _scheduleClockTick();
        });
    }
    // Each tick measures the wait to the next minute anew, so a late callback does not add up over
    // time. At 10:15:40 the wait is about 20 seconds, not a fixed 60.
    m_clockTimer->stop();
    m_clockTimer->start(durationToNextMinute(m_clock.now()));
}

void _DesktopWidgetShellState::onWindowMoved()
{
    if (!m_moveTimer) {
        m_moveTimer = m_clock.createTimer();
        m_moveTimer->setSingleShot(true);
        m_moveTimer->setCallback([this] { _sendMoved(); });
    }
    // Every move restarts the wait, so a drag is reported once it rests. Moves at 0, 100 and 200
    // ms lead to one report at about 450 ms.
    m_moveTimer->stop();
    m_moveTimer->start(kWidgetMoveDebounce);
}

void _DesktopWidgetShellState::_sendMoved()
{
    // Read when the timer fires, so the report carries the place where the window came to rest.
    const QPoint position = m_shell->window()->pos();
    WidgetCommand command;
    command.type = WidgetCommandType::widgetMoved;
    command.sessionEpoch = knownEpoch;
    command.payload = Json::object();
    command.payload["widget"] = json::from(desktopBootTargetName(target));
    command.payload["x"] = double(position.x());
    command.payload["y"] = double(position.y());
    launchDetached(sendWidgetMove(_client, std::move(command)), QStringLiteral("Desktop widget move"));
}

void _DesktopWidgetShellState::_rebuild()
{
    // The memo section stays; the rest is built anew.
    if (m_memoSection->parentWidget() != m_shell)
        m_memoSection->setParent(m_shell);
    m_memoSection->hide();
    if (m_content) {
        m_content->hide();
        m_cardLayout->removeWidget(m_content);
        // Out of the window now, deleted later, since a click on one of its
        // buttons may have led here.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The old content has left the layout by now, so the card never lays out two contents side by
    // side.
    m_content = _buildContent();
    m_cardLayout->addWidget(m_content);
}

} // namespace norvash
