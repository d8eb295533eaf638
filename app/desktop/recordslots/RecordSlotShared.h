#pragma once

#include "api/RecordSettingsDto.h"
#include "api/RecordSlotDtos.h"

#include <QIcon>
#include <QString>

#include <qcoro/qcorotask.h>

class QPushButton;
class QWidget;

// Pieces the record-slot screens share: the class's settings and catalogue,
// and the parts of their dialogs.
namespace norvash {

class ApiClient;
class FormSaveController;

struct RecordSlotClassSetup {
    RecordSettingsDto settings;
    RecordSlotCatalogDto catalog;
};

// The class's record settings and slot catalogue, both requested before
// either answer is awaited; the first failure once both have answered.
QCoro::Task<RecordSlotClassSetup> fetchRecordSettingsAndCatalog(ApiClient &client, QString classId);

// A kit button of the given kind ("filled", "outlined", "text") named `name`
// for tests, with room for an 18-pixel icon.
QPushButton *recordSlotButton(const QString &label, const QString &name, const QString &kind);

// The sliders icon of the "반 설정" buttons.
QIcon recordSlotSettingsIcon();

// A dialog's primary button that follows the form's controller: enabled only
// while the form can save and no save runs, reading `busyLabel` meanwhile;
// named `name` for tests.
QWidget *recordSlotControllerButton(FormSaveController &controller, const QString &label, const QString &busyLabel,
                                    const QString &name);

} // namespace norvash
