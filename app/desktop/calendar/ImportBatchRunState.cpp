/*
 * Holds one batch id over retries: begin gives the same id back until markCompleted or reset lets
 * a new one in.
 */
#include "desktop/calendar/ImportBatchRunState.h"

namespace norvash {

QString ImportBatchRunState::begin(const QString &newId)
{
    if (!m_batchId || m_completed)
        m_batchId = newId;
    m_completed = false;
    return *m_batchId;
}

void ImportBatchRunState::reset()
{
    m_batchId.reset();
    m_completed = false;
}

void ImportBatchRunState::restore(const QString &id)
{
    m_batchId = id;
    m_completed = false;
}

} // namespace norvash
