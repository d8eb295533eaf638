#pragma once

#include <QObject>

namespace norvash::mobile {

// The phone shell's selected tab. 0 is the home tab; 2 is never selected.
class MobileNavigationController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MobileNavigationController)

public:
    static constexpr int homeTab = 0;
    static constexpr int unselectableTab = 2;

    explicit MobileNavigationController(int index = homeTab, QObject *parent = nullptr);

    int index() const { return m_index; }
    // Selects the tab and notifies; nothing for tab 2 or the tab already
    // selected.
    void goToTab(int index);

Q_SIGNALS:
    void changed();

private:
    int m_index;
};

} // namespace norvash::mobile
