/*
 * Works out from one update state value what the banner and the dialog may show, and keeps the
 * current value in slots that signal differences. Both decisions go through severity(), which
 * reads the last check's result and, for upToDate, the stored versions. A change is made with
 * copyWith, which returns a new value, and takes effect once a slot's set() receives it.
 */
#include "desktop/updates/DesktopUpdateState.h"

namespace norvash {

DesktopUpdateState DesktopUpdateState::copyWith(const DesktopUpdateStateChanges &changes) const
{
    DesktopUpdateState next = *this;
    if (changes.checking)
        next.checking = *changes.checking;
    if (changes.currentVersion)
        next.currentVersion = *changes.currentVersion;
    if (changes.dismissed)
        next.dismissed = *changes.dismissed;
    if (changes.notificationsEnabled)
        next.notificationsEnabled = *changes.notificationsEnabled;
    if (changes.result)
        next.result = *changes.result;
    // Only the outer optional is tested, so one holding an empty inner optional gets through and
    // clears the seen version.
    if (changes.seenDialogVersion)
        next.seenDialogVersion = *changes.seenDialogVersion;
    return next;
}

DesktopUpdateSeverity DesktopUpdateState::severity() const
{
    switch (result) {
    case DesktopUpdateResultType::required:
        return DesktopUpdateSeverity::required;
    case DesktopUpdateResultType::available:
        return DesktopUpdateSeverity::available;
    case DesktopUpdateResultType::upToDate:
        // The stored versions are compared again, because copyWith can replace currentVersion
        // after the check; an upToDate result may therefore still yield available or required. The
        // default state has no info and gives none.
        return info ? updateSeverity(currentVersion, info->latestVersion, info->minSupportedVersion)
                    : DesktopUpdateSeverity::none;
    case DesktopUpdateResultType::configError:
    case DesktopUpdateResultType::networkError:
        return DesktopUpdateSeverity::none;
    }
    return DesktopUpdateSeverity::none;
}

bool DesktopUpdateState::canShowDialog() const
{
    if (!info)
        return false;
    const DesktopUpdateSeverity level = severity();
    return level == DesktopUpdateSeverity::required
           || (notificationsEnabled && level == DesktopUpdateSeverity::available);
}

bool DesktopUpdateState::showsBanner() const
{
    const DesktopUpdateSeverity level = severity();
    if (level == DesktopUpdateSeverity::required)
        return true;
    if (notificationsEnabled && level == DesktopUpdateSeverity::available)
        return !dismissed;
    return false;
}

bool DesktopUpdateState::hasCheckError() const
{
    return result == DesktopUpdateResultType::configError || result == DesktopUpdateResultType::networkError;
}

DesktopUpdateState DesktopUpdateState::withCheckFailure() const
{
    // This asks severity() and not result, so an upToDate state whose versions compare as required
    // is kept too. After the change to networkError severity is none, which hides banner and
    // dialog although info remains.
    if (severity() == DesktopUpdateSeverity::required)
        return *this;
    return copyWith({.result = DesktopUpdateResultType::networkError});
}

bool shouldRequestUpdateDialog(const DesktopUpdateState &state, bool manual, bool mainWindowVisible)
{
    if (!mainWindowVisible || !state.canShowDialog() || !state.info || state.info->latestVersion.isEmpty())
        return false;
    // An empty seenDialogVersion differs from any version, so the first dialog always passes this
    // test.
    return manual || state.seenDialogVersion != state.info->latestVersion;
}

void DesktopUpdateStateSlot::set(DesktopUpdateState value)
{
    if (value == m_value)
        return;
    // The value is stored before the signal, so a receiver that reads value() gets the new one.
    m_value = std::move(value);
    Q_EMIT changed();
}

void DesktopUpdateDialogRequestSlot::set(std::optional<DesktopUpdateDialogRequest> value)
{
    // The sequence takes part in the comparison: a repeated request with the same info but a new
    // sequence still signals.
    if (value == m_value)
        return;
    m_value = std::move(value);
    Q_EMIT changed();
}

} // namespace norvash
