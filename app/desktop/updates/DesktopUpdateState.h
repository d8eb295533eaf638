#pragma once

#include "desktop/updates/DesktopUpdateInfo.h"

#include <QObject>
#include <QString>

#include <optional>

namespace norvash {

struct DesktopUpdateState;

// The fields copyWith may replace; each left empty keeps its value.
struct DesktopUpdateStateChanges {
    std::optional<bool> checking;
    std::optional<QString> currentVersion;
    std::optional<bool> dismissed;
    std::optional<bool> notificationsEnabled;
    std::optional<DesktopUpdateResultType> result;
    // Set to replace the seen version (none clears it).
    std::optional<std::optional<QString>> seenDialogVersion;
};

// What the program knows of updates, as the banner, dialog, gate and settings
// page read it. Immutable: every change makes a new value.
struct DesktopUpdateState {
    // The running version, as compared.
    QString currentVersion;
    // The feed of the last completed check.
    std::optional<DesktopUpdateInfo> info;
    // The teacher closed the banner for this latest version.
    bool dismissed = false;
    bool checking = false;
    // The update-notification preference.
    bool notificationsEnabled = true;
    // The latest version whose dialog was last shown.
    std::optional<QString> seenDialogVersion;
    DesktopUpdateResultType result = DesktopUpdateResultType::upToDate;

    // Only a completed check changes the info: it builds a whole new state.
    DesktopUpdateState copyWith(const DesktopUpdateStateChanges &changes) const;

    DesktopUpdateSeverity severity() const;
    // Info present, and required, or available with notifications on.
    bool canShowDialog() const;
    // Required always; available with notifications on unless dismissed.
    bool showsBanner() const;
    bool hasCheckError() const;
    // A failed check: required stays as it is (a failure never lifts the
    // gate); anything else turns into networkError, info kept.
    DesktopUpdateState withCheckFailure() const;

    friend bool operator==(const DesktopUpdateState &, const DesktopUpdateState &) = default;
};

// One request for the "new version" dialog; the sequence tells requests apart.
struct DesktopUpdateDialogRequest {
    int sequence = 0;
    DesktopUpdateInfo info;

    friend bool operator==(const DesktopUpdateDialogRequest &, const DesktopUpdateDialogRequest &) = default;
};

// Whether a check or the opened main window should ask for the dialog: only
// with the main window visible, a dialog the state may show and a latest
// version; a manual request repeats a version already seen.
bool shouldRequestUpdateDialog(const DesktopUpdateState &state, bool manual, bool mainWindowVisible);

// The runtime's update state; `changed` fires when a new value differs.
class DesktopUpdateStateSlot final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopUpdateStateSlot)

public:
    explicit DesktopUpdateStateSlot(QObject *parent = nullptr) : QObject(parent) { }

    const DesktopUpdateState &value() const { return m_value; }
    void set(DesktopUpdateState value);

Q_SIGNALS:
    void changed();

private:
    DesktopUpdateState m_value;
};

// The latest dialog request, none at start; the dialog host watches it.
class DesktopUpdateDialogRequestSlot final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopUpdateDialogRequestSlot)

public:
    explicit DesktopUpdateDialogRequestSlot(QObject *parent = nullptr) : QObject(parent) { }

    const std::optional<DesktopUpdateDialogRequest> &value() const { return m_value; }
    void set(std::optional<DesktopUpdateDialogRequest> value);

Q_SIGNALS:
    void changed();

private:
    std::optional<DesktopUpdateDialogRequest> m_value;
};

} // namespace norvash
