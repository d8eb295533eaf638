/*
 * Turns a list of imported chat messages into the two things a saved record needs: its text body
 * and its date and time. Both functions pass over messages that are not included, so a choice made
 * through copyWith() changes the body and may change the time too. List order is taken as chat
 * order; nothing here sorts.
 */
#include "domain/chat/ImportedChatMessage.h"

#include "core/Text.h"
#include "domain/ParseText.h"

namespace norvash {

namespace {

// A part of a time text read as a decimal integer; anything else counts as 0.
int timePart(QStringView part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

QString chatSenderLabel(ChatSender sender)
{
    switch (sender) {
    case ChatSender::teacher:
        return QStringLiteral("교사");
    case ChatSender::parent:
        return QStringLiteral("학부모");
    case ChatSender::other:
        return QStringLiteral("기타");
    case ChatSender::unknown:
        return QStringLiteral("모름");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new sender lacks a label.
    return QStringLiteral("모름");
}

ImportedChatMessage::ImportedChatMessage(std::optional<QDateTime> date, std::optional<QString> time, ChatSender sender,
                                         std::optional<QString> senderName, QString text, bool included)
    : m_date(std::move(date))
    , m_time(std::move(time))
    , m_sender(sender)
    , m_senderName(std::move(senderName))
    , m_text(std::move(text))
    , m_included(included)
{
}

// Tests whether each optional is set, not what it holds, so included = false or an empty text
// still replaces the old value. Date, time and sender name cannot be changed this way.
ImportedChatMessage ImportedChatMessage::copyWith(const ImportedChatMessageChanges &changes) const
{
    ImportedChatMessage copy = *this;
    if (changes.included)
        copy.m_included = *changes.included;
    if (changes.sender)
        copy.m_sender = *changes.sender;
    if (changes.text)
        copy.m_text = *changes.text;
    return copy;
}

QString assembleChatBody(const QList<ImportedChatMessage> &messages)
{
    QString body;
    std::optional<QDate> lastDate;
    for (const ImportedChatMessage &message : messages) {
        if (!message.included())
            continue;
        if (message.date()) {
            const QDate day = message.date()->date();
            // An undated message leaves lastDate alone, so it falls under the day above it and the
            // next message of that day gets no second date line.
            if (!lastDate || *lastDate != day) {
                // The line before already ends in a newline, so one more makes the empty line
                // between days; the first day gets none.
                if (!body.isEmpty())
                    body += u'\n';
                body += QString::number(day.year()) + u"년 " + QString::number(day.month()) + u"월 "
                    + QString::number(day.day()) + u"일\n";
                lastDate = day;
            }
        }
        if (message.time()) {
            const QString time = text::trim(*message.time());
            if (!time.isEmpty())
                body += time + u' ';
        }
        body += chatSenderLabel(message.sender()) + u": " + text::trim(message.text()) + u'\n';
    }
    return parse::trimEnd(body).toString();
}

QDateTime chatOccurredAt(const QList<ImportedChatMessage> &messages, const QDateTime &fallback)
{
    // Walks from the back, so the last dated message in the list decides, even if an earlier one
    // has a later time.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (!it->included() || !it->date())
            continue;
        int hour = 0;
        int minute = 0;
        if (it->time()) {
            const QStringView time(*it->time());
            const qsizetype colon = time.indexOf(u':');
            // Without a colon the whole text is the hour, so "15" gives 15:00; with "15:07:30" the
            // seconds are dropped.
            hour = timePart(colon < 0 ? time : time.first(colon));
            if (colon >= 0) {
                const QStringView rest = time.mid(colon + 1);
                const qsizetype next = rest.indexOf(u':');
                minute = timePart(next < 0 ? rest : rest.first(next));
            }
        }
        // Out-of-range parts roll over into the next day or hour, as date
        // arithmetic does, instead of giving an invalid time.
        const qint64 totalMinutes = qint64(hour) * 60 + minute;
        const qint64 minutesPerDay = 24 * 60;
        // "25:30" is 1530 minutes, so 1 day and 90 minutes: 01:30 on the next day.
        qint64 days = totalMinutes / minutesPerDay;
        qint64 minuteOfDay = totalMinutes % minutesPerDay;
        // Division truncates toward zero, so -30 minutes leaves 0 days and -30; the shift makes it
        // 23:30 on the day before.
        if (minuteOfDay < 0) {
            minuteOfDay += minutesPerDay;
            --days;
        }
        const QDate day = it->date()->date().addDays(days);
        return QDateTime(day, QTime(int(minuteOfDay / 60), int(minuteOfDay % 60)));
    }
    return fallback;
}

} // namespace norvash
