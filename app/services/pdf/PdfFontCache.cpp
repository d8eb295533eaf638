/*
 * Loads the two font files into the cache's slots through coroutines, handing the blocking disk
 * read to the global thread pool. fill() builds a path from one process-wide folder setting,
 * awaits the read and then stores the bytes. setFolder() affects later reads only: bytes already
 * held stay until clear().
 */
#include "services/pdf/PdfFontCache.h"

#include "account/sync/WorkerTasks.h"
#include "core/Errors.h"
#include "domain/FileSha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

namespace norvash {

namespace {

QString &fontFolder()
{
    static QString folder;
    return folder;
}

QString fontPath(const QString &fileName)
{
    const QString &folder = fontFolder();
    const QString base = folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts") : folder;
    return base + QLatin1Char('/') + fileName;
}

QCoro::Task<QByteArray> readWhole(QString path)
{
    auto read = syncwork::run(
        [path]() -> QByteArray {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw FileReadException(QStringLiteral("Cannot read asset ") + path + QStringLiteral(": ") + file.errorString());
            // readAll() returns what it got even after a failure, so error() is checked before the
            // bytes count as the whole file.
            QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw FileReadException(QStringLiteral("Cannot read asset ") + path + QStringLiteral(": ") + file.errorString());
            return bytes;
        },
        QThreadPool::globalInstance());
    QByteArray bytes = co_await read;
    co_return bytes;
}

} // namespace

QCoro::Task<> PdfFontCache::fill()
{
    if (m_regular.isEmpty()) {
        // The path is built here, before the read is handed over, so the pool thread works on its
        // own copy and does not touch the folder setting.
        auto read = readWhole(fontPath(QStringLiteral("Pretendard-Regular.ttf")));
        QByteArray bytes = co_await read;
        m_regular = std::move(bytes);
    }
    if (m_bold.isEmpty()) {
        auto read = readWhole(fontPath(QStringLiteral("Pretendard-Bold.ttf")));
        QByteArray bytes = co_await read;
        m_bold = std::move(bytes);
    }
}

void PdfFontCache::clear()
{
    m_regular.clear();
    m_bold.clear();
}

void PdfFontCache::setFolder(const QString &folder)
{
    fontFolder() = folder;
}

} // namespace norvash
