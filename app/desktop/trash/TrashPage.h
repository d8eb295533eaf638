#pragma once

#include "account/repositories/TrashService.h"
#include "desktop/settings/SettingsSubPageFrame.h"
#include "ui/MutationController.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;

namespace norvash {

class DesktopPageFrame;
class SessionCoordinator;

// What one load of the trash page found.
struct TrashPageLoadResult {
    // Days a deleted row can be restored; none until the service's
    // configuration names a usable period.
    std::optional<int> retentionDays;
    QList<TrashEntry> entries;
};

// The settings page's trash: the rows the teacher deleted that this computer
// still keeps, how long they can be restored, and a restore and a permanent
// delete for each. Pushed over the settings section; "설정" leaves it
// (`popRequested`).
class TrashPage final : public QWidget {
    Q_OBJECT
public:
    // `coordinator` may be null: the page then shows the trash as unavailable.
    explicit TrashPage(SessionCoordinator *coordinator, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool hasFailed() const { return m_failed; }
    const std::optional<int> &retentionDays() const { return m_retentionDays; }
    const QList<TrashEntry> &entries() const { return m_entries; }
    bool isActionBusy() const { return m_restoreAction.isBusy() || m_deleteAction.isBusy(); }
    DesktopPageFrame *frame() const { return m_frame.frame(); }

    // Reads the list again (`_load`).
    QCoro::Task<> reload();

    // The second line of an entry: type, students, occurrence day and the
    // day it was deleted, joined by " · ".
    static QString _describe(const TrashEntry &entry);
    // The account's retention period and entries; the empty result without
    // a period or an account.
    static QCoro::Task<TrashPageLoadResult> _loadDefault(SessionCoordinator *coordinator);

Q_SIGNALS:
    void popRequested();

private:
    void _rebuild();
    QWidget *_body();
    QWidget *_entryList();
    QCoro::Task<> _restore(TrashEntry entry);
    QCoro::Task<> _permanentlyDelete(TrashEntry entry);
    void _showMessage(const QString &message);

    SessionCoordinator *m_coordinator;
    QList<TrashEntry> m_entries;
    std::optional<int> m_retentionDays;
    bool m_loading = true;
    bool m_failed = false;
    MutationController m_restoreAction;
    MutationController m_deleteAction;
    SettingsSubPageFrame m_frame;
};

} // namespace norvash
