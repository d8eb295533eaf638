/*
 * Builds the desktop's page for the current day: attention counts, counselling, suggestions,
 * to-dos, recent records, a timetable and a small calendar. The page starts once, binds a store
 * and account data, then fills fixed holder widgets whose contents are swapped as things change.
 * Store signals either reload the two asynchronous parts (attention and assist) or rebuild the
 * widgets that show store rows, while account signals go through refreshDependencies. Loads carry
 * a generation number, and their results are dropped when a newer load has begun or the page is
 * gone. To-do changes run through mutation controllers, whose busy state is mirrored on the
 * controls.
 */
#include "desktop/today/TodayPage.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/records/CounselRecordDetail.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/schedules/ScheduleDialogs.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/today/TodayCounselAssistCards.h"
#include "desktop/today/TodayMiniCalendar.h"
#include "desktop/today/TodayTimetableCard.h"
#include "desktop/today/TodayTodosCard.h"
#include "desktop/today/TodayTodosManager.h"
#include "desktop/today/TodayWidgets.h"
#include "domain/SchoolYear.h"
#include "ui/LayoutContent.h"
#include "shared/imports/M4PendingImportsPanel.h"
#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DialogHost.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

Q_LOGGING_CATEGORY(lcTodayPage, "norvash.desktop.today")

namespace {

// The pattern is fixed and not the locale's own short form, so 5 March reads "3월 5일" without
// padding or year. Badges use it, which means dates from different years look alike here.
QString todayMonthDay(const QDate &date)
{
    return QLocale(QLocale::Korean).toString(date, QStringLiteral("M월 d일"));
}

// One row of the two student popups.
class TodayPopupRow final : public TodayTapArea {
public:
    // onTap is handed to the base as a copy, not moved, because the body tests it again below to
    // decide on the chevron. An empty function therefore gives a row without the arrow, and the
    // arrow tells the user that a tap leads somewhere. A null badge is allowed and leaves out the
    // badge line.
    TodayPopupRow(const QString &title, const QString &subtitle, QWidget *badge, std::function<void()> onTap)
        : TodayTapArea(onTap)
    {
        setObjectName(QStringLiteral("desktop-today-popup-row"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(10);
        auto *column = new QVBoxLayout;
        column->setSpacing(6);
        auto *titleText = new ElidedText(title, TextRole::body);
        titleText->setObjectName(QStringLiteral("desktop-today-popup-title"));
        titleText->setWeightOverride(700);
        column->addWidget(titleText);
        // A subtitle of nothing but spaces counts as empty, so it adds no blank line or extra
        // spacing under the title.
        if (!subtitle.trimmed().isEmpty()) {
            auto *text = new KoreanWordText(subtitle, TextRole::bodyMuted);
            text->setObjectName(QStringLiteral("desktop-today-popup-subtitle"));
            text->setMaxLines(3);
            text->setOverflow(KoreanWordText::Overflow::ellipsis);
            column->addWidget(text);
        }
        if (badge) {
            auto *badgeRow = new QHBoxLayout;
            badgeRow->addWidget(badge);
            // The stretch takes up the rest of the line, so the badge keeps its own width at the
            // left edge and is not pulled across the row.
            badgeRow->addStretch(1);
            column->addLayout(badgeRow);
        }
        row->addLayout(column, 1);
        if (onTap)
            row->addWidget(new KitIconView(KitIcon::chevronRight, 16, QColor::fromRgba(tokens::hint)), 0,
                           Qt::AlignVCenter);
        setAccessibleName(title);
    }

protected:
    // Paints just the rounded background. The texts, badge and icon are child widgets that draw
    // themselves on top of it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, QColor::fromRgba(tokens::faintFill));
    }
};

// Plain values for one popup row, gathered before the dialog is shown so that the rows need
// nothing from the page afterwards. An entry without a badge value gets no badge.
struct TodayPopupEntry {
    QString title;
    QString subtitle;
    std::optional<TodayPage::DueBadge> badge;
    // Opened on a tap; none: the row does not react.
    std::optional<QString> studentId;
};

// The popup rows, 8 apart; a tap closes the popup and opens the student.
QWidget *todayPopupRows(const QList<TodayPopupEntry> &entries, QPointer<DesktopShell> shell)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const TodayPopupEntry &entry : entries) {
        QWidget *badge = entry.badge ? new desktop::DBadge(entry.badge->label, entry.badge->variant) : nullptr;
        if (badge)
            badge->setObjectName(QStringLiteral("desktop-today-popup-badge"));
        // Stays empty for an entry without a student id, which is what TodayPopupRow reads as "no
        // chevron".
        std::function<void()> onTap;
        if (entry.studentId) {
            // The overlay is looked up at the tap and not here, because body has no parent yet
            // while the rows are being built. The popup is closed before the student is opened, so
            // the new view does not start beneath it. The shell is held weakly and tested, as it
            // can go away while the popup is up.
            onTap = [body, shell, id = *entry.studentId] {
                if (ModalOverlay *overlay = ModalOverlay::of(body))
                    overlay->pop();
                if (shell)
                    launchDetached(shell->openStudent(id), QStringLiteral("today popup student"));
            };
        }
        column->addWidget(new TodayPopupRow(entry.title, entry.subtitle, badge, std::move(onTap)));
    }
    return body;
}

// Shows the entries in a small dialog and returns at once. The builder owns its copy of the
// entries, so the caller's list may go out of scope as soon as this returns.
void showTodayPopup(QWidget *context, const QString &title, QList<TodayPopupEntry> entries,
                    QPointer<DesktopShell> shell)
{
    DModalOptions options;
    options.size = DModalSize::small;
    auto shown = showDModalAny(
        context, title,
        [entries = std::move(entries), shell](ModalOverlay &) {
            return DModalParts{todayPopupRows(entries, shell), {}, nullptr};
        },
        std::move(options));
    // The wrapper turns a task with a result into one without, dropping the dialog's result. The
    // task is passed as a parameter and not captured: parameters live in the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement.
    launchDetached([](QCoro::Task<std::optional<std::any>> task) -> QCoro::Task<> {
        co_await std::move(task);
    }(std::move(shown)),
                   QStringLiteral("today popup"));
}

// Looks up the key as one flat name, dots included, and not as a path into nested objects. No
// config, a config that is not an object and an absent key give the same null value, so callers
// can compare results without telling these cases apart.
Json todayConfigValue(const std::optional<Json> &config, const char *key)
{
    if (!config || !config->is_object())
        return Json();
    const auto found = config->find(key);
    return found == config->end() ? Json() : *found;
}

} // namespace

// --- data ---------------------------------------------------------------------------

TodayPageData TodayPageData::forCoordinator(SessionCoordinator &coordinator)
{
    // The getters below hold the coordinator weakly and ask it again at each call. That way one
    // TodayPageData stays usable when the account scope changes: it yields the new account's
    // objects, or null and empty values while there is no scope.
    QPointer<SessionCoordinator> session(&coordinator);
    auto resources = [session]() -> std::shared_ptr<AccountScopeResources> {
        if (!session || !session->scope())
            return {};
        return session->scope()->resources();
    };
    TodayPageData data;
    data.changeSource = &coordinator;
    data.repositories = [session]() -> RepositorySet * { return session ? session->repositories() : nullptr; };
    data.database = [resources]() -> std::shared_ptr<AppDatabase> {
        const auto held = resources();
        return held ? held->database : nullptr;
    };
    data.client = [session]() -> ApiClient * { return session ? &session->client() : nullptr; };
    // The share taken here ends on return, so the raw pointer does not itself keep the engine
    // alive. Callers that use it across an await need the share from keepAlive as well, which
    // _loadAttention puts into the sources' owner.
    data.syncEngine = [resources]() -> SyncEngine * {
        const auto held = resources();
        return held ? held->syncEngine.get() : nullptr;
    };
    data.appConfig = [session]() -> std::optional<Json> {
        if (!session || !session->scope() || !session->scope()->appConfig())
            return std::nullopt;
        return session->scope()->appConfig()->values();
    };
    data.keepAlive = [resources]() -> std::shared_ptr<const void> { return resources(); };
    data.checklist = DesktopStartChecklistData::forCoordinator(coordinator);
    return data;
}

// Flattens a record into the texts the list displays, so that _buildRecent can tell by comparing
// rows whether anything visible has changed. A field newly shown in the list has to be added here,
// or a change to it will not cause a rebuild.
RecentRecordRow RecentRecordRow::of(const CounselRecord &record)
{
    RecentRecordRow row;
    row.id = record.id.value_or(QString());
    row.title = record.studentName + QStringLiteral(" · ") + record.type();
    // One stored source value is shown under a different label; other values are displayed as they
    // are stored.
    const QString source = record.source == QStringLiteral("글 입력") ? QStringLiteral("직접 작성") : record.source;
    row.detail = calendarDayLabel(record.occurredAt.toLocalTime().date()) + QStringLiteral(" · ") + source;
    row.hasDocument = record.status == QStringLiteral("confirmed");
    return row;
}

// Counts calendar days in local time, not hours, so something due late tonight still reads as
// today. With today at 10 March, a due date of 9 March gives -1 and the red overdue badge, 10
// March gives 0 and the orange one, and 12 March gives "3월 12일까지 · 2일 남음" in neutral.
TodayPage::DueBadge TodayPage::promiseDueBadge(const QDateTime &due, const QDate &today)
{
    const QDate day = due.toLocalTime().date();
    const qint64 days = today.daysTo(day);
    const QString date = todayMonthDay(day);
    if (days < 0)
        return {QStringLiteral("기한 지남 · ") + date, desktop::DBadgeVariant::red};
    if (days == 0)
        return {QStringLiteral("오늘까지 · ") + date, desktop::DBadgeVariant::orange};
    return {date + QStringLiteral("까지 · ") + QString::number(days) + QStringLiteral("일 남음"),
            desktop::DBadgeVariant::neutral};
}

// Having no strength record at all is told apart from an old one and gets the orange badge.
// Otherwise the days run from the record to today: last on 1 March, seen on 10 March, reads 9 days
// ago.
TodayPage::DueBadge TodayPage::strengthGapBadge(const std::optional<QDateTime> &last, const QDate &today)
{
    if (!last)
        return {QStringLiteral("강점 기록 없음"), desktop::DBadgeVariant::orange};
    const QDate day = last->toLocalTime().date();
    return {QStringLiteral("마지막 강점 기록 ") + todayMonthDay(day) + QStringLiteral(" · ")
                + QString::number(day.daysTo(today)) + QStringLiteral("일 전"),
            desktop::DBadgeVariant::neutral};
}

// The three settings whose change makes refreshDependencies reload the assist cards. Other config
// values are left out, so changing them does not restart that load through this route. A missing
// value becomes null, which still compares equal from one call to the next.
TodayPage::AssistSignature TodayPage::assistConfigSignatureFor(const std::optional<Json> &config)
{
    return {todayConfigValue(config, "reminder.unrecorded_lookback_days"),
            todayConfigValue(config, "reminder.followup_memo_minutes"),
            todayConfigValue(config, "reminder.unrecorded_match_lead_minutes")};
}

// --- the page -----------------------------------------------------------------------

TodayPage::TodayPage(std::optional<TodayPageData> data, DemoStore *store, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(data))
    , m_store(store)
    , m_action([this](bool) { _onTodoBusy(); })
    , m_undoAction([this](bool) { _onTodoBusy(); })
{
    setObjectName(QStringLiteral("desktop-today-page"));

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("desktop-today-body"));
    auto *page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(24);
    m_attentionHolder = new QWidget;
    m_attentionHolder->setObjectName(QStringLiteral("desktop-today-attention"));
    (new QVBoxLayout(m_attentionHolder))->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_attentionHolder);

    // ~
    auto *columns = new QHBoxLayout;
    columns->setSpacing(24);
    auto *left = new QWidget;
    left->setObjectName(QStringLiteral("desktop-today-left-column"));
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    // No spacing between the holders, because the sections bring their own 24 px bottom margin. An
    // empty holder, such as the assist one without data, then leaves no gap behind.
    leftColumn->setSpacing(0);
    m_pendingImports = new M4PendingImportsPanel;
    leftColumn->addWidget(m_pendingImports);
    m_checklist = new DesktopStartChecklist(false, 0, m_data ? m_data->checklist : std::nullopt);
    leftColumn->addWidget(m_checklist);
    m_counselHolder = new QWidget;
    (new QVBoxLayout(m_counselHolder))->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_counselHolder);
    m_assistHolder = new QWidget;
    m_assistHolder->setObjectName(QStringLiteral("desktop-today-assist-holder"));
    (new QVBoxLayout(m_assistHolder))->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_assistHolder);
    m_todosHolder = new QWidget;
    (new QVBoxLayout(m_todosHolder))->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_todosHolder);
    m_recentHolder = new QWidget;
    (new QVBoxLayout(m_recentHolder))->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_recentHolder);
    leftColumn->addStretch(1);

    m_rightColumn = new QWidget;
    m_rightColumn->setObjectName(QStringLiteral("desktop-today-right-column"));
    auto *rightColumn = new QVBoxLayout(m_rightColumn);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    rightColumn->addStretch(1);

    // The stretch factors share out the width 14 to 10. With 1200 px in the row, 24 go to the gap
    // and the other 1176 split into 686 and 490, as far as the minimum widths permit. Top
    // alignment keeps the shorter column from being stretched to the height of the taller one.
    columns->addWidget(left, 14, Qt::AlignTop);
    columns->addWidget(m_rightColumn, 10, Qt::AlignTop);
    page->addLayout(columns);
    page->addStretch(1);

    DesktopPageFrameOptions options;
    options.scrollable = true;
    options.padding = QMargins(28, 8, 28, 24);
    // Filled in with the class and today's counselling at the first build.
    options.subtitle = QStringLiteral("오늘");
    QPushButton *reserve = todayButton(QStringLiteral("상담 예약"), QStringLiteral("desktop-today-reserve"), "outlined",
                                       [this] {
                                           DesktopShell *shell = _shell();
                                           if (!shell)
                                               return;
                                           // The request is made before the switch to the calendar
                                           // is launched, so it is already in place when that page
                                           // comes up. m_today is read at the click, so the button
                                           // follows a change of day without being rebuilt.
                                           shell->requestReservation(m_today.startOfDay());
                                           launchDetached(shell->select(DesktopShell::calendar),
                                                          QStringLiteral("today reservation"));
                                       });
    QPushButton *write = todayButton(QStringLiteral("기록 쓰기"), QStringLiteral("desktop-today-write"), "filled",
                                     [this] { _openTextCounsel(false); });
    write->setIcon(kitIcon(KitIcon::plus, 16, QColor::fromRgba(tokens::white)));
    write->setIconSize(QSize(16, 16));
    options.actions = {reserve, write};
    m_frame = new DesktopPageFrame(QString(), body, std::move(options));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // With a store given, the page can start right away. Without one it waits for the first
    // showEvent, when _start looks for the shell and the app from this widget.
    if (m_store)
        _start();
}

// Marks the shared flag first, so coroutines that resume later see that the page is gone and
// return before touching a member. The flag is shared with their frames and outlives the page for
// as long as one of them is still suspended.
TodayPage::~TodayPage()
{
    *m_alive = false;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
}

void TodayPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        _start();
}

// Runs once, from the constructor or from the first show. The order matters: the store and data
// are settled first, then the signals are connected, then m_today is set, because
// refreshDependencies may already draw the attention card, which picks out today's schedules.
// _build comes last and fills the remaining holders.
void TodayPage::_start()
{
    if (m_started)
        return;
    m_started = true;
    // A store passed to the constructor wins over the shell's. Outside a shell the shared instance
    // is used, so _store() has something to return from here on.
    if (!m_store) {
        DesktopShell *shell = _shell();
        m_store = shell ? &shell->store() : &DemoStore::instance();
    }
    if (!m_data) {
        if (NorvashApp *app = NorvashApp::of(this))
            m_data = TodayPageData::forCoordinator(app->coordinator());
    }
    // The connection is made by name at run time, since changeSource is held as a general object.
    // Renaming changed() or refreshDependencies() would still compile, but the connection would
    // then fail with just a warning in the log.
    if (m_data && m_data->changeSource)
        connect(m_data->changeSource, SIGNAL(changed()), this, SLOT(refreshDependencies()));
    connect(m_store, &DemoStore::changed, this, &TodayPage::_onStore);
    m_today = _store().now().date();
    refreshDependencies();
    _build();
}

TodayTodosCard *TodayPage::todosCard() const
{
    return m_todosCard.data();
}

TodayTodosManager *TodayPage::todoManager() const
{
    return m_todoManager.data();
}

DesktopShell *TodayPage::_shell() const
{
    return DesktopShell::of(this);
}

RepositorySet *TodayPage::_repositories() const
{
    return m_data && m_data->repositories ? m_data->repositories() : nullptr;
}

std::shared_ptr<const void> TodayPage::_keepAlive() const
{
    return m_data && m_data->keepAlive ? m_data->keepAlive() : nullptr;
}

// --- loads --------------------------------------------------------------------------

void TodayPage::refreshDependencies()
{
    if (!m_started)
        return;
    RepositorySet *repositories = _repositories();
    // The bound flag makes the first call go through even when there are no repositories. A null
    // set could otherwise look unchanged, and the state without an account would not be drawn by
    // this call.
    if (!m_attentionBound || repositories != m_attentionRepositories) {
        m_attentionBound = true;
        m_attentionRepositories = repositories;
        _loadAttention();
    }
    const AssistSignature signature =
        assistConfigSignatureFor(m_data && m_data->appConfig ? m_data->appConfig() : std::nullopt);
    // The assist load also depends on the config, so both the repository set and the signature
    // must match to skip it. If just a lookback value changes, the attention load above is left
    // alone and this one runs again.
    if (m_assistBound && repositories == m_assistRepositorySet && signature == m_assistSignature)
        return;
    m_assistBound = true;
    m_assistRepositorySet = repositories;
    m_assistSignature = signature;
    // The old repository is dropped before the new set is looked at. With no account the member
    // stays null, which _loadAssist takes as the sign to clear the cards. A load still running
    // holds its own share and can finish.
    m_assistRepository.reset();
    if (repositories) {
        m_assistRepository = std::make_shared<DesktopCounselAssistRepository>(*repositories);
        ++m_assistRepositories;
    }
    _loadAssist();
}

// Sorts a store change into reloads and rebuilds, which are decided separately. A change of
// records alone restarts both loads and then refreshes the recent list; a config change alone
// restarts the assist load and stops there; a change of day reloads both and rebuilds the page.
void TodayPage::_onStore()
{
    if (!m_started)
        return;
    // Each part of the page follows only the changes it shows.
    const DemoStoreParts changes = _store().lastChanges();
    const DemoStoreParts rowsAndDay = DemoStorePart::state | DemoStorePart::students | DemoStorePart::records
        | DemoStorePart::accountRows | DemoStorePart::day;
    if (changes & rowsAndDay)
        _refreshAttention();
    if (changes & (rowsAndDay | DemoStorePart::schedules | DemoStorePart::config))
        _refreshAssist();
    // Parts that no widget built directly by _build depends on. When nothing else has changed, the
    // function ends here and the result of the reloads brings the page up to date.
    const DemoStoreParts unshown = DemoStorePart::accountRows | DemoStorePart::handOff | DemoStorePart::config;
    if (!(changes & ~unshown))
        return;
    // Of the parts built here only the recent records show the records
    // themselves (the counts and the cards above come back with their loads).
    if (!(changes & ~(unshown | DemoStorePart::records)))
        _buildRecent(true);
    else
        _build();
}

// Takes the current repositories and marks them as bound, so that a refreshDependencies call
// following with the same set does not start a second load for the same change.
void TodayPage::_refreshAttention()
{
    m_attentionRepositories = _repositories();
    m_attentionBound = true;
    _loadAttention();
}

// Loads again with the repository already bound. Replacing that repository is left to
// refreshDependencies, which compares the set and the signature first.
void TodayPage::_refreshAssist()
{
    _loadAssist();
}

void TodayPage::_loadAttention()
{
    // Raised before the check for sources, so that losing the account also outdates a load still
    // under way. If load 3 is running and this call makes the number 4, the result of load 3 is
    // dropped when it arrives.
    const int generation = ++m_attentionGeneration;
    DesktopAttentionSources sources;
    if (m_attentionRepositories && m_data) {
        sources.repositories = m_attentionRepositories;
        sources.database = m_data->database ? m_data->database() : nullptr;
        sources.client = m_data->client ? m_data->client() : nullptr;
        sources.syncEngine = m_data->syncEngine ? m_data->syncEngine() : nullptr;
        // The other sources include raw pointers into the account's resources. This share travels
        // with them into the load and keeps those resources alive even if the account scope is
        // replaced meanwhile.
        sources.owner = _keepAlive();
    }
    if (!sources.canLoad()) {
        m_attentionState = LoadState::none;
        m_attentionShown.reset();
        m_attentionFailed = false;
        _attentionSection();
        return;
    }
    // The data shown so far is kept while the new load runs, so the counts stay on screen and do
    // not blink to empty. They are replaced when the load succeeds and cleared when it fails.
    m_attentionState = LoadState::pending;
    ++m_attentionLoads;
    QStringList studentIds;
    for (const StudentPtr &student : _store().students())
        if (student && !student->id.isEmpty())
            studentIds.append(student->id);
    // The generation has grown since the last load, so the checklist gets a new value with each
    // attention load that starts.
    m_checklist->setRefreshValue(generation);
    launchDetached(_runAttention(generation, std::move(sources), std::move(studentIds), _store().now()),
                   QStringLiteral("today attention"));
}

// Waits for the load and hands its result to the page if it is still wanted. An exception from the
// call or from the await ends here as an empty result, which becomes the failed state and does not
// reach launchDetached.
QCoro::Task<> TodayPage::_runAttention(int generation, DesktopAttentionSources sources, QStringList studentIds,
                                       QDateTime now)
{
    // Copied into the coroutine frame before the first suspension. After the await, the page's own
    // member could not be read if the page had been destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<DesktopAttentionData> data;
    try {
        auto load = loadDesktopAttention(std::move(sources), std::move(studentIds), std::move(now));
        data = co_await std::move(load);
    } catch (const std::exception &error) {
        qCDebug(lcTodayPage) << "attention load failed:" << error.what();
    } catch (...) {
        qCDebug(lcTodayPage) << "attention load failed";
    }
    // The alive test has to come first: the generation is a member and may be read only once the
    // page is known to exist. Swapping the two conditions would read freed memory after the page
    // closes.
    if (!*alive || generation != m_attentionGeneration)
        co_return;
    m_attentionState = data ? LoadState::done : LoadState::failed;
    m_attentionFailed = !data;
    m_attentionShown = std::move(data);
    _attentionSection();
}

// Follows the same scheme as _loadAttention with its own generation, so the two loads can overlap
// and finish in either order. Without a repository the cards are removed at once.
void TodayPage::_loadAssist()
{
    const int generation = ++m_assistGeneration;
    if (!m_assistRepository) {
        m_assistState = LoadState::none;
        m_assistShown.reset();
        _assistSections();
        return;
    }
    m_assistState = LoadState::pending;
    ++m_assistLoads;
    // The loader gets an object in every case, so a missing or malformed config arrives as an
    // empty one.
    Json config = Json::object();
    if (m_data && m_data->appConfig)
        if (std::optional<Json> values = m_data->appConfig(); values && values->is_object())
            config = std::move(*values);
    // The store's rows when they are this account's and current: the
    // students, reservations and sessions are not read again.
    std::shared_ptr<const DemoStoreRows> storeRows = _store().rows();
    const std::shared_ptr<AppDatabase> database = m_data && m_data->database ? m_data->database() : nullptr;
    // The rows can stand in for a database read only if the store is hydrated, they come from the
    // database in use now, and none of the three tables has changed since. Failing one test drops
    // them, and the load goes on without. Skipping the database test could mix one account's
    // students into another's cards.
    if (storeRows
        && (!_store().isHydrated() || !storeRows->isFrom(database) || storeRows->hasChanged(QStringLiteral("students"))
            || storeRows->hasChanged(QStringLiteral("schedules")) || storeRows->hasChanged(QStringLiteral("sessions"))))
        storeRows.reset();
    launchDetached(_runAssist(generation, m_assistRepository, std::move(config), _store().now(), _keepAlive(),
                              std::move(storeRows)),
                   QStringLiteral("today assist"));
}

// keepAlive is not used in the body; its place in the coroutine frame keeps the account's
// resources alive until the load ends. The repository is shared for the same reason, since
// refreshDependencies may replace the page's own while this one is waiting.
QCoro::Task<> TodayPage::_runAssist(int generation, std::shared_ptr<DesktopCounselAssistRepository> repository,
                                    Json config, QDateTime now, std::shared_ptr<const void> keepAlive,
                                    std::shared_ptr<const DemoStoreRows> storeRows)
{
    const std::shared_ptr<bool> alive = m_alive;
    std::shared_ptr<const TodayCounselAssistData> data;
    try {
        auto load = repository->loadToday(std::move(config), std::move(now), std::move(storeRows));
        data = std::make_shared<const TodayCounselAssistData>(co_await std::move(load));
    } catch (const std::exception &error) {
        qCDebug(lcTodayPage) << "assist load failed:" << error.what();
    } catch (...) {
        qCDebug(lcTodayPage) << "assist load failed";
    }
    if (!*alive || generation != m_assistGeneration)
        co_return;
    m_assistState = data ? LoadState::done : LoadState::failed;
    // A failed load stores null here, so _assistSections takes the cards away. In this part of the
    // page a failure looks the same as having no account.
    m_assistShown = std::move(data);
    _assistSections();
}

// --- building -----------------------------------------------------------------------

void TodayPage::_build()
{
    m_today = _store().now().date();
    _header();
    m_checklist->setRosterDone(!_store().classStudents().isEmpty());
    _attentionSection();
    replaceLayoutContent(m_counselHolder, _section(QStringLiteral("오늘 상담"), _counselCard(),
                                                  QStringLiteral("desktop-today-counsel")));
    _assistSections();
    replaceLayoutContent(m_todosHolder, _todosSection());
    _buildRecent();
    replaceLayoutContent(m_rightColumn, _rightColumn());
}

void TodayPage::_buildRecent(bool keepSameRows)
{
    const QList<CounselRecordPtr> &records = _store().recentRecords();
    QList<RecentRecordRow> rows;
    rows.reserve(records.size());
    for (const CounselRecordPtr &record : records)
        rows.append(RecentRecordRow::of(*record));
    // The rows tap through to m_recentRecords, so rows that would show the
    // same stay as they are: a change of a record not among them (a sync
    // pass's, most often) costs no widgets and no new layout of the page.
    const bool same = keepSameRows && m_recentBuilt && rows == m_recentRows;
    // Replaced even when the widgets stay, because the kept rows look up their record by position
    // in this list at the tap. With the old list they would open an outdated copy of the record.
    m_recentRecords = records;
    if (same)
        return;
    m_recentRows = std::move(rows);
    m_recentBuilt = true;
    replaceLayoutContent(m_recentHolder, _section(QStringLiteral("최근 상담 기록"), _recentCard(),
                                                 QStringLiteral("desktop-today-recent")));
}

// Writes into the frame's existing labels, so the frame is not rebuilt. For a class "1-2" with 25
// students and two sessions the subtitle reads "1-2 · 25명 · 오늘 상담 2건"; with no session the count
// is replaced by "없음".
void TodayPage::_header()
{
    DesktopPageHeader *header = m_frame->header();
    if (auto *title = header->findChild<ElidedText *>(QStringLiteral("d-page-title")))
        title->setText(QLocale(QLocale::Korean).toString(m_today, QStringLiteral("M월 d일 (ddd)")));
    const qsizetype count = _todaySchedules().size();
    // Before the account has a class there is no label to put first.
    const QString className = _store().className();
    QString subtitle = (className.isEmpty() ? QString() : className + QStringLiteral(" · "))
        + QString::number(_store().classStudents().size()) + QStringLiteral("명 · 오늘 상담 ")
        + (count == 0 ? QStringLiteral("없음") : QString::number(count) + QStringLiteral("건"));
    if (ElidedText *text = header->subtitleText())
        text->setText(subtitle);
    header->updateGeometry();
}

// Times are compared as text, which gives the right order as long as they are zero-padded: "09:00"
// sorts before "10:30", but "9:00" would sort after it. The stable sort keeps schedules with the
// same time in the store's order.
QList<SchedulePtr> TodayPage::_todaySchedules() const
{
    QList<SchedulePtr> today;
    for (const SchedulePtr &schedule : _store().schedules())
        if (schedule && schedule->date.date() == m_today)
            today.append(schedule);
    std::stable_sort(today.begin(), today.end(),
                     [](const SchedulePtr &a, const SchedulePtr &b) { return a->time < b->time; });
    return today;
}

// Wraps a card with its heading and the 24 px gap below it. The key becomes the object name by
// which the section can be found.
QWidget *TodayPage::_section(const QString &title, QWidget *card, const QString &key)
{
    auto *section = new QWidget;
    section->setObjectName(key);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(10);
    auto *heading = new SectionTitle(title);
    heading->setObjectName(QStringLiteral("desktop-today-section-title"));
    column->addWidget(heading);
    column->addWidget(card);
    return section;
}

// Draws the focus card from the last finished load. It is reached from _build as well as from the
// loads, so it must cope with a load still pending: the list of counts is then empty, or still the
// previous one.
void TodayPage::_attentionSection()
{
    if (!m_started)
        return;
    if (m_attentionFailed) {
        // Shown as if nothing needed a look, with only the direct record.
        auto *card = new DesktopTodayFocusCard({}, std::nullopt, {}, [this] { _openTextCounsel(false); });
        replaceLayoutContent(m_attentionHolder, card);
        m_focusCard = card;
        return;
    }
    QList<DesktopAttentionItem> items;
    if (m_attentionShown) {
        const DesktopAttentionData &data = *m_attentionShown;
        // The callbacks are stored in the card and hold the page weakly, so a tap that comes after
        // the page has gone does nothing.
        QPointer<TodayPage> self(this);
        items.append({QStringLiteral("검토할 근거"), data.pendingEvidenceCount, [self] {
                          if (DesktopShell *shell = self ? self->_shell() : nullptr)
                              launchDetached(shell->openRecords(DesktopRecordsInitialFilter::pendingReview),
                                             QStringLiteral("today pending review"));
                      }});
        // The label counts just the overdue promises, while the tap opens the merged list. With A
        // and B overdue and B and C due this week, the count is 2 and the list is A, B, C, overdue
        // ones first.
        QList<M3PromiseItem> promises = data.promises.overdue;
        QSet<QString> listed;
        for (const M3PromiseItem &item : promises)
            listed.insert(item.id);
        // A promise both overdue and due this week is listed once.
        for (const M3PromiseItem &item : data.promises.thisWeek)
            if (!listed.contains(item.id)) {
                listed.insert(item.id);
                promises.append(item);
            }
        items.append({QStringLiteral("약속 · 기한 지남"), int(data.promises.overdue.size()), [self, promises] {
                          if (self && !promises.isEmpty())
                              self->_openPromiseStudents(promises);
                      }});
        items.append({QStringLiteral("학생 미지정 기록"), int(data.unassignedRecordCount), [self] {
                          if (DesktopShell *shell = self ? self->_shell() : nullptr)
                              launchDetached(shell->openRecords(DesktopRecordsInitialFilter::unassigned),
                                             QStringLiteral("today unassigned"));
                      }});
        // Copied so that the tap works on the same students that were counted, even if a newer
        // load has replaced m_attentionShown by then.
        const QList<StudentFeedbackSummary> gaps = data.strengthGaps;
        items.append({QStringLiteral("강점 기록 오래 없음"), int(gaps.size()), [self, gaps] {
                          if (self && !gaps.isEmpty())
                              self->_openStrengthGapStudents(gaps);
                      }});
    }
    _focusCard(std::move(items));
}

void TodayPage::_focusCard(QList<DesktopAttentionItem> items)
{
    const QString nowText = _store().now().toString(QStringLiteral("HH:mm"));
    std::optional<Schedule> next;
    // Takes the first schedule not yet past, by the minute. At 10:30 a 10:30 session still counts
    // as next, and at 10:31 it does not. The choice is made when the card is built, so it moves on
    // with the next rebuild and not with the clock. Comparing text relies on the same zero-padded
    // form as the sort.
    for (const SchedulePtr &schedule : _todaySchedules())
        if (schedule->time >= nowText) {
            next = *schedule;
            break;
        }
    std::function<void()> writeNext;
    if (next)
        writeNext = [this, schedule = *next] { _writeSchedule(schedule); };
    auto *card = new DesktopTodayFocusCard(std::move(items), next, std::move(writeNext),
                                           [this] { _openTextCounsel(false); });
    replaceLayoutContent(m_attentionHolder, card);
    m_focusCard = card;
}

QWidget *TodayPage::_counselCard()
{
    const QList<SchedulePtr> schedules = _todaySchedules();
    QWidget *inside = nullptr;
    if (schedules.isEmpty()) {
        inside = new DesktopStateMessage(QStringLiteral("오늘 예정된 상담이 없어요"),
                                         QStringLiteral("오른쪽 위 상담 예약에서 일정을 잡을 수 있어요."));
        inside->setObjectName(QStringLiteral("desktop-today-counsel-empty"));
    } else {
        inside = new QWidget;
        auto *rows = new QVBoxLayout(inside);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        const QString classCode = _store().classCode();
        for (qsizetype i = 0; i < schedules.size(); ++i) {
            const SchedulePtr schedule = schedules[i];
            const bool divider = i + 1 < schedules.size();
            // The schedule is captured by value, so the row opens the one it shows even after the
            // store has replaced its list. Without a shell the detail dialog is opened directly on
            // the page's store.
            auto *row = new TodayTapRow(
                [this, schedule] {
                    if (DesktopShell *shell = _shell())
                        launchDetached(shell->showScheduleDetail(this, *schedule),
                                       QStringLiteral("today schedule detail"));
                    else
                        launchDetached(showScheduleDetail(this, *schedule, m_store.data()),
                                       QStringLiteral("today schedule detail"));
                },
                divider);
            row->setObjectName(QStringLiteral("desktop-today-schedule-") + schedule->id.value_or(QString()));
            row->setMinimumHeight(56);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
            line->setSpacing(8);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *first = new ElidedText(schedule->studentName + QStringLiteral(" (") + classCode
                                             + QStringLiteral(") · ") + schedule->time,
                                         TextRole::body);
            first->setObjectName(QStringLiteral("desktop-today-schedule-title"));
            first->setWeightOverride(500);
            texts->addWidget(first);
            if (schedule->preMemo) {
                auto *memo = new ElidedText(QStringLiteral("사전 메모: ") + *schedule->preMemo, TextRole::caption);
                memo->setObjectName(QStringLiteral("desktop-today-schedule-memo"));
                memo->setColorOverride(tokens::muted);
                texts->addWidget(memo);
            }
            line->addLayout(texts, 1);
            auto *badge = new desktop::DBadge(schedule->title, desktop::DBadgeVariant::neutral);
            badge->setObjectName(QStringLiteral("desktop-today-schedule-badge"));
            line->addWidget(badge, 0, Qt::AlignVCenter);
            // Preparation needs a student to prepare for, so a schedule without one gets no
            // button. _openPreparation checks the ids again.
            if (schedule->studentId) {
                QPushButton *brief = todayButton(QStringLiteral("상담 준비"),
                                                 QStringLiteral("desktop-counsel-brief-")
                                                     + schedule->id.value_or(QString()),
                                                 "text", [this, schedule] { _openPreparation(schedule); });
                brief->setIcon(kitIcon(KitIcon::check, 14, QColor::fromRgba(tokens::strongSecondary)));
                brief->setIconSize(QSize(14, 14));
                line->addWidget(brief, 0, Qt::AlignVCenter);
            }
            row->setAccessibleName(first->text() + QStringLiteral(", ") + schedule->title);
            rows->addWidget(row);
        }
    }
    auto *card = new desktop::DCard(inside, QMargins(0, 4, 0, 4));
    card->setObjectName(QStringLiteral("desktop-today-counsel-card"));
    return card;
}

QWidget *TodayPage::_recentCard()
{
    QWidget *inside = nullptr;
    if (m_recentRows.isEmpty()) {
        QPointer<TodayPage> self(this);
        auto *message = new DesktopStateMessage(
            QStringLiteral("최근 상담 기록이 없어요"), QStringLiteral("상담을 기록하면 최근 3건이 여기에 보여요."), {},
            QStringLiteral("상담 기록 보기"), [self] {
                if (DesktopShell *shell = self ? self->_shell() : nullptr)
                    launchDetached(shell->select(DesktopShell::records), QStringLiteral("today records"));
            });
        message->setObjectName(QStringLiteral("desktop-today-recent-empty"));
        if (message->button())
            message->button()->setObjectName(QStringLiteral("desktop-today-recent-open-records"));
        inside = message;
    } else {
        inside = new QWidget;
        auto *rows = new QVBoxLayout(inside);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < m_recentRows.size(); ++i) {
            const RecentRecordRow &shown = m_recentRows[i];
            const bool divider = i + 1 < m_recentRows.size();
            auto *row = new TodayTapRow(
                [this, i] {
                    // The store's record of now: the row may have been kept
                    // over later changes of the same record.
                    if (i >= m_recentRecords.size())
                        return;
                    const CounselRecordPtr record = m_recentRecords[i];
                    // The detail view can outlast the page, so its messages go through a weak
                    // pointer and are dropped once the page is gone.
                    auto snack = [self = QPointer<TodayPage>(this)](QString text) {
                        if (self)
                            self->_snack(text);
                    };
                    if (DesktopShell *shell = _shell())
                        launchDetached(shell->showRecordDetail(this, *record, snack),
                                       QStringLiteral("today record detail"));
                    else
                        launchDetached(showRecordDetail(this, *record, snack), QStringLiteral("today record detail"));
                },
                divider);
            row->setObjectName(QStringLiteral("desktop-today-recent-") + shown.id);
            row->setMinimumHeight(48);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
            line->setSpacing(8);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *first = new ElidedText(shown.title, TextRole::body);
            first->setObjectName(QStringLiteral("desktop-today-recent-title"));
            first->setWeightOverride(500);
            texts->addWidget(first);
            auto *second = new ElidedText(shown.detail, TextRole::caption);
            second->setObjectName(QStringLiteral("desktop-today-recent-detail"));
            second->setColorOverride(tokens::muted);
            texts->addWidget(second);
            line->addLayout(texts, 1);
            if (shown.hasDocument) {
                auto *badge = new desktop::DBadge(QStringLiteral("PDF 있음"), desktop::DBadgeVariant::green);
                badge->setObjectName(QStringLiteral("desktop-today-recent-pdf"));
                line->addWidget(badge, 0, Qt::AlignVCenter);
            }
            line->addWidget(new KitIconView(KitIcon::chevronRight, 16, QColor::fromRgba(tokens::hint)), 0,
                            Qt::AlignVCenter);
            row->setAccessibleName(first->text() + QStringLiteral(", ") + second->text());
            rows->addWidget(row);
        }
    }
    auto *card = new desktop::DCard(inside, QMargins(0, 4, 0, 4));
    card->setObjectName(QStringLiteral("desktop-today-recent-card"));
    return card;
}

void TodayPage::_assistSections()
{
    if (!m_started)
        return;
    if (!m_assistShown) {
        replaceLayoutContent(m_assistHolder, nullptr);
        m_assistCards = nullptr;
        return;
    }
    // Existing cards get the new data in place, which keeps their widgets. They are made again
    // only after having been removed for lack of data.
    if (m_assistCards) {
        m_assistCards->setData(m_assistShown);
        return;
    }
    QPointer<TodayPage> self(this);
    TodayCounselAssistActions actions;
    actions.onOpenRecord = [self](QString recordId) {
        if (DesktopShell *shell = self ? self->_shell() : nullptr)
            launchDetached(shell->openRecord(std::move(recordId)), QStringLiteral("today open record"));
    };
    actions.onWriteRecord = [self](UnrecordedScheduleInput input) {
        if (self)
            self->_writeUnrecorded(input);
    };
    // The repository the cards were made with, even after the page made another.
    actions.onSkip = [self](QString scheduleId) -> QCoro::Task<> {
        // The local share keeps the repository alive across the await. self is read before that
        // point because a lambda's captures live in the closure, not in the coroutine frame.
        std::shared_ptr<DesktopCounselAssistRepository> repository = self ? self->m_assistRepository : nullptr;
        if (!repository)
            throw StateException(QStringLiteral("No account to keep the list in"));
        auto skip = repository->skipUnrecorded(std::move(scheduleId));
        co_await std::move(skip);
    };
    actions.onUndoSkip = [self](QString scheduleId) -> QCoro::Task<> {
        std::shared_ptr<DesktopCounselAssistRepository> repository = self ? self->m_assistRepository : nullptr;
        if (!repository)
            throw StateException(QStringLiteral("No account to keep the list in"));
        auto undo = repository->undoSkipUnrecorded(std::move(scheduleId));
        co_await std::move(undo);
    };
    m_assistCards = new TodayCounselAssistCards(m_assistShown, std::move(actions));
    replaceLayoutContent(m_assistHolder, m_assistCards);
}

// --- actions ------------------------------------------------------------------------

void TodayPage::_openPreparation(const SchedulePtr &schedule)
{
    if (!schedule || !schedule->id || !schedule->studentId)
        return;
    if (DesktopShell *shell = _shell())
        launchDetached(shell->openCounselBrief(*schedule->id), QStringLiteral("today counsel brief"));
}

// The draft context is stored before the editor opens, and passing true tells the editor to take
// it up. The page's plain write buttons pass false.
void TodayPage::_writeSchedule(const Schedule &schedule)
{
    DraftContext context;
    context.scheduleId = schedule.id;
    context.studentId = schedule.studentId;
    context.studentName = schedule.studentName;
    context.at = schedule.date;
    context.preMemo = schedule.preMemo;
    _store().setDraftContext(std::move(context));
    _openTextCounsel(true);
}

void TodayPage::_writeUnrecorded(const UnrecordedScheduleInput &input)
{
    DraftContext context;
    context.scheduleId = input.id;
    if (!input.studentId.isEmpty())
        context.studentId = input.studentId;
    context.studentName = input.studentName;
    context.at = input.startsAt;
    // The input carries no memo, so it is taken from the store's schedule with the same id. If
    // none matches, the draft simply starts without one.
    for (const SchedulePtr &schedule : _store().schedules())
        if (schedule && schedule->id == input.id) {
            context.preMemo = schedule->preMemo;
            break;
        }
    _store().setDraftContext(std::move(context));
    _openTextCounsel(true);
}

void TodayPage::_openTextCounsel(bool consumeDraftContext)
{
    if (DesktopShell *shell = _shell())
        launchDetached(shell->openTextCounsel(std::nullopt, consumeDraftContext), QStringLiteral("today text entry"));
}

void TodayPage::_openStrengthGapStudents(QList<StudentFeedbackSummary> summaries)
{
    QPointer<DesktopShell> shell(_shell());
    QList<TodayPopupEntry> entries;
    for (const StudentFeedbackSummary &summary : summaries) {
        TodayPopupEntry entry;
        const StudentPtr student = _store().studentForId(summary.studentId);
        entry.title = student ? student->name : QStringLiteral("학생 정보를 찾지 못했어요");
        entry.badge = strengthGapBadge(summary.lastStrengthAt, m_today);
        entry.studentId = summary.studentId;
        entries.append(std::move(entry));
    }
    showTodayPopup(this, QStringLiteral("강점 기록이 오래 없는 학생"), std::move(entries), shell);
}

// If the promises lead to exactly one student known to the store, that student is opened without a
// popup. Two promises of A plus one without a student also count as one. With none or several, the
// popup lists the promises one by one.
void TodayPage::_openPromiseStudents(QList<M3PromiseItem> items)
{
    QPointer<DesktopShell> shell(_shell());
    QSet<QString> students;
    for (const M3PromiseItem &item : items)
        if (item.studentId && _store().studentForId(item.studentId))
            students.insert(*item.studentId);
    if (students.size() == 1) {
        if (shell)
            launchDetached(shell->openStudent(*students.begin()), QStringLiteral("today promise student"));
        return;
    }
    QList<TodayPopupEntry> entries;
    for (const M3PromiseItem &item : items) {
        TodayPopupEntry entry;
        const StudentPtr student = item.studentId ? _store().studentForId(item.studentId) : nullptr;
        entry.title = student ? student->name : QStringLiteral("학생 정보를 찾지 못했어요");
        entry.subtitle = item.content;
        if (item.dueDate)
            entry.badge = promiseDueBadge(*item.dueDate, m_today);
        entry.studentId = item.studentId;
        entries.append(std::move(entry));
    }
    showTodayPopup(this, QStringLiteral("학생과 한 약속"), std::move(entries), shell);
}

void TodayPage::_snack(const QString &text)
{
    showTodayMessage(this, text);
}

// --- the right column ---------------------------------------------------------------

QWidget *TodayPage::_rightColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("desktop-today-right"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_section(QStringLiteral("오늘 시간표"), _timetableCard(), QStringLiteral("desktop-today-timetable")));
    auto *month = new QWidget;
    month->setObjectName(QStringLiteral("desktop-today-month"));
    auto *monthColumn = new QVBoxLayout(month);
    monthColumn->setContentsMargins(0, 0, 0, 24);
    monthColumn->setSpacing(10);
    auto *heading = new SectionTitle(QString::number(m_today.month()) + QStringLiteral("월"));
    heading->setObjectName(QStringLiteral("desktop-today-section-title"));
    monthColumn->addWidget(heading);
    monthColumn->addWidget(_miniCalendar());
    auto *note = new FootNote(QStringLiteral("날짜를 누르면 캘린더에서 그 날 일정을 볼 수 있어요."));
    note->setObjectName(QStringLiteral("desktop-today-month-note"));
    monthColumn->addWidget(note);
    layout->addWidget(month);
    return column;
}

QWidget *TodayPage::_timetableCard()
{
    return new TodayTimetableCard(TodayTimetable::of(_store().todayTimetable(), m_today));
}

QWidget *TodayPage::_miniCalendar()
{
    QPointer<TodayPage> self(this);
    return new TodayMiniCalendar(m_today, todayMarkedDays(_store().schedules(), _store().dayMemos(), m_today),
                                 [self](QDate date) {
                                     if (self)
                                         self->_openCalendarOn(date);
                                 });
}

// The date is put into the store before the calendar is selected, so the calendar has it when it
// appears.
void TodayPage::_openCalendarOn(const QDate &date)
{
    _store().openCalendarAt(date.startOfDay());
    if (DesktopShell *shell = _shell())
        launchDetached(shell->select(DesktopShell::calendar), QStringLiteral("today calendar day"));
}

// --- the to-dos ---------------------------------------------------------------------

QCoro::Task<bool> TodayPage::_runTodoChange(MutationController &controller,
                                            std::function<QCoro::Task<>(DemoStore &)> change)
{
    QPointer<DemoStore> store = m_store;
    return controller.run(this, [store, change = std::move(change)]() -> QCoro::Task<> {
        if (!store)
            throw StateException(QStringLiteral("Desktop store is gone."));
        auto changing = change(*store);
        co_await std::move(changing);
    });
}

TodayTodoActions TodayPage::_todoRowActions()
{
    QPointer<TodayPage> self(this);
    TodayTodoActions actions;
    actions.onToggle = [self](const Todo &todo) {
        if (self)
            self->_toggleTodo(todo);
    };
    actions.onEdit = [self](const Todo &todo) {
        if (self)
            launchDetached(self->_editTodoDialog(todo), QStringLiteral("today todo edit"));
    };
    return actions;
}

QWidget *TodayPage::_todosSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("desktop-today-todos"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto *heading = new SectionTitle(QStringLiteral("할 일"));
    heading->setObjectName(QStringLiteral("desktop-today-section-title"));
    header->addWidget(heading, 1, Qt::AlignVCenter);
    QPointer<TodayPage> self(this);
    m_todosManage = todayButton(QStringLiteral("관리"), QStringLiteral("desktop-today-todos-manage"), "outlined", [self] {
        if (self)
            launchDetached(self->_manageTodosDialog(), QStringLiteral("today todo management"));
    });
    m_todosManage->setMinimumHeight(48);
    // A section rebuilt during a running change has to start out disabled, since _onTodoBusy is
    // called on changes of state and not on a rebuild.
    m_todosManage->setEnabled(!m_action.isBusy());
    header->addWidget(m_todosManage, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(_todosCard());
    return section;
}

TodayTodosCard *TodayPage::_todosCard()
{
    m_todosCard = new TodayTodosCard(_store().visibleTodos(), m_today, _todoRowActions(), m_action.isBusy());
    return m_todosCard;
}

void TodayPage::_toggleTodo(const Todo &todo)
{
    auto run = _runTodoChange(m_action, [todo](DemoStore &store) { return store.toggleTodo(todo); });
    launchDetached([](QCoro::Task<bool> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(run)),
                   QStringLiteral("today todo toggle"));
}

QCoro::Task<> TodayPage::_manageTodosDialog()
{
    QPointer<TodayPage> self(this);
    DModalOptions options;
    options.size = DModalSize::medium;
    auto shown = showDModalAny(
        this, QStringLiteral("할 일 관리"),
        [self](ModalOverlay &) {
            TodayTodosManagerActions actions;
            actions.row = self->_todoRowActions();
            // The holder lets the undo be offered inside the dialog. The edit form passes none and
            // gets a transient message.
            actions.onDelete = [self](const Todo &todo, QPointer<TodayTodoUndoHolder> undo) {
                if (self)
                    launchDetached(self->_deleteTodoWithUndo(todo, undo), QStringLiteral("today todo delete"));
            };
            actions.onUndo = [self](const _TodoUndo &undo) {
                if (self)
                    launchDetached(self->_undoTodo(undo.todo, undo.position), QStringLiteral("today todo undo"));
            };
            auto *manager = new TodayTodosManager(self->_store(), std::move(actions), self->m_action.isBusy());
            QPushButton *add = todayButton(QStringLiteral("＋ 추가"), QStringLiteral("desktop-todo-manage-add"),
                                           "outlined", [self] {
                                               if (self)
                                                   launchDetached(self->_addTodoDialog(),
                                                                  QStringLiteral("today todo add"));
                                           });
            add->setEnabled(!self->m_action.isBusy());
            self->m_todoManager = manager;
            self->m_todoManagerAdd = add;
            return DModalParts{manager, {}, add};
        },
        std::move(options));
    // The undo holder goes with the dialog's body: an undo still offered is lost.
    co_await std::move(shown);
}

QCoro::Task<> TodayPage::_addTodoDialog()
{
    const std::shared_ptr<bool> alive = m_alive;
    auto form = _todoFormDialog(QStringLiteral("할 일 추가"));
    const std::optional<_TodoFormResult> result = co_await std::move(form);
    if (!*alive || !result || result->title.isEmpty())
        co_return;
    auto run = _runTodoChange(m_action, [result = *result](DemoStore &store) {
        return store.addTodo(result.title, result.due, result.weekly);
    });
    co_await std::move(run);
}

QCoro::Task<> TodayPage::_editTodoDialog(Todo todo)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto form = _todoFormDialog(QStringLiteral("할 일 고치기"), todo.content, todo.dueDate, todo.weekly, true);
    const std::optional<_TodoFormResult> result = co_await std::move(form);
    if (!*alive || !result)
        co_return;
    // Tested before the title, so a delete still goes through when the title field was emptied.
    if (result->deleteRequested) {
        // Offered as a transient message, also when the form came from the management dialog.
        auto deleting = _deleteTodoWithUndo(todo);
        co_await std::move(deleting);
        co_return;
    }
    if (result->title.isEmpty())
        co_return;
    auto run = _runTodoChange(m_action, [todo, result = *result](DemoStore &store) {
        // The second argument is true when the form came back without a due date, so the store is
        // told of that case explicitly.
        return store.updateTodo(todo, !result.due.has_value(), result.due, result.weekly, result.title);
    });
    co_await std::move(run);
}

// Touches no member after the await, so the check that the page is alive is left to its callers.
// They take an empty result as a cancelled form.
QCoro::Task<std::optional<_TodoFormResult>> TodayPage::_todoFormDialog(QString title, QString initialTitle,
                                                                       std::optional<QDateTime> initialDue,
                                                                       bool initialRepeat, bool allowDelete)
{
    TodayTodoFormOptions options;
    options.initialTitle = std::move(initialTitle);
    options.initialDue = std::move(initialDue);
    options.initialRepeat = initialRepeat;
    options.allowDelete = allowDelete;
    options.today = m_today;
    auto form = showTodayTodoForm(this, std::move(title), std::move(options));
    std::optional<_TodoFormResult> result = co_await std::move(form);
    co_return result;
}

QCoro::Task<> TodayPage::_deleteTodoWithUndo(Todo todo, std::optional<QPointer<TodayTodoUndoHolder>> undo)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The position is noted before the removal, because afterwards it can no longer be found. The
    // third to-do gives 2, which restoreTodo later receives; -1 means it was not in the list.
    // Requiring an id keeps two to-dos without ids from matching.
    int position = -1;
    const QList<TodoPtr> &todos = _store().todos();
    for (qsizetype i = 0; i < todos.size(); ++i)
        if (todos[i] && todos[i]->id && todos[i]->id == todo.id) {
            position = int(i);
            break;
        }
    auto run = _runTodoChange(m_action, [todo](DemoStore &store) { return store.removeTodo(todo); });
    const bool removed = co_await std::move(run);
    if (!removed || !*alive)
        co_return;
    // Two levels of absence: no value means the message is used, while a null pointer inside means
    // the dialog closed during the delete, and then no undo is offered.
    if (undo) {
        if (TodayTodoUndoHolder *holder = undo->data())
            holder->set(_TodoUndo{todo, position});
        co_return;
    }
    QPointer<TodayPage> self(this);
    showTodayMessage(this, QStringLiteral("할 일을 지웠어요"), QStringLiteral("되돌리기"), [self, todo, position] {
        if (self)
            launchDetached(self->_undoTodo(todo, position), QStringLiteral("today todo undo"));
    });
}

QCoro::Task<> TodayPage::_undoTodo(Todo todo, int position)
{
    // Undo has its own controller, so it is not tied to the busy state of m_action, the one that
    // the controls follow.
    auto run = _runTodoChange(m_undoAction,
                              [todo, position](DemoStore &store) { return store.restoreTodo(todo, position); });
    co_await std::move(run);
}

// The widgets are tested one by one because the dialog's controls exist just while it is open, and
// the controller can report at other times.
void TodayPage::_onTodoBusy()
{
    const bool busy = m_action.isBusy();
    if (m_todosCard)
        m_todosCard->setBusy(busy);
    if (m_todosManage)
        m_todosManage->setEnabled(!busy);
    if (m_todoManager)
        m_todoManager->setBusy(busy);
    if (m_todoManagerAdd)
        m_todoManagerAdd->setEnabled(!busy);
}

} // namespace norvash
