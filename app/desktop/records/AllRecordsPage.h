#pragma once

#include "core/Clock.h"
#include "data/RecordQueries.h"
#include "data/RecordQueryItems.h"
#include "desktop/records/AllRecordsRules.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "desktop/textentry/TextEntryPage.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/imports/M4ImportKind.h"
#include "shared/imports/M4ImportLauncher.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace norvash {

class AllRecordsListModel;
class AllRecordsListView;
class AppDatabase;
class DemoStore;
class RecordFilterBar;
class RepositorySet;
class SessionCoordinator;
enum class AllRecordsAction;

// The services the all-records page reaches. `forCoordinator` fills the
// program's; tests replace the pages and dialogs it opens.
struct AllRecordsPageDeps {
    SessionCoordinator *coordinator = nullptr;
    // Null: the process-wide store.
    DemoStore *store = nullptr;
    // Times the search's commit; null: the system clock.
    Clock *clock = nullptr;
    // Sees each statement of the page's record queries.
    RecordQueries::StatementObserver statementObserver;

    // The pushed text entry page; null: TextEntryPage over the coordinator and the store.
    std::function<QWidget *(TextEntryPageOptions)> textEntryPage;
    // The import of outside material; null: M4ImportLauncher::start.
    std::function<QCoro::Task<bool>(QWidget *context, M4ImportKind kind, M4ImportStart start)> startImport;
    // The paste button; null: the surrounding shell's paste.
    std::function<QCoro::Task<>(QWidget *context)> pasteImage;

    static AllRecordsPageDeps forCoordinator(SessionCoordinator &coordinator, DemoStore &store);
};

// The desktop section "기록": every record of the account, newest first and
// grouped by day, with the search, the view, period and kind filters, and
// the actions on a record (open, attach a student, cancel a phone relay) and
// on the page (write, import, paste). Lists are memoised per filter set and
// data revision; the list on screen always belongs to the current filters.
class AllRecordsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AllRecordsPage)

public:
    static constexpr std::chrono::milliseconds searchDelay{220};
    static constexpr int shortWindowHeight = 600;
    static constexpr int pickerListHeight = 380;

    AllRecordsPage(AllRecordsPageDeps deps, DesktopRecordsPageArgs args = {}, QWidget *parent = nullptr);
    ~AllRecordsPage() override;

    // --- what it shows (for tests and benchmarks) ----------------------------------
    const AllRecordsFilters &filters() const { return m_filters; }
    int revision() const { return m_revision; }
    int memoSize() const { return int(m_memo.size()); }
    AllRecordsListModel *listModel() const { return m_model; }
    AllRecordsListView *listView() const { return m_list; }
    // The items of the list on screen.
    QList<RecordQueryItem> shownItems() const;
    // "list", "loading", "empty", "error" or "noStore".
    QString listState() const;
    bool isShortLayout() const { return m_shortLayout; }
    // The numbers on "학생 미지정" and "검토 대기" (0 while loading or failed).
    int unassignedBadge() const;
    int pendingReviewBadge() const;

    // --- the page's own steps ---------------------------------------------------------
    void _setPeriod(RecordsPeriod period);
    void _togglePendingReview();
    void _toggleUnassigned();
    void _showAllRecords();
    void _clearStudent();
    void _setKind(std::optional<RecordKind> kind);
    void _searchChanged(const QString &text);
    void _clearSearch();
    void _commitSearch();
    void _dataChanged();
    QCoro::Task<> _pickCustomPeriod();
    void _clearCustomPeriod();

    QCoro::Task<> _openRecord(RecordQueryItem item);
    QCoro::Task<> _attachStudent(RecordQueryItem item);
    QCoro::Task<> _cancelPhoneRelay(RecordQueryItem item);
    QCoro::Task<> _showWriteChoices();
    QCoro::Task<> _showImportChoices();
    QCoro::Task<> _paste();
    std::optional<QString> _savedCounselBody(const RecordQueryItem &item) const;

    // The account's queries; null without a coordinator, scope or repository set.
    std::shared_ptr<RecordQueries> _queries();
    RepositorySet *_repositories() const;
    bool _recordNoEnabled() const;
    QDate _today() const;
    std::optional<RecordsDayRange> _periodRange() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Load;
    struct Count;

    void _rebuild();
    void _rebuildFilters();
    void _rebuildKindBar();
    void _fitFilterHosts();
    void _refreshList();
    void _showLoad(const std::shared_ptr<Load> &load);
    void _filtersChanged();
    std::shared_ptr<Load> _cachedLoad(const std::shared_ptr<RecordQueries> &queries);
    std::shared_ptr<Count> _count(std::shared_ptr<Count> &slot, bool unassigned);
    QWidget *_filterGroup(const QString &label, QWidget *controls, int labelHeight = 32);
    QWidget *_chipLine(QList<QWidget *> chips);
    QList<QWidget *> _viewChips();
    QList<QWidget *> _periodChips();
    void _runAction(int row, AllRecordsAction action);
    CoreRecordCardOptions _cardOptions(const RecordQueryItem &item) const;

    AllRecordsPageDeps m_deps;
    DemoStore &m_store;
    Clock &m_clock;
    std::unique_ptr<Timer> m_debounce;

    AllRecordsFilters m_filters;
    int m_revision = 0;
    QHash<QString, std::shared_ptr<Load>> m_memo;
    std::shared_ptr<Count> m_unassignedCount;
    std::shared_ptr<Count> m_pendingCount;

    std::shared_ptr<RecordQueries> m_queries;
    AppDatabase *m_queriesDatabase = nullptr;

    // The filters (without the revision) and the load of the list on screen.
    QString m_shownTuple;
    std::shared_ptr<Load> m_shownLoad;
    bool m_shortLayout = false;
    bool m_builtShort = false;
    bool m_filtersBuilt = false;

    QLineEdit *m_search = nullptr;
    QAction *m_searchClear = nullptr;
    QVBoxLayout *m_filtersHost = nullptr;
    QPointer<QWidget> m_filtersBox;
    QVBoxLayout *m_kindHost = nullptr;
    QPointer<QWidget> m_kindBox;
    QStackedWidget *m_area = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_noStore = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_summaryPrefix = nullptr;
    QLabel *m_summaryCount = nullptr;
    QStackedWidget *m_listOrEmpty = nullptr;
    QVBoxLayout *m_emptyHost = nullptr;
    QPointer<QWidget> m_empty;
    AllRecordsListModel *m_model = nullptr;
    AllRecordsListView *m_list = nullptr;
    QPointer<QWidget> m_window;
};

} // namespace norvash
