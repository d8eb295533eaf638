#pragma once

#include "core/Errors.h"

#include <QString>

namespace norvash {

// The attachment outbox refused a file under the service's file policy. The
// code is one of "config_missing", "source_missing", "file_too_large",
// "conversion_failed" and "type_not_allowed"; the message is the Korean
// sentence the teacher sees.
class AssetPolicyException : public Exception {
public:
    AssetPolicyException(QString code, QString message);

    const QString &code() const noexcept { return m_code; }

    static AssetPolicyException configMissing();
    static AssetPolicyException sourceMissing();
    // `maxFileMb`: the policy's limit in MB, named in the message.
    static AssetPolicyException fileTooLarge(qint64 maxFileMb);
    static AssetPolicyException conversionFailed();
    static AssetPolicyException typeNotAllowed();

private:
    QString m_code;
};

} // namespace norvash
