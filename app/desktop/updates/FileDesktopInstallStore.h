#pragma once

#include "core/Json.h"
#include "core/SerialQueue.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

// What the installation remembers across accounts and restarts, in
// "desktop_install.json" directly in the application-support folder: one JSON
// object whose "notified_update_versions" lists, sorted, the versions already
// announced by toast. Keys it does not know survive every rewrite. The file is
// read once, at first use; writes run one after another in call order.
class FileDesktopInstallStore final {
public:
    static inline const QString fileName = QStringLiteral("desktop_install.json");

    using FolderProvider = std::function<QString()>;
    explicit FileDesktopInstallStore(FolderProvider applicationSupport);
    ~FileDesktopInstallStore();

    // A copy the caller may change freely. Throws FormatException when the
    // key holds something other than an array.
    QCoro::Task<QSet<QString>> notifiedUpdateVersions();
    // Completes once the file is written and flushed; a failure throws and
    // leaves what is remembered unchanged.
    QCoro::Task<> setNotifiedUpdateVersions(QSet<QString> versions);

private:
    struct State;
    static const Json &_object(State &state);
    QCoro::Task<> _writeKey(std::string key, Json value);

    std::shared_ptr<State> m_state;
    SerialQueue m_writes;
};

} // namespace norvash
