/*
 * Runs the desktop window's content: a sidebar, banners and a stack holding one section's root
 * page with pushed pages above it. Account access goes through the callbacks of DesktopShellData,
 * which look up the current account on each call. Navigation commits pending timetable edits,
 * stores the page's arguments in members and then rebuilds the stack, which also completes the
 * tasks waiting on pushed pages. Requests from elsewhere arrive in the navigation slots and stay
 * there while a lock is set. Coroutines hold a QPointer to the shell and check it after each wait
 * before touching members, and serial numbers discard results that arrive too late.
 */
#include "desktop/shell/DesktopShell.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "account/sync/SyncEngine.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/shell/DesktopSidebar.h"
#include "desktop/today/DesktopAttentionLoad.h"
#include "desktop/updates/DesktopUpdateBanner.h"
#include "desktop/updates/DesktopUpdateDialogHost.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcShell, "norvash.shell")

namespace {

const QString kPhoneRelayText = QStringLiteral("녹음 파일을 올렸어요. 폰에서 노르바시를 열면 글로 바꿔요.");
const QString kInitialSyncText =
    QStringLiteral("처음 데이터를 불러오지 못했어요. 연결을 확인한 뒤 다시 시도해 주세요.");

// An empty string counts as absent, so callers can use value_or and optional tests without a
// separate check for blank columns.
std::optional<QString> textOf(const MirrorPayload &row, const QString &column)
{
    const MirrorValue value = row.value(column);
    if (std::optional<QString> text = value.text(); text && !text->isEmpty())
        return text;
    return std::nullopt;
}

// Accepts a stored date-time or ISO text and returns local time. For example,
// "2024-03-05T01:00:00Z" becomes 10:00 on a machine set to Korean time. Unreadable or invalid
// values give none.
std::optional<QDateTime> dateTimeOf(const MirrorPayload &row, const QString &column)
{
    const MirrorValue value = row.value(column);
    if (const QDateTime *at = value.get<QDateTime>(); at && at->isValid())
        return at->toLocalTime();
    if (std::optional<QString> text = value.text()) {
        QDateTime at = QDateTime::fromString(*text, Qt::ISODateWithMs);
        // Text that the format with milliseconds rejects gets a second try in the plain ISO
        // format.
        if (!at.isValid())
            at = QDateTime::fromString(*text, Qt::ISODate);
        if (at.isValid())
            return at.toLocalTime();
    }
    return std::nullopt;
}

// Reads a column held either as a string list or as a JSON array. Items that are not strings are
// skipped, so ["a", 3, "b"] gives "a" and "b"; any other kind of value gives an empty list.
QStringList textItemsOf(const MirrorPayload &row, const QString &column)
{
    const MirrorValue value = row.value(column);
    if (const QStringList *list = value.get<QStringList>())
        return *list;
    QStringList items;
    if (const Json *json = value.get<Json>(); json && json->is_array()) {
        for (const Json &item : *json)
            if (item.is_string())
                items.append(QString::fromStdString(item.get<std::string>()));
    }
    return items;
}

// The desktop record of a "draft_ready" session row the store does not hold yet.
CounselRecord recordFromSessionRow(const QString &sessionId, const MirrorPayload &row, const RecordQueryItem &item)
{
    CounselRecord record;
    // The item's own time stands in when the row's is missing or unreadable, so the record still
    // has a place in time.
    record.occurredAt = dateTimeOf(row, QStringLiteral("occurred_at")).value_or(item.occurredAt);
    record.confirmed = false;
    // Only the exact source "voice" is labelled as a recording. A missing or different source is
    // shown as typed text.
    record.source = textOf(row, QStringLiteral("source")) == QStringLiteral("voice") ? QStringLiteral("녹음")
                                                                                    : QStringLiteral("글 입력");
    record.studentName = item.studentNames.isEmpty() ? QStringLiteral("학생 미지정") : item.studentNames.first();
    record.studentId = textOf(row, QStringLiteral("student_id"));
    record.topics = textItemsOf(row, QStringLiteral("topics"));
    // The record takes the session's id, the same id openRecord compares with the store's records.
    record.id = sessionId;
    record.scheduleId = textOf(row, QStringLiteral("schedule_id"));
    record.status = QStringLiteral("draft_ready");
    const std::optional<QString> input = textOf(row, QStringLiteral("input_text"));
    // Typed input wins over the transcript. The recogniser's text is kept only when the transcript
    // is used, so asrText never accompanies typed input.
    record.originalText = input ? input : textOf(row, QStringLiteral("transcript_text"));
    record.asrText = input ? std::nullopt : textOf(row, QStringLiteral("transcript_asr_text"));
    record.aiDraft = textOf(row, QStringLiteral("draft_text"));
    record.formatKey = textOf(row, QStringLiteral("format_key"));
    return record;
}

// Awaits the task and swallows whatever it throws. It is meant for background work whose failure
// must not reach the user or the detached launcher.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// The resources are taken by value, so the coroutine keeps the account's database and repositories
// alive across its waits even if the account changes meanwhile.
QCoro::Task<SidebarWorkCounts> loadCountsFor(std::shared_ptr<AccountScopeResources> resources, ApiClient &client,
                                             QStringList studentIds, QDateTime now)
{
    // Without an open account the counts are the default ones and not an error, so the sidebar
    // does not treat this as a failed load.
    if (!resources || !resources->database || !resources->repositories)
        co_return SidebarWorkCounts{};
    DesktopAttentionSources sources;
    sources.client = &client;
    sources.database = resources->database;
    sources.repositories = resources->repositories.get();
    sources.syncEngine = resources->syncEngine.get();
    // The other members are partly raw pointers into these resources; the owner keeps them valid
    // for as long as the sources live.
    sources.owner = resources;
    RecordQueries queries(resources->database);

    // The today page's attention numbers and the review count run side by side.
    QCoro::Task<DesktopAttentionData> attention = loadDesktopAttention(std::move(sources), studentIds, now);
    QCoro::Task<int> pendingReview = desktopPendingReviewCount(queries);

    // Both reads are awaited before a failure is raised. The review count works on the local
    // queries object, which must not go away while that read is still running.
    std::exception_ptr failure;
    const std::optional<DesktopAttentionData> a = co_await settleAttentionRead(std::move(attention), failure);
    const std::optional<int> e = co_await settleAttentionRead(std::move(pendingReview), failure);
    // The rethrow has to come before the two results are dereferenced below, since a failed read
    // leaves its result empty.
    if (failure)
        std::rethrow_exception(failure);
    SidebarWorkCounts counts;
    counts.attentionCount = desktopTodayAttentionCount(a->counts());
    counts.pendingReviewCount = *e;
    co_return counts;
}

} // namespace

// Adds up the parts: {2, 0, 3} gives 5 and an empty list gives 0.
int desktopTodayAttentionCount(const QList<int> &parts)
{
    int sum = 0;
    for (int part : parts)
        sum += part;
    return sum;
}

// The queries are taken by reference, so the caller must keep them alive until the task completes.
QCoro::Task<int> desktopPendingReviewCount(const RecordQueries &queries)
{
    auto pending = queries.pendingEvidenceRecords();
    const QList<RecordQueryItem> records = co_await std::move(pending);
    co_return int(records.size());
}

// Binds the shell's callbacks to a live session. Each closure looks up the account when it is
// called and not when it is made, so a change of account needs no new data object. Session and
// store are held weakly, and a missing one leads to an empty result.
DesktopShellData DesktopShellData::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    QPointer<SessionCoordinator> session(&coordinator);
    QPointer<DemoStore> desktopStore(&store);
    // Returns shared ownership of the current account's resources, or null without a scope.
    // Callers keep the result in a local so that the account cannot be torn down under a read in
    // progress.
    auto resources = [session]() -> std::shared_ptr<AccountScopeResources> {
        if (!session || !session->scope())
            return {};
        return session->scope()->resources();
    };
    DesktopShellData data;
    data.changeSource = &coordinator;
    data.repositories = [session]() -> RepositorySet * { return session ? session->repositories() : nullptr; };
    data.loadCounts = [session, desktopStore, resources]() -> QCoro::Task<SidebarWorkCounts> {
        QStringList ids;
        QDateTime now = QDateTime::currentDateTime();
        if (desktopStore) {
            // Students without an id are left out, since the attention numbers are looked up by
            // id.
            for (const StudentPtr &student : desktopStore->students())
                if (student && !student->id.isEmpty())
                    ids.append(student->id);
            // The store's clock replaces the system clock, so the counts use the same day as the
            // pages.
            now = desktopStore->now();
        }
        // This lambda is not itself a coroutine, so it returns the task of a small one that yields
        // the default counts.
        if (!session)
            return []() -> QCoro::Task<SidebarWorkCounts> { co_return SidebarWorkCounts{}; }();
        return loadCountsFor(resources(), session->client(), ids, now);
    };
    data.readRow = [resources](QString table, QString id) -> QCoro::Task<std::optional<MirrorPayload>> {
        const std::shared_ptr<AccountScopeResources> held = resources();
        if (!held || !held->repositories)
            co_return std::nullopt;
        auto read = held->repositories->get(table, id);
        const std::optional<LocalMirrorRow> row = co_await std::move(read);
        // A row marked as deleted is still present in the mirror but is reported as missing.
        if (!row || row->deletedAt)
            co_return std::nullopt;
        co_return row->payload;
    };
    data.recordById = [resources](QString recordId) -> QCoro::Task<std::optional<RecordQueryItem>> {
        const std::shared_ptr<AccountScopeResources> held = resources();
        if (!held || !held->database)
            co_return std::nullopt;
        RecordQueries queries(held->database);
        auto read = queries.recordById(recordId);
        co_return co_await std::move(read);
    };
    // The pair remembers which database the queries were made for. It is shared because the
    // callback must be copyable, which a unique_ptr capture would prevent.
    auto cachedQueries = std::make_shared<std::pair<std::shared_ptr<AppDatabase>, std::unique_ptr<RecordQueries>>>();
    data.queries = [resources, cachedQueries]() -> RecordQueries * {
        const std::shared_ptr<AccountScopeResources> held = resources();
        if (!held || !held->database)
            return nullptr;
        // The queries object is rebuilt only when the account's database changes. The raw pointer
        // returned below is therefore good until a later call meets another database, and callers
        // should not store it for long.
        if (cachedQueries->first != held->database) {
            cachedQueries->first = held->database;
            cachedQueries->second = std::make_unique<RecordQueries>(held->database);
        }
        return cachedQueries->second.get();
    };
    data.savePreMemo = [resources](QString scheduleId, std::optional<QString> text) -> QCoro::Task<> {
        const std::shared_ptr<AccountScopeResources> held = resources();
        // Throws instead of returning quietly, so the page that asked for the save learns that
        // nothing was stored.
        if (!held || !held->repositories)
            throw StateException(QStringLiteral("No account to store the pre-memo in"));
        // Only the memo column is in the payload. A text of none is passed on as such, which
        // clears the memo.
        auto write = held->repositories->put(QStringLiteral("schedules"),
                                             MirrorPayload{{QStringLiteral("pre_memo"), text}}, scheduleId);
        co_await std::move(write);
        // Sync is requested after the write has finished, so that the run can pick up the new
        // memo.
        if (held->syncEngine)
            held->syncEngine->schedule();
    };
    data.briefing = [session]() -> std::optional<BriefingConfig> {
        if (!session || !session->scope() || !session->scope()->catalogConfig())
            return std::nullopt;
        return session->scope()->catalogConfig()->briefing;
    };
    // Without a session this is false, so a missing account does not raise the banner.
    data.initialSyncFailed = [session] { return session && session->initialSyncError() != nullptr; };
    data.retryInitialSync = [session] {
        if (session)
            launchDetached(session->retryInitialSync(), QStringLiteral("initial sync retry"));
    };
    data.subscribeJobEvents = [resources](QObject *context, std::function<void(const PipelineJobEvent &)> handler) {
        const std::shared_ptr<AccountScopeResources> held = resources();
        if (!held || !held->pipeline)
            return;
        // The context object bounds the connection: Qt drops it when the context is destroyed, so
        // the handler is not called for a shell that is gone.
        QObject::connect(held->pipeline.get(), &RecordingPipelineCoordinator::jobEvents, context,
                         [handler](const PipelineJobEvent &event) { handler(event); });
    };
    data.startBackgroundWork = [session, resources](std::shared_ptr<M4CancellationToken> cancellation) {
        const std::shared_ptr<AccountScopeResources> held = resources();
        if (!held || !held->database)
            return;
        // The database is passed as a parameter and not captured. Parameters are copied into the
        // coroutine's frame, whereas captures live in the temporary lambda, which is destroyed
        // while the task may still be waiting.
        launchDetached(ignoringFailure([](std::shared_ptr<AppDatabase> database) -> QCoro::Task<> {
                           DesktopPreferences preferences(database);
                           auto load = preferences.fontSize();
                           co_await std::move(load);
                       }(held->database)),
                       QStringLiteral("font size load"));
        // Resuming imports needs a signed-in session and every one of these services. If one is
        // absent, the step is skipped without a message.
        if (session && session->isAuthenticated() && held->repositories && held->syncEngine && held->outbox
            && held->imports) {
            // As above, scope and token travel as parameters so that both outlive the temporary
            // lambda. The token is the one the shell cancels in its destructor.
            launchDetached(ignoringFailure([](std::shared_ptr<AccountScopeResources> scope,
                                              std::shared_ptr<M4CancellationToken> token) -> QCoro::Task<> {
                               auto resume = scope->imports->resumePendingExtractions(token);
                               co_await std::move(resume);
                           }(held, cancellation)),
                           QStringLiteral("resumed imports"));
        }
    };
    return data;
}

// --- the shell --------------------------------------------------------------------

struct DesktopShell::Pushed {
    // Weak, because the page may be deleted by its parent before the entry is dropped.
    QPointer<QWidget> page;
    // Completed when the page leaves the stack. It is shared so that it can outlive both the entry
    // and the shell, as the queued calls in the destructor require.
    std::shared_ptr<detail::Completion<void>> closed = std::make_shared<detail::Completion<void>>();
};

DesktopShell::DesktopShell(SessionCoordinator &coordinator, DemoStore &store, ConflictStore *conflicts,
                           DesktopPageRegistry registry, QWidget *parent)
    : DesktopShell(DesktopShellData::forCoordinator(coordinator, store), store, std::move(registry), conflicts,
                   parent)
{
}

DesktopShell::DesktopShell(DesktopShellData data, DemoStore &store, DesktopPageRegistry registry,
                           ConflictStore *conflicts, QWidget *parent)
    : QWidget(parent),
      m_data(std::move(data)),
      m_store(store),
      m_registry(std::move(registry)),
      m_conflicts(conflicts),
      m_importCancellation(std::make_shared<M4CancellationToken>())
{
    setObjectName(QStringLiteral("desktop-shell"));
    // Must come before the handlers below, which use the sidebar that it creates.
    _build();

    auto updateCard = [this] {
        m_sidebar->setClassCard(m_store.className(), m_store.timetableAcademicYear(), m_store.semester());
    };
    updateCard();
    connect(&m_store, &DemoStore::changed, this, [this, updateCard] {
        // The card shows the class and the school year and term, which a
        // change of records, schedules or to-dos leaves as they are.
        if (m_store.lastChanges()
            & (DemoStorePart::state | DemoStorePart::classLabels | DemoStorePart::timetable | DemoStorePart::day))
            updateCard();
    });
    connect(&m_store, &DemoStore::changed, this, [this] {
        // The counts come from the account's rows, the roster and the day.
        if (m_store.lastChanges()
            & (DemoStorePart::state | DemoStorePart::students | DemoStorePart::records | DemoStorePart::accountRows
               | DemoStorePart::day))
            _refreshSidebarCounts();
    });
    // The member already holds the argument from the initialiser list, and _attachConflicts
    // returns early when one is set. Without this reset the count would never be connected.
    m_conflicts.clear();
    _attachConflicts(conflicts);
    // The string form resolves both names at run time. The source must offer a changed() signal
    // without arguments, and refreshDependencies() must stay a slot; a rename of either would
    // still compile.
    if (m_data.changeSource)
        connect(m_data.changeSource, SIGNAL(changed()), this, SLOT(refreshDependencies()));

    connect(&DesktopNavigationIntent::scheduleId(), &DesktopNavigationSlot::changed, this,
            &DesktopShell::_openScheduleIntent);
    connect(&DesktopNavigationIntent::recordId(), &DesktopNavigationSlot::changed, this,
            &DesktopShell::_openRecordIntent);
    connect(&DesktopNavigationIntent::section(), &DesktopNavigationSlot::changed, this,
            &DesktopShell::_openSectionIntent);
    connect(&DesktopNavigationIntent::outputId(), &DesktopNavigationSlot::changed, this,
            &DesktopShell::_openOutputIntent);
    connect(&DesktopNavigationIntent::navigationLock(), &DesktopNavigationSlot::changed, this,
            &DesktopShell::_onNavigationLockChanged);

    // The first call fills in the banner and the counts, since no change signal has arrived yet.
    refreshDependencies();
    _setUpImport();
}

DesktopShell::~DesktopShell()
{
    // Background imports hold the same token, so they are told to stop before the rest of the
    // shell goes away.
    m_importCancellation->cancel();
    delete m_dropOverlay;
    // Pages still waiting on a pushed page learn that it is gone, from the
    // event loop: resumed in here, they would rebuild themselves inside a
    // window being torn down (at a quit, into freed memory).
    const auto pushed = std::move(m_pushed);
    // The receiver is the application because calls queued for the shell itself would be dropped
    // with it. Each call owns its completion by value and so needs nothing from the shell.
    for (const auto &entry : pushed)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [closed = entry->closed] { closed->succeed(std::monostate{}); },
            Qt::QueuedConnection);
}

// The search starts with the widget itself, so passing a shell returns that shell. Null, or a
// widget outside any shell, gives null.
DesktopShell *DesktopShell::of(const QWidget *widget)
{
    for (const QWidget *at = widget; at; at = at->parentWidget())
        if (auto *shell = qobject_cast<DesktopShell *>(const_cast<QWidget *>(at)))
            return shell;
    return nullptr;
}

QString DesktopShell::sectionLabel(int index)
{
    // The order must match the section indexes that _page switches on. An index outside the list
    // gives an empty label.
    static const QStringList labels = {
        QStringLiteral("오늘"), QStringLiteral("학생"),   QStringLiteral("기록"), QStringLiteral("자료 만들기"),
        QStringLiteral("캘린더"), QStringLiteral("시간표"), QStringLiteral("출결"), QStringLiteral("설정")};
    return labels.value(index);
}

QString DesktopShell::materialsTitleForOutputKind(const std::optional<QString> &kind)
{
    // An absent kind equals none of these strings, so it ends at the last title, just as an
    // unknown kind does.
    if (kind == QStringLiteral("behavior_draft"))
        return QStringLiteral("행동특성 초안");
    if (kind == QStringLiteral("neis") || kind == QStringLiteral("neis_export"))
        return QStringLiteral("나이스 입력 준비");
    if (kind == QStringLiteral("strength_feedback") || kind == QStringLiteral("growth_feedback"))
        return QStringLiteral("강점과 성장 피드백");
    return QStringLiteral("민원 경위 자료");
}

void DesktopShell::_build()
{
    // With the runtime the frame sits inside the "new version" dialog host.
    QWidget *frameWidget = this;
    if (m_data.runtime) {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        frameWidget = new QWidget;
        frameWidget->setObjectName(QStringLiteral("desktop-shell-frame"));
        outer->addWidget(DesktopUpdateDialogHost::forRuntime(*m_data.runtime, frameWidget, this));
    }
    auto *frame = new QHBoxLayout(frameWidget);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_sidebar = new DesktopSidebar(this);
    connect(m_sidebar, &DesktopSidebar::activated, this, [this](int index) {
        // goToRoot is true here, so a click on the section already open closes its pushed pages
        // and rebuilds its root.
        launchDetached(select(index, true), QStringLiteral("sidebar selection"));
    });
    frame->addWidget(m_sidebar);

    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("desktop-content-column"));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    m_syncBanner = new QWidget(column);
    m_syncBanner->setObjectName(QStringLiteral("desktop-initial-sync-banner"));
    // Makes the plain widget paint the background from its style sheet. The sheet selects by
    // object name, which keeps the tint off the text and the button inside.
    m_syncBanner->setAttribute(Qt::WA_StyledBackground, true);
    m_syncBanner->setStyleSheet(
        QStringLiteral("#desktop-initial-sync-banner { background: rgba(255,66,66,26); }"));
    auto *bannerLayout = new QHBoxLayout(m_syncBanner);
    bannerLayout->setContentsMargins(20, 10, 16, 10);
    bannerLayout->setSpacing(12);
    auto *bannerText = new KoreanWordText(kInitialSyncText, TextRole::body, m_syncBanner);
    bannerText->setObjectName(QStringLiteral("desktop-initial-sync-text"));
    bannerLayout->addWidget(bannerText, 1);
    QWidget *retry = dFilledButton(QStringLiteral("다시 시도"), [this] {
        if (m_data.retryInitialSync)
            m_data.retryInitialSync();
    });
    retry->setParent(m_syncBanner);
    // The helper may return a wrapper, so the name is put on the button found inside it.
    if (auto *button = retry->findChild<QAbstractButton *>())
        button->setObjectName(QStringLiteral("desktop-initial-sync-retry"));
    bannerLayout->addWidget(retry, 0, Qt::AlignVCenter);
    // Hidden until _updateSyncBanner finds that the first sync has failed.
    m_syncBanner->hide();
    columnLayout->addWidget(m_syncBanner);

    if (m_data.runtime) {
        m_updateBanner = new DesktopUpdateBanner(m_data.runtime->updateState(), m_data.runtime->installProgress(),
                                                 DesktopUpdateBannerActions::forRuntime(*m_data.runtime), column);
        columnLayout->addWidget(m_updateBanner);
    }

    m_content = new QStackedWidget(column);
    m_content->setObjectName(QStringLiteral("desktop-content"));
    columnLayout->addWidget(m_content, 1);
    frame->addWidget(column, 1);

    // The owner may ask for the page to be made later. The stack then stays empty and only the
    // sidebar shows the section, until makeSectionPage is called or a navigation builds a page.
    if (m_data.sectionPageLater)
        m_sidebar->setSelected(m_selectedIndex);
    else
        _replaceNavigator(m_selectedIndex);
}

void DesktopShell::makeSectionPage()
{
    // An existing page is left alone, so repeated calls, or a call after the user has already
    // navigated, do nothing.
    if (m_content->count() == 0)
        _replaceNavigator(m_selectedIndex);
}

void DesktopShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be hidden and shown many times, while the start-up work below must run once.
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // The zero timer fires from the event loop, after the current show event has been handled, so
    // start-up work does not hold up the window's appearance.
    QTimer::singleShot(0, this, &DesktopShell::_afterFirstFrame);
}

void DesktopShell::_attachConflicts(ConflictStore *conflicts)
{
    // The first store wins. A second attach would connect the count twice.
    if (!conflicts || m_conflicts)
        return;
    m_conflicts = conflicts;
    m_sidebar->setConflictCount(m_conflicts->count());
    // The pointer is checked on each signal, and the count falls to 0 if the store is gone.
    connect(m_conflicts, &ConflictStore::changed, this,
            [this] { m_sidebar->setConflictCount(m_conflicts ? m_conflicts->count() : 0); });
}

void DesktopShell::_afterFirstFrame()
{
    // A store given to the constructor takes precedence; the lookup runs only when there was none.
    if (!m_conflicts && m_data.findConflictStore)
        _attachConflicts(m_data.findConflictStore(this));
    if (m_conflicts)
        launchDetached(ignoringFailure(m_conflicts->refresh()), QStringLiteral("conflict refresh"));
    if (m_data.startBackgroundWork)
        m_data.startBackgroundWork(m_importCancellation);
    if (m_data.subscribeJobEvents)
        m_data.subscribeJobEvents(this, [self = QPointer<DesktopShell>(this)](const PipelineJobEvent &event) {
            if (self)
                self->_onJobEvent(event);
        });
    _attachDropTarget();
    // Requests written before the shell existed (a reminder opened during
    // start-up) act now, as when the lock clears.
    _onNavigationLockChanged();
}

void DesktopShell::_onJobEvent(const PipelineJobEvent &event)
{
    // Only this kind of event produces a message here; other job events are ignored.
    if (event.kind == QStringLiteral("phone_relay_ready"))
        _showMessage(kPhoneRelayText);
}

void DesktopShell::_showMessage(const QString &text)
{
    SnackBarHost *host = SnackBarHost::of(this);
    // Without a host in the window the message is dropped, so callers must not rely on it being
    // seen.
    if (!host)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = this;
    host->enqueue(std::move(request));
}

QString DesktopShell::_currentLabel() const { return sectionLabel(m_selectedIndex); }

QWidget *DesktopShell::rootPage() const { return m_content && m_content->count() ? m_content->widget(0) : nullptr; }

QWidget *DesktopShell::topPage() const
{
    return m_content && m_content->count() ? m_content->widget(m_content->count() - 1) : nullptr;
}

// The root at index 0 is not counted: three widgets in the stack mean two pushed pages. An empty
// stack gives 0 and not -1.
int DesktopShell::pushedPageCount() const { return m_content ? qMax(0, m_content->count() - 1) : 0; }

// Builds a new root page for the section from the arguments that select and the open methods left
// in the members. Those members must be set before this runs.
QWidget *DesktopShell::_page(int index)
{
    switch (index) {
    case students: {
        DesktopStudentsPageArgs args;
        args.studentId = m_studentToOpen;
        args.showStudentRecord = m_showStudentRecord;
        args.openSerial = m_studentOpenSerial;
        // The page may report a selection while the shell is going away, hence the weak pointer.
        args.onSelected = [self = QPointer<DesktopShell>(this)](StudentPtr student) {
            if (self)
                self->m_selectedStudent = std::move(student);
        };
        return m_registry.studentsPage(std::move(args));
    }
    case records:
        return m_registry.allRecordsPage({m_recordsFilter, m_recordsStudentId});
    case materials:
        return m_registry.materialsPage({m_materialsTitle, m_materialsStudentId, m_materialsOutputId});
    case today:
        return m_registry.todayPage();
    case calendar:
        return m_registry.calendarPage();
    case timetable:
        return m_registry.timetablePage();
    case attendance:
        return m_registry.attendancePage();
    case settings:
        return m_registry.settingsPage();
    // An index without a section gives a blank widget, so the caller always has a page to add.
    default:
        return new QWidget;
    }
}

void DesktopShell::_replaceNavigator(int index)
{
    // A fresh navigator: pushed pages close, and the root page is built anew.
    const auto pushed = std::move(m_pushed);
    // A moved-from list has no guaranteed content, so it is emptied explicitly before new pages
    // can be pushed.
    m_pushed.clear();
    while (m_content->count() > 0) {
        QWidget *page = m_content->widget(m_content->count() - 1);
        m_content->removeWidget(page);
        page->hide();
        // Deletion waits for the event loop, because the page being removed may be the one whose
        // click handler led here.
        page->deleteLater();
    }
    m_sidebar->setSelected(index);
    QWidget *root = _page(index);
    root->setProperty("desktopRoute", QStringLiteral("desktop-root"));
    m_content->addWidget(root);
    m_content->setCurrentWidget(root);
    // Completed last, with the new root already in place. Completing an entry can resume code that
    // pushes or navigates again, and that code must find a consistent stack.
    for (const auto &entry : pushed)
        entry->closed->succeed(std::monostate{});
}

// Puts the page on top and waits until it is closed by _popContent, by a new navigator or by the
// shell's end. The stack takes ownership of the page.
QCoro::Task<> DesktopShell::_pushContent(QWidget *page)
{
    if (!m_content) {
        // The page was handed over, so it has to be freed here when there is no stack to own it.
        delete page;
        co_return;
    }
    auto entry = std::make_shared<Pushed>();
    entry->page = page;
    m_pushed.append(entry);
    m_content->addWidget(page);
    m_content->setCurrentWidget(page);
    typename detail::Completion<void>::Awaiter closed{entry->closed};
    // The shell may no longer exist when this resumes, so no member may be used after it.
    co_await closed;
}

// Closes one pushed page wherever it is in the stack. A page that is not listed, such as the root
// or one already closed, is ignored, which makes a second close harmless.
void DesktopShell::_popContent(QWidget *page)
{
    for (qsizetype i = 0; i < m_pushed.size(); ++i) {
        if (m_pushed[i]->page != page)
            continue;
        // Taken out of the list before anything else, so that the entry is found only once and
        // stays alive for the completion below.
        const std::shared_ptr<Pushed> entry = m_pushed.takeAt(i);
        m_content->removeWidget(page);
        page->hide();
        page->deleteLater();
        // Shows the topmost page that is left. With a root and two pushed pages, closing the upper
        // one brings index 1 to the front.
        m_content->setCurrentIndex(m_content->count() - 1);
        entry->closed->succeed(std::monostate{});
        return;
    }
}

QCoro::Task<> DesktopShell::pushPage(QWidget *page)
{
    auto pushed = _pushContent(page);
    co_await std::move(pushed);
}

void DesktopShell::popPage(QWidget *page)
{
    _popContent(page);
}

// --- navigation ---------------------------------------------------------------------

QCoro::Task<> DesktopShell::select(int index, bool goToRoot)
{
    // Section changes by the user and by notices come through here. The weak pointer is needed
    // because committing edits can take a while and the window may close in the meantime.
    QPointer<DesktopShell> self(this);
    const bool same = index == m_selectedIndex;
    if (const std::optional<QString> lock = DesktopNavigationIntent::navigationLock().value()) {
        // The reason for the lock is shown only if the call would have changed something; choosing
        // the open section without goToRoot stays silent.
        if (!same || goToRoot)
            _showMessage(*lock);
        co_return;
    }
    if (same && !goToRoot)
        co_return;
    // Edits are committed only when the section really changes. Returning to the root of the same
    // section skips the wait.
    if (!same) {
        auto flush = m_registry.flushActive();
        co_await std::move(flush);
        if (!self)
            co_return;
    }
    // Makes a schedule notice that is still reading its row out of date, so it cannot pull the
    // user away from the section just chosen.
    ++m_navigationSerial;
    // Choosing a section this way opens its default view, so the arguments left by an earlier
    // openRecords or openMaterials are dropped. For students only the record flag is reset; the
    // student last opened is kept.
    if (index == records) {
        m_recordsFilter.reset();
        m_recordsStudentId.reset();
    } else if (index == students) {
        m_showStudentRecord = false;
    } else if (index == materials) {
        m_materialsTitle.reset();
        m_materialsStudentId.reset();
        m_materialsOutputId.reset();
    }
    m_selectedIndex = index;
    _replaceNavigator(index);
}

QCoro::Task<> DesktopShell::openRecords(std::optional<DesktopRecordsInitialFilter> filter,
                                        std::optional<QString> studentId)
{
    QPointer<DesktopShell> self(this);
    auto flush = m_registry.flushActive();
    co_await std::move(flush);
    if (!self)
        co_return;
    // The members are set after the wait and directly before the rebuild, so a page built while
    // edits were being committed does not receive them.
    m_recordsFilter = filter;
    m_recordsStudentId = std::move(studentId);
    m_selectedIndex = records;
    _replaceNavigator(records);
}

QCoro::Task<> DesktopShell::openStudent(QString studentId, bool showStudentRecord)
{
    QPointer<DesktopShell> self(this);
    auto flush = m_registry.flushActive();
    co_await std::move(flush);
    if (!self)
        co_return;
    m_studentToOpen = std::move(studentId);
    m_showStudentRecord = showStudentRecord;
    // Lets the page tell a new request from an old one: opening the same student twice passes, for
    // example, 3 and then 4.
    ++m_studentOpenSerial;
    m_selectedIndex = students;
    _replaceNavigator(students);
}

QCoro::Task<> DesktopShell::openMaterials(std::optional<QString> title, std::optional<QString> outputId,
                                          std::optional<QString> studentId)
{
    QPointer<DesktopShell> self(this);
    auto flush = m_registry.flushActive();
    co_await std::move(flush);
    if (!self)
        co_return;
    // All three are overwritten, including with none, so nothing from an earlier request reaches
    // the new page.
    m_materialsTitle = std::move(title);
    m_materialsStudentId = std::move(studentId);
    m_materialsOutputId = std::move(outputId);
    m_selectedIndex = materials;
    _replaceNavigator(materials);
}

QCoro::Task<> DesktopShell::openTextCounsel(std::optional<QString> backLabel, bool consumeDraftContext)
{
    // The close callback must exist before the page does. The holder is shared between them and
    // filled in once the factory has returned.
    auto holder = std::make_shared<QPointer<QWidget>>();
    DesktopTextEntryArgs args;
    // The label is taken now, so the back button names the section from which the page was opened.
    args.backLabel = backLabel.value_or(_currentLabel());
    args.consumeDraftContext = consumeDraftContext;
    args.close = [self = QPointer<DesktopShell>(this), holder] {
        if (self && *holder)
            self->_popContent(*holder);
    };
    QWidget *page = m_registry.textEntryPage(std::move(args));
    *holder = page;
    auto shown = _pushContent(page);
    co_await std::move(shown);
}

QCoro::Task<> DesktopShell::openCounselBrief(QString scheduleId)
{
    // The brief is built from the account's rows, so without an account the request ends here and
    // no page is pushed.
    RepositorySet *repositories = m_data.repositories ? m_data.repositories() : nullptr;
    if (!repositories)
        co_return;
    QPointer<DesktopShell> self(this);
    auto holder = std::make_shared<QPointer<QWidget>>();
    DesktopCounselBriefArgs args;
    args.scheduleId = scheduleId;
    args.repositories = repositories;
    args.backLabel = _currentLabel();
    args.close = [self, holder] {
        if (self && *holder)
            self->_popContent(*holder);
    };
    args.openStudent = [self](QString studentId) {
        // Opening the student replaces the whole stack, which also closes this brief. It runs
        // detached because the page that calls it is among those being removed.
        if (self)
            launchDetached(self->openStudent(std::move(studentId)), QStringLiteral("open student"));
    };
    args.startCounsel = [self](DraftContext context) {
        if (!self)
            return;
        // The context has to be in the store before the text page is made, as that page is told to
        // consume it.
        self->m_store.setDraftContext(std::move(context));
        launchDetached(self->openTextCounsel(std::nullopt, true), QStringLiteral("text counsel"));
    };
    args.savePreMemo = [self, scheduleId](std::optional<QString> text) -> QCoro::Task<> {
        // An exception and not a silent return, so the page can report that the memo was not
        // saved.
        if (!self || !self->m_data.savePreMemo)
            throw StateException(QStringLiteral("No account to store the pre-memo in"));
        auto save = self->m_data.savePreMemo(scheduleId, std::move(text));
        co_await std::move(save);
    };
    args.briefing = m_data.briefing ? m_data.briefing() : std::nullopt;
    args.openRecordDetail = [self, repositories](QWidget *context, RecordQueryItem item) -> QCoro::Task<> {
        if (!self || !self->m_registry.showDesktopCoreRecordDetail)
            co_return;
        DesktopCoreRecordDetailArgs detail;
        detail.item = std::move(item);
        detail.queries = self->m_data.queries ? self->m_data.queries() : nullptr;
        detail.repositories = repositories;
        auto shown = self->m_registry.showDesktopCoreRecordDetail(context, std::move(detail));
        co_await std::move(shown);
    };
    // The store's clock is used while the shell lives; the system clock is only a fallback for a
    // page that outlasts it.
    args.now = [self] { return self ? self->m_store.now() : QDateTime::currentDateTime(); };
    QWidget *page = m_registry.counselBriefPage(std::move(args));
    *holder = page;
    auto shown = _pushContent(page);
    co_await std::move(shown);
}

QCoro::Task<> DesktopShell::openRecord(QString recordId)
{
    RepositorySet *repositories = m_data.repositories ? m_data.repositories() : nullptr;
    if (!repositories || !m_data.recordById)
        co_return;
    QPointer<DesktopShell> self(this);
    // The records section is shown first, so the dialog appears over it and the user is left there
    // when the dialog closes.
    auto switched = select(records, true);
    co_await std::move(switched);
    if (!self)
        co_return;
    auto read = m_data.recordById(recordId);
    const std::optional<RecordQueryItem> item = co_await std::move(read);
    if (!item || !self)
        co_return;
    RecordQueries *queries = m_data.queries ? m_data.queries() : nullptr;

    // Decides which dialog opens. An unconfirmed draft whose session can be found gets the desktop
    // record dialog; everything else gets the core one. For example, "draft_ready" with neither a
    // store record nor a session row still ends at the core dialog.
    std::optional<CounselRecord> record;
    if (item->sessionStatus == QStringLiteral("draft_ready") && item->sessionId) {
        const QString sessionId = *item->sessionId;
        // The store's copy is preferred to the row, and reading the row is needed only when the
        // store does not hold the session.
        for (const CounselRecordPtr &candidate : m_store.visibleRecords()) {
            if (candidate && candidate->id == sessionId) {
                record = *candidate;
                break;
            }
        }
        if (!record && m_data.readRow) {
            auto readSession = m_data.readRow(QStringLiteral("sessions"), sessionId);
            const std::optional<MirrorPayload> row = co_await std::move(readSession);
            if (!self)
                co_return;
            // Without a row, record stays empty and the core dialog below is used.
            if (row)
                record = recordFromSessionRow(sessionId, *row, *item);
        }
    }
    if (record) {
        DesktopRecordDetailArgs args;
        args.record = *record;
        args.showMessage = [self](QString message) {
            if (self)
                self->_showMessage(message);
        };
        args.coreRecordId = item->id;
        args.queries = queries;
        args.repositories = repositories;
        auto shown = m_registry.showRecordDetail(this, std::move(args));
        co_await std::move(shown);
    } else {
        // The struct's remaining members keep their defaults: a null store, which the standard
        // registry replaces with the shell's, and no change callback.
        auto shown = m_registry.showDesktopCoreRecordDetail(this, {*item, queries, repositories});
        co_await std::move(shown);
    }
}

QCoro::Task<> DesktopShell::showRecordDetail(QWidget *context, CounselRecord record,
                                             std::function<void(QString)> showMessage)
{
    if (!m_registry.showRecordDetail)
        co_return;
    DesktopRecordDetailArgs args;
    // The id must be read before the next line moves the record away.
    args.coreRecordId = record.recordId.value_or(QString());
    args.record = std::move(record);
    args.showMessage = std::move(showMessage);
    args.queries = m_data.queries ? m_data.queries() : nullptr;
    args.repositories = m_data.repositories ? m_data.repositories() : nullptr;
    auto shown = m_registry.showRecordDetail(context, std::move(args));
    co_await std::move(shown);
}

QCoro::Task<> DesktopShell::showScheduleDetail(QWidget *context, Schedule schedule)
{
    if (!m_registry.showScheduleDetail)
        co_return;
    auto shown = m_registry.showScheduleDetail(context, std::move(schedule), &m_store);
    co_await std::move(shown);
}

void DesktopShell::requestReservation(const QDateTime &day)
{
    if (m_registry.requestReservation)
        m_registry.requestReservation(day);
}

// --- intents ---------------------------------------------------------------------

bool DesktopShell::_deferWhileLocked()
{
    const std::optional<QString> lock = DesktopNavigationIntent::navigationLock().value();
    if (!lock)
        return false;
    // The request stays in its slot, since callers return without clearing it.
    // _onNavigationLockChanged takes it up again once the lock is gone.
    _showMessage(*lock);
    return true;
}

void DesktopShell::_openSectionIntent()
{
    DesktopNavigationSlot &slot = DesktopNavigationIntent::section();
    const std::optional<QString> value = slot.value();
    if (!value || _deferWhileLocked())
        return;
    // Cleared before the work starts, so that a later change of the lock does not run the same
    // request again. The value was copied above.
    slot.clear();
    // Only "materials" has its own target; any other text leads to the today page.
    launchDetached(select(*value == QStringLiteral("materials") ? materials : today, true),
                   QStringLiteral("section notice"));
}

void DesktopShell::_openRecordIntent()
{
    DesktopNavigationSlot &slot = DesktopNavigationIntent::recordId();
    const std::optional<QString> value = slot.value();
    if (!value || _deferWhileLocked())
        return;
    slot.clear();
    launchDetached(openRecord(*value), QStringLiteral("record notice"));
}

void DesktopShell::_openOutputIntent()
{
    // Only a change of the output id triggers this method and the kind is read at that moment, so
    // whoever writes the two slots must set the kind first.
    const std::optional<QString> outputId = DesktopNavigationIntent::outputId().value();
    if (!outputId || _deferWhileLocked())
        return;
    const std::optional<QString> kind = DesktopNavigationIntent::outputKind().value();
    // Both slots are cleared together; a kind left behind would give a later output without one
    // the wrong title.
    DesktopNavigationIntent::outputKind().clear();
    DesktopNavigationIntent::outputId().clear();
    launchDetached(openMaterials(materialsTitleForOutputKind(kind), outputId), QStringLiteral("output notice"));
}

void DesktopShell::_openScheduleIntent()
{
    DesktopNavigationSlot &slot = DesktopNavigationIntent::scheduleId();
    const std::optional<QString> value = slot.value();
    if (!value || _deferWhileLocked())
        return;
    // Takes a new number for this request. If it gets 5 and the user then switches section, select
    // moves the counter to 6 and the result for 5 is discarded.
    const int serial = ++m_navigationSerial;
    slot.clear();
    launchDetached(_runScheduleIntent(*value, serial), QStringLiteral("schedule notice"));
}

QCoro::Task<> DesktopShell::_runScheduleIntent(QString scheduleId, int serial)
{
    QPointer<DesktopShell> self(this);
    std::optional<MirrorPayload> row;
    if (m_data.readRow) {
        auto read = m_data.readRow(QStringLiteral("schedules"), scheduleId);
        row = co_await std::move(read);
    }
    // Reached after the read. A newer schedule notice or a section change has altered the serial,
    // and this request then ends without clearing anything.
    if (!self || serial != m_navigationSerial)
        co_return;
    DesktopNavigationSlot &slot = DesktopNavigationIntent::scheduleId();
    if (DesktopNavigationIntent::navigationLock().hasValue()) {
        // The lock came while the row was read: the request waits again,
        // unless a newer one took the slot. The lock's text was shown when
        // the page that set it refused to be left, so the slot is put back
        // without a second message.
        if (!slot.hasValue()) {
            // Signals are blocked because a change of this slot would call _openScheduleIntent,
            // which would show the lock's message again.
            const QSignalBlocker quiet(&slot);
            slot.set(scheduleId);
        }
        co_return;
    }
    if (row) {
        const std::optional<QString> studentId = textOf(*row, QStringLiteral("student_id"));
        // Only a counselling appointment with a student has a brief. Other types, and counselling
        // without a student, go to the calendar.
        if (studentId && textOf(*row, QStringLiteral("type")) == QStringLiteral("counsel")) {
            auto brief = openCounselBrief(scheduleId);
            co_await std::move(brief);
            co_return;
        }
        // The date is set before the calendar is built below. Without a row or a readable start,
        // the calendar opens without a requested day.
        if (const std::optional<QDateTime> startsAt = dateTimeOf(*row, QStringLiteral("starts_at")))
            m_store.openCalendarAt(*startsAt);
    }
    auto switched = select(calendar, true);
    co_await std::move(switched);
}

void DesktopShell::_onNavigationLockChanged()
{
    // Setting a lock needs no action; only its removal releases the waiting requests.
    // _afterFirstFrame also calls this for requests made before the shell was there.
    if (DesktopNavigationIntent::navigationLock().hasValue())
        return;
    // Requests in different slots can wait at the same time. They are started in this order, and
    // each handler clears its own slot.
    if (DesktopNavigationIntent::scheduleId().hasValue())
        _openScheduleIntent();
    if (DesktopNavigationIntent::recordId().hasValue())
        _openRecordIntent();
    if (DesktopNavigationIntent::section().hasValue())
        _openSectionIntent();
    if (DesktopNavigationIntent::outputId().hasValue())
        _openOutputIntent();
}

// --- counts and banners ---------------------------------------------------------------

void DesktopShell::refreshDependencies()
{
    // Done before the early return below, because the state of the first sync can change while the
    // account stays the same.
    _updateSyncBanner();
    RepositorySet *repositories = m_data.repositories ? m_data.repositories() : nullptr;
    // Compares the repositories to detect a change of account. The flag lets the first call
    // through even without an account, when both pointers are null and would look equal.
    if (m_countsBound && repositories == m_countsRepositories)
        return;
    m_countsBound = true;
    // Invalidates any load still running for the previous account.
    const int generation = ++m_countsGeneration;
    m_countsRepositories = repositories;
    m_counts.reset();
    m_countsFailed = false;
    // The old account's numbers are removed at once and not left on show until the new ones
    // arrive.
    m_sidebar->setCounts(std::nullopt);
    if (repositories)
        launchDetached(_finishSidebarCountRefresh(generation, repositories), QStringLiteral("sidebar counts"));
}

void DesktopShell::_refreshSidebarCounts()
{
    // Nothing is counted without an account; refreshDependencies starts the count when one
    // appears.
    if (!m_countsRepositories)
        return;
    // Unlike a change of account, this leaves the current numbers visible until the new load
    // finishes.
    const int generation = ++m_countsGeneration;
    launchDetached(_finishSidebarCountRefresh(generation, m_countsRepositories), QStringLiteral("sidebar counts"));
}

QCoro::Task<> DesktopShell::_finishSidebarCountRefresh(int generation, RepositorySet *repositories)
{
    QPointer<DesktopShell> self(this);
    std::optional<SidebarWorkCounts> counts;
    if (m_data.loadCounts) {
        try {
            auto load = m_data.loadCounts();
            counts = co_await std::move(load);
        } catch (const std::exception &error) {
            // A failure is only logged and leaves counts empty, so it never reaches the user as a
            // message.
            qCDebug(lcShell) << "sidebar counts failed:" << error.what();
        } catch (...) {
            qCDebug(lcShell) << "sidebar counts failed";
        }
    } else {
        // With no loader configured the default counts are shown, which is not the same as a
        // failed load.
        counts = SidebarWorkCounts{};
    }
    // Only the latest load for the current account may write. If loads 7 and 8 overlap and 7
    // finishes last, its older numbers are dropped here.
    if (!self || generation != m_countsGeneration || repositories != m_countsRepositories)
        co_return;
    m_counts = counts;
    m_countsFailed = !counts;
    // After a failure this passes none, which takes the previous numbers off the sidebar.
    m_sidebar->setCounts(counts);
}

void DesktopShell::_updateSyncBanner()
{
    // A missing callback counts as no failure, so the banner stays hidden.
    const bool failed = m_data.initialSyncFailed && m_data.initialSyncFailed();
    m_syncBanner->setVisible(failed);
}

} // namespace norvash
