#pragma once

#include <functional>
#include <memory>

namespace norvash {

// Keeps the program to one main-window process per user session. The first
// process to claim it listens for other starts; a later start asks that one
// to bring its main window forward and ends.
class SingleInstance {
public:
    enum class Claim {
        // This process is the first instance and now listens.
        primary,
        // Another process is the first instance; it has been asked to come
        // forward (or nobody answered). This process should end with 0.
        handedOver,
    };

    virtual ~SingleInstance() = default;
    // Throws when neither can be told (its folder cannot be made).
    virtual Claim claim() = 0;
    // Runs on the UI thread for every "activate" the first instance receives.
    virtual void setActivationHandler(std::function<void()> handler) = 0;

    // The one for this platform: on Linux a lock file and a local socket in
    // the user's runtime folder; on Windows the host executable already holds
    // the session's mutex, so only the activation pipe is listened on.
    static std::unique_ptr<SingleInstance> forThisPlatform();
};

} // namespace norvash
