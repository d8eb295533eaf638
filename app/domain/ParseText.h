#pragma once

#include <QList>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>

// Small text steps shared by the import parsers. Every one of them is linear
// in the length of its input, so megabyte-long lines stay cheap.
namespace norvash::parse {

// Splits at "\n" and at "\r\n"; a lone "\r" stays inside its line.
QList<QStringView> splitLines(QStringView text);

// The text without any white space (the program's white space, U+FEFF included).
QString withoutWhiteSpace(QStringView text);

// The text without white space at its end.
QStringView trimEnd(QStringView text);

// True for a non-empty text of ASCII digits only.
bool isAsciiDigits(QStringView text);

// PCRE refuses a subject with an unpaired surrogate (no match at all), so the
// patterns run on a copy where each one is U+FFFD. The copy has the same
// length: offsets found in it are valid in the original.
QString regexSubject(const QString &text);

// Group n of a match made on regexSubject(original), taken from the original.
QString captured(const QString &original, const QRegularExpressionMatch &match, int n);

} // namespace norvash::parse
