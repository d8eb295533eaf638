#pragma once

namespace norvash::mobile {

// Touch feedback of the phone screens. A desktop has no vibration motor, so
// the program's own implementation does nothing; tests record the calls.
class Haptics {
public:
    virtual ~Haptics() = default;
    // A firm tap when an action has gone through.
    virtual void mediumImpact() = 0;
    // A light tick when a choice is made.
    virtual void selectionClick() = 0;
    // A heavy pulse before something is destroyed.
    virtual void heavyImpact() {}
};

class NoopHaptics final : public Haptics {
public:
    void mediumImpact() override {}
    void selectionClick() override {}
};

} // namespace norvash::mobile
