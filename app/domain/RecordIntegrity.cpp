#include "domain/RecordIntegrity.h"

#include "core/Text.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

namespace norvash {

namespace {

// The service's trailing set: what a line end loses. CR, U+0085, U+2028,
// U+2029 and U+FEFF are deliberately not in it.
bool _trailingWhitespace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0B: case 0x0C: case 0x20: case 0xA0: case 0x1680:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The general white-space set, which decides only whether an edge line is blank.
bool _blankLineCharacter(char16_t c)
{
    switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

bool _isBlank(QStringView line)
{
    for (const QChar c : line)
        if (!_blankLineCharacter(c.unicode()))
            return false;
    return true;
}

QStringView _withoutTrailingWhitespace(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && _trailingWhitespace(line[end - 1].unicode()))
        --end;
    return line.first(end);
}

// UTF-8 in which every unpaired surrogate becomes U+FFFD (Qt would write "?").
QByteArray _utf8WithReplacement(QStringView text)
{
    bool clean = true;
    for (qsizetype i = 0; i < text.size() && clean; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            clean = false;
    }
    if (clean)
        return text.toUtf8();
    QString repaired;
    repaired.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            repaired.append(c);
            repaired.append(text[++i]);
        } else if (c.isSurrogate()) {
            repaired.append(QChar(QChar::ReplacementCharacter));
        } else {
            repaired.append(c);
        }
    }
    return repaired.toUtf8();
}

// The canonical body's lines, as views into `text` (already in NFC): split at
// "\r\n", "\r" or "\n", each without its trailing white space, and without
// the blank lines at either edge.
QList<QStringView> _canonicalLines(const QString &text)
{
    QList<QStringView> lines;
    const QStringView all(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char16_t c = all[i].unicode();
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(_withoutTrailingWhitespace(all.sliced(start, i - start)));
        if (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(_withoutTrailingWhitespace(all.sliced(start)));

    qsizetype first = 0;
    qsizetype last = lines.size();
    while (first < last && _isBlank(lines[first]))
        ++first;
    while (last > first && _isBlank(lines[last - 1]))
        --last;
    return lines.sliced(first, last - first);
}

const QRegularExpression &_evidenceToken()
{
    // ASCII digits spelled out: the pattern must not widen to other scripts' digits.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![A-Za-z0-9])(?:E[0-9]+|[0-9]{4}-[0-9]{4})(?![0-9])"));
    return pattern;
}

} // namespace

QString canonicalRecordBody(const QString &body)
{
    const QString text = body.normalized(QString::NormalizationForm_C);
    const QList<QStringView> lines = _canonicalLines(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out.append(u'\n');
        out.append(lines[i]);
    }
    return out;
}

QString canonicalBodySha256(const QString &body)
{
    // Line by line into the digest: no copy of the whole body is made, so a
    // long record costs no more than its length.
    const QString text = body.normalized(QString::NormalizationForm_C);
    const QList<QStringView> lines = _canonicalLines(text);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            hash.addData(QByteArrayView("\n", 1));
        hash.addData(_utf8WithReplacement(lines[i]));
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool canonicalBodyMatchesSeal(const std::optional<QString> &body, const QString &sealSha256)
{
    return canonicalBodySha256(body.value_or(QString())) == sealSha256;
}

QString recordModificationText(bool matches, qint64 revisionCount)
{
    if (matches)
        return QStringLiteral("지금 본문 일치");
    if (revisionCount < 1)
        return QStringLiteral("수정됨");
    return QStringLiteral("수정됨 ") + QString::number(revisionCount) + u'회';
}

QString recordDetailModificationText(qint64 revisionCount)
{
    if (revisionCount < 1)
        return QStringLiteral("수정됨");
    return QStringLiteral("처음 받은 뒤 수정됨 ") + QString::number(revisionCount) + u'회';
}

QString fingerprintPrefix(const QString &digest)
{
    return digest.size() > 12 ? digest.left(12) : digest;
}

QStringList evidenceLabelTokens(const QString &label)
{
    QStringList tokens;
    QRegularExpressionMatchIterator matches = _evidenceToken().globalMatch(label);
    while (matches.hasNext())
        tokens.append(matches.next().captured(0));
    return tokens;
}

bool evidenceLabelsMatch(const QString &a, const QString &b)
{
    const QStringList tokensA = evidenceLabelTokens(a);
    const QStringList tokensB = evidenceLabelTokens(b);
    if (tokensA.isEmpty() || tokensB.isEmpty())
        return text::trim(a) == text::trim(b);
    const QSet<QString> setB(tokensB.cbegin(), tokensB.cend());
    for (const QString &token : tokensA)
        if (setB.contains(token))
            return true;
    return false;
}

} // namespace norvash
