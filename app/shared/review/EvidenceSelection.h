#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace norvash {

// Whether the evidence chosen for a sentence differs from what it started
// with: order and repeats aside, the same ids are no change.
inline bool evidenceSelectionChanged(const QStringList &start, const QStringList &selected)
{
    return QSet<QString>(start.cbegin(), start.cend()) != QSet<QString>(selected.cbegin(), selected.cend());
}

} // namespace norvash
