#pragma once

#include <QWidget>

#include <functional>

namespace norvash {

// A surface that runs its action once a left click that began and ended on
// it is over; the action runs from the event loop, since it may rebuild what
// holds the surface.
class TapArea final : public QWidget {
    Q_OBJECT
public:
    explicit TapArea(std::function<void()> onTap, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace norvash
