#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace norvash {

// One sync conflict the service recorded: a row whose local change lost.
struct ConflictSummary {
    QString id;
    QString entityTable; // the mirrored table of the row
    QString entityId;
    QDateTime createdAt;
    // The service's texts, or ours by entity table when it sends none.
    QString displayTitle;
    QString displayDescription;

    static ConflictSummary fromJson(const Json &value);
};

// One page of the conflict list.
struct ConflictPage {
    qint64 page = 0;
    QList<ConflictSummary> items; // in the order received

    static ConflictPage fromJson(const Json &value);
};

// A conflict with the row content that lost.
struct ConflictDetail {
    QString id;
    QString entityTable;
    QString entityId;
    Json losingPayload; // a JSON object

    static ConflictDetail fromJson(const Json &value);
};

} // namespace norvash
