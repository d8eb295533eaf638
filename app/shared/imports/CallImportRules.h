#pragma once

#include "api/CatalogConfig.h"
#include "api/FileTypePolicy.h"
#include "core/Clock.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// The catalogue's call-recording policy; an import needs all of it.
struct CallImportPolicy {
    QList<FileTypePolicy> audioTypes;
    qint64 maxBytes = 0;
    qint64 maxDurationSeconds = 0;
};

// None when the audio policies, "upload" "max_bytes" or "recording"
// "max_duration_seconds" are missing.
std::optional<CallImportPolicy> _callImportPolicy(const CatalogConfig &catalog);

// Every extension of every audio policy.
QSet<QString> _callExtensions(const QList<FileTypePolicy> &policies);
// Each extension to its policy's MIME type; a later policy listing the same
// extension wins.
QHash<QString, QString> _callContentTypes(const QList<FileTypePolicy> &policies);

// The playing time read from the file's own header, in whole seconds rounded
// up; none when it cannot be read.
QCoro::Task<std::optional<qint64>> _callDurationSeconds(QString path);

// Who and when the file name tells (callImportLabel); none as well for a name
// Windows would refuse (reserved characters, longer than 255 characters),
// which no phone's recorder writes.
std::optional<QString> _callLabel(const QString &fileName, const Clock &clock);

} // namespace norvash
