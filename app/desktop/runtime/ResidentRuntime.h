#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>


class QWidget;

namespace norvash {

class SessionCoordinator;

// The resident part of the program as far as it exists today: it owns the
// main window and keeps it hidden when the program was started at login.
// Tray, widget windows, reminders and updates join it later; screens are
// not handed this object.
class ResidentRuntime final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResidentRuntime)

public:
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 440;

    ResidentRuntime(SessionCoordinator &coordinator, bool autostart, QObject *parent = nullptr);
    ~ResidentRuntime() override;

    bool autostart() const { return m_autostart; }
    SessionCoordinator &coordinator() const { return m_coordinator; }
    QMainWindow *mainWindow() const { return m_window; }
    bool isInitialized() const { return m_initialized; }

    // Sets up the main window ("노르바시", its minimum size). Never fails.
    QCoro::Task<> initialize();
    // Puts the root page into the main window and shows it, unless the
    // program was started at login.
    void showRoot(QWidget *root);

private:
    SessionCoordinator &m_coordinator;
    bool m_autostart;
    QPointer<QMainWindow> m_window;
    bool m_initialized = false;
};

} // namespace norvash
