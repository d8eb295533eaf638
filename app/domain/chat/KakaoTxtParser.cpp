#include "domain/chat/KakaoTxtParser.h"

#include "core/Text.h"
#include "domain/ParseText.h"

#include <QHash>
#include <QRegularExpression>

namespace norvash {

namespace {

struct LinePatterns {
    // "--------------- 2024년 3월 5일 화요일 ---------------"
    QRegularExpression pcDate = text::regex(QStringLiteral(
        "^-+\\s*(\\d{4})년\\s*(\\d{1,2})월\\s*(\\d{1,2})일(?:\\s+\\S요일)?\\s*-+$"));
    // The head of a phone-export line "2024년 3월 5일 오전 9:30, 학부모 : 네"
    // up to the comma; the writer and text after it are split by hand, since
    // the lazy writer group followed by "\s*:" backtracks quadratically over
    // long runs of spaces.
    QRegularExpression mobileHead = text::regex(QStringLiteral(
        "^(\\d{4})년\\s*(\\d{1,2})월\\s*(\\d{1,2})일\\s*(오전|오후)\\s*(\\d{1,2}):(\\d{2}),"));
    // "[김선생] [오후 3:07] 안녕하세요"
    QRegularExpression pcMessage = text::regex(QStringLiteral(
        "^\\[(.+?)\\]\\s*\\[(오전|오후)\\s*(\\d{1,2}):(\\d{2})\\]\\s?(.*)$"));
    QRegularExpression system = text::regex(QStringLiteral(
        "(님이 들어왔습니다|님이 나갔습니다|사진(을)? 보냈습니다|^사진$|^이모티콘$|채팅방 설정|저장한 날짜)"));
    // Dated headers of other export formats.
    QRegularExpression headerLike = text::regex(
        QStringLiteral("^(?:\\d{4}[./년-]\\s*\\d{1,2}[./월-]\\s*\\d{1,2}|\\d{1,2}[./-]\\d{1,2})\\D{0,12}"
                       "(?:오전|오후|AM|PM)?\\s*\\d{1,2}[:시]\\s*\\d{0,2}"),
        QRegularExpression::CaseInsensitiveOption);
};

const LinePatterns &patterns()
{
    static const LinePatterns instance;
    return instance;
}

// The writer and the text after the comma of a phone-export line, split as
// ",\s*(.+?)\s*:\s*(.*)$" would split them: the writer runs to the first
// colon that leaves it at least one character.
struct WriterAndText {
    QStringView writer;
    QStringView text;
};

std::optional<WriterAndText> splitWriterAndText(QStringView tail)
{
    qsizetype begin = 0;
    while (begin < tail.size() && text::isWhiteSpace(tail[begin]))
        ++begin;
    qsizetype colon = begin + 1 < tail.size() ? tail.indexOf(u':', begin + 1) : -1;
    if (colon < 0) {
        // Giving back one leading space lets a colon right after the spaces
        // end a writer made of white space alone.
        if (begin == 0 || begin >= tail.size() || tail[begin] != u':')
            return std::nullopt;
        colon = begin;
        begin -= 1;
    }
    WriterAndText parts;
    parts.writer = tail.mid(begin, colon - begin);
    QStringView rest = tail.mid(colon + 1);
    qsizetype textBegin = 0;
    while (textBegin < rest.size() && text::isWhiteSpace(rest[textBegin]))
        ++textBegin;
    parts.text = rest.mid(textBegin);
    return parts;
}

std::optional<QDate> calendarDay(int year, int month, int day)
{
    // Impossible days (30 February) are not rolled over into another day:
    // a line that names one is not a line of a real export.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

bool startsWithAsciiDigit(QStringView text)
{
    return !text.isEmpty() && text.front() >= u'0' && text.front() <= u'9';
}

QDateTime localMidnight(QDate day)
{
    return QDateTime(day, QTime(0, 0));
}

// The message being read; its text grows while continuation lines arrive,
// so it stays mutable until the next message starts instead of being copied
// per line.
struct PendingMessage {
    QDateTime date;
    QString time;
    QString senderName;
    QString text;
};

} // namespace

QString KakaoTxtParser::_time24(const QString &meridiem, int hour, int minute)
{
    int hour24 = hour % 12;
    if (meridiem == u"오후")
        hour24 += 12;
    return QStringLiteral("%1:%2").arg(hour24, 2, 10, QChar(u'0')).arg(minute, 2, 10, QChar(u'0'));
}

ChatImportResult KakaoTxtParser::parse(const QString &input)
{
    const LinePatterns &p = patterns();
    QString normalised = input;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    std::optional<QDate> currentDate;
    QList<ImportedChatMessage> messages;
    std::optional<PendingMessage> last;
    const auto finishLast = [&] {
        if (!last)
            return;
        messages.append(ImportedChatMessage(std::move(last->date), std::move(last->time), ChatSender::unknown,
                                            std::move(last->senderName), std::move(last->text), true));
        last.reset();
    };
    QStringList warnings;
    QStringList unparsed;
    bool skipping = false;

    // Local midnight asks the time-zone rules each time; a chat spans few
    // days, so each day's midnight is worked out once.
    QHash<QDate, QDateTime> midnights;
    const auto add = [&](QDate date, const QString &meridiem, QStringView hour, QStringView minute,
                         QStringView sender, QStringView text) {
        auto midnight = midnights.constFind(date);
        if (midnight == midnights.constEnd())
            midnight = midnights.insert(date, localMidnight(date));
        finishLast();
        last = PendingMessage{*midnight, _time24(meridiem, hour.toInt(), minute.toInt()),
                                       text::trimView(sender).toString(), parse::trimEnd(text).toString()};
    };

    qsizetype lineStart = 0;
    while (lineStart <= normalised.size()) {
        qsizetype lineEnd = normalised.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = normalised.size();
        const QStringView rawLine = QStringView(normalised).mid(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        const QString line = parse::trimEnd(rawLine).toString();
        const QString trimmed = text::trimView(line).toString();
        const QString lineSubject = parse::regexSubject(line);
        const QString trimmedSubject = parse::regexSubject(trimmed);

        // Each line form has a fixed first character; checking it first spares
        // most lines most pattern runs.
        const bool mayBeDate = trimmed.startsWith(u'-');
        const bool mayBeMobile = startsWithAsciiDigit(line);
        const bool mayBePcMessage = line.startsWith(u'[');

        if (const QRegularExpressionMatch m = mayBeDate ? p.pcDate.match(trimmedSubject) : QRegularExpressionMatch();
            m.hasMatch()) {
            const std::optional<QDate> day
                = calendarDay(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
            if (day) {
                currentDate = day;
                skipping = false;
            } else {
                // Later PC lines would otherwise be filed under the previous day.
                currentDate.reset();
                unparsed.append(trimmed);
                skipping = true;
            }
            continue;
        }
        if (const QRegularExpressionMatch m = mayBeMobile ? p.mobileHead.match(lineSubject) : QRegularExpressionMatch();
            m.hasMatch()) {
            const std::optional<WriterAndText> parts = splitWriterAndText(QStringView(line).mid(m.capturedEnd(0)));
            if (parts) {
                const std::optional<QDate> day
                    = calendarDay(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
                if (day) {
                    currentDate = day;
                    add(*day, m.captured(4), m.capturedView(5), m.capturedView(6), parts->writer, parts->text);
                    skipping = false;
                } else {
                    unparsed.append(trimmed);
                    skipping = true;
                }
                continue;
            }
        }
        if (const QRegularExpressionMatch m
            = mayBePcMessage ? p.pcMessage.match(lineSubject) : QRegularExpressionMatch();
            m.hasMatch()) {
            if (currentDate) {
                add(*currentDate, m.captured(2), m.capturedView(3), m.capturedView(4), parse::captured(line, m, 1),
                    parse::captured(line, m, 5));
                skipping = false;
            } else {
                unparsed.append(trimmed);
                skipping = true;
            }
            continue;
        }
        if (!trimmed.isEmpty()) {
            if (p.system.match(trimmedSubject).hasMatch()) {
                warnings.append(QStringLiteral("시스템 줄을 제외했어요: ") + trimmed);
            } else if (startsWithAsciiDigit(trimmed) && p.headerLike.match(trimmedSubject).hasMatch()) {
                unparsed.append(trimmed);
                skipping = true;
            } else if (!skipping && last) {
                QString &text = last->text;
                if (!text.endsWith(u'\n'))
                    text += u'\n';
                text += line;
            } else {
                unparsed.append(trimmed);
            }
            continue;
        }
        if (!skipping && last && !last->text.isEmpty())
            last->text += u'\n';
    }

    finishLast();
    ChatImportResult result;
    result.messages = std::move(messages);
    if (!unparsed.isEmpty()) {
        warnings.append(QStringLiteral("읽지 못한 줄 %1개가 있어요. 그대로 진행할지 확인해 주세요.").arg(unparsed.size()));
        for (const QString &line : std::as_const(unparsed))
            warnings.append(QStringLiteral("형식을 알 수 없는 줄: ") + line);
    }
    result.warnings = std::move(warnings);
    result.unparsed = std::move(unparsed);
    return result;
}

} // namespace norvash
