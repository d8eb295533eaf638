#pragma once

#include <QString>

#include <optional>

namespace norvash {

// The schedule import page's hold on its current batch: a failed apply,
// retried, continues the same batch, and a new batch starts only after a
// completed one.
class ImportBatchRunState final {
public:
    const std::optional<QString> &batchId() const { return m_batchId; }
    bool completed() const { return m_completed; }

    // Takes `newId` when there is no batch or the batch is completed; either
    // way the batch is open again. Gives the batch id.
    QString begin(const QString &newId);
    void markCompleted() { m_completed = true; }
    void reset();
    // Continues the batch `id` (an unfinished import found again).
    void restore(const QString &id);

    friend bool operator==(const ImportBatchRunState &, const ImportBatchRunState &) = default;

private:
    std::optional<QString> m_batchId;
    bool m_completed = false;
};

} // namespace norvash
