#pragma once

#include <optional>

namespace norvash {

// What the user interface asks of the operating system beyond drawing: the
// reduce-motion setting and light haptic feedback.
class PlatformUi {
public:
    virtual ~PlatformUi() = default;

    // True when the user asked the system to reduce or disable animations.
    virtual bool reduceMotion() const = 0;
    // A light haptic impact; desktops have none.
    virtual void lightHaptic() = 0;

    // The process-wide instance (the desktop one unless a test installs its own).
    static PlatformUi &current();
    // Installs an instance that outlives its use; null restores the default.
    static void setCurrent(PlatformUi *platformUi);
};

// The desktop: reduce motion from the environment variable
// NORVASH_REDUCE_MOTION ("1", "true" or "yes"), haptics do nothing.
class DesktopPlatformUi final : public PlatformUi {
public:
    bool reduceMotion() const override;
    void lightHaptic() override;

    // Overrides the environment; none reads it again.
    void setReduceMotion(std::optional<bool> reduceMotion) { m_reduceMotion = reduceMotion; }
    int hapticCount() const { return m_hapticCount; }

private:
    std::optional<bool> m_reduceMotion;
    int m_hapticCount = 0;
};

} // namespace norvash
