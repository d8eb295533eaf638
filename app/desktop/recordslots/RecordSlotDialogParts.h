#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace norvash {

class FormSaveController;

// The sliders icon of the "반 설정" buttons.
QIcon recordSlotSettingsIcon();

// A dialog's primary button that follows the form's controller: enabled only
// while the form can save and no save runs, reading `busyLabel` meanwhile;
// named `name` for tests.
QWidget *recordSlotControllerButton(FormSaveController &controller, const QString &label, const QString &busyLabel,
                                    const QString &name);

} // namespace norvash
