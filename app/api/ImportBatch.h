#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

namespace norvash {

// A created batch of imported schedule rows.
struct ImportBatch {
    QString id;

    static ImportBatch fromJson(const Json &object);
};

// One row named in an undo outcome, with the version it has on the service.
struct UndoItem {
    QString id;
    qint64 version = 0; // truncated: 3.7 gives 3

    static UndoItem fromJson(const Json &value);
};

// What undoing a batch did to its rows.
struct ImportUndoOutcome {
    QList<UndoItem> deleted;
    QList<UndoItem> skippedEdited;
    QList<UndoItem> alreadyDeleted;

    ImportUndoOutcome() = default;
    ImportUndoOutcome(QList<UndoItem> deleted, QList<UndoItem> skippedEdited, QList<UndoItem> alreadyDeleted);

    // Each list may be missing or null; every element must be an object.
    static ImportUndoOutcome fromJson(const Json &object);
};

} // namespace norvash
