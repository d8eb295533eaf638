#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// The service seals a record's body the first time it receives it: it keeps
// the SHA-256 digest of the body's canonical form as the "original" seal. The
// program never seals; it only checks whether a body still has the sealed
// digest, so the canonical form here must match the service's bit for bit.

// NFC; CR LF and lone CR as LF; each line's trailing run of
// _trailingWhitespace removed; blank first and last lines dropped (blank: only
// characters of the general white-space set, U+FEFF included); lines joined
// with LF. A body of nothing but white space gives the empty text.
QString canonicalRecordBody(const QString &body);

// SHA-256 over the UTF-8 of the canonical body, as 64 lower-case hex digits.
// An unpaired surrogate is encoded as U+FFFD.
QString canonicalBodySha256(const QString &body);

// Whether the body (none counts as empty) still has the digest. The digest
// is compared as text, so an upper-case digest never matches.
bool canonicalBodyMatchesSeal(const std::optional<QString> &body, const QString &sealSha256);

// "지금 본문 일치" when the body matches; otherwise "수정됨" or "수정됨 N회".
QString recordModificationText(bool matches, qint64 revisionCount);
// "수정됨", or "처음 받은 뒤 수정됨 N회" once the body changed at least once.
QString recordDetailModificationText(qint64 revisionCount);

// The first 12 characters of a digest (the whole text when not longer).
QString fingerprintPrefix(const QString &digest);

// Evidence tokens in a label, left to right: "E" with digits, or
// "dddd-dddd", neither glued to an ASCII letter or digit before nor to a digit
// after.
QStringList evidenceLabelTokens(const QString &label);

// Whether two labels name the same evidence: a shared token, or, when either
// has none, equal texts after trimming.
bool evidenceLabelsMatch(const QString &a, const QString &b);

} // namespace norvash
