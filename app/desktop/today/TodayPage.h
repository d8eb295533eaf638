#pragma once

#include "account/store/DemoStore.h"
#include "core/Json.h"
#include "desktop/assist/DesktopCounselAssistRepository.h"
#include "desktop/checklist/DesktopStartChecklist.h"
#include "desktop/today/DesktopAttentionLoad.h"
#include "desktop/today/DesktopTodayFocusCard.h"
#include "desktop/today/TodayTodoForm.h"
#include "desktop/today/TodayTodosCard.h"
#include "ui/DesktopWidgets.h"
#include "ui/MutationController.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace norvash {

class ApiClient;
class AppDatabase;
class DesktopPageFrame;
class DesktopShell;
class M4PendingImportsPanel;
class RepositorySet;
class SessionCoordinator;
class SyncEngine;
class TodayCounselAssistCards;
class TodayTodoUndoHolder;
class TodayTodosManager;

// What the today page reads of the open account. The program's values come
// from the session coordinator (forCoordinator); tests hand their own.
struct TodayPageData {
    // The account's repository set, null without an account; a different
    // one means another account.
    std::function<RepositorySet *()> repositories;
    std::function<std::shared_ptr<AppDatabase>()> database;
    // Null: the attention numbers that need the service's client stay empty.
    std::function<ApiClient *()> client;
    std::function<SyncEngine *()> syncEngine;
    // The scope's server configuration map (a JSON object); none without a scope.
    std::function<std::optional<Json>()> appConfig;
    // Keeps the account's objects alive while a load runs; may be empty.
    std::function<std::shared_ptr<const void>()> keepAlive;
    // Notifies (a `changed()` signal) on every change of the account.
    QObject *changeSource = nullptr;
    // The start checklist's own reads; none: the checklist finds the
    // program's account itself.
    std::optional<DesktopStartChecklistData> checklist;

    static TodayPageData forCoordinator(SessionCoordinator &coordinator);
};

// What one row of the recent records shows of its record.
struct RecentRecordRow {
    QString id;
    // "이름 · 주제"
    QString title;
    // The day and where the record came from.
    QString detail;
    // Confirmed: its document exists.
    bool hasDocument = false;

    static RecentRecordRow of(const CounselRecord &record);
    friend bool operator==(const RecentRecordRow &, const RecentRecordRow &) = default;
};

// The home page "오늘": the attention strip, then beside each other the day's
// work (pending imports, the start checklist, today's counselling, the
// counsel assist cards, the to-dos, the recent records) and a right column
// (today's periods and the month). Everything comes from the desktop store
// and the account's repositories; every tap leads to another page or dialog.
// The to-dos change through the page's two mutation controllers: one for
// every change, one only for undoing a deletion, so that an undo is never
// refused while another change runs.
class TodayPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayPage)

public:
    enum class LoadState { none, pending, done, failed };
    // The values "reminder.unrecorded_lookback_days",
    // "reminder.followup_memo_minutes" and
    // "reminder.unrecorded_match_lead_minutes" of the configuration (null
    // when missing).
    using AssistSignature = std::array<Json, 3>;

    // `data` none: the program's account, found when the page is first
    // shown. `store` null: the shell's store, else the program's.
    explicit TodayPage(std::optional<TodayPageData> data = std::nullopt, DemoStore *store = nullptr,
                       QWidget *parent = nullptr);
    ~TodayPage() override;

    // The badge of a promise due on `due`, seen on `today`.
    struct DueBadge {
        QString label;
        desktop::DBadgeVariant variant;
    };
    static DueBadge promiseDueBadge(const QDateTime &due, const QDate &today);
    // The badge of a student whose last strength record was at `last` (none: never).
    static DueBadge strengthGapBadge(const std::optional<QDateTime> &last, const QDate &today);
    static AssistSignature assistConfigSignatureFor(const std::optional<Json> &config);

    DesktopPageFrame *frame() const { return m_frame; }
    DesktopStartChecklist *checklist() const { return m_checklist; }
    M4PendingImportsPanel *pendingImports() const { return m_pendingImports; }
    // The strip on screen.
    DesktopTodayFocusCard *focusCard() const { return m_focusCard; }
    // Null while no assist data is shown.
    TodayCounselAssistCards *assistCards() const { return m_assistCards; }
    // The column beside the day's work: today's periods and the month.
    QWidget *rightColumn() const { return m_rightColumn; }
    TodayTodosCard *todosCard() const;
    // The body of the open "할 일 관리", or null.
    TodayTodosManager *todoManager() const;
    // Whether a to-do change, or the undo of a deletion, runs.
    bool isTodoBusy() const { return m_action.isBusy(); }
    bool isTodoUndoBusy() const { return m_undoAction.isBusy(); }
    QDate today() const { return m_today; }

    LoadState attentionState() const { return m_attentionState; }
    LoadState assistState() const { return m_assistState; }
    // How many attention and assist loads and assist repositories were
    // started and made.
    int attentionLoadCount() const { return m_attentionLoads; }
    int assistLoadCount() const { return m_assistLoads; }
    int assistRepositoryCount() const { return m_assistRepositories; }
    // The attention numbers on screen.
    const std::optional<DesktopAttentionData> &attention() const { return m_attentionShown; }

public Q_SLOTS:
    // Looks at the account again: another repository set starts the
    // attention load, another set or configuration the assist load.
    void refreshDependencies();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _start();
    DemoStore &_store() const { return *m_store; }
    DesktopShell *_shell() const;
    RepositorySet *_repositories() const;
    std::shared_ptr<const void> _keepAlive() const;
    void _onStore();
    void _refreshAttention();
    void _refreshAssist();
    void _loadAttention();
    void _loadAssist();
    QCoro::Task<> _runAttention(int generation, DesktopAttentionSources sources, QStringList studentIds,
                                QDateTime now);
    QCoro::Task<> _runAssist(int generation, std::shared_ptr<DesktopCounselAssistRepository> repository,
                             Json config, QDateTime now, std::shared_ptr<const void> keepAlive,
                             std::shared_ptr<const DemoStoreRows> storeRows);

    void _build();
    // `keepSameRows`: rows that would show what they show now are kept.
    void _buildRecent(bool keepSameRows = false);
    void _header();
    void _attentionSection();
    void _focusCard(QList<DesktopAttentionItem> items);
    QList<SchedulePtr> _todaySchedules() const;
    QWidget *_section(const QString &title, QWidget *card, const QString &key);
    QWidget *_counselCard();
    QWidget *_recentCard();
    void _assistSections();
    void _openPreparation(const SchedulePtr &schedule);
    void _writeSchedule(const Schedule &schedule);
    void _writeUnrecorded(const UnrecordedScheduleInput &input);
    void _openTextCounsel(bool consumeDraftContext);
    void _openStrengthGapStudents(QList<StudentFeedbackSummary> summaries);
    void _openPromiseStudents(QList<M3PromiseItem> items);
    void _snack(const QString &text);

    // The right column.
    QWidget *_rightColumn();
    QWidget *_timetableCard();
    QWidget *_miniCalendar();
    void _openCalendarOn(const QDate &date);

    // The to-dos.
    QWidget *_todosSection();
    TodayTodosCard *_todosCard();
    // Toggling and editing, as the card's and the dialog's rows ask for them.
    TodayTodoActions _todoRowActions();
    // Runs a change of the store's to-dos on one of the two controllers.
    QCoro::Task<bool> _runTodoChange(MutationController &controller,
                                     std::function<QCoro::Task<>(DemoStore &)> change);
    void _toggleTodo(const Todo &todo);
    QCoro::Task<> _manageTodosDialog();
    QCoro::Task<> _addTodoDialog();
    QCoro::Task<> _editTodoDialog(Todo todo);
    QCoro::Task<std::optional<_TodoFormResult>> _todoFormDialog(QString title, QString initialTitle = QString(),
                                                                std::optional<QDateTime> initialDue = std::nullopt,
                                                                bool initialRepeat = false, bool allowDelete = false);
    // Without an undo holder the undo is offered as a transient message; a
    // holder that has gone with its dialog gets nothing.
    QCoro::Task<> _deleteTodoWithUndo(Todo todo,
                                      std::optional<QPointer<TodayTodoUndoHolder>> undo = std::nullopt);
    QCoro::Task<> _undoTodo(Todo todo, int position);
    void _onTodoBusy();

    std::optional<TodayPageData> m_data;
    QPointer<DemoStore> m_store;
    bool m_started = false;
    QDate m_today;

    // The attention load.
    bool m_attentionBound = false;
    RepositorySet *m_attentionRepositories = nullptr;
    int m_attentionGeneration = 0;
    LoadState m_attentionState = LoadState::none;
    std::optional<DesktopAttentionData> m_attentionShown;
    bool m_attentionFailed = false;
    int m_attentionLoads = 0;

    // The assist repository and its load.
    bool m_assistBound = false;
    RepositorySet *m_assistRepositorySet = nullptr;
    AssistSignature m_assistSignature;
    std::shared_ptr<DesktopCounselAssistRepository> m_assistRepository;
    int m_assistGeneration = 0;
    LoadState m_assistState = LoadState::none;
    std::shared_ptr<const TodayCounselAssistData> m_assistShown;
    int m_assistLoads = 0;
    int m_assistRepositories = 0;

    DesktopPageFrame *m_frame = nullptr;
    QWidget *m_attentionHolder = nullptr;
    DesktopTodayFocusCard *m_focusCard = nullptr;
    M4PendingImportsPanel *m_pendingImports = nullptr;
    DesktopStartChecklist *m_checklist = nullptr;
    QWidget *m_counselHolder = nullptr;
    QWidget *m_assistHolder = nullptr;
    TodayCounselAssistCards *m_assistCards = nullptr;
    QWidget *m_todosHolder = nullptr;
    QPointer<TodayTodosCard> m_todosCard;
    QPointer<QPushButton> m_todosManage;
    QPointer<TodayTodosManager> m_todoManager;
    QPointer<QPushButton> m_todoManagerAdd;
    QWidget *m_recentHolder = nullptr;
    // The recent records as last read from the store, and what their rows show.
    QList<CounselRecordPtr> m_recentRecords;
    QList<RecentRecordRow> m_recentRows;
    bool m_recentBuilt = false;
    QWidget *m_rightColumn = nullptr;
    MutationController m_action;
    MutationController m_undoAction;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvash
