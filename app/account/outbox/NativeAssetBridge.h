#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

class PlatformShell;

// The attachment outbox's reach into native code: HEIC photo conversion over
// the channel "kr.norvash/assets", and opening a managed copy with the
// system's program for it.
class NativeAssetBridge {
public:
    static const QString channel;

    // Answers one method call of the channel (method, arguments) with its
    // result; a failure is thrown. The desktop host installs none.
    using Handler = std::function<QCoro::Task<Json>(QString method, Json arguments)>;

    // `managedFolders`: the only folders whose files openFile opens. A null
    // shell: PlatformShell::current() at the time of the call.
    explicit NativeAssetBridge(QStringList managedFolders = {}, Handler handler = {}, PlatformShell *shell = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QStringList &managedFolders() const { return m_managedFolders; }

    // Calls "convertHeicToJpeg" with "source", "target", "maxBytes" and
    // "maxPixelSize" and gives the written path. NativeChannelException when
    // no handler answers; StateException "HEIC conversion returned no path."
    // for an answer without one; the handler's own failure otherwise.
    QCoro::Task<QString> convertHeicToJpeg(QString source, QString target, qint64 maxBytes, int maxPixelSize);

    // Opens the file through the platform shell and completes when the
    // program started for it has ended. Only a regular file (not a link)
    // whose canonical path lies inside one of the managed folders is opened;
    // anything else fails with ArgumentException before anything starts. The
    // content type plays no part.
    QCoro::Task<> openFile(QString path, QString contentType = {});

    // The canonical path of `path` when it names a regular file, not a link,
    // inside one of `folders`; empty otherwise.
    static QString _managedFilePath(const QString &path, const QStringList &folders);

private:
    QStringList m_managedFolders;
    Handler m_handler;
    PlatformShell *m_shell;
};

} // namespace norvash
