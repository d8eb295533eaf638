/*
 * Parses release version texts and ranks them. tryParse splits a text into three numbers and
 * prerelease identifiers, and compareTo ranks two parsed versions. compareDesktopRelease goes back
 * to the original texts to break a tie, because parsing drops the build number.
 */
#include "desktop/updates/SemanticVersion.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <QRegularExpression>

namespace norvash {

namespace {

int sign(qint64 difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Accepts values up to 9223372036854775807; `whole` serves only the error message.
qint64 versionNumber(const QString &digits, const QString &whole)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok)
        throw FormatException(QStringLiteral("Version number too large in \"%1\"").arg(whole));
    return value;
}

// A prerelease identifier that reads as a whole number: an optional sign and
// decimal digits, or "0x" and hexadecimal digits, within 64 bits.
std::optional<qint64> numericIdentifier(const QString &identifier)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hexadecimal(QStringLiteral("^0x[0-9A-Fa-f]+$"));
    bool ok = false;
    qint64 value = 0;
    if (decimal.match(identifier).hasMatch())
        value = identifier.toLongLong(&ok, 10);
    else if (hexadecimal.match(identifier).hasMatch())
        value = identifier.mid(2).toLongLong(&ok, 16);
    // ok is still false when neither pattern matched, and toLongLong clears it on overflow. So
    // "0x1F" gives 31, while a number of twenty nines counts as text and, unlike the three main
    // numbers, does not throw.
    if (!ok)
        return std::nullopt;
    return value;
}

int compareIdentifiers(const QString &a, const QString &b)
{
    const std::optional<qint64> numberA = numericIdentifier(a);
    const std::optional<qint64> numberB = numericIdentifier(b);
    // Numbers compare by value, so "7", "+7" and "07" rank equal: a result of 0 does not mean
    // identical texts.
    if (numberA && numberB)
        return *numberA < *numberB ? -1 : (*numberA > *numberB ? 1 : 0);
    if (numberA)
        return -1;
    if (numberB)
        return 1;
    return sign(QString::compare(a, b, Qt::CaseSensitive));
}

// The build number at the very end of a version text, when it is one.
std::optional<qint64> buildNumber(const QString &text)
{
    // The digits must reach the end of the text: "1.0.70+70" gives 70, "1.0.70+70.1" gives none.
    // An overflowing number gives none too and does not throw.
    static const QRegularExpression pattern = text::regex(QStringLiteral("\\+(\\d+)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::tryParse(const QString &text)
{
    // All three numbers are required, so "1.2" is no version. " v1.2.3-beta.2+70 " gives 1, 2, 3
    // and the identifiers "beta" and "2". A hyphen may stand inside an identifier.
    static const QRegularExpression pattern = text::regex(QStringLiteral(
        "^\\s*[vV]?(\\d+)\\.(\\d+)\\.(\\d+)(?:-([0-9A-Za-z.-]+))?(?:\\+[0-9A-Za-z.-]+)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    version.major = versionNumber(match.captured(1), text);
    version.minor = versionNumber(match.captured(2), text);
    version.patch = versionNumber(match.captured(3), text);
    if (match.hasCaptured(4))
        version.prerelease = match.captured(4).split(QLatin1Char('.'));
    return version;
}

int SemanticVersion::compareTo(const SemanticVersion &other) const
{
    if (major != other.major)
        return major < other.major ? -1 : 1;
    if (minor != other.minor)
        return minor < other.minor ? -1 : 1;
    if (patch != other.patch)
        return patch < other.patch ? -1 : 1;
    // With both lists empty the versions are equal; with one empty, 1.0.0 ranks above 1.0.0-beta.
    if (prerelease.isEmpty() || other.prerelease.isEmpty())
        return prerelease.isEmpty() == other.prerelease.isEmpty() ? 0 : (prerelease.isEmpty() ? 1 : -1);
    const qsizetype common = std::min(prerelease.size(), other.prerelease.size());
    // The first differing pair decides: beta.2 ranks below beta.10, as 2 is less than 10. For beta
    // against beta.2 the common pair ties, and the lengths 1 and 2 give -1 below.
    for (qsizetype i = 0; i < common; ++i) {
        if (const int order = compareIdentifiers(prerelease.at(i), other.prerelease.at(i)))
            return order;
    }
    return sign(prerelease.size() - other.prerelease.size());
}

QString SemanticVersion::toString() const
{
    QString out = QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.')
                  + QString::number(patch);
    if (!prerelease.isEmpty())
        out += QLatin1Char('-') + prerelease.join(QLatin1Char('.'));
    return out;
}

std::optional<int> compareReleaseVersions(const QString &a, const QString &b)
{
    const std::optional<SemanticVersion> first = SemanticVersion::tryParse(a);
    const std::optional<SemanticVersion> second = SemanticVersion::tryParse(b);
    if (!first || !second)
        return std::nullopt;
    return first->compareTo(*second);
}

std::optional<int> compareDesktopRelease(const QString &a, const QString &b)
{
    const std::optional<int> order = compareReleaseVersions(a, b);
    // Build numbers only break ties, so 1.0.71+1 still ranks above 1.0.70+99.
    if (!order || *order != 0)
        return order;
    const std::optional<qint64> buildA = buildNumber(a);
    const std::optional<qint64> buildB = buildNumber(b);
    // This equality does not carry over: 1.0.64 equals both 1.0.64+64 and 1.0.64+70, which differ
    // from each other. The function therefore cannot serve as a sort order.
    if (!buildA || !buildB)
        return 0;
    return *buildA < *buildB ? -1 : (*buildA > *buildB ? 1 : 0);
}

} // namespace norvash
