#pragma once

#include <QString>
#include <QStringList>

namespace norvash::test {

// Captures every Qt message of the api suite from its start to its end and,
// at the end, fails the run when a line holds a secret: any text containing
// secretMarker, or a value registered with addSecret (tokens the development
// service made up).
inline constexpr const char16_t *secretMarker = u"s3cr3t";

void addSecret(const QString &value);
// Lines captured so far, for tests that look for a warning.
QStringList capturedLines();

} // namespace norvash::test
