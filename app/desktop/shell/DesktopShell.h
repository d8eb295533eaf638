#pragma once

#include "account/outbox/PipelineJobEvent.h"
#include "account/repositories/MirrorValue.h"
#include "api/CatalogRecords.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "ui/PageNavigator.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace norvash {

class ConflictStore;
class DemoStore;
class M4CancellationToken;
class RecordQueries;
class RepositorySet;
class SessionCoordinator;
class DesktopSidebar;
class DesktopRuntime;
class DesktopUpdateBanner;

// The numbers beside "오늘" and "기록".
struct SidebarWorkCounts {
    int attentionCount = 0;
    int pendingReviewCount = 0;

    friend bool operator==(const SidebarWorkCounts &, const SidebarWorkCounts &) = default;
};

// What needs the teacher today: the sum of the parts (0 for none).
int desktopTodayAttentionCount(const QList<int> &parts);
// Records waiting for an evidence review.
QCoro::Task<int> desktopPendingReviewCount(const RecordQueries &queries);

// What the shell reads of the signed-in account. The program's values come
// from the session coordinator (forCoordinator); tests hand their own.
struct DesktopShellData {
    // The account's repository set; null without one. The counts follow it.
    std::function<RepositorySet *()> repositories;
    // The counts of the sidebar; fails when one of its queries fails.
    std::function<QCoro::Task<SidebarWorkCounts>()> loadCounts;
    // The row of the table with that id; none without a repository set.
    std::function<QCoro::Task<std::optional<MirrorPayload>>(QString table, QString id)> readRow;
    // The live record with that id, or none.
    std::function<QCoro::Task<std::optional<RecordQueryItem>>(QString recordId)> recordById;
    // Read queries for the record dialogs (the object lives as long as the shell).
    std::function<RecordQueries *()> queries;
    // Writes the pre-session memo of a reservation (none clears it) and asks
    // for a sync; fails without an account.
    std::function<QCoro::Task<>(QString scheduleId, std::optional<QString> text)> savePreMemo;
    // The brief settings of the account's cached catalogue; none without one.
    std::function<std::optional<BriefingConfig>()> briefing;
    // Whether the account's first sync failed, and its retry.
    std::function<bool()> initialSyncFailed;
    std::function<void()> retryInitialSync;
    // Calls `handler` with each job event of the account's recording pipeline
    // while `context` lives; nothing without one.
    std::function<void(QObject *context, std::function<void(const PipelineJobEvent &)> handler)> subscribeJobEvents;
    // Start-up work whose failures are not shown: the saved font size and
    // the pending imports (stopped through the token).
    std::function<void(std::shared_ptr<M4CancellationToken> cancellation)> startBackgroundWork;
    // Notifies on every change of the account (sign-in state, scope, first sync).
    QObject *changeSource = nullptr;
    // Finds the sync-conflict counter once the shell is in its window, when
    // none was handed to it.
    std::function<ConflictStore *(QWidget *shell)> findConflictStore;
    // With the resident runtime the shell shows the update banner and the
    // "new version" dialog; it outlives the shell.
    DesktopRuntime *runtime = nullptr;
    // The selected section's page is left to makeSectionPage: the program's
    // start makes the frame and that page in deliveries of their own.
    bool sectionPageLater = false;

    static DesktopShellData forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

// The frame of the main window once the teacher is signed in and the desktop
// store has loaded: the sidebar of eight sections with the work counts and
// the class card, the first-sync banner and the content column whose root
// page is the selected section's page, with pushed pages (text entry,
// counselling brief) above it. Pages reach it through DesktopShell::of;
// the resident runtime through DesktopNavigationIntent.
class DesktopShell final : public QWidget, public PageNavigator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopShell)

public:
    static constexpr int sidebarWidth = 216;

    enum Section { today = 0, students, records, materials, calendar, timetable, attendance, settings };

    DesktopShell(DesktopShellData data, DemoStore &store, DesktopPageRegistry registry,
                 ConflictStore *conflicts = nullptr, QWidget *parent = nullptr);
    // The program's shell: the coordinator's account.
    DesktopShell(SessionCoordinator &coordinator, DemoStore &store, ConflictStore *conflicts,
                 DesktopPageRegistry registry = DesktopPageRegistry::standard(), QWidget *parent = nullptr);
    ~DesktopShell() override;

    // The shell around `widget`, or null outside it.
    static DesktopShell *of(const QWidget *widget);

    static QString sectionLabel(int index);
    // The materials tool for an output kind ("behavior_draft", …).
    static QString materialsTitleForOutputKind(const std::optional<QString> &kind);

    // --- navigation -------------------------------------------------------------
    QCoro::Task<> select(int index, bool goToRoot = false);
    QCoro::Task<> openRecords(std::optional<DesktopRecordsInitialFilter> filter,
                              std::optional<QString> studentId = std::nullopt);
    QCoro::Task<> openStudent(QString studentId, bool showStudentRecord = false);
    QCoro::Task<> openMaterials(std::optional<QString> title, std::optional<QString> outputId = std::nullopt,
                                std::optional<QString> studentId = std::nullopt);
    // Complete when the pushed page closes.
    QCoro::Task<> openTextCounsel(std::optional<QString> backLabel = std::nullopt, bool consumeDraftContext = false);
    QCoro::Task<> openCounselBrief(QString scheduleId);
    QCoro::Task<> openRecord(QString recordId);
    // The record detail dialog of a store record (with its core record's
    // extraction when it names one); `showMessage` shows its messages.
    // Completes when it closes.
    QCoro::Task<> showRecordDetail(QWidget *context, CounselRecord record, std::function<void(QString)> showMessage);
    // A reservation's detail dialog over the shell's store; completes when it closes.
    QCoro::Task<> showScheduleDetail(QWidget *context, Schedule schedule);
    // Asks the calendar for its reservation dialog on the day; the caller
    // then switches to the calendar.
    void requestReservation(const QDateTime &day);
    // Pushes a page over the section's page (the sidebar stays); completes
    // when popPage takes it off again or the section's navigator is replaced.
    QCoro::Task<> pushPage(QWidget *page) override;
    void popPage(QWidget *page) override;

    // Makes the selected section's page when the content column has none
    // (a shell made with sectionPageLater).
    void makeSectionPage();

    // --- what it shows (for pages and tests) -------------------------------------------
    int selectedIndex() const { return m_selectedIndex; }
    int navigationSerial() const { return m_navigationSerial; }
    int studentOpenSerial() const { return m_studentOpenSerial; }
    const std::optional<QString> &studentToOpen() const { return m_studentToOpen; }
    bool showStudentRecord() const { return m_showStudentRecord; }
    const std::optional<DesktopRecordsInitialFilter> &recordsFilter() const { return m_recordsFilter; }
    const std::optional<QString> &recordsStudentId() const { return m_recordsStudentId; }
    const std::optional<QString> &materialsTitle() const { return m_materialsTitle; }
    const std::optional<QString> &materialsStudentId() const { return m_materialsStudentId; }
    const std::optional<QString> &materialsOutputId() const { return m_materialsOutputId; }
    StudentPtr selectedStudent() const { return m_selectedStudent; }
    // The section's page at the bottom of the content column.
    QWidget *rootPage() const;
    // The page on top (the root page when nothing is pushed).
    QWidget *topPage() const;
    int pushedPageCount() const;
    // Null before the first load and without a repository set; a failed
    // load shows as an error.
    const std::optional<SidebarWorkCounts> &shownCounts() const { return m_counts; }
    bool countsFailed() const { return m_countsFailed; }
    DesktopSidebar *sidebar() const { return m_sidebar; }
    // The desktop store the pages read.
    DemoStore &store() const { return m_store; }
    // The pages and dialogs this shell was built with.
    const DesktopPageRegistry &registry() const { return m_registry; }

    // --- paste and drop (DesktopShellImport.cpp) ------------------------------------------
    // Imports what the clipboard holds: its files, else its picture. Also
    // the all-records page's paste button.
    QCoro::Task<> pasteImage();
    // An import started by paste or drop is running.
    bool isImporting() const { return m_importing; }
    // Files hover over the window.
    bool isDragging() const { return m_dragging; }
    // The overlay shown while dragging, or null.
    QWidget *dropOverlay() const;

public Q_SLOTS:
    // Takes the account's repository set again (the coordinator's change).
    void refreshDependencies();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build();
    void _afterFirstFrame();
    void _attachConflicts(ConflictStore *conflicts);
    void _replaceNavigator(int index);
    QWidget *_page(int index);
    QCoro::Task<> _pushContent(QWidget *page);
    void _popContent(QWidget *page);
    void _showMessage(const QString &text);
    bool _deferWhileLocked();
    void _openSectionIntent();
    void _openRecordIntent();
    void _openOutputIntent();
    void _openScheduleIntent();
    QCoro::Task<> _runScheduleIntent(QString scheduleId, int serial);
    void _onNavigationLockChanged();
    void _refreshSidebarCounts();
    QCoro::Task<> _finishSidebarCountRefresh(int generation, RepositorySet *repositories);
    void _updateSyncBanner();
    void _onJobEvent(const PipelineJobEvent &event);
    QString _currentLabel() const;

    void _setUpImport();
    void _attachDropTarget();
    bool _handlePasteShortcut(QKeyEvent *event);
    bool _handleDragEvent(QEvent *event);
    QCoro::Task<> _importPaths(QStringList paths);
    bool _canAcceptGlobalDrop() const;
    bool _focusIsEditable() const;
    void _showImportMessage(const QString &text);
    std::optional<mobile::Student> _importStudent() const;
    void _setDragging(bool dragging);

    DesktopShellData m_data;
    DemoStore &m_store;
    DesktopPageRegistry m_registry;
    QPointer<ConflictStore> m_conflicts;

    int m_selectedIndex = 0;
    int m_navigationSerial = 0;
    int m_studentOpenSerial = 0;
    std::optional<QString> m_studentToOpen;
    bool m_showStudentRecord = false;
    std::optional<DesktopRecordsInitialFilter> m_recordsFilter;
    std::optional<QString> m_recordsStudentId;
    std::optional<QString> m_materialsTitle;
    std::optional<QString> m_materialsStudentId;
    std::optional<QString> m_materialsOutputId;
    StudentPtr m_selectedStudent;

    RepositorySet *m_countsRepositories = nullptr;
    bool m_countsBound = false;
    int m_countsGeneration = 0;
    std::optional<SidebarWorkCounts> m_counts;
    bool m_countsFailed = false;

    std::shared_ptr<M4CancellationToken> m_importCancellation;
    bool m_firstFrameSeen = false;

    bool m_importing = false;
    bool m_dragging = false;
    QPointer<QWidget> m_dropWindow;
    QPointer<QWidget> m_dropOverlay;

    DesktopSidebar *m_sidebar = nullptr;
    QWidget *m_syncBanner = nullptr;
    DesktopUpdateBanner *m_updateBanner = nullptr;
    QStackedWidget *m_content = nullptr;
    // Each pushed page's completion: pops and navigator replacement finish it.
    struct Pushed;
    QList<std::shared_ptr<Pushed>> m_pushed;
};

} // namespace norvash
