#pragma once

// The outboxes' reconciliation of one row started from the event loop, which
// nobody waits for: its failure is only logged.

#include "core/Async.h"
#include "core/Errors.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

namespace norvash::outbox {

using LogCategory = const QLoggingCategory &(*)();

// Runs the owner's reconcile of `id` through `self` (a shared pointer keeps
// the owner alive, a QPointer only watches it). A failure is logged as
// `failedFor` + id while the owner is there and not disposed.
template <typename Hold>
QCoro::Task<> reconcileLogged(Hold self, QString id, LogCategory category, QString failedFor)
{
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        auto run = self->reconcile(id);
        co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && !self->isDisposed())
        qCWarning(category).noquote() << QString(failedFor + id + QStringLiteral(": ") + describeException(failure));
}

// Reconciles `id` once the event loop comes back, unless the owner is gone
// or disposed by then; `hold` gives what the running reconcile holds the
// owner by. `label` names the detached task.
template <typename Owner, typename HoldOf>
void reconcileLater(Owner *owner, const QString &id, HoldOf hold, LogCategory category, QString failedFor,
                    QString label)
{
    if (owner->isDisposed())
        return;
    QPointer<Owner> self(owner);
    QMetaObject::invokeMethod(
        owner,
        [self, id, hold, category, failedFor, label] {
            if (!self || self->isDisposed())
                return;
            launchDetached(reconcileLogged(hold(self.data()), id, category, failedFor), label);
        },
        Qt::QueuedConnection);
}

} // namespace norvash::outbox
