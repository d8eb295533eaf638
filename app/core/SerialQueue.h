#pragma once

#include "core/Async.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace norvash {

// Runs operations strictly one after another in the order they were queued.
// Each caller receives its own operation's outcome; a failed operation never
// holds up the ones queued behind it. UI thread only.
class SerialQueue {
public:
    // Completes when `operation` has run, after every operation queued before it.
    QCoro::Task<> run(std::function<QCoro::Task<>()> operation);
    // Whether an operation is queued or running.
    bool isBusy() const { return m_tail && !m_tail->done; }

private:
    // Finishes (never fails) once the last queued operation has ended.
    std::shared_ptr<detail::Completion<void>> m_tail;
};

} // namespace norvash
