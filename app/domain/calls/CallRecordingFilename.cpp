/*
 * Reads who was called and when from a recording's file name, and turns both into Korean labels.
 * parseCallRecordingFilename accepts one strict name form and takes the name and time together or
 * not at all; callImportLabel builds on it. callTimeFromFileName is looser and searches anywhere
 * in the name for a date and time, with callImportTime adding a fallback. Both routes accept only
 * times that pass exactLocalDateTime.
 */
#include "domain/calls/CallRecordingFilename.h"

#include "core/Text.h"
#include "domain/ParseText.h"

#include <QRegularExpression>

#include <array>

namespace norvash {

namespace {

QString lastPathPiece(const QString &path)
{
    // Both separators count on every platform, and the later one wins. With neither, both searches
    // give -1 and the piece starts at 0, the whole path.
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(separator + 1);
}

// A local date-time from its parts, or none when the parts would roll over
// (30 February, hour 24) or name a local time that does not exist.
std::optional<QDateTime> exactLocalDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime dateTime(date, time);
    // Qt may shift a time inside a daylight-saving gap instead of calling it invalid, so the
    // result is compared with the parts asked for.
    if (!dateTime.isValid() || dateTime.date() != date || dateTime.time() != time)
        return std::nullopt;
    return dateTime;
}

int twoDigits(QStringView text, qsizetype pair)
{
    // Pairs count from 0: pair 1 of "240305" is "03".
    return text.mid(pair * 2, 2).toInt();
}

std::optional<QDateTime> _localDateTime(QStringView date, QStringView time)
{
    return exactLocalDateTime(2000 + twoDigits(date, 0), twoDigits(date, 1), twoDigits(date, 2), twoDigits(time, 0),
                              twoDigits(time, 1), twoDigits(time, 2));
}

const std::array<QRegularExpression, 3> &_patterns()
{
    // All three patterns capture year, month, day, hour, minute and second in that order, so the
    // caller reads them alike. The guards at both ends keep a match from starting or ending inside
    // a longer run of digits. The two-digit-year form requires a separator, so twelve digits in a
    // row do not match it.
    static const std::array<QRegularExpression, 3> patterns{
        text::regex(QStringLiteral("(?<!\\d)(\\d{4})(\\d{2})(\\d{2})[_\\- ]?(\\d{2})(\\d{2})(\\d{2})(?!\\d)")),
        text::regex(QStringLiteral("(?<!\\d)(\\d{4})-(\\d{2})-(\\d{2})[ _T](\\d{2})[.:\\-](\\d{2})[.:\\-](\\d{2})(?!\\d)")),
        text::regex(QStringLiteral("(?<!\\d)(\\d{2})(\\d{2})(\\d{2})[_\\-](\\d{2})(\\d{2})(\\d{2})(?!\\d)")),
    };
    return patterns;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

CallRecordingFilename parseCallRecordingFilename(const QString &path, const std::optional<QDateTime> &fallback)
{
    // The first group is greedy, so a name may hold underscores itself: "A_B_240305_140530.m4a"
    // gives "A_B".
    static const QRegularExpression phonePattern
        = text::regex(QStringLiteral("^(.+)_([0-9]{6})_([0-9]{6})(?:\\.[^.]+)?$"));
    // The longer prefix stands first; with "통화" tried before it, "통화 녹음 A" would keep "녹음 A".
    // White space must follow, so a name that merely begins with these letters is not cut.
    static const QRegularExpression recorderPrefix = text::regex(
        QStringLiteral("^(?:통화 녹음|통화|Call recording)\\s+"), QRegularExpression::CaseInsensitiveOption);

    const QString name = text::trim(lastPathPiece(path));
    const QRegularExpressionMatch m = phonePattern.match(parse::regexSubject(name));
    if (m.hasMatch()) {
        QString who = text::trim(parse::captured(name, m, 1));
        if (const QRegularExpressionMatch prefix = recorderPrefix.match(parse::regexSubject(who)); prefix.hasMatch())
            who = text::trim(who.mid(prefix.capturedEnd(0)));
        const std::optional<QDateTime> when = _localDateTime(m.capturedView(2), m.capturedView(3));
        // An impossible date such as 240230 discards the name too, and the result is then no name
        // with the caller's fallback time.
        if (!who.isEmpty() && when)
            return {who, when};
    }
    return {std::nullopt, fallback};
}

std::optional<QString> callImportLabel(const QString &path, const Clock &clock)
{
    // The current time only fills the fallback. A file name that does not fit leaves `who` empty,
    // so that time never reaches the label.
    const CallRecordingFilename parsed = parseCallRecordingFilename(path, clock.now());
    if (!parsed.who || !parsed.when)
        return std::nullopt;
    return callRecordingWhoLabel(parsed.who) + u" · " + callRecordingWhenLabel(*parsed.when, clock);
}

bool callRecordingWhoIsNumber(const std::optional<QString> &who)
{
    if (!who)
        return false;
    QStringView text = text::trimView(*who);
    if (text.startsWith(u'+'))
        text = text.mid(1);
    // One plus is allowed, and only in front; a "+" alone leaves nothing and is not a number.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isAsciiDigit(c) || c == u' ' || c == u'-'; });
}

QString callRecordingWhoLabel(const std::optional<QString> &who)
{
    const QString trimmed = who ? text::trim(*who) : QString();
    if (trimmed.isEmpty())
        return QStringLiteral("이름 모름");
    if (!callRecordingWhoIsNumber(trimmed))
        return trimmed;
    QString digits;
    for (const QChar c : trimmed) {
        if (isAsciiDigit(c))
            digits.append(c);
    }
    const qsizetype count = digits.size();
    // The Seoul prefix has two digits and must be tested first, or a ten-digit number would be
    // split after three. The middle takes what is left: 0212345678 gives "02-1234-5678", and nine
    // digits give a middle of three.
    if (digits.startsWith(u"02") && (count == 9 || count == 10))
        return QString(u"02-" + digits.mid(2, count - 6) + u'-' + digits.right(4));
    // Here the prefix has three digits: 01012345678 gives "010-1234-5678", and ten digits give a
    // middle of three.
    if (digits.startsWith(u'0') && (count == 10 || count == 11))
        return QString(digits.left(3) + u'-' + digits.mid(3, count - 7) + u'-' + digits.right(4));
    // Other numbers, such as those starting with "+82", keep their own spacing and signs.
    return trimmed;
}

QString callRecordingWhenLabel(const QDateTime &when, const Clock &clock)
{
    static constexpr std::array weekdays{u"월", u"화", u"수", u"목", u"금", u"토", u"일"};
    const QDateTime local = when.toLocalTime();
    const int hour = local.time().hour();
    const int dialHour = hour % 12 == 0 ? 12 : hour % 12;
    const QString clockText = QStringLiteral("%1 %2:%3")
                                  .arg(hour < 12 ? QStringLiteral("오전") : QStringLiteral("오후"))
                                  .arg(dialHour)
                                  .arg(local.time().minute(), 2, 10, QChar(u'0'));
    // Calendar days, so a day shortened by a clock change still counts as one.
    const qint64 days = local.date().daysTo(clock.now().toLocalTime().date());
    if (days == 0)
        return QStringLiteral("오늘 ") + clockText;
    if (days == 1)
        return QStringLiteral("어제 ") + clockText;
    // The weekday index stays in range: daysTo gives 0 for an invalid date, which has already
    // returned above, and a valid date's dayOfWeek is 1 to 7.
    const QDate date = local.date();
    return QStringLiteral("%1월 %2일 (%3) %4")
        .arg(date.month())
        .arg(date.day())
        .arg(QStringView(weekdays[date.dayOfWeek() - 1]))
        .arg(clockText);
}

std::optional<QDateTime> callTimeFromFileName(const QString &path, const Clock &clock)
{
    const QString name = lastPathPiece(path);
    const QString subject = parse::regexSubject(name);
    // Times up to a day ahead of the clock are accepted; the limit itself is not.
    const QDateTime latest = clock.now().addSecs(86400);
    // The pattern order outranks the position in the name: a later pattern is tried only when the
    // earlier ones gave no acceptable time.
    for (const QRegularExpression &pattern : _patterns()) {
        QList<QRegularExpressionMatch> matches;
        for (auto it = pattern.globalMatch(subject); it.hasNext();)
            matches.append(it.next());
        // Matches are tried from the end of the name, so the last acceptable one wins and a
        // rejected one gives way to the one before it.
        for (auto m = matches.crbegin(); m != matches.crend(); ++m) {
            std::array<int, 6> parts{};
            for (int i = 0; i < 6; ++i)
                parts[i] = m->capturedView(i + 1).toInt();
            // A year of 24 becomes 2024, while 1999 stays as it is and fails the test for 2000 or
            // later below.
            if (parts[0] < 100)
                parts[0] += 2000;
            const std::optional<QDateTime> time
                = exactLocalDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
            if (time && parts[0] >= 2000 && *time < latest)
                return time;
        }
    }
    return std::nullopt;
}

QDateTime callImportTime(const QString &path, const QDateTime &fallback, const Clock &clock)
{
    return callTimeFromFileName(path, clock).value_or(fallback);
}

} // namespace norvash
