#pragma once

#include "shared/recordslots/FormSaveController.h"

namespace norvash {

// The controller a record settings form binds, so that the dialog around the
// form shows the save button ("저장", key "save-record-settings") in its own
// footer.
class RecordSettingsFormController final : public FormSaveController {
    Q_OBJECT
public:
    using FormSaveController::FormSaveController;
};

} // namespace norvash
