#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace norvash {

// The filter the all-records page opens with.
enum class DesktopRecordsInitialFilter { unassigned, pendingReview };

// "DesktopRecordsInitialFilter.unassigned" or "DesktopRecordsInitialFilter.pendingReview".
QString desktopRecordsInitialFilterText(DesktopRecordsInitialFilter filter);

// One process-wide text slot: empty or a text. `changed` fires only when the
// value really changes.
class DesktopNavigationSlot final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNavigationSlot)

public:
    explicit DesktopNavigationSlot(QObject *parent = nullptr) : QObject(parent) { }

    const std::optional<QString> &value() const { return m_value; }
    bool hasValue() const { return m_value.has_value(); }
    void set(std::optional<QString> value);
    void clear() { set(std::nullopt); }

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_value;
};

// The slots through which the resident runtime and pages that cannot reach
// the shell ask it to navigate. Writers set a slot; the shell acts on it and
// empties it. While `navigationLock` holds a text the shell refuses to move
// and shows that text; requests wait in their slots until the lock clears.
// UI thread only.
class DesktopNavigationIntent final {
public:
    DesktopNavigationIntent() = delete;

    static DesktopNavigationSlot &section();
    static DesktopNavigationSlot &recordId();
    static DesktopNavigationSlot &scheduleId();
    static DesktopNavigationSlot &outputId();
    static DesktopNavigationSlot &outputKind();
    static DesktopNavigationSlot &navigationLock();

    // Empties every slot (the lock last).
    static void clearAll();
};

// The text a page holds in `navigationLock` while an AI draft is written.
inline const QString desktopAiDraftLockText =
    QStringLiteral("AI 초안을 작성하는 중이에요. 완료된 뒤에 이동할 수 있어요.");

} // namespace norvash
