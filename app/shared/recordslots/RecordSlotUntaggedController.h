#pragma once

#include "shared/recordslots/FormSaveController.h"

namespace norvash {

// The controller an untagged-evidence pane binds: the host's save button
// follows its flags and calls its `save`.
class RecordSlotUntaggedController final : public FormSaveController {
    Q_OBJECT
public:
    using FormSaveController::FormSaveController;
};

} // namespace norvash
