/*
 * Builds the records page: a search field, chips for view, period and kind, and below them an area
 * that shows a spinner, a message or the list grouped by day. Changes to the filters or the data
 * end in _rebuild, which renews the controls and has _refreshList look up the load for the current
 * filters. Loads run as detached coroutines, are shared through a memo and report back to
 * _refreshList. User actions are coroutines as well; those that use the page after a wait hold it
 * by QPointer and check it first.
 */
#include "desktop/records/AllRecordsPage.h"

#include "shared/records/RecordPresentation.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/ObservationMemoService.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/sync/WorkerTasks.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/records/StudentPickerModal.h"
#include "domain/RecordLabels.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentsAddRecordChoice.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "shared/records/RecordFilterBar.h"
#include "shared/records/ObservationMemoDialog.h"
#include "ui/CircularSpinner.h"
#include "ui/DConfirm.h"
#include "ui/DModal.h"
#include "ui/DPickers.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace norvash {

namespace {

// Makes one of the buttons at the head of the page. The helper may return the push button itself
// or a wrapper around one, so the icon goes to whichever QPushButton is found; with none found,
// the button is returned without an icon. `context` is used just for the unfilled kind.
QWidget *recordsHeaderButton(QWidget *context, const QString &name, const QString &label, const QIcon &icon,
                             bool filled, std::function<void()> onPressed)
{
    QWidget *button = filled ? dFilledButton(label, std::move(onPressed))
                             : dAssistiveButton(context, label, true, std::move(onPressed));
    button->setObjectName(name);
    auto *inner = qobject_cast<QPushButton *>(button);
    if (!inner)
        inner = button->findChild<QPushButton *>();
    if (inner) {
        // The wrapper keeps the plain name and the button inside gets a suffix, so the two can be
        // told apart in a lookup: "desktop-record-paste" holds "desktop-record-paste-button".
        if (inner != button)
            inner->setObjectName(name + QStringLiteral("-button"));
        inner->setIcon(icon);
        inner->setIconSize(QSize(16, 16));
    }
    return button;
}

// A list ready to show: the items that pass the filters and their rows.
struct RecordsListed {
    QList<RecordQueryItem> items;
    QList<AllRecordsRow> rows;
};

// The list of the filters: the query they ask for, combined with the pending
// review list for a search, then the filters that hold for every query and
// the grouping by day. The filtering and grouping of thousands of items runs
// on a worker, so the UI thread only receives the finished list.
QCoro::Task<RecordsListed> recordsQuery(std::shared_ptr<RecordQueries> queries, AllRecordsFilters filters,
                                        std::optional<RecordsDayRange> range, bool includeRecordNo, QDate today)
{
    // This is a coroutine, so its arguments are taken by value: they live in its frame and outlast
    // the caller, and the shared pointer keeps the queries alive even if the page drops them while
    // a query runs.
    QList<RecordQueryItem> items;
    // One query runs for the base list. The filters it does not cover are applied afterwards in
    // recordsPostFilter, so a case here may return more items than the page shows.
    switch (recordsQueryFor(filters)) {
    case RecordsQuery::search: {
        auto searching = queries->searchRecords(filters.search, includeRecordNo);
        items = co_await std::move(searching);
        break;
    }
    case RecordsQuery::unassigned: {
        auto listing = queries->unassignedRecords();
        items = co_await std::move(listing);
        break;
    }
    case RecordsQuery::pendingEvidenceForStudent: {
        // The student is dereferenced without a check, so recordsQueryFor must choose this case
        // only when a student is set.
        auto listing = queries->pendingEvidenceRecordsForStudent(*filters.studentId);
        items = co_await std::move(listing);
        break;
    }
    case RecordsQuery::pendingEvidence: {
        auto listing = queries->pendingEvidenceRecords();
        items = co_await std::move(listing);
        break;
    }
    case RecordsQuery::all: {
        // This is the one query that receives the kind as an argument.
        auto listing = queries->allRecords(queryKindsFor(filters.kind));
        items = co_await std::move(listing);
        break;
    }
    }
    // No set means that the pending list was not asked for; a set that is present but empty means
    // that it was, and that nothing is pending. The two must stay distinct for recordsPostFilter.
    std::optional<QSet<QString>> pendingIds;
    if (recordsNeedsPendingIds(filters)) {
        auto listing = queries->pendingEvidenceRecords();
        const QList<RecordQueryItem> pending = co_await std::move(listing);
        pendingIds.emplace();
        for (const RecordQueryItem &item : pending)
            pendingIds->insert(item.id);
    }
    // The job owns its data: the list, the filters and the ids are moved in, the range and the day
    // are copied. It touches neither the page nor the store, which is why `today` is worked out by
    // the caller and handed over. `filters` must not be read after this point.
    auto listing = syncwork::run(
        [items = std::move(items), filters = std::move(filters), pendingIds = std::move(pendingIds), range, today] {
            RecordsListed listed;
            listed.items = recordsPostFilter(items, filters, pendingIds, range);
            // Grouped once here, never while painting.
            listed.rows = recordsGroupedRows(listed.items, today);
            return listed;
        });
    co_return co_await std::move(listing);
}

// Gives the number behind a chip's badge. Unassigned records have a count query of their own; for
// the pending ones the list is loaded and measured, so three pending items give 3.
QCoro::Task<qint64> recordsCountQuery(std::shared_ptr<RecordQueries> queries, bool unassigned)
{
    if (unassigned) {
        auto counting = queries->unassignedRecordCount();
        const qint64 count = co_await std::move(counting);
        co_return count;
    }
    auto listing = queries->pendingEvidenceRecords();
    const QList<RecordQueryItem> pending = co_await std::move(listing);
    co_return qint64(pending.size());
}

// Runs the task and hands its value, or none when it failed, to `done`.
template<typename T>
QCoro::Task<> recordsSettle(QCoro::Task<T> task, QString label, std::function<void(std::optional<T>)> done)
{
    std::optional<T> value;
    // A failure is logged and turned into an empty value, so the caller learns of both outcomes in
    // one callback and has no exception to handle.
    try {
        value = co_await std::move(task);
    } catch (...) {
        logHandledError(label, std::current_exception(), QString());
    }
    // Called once, after either outcome, and outside the try, so that an exception thrown by the
    // callback is not taken for a failure of the task.
    done(std::move(value));
}

// Runs the step after the current event: a chip's tap rebuilds the row of
// chips it sits in.
void recordsAfterEvent(QObject *context, std::function<void()> step)
{
    // A queued call is tied to its context: if that object is destroyed before the event loop gets
    // to the step, Qt drops the call, so the step may capture the page as a plain pointer.
    QMetaObject::invokeMethod(context, std::move(step), Qt::QueuedConnection);
}

} // namespace

// The state of one list query, shared by the memo, the page's shown load and the callback that
// fills it in. `failed` and the lists mean something only once `done` is true; until then the
// query is still running.
struct AllRecordsPage::Load {
    bool done = false;
    bool failed = false;
    QList<RecordQueryItem> items;
    QList<AllRecordsRow> rows;
};

// The state of one badge query, kept in the page's slot for that badge. After a failure `value`
// stays 0 and `failed` tells it apart from a true count of nothing.
struct AllRecordsPage::Count {
    bool done = false;
    bool failed = false;
    qint64 value = 0;
};

// Fills in the two objects that the page works with and leaves the other members at their
// defaults. Only addresses are passed on, so the caller keeps ownership, and the store must
// outlive the page, which goes on using it by reference.
AllRecordsPageDeps AllRecordsPageDeps::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    AllRecordsPageDeps deps;
    deps.coordinator = &coordinator;
    deps.store = &store;
    return deps;
}

// Builds the widgets once; later changes swap the contents of the hosts and stacks made here. The
// store and the clock are chosen from m_deps, falling back to the shared store and the system
// clock, so m_deps has to be initialized before them, which the member order in the class decides.
AllRecordsPage::AllRecordsPage(AllRecordsPageDeps deps, DesktopRecordsPageArgs args, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_store(m_deps.store ? *m_deps.store : DemoStore::instance())
    , m_clock(m_deps.clock ? *m_deps.clock : Clock::system())
{
    setObjectName(QStringLiteral("desktop-records-page"));
    // A navigation request brings up a new page, so the inputs are read once.
    if (args.filter) {
        // Both flags are compared with the same value, so at most one of them can start as true.
        // The toggles keep to the same rule.
        m_filters.unassignedOnly = *args.filter == DesktopRecordsInitialFilter::unassigned;
        m_filters.pendingReviewOnly = *args.filter == DesktopRecordsInitialFilter::pendingReview;
    }
    // The student is independent of the two view flags and can be combined with either, or with
    // neither.
    m_filters.studentId = args.studentId;

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("desktop-records-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("desktop-record-search"));
    m_search->setFixedWidth(420);
    m_search->setMinimumHeight(40);
    m_search->addAction(dSearchFieldIcon(), QLineEdit::LeadingPosition);
    m_searchClear = m_search->addAction(kitClearFieldIcon(), QLineEdit::TrailingPosition);
    m_searchClear->setObjectName(QStringLiteral("desktop-record-search-clear"));
    m_searchClear->setToolTip(QStringLiteral("검색어 지우기"));
    // Hidden while the field is empty; _searchChanged, _clearSearch and _rebuild keep it in step
    // with the text.
    m_searchClear->setVisible(false);
    connect(m_searchClear, &QAction::triggered, this, &AllRecordsPage::_clearSearch);
    // textEdited fires for the user's typing but not for changes made in code, so clearing the
    // field from _clearSearch does not start the delay again.
    connect(m_search, &QLineEdit::textEdited, this, &AllRecordsPage::_searchChanged);
    column->addWidget(new MacSelectAllShortcut(m_search), 0, Qt::AlignLeft);

    // The chips are thrown away and rebuilt often, so they sit in a lasting host. The host keeps
    // their place in the column, and _fitFilterHosts sets its height.
    auto *filtersHost = new QWidget;
    m_filtersHost = new QVBoxLayout(filtersHost);
    m_filtersHost->setContentsMargins(0, 0, 0, 0);
    column->addWidget(filtersHost);
    auto *kindHost = new QWidget;
    m_kindHost = new QVBoxLayout(kindHost);
    m_kindHost->setContentsMargins(0, 0, 0, 0);
    column->addWidget(kindHost);

    m_area = new QStackedWidget;
    m_area->setObjectName(QStringLiteral("desktop-records-area"));
    auto *loading = new QWidget;
    loading->setObjectName(QStringLiteral("desktop-records-loading"));
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new CircularSpinner(24, 2.5, tokens::color(tokens::muted)), 0, Qt::AlignCenter);
    m_loading = loading;
    m_area->addWidget(m_loading);
    m_noStore = studentsCentredText(QStringLiteral("기록 저장소를 준비하고 있어요."),
                                   QStringLiteral("desktop-records-no-store"));
    m_area->addWidget(m_noStore);
    // The retry button goes through _dataChanged because a failed load stays in the memo; a plain
    // refresh would find it there and show the error again. The message itself is never deleted by
    // that, so the call needs no deferring.
    auto *error = new DesktopStateMessage(QStringLiteral("기록을 불러오지 못했어요."), QString(),
                                          [this] { _dataChanged(); });
    error->setObjectName(QStringLiteral("desktop-records-error"));
    m_error = error;
    m_area->addWidget(m_error);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("desktop-records-content"));
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("desktop-records-summary"));
    auto *summaryRow = new QHBoxLayout(summary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(0);
    m_summaryPrefix = new QLabel;
    m_summaryPrefix->setObjectName(QStringLiteral("desktop-records-summary-prefix"));
    m_summaryPrefix->setTextFormat(Qt::PlainText);
    m_summaryCount = new QLabel;
    m_summaryCount->setObjectName(QStringLiteral("desktop-records-summary-count"));
    m_summaryCount->setTextFormat(Qt::PlainText);
    summaryRow->addWidget(m_summaryPrefix);
    summaryRow->addWidget(m_summaryCount);
    summaryRow->addStretch(1);
    contentLayout->addWidget(summary);
    m_listOrEmpty = new QStackedWidget;
    m_list = new AllRecordsListView;
    m_model = new AllRecordsListModel(m_list);
    // The card options are asked for through the page, since they depend on the current search
    // text and on the store as well as on the item.
    auto *delegate = new AllRecordsDelegate(m_list, [this](const RecordQueryItem &item) { return _cardOptions(item); });
    m_list->setItemDelegate(delegate);
    m_list->setModel(m_model);
    connect(delegate, &AllRecordsDelegate::actionTriggered, this, &AllRecordsPage::_runAction);
    m_listOrEmpty->addWidget(m_list);
    auto *emptyBox = new QWidget;
    m_emptyHost = new QVBoxLayout(emptyBox);
    m_emptyHost->setContentsMargins(0, 0, 0, 0);
    // This is the second page of the stack, and _showLoad selects it by its index, 1. Adding
    // another page before it would break that.
    m_listOrEmpty->addWidget(emptyBox);
    contentLayout->addWidget(m_listOrEmpty, 1);
    m_area->addWidget(m_content);
    column->addWidget(m_area, 1);

    DesktopPageFrameOptions options;
    options.subtitle = QStringLiteral("파일을 끌어 놓거나 복사한 화면을 붙여넣을 수 있어요.");
    options.padding = QMargins(28, 8, 28, 24);
    // Each handler starts a coroutine and returns at once. The label passed to launchDetached
    // names the task.
    options.actions = {
        recordsHeaderButton(this, QStringLiteral("desktop-record-import"), QStringLiteral("파일 가져오기"),
                            studentsGlyph(StudentsGlyph::upload, tokens::ink, 16), false,
                            [this] { launchDetached(_showImportChoices(), QStringLiteral("records import")); }),
        recordsHeaderButton(this, QStringLiteral("desktop-record-paste"), QStringLiteral("붙여넣기"),
                            studentsGlyph(StudentsGlyph::paste, tokens::ink, 16), false,
                            [this] { launchDetached(_paste(), QStringLiteral("records paste")); }),
        recordsHeaderButton(this, QStringLiteral("desktop-record-write"), QStringLiteral("쓰기"),
                            studentsGlyph(StudentsGlyph::note, tokens::white, 16), true,
                            [this] { launchDetached(_showWriteChoices(), QStringLiteral("records write")); }),
    };
    auto *frame = new DesktopPageFrame(QStringLiteral("기록"), body, std::move(options));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    // The timer comes from the page's clock, so the search delay follows a clock that was passed
    // in through the dependencies. It is single-shot: one pause in typing leads to one search.
    m_debounce = m_clock.createTimer();
    m_debounce->setSingleShot(true);
    m_debounce->setCallback([this] { _commitSearch(); });
    connect(&m_store, &DemoStore::changed, this, &AllRecordsPage::_dataChanged);
    // Comes last, because it reads the search field, fills the hosts and picks a page of the
    // stack, and so needs the widgets built above.
    _rebuild();
}

AllRecordsPage::~AllRecordsPage()
{
    // The timer and the store connection are cut here and not left to the base destructor, which
    // runs only after the page's own members are gone; a late callback would then reach a
    // half-destroyed page.
    if (m_debounce)
        m_debounce->stop();
    disconnect(&m_store, nullptr, this, nullptr);
    if (m_window)
        m_window->removeEventFilter(this);
}

// --- lookups --------------------------------------------------------------------------

std::shared_ptr<RecordQueries> AllRecordsPage::_queries()
{
    // Returns the queries for the database of the current account, or null while there is no scope
    // with repositories and a database. The object is kept between calls and replaced when the
    // database is a different one, so it never serves the previous account's database.
    AppDatabase *database = nullptr;
    std::shared_ptr<AppDatabase> shared;
    if (m_deps.coordinator) {
        const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
        if (scope && scope->resources() && scope->resources()->repositories && scope->sharedDatabase()) {
            shared = scope->sharedDatabase();
            database = shared.get();
        }
    }
    if (!database) {
        // Dropping the page's reference does not end a query that is under way; the coroutine
        // holds a reference of its own.
        m_queries.reset();
        m_queriesDatabase = nullptr;
        return nullptr;
    }
    if (!m_queries || m_queriesDatabase != database) {
        m_queries = std::make_shared<RecordQueries>(shared);
        if (m_deps.statementObserver)
            m_queries->setStatementObserver(m_deps.statementObserver);
        m_queriesDatabase = database;
    }
    return m_queries;
}

RepositorySet *AllRecordsPage::_repositories() const
{
    return m_deps.coordinator ? m_deps.coordinator->repositories() : nullptr;
}

bool AllRecordsPage::_recordNoEnabled() const
{
    // Without a coordinator, a scope or a catalogue the feature counts as off. The answer decides
    // both the search placeholder and whether a search covers record numbers, so the two agree.
    if (!m_deps.coordinator)
        return false;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    return scope && scope->catalogConfig() && scope->catalogConfig()->features.isOn(QStringLiteral("record_no"));
}

QDate AllRecordsPage::_today() const
{
    // The day comes from the store's time and not from m_clock, so the period filter and the day
    // headings use the same notion of today.
    return m_store.now().date();
}

std::optional<RecordsDayRange> AllRecordsPage::_periodRange() const
{
    // Worked out anew on each call. A period such as today or this week therefore moves with the
    // date, and because the range is part of the memo key, a list for yesterday's range is not
    // reused.
    return recordsPeriodRange(m_filters.period, m_filters.customRange, _today());
}

QList<RecordQueryItem> AllRecordsPage::shownItems() const
{
    return m_model->items();
}

QString AllRecordsPage::listState() const
{
    // Names what is on screen. The outer stack is asked first; only when it shows the content does
    // the inner stack decide between the list and the empty message.
    QWidget *current = m_area->currentWidget();
    if (current == m_loading)
        return QStringLiteral("loading");
    if (current == m_noStore)
        return QStringLiteral("noStore");
    if (current == m_error)
        return QStringLiteral("error");
    return m_listOrEmpty->currentWidget() == m_list ? QStringLiteral("list") : QStringLiteral("empty");
}

int AllRecordsPage::unassignedBadge() const
{
    // Reads 0 while the count is missing, running or failed, so a chip never shows a half-known
    // number.
    return m_unassignedCount && m_unassignedCount->done && !m_unassignedCount->failed ? int(m_unassignedCount->value)
                                                                                      : 0;
}

int AllRecordsPage::pendingReviewBadge() const
{
    return m_pendingCount && m_pendingCount->done && !m_pendingCount->failed ? int(m_pendingCount->value) : 0;
}

// --- filters --------------------------------------------------------------------------

void AllRecordsPage::_filtersChanged()
{
    // Loads made for the earlier filters are dropped, so going back to them queries again. The
    // badge counts stay, because they do not depend on the filters.
    m_memo.clear();
    _rebuild();
}

void AllRecordsPage::_setPeriod(RecordsPeriod period)
{
    m_filters.period = period;
    _filtersChanged();
}

void AllRecordsPage::_togglePendingReview()
{
    // The two views exclude each other. With unassigned on, a tap here turns pending on and
    // unassigned off; a second tap turns pending off and leaves neither set, which is the view of
    // all records.
    m_filters.pendingReviewOnly = !m_filters.pendingReviewOnly;
    m_filters.unassignedOnly = false;
    _filtersChanged();
}

void AllRecordsPage::_toggleUnassigned()
{
    m_filters.unassignedOnly = !m_filters.unassignedOnly;
    m_filters.pendingReviewOnly = false;
    _filtersChanged();
}

void AllRecordsPage::_showAllRecords()
{
    m_filters.unassignedOnly = false;
    m_filters.pendingReviewOnly = false;
    _filtersChanged();
}

void AllRecordsPage::_clearStudent()
{
    m_filters.studentId.reset();
    _filtersChanged();
}

void AllRecordsPage::_setKind(std::optional<RecordKind> kind)
{
    // The kind is part of the memo key; the memo stays.
    m_filters.kind = kind;
    _rebuild();
}

void AllRecordsPage::_searchChanged(const QString &)
{
    // Each edit restarts the delay, so the query waits until typing pauses for the whole
    // searchDelay. The clear button does not wait and follows the text at once.
    m_debounce->stop();
    m_searchClear->setVisible(!m_search->text().isEmpty());
    m_debounce->start(searchDelay);
}

void AllRecordsPage::_commitSearch()
{
    // The filter holds the trimmed text, so a field with nothing but spaces counts as no search.
    // The field itself keeps what was typed.
    m_filters.search = text::trim(m_search->text());
    _filtersChanged();
}

void AllRecordsPage::_clearSearch()
{
    // The pending delay has to stop first, or it would fire later and run a second reload for a
    // search that is already cleared.
    m_debounce->stop();
    m_search->clear();
    m_searchClear->setVisible(false);
    m_filters.search.clear();
    _filtersChanged();
}

void AllRecordsPage::_dataChanged()
{
    // The new revision changes every memo key from here on, and clearing frees the old loads.
    // Queries already running still finish, but their result is no longer in the memo or the
    // slots, so it is not shown; their callback merely makes the page look up the current load.
    ++m_revision;
    m_memo.clear();
    m_unassignedCount.reset();
    m_pendingCount.reset();
    _rebuild();
}

QCoro::Task<> AllRecordsPage::_pickCustomPeriod()
{
    QPointer<AllRecordsPage> self(this);
    const QDate today = _today();
    // With no period set, the picker opens on the last seven days: six days back plus today.
    // Otherwise it opens on the range now in force, also when that came from a chip such as this
    // month.
    DateRange initial{today.addDays(-6), today};
    if (const std::optional<RecordsDayRange> range = _periodRange())
        initial = DateRange{range->start, range->end};
    auto picking = showDCalendarRangePicker(this, QDate(2000, 1, 1), initial, QDate(2100, 1, 1), m_clock);
    const std::optional<DateRange> picked = co_await std::move(picking);
    // The page may have been destroyed while the picker was open, and a dismissed picker gives no
    // range; in both cases the filters stay as they were.
    if (!self || !picked)
        co_return;
    // The range and the period are set together before the rebuild, since the custom period reads
    // its days from customRange.
    m_filters.customRange = RecordsDayRange{picked->start, picked->end};
    m_filters.period = RecordsPeriod::custom;
    _filtersChanged();
}

void AllRecordsPage::_clearCustomPeriod()
{
    _setPeriod(RecordsPeriod::all);
}

// --- loads ----------------------------------------------------------------------------

std::shared_ptr<AllRecordsPage::Load> AllRecordsPage::_cachedLoad(const std::shared_ptr<RecordQueries> &queries)
{
    // Finds the load for the current filters, range and revision, or starts one. The caller has to
    // look at `done`, because the returned load may be finished, failed or still running. A failed
    // load is returned again until the memo is cleared, so a refresh by itself does not repeat the
    // query.
    const std::optional<RecordsDayRange> range = _periodRange();
    const QString key = recordsMemoKey(m_filters, range, m_revision);
    if (auto found = m_memo.value(key))
        return found;
    auto load = std::make_shared<Load>();
    // Stored before the query starts, so that a refresh in the meantime, even one made by the
    // query's own callback, finds this load and does not start a second query.
    m_memo.insert(key, load);
    QPointer<AllRecordsPage> self(this);
    const QDate today = _today();
    launchDetached(recordsSettle<RecordsListed>(
                       recordsQuery(queries, m_filters, range, _recordNoEnabled(), today), QStringLiteral("Records list"),
                       [self, load](std::optional<RecordsListed> listed) {
                           // The load is filled in whether or not the page still exists, as the
                           // callback shares ownership of it. `done` is set last, just before the
                           // refresh that reads it.
                           load->failed = !listed;
                           if (listed) {
                               load->rows = std::move(listed->rows);
                               load->items = std::move(listed->items);
                           }
                           load->done = true;
                           if (self)
                               self->_refreshList();
                       }),
                   QStringLiteral("records list"));
    return load;
}

std::shared_ptr<AllRecordsPage::Count> AllRecordsPage::_count(std::shared_ptr<Count> &slot, bool unassigned)
{
    // A filled slot is returned as it is, running or failed, so rebuilding the chips does not
    // query again. _dataChanged empties the slots to ask for new numbers. Without a database the
    // slot stays empty and the next rebuild tries again.
    if (slot)
        return slot;
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!queries)
        return nullptr;
    auto count = std::make_shared<Count>();
    // The slot is filled before the query starts, so the rebuild made by the callback finds it and
    // does not begin another count.
    slot = count;
    QPointer<AllRecordsPage> self(this);
    launchDetached(recordsSettle<qint64>(recordsCountQuery(queries, unassigned), QStringLiteral("Records count"),
                                         [self, count](std::optional<qint64> value) {
                                             count->failed = !value;
                                             count->value = value.value_or(0);
                                             count->done = true;
                                             // Compares with the slots because _dataChanged may
                                             // have replaced this count meanwhile; an outdated
                                             // result must not cause a rebuild. A current one
                                             // redraws the chips and leaves the list alone.
                                             if (self && (self->m_unassignedCount == count
                                                          || self->m_pendingCount == count))
                                                 self->_rebuildFilters();
                                         }),
                   QStringLiteral("records count"));
    return count;
}

void AllRecordsPage::_refreshList()
{
    // Chooses what the area shows for the current filters. It can be called at any time and more
    // than once: a running load is not started again, and when it ends its callback comes back
    // here.
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!queries) {
        // Forgetting the shown filters and load makes the next query start with the spinner
        // instead of treating it as a reload of what was there before.
        m_shownTuple.clear();
        m_shownLoad.reset();
        m_model->setRecords({}, {});
        m_area->setCurrentWidget(m_noStore);
        return;
    }
    const std::shared_ptr<Load> load = _cachedLoad(queries);
    // The fixed revision of -1 leaves the data's version out, so this key names the filters alone.
    // When the revision goes from 4 to 5 the memo key changes and a new query runs, but this key
    // stays equal and shows it to be a reload of the same list.
    const QString tuple = recordsMemoKey(m_filters, _periodRange(), -1);
    if (load->done) {
        if (load->failed) {
            m_area->setCurrentWidget(m_error);
            m_shownTuple = tuple;
            // With no shown load, a retry shows the spinner, because the check for a reload below
            // fails.
            m_shownLoad.reset();
            return;
        }
        m_shownTuple = tuple;
        _showLoad(load);
        return;
    }
    // A reload of the same filters keeps the list on screen until it ends.
    if (tuple == m_shownTuple && m_shownLoad && m_area->currentWidget() == m_content)
        return;
    // The filters differ or no list is on screen, so the old rows would be misleading and the
    // spinner takes their place.
    m_shownTuple = tuple;
    m_shownLoad.reset();
    m_area->setCurrentWidget(m_loading);
}

void AllRecordsPage::_showLoad(const std::shared_ptr<Load> &load)
{
    // The model is replaced only for a different load. When the same one is shown again, the rows
    // and the scroll position are left alone and just the summary and the empty message are
    // renewed.
    if (load != m_shownLoad) {
        const int scroll = m_list->verticalScrollBar()->value();
        // m_shownLoad is empty after the spinner, an error or a missing store. The scroll position
        // is therefore carried over only when one finished load directly replaces another; it has
        // to be read before the model changes, since new rows can move it.
        const bool reload = m_shownLoad != nullptr;
        m_list->recordsDelegate()->reset();
        if (m_area->currentWidget() != m_content && !load->items.isEmpty()) {
            // A view that is shown lays out its rows at once; shown empty
            // first, the rows are measured afterwards in batches of their own.
            m_model->setRecords({}, {});
            m_listOrEmpty->setCurrentWidget(m_list);
            m_area->setCurrentWidget(m_content);
        }
        m_model->setRecords(load->items, load->rows);
        m_shownLoad = load;
        if (reload)
            m_list->verticalScrollBar()->setValue(scroll);
    }
    const std::optional<RecordsDayRange> range = _periodRange();
    const AppSemanticTypography type = appText(this);
    m_summaryPrefix->setFont(type.body().toFont());
    m_summaryCount->setFont(type.body().withWeight(700).toFont());
    m_summaryPrefix->setText(recordsSummaryPrefix(m_filters.search, m_filters.period, range));
    m_summaryCount->setText(recordsSummaryCount(load->items.size()));
    if (load->items.isEmpty()) {
        // The message is made anew each time, as its text and button depend on the filters. The
        // previous one is deleted at once, which is why its button defers its step with
        // recordsAfterEvent.
        delete m_empty.data();
        QWidget *empty = nullptr;
        // The period is checked before the search. With both set, the message speaks of the period
        // and offers to widen it, and the search stays in force if the user does.
        if (m_filters.period != RecordsPeriod::all) {
            empty = new DesktopStateMessage(QStringLiteral("이 기간에는 기록이 없어요."), QString(), {},
                                            QStringLiteral("기간 전체로 보기"),
                                            [this] { recordsAfterEvent(this, [this] { _setPeriod(RecordsPeriod::all); }); });
        } else if (!m_filters.search.isEmpty()) {
            empty = new DesktopStateMessage(QStringLiteral("검색 결과가 없어요."), QString());
        } else {
            empty = new DesktopStateMessage(QStringLiteral("조건에 맞는 기록이 없어요."), QString());
        }
        empty->setObjectName(QStringLiteral("desktop-records-empty"));
        m_emptyHost->addWidget(empty, 0, Qt::AlignTop);
        m_empty = empty;
        m_listOrEmpty->setCurrentIndex(1);
    } else {
        m_listOrEmpty->setCurrentWidget(m_list);
    }
    m_area->setCurrentWidget(m_content);
}

// --- building -------------------------------------------------------------------------

void AllRecordsPage::_rebuild()
{
    m_search->setPlaceholderText(_recordNoEnabled() ? QStringLiteral("본문·요약·기록 번호 검색")
                                                    : QStringLiteral("본문·요약 검색"));
    m_searchClear->setVisible(!m_search->text().isEmpty());
    // For a page without a parent, window() returns the page itself, whose height says nothing
    // about the room around it, so that case counts as not short.
    QWidget *window = this->window();
    m_shortLayout = window && window != this && window->height() < shortWindowHeight;
    // The layout flag has to be set before this point, because both builders read it to choose
    // between one scrolling line and wrapping rows.
    _rebuildFilters();
    _rebuildKindBar();
    _refreshList();
}

QWidget *AllRecordsPage::_filterGroup(const QString &label, QWidget *controls, int labelHeight)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    // The fixed width makes the controls of every group start at the same x position.
    text->setFixedSize(48, labelHeight);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, tokens::color(tokens::muted));
    text->setPalette(palette);
    // Aligned to the top, so the label stays beside the first row when the controls wrap onto
    // more.
    layout->addWidget(text, 0, Qt::AlignTop);
    layout->addWidget(controls, 1);
    return row;
}

QWidget *AllRecordsPage::_chipLine(QList<QWidget *> chips)
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (QWidget *chip : chips)
        row->addWidget(chip);
    row->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(line);
    // Measured after the chips are in, because the hint depends on them. A line whose hint is 32
    // high gets an area of 36.
    scroll->setFixedHeight(line->sizeHint().height() + 4);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this flag on for the widget it takes, so it has to be switched
    // off after that call for the page's background to show through.
    line->setAutoFillBackground(false);
    return scroll;
}

QList<QWidget *> AllRecordsPage::_viewChips()
{
    // Makes sure that both counts exist or are on their way before the badges are read. On the
    // first build the badges read 0, and the callback of each count rebuilds the chips with its
    // number.
    _count(m_unassignedCount, true);
    _count(m_pendingCount, false);
    const int unassigned = unassignedBadge();
    const int pending = pendingReviewBadge();
    QList<QWidget *> chips;
    auto *all = new DFilterChip(QStringLiteral("전체"), !m_filters.unassignedOnly && !m_filters.pendingReviewOnly,
                                [this] { recordsAfterEvent(this, [this] { _showAllRecords(); }); });
    all->setObjectName(QStringLiteral("desktop-records-view-all"));
    chips.append(all);
    auto *unassignedChip = new DFilterChip(QStringLiteral("학생 미지정"), m_filters.unassignedOnly,
                                           [this] { recordsAfterEvent(this, [this] { _toggleUnassigned(); }); }, std::nullopt, unassigned,
                                           QStringLiteral("학생이 안 붙은 기록만 보기"));
    unassignedChip->setObjectName(QStringLiteral("desktop-unassigned-filter"));
    chips.append(unassignedChip);
    auto *pendingChip = new DFilterChip(QStringLiteral("검토 대기"), m_filters.pendingReviewOnly,
                                        [this] { recordsAfterEvent(this, [this] { _togglePendingReview(); }); }, std::nullopt, pending,
                                        QStringLiteral("AI 정리를 아직 확인 안 한 기록만 보기"));
    pendingChip->setObjectName(QStringLiteral("desktop-pending-review-filter"));
    chips.append(pendingChip);
    if (m_filters.studentId) {
        // The store may not know the student; the chip then shows a general label, and the filter
        // still works because it uses the id alone. Tapping the chip does nothing, and its last
        // callback removes the filter.
        const StudentPtr student = m_store.studentForId(m_filters.studentId);
        auto *studentChip = new DFilterChip(student ? student->name : QStringLiteral("학생 1명"), true, [] {},
                                            std::nullopt, std::nullopt, std::nullopt, [this] { recordsAfterEvent(this, [this] { _clearStudent(); }); });
        studentChip->setObjectName(QStringLiteral("desktop-records-student"));
        chips.append(studentChip);
    }
    return chips;
}

QList<QWidget *> AllRecordsPage::_periodChips()
{
    struct PeriodChip {
        RecordsPeriod period;
        const char *label;
    };
    static constexpr PeriodChip periodChips[] = {
        {RecordsPeriod::all, "전체"},
        {RecordsPeriod::today, "오늘"},
        {RecordsPeriod::week, "이번 주"},
        {RecordsPeriod::month, "이번 달"},
    };
    QList<QWidget *> chips;
    for (const PeriodChip &entry : periodChips) {
        const RecordsPeriod period = entry.period;
        // The step is deferred because _setPeriod deletes this chip. `period` is captured by
        // value, as the loop's variable is gone when the tap comes.
        auto *chip = new DFilterChip(QString::fromUtf8(entry.label), m_filters.period == period,
                                     [this, period] { recordsAfterEvent(this, [this, period] { _setPeriod(period); }); });
        chip->setObjectName(QStringLiteral("desktop-records-period-") + recordsPeriodName(period));
        chips.append(chip);
    }
    const bool custom = m_filters.period == RecordsPeriod::custom;
    // The tap starts the picker directly, without deferring, since no chip is rebuilt before the
    // picker returns a range. The callback that clears the period is passed only while the custom
    // period is active; otherwise it is an empty function.
    auto *customChip = new DFilterChip(
        recordsCustomPeriodLabel(m_filters.period, m_filters.customRange), custom,
        [this] { launchDetached(_pickCustomPeriod(), QStringLiteral("records custom period")); }, std::nullopt,
        std::nullopt, std::nullopt, custom ? std::function<void()>([this] { recordsAfterEvent(this, [this] { _clearCustomPeriod(); }); }) : std::function<void()>());
    customChip->setObjectName(QStringLiteral("desktop-records-period-custom"));
    chips.append(customChip);
    return chips;
}

void AllRecordsPage::_rebuildFilters()
{
    // Deleted at once and not with deleteLater, so the old and the new chips are never in the
    // layout together. For that reason a chip's own handler must not reach this point directly and
    // goes through recordsAfterEvent.
    delete m_filtersBox.data();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("desktop-records-filters"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // A short window gets the view and period chips on a single scrolling line with a divider
    // between them; a taller one gets two groups that wrap.
    if (m_shortLayout) {
        QList<QWidget *> chips = _viewChips();
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::VLine);
        divider->setFixedSize(1, 20);
        divider->setStyleSheet(QStringLiteral("background: #EAEBEC; border: none;"));
        chips.append(divider);
        chips.append(_periodChips());
        column->addWidget(_filterGroup(QStringLiteral("보기"), _chipLine(chips)));
    } else {
        column->addWidget(_filterGroup(QStringLiteral("보기"), new ActionWrap(_viewChips(), 8, Qt::AlignLeft)));
        column->addWidget(_filterGroup(QStringLiteral("기간"), new ActionWrap(_periodChips(), 8, Qt::AlignLeft)));
    }
    m_filtersHost->addWidget(box);
    // Shown now, not after the event, so the box is measured with it.
    box->show();
    m_filtersBox = box;
    m_filtersBuilt = true;
    _fitFilterHosts();
}

void AllRecordsPage::_rebuildKindBar()
{
    // The bar is kept when neither its layout nor its selection has changed, so reloads, searches
    // and period changes do not rebuild it. If the kind was changed elsewhere, the selections
    // differ and a new bar is built.
    if (m_kindBox && m_builtShort == m_shortLayout) {
        if (auto *bar = m_kindBox->findChild<RecordFilterBar *>(); bar && bar->selected() == m_filters.kind)
            return;
    }
    delete m_kindBox.data();
    RecordFilterBarOptions options;
    options.wrap = !m_shortLayout;
    options.raised = true;
    auto *bar = new RecordFilterBar(m_filters.kind, [this](std::optional<RecordKind> kind) {
        // The bar goes away under its own tap; change the kind after it.
        recordsAfterEvent(this, [this, kind] { _setKind(kind); });
    }, options);
    bar->setObjectName(QStringLiteral("desktop-records-kind"));
    QWidget *group = _filterGroup(QStringLiteral("종류"), bar, 48);
    m_kindHost->addWidget(group);
    group->show();
    m_kindBox = group;
    // Remembers the layout the bar was built for, which the check at the top compares with on the
    // next call.
    m_builtShort = m_shortLayout;
    _fitFilterHosts();
}

void AllRecordsPage::_fitFilterHosts()
{
    // The chip rows wrap with the width, so each box is given the height its
    // rows need at the body's width (a wrapping row's least height would be
    // one chip a line, taller than a short window).
    for (QVBoxLayout *host : {m_filtersHost, m_kindHost}) {
        QWidget *box = host->parentWidget();
        // Before the first layout the body may have no width, and 1000 stands in until resizeEvent
        // measures again with the real one.
        const int width = box->parentWidget() && box->parentWidget()->width() > 0 ? box->parentWidget()->width() : 1000;
        // The larger of the two heights wins. If the plain hint is 40 but the chips need 84 at
        // this width, the host becomes 84 high.
        int height = host->totalSizeHint().height();
        if (host->hasHeightForWidth())
            height = qMax(height, host->totalHeightForWidth(width));
        // Setting a height causes another layout pass, so it is skipped when both the actual and
        // the least height already match. This also lets resizeEvent call the method without
        // setting off needless passes.
        if (box->height() != height || box->minimumHeight() != height)
            box->setFixedHeight(height);
    }
}

void AllRecordsPage::resizeEvent(QResizeEvent *event)
{
    // A new width can change how many rows the chips take, so the heights are worked out again.
    QWidget::resizeEvent(event);
    _fitFilterHosts();
}

void AllRecordsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *window = this->window();
    // The page can be built before it is placed in a window, or moved to another one later. The
    // filter is therefore installed on showing and moved along with the page, so that one window
    // at a time is watched.
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window && window != this)
            window->installEventFilter(this);
    }
    const bool wasShort = m_shortLayout;
    m_shortLayout = window && window != this && window->height() < shortWindowHeight;
    // The constructor chose the layout from whatever window it had then. If that choice no longer
    // fits, the filters and the kind bar are rebuilt; the list does not depend on it.
    if (wasShort != m_shortLayout) {
        _rebuildFilters();
        _rebuildKindBar();
    }
}

bool AllRecordsPage::eventFilter(QObject *watched, QEvent *event)
{
    // Rebuilds only when the height crosses shortWindowHeight, not on each resize step. The event
    // is then passed to the base class, so the window handles it as usual.
    if (watched == m_window && event->type() == QEvent::Resize) {
        const bool isShort = m_window->height() < shortWindowHeight;
        if (isShort != m_shortLayout) {
            m_shortLayout = isShort;
            _rebuildFilters();
            _rebuildKindBar();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- the list's actions ---------------------------------------------------------------

CoreRecordCardOptions AllRecordsPage::_cardOptions(const RecordQueryItem &item) const
{
    // Describes how one card is drawn. The search text is the committed filter and not the field's
    // content, so what the card receives matches the query that found the item and not letters
    // still waiting for the delay.
    CoreRecordCardOptions options;
    // The delegate takes the card's actions as hit areas; these only make
    // the card show them.
    if (item.studentIds.isEmpty())
        options.onAttachStudent = [] {};
    if (item.recordingState == QLatin1StringView("awaiting_phone"))
        options.onCancelPhoneRelay = [] {};
    if (!m_filters.search.isEmpty())
        options.searchQuery = m_filters.search;
    options.fallbackBody = _savedCounselBody(item);
    options.clock = &m_clock;
    return options;
}

void AllRecordsPage::_runAction(int row, AllRecordsAction action)
{
    const RecordQueryItem *found = m_model->itemAt(row);
    if (!found)
        return;
    // Copied, because the actions below outlive this call, and a reload during a dialog replaces
    // the model's items and would leave the pointer dangling.
    RecordQueryItem item = *found;
    switch (action) {
    case AllRecordsAction::open:
        launchDetached(_openRecord(std::move(item)), QStringLiteral("records open"));
        break;
    case AllRecordsAction::attachStudent:
        launchDetached(_attachStudent(std::move(item)), QStringLiteral("records attach student"));
        break;
    case AllRecordsAction::cancelPhoneRelay:
        launchDetached(_cancelPhoneRelay(std::move(item)), QStringLiteral("records cancel phone relay"));
        break;
    }
}

std::optional<QString> AllRecordsPage::_savedCounselBody(const RecordQueryItem &item) const
{
    return savedCounselBody(m_store.records(), item);
}

QCoro::Task<> AllRecordsPage::_openRecord(RecordQueryItem item)
{
    QPointer<AllRecordsPage> self(this);
    // Held by this coroutine for as long as the dialog is open. The dialog receives a plain
    // reference, and _queries may drop the page's own pointer in the meantime.
    std::shared_ptr<RecordQueries> queries = _queries();
    RepositorySet *repositories = _repositories();
    if (!queries || !repositories)
        co_return;
    CoreRecordDetailOptions options;
    options.store = &m_store;
    // Refreshes the list behind the dialog while it is still open. The page is checked through
    // `self`, as the dialog may call this later than the page lives.
    options.onChanged = [self] {
        if (self)
            self->_dataChanged();
    };
    auto showing = showDesktopCoreRecordDetail(this, *queries, std::move(item), *repositories, std::move(options));
    co_await std::move(showing);
    // Reloads on closing as well, whether or not a change was reported.
    if (self)
        self->_dataChanged();
}

QCoro::Task<> AllRecordsPage::_attachStudent(RecordQueryItem item)
{
    QPointer<AllRecordsPage> self(this);
    // Remembered so that later steps can tell whether the session still offers the same set. The
    // chosen student belongs to the account whose list is read here.
    RepositorySet *repositories = _repositories();
    if (!repositories)
        co_return;
    // The service and its set are held for the undo, which may come later.
    const QPointer<SessionCoordinator> coordinator = m_deps.coordinator;
    QList<LocalMirrorRow> rows;
    try {
        auto loading = repositories->students().all();
        rows = co_await std::move(loading);
    } catch (...) {
        logHandledError(QStringLiteral("Attach student"), std::current_exception(), QString());
        co_return;
    }
    if (!self)
        co_return;
    auto choosing = StudentPickerModal::choose(this, QStringLiteral("학생 붙이기"), StudentPickerModal::entriesOf(rows),
                                               &StudentPickerModal::nameOrNumberContains, pickerListHeight);
    const std::optional<QString> chosen = co_await std::move(choosing);
    // The account can change while the picker is open. If the coordinator is gone or offers
    // another set, the link is not written, since the student and the record come from the earlier
    // one.
    if (!self || !chosen || !coordinator || coordinator->repositories() != repositories)
        co_return;
    try {
        ObservationMemoService service(*repositories, m_clock);
        auto linking = service.addStudentLink(item.id, *chosen, true);
        co_await std::move(linking);
    } catch (...) {
        logHandledError(QStringLiteral("Attach student"), std::current_exception(), QString());
        co_return;
    }
    if (!self)
        co_return;
    // The name is looked up in the rows loaded for the picker. If the payload has no name in text
    // form, the general word for a student is used in the message.
    QString name = QStringLiteral("학생");
    for (const LocalMirrorRow &row : rows) {
        if (row.id != *chosen)
            continue;
        if (const MirrorValue *value = row.payload.find(QStringLiteral("name")))
            if (std::optional<QString> text = value->text())
                name = *text;
    }
    // Attaching does change the list: a record shown under the unassigned filter no longer belongs
    // there, and the badge count has to be read again.
    _dataChanged();
    SnackRequest snack;
    snack.message = name + QStringLiteral("에게 붙였어요.");
    snack.origin = this;
    // A counselling record cannot be left without its primary student, so
    // its attach has no undo.
    if (!RecordKindWire::wire(item.kind).startsWith(QLatin1String("counsel_"))) {
        snack.showRetry = true;
        snack.actionLabel = QStringLiteral("되돌리기");
        const QString recordId = item.id;
        const QString studentId = *chosen;
        Clock *clock = &m_clock;
        // The undo may be tapped long after this coroutine has ended, so it captures its own
        // copies and checks the session again before using the set.
        snack.onRetry = [self, coordinator, repositories, recordId, studentId, clock] {
            if (!coordinator || coordinator->repositories() != repositories)
                return;
            // This coroutine takes its data as parameters and captures nothing. Parameters are
            // copied into the coroutine's frame, while captures would stay in this lambda object,
            // which is gone as soon as the handler returns.
            auto undo = [](QPointer<AllRecordsPage> page, RepositorySet *set, QString record, QString student,
                           Clock *time) -> QCoro::Task<> {
                ObservationMemoService service(*set, *time);
                auto removing = service.removeStudentLink(record, student);
                co_await std::move(removing);
                // The link is removed even if the page has been closed; just the refresh needs the
                // page.
                if (page)
                    page->_dataChanged();
            };
            launchDetached(undo(self, repositories, recordId, studentId, clock), QStringLiteral("records undo attach"));
        };
    }
    if (SnackBarHost *host = SnackBarHost::of(this))
        host->enqueue(std::move(snack));
}

QCoro::Task<> AllRecordsPage::_cancelPhoneRelay(RecordQueryItem item)
{
    QPointer<AllRecordsPage> self(this);
    auto asking = showDConfirm(this, QStringLiteral("취소하고 삭제"), QStringLiteral("녹음 전송을 취소하고 이 기록을 휴지통으로 옮겨요."),
                               QStringLiteral("폰 받아쓰기를 취소할까요?"));
    const bool confirmed = co_await std::move(asking);
    // Checked after the dialog, because the page or the coordinator can go while it is open.
    // `self` is tested before m_deps, which belongs to the page. A record without a session has
    // nothing to look up.
    if (!confirmed || !self || !m_deps.coordinator || !item.sessionId)
        co_return;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    if (!scope || !scope->resources() || !scope->resources()->pipeline)
        co_return;
    // The pipeline is held while the cancellation runs.
    std::shared_ptr<RecordingPipelineCoordinator> pipeline = scope->resources()->pipeline;
    try {
        // The item knows its session, while the cancellation needs the id of the outbox row, so
        // the row is found first. With no row there is nothing to cancel, and the method ends
        // without a refresh.
        auto finding = pipeline->forSession(*item.sessionId);
        const std::optional<RecordingOutboxRow> row = co_await std::move(finding);
        if (!row)
            co_return;
        auto cancelling = pipeline->cancelPhoneRelayAndDelete(row->id);
        co_await std::move(cancelling);
    } catch (...) {
        logHandledError(QStringLiteral("Cancel phone relay"), std::current_exception(), QString());
        co_return;
    }
    if (self)
        self->_dataChanged();
}

QCoro::Task<> AllRecordsPage::_showWriteChoices()
{
    QPointer<AllRecordsPage> self(this);
    // The last string of each entry is the value that the choice returns, and it must match the
    // comparisons below; the one before it is the object name.
    QList<RecordChoiceEntry> entries{
        {studentsGlyph(StudentsGlyph::note, tokens::ink), QStringLiteral("메모 쓰기"),
         QStringLiteral("학생 이름을 쓰면 자동으로 연결해요."), QStringLiteral("desktop-write-observation"),
         QStringLiteral("memo")},
        {kitIcon(KitIcon::sparkle, 32, tokens::color(tokens::ink)), QStringLiteral("글로 상담 입력"),
         QStringLiteral("상담 내용을 AI가 기록으로 정리해요."), QStringLiteral("desktop-write-counsel"),
         QStringLiteral("counsel")},
    };
    auto choosing = showRecordChoiceModal(this, std::move(entries), QStringLiteral("desktop-write-choices"));
    const std::optional<QString> choice = co_await std::move(choosing);
    if (!self || !choice)
        co_return;
    if (*choice == QLatin1String("memo")) {
        ObservationMemoDialogArgs args;
        args.store = &m_store;
        auto writing = showDesktopObservationMemoDialog(this, std::move(args));
        const bool saved = co_await std::move(writing);
        // A memo that was closed without saving leaves the data alone, so no reload follows.
        if (!saved || !self)
            co_return;
    } else if (*choice == QLatin1String("counsel")) {
        PageNavigator *navigator = PageNavigator::of(this);
        if (!navigator)
            co_return;
        // The close callback is part of the options and so has to exist before the page does. It
        // shares this holder, which is filled in once the page is made. The QPointer becomes null
        // when the page is destroyed, so a late close does not pop a page that is gone.
        auto holder = std::make_shared<QPointer<QWidget>>();
        TextEntryPageOptions options;
        options.consumeDraftContext = false;
        options.close = [navigator, holder] {
            if (*holder)
                navigator->popPage(*holder);
        };
        QWidget *page = m_deps.textEntryPage
            ? m_deps.textEntryPage(std::move(options))
            : new TextEntryPage(m_deps.coordinator ? TextEntryPageDeps::forCoordinator(*m_deps.coordinator, m_store)
                                                   : TextEntryPageDeps{},
                                std::move(options));
        *holder = page;
        auto pushed = navigator->pushPage(page);
        co_await std::move(pushed);
        if (!self)
            co_return;
    } else {
        co_return;
    }
    // Reached after a saved memo and after the counselling page; the paths without a choice have
    // returned above.
    _dataChanged();
}

QCoro::Task<> AllRecordsPage::_showImportChoices()
{
    QPointer<AllRecordsPage> self(this);
    // An import function passed in through the dependencies takes the place of the launcher; both
    // get the same arguments, and the list is reloaded afterwards whatever the outcome.
    if (m_deps.startImport) {
        auto importing = m_deps.startImport(this, M4ImportKind::anything, M4ImportStart{});
        co_await std::move(importing);
    } else {
        auto importing = M4ImportLauncher::start(this, M4ImportKind::anything, M4ImportStart{});
        co_await std::move(importing);
    }
    if (self)
        self->_dataChanged();
}

QCoro::Task<> AllRecordsPage::_paste()
{
    // The store's change notice refreshes the list afterwards.
    if (m_deps.pasteImage) {
        auto pasting = m_deps.pasteImage(this);
        co_await std::move(pasting);
        co_return;
    }
    // Outside a shell there is nothing that could take the image, and the method ends without
    // doing anything. The page is not used after either wait, so no QPointer is needed here.
    if (DesktopShell *shell = DesktopShell::of(this)) {
        auto pasting = shell->pasteImage();
        co_await std::move(pasting);
    }
}

} // namespace norvash
