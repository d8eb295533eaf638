/*
 * Loads the stored voice vector of one account. `loadNow` gets both paths from `_file`, matches
 * the description's checksum against the installed model and only then decodes the vector; each
 * failed step ends in none. `load` wraps the same work as a coroutine.
 */
#include "stt/SttVoiceProfileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>

namespace norvash {

SttVoiceProfileStore::SttVoiceProfileStore(QString accountId, FolderSupplier applicationSupport)
    : m_accountId(std::move(accountId))
    , m_applicationSupport(std::move(applicationSupport))
{
}

// The folder supplier is asked on every call. Dots and separators in the account id are replaced
// too, so it stays a single file name: "a.b/c" becomes "a_b_c".
QString SttVoiceProfileStore::_file(const QString &extension) const
{
    QString name = m_accountId;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return QDir(m_applicationSupport()).filePath(QStringLiteral("stt/voice/") + name + QLatin1Char('.') + extension);
}

// Nothing here suspends, so the files are read on the thread that runs the coroutine.
QCoro::Task<std::optional<QVector<float>>> SttVoiceProfileStore::load(SttInstalledModels installed) const
{
    co_return loadNow(installed);
}

std::optional<QVector<float>> SttVoiceProfileStore::loadNow(const SttInstalledModels &installed) const
{
    try {
        const QString descriptionPath = _file(QStringLiteral("json"));
        const QString vectorPath = _file(QStringLiteral("f32"));
        if (!QFileInfo(descriptionPath).isFile() || !QFileInfo(vectorPath).isFile())
            return std::nullopt;
        const auto model = installed.manifest.file(QStringLiteral("campplus.onnx"));
        if (!model)
            return std::nullopt;
        QFile description(descriptionPath);
        if (!description.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto profile = json::tryParse(description.readAll());
        if (!profile || !profile->is_object())
            return std::nullopt;
        // Vectors from different embedding models cannot be compared, so a profile made with
        // another one is dropped before its vector is read.
        const auto checksum = profile->find("embedding_sha256");
        if (checksum == profile->end() || !checksum->is_string() || json::string(*checksum) != model->sha256)
            return std::nullopt;
        QFile vectorFile(vectorPath);
        if (!vectorFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = vectorFile.readAll();
        // Each value takes 4 bytes: 40 bytes give 10 values, while 42 are refused as incomplete.
        if (bytes.isEmpty() || bytes.size() % 4 != 0)
            return std::nullopt;
        QVector<float> vector(bytes.size() / 4);
        for (qsizetype i = 0; i < vector.size(); ++i) {
            vector[i] = qFromLittleEndian<float>(bytes.constData() + i * 4);
            // No voice compares with a vector that is not a number.
            if (!std::isfinite(vector[i]))
                return std::nullopt;
        }
        return vector;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace norvash
