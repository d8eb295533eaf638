#pragma once

#include <QDateTime>
#include <QString>

namespace norvash {

// One reviewed evidence item the teacher may attach to a behaviour sentence.
struct BehaviorEvidenceOption {
    QString id;
    QDateTime date;
    // As shown to the teacher.
    QString content;

    friend bool operator==(const BehaviorEvidenceOption &, const BehaviorEvidenceOption &) = default;
};

} // namespace norvash
