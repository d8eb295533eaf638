#pragma once

class QWidget;

namespace norvash {

class SessionCoordinator;

// How shared widgets find the session coordinator: a root provides it, and
// a widget walks up its parents to the nearest provider. Windows count their
// parent widget as a parent, so dialogs of a provided window find it too.
class SharedSession final {
public:
    SharedSession() = delete;

    // Makes `coordinator` the one that `root` and everything inside it find;
    // a later call on the same root replaces it. The root does not own it.
    static void provide(QWidget *root, SessionCoordinator *coordinator);

    // The coordinator of the nearest provider above (or at) the widget; null
    // without a provider or once the provided coordinator is gone.
    static SessionCoordinator *of(const QWidget *widget);
};

} // namespace norvash
