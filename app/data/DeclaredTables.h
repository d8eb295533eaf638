#pragma once

#include "data/TableDeclaration.h"

#include <QList>

namespace norvash {

// Every declared table of the account database in declaration order: the
// order of AppDatabase's table members and the order in which a new file
// creates them. Tables declared by later work are inserted at their place.
const QList<const TableDeclaration *> &declaredTables();

// The declared table with that SQL name, or nullptr.
const TableDeclaration *findDeclaredTable(const QString &sqlName);

} // namespace norvash
