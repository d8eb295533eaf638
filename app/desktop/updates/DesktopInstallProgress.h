#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace norvash {

enum class DesktopInstallPhase { idle, downloading, launching, failed };

// Where an installation from inside the program stands, as the banner and
// the required-update gate show it. Immutable.
struct DesktopInstallProgress {
    DesktopInstallPhase phase = DesktopInstallPhase::idle;
    // From 0 to 1 while downloading; absent when the server gave no size.
    std::optional<double> progress;
    // The Korean sentence of a failure.
    std::optional<QString> message;

    bool isActive() const
    {
        return phase == DesktopInstallPhase::downloading || phase == DesktopInstallPhase::launching;
    }

    friend bool operator==(const DesktopInstallProgress &, const DesktopInstallProgress &) = default;
};

// A failed installation step with the Korean message to show.
class DesktopInstallException : public std::exception {
public:
    explicit DesktopInstallException(QString message)
        : m_message(std::move(message))
        , m_text(m_message.toStdString())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_message;
    std::string m_text;
};

// The runtime's install progress; `changed` fires when a new value differs.
class DesktopInstallProgressSlot final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopInstallProgressSlot)

public:
    explicit DesktopInstallProgressSlot(QObject *parent = nullptr) : QObject(parent) { }

    const DesktopInstallProgress &value() const { return m_value; }
    void set(DesktopInstallProgress value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    DesktopInstallProgress m_value;
};

} // namespace norvash
