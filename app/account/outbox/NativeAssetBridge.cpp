/*
 * Hands HEIC conversion to an injected channel handler and file opening to the platform shell.
 * Conversion packs its arguments into JSON, awaits the handler and accepts only a non-empty string
 * as the answer. Opening first passes the path through _managedFilePath, and only the canonical
 * path that comes back reaches the shell.
 */
#include "account/outbox/NativeAssetBridge.h"

#include "core/Errors.h"
#include "platform/PlatformShell.h"
#include "stt/NativeM4Bridge.h"

#include <QFileInfo>

namespace norvash {

const QString NativeAssetBridge::channel = QStringLiteral("kr.norvash/assets");

NativeAssetBridge::NativeAssetBridge(QStringList managedFolders, Handler handler, PlatformShell *shell)
    : m_managedFolders(std::move(managedFolders))
    , m_handler(std::move(handler))
    , m_shell(shell)
{
}

QCoro::Task<QString> NativeAssetBridge::convertHeicToJpeg(QString source, QString target, qint64 maxBytes,
                                                          int maxPixelSize)
{
    // Calling an empty std::function would throw std::bad_function_call, so the missing handler is
    // turned into a channel error first.
    if (!m_handler)
        throw NativeChannelException(QStringLiteral("No handler for ") + channel);
    Json arguments = Json::object();
    arguments["source"] = json::toStd(source);
    arguments["target"] = json::toStd(target);
    arguments["maxBytes"] = maxBytes;
    arguments["maxPixelSize"] = maxPixelSize;
    auto call = m_handler(QStringLiteral("convertHeicToJpeg"), std::move(arguments));
    const Json answer = co_await call;
    if (!answer.is_string() || answer.get<std::string>().empty())
        throw StateException(QStringLiteral("HEIC conversion returned no path."));
    co_return json::string(answer);
}

QString NativeAssetBridge::_managedFilePath(const QString &path, const QStringList &folders)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass without the separate
    // isSymLink() test.
    if (info.isSymLink() || !info.isFile())
        return {};
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return {};
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    for (const QString &folder : folders) {
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        // The added slash stops sibling matches: folder "/data/out" accepts "/data/out/a.jpg" but
        // not "/data/outbox/a.jpg". A folder that doesn't exist has an empty canonical path;
        // without the first test its prefix would be a bare "/", which begins every absolute Unix
        // path.
        if (!canonicalFolder.isEmpty() && canonical.startsWith(canonicalFolder + QLatin1Char('/'), sensitivity))
            return canonical;
    }
    return {};
}

QCoro::Task<> NativeAssetBridge::openFile(QString path, QString contentType)
{
    Q_UNUSED(contentType);
    const QString managed = _managedFilePath(path, m_managedFolders);
    if (managed.isEmpty())
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("Only attachment copies of this account are opened."));
    PlatformShell &shell = m_shell ? *m_shell : PlatformShell::current();
    auto open = shell.openFile(managed);
    co_await open;
}

} // namespace norvash
