/*
 * Stores the list the coordinator delivers before emitting it, so a slot that calls rows() sees
 * the same list; once finished, later lists, failures and repeated finishes are dropped without a
 * signal.
 */
#include "account/outbox/RecordingOutboxWatch.h"

namespace norvash {

RecordingOutboxWatch::RecordingOutboxWatch(QObject *parent)
    : QObject(parent)
{
}

RecordingOutboxWatch::~RecordingOutboxWatch() = default;

void RecordingOutboxWatch::_deliver(const QList<RecordingOutboxRow> &rows)
{
    if (m_finished)
        return;
    m_rows = rows;
    m_hasRows = true;
    Q_EMIT rowsChanged(m_rows);
}

void RecordingOutboxWatch::_fail(const QString &message)
{
    if (!m_finished)
        Q_EMIT failed(message);
}

void RecordingOutboxWatch::_finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished();
}

} // namespace norvash
