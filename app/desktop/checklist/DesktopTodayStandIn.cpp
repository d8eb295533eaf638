/*
 * Builds the today page as one scrolling column, the start checklist above the pending imports,
 * and ties the checklist to a student store. The store is chosen when the page is shown, not in
 * the constructor, because the shell is looked up from the widget itself. From then on a store
 * change updates the roster step and hands the checklist a new reload marker.
 */
#include "desktop/checklist/DesktopTodayStandIn.h"

#include "account/store/DemoStore.h"
#include "desktop/shell/DesktopShell.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "ui/DesktopPageFrame.h"

#include <QVBoxLayout>

namespace norvash {

DesktopTodayStandIn::DesktopTodayStandIn(std::optional<DesktopStartChecklistData> data, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-page-stand-in"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_checklist = new DesktopStartChecklist(false, m_refreshSerial, std::move(data), body);
    column->addWidget(m_checklist);
    column->addSpacing(16);
    m_pendingImports = new M4PendingImportsPanel(body);
    column->addWidget(m_pendingImports);
    column->addStretch(1);

    DesktopPageFrameOptions options;
    options.scrollable = true;
    options.padding = QMargins(28, 8, 28, 24);
    auto *frame = new DesktopPageFrame(QStringLiteral("오늘"), body, std::move(options), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
}

void DesktopTodayStandIn::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows stop here, so the store's signal is not connected a second time.
    if (m_store)
        return;
    DesktopShell *shell = DesktopShell::of(this);
    _follow(shell ? shell->store() : DemoStore::instance());
}

void DesktopTodayStandIn::_follow(DemoStore &store)
{
    m_store = &store;
    m_checklist->setRosterDone(!store.students().isEmpty());
    connect(&store, &DemoStore::changed, this, [this] {
        if (!m_store)
            return;
        m_checklist->setRosterDone(!m_store->students().isEmpty());
        // The checklist was built with serial 0, so the first change passes 1 and counts as new.
        m_checklist->setRefreshValue(++m_refreshSerial);
    });
}

} // namespace norvash
