#pragma once

#include <QString>

namespace norvash::mobile {

// A student of the phone edition's roster. The desktop import flow builds
// these from roster rows too, with an empty class label.
struct Student {
    QString id;
    // Roster number; 0 when the row has none.
    int number = 0;
    QString name;
    // Grade, "-" and class number ("3-2"); empty when not known.
    QString classLabel;

    // "가나 · 3-2 7번", "가나 · 7번" without a class label, the bare name
    // without either part.
    QString label() const;

    bool operator==(const Student &) const = default;
};

} // namespace norvash::mobile
