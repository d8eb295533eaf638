#pragma once

#include "domain/EntityEnums.h"

#include <QString>

#include <optional>

namespace norvash {

// The Korean label of a record kind; "모든 종류" for no kind (the filter that
// shows every kind).
QString recordKindLabel(std::optional<RecordKind> kind);

} // namespace norvash
