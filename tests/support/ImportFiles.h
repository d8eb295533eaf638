#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <utility>

namespace norvash::test {

// A PC chat export of a conversation with `partner` whose messages, each a
// sender and a text, were all sent at `at`.
inline QByteArray pcChatExport(const QString &partner, const QDateTime &at,
                               const QList<std::pair<QString, QString>> &messages)
{
    static const char *const weekdays[] = {"월", "화", "수", "목", "금", "토", "일"};
    const QDate day = at.date();
    const int hour = at.time().hour();
    const QString time = QStringLiteral("%1 %2:%3")
                             .arg(hour < 12 ? QStringLiteral("오전") : QStringLiteral("오후"))
                             .arg(hour % 12 == 0 ? 12 : hour % 12)
                             .arg(at.time().minute(), 2, 10, QLatin1Char('0'));
    QString text = QStringLiteral("%1 님과 카카오톡 대화\n저장한 날짜 : %2\n\n")
                       .arg(partner, at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    text += QStringLiteral("--------------- %1년 %2월 %3일 %4요일 ---------------\n")
                .arg(day.year())
                .arg(day.month())
                .arg(day.day())
                .arg(QString::fromUtf8(weekdays[day.dayOfWeek() - 1]));
    for (const auto &[sender, message] : messages)
        text += QStringLiteral("[%1] [%2] %3\n").arg(sender, time, message);
    return text.toUtf8();
}

// Three seconds of a tone as a WAV file, made by sox; false when sox failed.
inline bool writeToneCall(const QString &path)
{
    QProcess sox;
    sox.start(QStringLiteral("/usr/bin/sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("1"),
               QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-t"), QStringLiteral("wav"), path,
               QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("440")});
    return sox.waitForFinished(30'000) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

} // namespace norvash::test
