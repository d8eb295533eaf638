#pragma once

#include "desktop/runtime/DesktopWindowGateway.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QMainWindow;

namespace norvash {

// The runtime's QMainWindow. The program no longer ends when its last window
// closes; a close that is not prevented ends it with `exitApplication(0)`.
class PluginDesktopWindowGateway final : public QObject, public DesktopWindowGateway {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginDesktopWindowGateway)

public:
    PluginDesktopWindowGateway(QMainWindow &window, std::function<void(int code)> exitApplication);
    ~PluginDesktopWindowGateway() override;

    QCoro::Task<> initialize(DesktopWindowListener &listener) override;
    QCoro::Task<> setMinimumSize(QSize size) override;
    QCoro::Task<> setPreventClose(bool prevent) override;
    QCoro::Task<> show() override;
    QCoro::Task<> focus() override;
    QCoro::Task<> hide() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMainWindow &_window() const;

    QPointer<QMainWindow> m_window;
    std::function<void(int)> m_exitApplication;
    DesktopWindowListener *m_listener = nullptr;
    bool m_preventClose = false;
};

} // namespace norvash
