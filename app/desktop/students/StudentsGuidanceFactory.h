#pragma once

#include <QWidget>

#include <functional>

namespace norvash {

struct StudentSectionArgs;

// The guidance notices of a student's timeline: "확인 안내" with its title,
// nothing when no item is open, the page's evidence opener.
std::function<QWidget *(StudentSectionArgs)> studentsGuidanceSectionFactory();

} // namespace norvash
