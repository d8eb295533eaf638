#pragma once

#include <QStringView>

namespace norvash {

// The length of school-record (NEIS) text in bytes by the service's weights,
// walking code points: CR LF and a lone CR or LF count "newline" once each;
// precomposed Hangul syllables and compatibility jamo count "hangul"; any
// other code point above U+007F (an emoji is one) counts "non_ascii"; the
// rest, tabs and spaces included, count "ascii". The empty text counts 0.
qint64 neisBytes(QStringView text, qint64 hangul, qint64 nonAscii, qint64 ascii, qint64 newline);

// The same with the catalogue's NeisByteRules (or any value with its four weights).
template<typename Rules>
qint64 neisBytes(QStringView text, const Rules &rules)
{
    return neisBytes(text, rules.hangul, rules.nonAscii, rules.ascii, rules.newline);
}

} // namespace norvash
