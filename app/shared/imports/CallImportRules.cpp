/*
 * Checks and derives what a call import needs to know before it starts: the limits taken from the
 * catalogue, the lookups by file extension, the playing time and the label. The functions share no
 * state, and a missing or unusable input comes back as none instead of an error.
 */
#include "shared/imports/CallImportRules.h"

#include "domain/AudioDurationParser.h"
#include "domain/calls/CallRecordingFilename.h"

namespace norvash {

namespace {

constexpr qsizetype kCallNameMaxLength = 255;

// The length counts UTF-16 code units, so a character outside the basic plane counts twice.
// Control characters below 0x20 are refused along with the reserved ones.
bool callNameIsPortable(const QString &name)
{
    if (name.isEmpty() || name.size() > kCallNameMaxLength)
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    return true;
}

} // namespace

std::optional<CallImportPolicy> _callImportPolicy(const CatalogConfig &catalog)
{
    // Each optional is tested before it is dereferenced, so the order matters. A limit below 1
    // counts as missing.
    if (!catalog.uploadAudioTypes || catalog.uploadAudioTypes->isEmpty() || !catalog.uploadMaxBytes
        || *catalog.uploadMaxBytes < 1 || !catalog.recordingMaxDurationSeconds
        || *catalog.recordingMaxDurationSeconds < 1)
        return std::nullopt;
    return CallImportPolicy{*catalog.uploadAudioTypes, *catalog.uploadMaxBytes, *catalog.recordingMaxDurationSeconds};
}

QSet<QString> _callExtensions(const QList<FileTypePolicy> &policies)
{
    QSet<QString> extensions;
    for (const FileTypePolicy &policy : policies)
        for (const QString &extension : policy.extensions())
            extensions.insert(extension);
    return extensions;
}

QHash<QString, QString> _callContentTypes(const QList<FileTypePolicy> &policies)
{
    QHash<QString, QString> types;
    for (const FileTypePolicy &policy : policies)
        for (const QString &extension : policy.extensions())
            types.insert(extension, policy.mime());
    return types;
}

QCoro::Task<std::optional<qint64>> _callDurationSeconds(QString path)
{
    auto parse = AudioDurationParser::parse(std::move(path));
    const std::optional<std::chrono::milliseconds> duration = co_await std::move(parse);
    if (!duration || duration->count() < 0)
        co_return std::nullopt;
    // Rounds up: 61000 ms gives 61, 61001 ms gives 62, and 0 ms stays 0.
    co_return (duration->count() + 999) / 1000;
}

std::optional<QString> _callLabel(const QString &fileName, const Clock &clock)
{
    if (!callNameIsPortable(fileName))
        return std::nullopt;
    return callImportLabel(fileName, clock);
}

} // namespace norvash
