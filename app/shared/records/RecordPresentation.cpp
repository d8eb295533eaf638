/*
 * Decides which text stands for a record in a list: a processing status, a summary or the body.
 * _recordStatus() holds the decision as an ordered chain of checks, and recordHeadline() falls
 * back to summary and body when that chain yields nothing. importStalled() adds the time limit for
 * imports, measured against the clock passed in. Separately, _nearlySame() compares two texts by
 * letters and adjacent letter pairs, using LetterUnits to skip spaces and punctuation. Nothing
 * here changes the records or keeps state between calls.
 */
#include "shared/records/RecordPresentation.h"

#include "core/Text.h"

#include <QHash>

#include <chrono>

namespace norvash {

namespace {

constexpr std::chrono::minutes stallAfter{30};

// An absent value matches no wire name.
bool _is(const std::optional<QString> &value, QLatin1StringView wire)
{
    return value && *value == wire;
}

// The record's own body, or for one whose words live in its counselling
// session (a typed note, a call), the session's text.
QString _trimmedBody(const RecordQueryItem &item)
{
    // A body of nothing but white space counts as missing and gives way to the session's text.
    QString body = item.body ? text::trim(*item.body) : QString();
    if (body.isEmpty() && item.sessionText)
        body = text::trim(*item.sessionText);
    return body;
}

bool _isImportKind(RecordKind kind)
{
    return kind == RecordKind::parentChat || kind == RecordKind::document;
}

// Walks the text's letters one UTF-16 unit at a time, leaving out white space
// and punctuation (any general category P); a surrogate pair stays or goes
// whole. Nothing is copied: a summary check runs for every card, and long
// bodies must cost no more than their length.
class LetterUnits {
public:
    // Keeps a bare pointer into the string, so the string must outlive this object and stay
    // unchanged; a temporary must not be passed.
    explicit LetterUnits(const QString &value)
        : m_units(value.constData())
        , m_size(value.size())
    {
    }

    // The next unit, or false once the letters are done.
    bool next(char16_t &unit)
    {
        // The low half of a pair already accepted goes out before any further reading.
        if (m_pendingLow) {
            unit = m_low;
            m_pendingLow = false;
            return true;
        }
        while (m_at < m_size) {
            const QChar c = m_units[m_at++];
            // A surrogate without its partner is not treated as a pair; it falls through to the
            // single-unit check below.
            if (c.isHighSurrogate() && m_at < m_size && m_units[m_at].isLowSurrogate()) {
                const QChar low = m_units[m_at++];
                if (QChar::isPunct(QChar::surrogateToUcs4(c, low)))
                    continue;
                unit = c.unicode();
                m_low = low.unicode();
                m_pendingLow = true;
                return true;
            }
            if (!text::isWhiteSpace(c) && !c.isPunct()) {
                unit = c.unicode();
                return true;
            }
        }
        return false;
    }

private:
    const QChar *m_units;
    qsizetype m_size;
    qsizetype m_at = 0;
    char16_t m_low = 0;
    bool m_pendingLow = false;
};

// Walks both texts in step and stops at the first difference. "a, b" and "ab" are the same, and so
// are two texts without any letters.
bool _sameLetters(const QString &a, const QString &b)
{
    LetterUnits left(a);
    LetterUnits right(b);
    for (;;) {
        char16_t l = 0;
        char16_t r = 0;
        const bool moreLeft = left.next(l);
        const bool moreRight = right.next(r);
        // One text ended before the other, so one is merely the beginning of the other.
        if (moreLeft != moreRight)
            return false;
        if (!moreLeft)
            return true;
        if (l != r)
            return false;
    }
}

// The letters' adjacent pairs with their counts, and how many letters there were.
// The table grows with the distinct pairs, which real text repeats, not with
// the text's length.
QHash<quint32, qsizetype> _bigrams(const QString &value, qsizetype &letters)
{
    QHash<quint32, qsizetype> counts;
    LetterUnits units(value);
    letters = 0;
    char16_t previous = 0;
    char16_t unit = 0;
    while (units.next(unit)) {
        // The first letter has no predecessor, so n letters give n - 1 pairs: "aaa" counts the
        // pair "aa" twice. The key holds the earlier unit in its upper 16 bits and the later one
        // in its lower, which keeps "ab" and "ba" apart.
        if (letters > 0)
            ++counts[(quint32(previous) << 16) | unit];
        previous = unit;
        ++letters;
    }
    return counts;
}

} // namespace

QString _recordSummary(const RecordQueryItem &item)
{
    // A summary that is present but blank returns an empty text here, and the callers then treat
    // the record as having no summary.
    if (item.summary)
        return text::trim(*item.summary);
    return item.extractionSummary ? text::trim(*item.extractionSummary) : QString();
}

std::optional<QString> savedCounselBody(const QList<std::shared_ptr<const CounselRecord>> &records,
                                        const RecordQueryItem &item)
{
    if (!item.sessionId)
        return std::nullopt;
    for (const std::shared_ptr<const CounselRecord> &record : records) {
        // Null entries are skipped, and the first entry with the session's id decides the result.
        if (!record || record->id != item.sessionId)
            continue;
        // Trimming serves only to test for blankness; the draft is returned as stored.
        if (record->aiDraft && !text::trim(*record->aiDraft).isEmpty())
            return record->aiDraft;
        return record->originalText;
    }
    return std::nullopt;
}

QString _collapseWhiteSpace(const QString &value)
{
    QString out;
    // The result is never longer than the input, so one allocation is enough. White space at
    // either end shrinks to one space and is not removed.
    out.reserve(value.size());
    bool inRun = false;
    for (const QChar c : value) {
        if (text::isWhiteSpace(c)) {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

// The order of the checks matters. Waiting and transcribing come first and show even when there is
// text already; after them, any body or summary suppresses the status; only an empty record
// reaches the later checks.
std::optional<QString> _recordStatus(const RecordQueryItem &item, const std::optional<QString> &bodyOverride,
                                     bool inCard, const Clock &clock)
{
    const auto pick = [inCard](const char *card, const char *outside) {
        return QString::fromUtf8(inCard ? card : outside);
    };
    // An override replaces the item's body even when it is empty.
    const QString body = bodyOverride ? *bodyOverride : _trimmedBody(item);

    if (_is(item.recordingState, QLatin1StringView("awaiting_phone")))
        return QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요");
    if (_is(item.recordingState, QLatin1StringView("transcribing"))
        || _is(item.sessionStatus, QLatin1StringView("transcribing")))
        return QStringLiteral("받아쓰는 중");
    // For a transcription-only session the transcript is the result, so a missing body means
    // unfinished or failed even if a summary exists. This must stay ahead of the content check
    // below.
    if (_is(item.sessionPipeline, QLatin1StringView("transcribe_only")) && body.isEmpty()) {
        if (_is(item.sessionStatus, QLatin1StringView("failed")))
            return pick("글로 바꾸지 못했어요 · 눌러서 확인", "글로 바꾸지 못했어요");
        return QStringLiteral("받아쓰는 중");
    }
    if (!body.isEmpty() || !_recordSummary(item).isEmpty())
        return std::nullopt;
    // Imports are judged by elapsed time and return here, so the session checks below do not apply
    // to them.
    if (_isImportKind(item.kind)) {
        if (importStalled(item, clock))
            return pick("정리하지 못했어요 · 눌러서 확인", "정리하지 못했어요");
        return pick("정리 중 · 끝나면 여기서 확인해요", "정리 중");
    }
    if (_is(item.sessionStatus, QLatin1StringView("failed")))
        return pick("정리하지 못했어요 · 눌러서 확인", "정리하지 못했어요");
    if (_is(item.sessionStatus, QLatin1StringView("draft_ready")))
        return pick("검토 대기 · 눌러서 확인", "검토 대기");
    if (item.hasPendingImport)
        return QStringLiteral("정리 중");
    // Reached for session states not handled above. A confirmed session, or none at all, goes on
    // to the text for an empty record.
    if (item.sessionStatus && *item.sessionStatus != QLatin1StringView("confirmed"))
        return QStringLiteral("정리 중");
    return QStringLiteral("내용 없음");
}

QString recordHeadline(const RecordQueryItem &item, const Clock &clock)
{
    if (std::optional<QString> status = _recordStatus(item, std::nullopt, false, clock))
        return *std::move(status);
    // Having no status means that summary or body has text, so an empty summary leaves a body to
    // show.
    const QString summary = _recordSummary(item);
    if (!summary.isEmpty())
        return summary;
    return _collapseWhiteSpace(_trimmedBody(item));
}

bool recordHeadlineIsStatus(const RecordQueryItem &item, const Clock &clock)
{
    return _recordStatus(item, std::nullopt, false, clock).has_value();
}

bool importStalled(const RecordQueryItem &item, const Clock &clock)
{
    if (!_isImportKind(item.kind) || !_trimmedBody(item).isEmpty() || !_recordSummary(item).isEmpty()
        || item.hasPendingImport || !item.occurredAt.isValid())
        return false;
    // The limit is exclusive: at exactly 1,800,000 ms the import is not yet stalled. A time in the
    // future gives a negative span and is not stalled either.
    return item.occurredAt.msecsTo(clock.now()) > std::chrono::milliseconds(stallAfter).count();
}

bool _nearlySame(const QString &a, const QString &b)
{
    // Settles equal texts cheaply, and also those too short for pairs, such as two equal single
    // letters.
    if (_sameLetters(a, b))
        return true;
    qsizetype leftLetters = 0;
    qsizetype rightLetters = 0;
    const QHash<quint32, qsizetype> countsLeft = _bigrams(a, leftLetters);
    const QHash<quint32, qsizetype> countsRight = _bigrams(b, rightLetters);
    if (leftLetters == 0 || rightLetters == 0)
        return false;
    const qsizetype total = (leftLetters - 1) + (rightLetters - 1);
    // Two differing single letters have no pairs, and dividing by zero pairs must be avoided.
    if (total == 0)
        return false;
    qsizetype common = 0;
    for (auto it = countsLeft.cbegin(); it != countsLeft.cend(); ++it) {
        const auto found = countsRight.constFind(it.key());
        // A pair counts as often as it occurs in both texts, hence the smaller count.
        if (found != countsRight.cend())
            common += std::min(it.value(), found.value());
    }
    // "abcdef" and "abcdeg" share 4 of 5 pairs each: 2 * 4 / 10 = 0.8, just enough. "abcde" and
    // "abcdf" share 3 of 4: 6 / 8 = 0.75, too little.
    return 2.0 * double(common) / double(total) >= 0.8;
}

} // namespace norvash
