#pragma once

#include "support/TestPaths.h"
#include "support/CoroTest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>

namespace norvash::test {

// The development service's own program on a free port. Its console lines
// are collected as they come; the first one names the address.
class DevServiceProcess {
public:
    explicit DevServiceProcess(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                m_lines.append(QString::fromUtf8(m_pending.left(end)));
                m_pending.remove(0, end + 1);
            }
        });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(norvash::test::builtProgram(QStringLiteral("norvash-dev-service")), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    }

    ~DevServiceProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The address the service listens on (an announced release is printed
    // before it), or "" when it did not come.
    QString baseUrl()
    {
        static const QRegularExpression listening(QStringLiteral("^norvash-dev-service listening on (http://\\S+)$"));
        QString address;
        waitUntil([this, &address] {
            for (const QString &line : m_lines)
                if (const auto match = listening.match(line); match.hasMatch()) {
                    address = match.captured(1);
                    return true;
                }
            return false;
        }, std::chrono::seconds(20));
        return address;
    }

    // The value after "<prefix> <email>: " of the newest such line that came
    // after `seen` lines; "" when none arrives in time.
    QString valueAfter(const QString &prefix, const QString &email, qsizetype seen = 0)
    {
        const QString head = prefix + QLatin1Char(' ') + email + QStringLiteral(": ");
        QString value;
        waitUntil([&] {
            for (qsizetype i = m_lines.size() - 1; i >= seen; --i)
                if (m_lines.at(i).startsWith(head)) {
                    value = m_lines.at(i).mid(head.size());
                    return true;
                }
            return false;
        }, std::chrono::seconds(10));
        return value;
    }

    qsizetype lineCount() const { return m_lines.size(); }
    bool hasLineStartingWith(const QString &head) const
    {
        return std::any_of(m_lines.cbegin(), m_lines.cend(), [&head](const QString &line) { return line.startsWith(head); });
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

} // namespace norvash::test
