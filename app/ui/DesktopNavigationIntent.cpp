/*
 * Keeps navigation requests in process-wide text slots that signal when their content changes.
 * Each named accessor stands for a fixed index into one shared array, and clearAll relies on that
 * numbering.
 */
#include "ui/DesktopNavigationIntent.h"

namespace norvash {

QString desktopRecordsInitialFilterText(DesktopRecordsInitialFilter filter)
{
    switch (filter) {
    case DesktopRecordsInitialFilter::unassigned:
        return QStringLiteral("DesktopRecordsInitialFilter.unassigned");
    case DesktopRecordsInitialFilter::pendingReview:
        return QStringLiteral("DesktopRecordsInitialFilter.pendingReview");
    }
    return {};
}

void DesktopNavigationSlot::set(std::optional<QString> value)
{
    if (value == m_value)
        return;
    // Stored before the signal, so a listener that reads value() sees the new text. Clearing an
    // empty slot returns above and signals nothing.
    m_value = std::move(value);
    Q_EMIT changed();
}

namespace {

// The slots are created together on the first call. The index is not checked and must be 0 to 5.
DesktopNavigationSlot &slotAt(int index)
{
    // Never freed: the slots live as long as the process.
    static DesktopNavigationSlot *const slots[6] = {new DesktopNavigationSlot, new DesktopNavigationSlot,
                                                    new DesktopNavigationSlot, new DesktopNavigationSlot,
                                                    new DesktopNavigationSlot, new DesktopNavigationSlot};
    return *slots[index];
}

} // namespace

DesktopNavigationSlot &DesktopNavigationIntent::section() { return slotAt(0); }
DesktopNavigationSlot &DesktopNavigationIntent::recordId() { return slotAt(1); }
DesktopNavigationSlot &DesktopNavigationIntent::scheduleId() { return slotAt(2); }
DesktopNavigationSlot &DesktopNavigationIntent::outputId() { return slotAt(3); }
DesktopNavigationSlot &DesktopNavigationIntent::outputKind() { return slotAt(4); }
DesktopNavigationSlot &DesktopNavigationIntent::navigationLock() { return slotAt(5); }

void DesktopNavigationIntent::clearAll()
{
    // Indexes 0 to 4 are the requests. Emptying them before the lock means that a listener woken
    // by the lock finds none of them still waiting.
    for (int i = 0; i < 5; ++i)
        slotAt(i).clear();
    navigationLock().clear();
}

} // namespace norvash
