#pragma once

#include "desktop/root/GateStore.h"
#include "main/AppStart.h"
#include "mobile/home/PhoneHomeScreen.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneRoutes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

class SecureStore;
class SingleInstance;
class _DesktopAuthGate;

namespace mobile {
class AuthController;
class LocalNotificationsPlatform;
class MobileNavigationController;
class MobileStore;
class MobileSyncSchedule;
class NotificationService;
class PhoneNavigator;
} // namespace mobile

// What the gate asks of the phone store: it follows the coordinator by
// itself, so binding and clearing leave it alone.
GateStore gateStoreForMobileStore(mobile::MobileStore &store);

// The phone edition's window: a phone-sized frame holding the sign-in page,
// the consent and password-change gates and, once the phone store has
// loaded, the phone screens starting at the home.
class PhoneWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneWindow)

public:
    PhoneWindow(SessionCoordinator &coordinator, RootPages pages, GateStore store, QWidget *parent = nullptr);
    ~PhoneWindow() override;

    _DesktopAuthGate *gate() const { return m_gate; }
    // The screens' host while signed in and loaded, else null.
    mobile::PhoneNavigator *navigator() const;

private:
    _DesktopAuthGate *m_gate = nullptr;
};

struct PhoneStartOptions {
    mobile::PhoneHomeScreen::Options home;
};

// The process-wide objects of the phone edition, kept until the process ends.
struct StartedPhone {
    std::unique_ptr<StartedApp> session;
    std::shared_ptr<mobile::LocalNotificationsPlatform> notificationsPlatform;
    std::unique_ptr<mobile::NotificationService> notifications;
    std::unique_ptr<mobile::MobileStore> store;
    std::unique_ptr<mobile::MobileSyncSchedule> syncSchedule;
    std::unique_ptr<mobile::AuthController> auth;
    std::unique_ptr<mobile::MobileNavigationController> tabs;
    mobile::NoopHaptics haptics;
    mobile::PhoneRoutes routes = mobile::PhoneRoutes::standIns();
    std::unique_ptr<PhoneWindow> window;

    StartedPhone();
    ~StartedPhone();
};

// One phone edition per data folder, as one desktop per user: a lock and an
// activation socket in the runtime folder, named after the data folder, so
// that a second start over the same folder brings the first one's window
// forward and ends. None where the system names no runtime folder.
std::unique_ptr<SingleInstance> phoneSingleInstance(const QString &dataFolder);

// The entry's steps for the phone edition: its own secret store (device id,
// tokens, login marker, speech-engine choice) and its own folder for the
// account databases, so that it is a device of its own beside the desktop on
// one machine. No device transcriber: speech becomes text at the service.
StartSteps phoneStartSteps(std::shared_ptr<SecureStore> secrets, QString supportDirectory);

// The phone's start: the shared steps, then the phone store over the
// coordinator and the window (390 × 844), shown.
QCoro::Task<std::unique_ptr<StartedPhone>> startPhoneWindow(StartSteps steps, PhoneStartOptions options);

} // namespace norvash
