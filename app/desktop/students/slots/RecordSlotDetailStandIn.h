#pragma once

#include "api/RecordSlotDtos.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace norvash {

class ApiClient;

// What the slot list's editor dialog shows until the slot editor takes its
// place: the draft's current text and its proposal, read-only, loaded once.
class RecordSlotDetailStandIn final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotDetailStandIn)
public:
    RecordSlotDetailStandIn(ApiClient &client, QString draftId, QWidget *parent = nullptr);

private:
    QCoro::Task<> _load();
    void _show(const RecordSlotDetailDto &detail);

    QPointer<ApiClient> m_client;
    QString m_draftId;
    QVBoxLayout *m_layout = nullptr;
};

} // namespace norvash
