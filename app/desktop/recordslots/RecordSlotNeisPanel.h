#pragma once

#include "api/RecordSettingsDto.h"
#include "api/RecordSlotDtos.h"
#include "desktop/recordslots/RecordSlotShared.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class Clock;
class DSegmentedControl;
class RecordSlotNeisTable;
class SessionCoordinator;
struct StudentsPageArgs;

// What the plan view is made from.
struct NeisAssessmentPlanArgs {
    QPointer<ApiClient> client;
    QString classId;
    qint64 academicYear = 0;
    QString subjectId;
    int semester = 1;
    std::chrono::milliseconds pollInterval{2000};
    // The clock the plan's extraction polls wait on.
    Clock *clock = nullptr;
};

// What the achievement grid is made from.
struct NeisAchievementGridArgs {
    QPointer<ApiClient> client;
    QString classId;
    QString subjectId;
    int semester = 1;
    // Called whenever the grid gains or loses unsaved changes.
    std::function<void(bool dirty)> onDirtyChanged;
    // Asks the panel for the plan view.
    std::function<void()> onOpenPlan;
};

// The achievement grid on screen and its question before it is left: with
// unsaved changes it asks the teacher, without any it answers true at once.
struct NeisAchievementGrid {
    QWidget *widget = nullptr;
    std::function<QCoro::Task<bool>()> confirmDiscard;
};

// The widgets of the two assessment views; an empty factory leaves an empty area.
struct NeisAssessmentViews {
    std::function<QWidget *(NeisAssessmentPlanArgs)> plan;
    std::function<NeisAchievementGrid(NeisAchievementGridArgs)> grid;
};

struct RecordSlotNeisPanelOptions {
    // The clock the job polls wait on; null: the system clock.
    Clock *clock = nullptr;
    NeisAssessmentViews views;
    // The students page pushed outside the shell; null: StudentsPage over
    // the coordinator and the program's store.
    std::function<QWidget *(StudentsPageArgs)> studentsPage;
};

// The result of one load of the panel.
struct _NeisLoad {
    QString classId;
    RecordSettingsDto settings;
    RecordSlotCatalogDto catalog;
    // Empty while the catalogue needs set-up or no slot is chosen.
    QList<RecordSlotNeisRowDto> rows;
};

// "나이스 입력 준비": one class's school record, one slot and semester at a
// time. The teacher picks the slot, has the AI draft it for the whole class,
// sees every student's row with its bytes and state, copies the confirmed
// texts in number order and exports all rows as a workbook; two more views
// host the assessment plan and the achievement grid of a subject.
//
// Every value comes from the service and is fetched again on each reload;
// the mirror is read only to find the class and a row's student. Each reload
// replaces the panel by a spinner until it is done; only the newest load is
// shown. Answers that come after the panel is gone are dropped, and the
// batch's polls end with it.
class RecordSlotNeisPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordSlotNeisPanel)
public:
    RecordSlotNeisPanel(SessionCoordinator &session, std::optional<QString> studentId,
                        std::chrono::milliseconds pollInterval = std::chrono::milliseconds(2000),
                        RecordSlotNeisPanelOptions options = {}, QWidget *parent = nullptr);
    ~RecordSlotNeisPanel() override;

    // --- what it shows (for tests) ------------------------------------------------
    std::shared_ptr<const _NeisLoad> shownLoad() const { return m_loads.result(); }
    bool isLoading() const { return m_loads.isLoading(); }
    const std::optional<QString> &selectedSlotKey() const { return m_slotKey; }
    qint64 neisSemester() const { return m_neisSemester; }
    const QString &view() const { return m_view; }
    const std::optional<QString> &selectedSubjectId() const { return m_subjectId; }
    int assessmentSemester() const { return m_assessmentSemester; }
    bool gridDirty() const { return m_gridDirty; }
    bool batchRunning() const { return m_batchRunning; }
    RecordSlotNeisTable *table() const { return m_table; }

    // --- the panel's own steps ------------------------------------------------------
    QCoro::Task<std::optional<QString>> _classId();
    QCoro::Task<_NeisLoad> _load();
    void _reload();
    void _selectSlot(const QString &slotKey);
    QCoro::Task<> _changeView(QString view);
    QCoro::Task<bool> _canLeaveMatrix();
    QCoro::Task<> _settings(std::shared_ptr<const _NeisLoad> load);
    QCoro::Task<> _generateBatch(std::shared_ptr<const _NeisLoad> load);
    // Polls one job of a batch: true once it succeeded, false when the panel
    // went first; a job that ended otherwise fails.
    QCoro::Task<bool> _poll(QString jobId);
    QCoro::Task<> _openStudentRow(RecordSlotNeisRowDto row);
    void _copy(const QList<RecordSlotNeisRowDto> &rows);
    QCoro::Task<> _export(std::shared_ptr<const _NeisLoad> load, std::optional<RecordSlotDefinitionDto> definition);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    void _rebuildNow();
    QWidget *_failure();
    QWidget *_setupForm();
    QWidget *_neisView();
    QWidget *_assessmentView();
    QWidget *_viewPicker();
    QWidget *_slotPicker();
    QWidget *_assessmentSelectors();
    QWidget *_assessmentArea();
    // "반 설정", refused while a batch runs.
    QPushButton *_settingsButton();
    // The choice of a subject or semester, applied once the grid may be left.
    QCoro::Task<> _chooseAssessment(std::optional<QString> subjectId, int semester);
    std::optional<RecordSlotDefinitionDto> _selectedDefinition() const;
    Clock &_clock() const;

    QPointer<SessionCoordinator> m_session;
    std::optional<QString> m_studentId;
    std::chrono::milliseconds m_pollInterval;
    RecordSlotNeisPanelOptions m_options;

    RecordSlotLatestLoad<_NeisLoad> m_loads;

    std::optional<QString> m_slotKey;
    qint64 m_neisSemester = 0;
    QString m_view = QStringLiteral("neis");
    std::optional<QString> m_subjectId;
    int m_assessmentSemester = 1;
    // Set once the first catalogue or the teacher has chosen the assessment semester.
    bool m_assessmentSemesterSettled = false;
    bool m_gridDirty = false;
    bool m_batchRunning = false;
    // The achievement grid on screen: the panel's handle on its state.
    QPointer<QWidget> m_grid;
    std::function<QCoro::Task<bool>()> m_gridConfirmDiscard;

    bool m_rebuildPending = false;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    RecordSlotNeisTable *m_table = nullptr;
    // Put back to the current choice when the grid may not be left.
    QPointer<DSegmentedControl> m_viewControl;
    QPointer<DSegmentedControl> m_assessmentSemesterControl;
};

} // namespace norvash
