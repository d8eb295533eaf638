#pragma once

#include "core/Json.h"

#include <QByteArray>

namespace norvash::test {

// JSON written out in a test, read as the client reads a service's body.
inline Json jsonText(const char *text)
{
    return json::parse(QByteArray(text));
}

} // namespace norvash::test
