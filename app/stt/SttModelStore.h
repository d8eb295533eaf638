#pragma once

#include "stt/SttModelManifest.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

// A verified installed model set: its version folder and manifest.
struct SttInstalledModels {
    QString directory;
    SttModelManifest manifest;

    QString filePath(const QString &name) const;
};

// The speech models in the application-support folder ("models/stt"): an
// "installed.json" naming the version, and one folder per version with its
// "manifest.json" and model files. The program only reads them; they are put
// in place from outside. Its one write is adding the file list to an older
// "installed.json" that lacks it.
class SttModelStore {
public:
    using RootSupplier = std::function<QString()>;

    // `root` gives the "models/stt" folder; by default under the
    // application-support directory.
    explicit SttModelStore(RootSupplier root = &SttModelStore::_defaultRoot);

    // The installed set when "installed.json", the manifest and every listed
    // file (present, exact size) agree; none otherwise. Never throws.
    QCoro::Task<std::optional<SttInstalledModels>> installed() const;
    // The same check, blocking.
    std::optional<SttInstalledModels> installedNow() const;

    static QString _defaultRoot();

private:
    RootSupplier m_root;
};

} // namespace norvash
