#pragma once

#include <QString>

namespace norvash {

// Loads Qt's own Korean texts (qtbase_ko.qm) from the folder, or from Qt's
// translations folder when none is given, so the toolkit's dialogs (the save
// dialog where no desktop portal exists) read in Korean. A missing file
// leaves them in English and logs one line; true when they were loaded.
bool installQtKoreanTranslations(const QString &folder = QString());

} // namespace norvash
