#pragma once

#include "account/repositories/M2EvidenceView.h"
#include "account/repositories/M3Repository.h"
#include "api/CatalogConfig.h"
#include "api/OutputDtos.h"
#include "desktop/materials/BehaviorDraftViews.h"
#include "desktop/materials/BehaviorFeedbackGrid.h"
#include "desktop/recordslots/BehaviorEvidenceOption.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "ui/DesktopNavigationIntent.h"
#include "domain/followup/AcademicTerm.h"
#include "domain/followup/FollowupModels.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace norvash {

class AppDatabase;
class Clock;
class DemoStore;
class M2Repository;
class M3Repository;
class RepositorySet;
class SessionCoordinator;
class SyncEngine;

// The data of the strengths feedback view.
struct BehaviorFeedbackData {
    std::optional<CatalogConfig> catalog;
    // By number.
    QList<BehaviorStudent> students;
    // One per student, in the same order.
    QList<StudentFeedbackSummary> summaries;
};

// A load the panel started: pending until done, then its value or its failure.
template<typename T>
struct BehaviorPanelLoad {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// The repositories of the current account, made for one use.
struct _BehaviorRepositories {
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RepositorySet> repositories;
    std::shared_ptr<SyncEngine> syncEngine;
    std::unique_ptr<M2Repository> m2;
    std::unique_ptr<M3Repository> m3;
    ~_BehaviorRepositories();
};

// The panel's mode for a materials tool: "행동특성 초안" draft, "나이스 입력
// 준비" neis, "강점과 성장 피드백" feedback; none for any other tool.
std::optional<QString> behaviorMaterialsMode(const std::optional<QString> &title);

struct BehaviorMaterialsPanelOptions {
    // Today's term and the date pickers' today; null: the system clock.
    Clock *clock = nullptr;
    // The dialogs the panel opens; none: the shell's registry, or the
    // standard one outside a shell.
    std::optional<DesktopPageRegistry> registry;
    // The class's NEIS panel shown with record slots on; null: RecordSlotNeisPanel.
    std::function<QWidget *(SessionCoordinator &session, std::optional<QString> studentId,
                            std::chrono::milliseconds pollInterval)>
        recordSlotNeisPanel;
    // Shows the records section with the filter for the student; none: the
    // shell's, when the panel has one.
    std::function<void(DesktopRecordsInitialFilter filter, QString studentId)> openRecords;
    // The store whose change notices reload the shown feedback; null: the program's store.
    DemoStore *store = nullptr;
};

// The behaviour materials of the materials page: the teacher's period and
// display name, the roster and the students chosen for drafts, and three
// views of the same data (behaviour drafts, NEIS input rows and the
// strengths feedback grid), with a single draft opened in the behaviour
// draft editor. With the service's record slots on, the draft and NEIS
// modes belong to the class's NEIS panel and only the feedback view is
// this panel's own.
//
// Each view loads when it is first shown and keeps its data until the next
// refresh, which reloads only the shown view. A change notice of the store
// (a sync, an edit elsewhere) reloads the feedback grid, which keeps its
// rows on screen until the newest reload has its answer. The repositories are made
// afresh from the session's current account at each use. Answers that come
// after the panel is gone change and show nothing.
class BehaviorMaterialsPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BehaviorMaterialsPanel)

public:
    static constexpr std::chrono::milliseconds neisPollInterval{2000};

    BehaviorMaterialsPanel(SessionCoordinator &session, std::optional<QString> studentId, QString mode,
                           std::optional<QString> initialOutputId = std::nullopt,
                           BehaviorMaterialsPanelOptions options = {}, QWidget *parent = nullptr);
    ~BehaviorMaterialsPanel() override;

    // --- state (for tests and the draft and NEIS views) -----------------------------
    const QString &view() const { return _view; }
    const AcademicTerm &term() const { return _term; }
    QDate from() const { return _from; }
    QDate to() const { return _to; }
    QString label() const;
    // Insertion order.
    const QStringList &selectedStudentIds() const { return _selectedStudentIds; }
    bool selectionInitialized() const { return _selectionInitialized; }
    int refreshCount() const { return _refreshCount; }
    // The roster by number; empty until read (and after a failed read).
    QList<BehaviorStudent> roster() const;
    bool rosterLoaded() const { return _studentsFuture && _studentsFuture->done; }
    // The shown feedback load, or null.
    std::shared_ptr<const BehaviorPanelLoad<BehaviorFeedbackData>> feedbackLoad() const { return _feedbackFuture; }
    std::shared_ptr<const BehaviorPanelLoad<QList<OutputSummaryDto>>> draftsLoad() const { return _draftsFuture; }
    std::shared_ptr<const BehaviorPanelLoad<QList<NeisOutputRowDto>>> neisLoad() const { return _neisFuture; }
    // The grid on screen, or null.
    BehaviorFeedbackTable *feedbackTable() const { return m_table; }
    // The latest progress per student, in the order each first appeared.
    const QList<BehaviorBatchProgress> &batchProgress() const { return _batchProgress; }
    bool creating() const { return _creating; }

    // --- the panel's steps ----------------------------------------------------------------
    bool _slotsEnabled() const;
    // None without an account's database and repositories.
    std::shared_ptr<_BehaviorRepositories> _repositories() const;
    void _ensureViewLoaded();
    QCoro::Task<BehaviorFeedbackData> _loadFeedback();
    void _selectView(const QString &view);
    void _refreshFeedback();
    QCoro::Task<> _open(QString outputId);
    QCoro::Task<QList<BehaviorEvidenceOption>> _eligibleEvidence(OutputDto output);
    QCoro::Task<> _openEvidence(QString evidenceId);
    QCoro::Task<> _openRecord(QString recordId);
    void _openFeedbackStudent(const BehaviorStudent &student);
    void _setTerm(const AcademicTerm &term);
    // `start`: the start date, else the end date.
    QCoro::Task<> _pickDate(bool start);

    // The draft and NEIS views.
    QWidget *_draft(const QList<BehaviorStudent> &roster);
    void _create();
    // Creates drafts of the students in the given order and follows their
    // jobs; a failure shows its message, any other goes on to the program's
    // error reporting.
    QCoro::Task<> _createStudents(QStringList studentIds);
    QWidget *_progressRow(const BehaviorBatchProgress &progress, const QList<BehaviorStudent> &roster);
    QWidget *_draftList(const QList<BehaviorStudent> &roster);
    QWidget *_neis();
    // The copy and open buttons of the table's row.
    void _neisRow(BehaviorNeisTable *table, int row, const NeisOutputRowDto &neisRow);
    QCoro::Task<> _export(QList<NeisOutputRowDto> rows);
    // Whether the service can be reached for a creation.
    bool _online() const;

    // The reviewed items dated from `from` 00:00 up to but excluding the
    // day after `to`; an open side has no bound.
    static QList<BehaviorEvidenceOption> _eligibleOf(const QList<M2EvidenceView> &evidence, std::optional<QDate> from,
                                                     std::optional<QDate> to);

private:
    void _startStudents();
    // The store changed: the feedback view, once loaded, reads again.
    void _storeChanged();
    // Keeps the progress under its student, in place when the student has one.
    void _storeProgress(const BehaviorBatchProgress &progress);
    void _openPendingReview(const QString &studentId);
    void _noneStudentsToDraft(const QList<NeisOutputRowDto> &rows);
    QWidget *_scrolling(QWidget *view);
    // The roster's first result makes the selection, once.
    void _studentsArrived();
    void _rebuild();
    void _rebuildNow();
    QWidget *_viewChips();
    QWidget *_periodControls();
    QPushButton *_termChip(const QString &text, const AcademicTerm &term, const QString &objectName);
    void _updatePeriodControls();
    QWidget *_feedback();
    DesktopPageRegistry _registry() const;
    Clock &_clock() const;
    template<typename T>
    void _watch(std::shared_ptr<BehaviorPanelLoad<T>> load, QCoro::Task<T> task);

    QPointer<SessionCoordinator> m_session;
    std::optional<QString> m_studentId;
    QString m_mode;
    std::optional<QString> m_initialOutputId;
    BehaviorMaterialsPanelOptions m_options;

    QString _view;
    AcademicTerm _term;
    QDate _from;
    QDate _to;
    QLineEdit *_label = nullptr;
    std::shared_ptr<BehaviorPanelLoad<QList<BehaviorStudent>>> _studentsFuture;
    QStringList _selectedStudentIds;
    std::shared_ptr<BehaviorPanelLoad<BehaviorFeedbackData>> _feedbackFuture;
    // The newest reload after a store change, shown once done; an older one is dropped.
    std::shared_ptr<BehaviorPanelLoad<BehaviorFeedbackData>> _feedbackReload;
    std::shared_ptr<BehaviorPanelLoad<QList<OutputSummaryDto>>> _draftsFuture;
    std::shared_ptr<BehaviorPanelLoad<QList<NeisOutputRowDto>>> _neisFuture;
    std::optional<QList<OutputSummaryDto>> _lastDrafts;
    std::optional<QList<NeisOutputRowDto>> _lastNeisRows;
    QList<BehaviorBatchProgress> _batchProgress;
    bool _creating = false;
    bool m_wasOnline = false;
    bool _selectionInitialized = false;
    int _refreshCount = 0;

    bool m_rebuildPending = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_chips = nullptr;
    QWidget *m_period = nullptr;
    QWidget *m_content = nullptr;
    QPushButton *m_thisTerm = nullptr;
    QPushButton *m_lastTerm = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_endButton = nullptr;
    QPointer<BehaviorFeedbackTable> m_table;
};

} // namespace norvash
