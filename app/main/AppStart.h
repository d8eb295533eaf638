#pragma once

#include "account/session/SessionCoordinator.h"
#include "desktop/root/GateStore.h"
#include "desktop/root/RootPages.h"
#include "main/LaunchOptions.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;
class NorvashApp;
class DesktopRuntime;
class SessionCoordinator;
class SttEngineController;

// The process-wide objects of the main window, made once by the start and
// kept until the process ends.
struct StartedApp {
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SttEngineController> sttEngine;
    std::unique_ptr<SessionCoordinator> coordinator;
    std::unique_ptr<DesktopRuntime> runtime;
    QPointer<NorvashApp> root;
    // What escaped the coordinator's initialisation, if anything.
    std::exception_ptr initializationError;

    StartedApp();
    ~StartedApp();
};

// Each step of the start, replaceable so that tests can watch the order.
struct StartSteps {
    std::function<QCoro::Task<QString>()> deviceId;
    // Throws when the build's address is not acceptable.
    std::function<QString()> apiBaseUrl;
    std::function<std::unique_ptr<ApiClient>(std::optional<QString> deviceId, QString baseUrl)> makeClient;
    std::function<std::unique_ptr<SttEngineController>(ApiClient &)> makeSttEngine;
    std::function<QCoro::Task<>(SttEngineController &)> initializeSttEngine;
    std::function<void(ApiClient &)> installErrorReporting;
    // `options` carries what the start installs (the draft-text clean-up); a
    // step fills in the rest and keeps those members.
    std::function<std::unique_ptr<SessionCoordinator>(ApiClient &, SttEngineController &,
                                                      SessionCoordinatorOptions options)>
        makeCoordinator;
    std::function<QCoro::Task<>(SessionCoordinator &)> initializeCoordinator;
    std::function<std::unique_ptr<DesktopRuntime>(SessionCoordinator &, bool autostart)> makeRuntime;
    std::function<QCoro::Task<>(DesktopRuntime &)> initializeRuntime;
    RootPages pages;
    GateStore store;

    // The program's own steps: the secret store, the build's API address,
    // the real client, speech-engine choice, coordinator and runtime.
    static StartSteps standard();
};

// What the main window's program installs once, before its start: the
// program's services (Qt's Korean texts, the fonts, the save, open and print
// dialogs) and the page of the calendar's "엑셀 가져오기" window.
void installDesktopProgramServices();

// The steps both editions share, each awaited in turn: device id, API base
// URL, client (with the AI draft clean-up installed), speech-engine
// controller, error reporting, then the coordinator (with the same clean-up)
// made and initialised. A failing device id is printed and the start goes on
// without one; an unacceptable API base URL fails it; an error escaping the
// coordinator's initialisation is printed, reported and kept in
// `initializationError`, and the start goes on signed out.
QCoro::Task<std::unique_ptr<StartedApp>> startAccountSession(StartSteps &steps);

// The main window's start, every step awaited in turn: device id, API base
// URL, client (with the AI draft clean-up installed), speech-engine
// controller, error reporting, coordinator (with the same clean-up for its
// session rows),
// runtime, then the root. A failing device id is printed and the start goes
// on without one; an unacceptable API base URL fails the start. An error
// escaping the coordinator's initialisation is printed and reported, the
// start goes on signed out, and the root shows it once at the window's foot.
QCoro::Task<std::unique_ptr<StartedApp>> startMainWindow(LaunchOptions options, StartSteps steps);

} // namespace norvash
