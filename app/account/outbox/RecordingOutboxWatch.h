#pragma once

#include "data/RecordingOutboxRows.h"

#include <QList>
#include <QObject>

namespace norvash {

class RecordingPipelineCoordinator;

// One listener of the live outbox list (RecordingPipelineCoordinator::watchAll).
// Every listener is served by the coordinator's one database watch; a listener
// that arrives after a list has been read holds that list at once, and gets it
// delivered once more from the event loop so that a freshly connected slot
// sees it too. Deleting the listener ends it; disposal of the coordinator
// ends every listener with `finished`.
class RecordingOutboxWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingOutboxWatch)

public:
    ~RecordingOutboxWatch() override;

    // Every row, newest update first, as last delivered.
    const QList<RecordingOutboxRow> &rows() const { return m_rows; }
    bool hasRows() const { return m_hasRows; }
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void rowsChanged(const QList<norvash::RecordingOutboxRow> &rows);
    void failed(const QString &message);
    void finished();

private:
    friend class RecordingPipelineCoordinator;
    explicit RecordingOutboxWatch(QObject *parent = nullptr);
    void _deliver(const QList<RecordingOutboxRow> &rows);
    void _fail(const QString &message);
    void _finish();

    QList<RecordingOutboxRow> m_rows;
    bool m_hasRows = false;
    bool m_finished = false;
};

} // namespace norvash
