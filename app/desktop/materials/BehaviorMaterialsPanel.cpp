/*
 * Shows behaviour drafts, NEIS rows or strengths feedback, one view at a time, under a card that
 * sets the period. A view's data is read when the view is first shown, into a shared load record
 * that a detached coroutine fills before asking for a rebuild; the content widget is then made
 * afresh from the records. Resetting a record marks its data as stale, and a late result for it
 * goes unread. Coroutines take what they need from the panel before their first wait and reach it
 * through a QPointer afterwards, since it may be deleted meanwhile.
 */
#include "desktop/materials/BehaviorMaterialsPanel.h"

#include "account/repositories/CurrentClass.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "account/store/DemoStore.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "desktop/assessment/AssessmentPlanPanel.h"
#include "desktop/recordslots/RecordSlotNeisPanel.h"
#include "desktop/shell/DesktopShell.h"
#include "domain/SchoolYear.h"
#include "ui/CircularSpinner.h"
#include "ui/DPickers.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace norvash {

namespace {

// These serve both as the mode the panel is opened with and as the view it shows, and they end the
// chips' object names, as in "behavior-view-draft".
const QString kViewDraft = QStringLiteral("draft");
const QString kViewNeis = QStringLiteral("neis");
const QString kViewFeedback = QStringLiteral("feedback");

// The period's dates as the date pickers allow them.
const QDate kEarliestPick(2020, 1, 1);
const QDate kLatestPick(2100, 1, 1);

// The small orange dot of the strength-gap legend.
class BehaviorGapDot final : public QWidget {
public:
    // Same size and colour as the dot the grid's delegate paints, so that the legend matches the
    // cells.
    BehaviorGapDot()
    {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(BehaviorFeedbackTable::gapDotColor));
        painter.drawEllipse(rect());
    }
};

// A date of an output's parameters: "2025-03-01", or a date-time whose
// local day counts; none when absent or unreadable.
std::optional<QDate> behaviorParamDate(const Json &params, const char *key)
{
    // A value that is not a string, such as a number or null, counts as absent.
    const auto it = params.find(key);
    if (it == params.end() || !it->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid())
        return date;
    if (const QDateTime time = QDateTime::fromString(text, Qt::ISODate); time.isValid())
        return time.toLocalTime().date();
    return std::nullopt;
}

// A free function that holds the repositories by shared pointer, so the read can finish after the
// panel is gone. An account without a class for this school year gives an empty roster, not an
// error.
QCoro::Task<QList<BehaviorStudent>> behaviorRoster(std::shared_ptr<_BehaviorRepositories> repositories)
{
    if (!repositories)
        throw StateException(QStringLiteral("No account is open."));
    // The class of this school year: last year's students are not offered.
    RepositorySet &set = *repositories->repositories;
    const int academicYear = academicYearFor(set.clock().now());
    auto readingClasses = set.classes().all();
    const QList<LocalMirrorRow> classes = co_await std::move(readingClasses);
    const std::optional<LocalMirrorRow> current = currentClassRow(classes, academicYear);
    if (!current)
        co_return QList<BehaviorStudent>();
    auto reading = set.students().all();
    const QList<LocalMirrorRow> rows = co_await std::move(reading);
    co_return behaviorStudentsOf(studentsOfClass(rows, current->id));
}

// Fails without an account, through the roster read.
QCoro::Task<BehaviorFeedbackData> behaviorFeedback(std::shared_ptr<_BehaviorRepositories> repositories,
                                                   AcademicTerm term)
{
    auto roster = behaviorRoster(repositories);
    BehaviorFeedbackData data;
    // The repositories are used below without a null check of their own; awaiting the roster
    // throws first when there are none.
    data.students = co_await std::move(roster);
    // The ids go out in roster order, because behaviorFeedbackRows later pairs summaries and
    // students by position.
    QStringList ids;
    ids.reserve(data.students.size());
    for (const BehaviorStudent &student : data.students)
        ids.append(student.id);
    // Side by side: the catalogue (refreshed from the service) and the summaries.
    auto catalog = repositories->m2->loadCatalogConfig();
    auto summaries = repositories->m3->feedbackForStudents(ids, term);
    // Both reads are already under way, so awaiting them in turn costs about the time of the
    // slower one, not the sum.
    data.catalog = co_await std::move(catalog);
    data.summaries = co_await std::move(summaries);
    co_return data;
}

// The output is taken by value, as the coroutine outlives the call. A "from" or "to" that cannot
// be read leaves that side of the period open.
QCoro::Task<QList<BehaviorEvidenceOption>> behaviorEligibleEvidence(std::shared_ptr<_BehaviorRepositories> repositories,
                                                                    OutputDto output)
{
    if (!repositories)
        throw StateException(QStringLiteral("No account is open."));
    const std::optional<QDate> from = behaviorParamDate(output.params, "from");
    const std::optional<QDate> to = behaviorParamDate(output.params, "to");
    auto reading = repositories->m2->evidenceForStudent(output.student.id);
    const QList<M2EvidenceView> evidence = co_await std::move(reading);
    co_return BehaviorMaterialsPanel::_eligibleOf(evidence, from, to);
}

QString behaviorTermChipStyle()
{
    return QStringLiteral(
        "QPushButton { background: #FFFFFF; color: rgba(46,47,51,225); border: 1px solid #E1E2E4;"
        " border-radius: 8px; padding: 6px 12px; }"
        "QPushButton:checked { background: #FEEFE1; color: #171719; border: 1px solid #292D37; }");
}

} // namespace

// Matches the exact titles, which are also the chips' texts; no title, or an unknown one, gives no
// mode.
std::optional<QString> behaviorMaterialsMode(const std::optional<QString> &title)
{
    if (title == QStringLiteral("행동특성 초안"))
        return kViewDraft;
    if (title == QStringLiteral("나이스 입력 준비"))
        return kViewNeis;
    if (title == QStringLiteral("강점과 성장 피드백"))
        return kViewFeedback;
    return std::nullopt;
}

// Defined here, where the includes make the repository types complete, which deleting owned
// members needs.
_BehaviorRepositories::~_BehaviorRepositories() = default;

BehaviorMaterialsPanel::BehaviorMaterialsPanel(SessionCoordinator &session, std::optional<QString> studentId,
                                               QString mode, std::optional<QString> initialOutputId,
                                               BehaviorMaterialsPanelOptions options, QWidget *parent)
    : QWidget(parent)
    , m_session(&session)
    , m_studentId(std::move(studentId))
    , m_mode(std::move(mode))
    , m_initialOutputId(std::move(initialOutputId))
    , m_options(std::move(options))
    , _view(m_mode)
    , _term(AcademicTerm::forDate(_clock().now()))
    , _from(_term.start().date())
    , _to(_term.end().date())
{
    setObjectName(QStringLiteral("behavior-materials-panel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    // Made without a parent. _periodControls puts it into a layout, which gives it one; the NEIS
    // branch below returns before that and so deletes it itself.
    _label = new QLineEdit(_term.label());

    // The roster is read in every mode. It may arrive before m_content exists, which is why
    // _studentsArrived tests for the widget; the first build further down then picks the roster
    // up.
    _startStudents();
    if (_slotsEnabled() && m_mode != kViewFeedback) {
        // The class's NEIS panel takes these modes over.
        QWidget *neis = m_options.recordSlotNeisPanel
            ? m_options.recordSlotNeisPanel(session, m_studentId, neisPollInterval)
            : [&]() -> QWidget * {
                  RecordSlotNeisPanelOptions neisOptions;
                  neisOptions.views.plan = assessmentPlanView;
                  return new RecordSlotNeisPanel(session, m_studentId, neisPollInterval, std::move(neisOptions));
              }();
        // A panel factory from the options may return null, and the page then stays empty.
        if (neis)
            m_layout->addWidget(neis, 1);
        delete _label;
        _label = nullptr;
        // Leaves without building m_content, which _rebuild and _rebuildNow test first, so the
        // roster's arrival causes no building in these modes.
        return;
    }

    // With record slots on, just the feedback mode comes this far, and it gets no chips.
    if (!_slotsEnabled()) {
        m_chips = _viewChips();
        m_layout->addWidget(m_chips);
    }
    m_period = _periodControls();
    m_layout->addWidget(m_period);
    m_content = new QWidget;
    m_layout->addWidget(m_content, 1);
    // The create button follows the service's reachability.
    if (const std::optional<AccountScope> &scope = session.scope(); scope && scope->resources()
                                                                    && scope->resources()->syncEngine) {
        // The last known state is kept because statusChanged may report other things than
        // reachability; a rebuild follows only when the online state itself turns.
        m_wasOnline = _online();
        connect(scope->resources()->syncEngine.get(), &SyncEngine::statusChanged, this, [this] {
            const bool online = _online();
            if (online == m_wasOnline)
                return;
            m_wasOnline = online;
            // In the other views the stored state still moves on, but nothing is rebuilt.
            if (_view == kViewDraft)
                _rebuild();
        });
    }
    connect(m_options.store ? m_options.store : &DemoStore::instance(), &DemoStore::changed, this,
            &BehaviorMaterialsPanel::_storeChanged);
    // The load starts before the first build, so that the build finds its record in place.
    _ensureViewLoaded();
    _rebuildNow();

    // An initial output id is taken up in the draft mode alone; the other modes ignore it.
    if (m_initialOutputId && m_mode == kViewDraft && !_slotsEnabled()) {
        // After the first frame; the timer dies with the panel.
        QTimer::singleShot(0, this, [this] { launchDetached(_open(*m_initialOutputId), QStringLiteral("behaviour draft")); });
    }
}

BehaviorMaterialsPanel::~BehaviorMaterialsPanel() = default;

// Empty once the NEIS panel has taken over, as the field is deleted then.
QString BehaviorMaterialsPanel::label() const
{
    return _label ? _label->text() : QString();
}

// Gives an empty list while the read runs and after it failed, so a caller cannot tell these from
// a class without students.
QList<BehaviorStudent> BehaviorMaterialsPanel::roster() const
{
    if (!_studentsFuture || !_studentsFuture->done || !_studentsFuture->value)
        return {};
    return *_studentsFuture->value;
}

Clock &BehaviorMaterialsPanel::_clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

// The options come first, then the shell around the panel, then the standard pages. The result is
// a copy, so a coroutine that takes it early can use it after the panel is gone.
DesktopPageRegistry BehaviorMaterialsPanel::_registry() const
{
    if (m_options.registry)
        return *m_options.registry;
    if (DesktopShell *shell = DesktopShell::of(this))
        return shell->registry();
    return DesktopPageRegistry::standard();
}

// Counts as off while there is no session, no open account or no app configuration.
bool BehaviorMaterialsPanel::_slotsEnabled() const
{
    if (!m_session)
        return false;
    const std::optional<AccountScope> &scope = m_session->scope();
    return scope && scope->appConfig() && scope->appConfig()->recordSlotsEnabled();
}

// Makes a new bundle on each call, from the account open at that moment. Whoever holds it keeps
// using that account's resources even if the session moves on, so coroutines take it once and keep
// it. Null means no account, or one whose database or repositories are not there.
std::shared_ptr<_BehaviorRepositories> BehaviorMaterialsPanel::_repositories() const
{
    if (!m_session)
        return nullptr;
    const std::optional<AccountScope> &scope = m_session->scope();
    if (!scope || !scope->resources() || !scope->resources()->repositories || !scope->sharedDatabase())
        return nullptr;
    auto made = std::make_shared<_BehaviorRepositories>();
    made->database = scope->sharedDatabase();
    made->repositories = scope->resources()->repositories;
    made->syncEngine = scope->resources()->syncEngine;
    // M3Repository is given references to the M2Repository and the repository set, so M2 must be
    // made first, and both repositories are for use only while the bundle lives.
    made->m2 = std::make_unique<M2Repository>(m_session->client(), made->database, *made->repositories,
                                              made->syncEngine.get());
    made->m3 = std::make_unique<M3Repository>(m_session->client(), *made->repositories, *made->m2,
                                              made->syncEngine.get());
    return made;
}

template<typename T>
void BehaviorMaterialsPanel::_watch(std::shared_ptr<BehaviorPanelLoad<T>> load, QCoro::Task<T> task)
{
    // The lambda captures nothing and gets everything as arguments. Arguments are kept in the
    // coroutine's frame, while captures would go with the lambda object as soon as this call ends.
    launchDetached(
        [](QPointer<BehaviorMaterialsPanel> self, std::shared_ptr<BehaviorPanelLoad<T>> into,
           QCoro::Task<T> pending) -> QCoro::Task<> {
            try {
                T value = co_await std::move(pending);
                into->value = std::move(value);
            } catch (...) {
                // An error is stored for the view to show, since nobody awaits this detached
                // coroutine.
                into->error = std::current_exception();
            }
            // Set after the value or error is in place, since readers test done first. The result
            // goes to the record this load was started with, so when the panel has since dropped
            // or replaced that record, the late result changes nothing on screen.
            into->done = true;
            if (self)
                self->_rebuild();
        }(QPointer<BehaviorMaterialsPanel>(this), std::move(load), std::move(task)),
        QStringLiteral("behaviour materials load"));
}

// Same pattern as _watch, but it ends in _studentsArrived, so that the selection is made before
// the rebuild is asked for.
void BehaviorMaterialsPanel::_startStudents()
{
    _studentsFuture = std::make_shared<BehaviorPanelLoad<QList<BehaviorStudent>>>();
    launchDetached(
        [](QPointer<BehaviorMaterialsPanel> self, std::shared_ptr<BehaviorPanelLoad<QList<BehaviorStudent>>> into,
           QCoro::Task<QList<BehaviorStudent>> pending) -> QCoro::Task<> {
            try {
                QList<BehaviorStudent> students = co_await std::move(pending);
                into->value = std::move(students);
            } catch (...) {
                into->error = std::current_exception();
            }
            into->done = true;
            if (self)
                self->_studentsArrived();
        }(QPointer<BehaviorMaterialsPanel>(this), _studentsFuture, behaviorRoster(_repositories())),
        QStringLiteral("behaviour roster"));
}

void BehaviorMaterialsPanel::_studentsArrived()
{
    // A failed read shows an empty roster and makes no selection.
    if (_studentsFuture->value && !_selectionInitialized) {
        // The first roster that arrives makes the selection; the flag keeps a later one from
        // overwriting what was chosen since.
        _selectionInitialized = true;
        _selectedStudentIds.clear();
        // A panel opened for one student selects that student, without looking for the id in the
        // roster; otherwise the whole class is selected.
        if (m_studentId) {
            _selectedStudentIds.append(*m_studentId);
        } else {
            for (const BehaviorStudent &student : *_studentsFuture->value)
                _selectedStudentIds.append(student.id);
        }
    }
    if (m_content)
        _rebuild();
}

// A null record means the view has not been read yet. A finished one stays, even after a failure,
// so going back to a view reads nothing again until something resets its record. Calling this
// repeatedly is therefore cheap.
void BehaviorMaterialsPanel::_ensureViewLoaded()
{
    if (!m_session)
        return;
    ApiClient &client = m_session->client();
    if (_view == kViewDraft && !_draftsFuture) {
        _draftsFuture = std::make_shared<BehaviorPanelLoad<QList<OutputSummaryDto>>>();
        OutputListFilter filter;
        filter.type = QStringLiteral("behavior_draft");
        _watch(_draftsFuture, client.fetchOutputs(filter));
    } else if (_view == kViewNeis && !_neisFuture) {
        _neisFuture = std::make_shared<BehaviorPanelLoad<QList<NeisOutputRowDto>>>();
        _watch(_neisFuture, client.fetchNeisOutputs(_from.startOfDay(), _to.startOfDay()));
    } else if (_view == kViewFeedback && !_feedbackFuture) {
        _feedbackFuture = std::make_shared<BehaviorPanelLoad<BehaviorFeedbackData>>();
        _watch(_feedbackFuture, _loadFeedback());
    }
}

void BehaviorMaterialsPanel::_storeChanged()
{
    // Feedback that was not read yet cannot be stale; showing it will read the current data.
    if (!_feedbackFuture)
        return;
    if (_view != kViewFeedback || !_feedbackFuture->done) {
        // Not on screen, or its read may predate the change: read afresh when shown.
        _feedbackFuture.reset();
        _feedbackReload.reset();
        // Starts a read only if the feedback view is on screen; otherwise _selectView does so when
        // the view is next chosen.
        _ensureViewLoaded();
        _rebuild();
        return;
    }
    // The grid stays until the newest reload is done (_rebuildNow shows it).
    _feedbackReload = std::make_shared<BehaviorPanelLoad<BehaviorFeedbackData>>();
    // Two changes in quick succession start two reloads. The second replaces the record of the
    // first, whose end then causes a rebuild that still shows the old grid.
    _watch(_feedbackReload, _loadFeedback());
}

// Not a coroutine itself: it passes on the free function's task, whose frame holds the
// repositories and the term by value.
QCoro::Task<BehaviorFeedbackData> BehaviorMaterialsPanel::_loadFeedback()
{
    // Everything the load needs is taken now: the panel may go before it ends.
    return behaviorFeedback(_repositories(), _term);
}

void BehaviorMaterialsPanel::_selectView(const QString &view)
{
    if (view == _view)
        return;
    // Has to change first, as both calls below read it.
    _view = view;
    _ensureViewLoaded();
    _rebuild();
}

// Drops the data of all three views, not just the feedback. The view on screen is read again at
// once, the other two when they are next shown.
void BehaviorMaterialsPanel::_refreshFeedback()
{
    _feedbackFuture.reset();
    _feedbackReload.reset();
    _draftsFuture.reset();
    _neisFuture.reset();
    _ensureViewLoaded();
    ++_refreshCount;
    _rebuild();
}

QCoro::Task<> BehaviorMaterialsPanel::_open(QString outputId)
{
    // Everything that comes from the panel is taken here, before the first wait; after that it is
    // reached through self alone.
    QPointer<BehaviorMaterialsPanel> self(this);
    std::shared_ptr<_BehaviorRepositories> repositories = _repositories();
    QPointer<ApiClient> client = m_session ? &m_session->client() : nullptr;
    const DesktopPageRegistry registry = _registry();
    bool failed = false;
    try {
        if (!repositories || !client)
            throw StateException(QStringLiteral("No account is open."));
        auto fetching = client->fetchOutput(outputId);
        OutputDto output = co_await std::move(fetching);
        auto loadingCatalog = repositories->m2->loadCatalogConfig();
        // Started before the catalogue is awaited, so that the two reads overlap.
        auto loadingEvidence = behaviorEligibleEvidence(repositories, output);
        std::optional<CatalogConfig> catalog = co_await std::move(loadingCatalog);
        QList<BehaviorEvidenceOption> evidence = co_await std::move(loadingEvidence);
        // Tested after the last read and before the first thing that needs the panel on screen.
        if (!self)
            co_return;
        // The editor is not opened without both the byte rules and the byte limit; the user gets a
        // message that names them instead of the general one below.
        if (!catalog || !catalog->neisByteRules || !catalog->behaviorByteLimit) {
            showErrorSnack(self, QStringLiteral("바이트 규칙·한도 설정을 불러오지 못했어요. 다시 시도해 주세요."));
            co_return;
        }
        if (!registry.showBehaviorDraftEditor)
            throw StateException(QStringLiteral("The behaviour draft editor is unavailable."));
        BehaviorDraftEditorArgs args;
        args.api = client;
        args.output = std::move(output);
        args.catalog = std::move(*catalog);
        // The state at the moment of opening, handed over as a plain value.
        args.online = repositories->m3->isOnline();
        args.evidenceOptions = std::move(evidence);
        // The editor may call this after the panel is gone, so it holds the guarded pointer and
        // not this.
        args.openEvidence = [self](QString evidenceId) {
            if (self)
                launchDetached(self->_openEvidence(std::move(evidenceId)), QStringLiteral("behaviour evidence"));
        };
        auto shown = registry.showBehaviorDraftEditor(self, std::move(args));
        co_await std::move(shown);
        // The lists are read again whatever was done in the editor, since it does not report
        // whether something changed.
        if (self)
            self->_refreshFeedback();
    } catch (...) {
        // The catch just notes the failure; the message follows outside it and needs a panel to
        // appear on.
        failed = true;
    }
    if (failed && self)
        showErrorSnack(self, QStringLiteral("초안을 열지 못했어요."));
}

// The same read that _open makes, with the account open at the time of the call.
QCoro::Task<QList<BehaviorEvidenceOption>> BehaviorMaterialsPanel::_eligibleEvidence(OutputDto output)
{
    return behaviorEligibleEvidence(_repositories(), std::move(output));
}

QList<BehaviorEvidenceOption> BehaviorMaterialsPanel::_eligibleOf(const QList<M2EvidenceView> &evidence,
                                                                  std::optional<QDate> from, std::optional<QDate> to)
{
    const std::optional<QDateTime> start = from ? std::optional<QDateTime>(from->startOfDay()) : std::nullopt;
    // The end is the midnight after the last day, and it is excluded. With a period from
    // 2025-03-01 to 2025-07-31, an item from 23:50 on 31 July is in and one from 00:00 on 1 August
    // is out. startOfDay also copes with days whose clock change skips midnight.
    const std::optional<QDateTime> end = to ? std::optional<QDateTime>(to->addDays(1).startOfDay()) : std::nullopt;
    QList<BehaviorEvidenceOption> options;
    for (const M2EvidenceView &item : evidence) {
        // Unreviewed evidence is left out whatever its date; the items that remain keep the order
        // they came in.
        if (item.reviewState != QLatin1String("reviewed"))
            continue;
        if (start && item.occurredAt < *start)
            continue;
        if (end && !(item.occurredAt < *end))
            continue;
        options.append(BehaviorEvidenceOption{item.id, item.occurredAt, item.displayContent()});
    }
    return options;
}

QCoro::Task<> BehaviorMaterialsPanel::_openEvidence(QString evidenceId)
{
    QPointer<BehaviorMaterialsPanel> self(this);
    std::shared_ptr<_BehaviorRepositories> repositories = _repositories();
    if (!repositories)
        co_return;
    // The editor hands over an evidence id, but the detail page needs the record behind it, so the
    // evidence is searched for its record id.
    auto reading = repositories->m2->allEvidence();
    const QList<M2EvidenceView> evidence = co_await std::move(reading);
    const auto found = std::find_if(evidence.begin(), evidence.end(),
                                    [&evidenceId](const M2EvidenceView &item) { return item.id == evidenceId; });
    // Evidence that no longer exists is passed over without a message.
    if (found == evidence.end() || !self)
        co_return;
    auto opening = self->_openRecord(found->recordId);
    co_await std::move(opening);
}

QCoro::Task<> BehaviorMaterialsPanel::_openRecord(QString recordId)
{
    QPointer<BehaviorMaterialsPanel> self(this);
    std::shared_ptr<_BehaviorRepositories> repositories = _repositories();
    if (!repositories)
        co_return;
    const DesktopPageRegistry registry = _registry();
    auto queries = std::make_shared<RecordQueries>(repositories->database);
    auto finding = queries->recordById(recordId);
    std::optional<RecordQueryItem> item = co_await std::move(finding);
    // A record that is not found, or a registry without a detail page, also ends this quietly.
    if (!item || !self || !registry.showDesktopCoreRecordDetail)
        co_return;
    // The page gets plain pointers to the queries and the repositories. Both are owned by this
    // coroutine's frame, so it has to wait for the page below; returning earlier would leave the
    // page with dangling pointers.
    DesktopCoreRecordDetailArgs args{std::move(*item), queries.get(), repositories->repositories.get()};
    args.store = &DemoStore::instance();
    args.onChanged = [self] {
        // Changed records can alter the feedback and the drafts alike, so the data of every view
        // is dropped.
        if (self)
            self->_refreshFeedback();
    };
    auto shown = registry.showDesktopCoreRecordDetail(self, std::move(args));
    co_await std::move(shown);
}

void BehaviorMaterialsPanel::_openFeedbackStudent(const BehaviorStudent &student)
{
    // Replaces the whole selection: after a click on one student the draft view has that student
    // alone selected.
    _selectedStudentIds = QStringList{student.id};
    _view = kViewDraft;
    _ensureViewLoaded();
    // The rebuild is queued, which matters here: the call comes from a click in the very table
    // that the rebuild deletes.
    _rebuild();
    showErrorSnack(this, student.name + QStringLiteral(" 학생을 골랐어요. AI 초안 만들기를 눌러 주세요."));
}

void BehaviorMaterialsPanel::_setTerm(const AcademicTerm &term)
{
    _term = term;
    // The dates must be set before the two calls at the end, which read them for the buttons and
    // for the new loads.
    _from = term.start().date();
    _to = term.end().date();
    if (_label)
        _label->setText(term.label());
    _updatePeriodControls();
    _refreshFeedback();
}

QCoro::Task<> BehaviorMaterialsPanel::_pickDate(bool start)
{
    QPointer<BehaviorMaterialsPanel> self(this);
    auto picking = showDCalendarPicker(this, kEarliestPick, start ? _from : _to, kLatestPick, _clock());
    const std::optional<QDate> picked = co_await std::move(picking);
    if (!picked || !self)
        co_return;
    // Moves one end of the period. The term, which the feedback is read for, and the display name
    // stay as they are.
    if (start)
        self->_from = *picked;
    else
        self->_to = *picked;
    self->_updatePeriodControls();
    self->_refreshFeedback();
}

// --- building ------------------------------------------------------------------------------

void BehaviorMaterialsPanel::_rebuild()
{
    // Several requests within one event end in one rebuild: _setTerm and a load that finishes
    // right away, for example, share the queued one.
    if (m_rebuildPending || !m_content)
        return;
    m_rebuildPending = true;
    // After the current event, so that a chip or row never goes while it reports a press.
    QTimer::singleShot(0, this, [this] {
        // Cleared before building, so that a request made during the build queues another one and
        // is not lost.
        m_rebuildPending = false;
        _rebuildNow();
    });
}

// Runs from the constructor or a queued rebuild, never inside a child's own
// event, so the old widgets can go at once.
void BehaviorMaterialsPanel::_rebuildNow()
{
    if (!m_content)
        return;
    // A finished reload takes the place of the shown data here; until then the old record stays
    // and the grid with it.
    if (_feedbackReload && _feedbackReload->done)
        _feedbackFuture = std::exchange(_feedbackReload, nullptr);
    // The table belongs to the content deleted below, so the pointer is cleared first.
    m_table = nullptr;
    if (m_chips) {
        // New chips are made because their checked state is set on creation. replaceWidget puts
        // them in the same place but leaves the old row alive, hence the delete.
        QWidget *chips = _viewChips();
        m_layout->replaceWidget(m_chips, chips);
        delete m_chips;
        m_chips = chips;
    }
    // The period card is updated in place and not built anew, so text typed into the display name
    // field survives a rebuild.
    _updatePeriodControls();
    // A view that is neither feedback nor NEIS falls back to the drafts.
    QWidget *content = _view == kViewFeedback ? _feedback() : _view == kViewNeis ? _neis() : _draft(roster());
    m_layout->replaceWidget(m_content, content);
    delete m_content;
    m_content = content;
}

QWidget *BehaviorMaterialsPanel::_viewChips()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("behavior-view-chips"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QList<std::pair<QString, QString>> chips{{kViewDraft, QStringLiteral("행동특성 초안")},
                                                   {kViewNeis, QStringLiteral("나이스 입력 준비")},
                                                   {kViewFeedback, QStringLiteral("강점과 성장 피드백")}};
    for (const auto &[view, text] : chips) {
        auto *chip = new DFilterChip(text, _view == view, [this, view] { _selectView(view); });
        chip->setObjectName(QStringLiteral("behavior-view-") + view);
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    return row;
}

QPushButton *BehaviorMaterialsPanel::_termChip(const QString &text, const AcademicTerm &term,
                                               const QString &objectName)
{
    auto *chip = new QPushButton(text);
    chip->setObjectName(objectName);
    // Needed for the ":checked" rule of the style sheet, which colours the chosen term.
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(behaviorTermChipStyle());
    chip->setFont(appText(this).controlLabel().toFont());
    // Pressing a chosen term sets it again; the chip's own toggle is put
    // right by the controls' update.
    connect(chip, &QPushButton::clicked, this, [this, term] { _setTerm(term); });
    return chip;
}

QWidget *BehaviorMaterialsPanel::_periodControls()
{
    const AcademicTerm current = AcademicTerm::forDate(_clock().now());
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_thisTerm = _termChip(QStringLiteral("이번 학기"), current, QStringLiteral("behavior-term-this"));
    m_lastTerm = _termChip(QStringLiteral("지난 학기"), current.previous(), QStringLiteral("behavior-term-last"));
    row->addWidget(m_thisTerm, 0, Qt::AlignBottom);
    row->addWidget(m_lastTerm, 0, Qt::AlignBottom);
    row->addSpacing(8);
    // The date buttons have no text yet; _updatePeriodControls fills it in, for the first time
    // from the constructor's _rebuildNow.
    m_startButton = new QPushButton;
    m_startButton->setObjectName(QStringLiteral("behavior-period-start"));
    m_endButton = new QPushButton;
    m_endButton->setObjectName(QStringLiteral("behavior-period-end"));
    for (QPushButton *button : {m_startButton, m_endButton}) {
        button->setProperty("dKind", QStringLiteral("outlined"));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button, 0, Qt::AlignBottom);
    }
    connect(m_startButton, &QPushButton::clicked, this,
            [this] { launchDetached(_pickDate(true), QStringLiteral("behaviour period start")); });
    connect(m_endButton, &QPushButton::clicked, this,
            [this] { launchDetached(_pickDate(false), QStringLiteral("behaviour period end")); });
    row->addSpacing(8);
    auto *field = new QVBoxLayout;
    field->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("표시 이름"));
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(appText(this).caption().withWeight(600).toFont());
    // The field must exist already: the constructor makes it, and it gets its parent through the
    // layouts here.
    _label->setObjectName(QStringLiteral("behavior-label"));
    _label->setFixedWidth(250);
    _label->setAccessibleName(QStringLiteral("표시 이름"));
    caption->setBuddy(_label);
    field->addWidget(caption);
    field->addWidget(_label);
    row->addLayout(field);
    row->addStretch(1);
    column->addLayout(row);
    auto *note = new KoreanWordText(QStringLiteral("표시 이름은 저장하거나 내려받을 때 자료를 구분하는 이름이에요."),
                                    TextRole::caption);
    note->setObjectName(QStringLiteral("behavior-label-caption"));
    note->setTextStyle(appText(this).caption().withColor(tokens::muted));
    column->addWidget(note);
    auto *card = new desktop::DCard(body, QMargins(20, 16, 20, 16));
    card->setObjectName(QStringLiteral("behavior-period"));
    return card;
}

void BehaviorMaterialsPanel::_updatePeriodControls()
{
    // The controls do not exist when the NEIS panel has taken over.
    if (!m_thisTerm)
        return;
    const AcademicTerm current = AcademicTerm::forDate(_clock().now());
    // Compares the dates and not _term, so a term's exact dates picked by hand light its chip too,
    // while moving one end by a single day clears it.
    const auto chosen = [this](const AcademicTerm &term) {
        return _from == term.start().date() && _to == term.end().date();
    };
    for (auto [chip, term] : {std::pair{m_thisTerm, current}, std::pair{m_lastTerm, current.previous()}}) {
        const bool on = chosen(term);
        // Also undoes the toggle the button made by itself when an already chosen chip was
        // pressed.
        chip->setChecked(on);
        chip->setIcon(on ? kitIcon(KitIcon::check, 16, tokens::color(tokens::primary)) : QIcon());
    }
    m_startButton->setText(QStringLiteral("시작 ") + _from.toString(QStringLiteral("yyyy.MM.dd")));
    m_endButton->setText(QStringLiteral("끝 ") + _to.toString(QStringLiteral("yyyy.MM.dd")));
}

QWidget *BehaviorMaterialsPanel::_feedback()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("behavior-feedback-view"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_table = nullptr;
    // A copy of the shared pointer, so the record cannot go while its data is read below.
    const auto load = _feedbackFuture;
    // A missing record looks the same as a running one; the rebuild after the load replaces the
    // spinner.
    if (!load || !load->done) {
        auto *spinner = new CircularSpinner(28, 3, tokens::color(tokens::primary));
        spinner->setObjectName(QStringLiteral("behavior-feedback-loading"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addStretch(1);
        return view;
    }
    // Without a value this is a temporary empty optional, whose life the reference extends to the
    // end of the function.
    const std::optional<CatalogConfig> &catalog = load->value ? load->value->catalog : std::nullopt;
    // The competency labels are the grid's columns, so a catalogue without them is treated like a
    // failed load.
    if (load->error || !catalog || !catalog->competencyLabels) {
        auto *failure = new KoreanWordText(QStringLiteral("역량 설정을 불러오지 못했어요. 다시 시도해 주세요."));
        failure->setObjectName(QStringLiteral("behavior-feedback-error"));
        column->addWidget(failure);
        column->addStretch(1);
        return view;
    }
    // A value is certain here, since the catalogue just tested came from it.
    const BehaviorFeedbackData &data = *load->value;

    auto *intro = new QHBoxLayout;
    auto *introText = new KoreanWordText(QStringLiteral("학생별 강점 기록을 모아 성장 피드백을 만들어요."));
    intro->addWidget(introText, 1);
    auto *toDraft = new QPushButton(QStringLiteral("행동특성 초안 만들기로 이동"));
    toDraft->setObjectName(QStringLiteral("behavior-feedback-to-draft"));
    toDraft->setProperty("dKind", QStringLiteral("outlined"));
    toDraft->setCursor(Qt::PointingHandCursor);
    connect(toDraft, &QPushButton::clicked, this, [this] { _selectView(kViewDraft); });
    intro->addWidget(toDraft);
    column->addLayout(intro);

    // Without gap days no row carries the dot, so there is nothing to explain. With 14 the text
    // reads "최근 14일 강점 기록 없음".
    if (catalog->strengthGapDays) {
        auto *legend = new QWidget;
        legend->setObjectName(QStringLiteral("behavior-feedback-legend"));
        auto *legendRow = new QHBoxLayout(legend);
        legendRow->setContentsMargins(0, 0, 0, 0);
        legendRow->setSpacing(6);
        legendRow->addWidget(new BehaviorGapDot);
        auto *legendText = new QLabel(QStringLiteral("최근 %1일 강점 기록 없음").arg(*catalog->strengthGapDays));
        legendText->setObjectName(QStringLiteral("behavior-feedback-legend-text"));
        legendText->setTextFormat(Qt::PlainText);
        legendText->setFont(appText(this).caption().toFont());
        legendRow->addWidget(legendText);
        legendRow->addStretch(1);
        column->addWidget(legend);
    }

    QList<BehaviorFeedbackRow> rows = behaviorFeedbackRows(data.students, data.summaries, *catalog->competencyLabels,
                                                           catalog->strengthGapDays, _clock().now());
    QPointer<BehaviorMaterialsPanel> self(this);
    auto *table = new BehaviorFeedbackTable(*catalog->competencyLabels, std::move(rows), [self](BehaviorStudent student) {
        if (self)
            self->_openFeedbackStudent(student);
    });
    m_table = table;
    auto *card = new desktop::DCard(table, QMargins(0, 0, 0, 0));
    card->setObjectName(QStringLiteral("behavior-feedback-card"));
    column->addWidget(card);
    // The table has a fixed height, so the stretch takes the space left below the card.
    column->addStretch(1);
    return view;
}

} // namespace norvash
