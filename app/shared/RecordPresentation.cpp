/*
 * Chooses the single line of text that stands for a record, and compares two texts for near
 * equality. A headline is first sought in _recordStatus, which reports waiting, progress, failure
 * or missing content; if that gives nothing, the summary is used and then the body. Import kinds
 * have no failure state of their own here, so importStalled infers one from the record's age and
 * the given clock. The functions keep no state between calls.
 */
#include "shared/RecordPresentation.h"

#include "core/Text.h"

#include <QHash>

#include <chrono>

namespace norvash {

namespace {

constexpr std::chrono::minutes stallAfter{30};

bool _is(const std::optional<QString> &value, QLatin1StringView wire)
{
    return value && *value == wire;
}

QString _trimmedBody(const RecordQueryItem &item)
{
    return item.body ? text::trim(*item.body) : QString();
}

bool _isImportKind(RecordKind kind)
{
    return kind == RecordKind::parentChat || kind == RecordKind::document;
}

// Keeps the text without white space and punctuation (any general category P).
QString _letters(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A surrogate pair is judged as one code point, since its halves alone carry no
        // punctuation category. Pairs need no white space test because Unicode has no white space
        // beyond the 16-bit range.
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            const char32_t codePoint = QChar::surrogateToUcs4(c, value[i + 1]);
            if (!QChar::isPunct(codePoint)) {
                out.append(c);
                out.append(value[i + 1]);
            }
            ++i;
            continue;
        }
        if (!text::isWhiteSpace(c) && !c.isPunct())
            out.append(c);
    }
    return out;
}

QHash<quint32, qsizetype> _bigrams(const QString &value)
{
    QHash<quint32, qsizetype> counts;
    counts.reserve(value.size());
    // Both UTF-16 units are packed into one key, the first in the upper half. Repeats are counted,
    // so "aaa" gives one key with the count 2; a text shorter than two units gives an empty table.
    for (qsizetype i = 0; i + 1 < value.size(); ++i)
        ++counts[(quint32(value[i].unicode()) << 16) | value[i + 1].unicode()];
    return counts;
}

} // namespace

QString _recordSummary(const RecordQueryItem &item)
{
    // Presence decides, not content: a summary that trims to nothing is still returned as empty
    // and the extraction summary is not consulted.
    if (item.summary)
        return text::trim(*item.summary);
    return item.extractionSummary ? text::trim(*item.extractionSummary) : QString();
}

// Runs at the ends shrink to one space but are not removed, so a caller that wants none trims
// first, as recordHeadline does.
QString _collapseWhiteSpace(const QString &value)
{
    QString out;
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

// Gives no value when the record has text of its own to show. The order of the tests matters, as
// the first match wins. With inCard some texts gain a hint to tap.
std::optional<QString> _recordStatus(const RecordQueryItem &item, const std::optional<QString> &bodyOverride,
                                     bool inCard, const Clock &clock)
{
    const auto pick = [inCard](const char *card, const char *outside) {
        return QString::fromUtf8(inCard ? card : outside);
    };
    const QString body = bodyOverride ? *bodyOverride : _trimmedBody(item);

    // Recording and transcribing are reported even if a body or summary already exists, so these
    // tests come before the one for text.
    if (_is(item.recordingState, QLatin1StringView("awaiting_phone")))
        return QStringLiteral("폰에서 받아쓰기를 기다리는 중 — 폰에서 노르바시 앱을 열어 주세요");
    if (_is(item.recordingState, QLatin1StringView("transcribing"))
        || _is(item.sessionStatus, QLatin1StringView("transcribing")))
        return QStringLiteral("받아쓰는 중");
    // Here a summary does not count: without a body the record is shown as failed or still
    // transcribing.
    if (_is(item.sessionPipeline, QLatin1StringView("transcribe_only")) && body.isEmpty()) {
        if (_is(item.sessionStatus, QLatin1StringView("failed")))
            return pick("글로 바꾸지 못했어요 · 눌러서 확인", "글로 바꾸지 못했어요");
        return QStringLiteral("받아쓰는 중");
    }
    // Below this point both body and summary are empty, so each branch only has to explain why.
    if (!body.isEmpty() || !_recordSummary(item).isEmpty())
        return std::nullopt;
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
    // Any status other than confirmed that was not handled above counts as work in progress; a
    // missing status falls through to the text for no content.
    if (item.sessionStatus && *item.sessionStatus != QLatin1StringView("confirmed"))
        return QStringLiteral("정리 중");
    return QStringLiteral("내용 없음");
}

QString recordHeadline(const RecordQueryItem &item, const Clock &clock)
{
    if (std::optional<QString> status = _recordStatus(item, std::nullopt, false, clock))
        return *std::move(status);
    const QString summary = _recordSummary(item);
    if (!summary.isEmpty())
        return summary;
    return _collapseWhiteSpace(_trimmedBody(item));
}

bool recordHeadlineIsStatus(const RecordQueryItem &item, const Clock &clock)
{
    // Must pass the same arguments as recordHeadline, or the flag would no longer describe the
    // text that one returns.
    return _recordStatus(item, std::nullopt, false, clock).has_value();
}

bool importStalled(const RecordQueryItem &item, const Clock &clock)
{
    if (!_isImportKind(item.kind) || !_trimmedBody(item).isEmpty() || !_recordSummary(item).isEmpty()
        || item.hasPendingImport || !item.occurredAt.isValid())
        return false;
    // The limit itself does not count: 30 minutes give 1,800,000 ms, which is not greater, while
    // 31 minutes give 1,860,000 and do. A time in the future gives a negative span and so false.
    return item.occurredAt.msecsTo(clock.now()) > std::chrono::milliseconds(stallAfter).count();
}

// Compares the letters by their shared pairs of neighbours, as twice the common pairs over all
// pairs. "abcdef" and "abcdeg" have 5 pairs each and share 4, so 8 / 10 = 0.8 just counts as the
// same.
bool _nearlySame(const QString &a, const QString &b)
{
    const QString left = _letters(a);
    const QString right = _letters(b);
    if (left == right || left.isEmpty() || right.isEmpty())
        return left == right;
    const qsizetype total = std::max<qsizetype>(left.size() - 1, 0) + std::max<qsizetype>(right.size() - 1, 0);
    // Both texts are one unit long and differ; without this exit the ratio would divide by zero.
    if (total == 0)
        return false;
    const QHash<quint32, qsizetype> countsLeft = _bigrams(left);
    const QHash<quint32, qsizetype> countsRight = _bigrams(right);
    qsizetype common = 0;
    for (auto it = countsLeft.cbegin(); it != countsLeft.cend(); ++it) {
        const auto found = countsRight.constFind(it.key());
        // The smaller count is taken, so a repeated pair matches only as often as both sides have
        // it.
        if (found != countsRight.cend())
            common += std::min(it.value(), found.value());
    }
    return 2.0 * double(common) / double(total) >= 0.8;
}

} // namespace norvash
