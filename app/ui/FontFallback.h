#pragma once

#include <QString>

namespace norvash {

// The colour emoji family that text falls back to for emoji the style's
// family lacks (joined sequences included); where it is not installed the
// system's own fallback applies.
QString emojiFallbackFamily();

} // namespace norvash
