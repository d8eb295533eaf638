#pragma once

namespace norvash {

// Who a counselling conversation was with; wire names "student" and "parent".
// The domain layer's entity enumerations will hold this type; it lives here
// until they do, with the same name and values.
enum class CounselKind { student, parent, unknown };

} // namespace norvash
