/*
 * Prints parsed rows and errors in GoogleTest failure messages; the overloads live in the
 * namespace of their types because GoogleTest finds PrintTo by argument-dependent lookup.
 */
#pragma once
// Readable failures for the roster parsers' values.
#include "domain/roster/RosterPasteParser.h"

#include <ostream>
#include <string>

namespace norvash {
inline void PrintTo(const ParsedRosterRow &row, std::ostream *out)
{
    *out << "line " << row.line << " number " << (row.number ? std::to_string(*row.number) : "none") << " name "
         << row.name.toStdString();
}
inline void PrintTo(const RosterPasteError &error, std::ostream *out)
{
    *out << "line " << error.line << ' ' << error.message.toStdString();
}
} // namespace norvash
