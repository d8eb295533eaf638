#pragma once

#include "core/Clock.h"

#include <QPointer>
#include <QQueue>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace norvash {

class KoreanWordText;

// One snack bar request.
struct SnackRequest {
    QString message;
    // Shows the action ("다시 시도" unless `actionLabel` says otherwise) when
    // set; runs it when pressed.
    std::function<void()> onRetry;
    bool showRetry = false;
    // Called once when the snack closes or is dropped: whether "다시 시도" was pressed.
    std::function<void(bool retried)> onClosed;
    // The page that asked; a request whose page is gone before it shows is dropped.
    QPointer<QWidget> origin;
    // The action's label in place of "다시 시도".
    QString actionLabel;
    // How long it shows; none: the usual 4 seconds.
    std::optional<std::chrono::milliseconds> duration;
};

// The messenger of one top-level window: shows snack bars at the window's
// foot one at a time, each for 4 seconds on the clock, and queues the rest.
class SnackBarHost final : public QWidget {
    Q_OBJECT
public:
    // The host of the context's window, made on first use.
    static SnackBarHost *of(QWidget *context);
    // The clock new hosts time their snacks with (the system clock by default).
    static void setDefaultClock(Clock *clock);

    explicit SnackBarHost(QWidget *window, Clock &clock);
    ~SnackBarHost() override;

    void enqueue(SnackRequest request);
    // Closes the snack on screen as if it had timed out.
    void dismissCurrent();
    // Drops the queued snacks and closes the one on screen.
    void clearAll();

    bool isShowingSnack() const { return m_current.has_value(); }
    QString currentMessage() const { return m_current ? m_current->message : QString(); }
    int queuedCount() const { return static_cast<int>(m_queue.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _showNext();
    void _close(bool retried);
    void _place();
    void _restyle();

    Clock &m_clock;
    std::unique_ptr<Timer> m_timer;
    QQueue<SnackRequest> m_queue;
    std::optional<SnackRequest> m_current;
    KoreanWordText *m_text = nullptr;
    QPushButton *m_action = nullptr;
};

// Shows the message at the foot of the context's window, with "다시 시도"
// when a retry is given. Does nothing when the context is gone.
void showErrorSnack(QWidget *context, const QString &message, std::function<void()> onRetry = {});
void showErrorSnackWithMessenger(SnackBarHost *messenger, const QString &message, std::function<void()> onRetry);
// Shows the message with "다시 시도" and completes, once the snack has closed,
// with whether it was pressed; false at once when the context is gone.
QCoro::Task<bool> showErrorSnackAwaitRetry(QWidget *context, QString message);

} // namespace norvash
