/*
 * Turns launch at login on by writing an autostart file and off by deleting it. Nothing is cached:
 * isEnabled() reads the file anew, so changes made outside the program show up. Reading and
 * writing both rely on execValue(), so the two must agree on its exact text.
 */
#include "platform/linux/XdgLaunchAtLogin.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace norvash {

namespace {

const QString kFileName = QStringLiteral("norvash.desktop");

// The value of `key` in the [Desktop Entry] group, none when absent.
std::optional<QString> entryValue(const QString &text, const QString &key)
{
    bool inEntry = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches matching off, so an Exec line in an action's group
            // is not taken for the main one.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The whole trimmed key must match, so "TryExec" does not pass for "Exec".
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        // The value starts after the first equals sign, so later ones stay in it; the first
        // matching line wins.
        return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace

XdgLaunchAtLogin::XdgLaunchAtLogin(QString executablePath, QString configHome)
    : m_executablePath(std::move(executablePath))
    , m_configHome(std::move(configHome))
{
}

QString XdgLaunchAtLogin::entryPath() const
{
    QString home = m_configHome;
    // A variable that is set but empty counts as unset and falls through to ~/.config.
    if (home.isEmpty())
        home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty())
        home = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(home).filePath(QStringLiteral("autostart/") + kFileName);
}

QString XdgLaunchAtLogin::execValue(const QString &executablePath)
{
    // Inside a quoted argument: backslash, double quote, backquote and dollar
    // take a backslash; then the string rule doubles every backslash, and a
    // percent sign is written twice so that it is no field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Must follow the loop, so that the backslashes added there are doubled too: a$b becomes a\$b
    // and then a\\$b, and a single backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QStringLiteral("\" --autostart");
}

bool XdgLaunchAtLogin::isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // Hidden=true marks an entry as deleted in the desktop entry format, even though the file is
    // there.
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true"))
        return false;
    // Compares the escaped text as stored. A missing Exec line, or one for an executable at
    // another path, reads as off; enabling again rewrites it.
    return entryValue(text, QStringLiteral("Exec")) == execValue(m_executablePath);
}

void XdgLaunchAtLogin::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        // A file that is already gone counts as success.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw StateException(QStringLiteral("Cannot remove the autostart entry ") + path);
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw StateException(QStringLiteral("Cannot create the autostart folder for ") + path);
    // The text goes to a temporary file that replaces the entry only on commit, so a failure
    // leaves an existing entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateException(QStringLiteral("Cannot write the autostart entry ") + path + QStringLiteral(": ")
                             + file.errorString());
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=노르바시\n"
                                        "Exec=")
        + execValue(m_executablePath) + QStringLiteral("\nTerminal=false\n");
    // A write error is remembered by QSaveFile and makes commit() fail, so the check there covers
    // it.
    file.write(text.toUtf8());
    if (!file.commit())
        throw StateException(QStringLiteral("Cannot write the autostart entry ") + path + QStringLiteral(": ")
                             + file.errorString());
}

} // namespace norvash
