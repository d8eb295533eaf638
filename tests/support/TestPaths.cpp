/*
 * Finds files for tests by starting from the folder of the running executable. Built programs and
 * the screenshot folder are derived from that folder alone, while checkout folders also need the
 * recorded paths, which are read on first use and kept for the life of the process. A missing
 * record ends the process with a message instead of handing out a wrong path.
 */
#include "TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <cstdlib>

namespace norvash::test {
namespace {

QString programFolder()
{
    // Read before a QCoreApplication exists too (values of file scope).
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // The entry is a symbolic link, so its canonical path is the folder of the real executable,
    // not /proc/self.
    if (self.exists())
        return self.canonicalPath();
    return QCoreApplication::applicationDirPath();
}

const QHash<QString, QString> &recordedPaths()
{
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> read;
        const QString name = QDir(programFolder()).filePath(QStringLiteral("norvash-test-paths.txt"));
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "cannot read %s: configure the build again\n", qPrintable(name));
            std::abort();
        }
        while (!file.atEnd()) {
            // The last character is cut unread as the newline, so the file's final line needs one
            // too.
            const QString line = QString::fromUtf8(file.readLine()).chopped(1);
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // Only the first equals sign separates: "tests=/a=b" gives the key "tests" and the
            // value "/a=b". Lines without a key are skipped, and a repeated key keeps its last
            // value.
            if (equals > 0)
                read.insert(line.left(equals), line.mid(equals + 1));
        }
        return read;
    }();
    return paths;
}

QString recorded(const char *key)
{
    const QString value = recordedPaths().value(QString::fromLatin1(key));
    // An absent key and an empty value look the same here, and both abort.
    if (value.isEmpty()) {
        std::fprintf(stderr, "norvash-test-paths.txt names no %s: configure the build again\n", key);
        std::abort();
    }
    return value;
}

} // namespace

QString builtProgram(const QString &name)
{
    return QDir(programFolder()).filePath(name);
}

QString screensDir()
{
    return QDir::cleanPath(programFolder() + QStringLiteral("/../screens"));
}

QString testSourceDir(const QString &relative)
{
    return QDir(recorded("tests")).filePath(relative);
}

QString thirdPartyDir(const QString &relative)
{
    return QDir(recorded("third_party")).filePath(relative);
}

QString fontDir()
{
    return thirdPartyDir(QStringLiteral("pretendard/package/dist/public/static/alternative"));
}

QString vadModelDir()
{
    return thirdPartyDir(QStringLiteral("vad-web/package/dist"));
}

} // namespace norvash::test
