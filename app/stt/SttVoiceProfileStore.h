#pragma once

#include "stt/SttModelStore.h"

#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

// The enrolled teacher's voice of one account: "stt/voice/<account>.json"
// names the sha256 of the embedding model that made the vector, and
// "<account>.f32" holds the vector as little-endian 32-bit reals. Read only;
// the program never writes a voice profile.
class SttVoiceProfileStore {
public:
    using FolderSupplier = std::function<QString()>;

    // `applicationSupport` gives the application-support directory.
    SttVoiceProfileStore(QString accountId, FolderSupplier applicationSupport);

    // The teacher's vector when the profile names the installed
    // "campplus.onnx" and the vector file holds whole, finite values; none
    // otherwise. Never throws.
    QCoro::Task<std::optional<QVector<float>>> load(SttInstalledModels installed) const;
    std::optional<QVector<float>> loadNow(const SttInstalledModels &installed) const;

    // The profile file with that extension ("json" or "f32"); characters of
    // the account id outside [A-Za-z0-9_-] become "_".
    QString _file(const QString &extension) const;

private:
    QString m_accountId;
    FolderSupplier m_applicationSupport;
};

} // namespace norvash
