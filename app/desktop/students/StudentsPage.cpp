/*
 * Shows the class roster beside one chosen student and keeps both in step with the store and the
 * account's record queries. Taps, store changes and tab switches lead to _rebuild, which picks the
 * student, updates the column and calls _buildDetail; that refreshes the present detail if its key
 * is unchanged and remakes it otherwise. Loads run as detached coroutines, and a late answer is
 * checked against its cache entry or serial before it is shown. The memo, counselling and import
 * actions reload the queries afterwards.
 */
#include "desktop/students/StudentsPage.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "data/RecordQueries.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/RosterImportDialog.h"
#include "desktop/students/StudentDetailHeader.h"
#include "desktop/students/StudentTabs.h"
#include "desktop/students/StudentTimelineParts.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/students/StudentsAddRecordChoice.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "desktop/students/StudentsGuidanceFactory.h"
#include "desktop/students/StudentsRosterColumn.h"
#include "desktop/students/StudentsRules.h"
#include "desktop/students/slots/DesktopStudentRecordSlots.h"
#include "shared/records/ObservationMemoDialog.h"
#include "shared/students/PreparationCardScreen.h"
#include "shared/supportrating/SupportRatingSection.h"
#include "ui/CircularSpinner.h"
#include "ui/PageNavigator.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace norvash {

namespace {

const QString studentsTable = QStringLiteral("students");

// The detail area's ground: the page background.
class StudentsDetailArea final : public QWidget {
public:
    StudentsDetailArea()
    {
        setObjectName(QStringLiteral("students-detail-area"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(tokens::pageBackground));
    }
};

// Fills the shared load with the unassigned count and the per-student statistics. It is all or
// nothing: if either query fails, the load is marked failed and its value stays at the default.
QCoro::Task<> studentsLoadRosterStats(QPointer<StudentsPage> page, std::shared_ptr<RecordQueries> queries,
                                      std::shared_ptr<StudentsLoad<StudentsRosterStats>> load,
                                      std::function<void()> onDone)
{
    // Both start before either is awaited, so they run together.
    auto unassigned = queries->unassignedRecordCount();
    auto stats = queries->studentRecordStats();
    std::exception_ptr error;
    qint64 count = 0;
    QMap<QString, StudentRecordStats> map;
    // Each await has its own try block, so a failure of the first query still lets the second one
    // be awaited to its end.
    try {
        count = co_await std::move(unassigned);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        map = co_await std::move(stats);
    } catch (...) {
        error = std::current_exception();
    }
    load->failed = bool(error);
    if (!error)
        load->value = {count, std::move(map)};
    // The load is marked done even when the page is gone, because the coroutine shares its
    // ownership; only the callback needs a living page.
    load->done = true;
    if (page)
        onDone();
}

// Joins three queries into the header's counts and hands them over once. A failure in one of them
// gives nullopt rather than a partly filled result, and nothing is reported if the page has gone
// in the meantime.
QCoro::Task<> studentsLoadHeader(QPointer<StudentsPage> page, std::shared_ptr<RecordQueries> queries,
                                 QString studentId, QDate today,
                                 std::function<void(std::optional<StudentHeaderCounts>)> onDone)
{
    auto timeline = queries->studentTimelineCount(studentId);
    auto stats = queries->studentRecordStats();
    auto promises = queries->promisesForStudent(studentId);
    std::exception_ptr error;
    StudentTimelineCount records;
    QMap<QString, StudentRecordStats> statsMap;
    QList<PromiseQueryItem> promiseList;
    try {
        records = co_await std::move(timeline);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        statsMap = co_await std::move(stats);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        promiseList = co_await std::move(promises);
    } catch (...) {
        error = std::current_exception();
    }
    if (!page)
        co_return;
    if (error) {
        onDone(std::nullopt);
        co_return;
    }
    // The statistics come as a map over students; one without an entry counts as zero, not as a
    // failure.
    const StudentRecordStats studentStats = statsMap.value(studentId, StudentRecordStats::zero());
    StudentHeaderCounts counts;
    counts.records = records.records;
    counts.strengths = studentStats.strengths;
    counts.pending = studentStats.pending;
    counts.overduePromises = studentOverduePromiseCount(promiseList, today);
    counts.earliestRecord = records.earliest;
    onDone(counts);
}

// Reads the student's mirrored row into the shared load. A row that does not exist is not a
// failure: the load is then done, not failed, and its value is empty, so readers must check both.
QCoro::Task<> studentsLoadRow(QPointer<StudentsPage> page, RepositorySet *repositories, QString studentId,
                              std::shared_ptr<StudentsLoad<std::optional<LocalMirrorRow>>> load,
                              std::function<void()> onDone)
{
    try {
        auto reading = repositories->get(studentsTable, studentId);
        load->value = co_await std::move(reading);
    } catch (...) {
        load->failed = true;
    }
    load->done = true;
    if (page)
        onDone();
}

} // namespace

// Defined here because the header only forward-declares the two repository types, and unique_ptr
// needs the complete type to delete its object.
StudentsFollowUp::~StudentsFollowUp()
{
    // The follow-up repository borrows the evidence one.
    m3.reset();
    m2.reset();
}

// Both references are kept as bare pointers, so the coordinator and the store must outlive the
// page made from these deps. Callbacks not set here stay empty, and the page falls back to its own
// dialog or page where it would call them.
StudentsPageDeps StudentsPageDeps::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    StudentsPageDeps deps;
    deps.coordinator = &coordinator;
    deps.store = &store;
    deps.recordSlotsPanel = DesktopStudentRecordSlots::panel();
    deps.methodologyGuidanceSection = studentsGuidanceSectionFactory();
    deps.supportRatingSection = [](StudentSectionArgs args) -> QWidget * {
        auto *section = new SupportRatingSection(args.client, args.studentId, args.studentName);
        section->setObjectName(QStringLiteral("support-rating-") + args.studentId);
        return section;
    };
    // The captured store is read before the first await, so the rest of the coroutine does not
    // depend on the closure. What the dialog answers is passed on as it is; without queries or
    // repositories the answer is false, meaning no change.
    deps.showDesktopCoreRecordDetail = [&store](QWidget *context, DesktopCoreRecordDetailArgs args,
                                                std::function<void()> onChanged) -> QCoro::Task<bool> {
        if (!args.queries || !args.repositories)
            co_return false;
        CoreRecordDetailOptions options;
        options.store = &store;
        options.onChanged = std::move(onChanged);
        auto shown = norvash::showDesktopCoreRecordDetail(context, *args.queries, std::move(args.item), *args.repositories,
                                                 std::move(options));
        const bool changed = co_await std::move(shown);
        co_return changed;
    };
    return deps;
}

StudentsPageArgs StudentsPageArgs::fromShell(DesktopStudentsPageArgs args)
{
    StudentsPageArgs page;
    page.initialStudentId = std::move(args.studentId);
    page.showStudentRecord = args.showStudentRecord;
    // The shell's serial becomes the request number by which setArgs tells a new request to open a
    // student from a repeat of the last one.
    page.openRequest = args.openSerial;
    page.onStudentSelected = std::move(args.onSelected);
    return page;
}

// m_deps is declared before m_store in the class, and that order matters: m_store is bound from
// the deps that were already moved in, or to the shared instance if they name no store.
StudentsPage::StudentsPage(StudentsPageDeps deps, StudentsPageArgs args, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_store(m_deps.store ? *m_deps.store : DemoStore::instance())
    , m_onStudentSelected(std::move(args.onStudentSelected))
    , m_initialStudentId(args.initialStudentId)
    , m_openRequest(args.openRequest)
    , m_selectedId(args.initialStudentId)
    , m_showStudentRecord(args.showStudentRecord)
{
    setObjectName(QStringLiteral("students-page"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    StudentsRosterColumnActions actions;
    actions.queryChanged = [this](QString query) {
        m_query = std::move(query);
        _rebuild();
    };
    actions.studentTapped = [this](StudentPtr student) { _selectStudent(student); };
    actions.allRecords = [this] {
        if (m_deps.showAllRecords) {
            m_deps.showAllRecords(this);
            return;
        }
        if (DesktopShell *shell = DesktopShell::of(this))
            launchDetached(shell->select(DesktopShell::records), QStringLiteral("students all records"));
    };
    actions.rosterImport = [this] { launchDetached(_showRosterImport(), QStringLiteral("students roster import")); };
    actions.retry = [this] { _retryQueries(); };
    m_column = new StudentsRosterColumn(std::move(actions));
    row->addWidget(m_column);
    m_detailArea = new StudentsDetailArea;
    m_detailLayout = new QVBoxLayout(m_detailArea);
    m_detailLayout->setContentsMargins(24, 24, 24, 24);
    m_detailLayout->setSpacing(0);
    row->addWidget(m_detailArea, 1);
    connect(&m_store, &DemoStore::changed, this, &StudentsPage::_storeChanged);
    // Has to be set before _rebuild, which would otherwise build the detail within the
    // constructor. This first _rebuild also reports the selection, so onStudentSelected can run
    // before the constructor has returned.
    m_detailDeferred = true;
    _rebuild();
    QMetaObject::invokeMethod(this, &StudentsPage::_buildDeferredDetail, Qt::QueuedConnection);
}

void StudentsPage::_buildDeferredDetail()
{
    if (!m_detailDeferred)
        return;
    m_detailDeferred = false;
    // Uses m_shown as it stands now, so if the selection changed while this call was queued, the
    // detail is built for the newer student.
    _buildDetail(m_shown);
}

// Several of these calls can be queued when the detail is remade quickly. If student A is replaced
// by B before the event loop turns, the first call fills B's timeline and clears the flag, and the
// second one returns at once.
void StudentsPage::_fillNewTimeline()
{
    if (!m_timelineDeferred)
        return;
    m_timelineDeferred = false;
    // The detail may have changed since the call was queued: the timeline is filled only if the 기록
    // tab is chosen and the detail still belongs to the shown student.
    if (m_shown && m_detailKey && !m_detailKey->studentRecord && m_detailKey->studentId == m_shown->id)
        _timeline(*m_shown);
}

StudentsPage::~StudentsPage()
{
    // Cut off before the members and child widgets are torn down, so a store change during that
    // time cannot reach _storeChanged on a half-destroyed page.
    disconnect(&m_store, nullptr, this, nullptr);
}

// Null until the deferred detail is built, and again once the detail has been replaced by the
// empty roster or the storage notice, since the header is deleted with it.
StudentDetailHeader *StudentsPage::header() const
{
    return m_header.data();
}

// Null for the same reasons as the header, and also when record slots are off, because no tabs are
// made then.
StudentTabs *StudentsPage::tabs() const
{
    return m_tabs.data();
}

// Compares with the last parameters received, not with the present selection. After opening s1
// with request 1 and a tap on s2, receiving s1 with request 1 again leaves s2 shown, while s1 with
// request 2 goes back to s1. Without a student id, only the callback is taken over.
void StudentsPage::setArgs(StudentsPageArgs args)
{
    if (args.onStudentSelected)
        m_onStudentSelected = std::move(args.onStudentSelected);
    if (!args.initialStudentId || args.initialStudentId->isEmpty())
        return;
    const bool same = args.initialStudentId == m_initialStudentId && args.openRequest == m_openRequest;
    m_initialStudentId = args.initialStudentId;
    m_openRequest = args.openRequest;
    if (same)
        return;
    m_selectedId = args.initialStudentId;
    m_filters = {};
    m_showStudentRecord = args.showStudentRecord;
    _rebuild();
}

// Answers false until the coordinator, its scope and the app configuration are all there, so the
// tabs can appear on a later rebuild.
bool StudentsPage::recordSlotsEnabled() const
{
    if (!m_deps.coordinator)
        return false;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    return scope && scope->appConfig() && scope->appConfig()->recordSlotsEnabled();
}

void StudentsPage::setFilters(StudentTimelineFilters filters)
{
    m_filters = std::move(filters);
}

std::shared_ptr<RecordQueries> StudentsPage::_queries() const
{
    if (!m_deps.coordinator)
        return nullptr;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    // The repositories are checked although the queries take only the database, so the page counts
    // as having storage only when both are present.
    if (!scope || !scope->resources() || !scope->resources()->repositories || !scope->sharedDatabase())
        return nullptr;
    return std::make_shared<RecordQueries>(scope->sharedDatabase());
}

std::shared_ptr<StudentsFollowUp> StudentsPage::_followUp() const
{
    if (!m_deps.coordinator)
        return nullptr;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    if (!scope || !scope->resources() || !scope->resources()->repositories || !scope->sharedDatabase())
        return nullptr;
    auto followUp = std::make_shared<StudentsFollowUp>();
    // Passed on as a bare pointer; the scope's resources keep ownership of the engine, and the
    // follow-up object does not extend its life.
    SyncEngine *sync = scope->resources()->syncEngine.get();
    followUp->m2 = std::make_unique<M2Repository>(m_deps.coordinator->client(), scope->sharedDatabase(),
                                                  scope->repositories(), sync);
    // Takes a reference to the repository made just above, so these two steps cannot change
    // places.
    followUp->m3 = std::make_unique<M3Repository>(m_deps.coordinator->client(), scope->repositories(),
                                                  *followUp->m2, sync);
    return followUp;
}

// Starts a new generation and forgets the cached loads. Those still running keep their own load
// object alive, but their callbacks no longer find it in the cache and leave the page alone.
void StudentsPage::_retryQueries()
{
    ++m_queryGeneration;
    m_rosterStats.clear();
    m_timelines.clear();
    m_studentRows.clear();
    _rebuild();
}

void StudentsPage::_storeChanged()
{
    // A selected student who has left the store is dropped here, so that _rebuild takes the first
    // of the roster instead.
    if (m_selectedId && !m_store.studentForId(m_selectedId))
        m_selectedId.reset();
    _retryQueries();
}

// Gives the present generation's load, starting it on first use. A failed load stays cached too,
// so rebuilding does not query again; it takes a new generation to do that.
std::shared_ptr<StudentsLoad<StudentsRosterStats>> StudentsPage::_rosterStatsLoad()
{
    const QString key = QString::number(m_queryGeneration);
    if (auto found = m_rosterStats.value(key))
        return found;
    auto load = std::make_shared<StudentsLoad<StudentsRosterStats>>();
    // Stored before it is started, because the finishing callback looks the load up under its key
    // and ignores one it does not find.
    m_rosterStats.insert(key, load);
    _startRosterStats(key, load);
    return load;
}

void StudentsPage::_startRosterStats(const QString &key, std::shared_ptr<StudentsLoad<StudentsRosterStats>> load)
{
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!queries) {
        // Without storage the load counts as finished and not failed, so the column gets a zero
        // count and empty statistics rather than the failure state.
        load->done = true;
        return;
    }
    QPointer<StudentsPage> self(this);
    launchDetached(studentsLoadRosterStats(self, std::move(queries), load,
                                           [self, key, load] {
                                               // Comparing the load itself, not just the key, drops
                                               // answers from before a clear. After a mere step of
                                               // the generation the old entry is still there, so
                                               // its answer does cause a rebuild, but _rebuild then
                                               // reads the newer generation's load.
                                               if (self && self->m_rosterStats.value(key) == load)
                                                   self->_rebuild();
                                           }),
                   QStringLiteral("students roster statistics"));
}

// Brings the whole page up to date from the store, the selection and the caches. It may run often:
// the statistics are queried once per generation, and an unchanged detail is refreshed rather than
// remade.
void StudentsPage::_rebuild()
{
    // This school year's class; a student of an older class opened from
    // their records is still shown, off the list.
    const QList<StudentPtr> roster = studentsRosterOrder(m_store.classStudents());
    StudentPtr shown;
    // The roster is searched first, then the whole store, and failing both the first of the roster
    // is shown. Only an empty selection takes over that first id; an unknown id is kept, so a
    // later rebuild can still find its student unless _storeChanged has dropped it.
    if (m_selectedId) {
        for (const StudentPtr &student : roster)
            if (student->id == *m_selectedId)
                shown = student;
        if (!shown)
            shown = m_store.studentForId(m_selectedId);
    }
    if (!shown && !roster.isEmpty())
        shown = roster.first();
    if (!m_selectedId && shown)
        m_selectedId = shown->id;
    m_shown = shown;

    const auto stats = _rosterStatsLoad();
    // While a load runs or after it has failed, the previous numbers stay in the column instead of
    // falling back to zero.
    if (stats->done && !stats->failed)
        m_shownStats = stats->value;
    StudentsRosterColumnState state;
    state.classLabel = studentsClassLabel(m_store.className());
    state.rosterSize = int(roster.size());
    // The search text narrows the list only. The shown student was picked from the full roster
    // above, so typing does not change the detail.
    state.listed = studentsMatchingQuery(roster, m_query);
    state.stats = m_shownStats.second;
    state.unassignedCount = m_shownStats.first;
    state.selectedId = m_selectedId;
    state.failed = stats->done && stats->failed;
    m_column->setState(state);

    if (!m_detailDeferred)
        _buildDetail(shown);
    _reportSelected();
}

// Runs at the end of each _rebuild, so the receiver gets the same student repeatedly, and null
// when there is nobody to show.
void StudentsPage::_reportSelected()
{
    if (m_onStudentSelected)
        m_onStudentSelected(m_shown);
}

void StudentsPage::_selectStudent(const StudentPtr &student)
{
    if (!student)
        return;
    m_selectedId = student->id;
    // Another student starts without filters and on the 기록 tab, whatever was chosen for the
    // previous one.
    m_filters = {};
    m_showStudentRecord = false;
    // Told before the rebuild, which reports the shown student once more; a tap therefore calls
    // the receiver twice, and it has to cope with that.
    if (m_onStudentSelected)
        m_onStudentSelected(student);
    _rebuild();
}

// Decides between refreshing and remaking by comparing a key of what the detail's frame depends
// on. A new record leaves the key alone, so only the counts and the chosen body are updated; a
// changed name, number, class label or tab makes a new detail.
void StudentsPage::_buildDetail(const StudentPtr &shown)
{
    DetailKey key;
    const bool hasQueries = bool(_queries());
    const bool slots = recordSlotsEnabled();
    // The tab's repositories hold the account's database: let go of them
    // once the account is gone.
    if (!hasQueries) {
        m_timelineFollowUp.reset();
        m_timelineFollowUpFor = nullptr;
    }
    // Without a student the key keeps its default values, so an empty roster shown twice compares
    // equal and its widget stays.
    if (shown) {
        key.studentId = shown->id;
        key.name = shown->name;
        key.number = shown->number;
        key.classLabel = studentsClassLabel(m_store.className());
        key.hasQueries = hasQueries;
        key.slots = slots;
        // The chosen tab counts only while record slots are on. If they are switched off, the 기록
        // tab is shown, but the choice itself is remembered.
        key.studentRecord = slots && m_showStudentRecord;
    }
    if (m_detailKey && *m_detailKey == key && m_detail) {
        if (shown && hasQueries) {
            _loadHeader(*shown);
            _refreshStudentRecordBody();
            if (!key.studentRecord) {
                // The timeline is brought up to date right here, so a fill still waiting in the
                // event queue has nothing left to do.
                m_timelineDeferred = false;
                _timeline(*shown);
            }
        }
        return;
    }
    m_detailKey = key;
    m_timelineDeferred = false;
    // Deleted at once rather than later, which also clears the QPointers to the header, tabs,
    // bodies and timeline view inside it. Code that runs afterwards relies on finding them null.
    delete m_detail.data();
    // The next record body gets a new, empty host. With the old key left in place,
    // _refreshStudentRecordBody would take it for already filled and return.
    m_recordSlotsPanelKey.clear();

    if (!shown) {
        m_detail = new StudentsEmptyRoster(
            [this] { launchDetached(_showRosterImport(), QStringLiteral("students roster import")); });
        m_detail->setObjectName(QStringLiteral("students-detail-empty-roster"));
        m_detailLayout->addWidget(m_detail);
        return;
    }
    if (!hasQueries) {
        m_detail = studentsCentredText(QStringLiteral("기록 저장소를 준비하고 있어요."),
                                       QStringLiteral("students-detail-no-storage"));
        m_detailLayout->addWidget(m_detail);
        return;
    }

    auto *detail = new QWidget;
    detail->setObjectName(QStringLiteral("students-detail"));
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Copied by value because the actions below keep it and run long after this call, when m_shown
    // may already be someone else.
    const Student student = *shown;
    StudentDetailHeaderActions actions;
    actions.preparation = [this, student] {
        launchDetached(_openPreparation(student), QStringLiteral("students preparation"));
    };
    actions.materials = [this, student](QString title) { _openMaterials(title, student); };
    actions.addRecord = [this, student] { launchDetached(_addRecord(student), QStringLiteral("students add record")); };
    m_header = new StudentDetailHeader(student, key.classLabel, slots, std::move(actions));
    column->addWidget(m_header);
    if (slots) {
        m_tabs = new StudentTabs(m_showStudentRecord, [this](bool showStudentRecord) {
            m_showStudentRecord = showStudentRecord;
            _rebuild();
        });
        column->addWidget(m_tabs);
    }
    m_bodies = new QStackedWidget;
    m_bodies->setObjectName(QStringLiteral("student-body"));
    // The 기록 tab's body.
    m_timelineView = new StudentTimelineView;
    // The new view has no cards yet, so everything remembered about the old view's list is reset
    // and a card build under way is stopped.
    m_timelineStudentId.clear();
    m_timelineKey.clear();
    m_shownTimeline.reset();
    m_renderedTimeline.reset();
    _stopTimelineCards();
    m_bodies->addWidget(m_timelineView);
    // The host exists only when this tab is chosen. Without it _refreshStudentRecordBody returns
    // early, so the 기록 tab does not start a class lookup.
    if (key.studentRecord) {
        m_recordSlotsHost = new QWidget;
        m_recordSlotsHost->setObjectName(QStringLiteral("student-record-body"));
        auto *hostLayout = new QVBoxLayout(m_recordSlotsHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        m_bodies->addWidget(m_recordSlotsHost);
        m_bodies->setCurrentWidget(m_recordSlotsHost);
    }
    column->addWidget(m_bodies, 1);
    m_detail = detail;
    m_detailLayout->addWidget(detail);
    _loadHeader(student);
    _refreshStudentRecordBody();
    if (!key.studentRecord) {
        // Set before the call is queued, since _fillNewTimeline does nothing unless it finds the
        // flag.
        m_timelineDeferred = true;
        QMetaObject::invokeMethod(this, &StudentsPage::_fillNewTimeline, Qt::QueuedConnection);
    }
}

void StudentsPage::_loadHeader(const Student &student)
{
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!queries || !m_header)
        return;
    // With loads 4 and 5 running, an answer from 4 is shown and later replaced by 5; if 5 answers
    // first, the shown serial is 5 and the answer from 4 is dropped because 4 is not greater. The
    // id check covers a change of student in between.
    const int serial = ++m_headerSerial;
    QPointer<StudentsPage> self(this);
    const QString id = student.id;
    launchDetached(studentsLoadHeader(self, std::move(queries), id, DemoStore::_dateOnly(m_store.now()).date(),
                                      [self, serial, id](std::optional<StudentHeaderCounts> counts) {
                                          // An earlier load's answer still replaces older values
                                          // while a newer load runs, never a newer answer.
                                          if (!self || serial <= self->m_headerShownSerial || !self->m_header
                                              || !self->m_shown || self->m_shown->id != id)
                                              return;
                                          self->m_headerShownSerial = serial;
                                          // A failed load arrives as nullopt and sets default
                                          // counts. It takes its serial as well, so an older
                                          // answer cannot replace it afterwards.
                                          self->m_header->setCounts(counts.value_or(StudentHeaderCounts{}));
                                      }),
                   QStringLiteral("students header counts"));
}

// Fills the host with a spinner, a notice or the slots panel, depending on how far the lookup of
// the student's class id has come. It calls itself again through the lookup's callback, so it must
// cope with being run at each stage.
void StudentsPage::_refreshStudentRecordBody()
{
    if (!m_recordSlotsHost || !m_shown)
        return;
    const Student student = *m_shown;
    QString classId;
    // Missing is the starting point and covers several cases: no repositories, a failed lookup, no
    // row, and a row whose class_id is absent or empty.
    enum { loading, missing, ready } status = missing;
    RepositorySet *repositories = m_deps.coordinator ? m_deps.coordinator->repositories() : nullptr;
    if (repositories) {
        auto load = m_studentRows.value(student.id);
        if (!load) {
            load = std::make_shared<StudentsLoad<std::optional<LocalMirrorRow>>>();
            // Cached before the lookup starts, so calls made while it runs share it and the
            // callback can recognise its own load. A failed lookup stays cached until
            // _retryQueries clears the rows.
            m_studentRows.insert(student.id, load);
            QPointer<StudentsPage> self(this);
            const QString id = student.id;
            launchDetached(studentsLoadRow(self, repositories, id, load,
                                           [self, id, load] {
                                               if (self && self->m_studentRows.value(id) == load)
                                                   self->_refreshStudentRecordBody();
                                           }),
                           QStringLiteral("students class lookup"));
        }
        if (!load->done) {
            status = loading;
        } else if (!load->failed && load->value) {
            if (const MirrorValue *value = load->value->payload.find(QStringLiteral("class_id")))
                if (std::optional<QString> text = value->text(); text && !text->isEmpty()) {
                    classId = *text;
                    status = ready;
                }
        }
    }
    // Names the content the host should hold, so that repeated refreshes leave a panel and its
    // state alone. Student s1 in class c7 gives desktop-record-slots, s1 and c7 on three lines; a
    // change in either id makes a new panel.
    const QString panelKey = status == loading  ? QStringLiteral("loading")
                             : status == missing ? QStringLiteral("missing")
                                                 : QStringLiteral("desktop-record-slots\n") + student.id
                                                       + QLatin1Char('\n') + classId;
    if (panelKey == m_recordSlotsPanelKey)
        return;
    m_recordSlotsPanelKey = panelKey;
    QLayout *layout = m_recordSlotsHost->layout();
    // Taking an item out hands its ownership over, and deleting a layout item does not delete its
    // widget, so both are deleted here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (status == loading) {
        auto *spinner = new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted));
        spinner->setObjectName(QStringLiteral("student-record-loading"));
        // The cast is valid because _buildDetail gives the host a QVBoxLayout; QLayout itself has
        // no addWidget that takes a stretch and an alignment.
        static_cast<QVBoxLayout *>(layout)->addWidget(spinner, 0, Qt::AlignCenter);
        return;
    }
    if (status == missing) {
        layout->addWidget(studentsCentredText(QStringLiteral("반 정보를 불러오지 못했어요."),
                                              QStringLiteral("student-record-no-class")));
        return;
    }
    StudentRecordSlotsArgs args;
    args.client = m_deps.coordinator ? &m_deps.coordinator->client() : nullptr;
    args.studentId = student.id;
    args.classId = classId;
    QPointer<StudentsPage> self(this);
    args.openRecordId = [self](QString recordId) {
        if (self)
            launchDetached(self->_openRecordId(std::move(recordId)), QStringLiteral("students open record"));
    };
    QWidget *panel = m_deps.recordSlotsPanel ? m_deps.recordSlotsPanel(std::move(args)) : new QWidget;
    // A name the panel has set for itself is kept; the general one is only for panels without.
    if (panel->objectName().isEmpty())
        panel->setObjectName(QStringLiteral("student-record-slots"));
    layout->addWidget(panel);
}

// Asks what kind of record to add and hands over to the matching step. Closing the choice without
// an answer ends here, as does the page going away while it was open, which is why self is checked
// before a member is touched.
QCoro::Task<> StudentsPage::_addRecord(Student student)
{
    QPointer<StudentsPage> self(this);
    auto choosing = showStudentAddRecordChoice(this);
    const std::optional<QString> choice = co_await std::move(choosing);
    if (!self || !choice)
        co_return;
    if (*choice == QLatin1String("memo")) {
        auto writing = _writeMemo(std::move(student));
        co_await std::move(writing);
    } else if (*choice == QLatin1String("counsel")) {
        auto counselling = _openCounsel(std::move(student));
        co_await std::move(counselling);
    } else if (*choice == QLatin1String("import")) {
        auto importing = _openImport(std::move(student));
        co_await std::move(importing);
    }
}

// Opens the memo dialog and reloads only if something was saved. Unlike the counselling and import
// steps it keeps the cached student rows, so a shown record slots panel keeps its key and is not
// remade.
QCoro::Task<> StudentsPage::_writeMemo(Student student)
{
    QPointer<StudentsPage> self(this);
    bool saved = false;
    if (m_deps.writeMemo) {
        auto writing = m_deps.writeMemo(this, student);
        saved = co_await std::move(writing);
    } else {
        ObservationMemoDialogArgs args;
        args.initialStudent = student;
        args.store = &m_store;
        auto writing = showDesktopObservationMemoDialog(this, std::move(args));
        saved = co_await std::move(writing);
    }
    if (!self || !saved)
        co_return;
    // The counts and the timeline load again; the caches stay.
    ++m_queryGeneration;
    _rebuild();
}

QCoro::Task<> StudentsPage::_openCounsel(Student student)
{
    QPointer<StudentsPage> self(this);
    PageNavigator *navigator = PageNavigator::of(this);
    if (!navigator)
        co_return;
    // The close action has to be part of the options before the page exists, so both share this
    // holder, which is filled once the page is made. As it holds a QPointer, closing after the
    // page has been deleted does nothing.
    auto holder = std::make_shared<QPointer<QWidget>>();
    TextEntryPageOptions options;
    options.studentId = student.id;
    options.backLabel = QStringLiteral("학생");
    options.consumeDraftContext = false;
    options.close = [navigator, holder] {
        if (*holder)
            navigator->popPage(*holder);
    };
    QWidget *page = m_deps.textEntryPage ? m_deps.textEntryPage(std::move(options))
                                         : new TextEntryPage(m_deps.coordinator
                                                                 ? TextEntryPageDeps::forCoordinator(*m_deps.coordinator, m_store)
                                                                 : TextEntryPageDeps{},
                                                             std::move(options));
    *holder = page;
    auto pushed = navigator->pushPage(page);
    co_await std::move(pushed);
    // The queries reload whether or not something was written, because the pushed page's outcome
    // is not looked at here.
    if (self)
        self->_retryQueries();
}

QCoro::Task<> StudentsPage::_openImport(Student student)
{
    QPointer<StudentsPage> self(this);
    M4ImportStart start;
    // The import screens use their own student type, so id, number and name are carried over and
    // the last field is left blank.
    start.initialStudent = mobile::Student{student.id, student.number, student.name, QString()};
    if (m_deps.startImport) {
        auto importing = m_deps.startImport(this, M4ImportKind::anything, std::move(start));
        co_await std::move(importing);
    } else {
        auto importing = M4ImportLauncher::start(this, M4ImportKind::anything, std::move(start));
        co_await std::move(importing);
    }
    // As after counselling, the reload does not depend on the outcome of the import.
    if (self)
        self->_retryQueries();
}

QCoro::Task<> StudentsPage::_openPreparation(Student student)
{
    std::shared_ptr<StudentsFollowUp> followUp = _followUp();
    PageNavigator *navigator = PageNavigator::of(this);
    // Both are checked before a page is made: without an open account or outside a navigator the
    // action does nothing.
    if (!followUp || !navigator)
        co_return;
    auto holder = std::make_shared<QPointer<QWidget>>();
    StudentsPreparationArgs args;
    args.followUp = std::move(followUp);
    // _queries asks for the same parts of the scope as _followUp, which has just succeeded, so
    // this is not null here.
    args.queries = _queries();
    args.studentId = student.id;
    args.studentName = student.name;
    QPointer<StudentsPage> self(this);
    args.openRecordId = [self](QString recordId) {
        if (self)
            launchDetached(self->_openRecordId(std::move(recordId)), QStringLiteral("students open record"));
    };
    args.close = [navigator, holder] {
        if (*holder)
            navigator->popPage(*holder);
    };
    QWidget *page = nullptr;
    if (m_deps.preparationPage) {
        page = m_deps.preparationPage(std::move(args));
    } else {
        PreparationCardScreenArgs card;
        // The card takes bare pointers to the repository and the queries. They stay valid through
        // the owner set below, a copy of the arguments that shares both objects.
        card.repository = args.followUp->m3.get();
        card.queries = args.queries.get();
        card.studentId = args.studentId;
        card.studentName = args.studentName;
        card.openRecord = args.openRecordId;
        card.close = args.close;
        // The page's load holds on to the repositories it reads.
        card.owner = std::make_shared<StudentsPreparationArgs>(args);
        page = new PreparationCardScreen(std::move(card));
    }
    *holder = page;
    auto pushed = navigator->pushPage(page);
    co_await std::move(pushed);
}

// Runs the roster import and reloads the store after a save. A replacement dialog from the deps
// takes over the whole job, including any reload, since the function returns right after it.
QCoro::Task<> StudentsPage::_showRosterImport()
{
    if (m_deps.rosterImport) {
        auto importing = m_deps.rosterImport(this);
        co_await std::move(importing);
        co_return;
    }
    if (!m_deps.coordinator)
        co_return;
    const std::optional<AccountScope> &scope = m_deps.coordinator->scope();
    // Copied out of the scope as a shared pointer, so the repositories outlast the dialog even if
    // the account is closed while it is open.
    std::shared_ptr<RepositorySet> repositories =
        scope && scope->resources() ? scope->resources()->repositories : nullptr;
    if (!repositories)
        co_return;
    // Kept as a local pointer because the page may be gone when the dialog closes. The steps after
    // the await use this instead of members, so they need no check on the page, only a store that
    // is still alive.
    DemoStore *store = &m_store;
    RosterImportDialogOptions options;
    options.now = [store] { return store->now(); };
    options.owner = repositories;
    auto showing = showDesktopRosterImportDialog(this, *repositories, std::move(options));
    const bool saved = co_await std::move(showing);
    if (!saved)
        co_return;
    auto reloading = store->retryHydration();
    co_await std::move(reloading);
}

// Only the title and the student's id are handed on, to the replacement if the deps have one and
// otherwise to the shell's materials section.
void StudentsPage::_openMaterials(const QString &title, const Student &student)
{
    if (m_deps.openMaterials) {
        m_deps.openMaterials(this, title, student.id);
        return;
    }
    if (DesktopShell *shell = DesktopShell::of(this))
        launchDetached(shell->openMaterials(title, std::nullopt, student.id), QStringLiteral("students materials"));
}

// Looks the record up by id and opens it like one picked from the timeline. An id with no record
// ends quietly. The queries object is held by this coroutine, so it lives until the lookup has
// answered.
QCoro::Task<> StudentsPage::_openRecordId(QString recordId)
{
    QPointer<StudentsPage> self(this);
    std::shared_ptr<RecordQueries> queries = _queries();
    if (!queries)
        co_return;
    auto finding = queries->recordById(recordId);
    std::optional<RecordQueryItem> item = co_await std::move(finding);
    // Needed before self is used below: the page can be deleted while the lookup runs.
    if (!self || !item)
        co_return;
    auto opening = self->_openRecord(std::move(*item));
    co_await std::move(opening);
}

} // namespace norvash
