#pragma once

#include <QStringList>

namespace norvash {

// Recognition hotwords from the students' names, in first-seen order without
// repeats: each name without white space and, for names of three or more
// characters, also its last two (the given name of a Korean full name).
QStringList sttHotwordsFromNames(const QStringList &names);

} // namespace norvash
