#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace norvash {

class ApiClient;
class Clock;

// Whether a generation job's status ends its poll.
bool isFinalRecordSlotJobStatus(const QString &status);

// Polls a record-slot generation job until it ends: the first fetch at once,
// then one per `interval` on the clock, without a limit. Before every fetch
// it checks that `shownBy` (the screen that started the job) still exists;
// once it has gone the poll ends quietly and answers false. Answers true for
// "succeeded"; "superseded", "failed" and "canceled" fail with the
// ApiException "초안을 만들지 못했어요." (status 409, the job's error code). A
// failed fetch fails the poll.
QCoro::Task<bool> pollRecordSlotJob(QPointer<QObject> shownBy, QPointer<ApiClient> client, Clock &clock,
                                    QString jobId, std::chrono::milliseconds interval);

} // namespace norvash
