#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace norvash {

// The confirmation asked before every destructive step of the desktop pages:
// "취소" and the red confirming button. True only when the teacher pressed
// the confirming button; "취소", Escape and the barrier give false.
QCoro::Task<bool> showDConfirm(QWidget *context, QString confirmLabel, QString message, QString title);

} // namespace norvash
