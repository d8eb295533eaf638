#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace norvash {

// Builds request paths. Every value put into a path becomes exactly one path
// segment, percent-encoded, so that an id holding "/", "?", "#" or "%" can
// never reach another route or add a query; a UUID passes unchanged.
class ApiPath {
public:
    // Replaces each "{}" of the pattern, in order, by one encoded value:
    // ApiPath::build(u"/records/{}/notes", {recordId}).
    // Fails with an argument error when the counts differ or a value is
    // empty, "." or "..", which would change the route.
    static QString build(QStringView pattern, std::initializer_list<QString> values);

    // One value as one encoded path segment (the same checks as build).
    static QString segment(const QString &value);

    // Appends a query whose keys and values are encoded here; the path must
    // not yet carry one. Items keep their order.
    static QString withQuery(const QString &path, const QList<QPair<QString, QString>> &items);
};

} // namespace norvash
