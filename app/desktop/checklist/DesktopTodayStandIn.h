#pragma once

#include "desktop/checklist/DesktopStartChecklist.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace norvash {

class DemoStore;
class M4PendingImportsPanel;

// The "오늘" page until the today dashboard arrives: the page frame with the
// start checklist at its top, whose roster step follows the shell's desktop
// store and which the store's changes refresh, and the pending imports
// "가져온 자료" under it.
class DesktopTodayStandIn final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopTodayStandIn)

public:
    explicit DesktopTodayStandIn(std::optional<DesktopStartChecklistData> data = std::nullopt,
                                 QWidget *parent = nullptr);

    DesktopStartChecklist *checklist() const { return m_checklist; }
    M4PendingImportsPanel *pendingImports() const { return m_pendingImports; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _follow(DemoStore &store);

    DesktopStartChecklist *m_checklist = nullptr;
    M4PendingImportsPanel *m_pendingImports = nullptr;
    QPointer<DemoStore> m_store;
    int m_refreshSerial = 0;
};

} // namespace norvash
