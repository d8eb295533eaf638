/*
 * Turns one stored record, and where there is one its counselling entry, into the title, subtitle,
 * date line, seal lines, body fallback and PDF name that a record dialog displays. Stored times go
 * through toLocalTime() before they are formatted, so the same record can read as a different day
 * in another time zone. Nothing is kept between calls: a result depends on the arguments, the
 * local time zone and, for a stalled import, the clock passed in. An empty optional tells the
 * caller to leave that part out.
 */
#include "desktop/records/CoreRecordDetailText.h"

#include "core/Text.h"
#include "domain/EntityEnums.h"
#include "domain/RecordIntegrity.h"
#include "domain/RecordLabels.h"
#include "shared/records/RecordPresentation.h"

#include <algorithm>

namespace norvash {

namespace {

// "2026년 3월 5일", the local calendar date of the time.
QString recordDetailDay(const QDateTime &local)
{
    const QDate date = local.date();
    return QString::number(date.year()) + u"년 " + QString::number(date.month()) + u"월 " + QString::number(date.day())
           + u'일';
}

// Hours and minutes only: seconds are dropped, so 14:05:59 is passed on as "14:05".
QString recordDetailClock(const QDateTime &local)
{
    return clockLabel(local.time().toString(QStringLiteral("HH:mm")));
}

// "2026년 3월 5일 오후 2:05".
QString recordDetailSealTime(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    return recordDetailDay(local) + u' ' + recordDetailClock(local);
}

} // namespace

QString coreRecordDetailTitle(const RecordQueryItem &record)
{
    QStringList parts;
    if (!record.studentNames.isEmpty())
        parts.append(record.studentNames.join(QStringLiteral(", ")));
    parts.append(record.occurredAt.toLocalTime().date().toString(QStringLiteral("M/d")));
    parts.append(recordKindLabel(record.kind));
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> coreRecordDetailSubtitle(const RecordQueryItem &record)
{
    if (!isCounselRecordKind(record.kind))
        return std::nullopt;
    // Checked before the capture source: an original transcript settles the question, whatever
    // source the record names.
    if (record.asrText)
        return QStringLiteral("녹음 · 원문 있음");
    // A recording whose original transcript is not here (a phone's, say) is
    // still a recording.
    const RecordCaptureSource source = RecordCaptureSourceWire::parse(record.captureSource, RecordCaptureSource::typed);
    if (source == RecordCaptureSource::recording || source == RecordCaptureSource::voice)
        return QStringLiteral("녹음");
    return QStringLiteral("직접 작성");
}

int coreRecordDetailBodyHeight(int windowHeight, double textScale)
{
    // The space the rest of the window takes, of which 78 grows with the text scale. At scale 1 it
    // is 48 + 112 + 30 + 16 + 8 = 214, so a window 800 high gives 586, one of 500 gives 286 and is
    // raised to 320, and one of 1000 gives 786 and is cut to 720.
    const double chrome = 48 * textScale + 112 + 30 * textScale + 16 + 8;
    return std::clamp(static_cast<int>(windowHeight - chrome), 320, 720);
}

QString coreRecordDetailDate(const RecordQueryItem &record)
{
    const QDateTime local = record.occurredAt.toLocalTime();
    QString text = recordDetailDay(local) + QStringLiteral(" (") + _koreanWeekday(local) + u')';
    const QTime time = local.time();
    // Exactly 00:00:00 local time is treated as a date without a time. One second past midnight is
    // enough to bring the clock back, although the seconds themselves are not printed.
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += u' ' + recordDetailClock(local);
    if (record.period)
        text += QStringLiteral(" · ") + QString::number(*record.period) + QStringLiteral("교시");
    return text;
}

std::optional<QStringList> coreRecordDetailSealLines(const RecordQueryItem &record)
{
    const std::optional<RecordSealItem> original = record.originalSeal();
    if (!original)
        return std::nullopt;
    QStringList lines{QStringLiteral("일어난 시각  ") + recordDetailSealTime(record.occurredAt),
                      QStringLiteral("적은 시각  ") + recordDetailSealTime(original->sealedAt)};
    if (const std::optional<RecordSealItem> wrapup = record.wrapupSeal())
        lines.append(QStringLiteral("고정 시각  ") + recordDetailSealTime(wrapup->sealedAt));
    lines.append(QStringLiteral("원본 지문 있음"));
    // The present body is compared with the fingerprint of the original seal, not of the wrap-up
    // seal, so the modification line also appears for changes made before the wrap-up.
    if (!canonicalBodyMatchesSeal(record.body, original->sha256))
        lines.append(recordDetailModificationText(record.revisionCount));
    return lines;
}

std::optional<QString> coreRecordDetailCounselText(const std::optional<CounselRecord> &entry)
{
    if (!entry)
        return std::nullopt;
    // The order is the priority. An original holding only spaces is passed over like a missing
    // one, so the draft still gets its turn.
    for (const std::optional<QString> &candidate : {entry->originalText, entry->aiDraft}) {
        if (candidate) {
            const QString trimmed = text::trim(*candidate);
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    return std::nullopt;
}

QString coreRecordDetailEmptyBody(const RecordQueryItem &record, const std::optional<CounselRecord> &entry,
                                  const Clock &clock)
{
    if (const std::optional<QString> counsel = coreRecordDetailCounselText(entry))
        return *counsel;
    // Trimming serves the test alone; the summary is returned with its own spacing.
    if (record.summary && !text::trim(*record.summary).isEmpty())
        return *record.summary;
    // Must come before the test of the kind: a stalled chat or document import would otherwise
    // keep promising content once the processing ends.
    if (importStalled(record, clock))
        return QStringLiteral("정리하지 못했어요. 원본은 아래에 남아 있어요. 필요 없으면 아래 삭제를 눌러 주세요.");
    if (record.kind == RecordKind::parentChat || record.kind == RecordKind::document)
        return QStringLiteral("정리가 끝나면 여기에 내용이 보여요.");
    return QStringLiteral("(내용 없음)");
}

QString coreRecordDetailPdfName(const CounselRecord &entry)
{
    // The day is the local one: an entry of 4 March 16:00 UTC is named 20260305 in Korea, matching
    // the date on screen.
    return entry.studentName + u'_' + entry.occurredAt.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"))
           + QStringLiteral("_상담.pdf");
}

} // namespace norvash
