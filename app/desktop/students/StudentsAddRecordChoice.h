#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace norvash {

// The large modal "기록" of the students page with its three ways to add a
// record; answers "memo", "counsel" or "import", or none when dismissed.
QCoro::Task<std::optional<QString>> showStudentAddRecordChoice(QWidget *context);

} // namespace norvash
