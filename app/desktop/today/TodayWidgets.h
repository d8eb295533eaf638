#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QPushButton;

// Small pieces shared by the today page's sections.

namespace norvash {

// A kit push button ("filled", "outlined" or "text") named `key`.
QPushButton *todayButton(const QString &label, const QString &key, const char *kind,
                         std::function<void()> onPressed = {});

// A muted single-line row at least 48 pixels high: what an empty card says.
QWidget *todayEmptyRow(const QString &text, const QString &key);

// A widget the whole of which is tapped: a click inside it, Enter or Space.
// Without `onTap` it does not react.
class TodayTapArea : public QWidget {
    Q_OBJECT
public:
    explicit TodayTapArea(std::function<void()> onTap, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _tap();

    std::function<void()> m_onTap;
    bool m_down = false;
};

// A tappable row of a today card with a thin line under it unless it is the
// last.
class TodayTapRow : public TodayTapArea {
    Q_OBJECT
public:
    TodayTapRow(std::function<void()> onTap, bool divider, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_divider;
};

// Shows the text at the foot of the window for `duration` (none: the
// standard 4 seconds), with the action when one is given.
void showTodayMessage(QWidget *origin, const QString &text, QString actionLabel = {},
                      std::function<void()> action = {},
                      std::optional<std::chrono::milliseconds> duration = std::nullopt);

} // namespace norvash
