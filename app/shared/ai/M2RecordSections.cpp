/*
 * Builds the part of a record's view that shows what the AI made of it, from the status line down
 * to the promise cards. A load reads catalogue, extraction, evidence and promises into one
 * snapshot, and the whole widget tree is rebuilt from that snapshot and the record item. Loads may
 * overlap, so each takes a generation number and only the newest one is applied. After an applied
 * load the component decides whether to go on polling for the AI. The teacher's actions pass
 * through one runner that lets a single action work at a time, then reloads and tells the
 * embedding view.
 */
#include "shared/ai/M2RecordSections.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/EvidenceVersionConflict.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "shared/widgets/CircularSpinner.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/ai/EvidenceReview.h"
#include "ui/ContentSlot.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcRecordSections, "norvash.shared.m2sections")

using namespace m2sections;
using desktop::DBadge;
using desktop::DBadgeVariant;

namespace {

// Pace of the repeating timer while an AI result is awaited. With the limit below, a record that
// never gets an extraction is asked for about 60 times (180 / 3) before the polling ends.
constexpr auto kPollInterval = std::chrono::seconds(3);
// How long a record with a body but no extraction is waited for.
constexpr qint64 kWaitWithoutExtractionSecs = 180;

// The switch has no default, so a compiler that checks enum switches can point out a new tone
// without a case. The return after it covers a value that matches no enumerator.
QRgb toneColor(_Tone tone)
{
    switch (tone) {
    case _Tone::grey:
        return tokens::muted;
    case _Tone::dark:
        return tokens::ink;
    case _Tone::red:
        return tokens::error;
    case _Tone::violet:
        return 0xFF6541F2;
    }
    return tokens::muted;
}

// Queued and being worked on count alike: both give the spinner line and both keep the polling
// alive without a time limit.
bool isRunning(const QString &status)
{
    return status == QStringLiteral("pending") || status == QStringLiteral("running");
}

// The text the service's AI reads of a record: its body, or for a record
// whose words live in its counselling session (a typed or drafted counselling
// note has no body), the session's text.
std::optional<QString> aiText(const RecordQueryItem &record)
{
    // A body of blanks falls through to the session text. If that is blank too, the last return
    // hands back the body as it is, possibly blank or absent, so callers test for blank text
    // again. A body of two spaces without session text comes back as two spaces, and _statusLine
    // then gives no line.
    if (record.body && !text::trim(*record.body).isEmpty())
        return record.body;
    if (record.sessionText && !text::trim(*record.sessionText).isEmpty())
        return record.sessionText;
    return record.body;
}

// True also promises that the extraction has a value; _sections relies on this when it
// dereferences the extraction right after the test.
bool isDone(const std::optional<M2ExtractionView> &extraction)
{
    return extraction && extraction->status == QStringLiteral("done");
}

// A box with a tinted fill and an optional frame.
class TintBox final : public QWidget {
public:
    TintBox(QRgb fill, std::optional<QRgb> frame, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(fill)
        , m_frame(frame)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor::fromRgba(m_fill));
        // Without a frame the pen has to be switched off, since a fresh QPainter would outline the
        // box with its own default pen.
        if (m_frame)
            painter.setPen(QPen(QColor::fromRgba(*m_frame), 1));
        else
            painter.setPen(Qt::NoPen);
        // The path lies half a pixel inside the widget, because a one-pixel pen is centred on it.
        // At a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100; without
        // the inset the outer half of the frame would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    QRgb m_fill;
    std::optional<QRgb> m_frame;
};

// Replaces the alpha and does not multiply it, so an opaque tone and a translucent one give the
// same result. The 0x14 used for the tinted boxes is 20 of 255, about 8 percent.
QRgb withAlpha(QRgb color, int alpha)
{
    return qRgba(qRed(color), qGreen(color), qBlue(color), alpha);
}

// Takes over the badges: adding them to the row's layout makes the row their parent, so they must
// be new widgets that no one else owns. The row itself comes back without a parent, for the caller
// to put into a layout. The stretch at the end keeps title and badges together on the left.
QWidget *heading(const QString &text, QList<QWidget *> badges = {})
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *title = new KoreanWordText(text, TextRole::itemTitle);
    title->setObjectName(QStringLiteral("m2-heading"));
    layout->addWidget(title);
    for (QWidget *badge : badges)
        layout->addWidget(badge);
    layout->addStretch(1);
    return row;
}

QWidget *line(const QString &text, TextRole role = TextRole::bodyMuted, const QString &name = QString())
{
    auto *label = new KoreanWordText(text, role);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

} // namespace

namespace m2sections {

// Gives the one line that tells how far the AI is, or none when it is done or there is no text to
// read. The order of the tests matters: the blank test comes first, so a record without words
// never promises an AI result, and the offline test comes before the waiting and running lines
// that it replaces.
std::optional<_StatusLine> _statusLine(const std::optional<M2ExtractionView> &extraction,
                                       const std::optional<QString> &body, bool online)
{
    if (isDone(extraction) || !body || text::trim(*body).isEmpty())
        return std::nullopt;
    const bool running = extraction && isRunning(extraction->status);
    // Being offline replaces only the lines that expect progress. A pending extraction then shows
    // the grey offline line without a spinner, while a failed one keeps its red line and a retry
    // button that _extractionStatus disables.
    if ((!extraction || running) && !online)
        return _StatusLine{QStringLiteral("인터넷에 연결되면 AI가 정리해요"), _Tone::grey, false, false};
    if (!extraction)
        return _StatusLine{QStringLiteral("곧 AI가 정리해요"), _Tone::grey, false, false};
    if (running)
        return _StatusLine{QStringLiteral("AI가 정리하는 중이에요"), _Tone::dark, true, false};
    if (extraction->status == QStringLiteral("failed")) {
        // The missing server setting changes only the wording; retry stays on offer in both
        // failure cases.
        if (extraction->errorCode == QStringLiteral("config_missing"))
            return _StatusLine{QStringLiteral("서버 설정이 없어 AI가 정리할 수 없어요"), _Tone::red, false, true};
        return _StatusLine{QStringLiteral("AI가 정리하지 못했어요"), _Tone::red, false, true};
    }
    if (extraction->status == QStringLiteral("skipped"))
        return _StatusLine{QStringLiteral("내용이 짧아 AI 정리는 하지 않았어요"), _Tone::grey, false, false};
    return _StatusLine{QStringLiteral("AI 정리 완료"), _Tone::violet, false, false};
}

} // namespace m2sections

namespace {

// Reads the snapshot strictly one step after another.
// Holds its own copies of the repository and the queries, so that a load
// still under way when the view that made them is gone reads on safely.
QCoro::Task<_Snapshot> loadSnapshot(std::shared_ptr<M2Repository> repository, std::shared_ptr<RecordQueries> queries,
                                    QString recordId, bool refreshConfig)
{
    // Filled in place and returned only when every step has succeeded. A step that throws ends the
    // load as a whole, and _refreshTask then keeps the earlier snapshot, so the view never mixes
    // parts of two loads.
    _Snapshot snapshot;
    auto catalog = repository->loadCatalogConfig(refreshConfig);
    snapshot.catalog = co_await std::move(catalog);
    // A load with refreshConfig has already asked the service, so only a plain load tries a second
    // time. The catalogue may still be missing afterwards; the load goes on and the sections show
    // their own lines for that case.
    if (!snapshot.catalog && !refreshConfig) {
        // Nothing cached yet: ask the service.
        auto again = repository->loadCatalogConfig(true);
        snapshot.catalog = co_await std::move(again);
    }
    auto extraction = repository->extractionForRecord(recordId);
    snapshot.extraction = co_await std::move(extraction);
    auto evidence = repository->evidenceForRecord(recordId);
    snapshot.evidence = co_await std::move(evidence);
    auto promises = queries->promisesForRecord(recordId);
    snapshot.promises = co_await std::move(promises);
    co_return snapshot;
}

// The write is awaited before the sync is scheduled, so a write that throws schedules nothing and
// its error reaches _runTask. Without an engine the write still happens and only the scheduling is
// left out.
QCoro::Task<> writePromiseState(RepositorySet *repositories, SyncEngine *engine, QString promiseId, QString state)
{
    auto put = repositories->put(QStringLiteral("promises"), {{QStringLiteral("review_state"), state}}, promiseId);
    co_await std::move(put);
    if (engine)
        engine->schedule();
}

// The shared pointer is a by-value parameter, so the coroutine's frame keeps the repository until
// the call has finished, even if the component and its source are destroyed meanwhile. The two
// wrappers below work the same way.
QCoro::Task<> retryExtraction(std::shared_ptr<M2Repository> repository, QString recordId)
{
    auto retry = repository->retryExtraction(std::move(recordId));
    co_await std::move(retry);
}

QCoro::Task<> adoptSummary(std::shared_ptr<M2Repository> repository, QString recordId)
{
    auto adopt = repository->adoptAiSummary(std::move(recordId));
    co_await std::move(adopt);
}

// A plain verdict arrives with includeOverride false and no override, a correction from the edit
// dialog with true and the dialog's result.
QCoro::Task<> reviewEvidence(std::shared_ptr<M2Repository> repository, M2EvidenceView item, QString state,
                             bool includeOverride, std::optional<Json> teacherOverride)
{
    auto review = repository->reviewEvidence(std::move(item), std::move(state), includeOverride,
                                             std::move(teacherOverride));
    co_await std::move(review);
}

} // namespace

// Starts from an empty source and then fills in the functions. They capture the shared copies and
// the record id but not the component, so a function copied out of m_source can be called and can
// finish after the component has gone.
M2RecordSections::M2RecordSections(RecordQueryItem record, M2Repository &repository, RecordQueries &queries,
                                   RepositorySet &repositories, std::function<void()> onChanged,
                                   bool tintedSummary, Clock &clock, QWidget *parent)
    : M2RecordSections(record, _Source{}, std::move(onChanged), tintedSummary, clock, parent)
{
    // Copies: they refer only to the account scope's objects, which outlive
    // every load and action, while the caller's may not.
    const auto repo = std::make_shared<M2Repository>(repository);
    const auto reader = std::make_shared<RecordQueries>(queries);
    // Unlike the two above, this is a bare pointer and no copy: the RepositorySet has to outlive
    // any promise action that is still under way.
    RepositorySet *writer = &repositories;
    // The record id is read when a step starts: the embedding view may pass a
    // newer record item meanwhile, always of the same record.
    const QString recordId = m_record.id;
    m_source.load = [repo, reader, recordId](bool refresh) { return loadSnapshot(repo, reader, recordId, refresh); };
    m_source.isOnline = [repo] { return repo->isOnline(); };
    m_source.retryExtraction = [repo, recordId] { return retryExtraction(repo, recordId); };
    m_source.adoptSummary = [repo, recordId] { return adoptSummary(repo, recordId); };
    // The sync engine is asked for when the promise is updated, not when the component is built,
    // so an engine that appears or goes away in between is taken into account.
    m_source.updatePromise = [repo, writer](QString id, QString state) {
        return writePromiseState(writer, repo->syncEngine(), std::move(id), std::move(state));
    };
    m_source.reviewEvidence = [repo](M2EvidenceView item, QString state, bool includeOverride,
                                     std::optional<Json> teacherOverride) {
        return reviewEvidence(repo, std::move(item), std::move(state), includeOverride, std::move(teacherOverride));
    };
}

// Takes its source ready-made. Two of its functions may be empty: without isOnline the component
// counts as online, and without reviewEvidence a verdict or a correction is silently not sent.
M2RecordSections::M2RecordSections(RecordQueryItem record, _Source source, std::function<void()> onChanged,
                                   bool tintedSummary, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_source(std::move(source))
    , m_onChanged(std::move(onChanged))
    , m_tintedSummary(tintedSummary)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("m2-record-sections"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Started once the constructor has returned, so both constructors have set
    // up the source.
    QMetaObject::invokeMethod(
        this, [this] { launchDetached(_start(QPointer<M2RecordSections>(this)), QStringLiteral("record sections")); },
        Qt::QueuedConnection);
}

// Loads and actions under way are not cancelled here. They hold a QPointer, find it null when they
// resume and return without touching the component.
M2RecordSections::~M2RecordSections() = default;

// Draws twice: at once with the new item over the old snapshot, so that the risk flag and the
// adopted mark are right immediately, then again when the load comes back. The source was bound to
// the record's id at construction, so the item must be of the same record.
void M2RecordSections::setRecord(RecordQueryItem record)
{
    m_record = std::move(record);
    _rebuild();
    _refresh(false);
}

// The timer exists only while an AI result is awaited; _syncPoll destroys it when the wait ends.
bool M2RecordSections::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

// Loads twice: first with the catalogue at hand, to show something early, then with a fresh one.
// The second load waits for the first, since starting both together would make the first outdated
// before it could be shown. A failing first load does not stop the second, because _refreshTask
// handles its own errors. The queued call that starts this is bound to the component and is
// dropped if the component is destroyed before it runs.
QCoro::Task<> M2RecordSections::_start(QPointer<M2RecordSections> self)
{
    auto first = _refreshTask(self, false);
    co_await std::move(first);
    if (!self)
        co_return;
    auto second = _refreshTask(self, true);
    co_await std::move(second);
}

// Not awaited, so loads from the timer, from setRecord and from an action may overlap; the
// generation number in _refreshTask sorts them out.
void M2RecordSections::_refresh(bool refreshConfig)
{
    launchDetached(_refreshTask(QPointer<M2RecordSections>(this), refreshConfig), QStringLiteral("record sections load"));
}

QCoro::Task<> M2RecordSections::_refreshTask(QPointer<M2RecordSections> self, bool refreshConfig)
{
    // The pointer is used unchecked here, so a caller must pass a live component; after the
    // co_await it has to be tested. The number marks this load as the newest. If load 7 is still
    // waiting when load 8 starts, 7 no longer equals m_generation and is dropped, whichever of
    // them comes back first.
    const quint64 generation = ++self->m_generation;
    // Kept here: the load may outlive the component.
    const auto load = self->m_source.load;
    std::optional<_Snapshot> loaded;
    try {
        auto task = load(refreshConfig);
        loaded = co_await std::move(task);
    } catch (...) {
        // A superseded load that fails leaves no trace, neither in the log nor on screen, since a
        // newer one is already on its way to decide what is shown.
        if (!self || self->m_generation != generation)
            co_return;
        qCWarning(lcRecordSections).noquote()
            << QStringLiteral("AI extraction load failed: ") + describeException(std::current_exception());
        // After a success the last snapshot stays, quietly.
        if (!self->m_snapshot) {
            self->m_loadFailed = true;
            self->_rebuild();
        }
        // The poll timer is left as it is: a running poll tries again at its next tick, while a
        // failed first load starts none.
        co_return;
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->m_snapshot = std::move(loaded);
    self->m_loadFailed = false;
    self->_rebuild();
    self->_syncPoll(self->m_snapshot->extraction);
}

// Decides whether to keep polling and also moves the start of the wait, so it is meant to be
// called once per applied load. A running extraction is waited for without limit. With words but
// no extraction yet, the wait is limited; in any other case there is nothing to wait for.
bool M2RecordSections::_waitingForAi(const std::optional<M2ExtractionView> &extraction)
{
    if (extraction && isRunning(extraction->status)) {
        // Clears the limited wait, so that if the extraction is missing again in a later load, the
        // full time is granted anew.
        m_waitingSince.reset();
        return true;
    }
    const std::optional<QString> words = aiText(m_record);
    if (!extraction && words && !text::trim(*words).isEmpty()) {
        const QDateTime now = m_clock.now();
        // Set once and kept over the following polls. With a first load at 10:00:00, a poll at
        // 10:02:57 finds 177 seconds and goes on, one at 10:03:00 finds 180 and ends the wait. The
        // start then stays set, so another load of the same situation does not begin a new wait.
        if (!m_waitingSince)
            m_waitingSince = now;
        return m_waitingSince->secsTo(now) < kWaitWithoutExtractionSecs;
    }
    m_waitingSince.reset();
    return false;
}

void M2RecordSections::_syncPoll(const std::optional<M2ExtractionView> &extraction)
{
    if (_waitingForAi(extraction)) {
        // An existing timer is left running, so that each load that comes back does not restart
        // the interval.
        if (!m_pollTimer) {
            m_pollTimer = m_clock.createTimer();
            m_pollTimer->setSingleShot(false);
            m_pollTimer->setCallback([this] { _refresh(false); });
            m_pollTimer->start(kPollInterval);
        }
        return;
    }
    m_pollTimer.reset();
}

// The one way in for actions that change something. While one is under way a further one is
// dropped, not queued. The busy mark is set before the rebuild, because the rebuild reads it to
// draw the buttons disabled.
void M2RecordSections::_run(std::function<QCoro::Task<>()> action)
{
    if (m_busy)
        return;
    m_busy = true;
    _rebuild();
    launchDetached(_runTask(QPointer<M2RecordSections>(this), std::move(action)), QStringLiteral("record sections action"));
}

QCoro::Task<> M2RecordSections::_runTask(QPointer<M2RecordSections> self, std::function<QCoro::Task<>()> action)
{
    // The exception is carried out of the handler and looked at only after the component is known
    // to exist, since both the message and the reload need it.
    std::exception_ptr failure;
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Rethrowing the stored exception sorts it by type. Only the version conflict reloads, as its
    // message tells the teacher that the content has been refreshed. Being offline is expected and
    // not logged; anything else is logged and gets the general message.
    if (!failure) {
        self->_reload();
    } else {
        QString message = QStringLiteral("처리하지 못했어요. 다시 시도해 주세요.");
        bool reload = false;
        try {
            std::rethrow_exception(failure);
        } catch (const EvidenceVersionConflict &) {
            message = QStringLiteral("다른 기기에서 바뀌었어요. 최신 내용으로 갱신했어요.");
            reload = true;
        } catch (const M2OfflineException &) {
            message = QStringLiteral("인터넷에 연결되어 있을 때 검토할 수 있어요.");
        } catch (...) {
            qCWarning(lcRecordSections).noquote()
                << QStringLiteral("AI extraction action failed: ") + describeException(failure);
        }
        showErrorSnack(self, message);
        if (reload)
            self->_reload();
    }
    // Tested again because _reload calls m_onChanged, and the embedding view may remove this
    // component in answer to it.
    if (!self)
        co_return;
    // Cleared when the reload has been started, not when it has finished. This rebuild may
    // therefore still draw the former snapshot; the load replaces it when it comes back.
    self->m_busy = false;
    self->_rebuild();
}

// The callback comes last on purpose: it may lead to the destruction of this component, so no
// member may be used after it.
void M2RecordSections::_reload()
{
    _refresh(false);
    if (m_onChanged)
        m_onChanged();
}

void M2RecordSections::_retryExtraction()
{
    _run(m_source.retryExtraction);
}

void M2RecordSections::_adoptSummary()
{
    _run(m_source.adoptSummary);
}

// The function and the id are copied out first, because _run rebuilds the widgets before it calls
// the action. The promise passed in may belong to a button that the rebuild replaces.
void M2RecordSections::_updatePromise(const PromiseQueryItem &promise, const QString &state)
{
    const auto update = m_source.updatePromise;
    const QString id = promise.id;
    _run([update, id, state] { return update(id, state); });
}

// An empty action gives a disabled button without a connection. A selected button gets the dark
// fill of a primary one plus a leading check mark, and the "primary" property is true for both.
// The button comes back without a parent, for the caller's layout to adopt.
QPushButton *M2RecordSections::_smallActionButton(const QString &label, std::function<void()> action, bool primary,
                                                  bool selected)
{
    const bool filled = primary || selected;
    auto *button = new QPushButton(selected ? QStringLiteral("✓ ") + label : label);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(bool(action));
    button->setProperty("primary", filled);
    button->setStyleSheet(filled ? QStringLiteral("QPushButton{background:#292D37;color:white;font-weight:600;"
                                                  "border:none;border-radius:8px;padding:6px 12px;}"
                                                  "QPushButton:disabled{background:#F4F4F5;color:#989BA2;}")
                                 : QStringLiteral("QPushButton{background:#F1F1F3;color:#171719;font-weight:500;"
                                                  "border:none;border-radius:8px;padding:6px 12px;}"
                                                  "QPushButton:disabled{background:#F4F4F5;color:#989BA2;}"));
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

// Replaces the whole content, so nothing that must survive may live in the widgets; expanded
// quotes, for example, are kept in the component. A snapshot wins over a failure, and before the
// first load has ended there is neither, so the content stays empty.
void M2RecordSections::_rebuild()
{
    QWidget *next = nullptr;
    if (m_snapshot)
        next = _sections(*m_snapshot);
    else if (m_loadFailed)
        next = line(QStringLiteral("AI 추출 정보를 불러오지 못했어요."), TextRole::bodyMuted,
                    QStringLiteral("m2-load-failed"));
    replaceContent(*m_layout, m_content, next);
}

// Turns the snapshot into one column. The summary, the domains and the feedback bar need a
// finished extraction; evidence and promises show whenever there are some, so they stay visible
// while an extraction runs again.
QWidget *M2RecordSections::_sections(const _Snapshot &snapshot)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const bool done = isDone(snapshot.extraction);
    // Either source is enough for the banner. The flag of an extraction counts only once it is
    // done, and the test of done also guards the dereference.
    const bool risk = m_record.riskFlag || (done && snapshot.extraction->riskFlag);
    if (QWidget *status = _extractionStatus(snapshot))
        layout->addWidget(status);
    if (risk)
        layout->addWidget(_riskBanner(snapshot));
    if (done && snapshot.extraction->summary && !text::trim(*snapshot.extraction->summary).isEmpty())
        layout->addWidget(_summary(*snapshot.extraction));
    if (done && !snapshot.extraction->domains.isEmpty())
        layout->addWidget(_domainChips(snapshot));
    if (!snapshot.evidence.isEmpty())
        layout->addWidget(_evidence(snapshot));
    if (!snapshot.promises.isEmpty()) {
        layout->addWidget(heading(QStringLiteral("약속 후보"),
                                  {new DBadge(QString::number(snapshot.promises.size()), DBadgeVariant::neutral)}));
        for (const PromiseQueryItem &promise : snapshot.promises)
            layout->addWidget(_promiseCard(promise));
    }
    if (done) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addStretch(1);
        rowLayout->addWidget(new AiFeedbackBar(AiFeedbackTarget::recordSummary, m_record.id,
                                               QStringLiteral("이 정리 어땠나요?")));
        layout->addWidget(row);
    }
    return column;
}

// Returns null when there is no line, and _sections then adds nothing. The connection is asked for
// at each rebuild and not watched here, so a change of it shows with the next rebuild.
QWidget *M2RecordSections::_extractionStatus(const _Snapshot &snapshot)
{
    const bool online = m_source.isOnline ? m_source.isOnline() : true;
    const std::optional<_StatusLine> status = _statusLine(snapshot.extraction, aiText(m_record), online);
    if (!status)
        return nullptr;
    const QRgb color = toneColor(status->tone);
    auto *box = new TintBox(withAlpha(color, 0x14), std::nullopt);
    box->setObjectName(QStringLiteral("m2-status-line"));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    if (status->spinner && online) {
        auto *spinner = new CircularSpinner(14, 2, QColor::fromRgba(color));
        spinner->setObjectName(QStringLiteral("m2-status-spinner"));
        layout->addWidget(spinner);
    } else {
        auto *sparkle = new KitIconView(KitIcon::sparkle, 14, QColor::fromRgba(color));
        sparkle->setObjectName(QStringLiteral("m2-status-sparkle"));
        layout->addWidget(sparkle);
    }
    auto *text = new KoreanWordText(status->text, TextRole::body);
    text->setObjectName(QStringLiteral("m2-status-text"));
    text->setColorOverride(color);
    layout->addWidget(text, 1);
    if (status->retry) {
        auto *retry = new QPushButton(QStringLiteral("다시 시도"));
        retry->setObjectName(QStringLiteral("m2-retry"));
        retry->setFlat(true);
        retry->setCursor(Qt::PointingHandCursor);
        retry->setEnabled(!m_busy && online);
        connect(retry, &QPushButton::clicked, this, [this] { _retryExtraction(); });
        layout->addWidget(retry);
    }
    return box;
}

QWidget *M2RecordSections::_riskBanner(const _Snapshot &snapshot)
{
    auto *box = new TintBox(withAlpha(tokens::error, 0x14), tokens::error);
    box->setObjectName(QStringLiteral("m2-risk-banner"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(new KitIconView(KitIcon::info, 16, QColor::fromRgba(tokens::error)));
    auto *title = new KoreanWordText(QStringLiteral("위험 신호"), TextRole::itemTitle);
    title->setColorOverride(tokens::error);
    top->addWidget(title);
    // A missing catalogue and a catalogue without guidance end the same way: the banner still
    // appears, with the fallback sentence in place of the guidance.
    const std::optional<RiskGuidance> guidance = snapshot.catalog ? snapshot.catalog->riskGuidance : std::nullopt;
    // Guidance that has not been reviewed is shown all the same, with this note beside the title.
    // When there is no guidance at all the note is left out too.
    if (guidance && !guidance->reviewed) {
        auto *note = new KoreanWordText(QStringLiteral("감수 전"), TextRole::caption);
        note->setColorOverride(tokens::error);
        top->addWidget(note);
    }
    top->addStretch(1);
    layout->addLayout(top);
    auto *caption = new KoreanWordText(QStringLiteral("AI·키워드로 자동 표시 · 참고용"), TextRole::caption);
    caption->setColorOverride(tokens::error);
    layout->addWidget(caption);
    layout->addWidget(new KoreanWordText(
        guidance ? guidance->text : QStringLiteral("위험 안내 설정을 불러오지 못해 이 기능을 사용할 수 없어요."),
        TextRole::body));
    return box;
}

// Needs an extraction that has a summary and a snapshot that is set, both of which _sections has
// made sure of.
QWidget *M2RecordSections::_summary(const M2ExtractionView &extraction)
{
    // Tested step by step, so that a missing key or a value of another type counts as not adopted
    // and never reaches get<bool>(). The mark comes from the record item and not from the
    // snapshot: after adopting, the badge changes when setRecord passes a newer item.
    const bool adopted = m_record.aiFields.is_object() && m_record.aiFields.contains("summary_from_ai")
                         && m_record.aiFields["summary_from_ai"].is_boolean()
                         && m_record.aiFields["summary_from_ai"].get<bool>();
    // One stale evidence item is enough to mark the summary as resting on a changed body; rejected
    // items count here as well.
    bool stale = false;
    for (const M2EvidenceView &item : m_snapshot->evidence)
        stale = stale || item.stale;
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("m2-summary"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QList<QWidget *> badges{new DBadge(adopted ? QStringLiteral("AI · 검토됨") : QStringLiteral("AI"),
                                       DBadgeVariant::violet)};
    badges.first()->setObjectName(QStringLiteral("m2-summary-badge"));
    if (stale) {
        badges.append(new DBadge(QStringLiteral("본문 변경됨"), DBadgeVariant::orange));
        badges.last()->setObjectName(QStringLiteral("m2-stale-badge"));
    }
    layout->addWidget(heading(QStringLiteral("AI 요약"), badges));
    auto *box = new TintBox(m_tintedSummary ? 0xFFFFFBF5 : tokens::white, tokens::border);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    auto *text = new KoreanWordText(*extraction.summary, TextRole::body);
    text->setObjectName(QStringLiteral("m2-summary-text"));
    boxLayout->addWidget(text);
    layout->addWidget(box);
    if (!adopted) {
        auto *adopt = new ui::phone::SecondaryButton(QStringLiteral("목록 한 줄 요약으로 쓰기"),
                                                     [this] { _adoptSummary(); });
        adopt->setObjectName(QStringLiteral("m2-adopt-summary"));
        adopt->setEnabled(!m_busy);
        layout->addWidget(adopt);
    }
    return column;
}

// Shows labels only, never raw keys. With two domains of which the catalogue knows one, a single
// chip appears; if it knows neither, a line says so. A catalogue without any domain labels has a
// message of its own.
QWidget *M2RecordSections::_domainChips(const _Snapshot &snapshot)
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("m2-domains"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(heading(QStringLiteral("갈래"), {new DBadge(QStringLiteral("AI"), DBadgeVariant::violet,
                                                                  KitIcon::sparkle)}));
    if (!snapshot.catalog || !snapshot.catalog->domainLabels) {
        layout->addWidget(line(QStringLiteral("갈래 설정을 불러오지 못해 표시할 수 없어요."), TextRole::bodyMuted,
                               QStringLiteral("m2-domains-missing")));
        return column;
    }
    QList<QWidget *> chips;
    for (const QString &key : snapshot.extraction->domains)
        if (const std::optional<QString> label = snapshot.catalog->domainLabel(key)) {
            auto *badge = new DBadge(*label, DBadgeVariant::neutral);
            badge->setObjectName(QStringLiteral("m2-domain"));
            chips.append(badge);
        }
    if (chips.isEmpty()) {
        layout->addWidget(line(QStringLiteral("갈래 정보를 확인할 수 없어요."), TextRole::bodyMuted,
                               QStringLiteral("m2-domains-unknown")));
        return column;
    }
    layout->addWidget(new ActionWrap(chips, 6, Qt::AlignLeft));
    return column;
}

// The evidence by student; for now each student's card shows the name and
// the number of items, until the evidence cards take its place.
QWidget *M2RecordSections::_evidence(const _Snapshot &snapshot)
{
    // Rejected items are left out of the number but still shown, so that the teacher can change
    // the verdict. A QHash keeps no order, hence the separate list: items of students B, A, B give
    // the cards B, A, with two items on the first. If one of these three is rejected, the heading
    // says 2.
    int counted = 0;
    QStringList order;
    QHash<QString, QList<const M2EvidenceView *>> byStudent;
    for (const M2EvidenceView &item : snapshot.evidence) {
        if (item.reviewState != QStringLiteral("rejected"))
            ++counted;
        if (!byStudent.contains(item.studentId))
            order.append(item.studentId);
        // Points into the snapshot, which a later load replaces. These lists serve only while the
        // widgets are built; whatever a button needs later has to be copied.
        byStudent[item.studentId].append(&item);
    }
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("m2-evidence"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(heading(QStringLiteral("이 기록에서 나온 학생부 근거 %1개").arg(counted)));
    for (const QString &student : order)
        layout->addWidget(_studentEvidenceCard(snapshot.catalog, byStudent[student]));
    return column;
}

namespace {

// The colour is on an inner widget, so the indent on both sides stays unpainted. An indent of 0
// draws the line across the whole card, 16 aligns it with the text of the items.
QWidget *divider(int indent)
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(indent, 0, indent, 0);
    auto *rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(tokens::divider));
    rule->setPalette(palette);
    layout->addWidget(rule);
    return line;
}

DBadge *itemBadge(const _ItemBadge &badge, const QString &name)
{
    auto *shown = new DBadge(badge.text, badge.variant, badge.check ? std::optional<KitIcon>(KitIcon::check) : std::nullopt);
    shown->setObjectName(name);
    return shown;
}

} // namespace

// Needs at least one item, because the name is taken from the first. _evidence ensures this, as a
// student enters its order only together with an item.
QWidget *M2RecordSections::_studentEvidenceCard(const std::optional<CatalogConfig> &catalog,
                                                const QList<const M2EvidenceView *> &items)
{
    auto *card = new TintBox(tokens::white, tokens::border);
    card->setObjectName(QStringLiteral("m2-evidence-student"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Counts by the same rule as the heading over all students, so the numbers on the cards add up
    // to the heading's.
    int counted = 0;
    for (const M2EvidenceView *item : items)
        counted += item->reviewState != QStringLiteral("rejected") ? 1 : 0;
    auto *head = new QWidget;
    auto *headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(16, 12, 16, 12);
    auto *name = new KoreanWordText(items.first()->studentName, TextRole::itemTitle);
    name->setObjectName(QStringLiteral("m2-evidence-student-name"));
    headLayout->addWidget(name, 1);
    auto *count = new DBadge(QStringLiteral("근거 %1").arg(counted), DBadgeVariant::neutral);
    count->setObjectName(QStringLiteral("m2-evidence-count"));
    headLayout->addWidget(count);
    layout->addWidget(head);
    layout->addWidget(divider(0));
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            layout->addWidget(divider(16));
        layout->addWidget(_evidenceItem(catalog, *items[i]));
    }
    return card;
}

// Draws one evidence item with its badges, text, quote, caption and the three verdict buttons. The
// button matching the displayed state carries the check mark; a pending item has none marked.
QWidget *M2RecordSections::_evidenceItem(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item)
{
    const bool online = m_source.isOnline ? m_source.isOnline() : true;
    const _EvidenceState state = _displayState(item);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("m2-evidence-item"));
    box->setProperty("evidenceId", item.id);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    QList<QWidget *> badges{itemBadge(_valenceBadge(item), QStringLiteral("m2-evidence-valence"))};
    // Only the text is given, so the badge keeps the defaults of _ItemBadge: neutral and without a
    // check mark. Grade and evidentiality are left out when the item has no value for them.
    if (const std::optional<QString> grade = item.displaySourceGrade())
        badges.append(itemBadge({_sourceGradeLabel(*grade)}, QStringLiteral("m2-evidence-source-grade")));
    if (const std::optional<QString> evidentiality = item.displayEvidentiality())
        badges.append(itemBadge({_evidentialityLabel(*evidentiality)}, QStringLiteral("m2-evidence-evidentiality")));
    badges.append(itemBadge(_statusBadge(item), QStringLiteral("m2-evidence-status")));
    layout->addWidget(new ActionWrap(badges, 6, Qt::AlignLeft));

    auto *content = new KoreanWordText(item.displayContent(), TextRole::body);
    content->setObjectName(QStringLiteral("m2-evidence-content"));
    if (state == _EvidenceState::rejected)
        content->setColorOverride(tokens::muted);
    layout->addWidget(content);

    const QString quote = item.quote ? text::trim(*item.quote) : QString();
    if (!quote.isEmpty()) {
        const QString id = item.id;
        layout->addWidget(new _EvidenceQuote(QStringLiteral("\u201C") + quote + QStringLiteral("\u201D"),
                                             m_expandedQuotes.contains(id), [this, id] {
                                                 // remove() reports whether the id was there: if so
                                                 // the quote is now collapsed, otherwise it is added
                                                 // and becomes expanded. Keyed by the item's id in
                                                 // the component, the choice outlasts the rebuilds
                                                 // that polling causes.
                                                 if (!m_expandedQuotes.remove(id))
                                                     m_expandedQuotes.insert(id);
                                                 // Queued because the rebuild replaces the very box
                                                 // whose click is being handled; it runs after the
                                                 // handler has returned.
                                                 QMetaObject::invokeMethod(this, &M2RecordSections::_rebuild,
                                                                           Qt::QueuedConnection);
                                             }));
    }
    layout->addWidget(line(_evidenceCaption(catalog, item, m_clock), TextRole::caption,
                           QStringLiteral("m2-evidence-caption")));
    if (item.displayValence() == QStringLiteral("concern"))
        layout->addWidget(_concernDetails(catalog, item));
    if (!online)
        layout->addWidget(line(QStringLiteral("인터넷에 연결되어 있을 때 검토할 수 있어요."), TextRole::bodyMuted,
                               QStringLiteral("m2-evidence-offline")));

    const bool enabled = !m_busy && online;
    // The buttons outlive this call and the snapshot may be replaced meanwhile, so each of them
    // holds the item as it was drawn.
    const M2EvidenceView copy = item;
    auto *remove = _smallActionButton(QStringLiteral("빼기"), [this, copy] { _review(copy, QStringLiteral("rejected")); },
                                      false, state == _EvidenceState::rejected);
    remove->setObjectName(QStringLiteral("m2-evidence-reject"));
    // Overrides the state set by _smallActionButton, which enables any button that has an action.
    // While busy or offline the buttons stay visible but cannot be pressed.
    remove->setEnabled(enabled);
    auto *edit = _smallActionButton(QStringLiteral("고치기"), [this, catalog, copy] {
        if (catalog)
            _editEvidence(*catalog, copy);
    }, false, state == _EvidenceState::edited);
    edit->setObjectName(QStringLiteral("m2-evidence-edit"));
    // Editing also needs the catalogue's lists, so without them this button is disabled while the
    // other two still work.
    edit->setEnabled(enabled && _canEdit(catalog));
    auto *confirm = _smallActionButton(QStringLiteral("맞아요"), [this, copy] { _review(copy, QStringLiteral("reviewed")); },
                                       false, state == _EvidenceState::reviewed);
    confirm->setObjectName(QStringLiteral("m2-evidence-confirm"));
    confirm->setEnabled(enabled);
    layout->addWidget(new ActionWrap({remove, edit, confirm}, 8, Qt::AlignRight));
    return box;
}

// Called only for items whose displayed valence is "concern". When none of the details has a
// value, a line asks the teacher to look further, in place of an empty box.
QWidget *M2RecordSections::_concernDetails(const std::optional<CatalogConfig> &catalog, const M2EvidenceView &item)
{
    const QList<std::pair<QString, QString>> rows = _concernRows(catalog, item);
    if (rows.isEmpty())
        return line(QStringLiteral("장면과 영향을 더 확인해 주세요."), TextRole::bodyMuted,
                    QStringLiteral("m2-concern-missing"));
    auto *box = new TintBox(tokens::disabledFill, std::nullopt);
    box->setObjectName(QStringLiteral("m2-concern-details"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    for (const auto &[label, value] : rows) {
        auto *row = new ElidedText(label + QStringLiteral(" · ") + value, TextRole::body);
        row->setObjectName(QStringLiteral("m2-concern-row"));
        layout->addWidget(row);
    }
    return box;
}

// Sends a verdict without an override. A missing function is caught before _run, so the component
// does not turn busy for nothing.
void M2RecordSections::_review(const M2EvidenceView &item, const QString &reviewState)
{
    const auto review = m_source.reviewEvidence;
    if (!review)
        return;
    _run([review, item, reviewState] { return review(item, reviewState, false, std::nullopt); });
}

// Opening the dialog does not set the busy mark, so polling and rebuilds go on behind it. The task
// therefore takes the catalogue and the item by value.
void M2RecordSections::_editEvidence(const CatalogConfig &catalog, const M2EvidenceView &item)
{
    if (m_busy)
        return;
    launchDetached(_editTask(QPointer<M2RecordSections>(this), catalog, item), QStringLiteral("evidence edit"));
}

QCoro::Task<> M2RecordSections::_editTask(QPointer<M2RecordSections> self, CatalogConfig catalog, M2EvidenceView item)
{
    // The catalogue is moved into the dialog as it is not needed afterwards; the item is copied,
    // because the review below sends it.
    auto dialog = _EvidenceEditDialog::show(self.data(), std::move(catalog), item);
    const std::optional<Json> correction = co_await std::move(dialog);
    // Cancelled, dismissed, or the sections went away meanwhile: nothing is sent.
    if (!correction || !self)
        co_return;
    const auto review = self->m_source.reviewEvidence;
    if (!review)
        co_return;
    // A correction is sent with the same state as a plain confirmation, "reviewed"; what sets it
    // apart is the override that goes with it. The busy mark is first set here, once the teacher
    // has saved.
    self->_run([review, item, correction] { return review(item, QStringLiteral("reviewed"), true, correction); });
}

// An accepted or dismissed promise shows only a badge. Any other state counts as undecided and
// gets the two buttons. Unlike the evidence buttons these do not ask for a connection; they depend
// on the busy mark alone.
QWidget *M2RecordSections::_promiseCard(const PromiseQueryItem &promise)
{
    auto *card = new TintBox(tokens::white, tokens::border);
    card->setObjectName(QStringLiteral("m2-promise"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->addWidget(new DBadge(QStringLiteral("AI 제안"), DBadgeVariant::violet, KitIcon::sparkle));
    top->addStretch(1);
    layout->addLayout(top);
    layout->addWidget(new KoreanWordText(promise.content, TextRole::body));
    if (promise.reviewState == QStringLiteral("accepted")) {
        auto *badge = new DBadge(QStringLiteral("약속으로 받음"), DBadgeVariant::green);
        badge->setObjectName(QStringLiteral("m2-promise-state"));
        layout->addWidget(badge, 0, Qt::AlignLeft);
    } else if (promise.reviewState == QStringLiteral("dismissed")) {
        auto *badge = new DBadge(QStringLiteral("무시함"), DBadgeVariant::neutral);
        badge->setObjectName(QStringLiteral("m2-promise-state"));
        layout->addWidget(badge, 0, Qt::AlignLeft);
    } else {
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        // Copied for the click handlers, since the promise passed in belongs to a snapshot that a
        // later load replaces.
        const PromiseQueryItem copy = promise;
        const bool enabled = !m_busy;
        // While an action is under way the button gets an empty function, which _smallActionButton
        // turns into a disabled button without a handler.
        QPushButton *dismiss = _smallActionButton(
            QStringLiteral("무시"), enabled ? std::function<void()>([this, copy] {
                _updatePromise(copy, QStringLiteral("dismissed"));
            })
                                           : std::function<void()>());
        QPushButton *accept = _smallActionButton(
            QStringLiteral("약속으로 받기"), enabled ? std::function<void()>([this, copy] {
                _updatePromise(copy, QStringLiteral("accepted"));
            })
                                                   : std::function<void()>(),
            true);
        dismiss->setObjectName(QStringLiteral("m2-promise-dismiss"));
        accept->setObjectName(QStringLiteral("m2-promise-accept"));
        buttons->addWidget(dismiss);
        buttons->addWidget(accept);
        layout->addLayout(buttons);
    }
    return card;
}

} // namespace norvash
