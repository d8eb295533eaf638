#pragma once

class QWidget;

namespace norvash {
class RecordingPipelineCoordinator;
class SessionCoordinator;
}

namespace norvash::mobile {

class Haptics;
class MobileNavigationController;
class MobileStore;
class PhoneNavigator;
class PhoneRoutes;

// What a phone screen reaches through its host instead of globals. None of
// it is owned here; the phone edition's entry keeps every part alive for as
// long as the navigator. Any part may be null in a test that needs it not.
struct PhoneContext {
    MobileStore *store = nullptr;
    SessionCoordinator *coordinator = nullptr;
    const PhoneRoutes *routes = nullptr;
    Haptics *haptics = nullptr;
    // Set by the navigator that holds the context.
    PhoneNavigator *navigator = nullptr;
    // The shell's tab selection, where the shell has tabs.
    MobileNavigationController *tabs = nullptr;

    // The context of the navigator that shows the widget: the nearest one
    // above it, else the one in the widget's window (sheets and dialogs sit
    // on the window, beside the navigator). Null outside any phone host.
    static const PhoneContext *of(const QWidget *widget);
    // The store of that context, or null.
    static MobileStore *storeOf(const QWidget *widget);
    // The signed-in account's recording pipeline as that context reaches
    // it, or null (signed out, or the pipeline disposed).
    static RecordingPipelineCoordinator *pipelineOf(const QWidget *widget);
};

} // namespace norvash::mobile
