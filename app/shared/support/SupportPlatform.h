#pragma once

#include <optional>

class QWidget;

namespace norvash {

// Whether support pages take the phone role: true on Android and iOS, false
// on every other platform, Windows and Linux included.
bool supportIsPhone(const QWidget *context);

// Tests only: forces the role; none restores the platform's.
void setSupportIsPhoneOverride(std::optional<bool> isPhone);

} // namespace norvash
