/*
 * Builds the short Korean texts that describe a record: its kind, its time relative to today and
 * its evidence numbers. recordWhenLabel and clockLabel share the 12-hour and two-digit helpers,
 * while the evidence labels rest on evidenceLabelTokens. No state is kept between calls beyond
 * constant tables and patterns.
 */
#include "domain/RecordLabels.h"

#include "domain/RecordIntegrity.h"

#include <QRegularExpression>
#include <QSet>

namespace norvash {

namespace {

// Euclidean, so that a negative hour still lands on the 12-hour dial.
int _twelveHour(int hour)
{
    // The % operator keeps the sign of the dividend, so 12 is added before the second one: -1
    // becomes 11. Hours 0 and 12 both give 0, shown as 12.
    const int dial = ((hour % 12) + 12) % 12;
    return dial == 0 ? 12 : dial;
}

QString _twoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString recordKindLabel(std::optional<RecordKind> kind)
{
    if (!kind)
        return QStringLiteral("모든 종류");
    switch (*kind) {
    case RecordKind::observation:
        return QStringLiteral("관찰");
    case RecordKind::voiceMemo:
        return QStringLiteral("말 메모");
    case RecordKind::counselStudent:
        return QStringLiteral("학생 상담");
    case RecordKind::counselParent:
        return QStringLiteral("학부모 상담");
    case RecordKind::counselUnknown:
        return QStringLiteral("상담(종류 미정)");
    case RecordKind::parentCall:
        return QStringLiteral("통화");
    case RecordKind::parentChat:
        return QStringLiteral("대화");
    case RecordKind::document:
        return QStringLiteral("서류");
    }
    // The switch has no default, so a kind without a case ends here with the same text as no kind.
    return QStringLiteral("모든 종류");
}

std::optional<std::set<RecordKind>> queryKindsFor(std::optional<RecordKind> kind)
{
    if (!kind)
        return std::nullopt;
    // Only counselStudent widens the query; counselParent gives a set of just itself. The three
    // kinds are those isCounselRecordKind accepts, so the two lists must change together.
    if (*kind == RecordKind::counselStudent)
        return std::set<RecordKind>{RecordKind::counselStudent, RecordKind::counselParent,
                                    RecordKind::counselUnknown};
    return std::set<RecordKind>{*kind};
}

bool isCounselRecordKind(RecordKind kind)
{
    return kind == RecordKind::counselStudent || kind == RecordKind::counselParent
           || kind == RecordKind::counselUnknown;
}

QString _koreanWeekday(const QDateTime &when)
{
    static const QString letters = QStringLiteral("월화수목금토일");
    // Qt counts Monday as 1 and Sunday as 7, and gives 0 for an invalid date, which the range
    // check turns into an empty text.
    const int weekday = when.date().dayOfWeek();
    if (weekday < 1 || weekday > 7)
        return QString();
    return letters.at(weekday - 1);
}

QString recordWhenLabel(const QDateTime &when, std::optional<RecordKind> kind, std::optional<qint64> period,
                        const Clock &clock)
{
    // Nothing to say about a time that is not one.
    if (!when.isValid())
        return QString();
    // Only the clock's time is converted to local time. The date and hour of `when` are read in
    // its own zone, so a caller who wants local labels passes a local time.
    const QDate today = clock.now().toLocalTime().date();
    const QDate date = when.date();
    const qint64 days = date.daysTo(today);

    QString label;
    if (days == 0) {
        label = QStringLiteral("오늘");
    } else if (days == 1) {
        // A future date gives a negative count, so tomorrow (-1) is written out as a date.
        label = QStringLiteral("어제");
    } else {
        // The year appears only when it differs from today's: 2024 gives "24." and 2005 gives
        // "05.". The double remainder keeps a negative year within 0 to 99.
        if (date.year() != today.year())
            label = _twoDigits(((date.year() % 100) + 100) % 100) + u'.';
        label += QString::number(date.month()) + u'.' + QString::number(date.day()) + QStringLiteral(" (")
            + _koreanWeekday(when) + u')';
    }
    // An absent kind compares unequal to document, so it gets the time of day as well.
    if (kind != RecordKind::document) {
        const QTime time = when.time();
        label += (time.hour() < 12 ? QStringLiteral(" 오전 ") : QStringLiteral(" 오후 "))
            + QString::number(_twelveHour(time.hour())) + u':' + _twoDigits(time.minute());
    }
    if (period)
        label += QStringLiteral(" · ") + QString::number(*period) + QStringLiteral("교시");
    return label;
}

QString clockLabel(const QString &text)
{
    const QStringList parts = text.split(u':');
    // Parts after the second are ignored: "14:05:30" also gives "오후 2:05".
    if (parts.size() < 2)
        return text;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts[0].toInt(&hourOk);
    const int minute = parts[1].toInt(&minuteOk);
    if (!hourOk || !minuteOk)
        return text;
    return (hour > 11 ? QStringLiteral("오후 ") : QStringLiteral("오전 ")) + QString::number(_twelveHour(hour)) + u':'
        + _twoDigits(minute);
}

QString evidenceNumber(const QString &label)
{
    const QStringList tokens = evidenceLabelTokens(label);
    if (tokens.isEmpty())
        return label;
    static const QRegularExpression numbered(QStringLiteral("^E([0-9]+)$"));
    QStringList shown;
    shown.reserve(tokens.size());
    for (const QString &token : tokens) {
        // Only "E" tokens lose their prefix; a token such as "2024-0012" is shown whole.
        const QRegularExpressionMatch match = numbered.match(token);
        shown.append(match.hasMatch() ? match.captured(1) : token);
    }
    return shown.join(QStringLiteral(", "));
}

QString evidenceNumbersLabel(const QStringList &labels)
{
    QStringList numbers;
    QSet<QString> seen;
    for (const QString &label : labels) {
        // Duplicates are judged on a label's whole joined text, not on single numbers: "E1" and
        // "E1 E2" give "1" and "1, 2", and both are kept.
        const QString number = evidenceNumber(label);
        if (seen.contains(number))
            continue;
        seen.insert(number);
        numbers.append(number);
    }
    if (numbers.isEmpty())
        return QString();
    return QStringLiteral("근거 ") + numbers.join(QStringLiteral(", "));
}

} // namespace norvash
