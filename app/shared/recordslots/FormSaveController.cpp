#include "shared/recordslots/FormSaveController.h"

namespace norvash {

FormSaveController::FormSaveController(QObject *parent)
    : QObject(parent)
{
}

void FormSaveController::bind(SaveCallback save, bool canSave, bool saving)
{
    m_save = std::move(save);
    if (canSave == m_canSave && saving == m_saving)
        return;
    m_canSave = canSave;
    m_saving = saving;
    Q_EMIT changed();
}

QCoro::Task<> FormSaveController::save()
{
    if (!m_save)
        co_return;
    // A copy: the form may bind again while its save runs.
    const SaveCallback save = m_save;
    auto running = save();
    co_await std::move(running);
}

} // namespace norvash
