/*
 * Shows short notices at the foot of a window, one at a time, and tells whoever asked how each one
 * closed. Requests come in through enqueue, which merges repeats and otherwise queues them;
 * _showNext moves the next one into m_current and starts the timer. A time-out, a press on the
 * action or a dismissal leads to _close, which reports to onClosed and calls _showNext again. The
 * free functions at the end build requests for the usual cases, one of them as a coroutine that
 * waits for the outcome.
 */
#include "ui/SnackBar.h"

#include "core/Async.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace norvash {

namespace {
// Not owned. A host keeps a reference to the clock it was made with, so that clock must outlive
// the host, and a later change reaches new hosts only.
Clock *defaultClock = nullptr;
constexpr int contentPaddingH = 16;
constexpr int contentPaddingV = 14;
} // namespace

SnackBarHost *SnackBarHost::of(QWidget *context)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    // The host is a direct child of its window, so this search finds the one made earlier, and the
    // window deletes it.
    if (auto *existing = window->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new SnackBarHost(window, defaultClock ? *defaultClock : Clock::system());
}

void SnackBarHost::setDefaultClock(Clock *clock)
{
    defaultClock = clock;
}

SnackBarHost::SnackBarHost(QWidget *window, Clock &clock)
    : QWidget(window)
    , m_clock(clock)
    , m_timer(clock.createTimer())
{
    setObjectName(QStringLiteral("snack-bar"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { _close(false); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(contentPaddingH, contentPaddingV, 8, contentPaddingV);
    layout->setSpacing(12);
    m_text = new KoreanWordText(QString(), TextRole::bodyMuted, this);
    m_text->setObjectName(QStringLiteral("snack-message"));
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
    m_action = new QPushButton(QStringLiteral("다시 시도"), this);
    m_action->setObjectName(QStringLiteral("snack-retry"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFlat(true);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (!m_current)
            return;
        // A request with showRetry alone has nothing to run here; its asker learns of the press
        // from onClosed(true).
        if (m_current->onRetry)
            m_current->onRetry();
        _close(true);
    });
    window->installEventFilter(this);
    _restyle();
    hide();
}

SnackBarHost::~SnackBarHost()
{
    // Whoever waits for a snack learns that it closed without a retry.
    auto pending = std::move(m_queue);
    if (m_current && m_current->onClosed)
        m_current->onClosed(false);
    for (auto &request : pending)
        if (request.onClosed)
            request.onClosed(false);
}

namespace {

bool hasAction(const SnackRequest &request)
{
    return request.showRetry || bool(request.onRetry);
}

// Origin and duration are not compared: a repeat from another page still counts as the same
// notice, and the duration of the first one stands.
bool sameNotice(const SnackRequest &a, const SnackRequest &b)
{
    return a.message == b.message && a.actionLabel == b.actionLabel && hasAction(a) == hasAction(b);
}

// The repeat joins the notice already in line: whoever waits for either
// learns how it closed, and the action runs the latest attempt's retry.
void joinNotice(SnackRequest &kept, SnackRequest repeat, bool queued)
{
    // A repeat without a retry of its own leaves the earlier one in place.
    if (repeat.onRetry)
        kept.onRetry = std::move(repeat.onRetry);
    if (repeat.onClosed) {
        if (kept.onClosed) {
            // Both callbacks are moved into one, which runs them in the order the requests came.
            // Further repeats wrap it again, so each asker is still told.
            kept.onClosed = [first = std::move(kept.onClosed), second = std::move(repeat.onClosed)](bool retried) {
                first(retried);
                second(retried);
            };
        } else {
            kept.onClosed = std::move(repeat.onClosed);
        }
    }
    // _showNext drops a request whose origin is gone, so a queued notice follows the latest page
    // that asked. A notice on screen is past that check and keeps its origin.
    if (queued && repeat.origin)
        kept.origin = repeat.origin;
}

} // namespace

void SnackBarHost::enqueue(SnackRequest request)
{
    // The same notice again (a wrong password typed ten times) is one notice,
    // not ten that hide newer messages for forty seconds.
    if (!m_queue.isEmpty() && sameNotice(m_queue.last(), request)) {
        joinNotice(m_queue.last(), std::move(request), true);
        return;
    }
    if (m_current && sameNotice(*m_current, request)) {
        joinNotice(*m_current, std::move(request), false);
        return;
    }
    m_queue.enqueue(std::move(request));
    if (!m_current)
        _showNext();
}

void SnackBarHost::dismissCurrent()
{
    if (m_current)
        _close(false);
}

void SnackBarHost::clearAll()
{
    // Taken out before the callbacks run, so that a request made by one of them cannot change the
    // list being walked, and closing the current snack does not bring up a dropped one.
    auto dropped = std::move(m_queue);
    m_queue.clear();
    for (auto &request : dropped)
        if (request.onClosed)
            request.onClosed(false);
    dismissCurrent();
}

void SnackBarHost::_showNext()
{
    while (!m_queue.isEmpty()) {
        SnackRequest next = m_queue.dequeue();
        // A request that never had an origin is dropped as well, so callers must set one for the
        // snack to show.
        if (!next.origin) {
            if (next.onClosed)
                next.onClosed(false);
            continue;
        }
        m_current = std::move(next);
        m_text->setText(m_current->message);
        m_action->setText(m_current->actionLabel.isEmpty() ? QStringLiteral("다시 시도") : m_current->actionLabel);
        m_action->setVisible(m_current->showRetry || bool(m_current->onRetry));
        // Placed after the text and the action are set, because the height depends on both.
        _place();
        show();
        raise();
        m_timer->start(m_current->duration.value_or(std::chrono::milliseconds(tokens::snackDisplayMs)));
        return;
    }
    hide();
}

void SnackBarHost::_close(bool retried)
{
    m_timer->stop();
    if (!m_current)
        return;
    // Moved out and cleared before the callback, so that a snack queued from inside it finds the
    // place free and shows at once.
    auto closing = std::move(*m_current);
    m_current.reset();
    hide();
    if (closing.onClosed)
        closing.onClosed(retried);
    // The callback may have queued (and shown) another snack already.
    if (!m_current)
        _showNext();
}

// The text may wrap, so the height is asked for at the final width. If the inset were 20, a window
// 400 wide would give a bar 360 wide; a window narrower than both insets gives width 0, not a
// negative one.
void SnackBarHost::_place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    const int width = qMax(0, window->width() - 2 * tokens::snackInsetH);
    const int height = qMax(layout()->minimumSize().height(),
                            layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height());
    setGeometry(tokens::snackInsetH, window->height() - tokens::snackInsetV - height, width, height);
}

void SnackBarHost::_restyle()
{
    const auto typography = appText(this);
    m_text->setTextStyle(typography.bodyMuted().withWeight(600).withColor(tokens::white));
    const TextStyle action = typography.controlLabel().withWeight(600);
    m_action->setFont(action.toFont());
    // The mask drops the alpha byte and the padding keeps leading zeros: 0xFF00A0B4 would become
    // #00a0b4.
    m_action->setStyleSheet(QStringLiteral("QPushButton { color: #%1; background: transparent; border: none; padding: 4px 8px; }")
                                .arg(tokens::apricot & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    if (isVisible())
        _place();
}

// The bar is in no layout of the window, so it has to follow a resize itself. While hidden it need
// not, since _showNext places it before showing it. The event is only watched and still reaches
// the window.
bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QWidget::eventFilter(watched, event);
}

bool SnackBarHost::event(QEvent *event)
{
    if (event->type() == themeChangeEventType())
        _restyle();
    return QWidget::event(event);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), tokens::snackRadius, tokens::snackRadius);
    painter.fillPath(path, tokens::color(tokens::snackBackground));
}

void showErrorSnackWithMessenger(SnackBarHost *messenger, const QString &message, std::function<void()> onRetry)
{
    if (!messenger)
        return;
    SnackRequest request;
    request.message = message;
    request.onRetry = std::move(onRetry);
    // The host stands in as the origin, so the request does not depend on any page staying open.
    request.origin = messenger;
    messenger->enqueue(std::move(request));
}

void showErrorSnack(QWidget *context, const QString &message, std::function<void()> onRetry)
{
    if (!context)
        return;
    SnackBarHost *host = SnackBarHost::of(context);
    SnackRequest request;
    request.message = message;
    request.onRetry = std::move(onRetry);
    // If this widget is destroyed while the request waits in the queue, the snack is never shown.
    request.origin = context;
    host->enqueue(std::move(request));
}

QCoro::Task<bool> showErrorSnackAwaitRetry(QWidget *context, QString message)
{
    if (!context)
        co_return false;
    // Shared by the callback and this coroutine, so it lives until both are done with it. Closing,
    // dropping, clearing and the host's destruction all call onClosed, which completes the wait.
    auto state = std::make_shared<detail::Completion<bool>>();
    SnackRequest request;
    request.message = message;
    request.showRetry = true;
    request.origin = context;
    request.onClosed = [state](bool retried) { state->succeed(retried); };
    SnackBarHost::of(context)->enqueue(std::move(request));
    detail::Completion<bool>::Awaiter awaiter{state};
    co_return co_await awaiter;
}

} // namespace norvash
