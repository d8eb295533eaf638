/*
 * Shows one record of the phone app: it loads the record by id and draws its students, time, seal,
 * text and kind-specific sections. Loading runs as a detached coroutine stamped with a generation
 * number, and its answer lands in m_record, from which _render rebuilds the cheap parts and
 * _syncSections creates, updates or drops the longer-lived ones. A change of repositories starts a
 * fresh query and drops the old sections, while a voice memo still without text is polled until it
 * has some. Edit, delete and student changes go through coroutines that check after a wait that
 * the screen still exists and is open. Two helper widgets carry the retry button of a failed
 * recording and the collapsible record text.
 */
#include "mobile/records/CoreRecordDetailScreen.h"

#include "account/outbox/RecordingFailure.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/sync/SyncEngine.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Text.h"
#include "data/RecordQueries.h"
#include "domain/RecordIntegrity.h"
#include "domain/RecordLabels.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "mobile/record/RecordingRecovery.h"
#include "mobile/records/RecordStudentChips.h"
#include "mobile/state/MobileStore.h"
#include "shared/records/M4RecordExtras.h"
#include "shared/records/RecordPresentation.h"
#include "shared/ai/EvidenceReview.h"
#include "shared/ai/M2RecordSections.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/recordslots/StudentWorkPicker.h"
#include "shared/speakers/SessionSpeakerPick.h"
#include "shared/speakers/SessionSpeakerPickerCard.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/CircularSpinner.h"
#include "ui/DPressable.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norvash::mobile {

namespace {

// "2025년 3월 5일".
QString coreDetailDay(const QDateTime &local)
{
    const QDate date = local.date();
    return QString::number(date.year()) + u"년 " + QString::number(date.month()) + u"월 "
           + QString::number(date.day()) + u'일';
}

// The time goes to clockLabel as zero-padded 24-hour text, so five past nine in the morning is
// handed over as "09:05".
QString coreDetailClock(const QDateTime &local)
{
    return clockLabel(local.time().toString(QStringLiteral("HH:mm")));
}

// Text made of whitespace alone counts as no text. Editing, polling and the choice between body
// and placeholder all rest on this one test, so they agree on what an empty record is.
bool coreDetailHasText(const std::optional<QString> &text)
{
    return text && !text::trim(*text).isEmpty();
}

// Three dots standing one above another: the header's "더 보기".
class CoreDetailMoreDots final : public QWidget {
public:
    CoreDetailMoreDots() { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(tokens::ink));
        // Taken from a QRectF because QRect::center works in whole pixels: for this 44 by 44
        // widget the centre is (22, 22) and the dots sit at y 16, 22 and 28.
        const QPointF centre = QRectF(rect()).center();
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(centre + QPointF(0, i * 6.0), 2.0, 2.0);
    }
};

QVBoxLayout *coreDetailColumn(QWidget *box, int spacing, QMargins margins = {})
{
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return column;
}

// Puts `fresh` in place of `slot` in the column and deletes the old one
// once control is back in the event loop (a tap in it may be under way).
void coreDetailReplace(QWidget *&slot, QWidget *fresh, QVBoxLayout *column)
{
    replacePhoneSection(slot, fresh, column);
}

// A zero-height widget that stands where a real part will come, so the slot pointer and the column
// have something to replace from the start.
QWidget *coreDetailEmpty(const QString &name)
{
    auto *empty = new QWidget;
    empty->setObjectName(name);
    empty->setFixedHeight(0);
    return empty;
}

// Takes a part out of the screen; it is deleted once control is back in
// the event loop, as the part may be the one whose callback got here.
template<typename T>
void coreDetailDiscard(QPointer<T> &part)
{
    // An already empty or already deleted part is fine here, so callers may discard without
    // checking first.
    if (!part)
        return;
    part->hide();
    // Taken out of the layout at once, since the widget itself lives on until the event loop runs
    // and would otherwise still be counted in the column's order.
    if (QWidget *host = part->parentWidget(); host && host->layout())
        host->layout()->removeWidget(part);
    part->deleteLater();
    // A QPointer clears itself when the object is really destroyed, which is later. Clearing it
    // now lets the same pass see the slot as free and build a new part, as _syncSections does.
    part = nullptr;
}

// Runs after the detail screen has closed, so it takes the store as a QPointer and the id by value
// and touches nothing of the screen.
QCoro::Task<> coreDetailRestore(QPointer<MobileStore> store, QString recordId)
{
    if (!store)
        co_return;
    try {
        auto restoring = store->restoreCoreRecord(recordId);
        co_await std::move(restoring);
    } catch (...) {
        // The undo of a deletion fails quietly: the record stays in the trash.
        logHandledError(QStringLiteral("Restore record"), std::current_exception(), QString());
    }
}

} // namespace

// --- texts --------------------------------------------------------------------------

QString coreRecordTimeLine(const RecordQueryItem &record)
{
    const QDateTime local = record.occurredAt.toLocalTime();
    QString line = coreDetailDay(local) + QStringLiteral(" (") + _koreanWeekday(local) + QStringLiteral(") ")
                   + coreDetailClock(local);
    if (record.period)
        line += QStringLiteral(" · ") + QString::number(*record.period) + QStringLiteral("교시");
    return line;
}

// Same day and clock as the time line, without weekday or period, because a seal marks a moment
// and not a lesson.
QString coreRecordSealTime(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    return coreDetailDay(local) + u' ' + coreDetailClock(local);
}

// Chooses what stands in for a missing body, and the order of the tests decides. A summary wins
// over everything else; a stalled import must be tested before the chat and document case, or it
// would go on promising a result; what falls through to the last line is a voice memo whose
// session has not failed.
QString coreRecordPlaceholder(const RecordQueryItem &record, const Clock &clock)
{
    if (record.summary && !record.summary->isEmpty())
        return *record.summary;
    if (importStalled(record, clock))
        return QStringLiteral("정리하지 못했어요. 원본은 아래에 남아 있어요. 필요 없으면 오른쪽 위 메뉴에서 삭제해 주세요.");
    if (record.kind == RecordKind::parentChat || record.kind == RecordKind::document)
        return QStringLiteral("정리가 끝나면 여기에 내용이 보여요.");
    if (record.kind != RecordKind::voiceMemo || record.sessionStatus == u"failed")
        return QStringLiteral("(내용 없음)");
    return QStringLiteral("글로 바꾸고 있어요. 끝나면 여기에 보여요.");
}

// Says whether the memo edit button is offered. An observation can be edited at once, a voice memo
// when it has text or its session failed, and a parent call after a failure; the remaining kinds
// are not edited here. A voice memo still being transcribed therefore has no button, so typed text
// does not compete with the transcript.
bool coreRecordEditable(const RecordQueryItem &record)
{
    const bool failed = record.sessionStatus == u"failed";
    switch (record.kind) {
    case RecordKind::observation:
        return true;
    case RecordKind::voiceMemo:
        return coreDetailHasText(record.body) || failed;
    case RecordKind::parentCall:
        return failed;
    default:
        return false;
    }
}

// The condition for polling. A memo leaves it when text arrives or its session becomes failed or
// confirmed, so a confirmed memo without text does not keep the timer running.
bool coreRecordAwaitsTranscript(const RecordQueryItem &record)
{
    return record.kind == RecordKind::voiceMemo && record.sessionId && !coreDetailHasText(record.body)
           && record.sessionStatus != u"failed" && record.sessionStatus != u"confirmed";
}

// --- the retry of a failed recording -------------------------------------------------

_FailedAudioRetry::_FailedAudioRetry(QString sessionId, CoreRecordRetry retry, QWidget *parent)
    : QWidget(parent)
    , m_sessionId(std::move(sessionId))
    , m_retryAction(std::move(retry))
{
    // Starts hidden with an empty slot, and _render shows it once a row that can be retried has
    // been read. The explicit hide matters in Qt: a child hidden this way stays hidden when its
    // parent is shown.
    setObjectName(QStringLiteral("core-record-detail-failed-audio"));
    setVisible(false);
    m_column = coreDetailColumn(this, 0);
    m_content = coreDetailEmpty(QStringLiteral("core-record-detail-retry-slot"));
    m_column->addWidget(m_content);
}

_FailedAudioRetry::~_FailedAudioRetry() = default;

// Reads the outbox row once per pipeline, so it can be called on each store change at little cost.
// A new query starts when the pipeline differs from the last one asked, or after _retry has
// cleared m_queried.
void _FailedAudioRetry::refresh()
{
    RecordingPipelineCoordinator *pipeline = PhoneContext::pipelineOf(this);
    // m_queried tells "asked while there was no pipeline" from "not asked yet"; the pointer is
    // null in both cases and could not separate them.
    if (m_queried && pipeline == m_pipeline.data())
        return;
    m_queried = true;
    m_pipeline = pipeline;
    // Marks this query as the newest. If the pipeline changes while query 1 is still reading,
    // query 2 raises the counter and the answer of query 1 is dropped in _load.
    const quint64 generation = ++m_generation;
    m_loading = true;
    launchDetached(_load(this, generation, m_pipeline, m_sessionId), QStringLiteral("failed recording row"));
}

// Static, with its inputs passed in, because the widget may be deleted while the read is
// suspended. No pipeline and a failed read both leave the row empty, which _render turns into a
// hidden widget.
QCoro::Task<> _FailedAudioRetry::_load(QPointer<_FailedAudioRetry> self, quint64 generation,
                                       QPointer<RecordingPipelineCoordinator> pipeline, QString sessionId)
{
    std::optional<RecordingOutboxRow> row;
    if (pipeline) {
        try {
            auto reading = pipeline->forSession(sessionId);
            row = co_await std::move(reading);
        } catch (...) {
            logHandledError(QStringLiteral("Load failed recording"), std::current_exception(), QString());
        }
    }
    // Must come before the first use of self after the wait: the widget may be gone, or a later
    // refresh may have taken over, and then neither m_row nor m_loading belongs to this query.
    if (!self || generation != self->m_generation)
        co_return;
    self->m_loading = false;
    ++self->m_loadCount;
    self->m_row = std::move(row);
    self->_render();
}

void _FailedAudioRetry::_render()
{
    // Besides a row, its last error has to be one that a retry can help with. Otherwise the button
    // is swapped for an empty slot and the whole widget hides.
    if (!m_row || !recordingFailureCanRetry(m_row->lastError)) {
        coreDetailReplace(m_content, coreDetailEmpty(QStringLiteral("core-record-detail-retry-slot")), m_column);
        hide();
        return;
    }
    show();
    QPointer<_FailedAudioRetry> self(this);
    auto *button = new ui::phone::SecondaryButton(
        m_retrying ? QStringLiteral("다시 시도 중") : QStringLiteral("다시 시도"),
        [self] {
            if (self)
                launchDetached(self->_retry(), QStringLiteral("retry failed recording"));
        },
        std::nullopt, 44);
    button->setObjectName(QStringLiteral("core-record-detail-retry"));
    // The button stays visible but inert during a retry, its label telling that one is under way;
    // _retry refuses a second run on its own as well.
    button->pressable()->setTapEnabled(!m_retrying);
    coreDetailReplace(m_content, button, m_column);
}

// Runs the retry action for the row's outbox id. Members are used directly up to the wait; after
// it, access goes through the QPointer, since the user may have left in the meantime.
QCoro::Task<> _FailedAudioRetry::_retry()
{
    if (m_retrying || !m_row || !m_retryAction)
        co_return;
    QPointer<_FailedAudioRetry> self(this);
    m_retrying = true;
    // Draws the busy label before the wait. This replaces the very button whose tap is being
    // handled, which works because coreDetailReplace defers the deletion.
    _render();
    std::exception_ptr failure;
    try {
        auto retrying = m_retryAction(this, m_row->id);
        co_await std::move(retrying);
    } catch (...) {
        // Kept and handled after the catch block, so the closed-screen check comes first and no
        // error message is raised for a screen the user has left.
        failure = std::current_exception();
    }
    if (!self || PhoneNavigator::isClosed(self))
        co_return;
    if (failure) {
        logHandledError(QStringLiteral("Retry recording"), failure, QString());
        showMutationError(self, failure, failedMessage);
    }
    self->m_retrying = false;
    // The row is asked for again: the retry has moved it on.
    self->m_queried = false;
    // Puts the tappable button back from the row still held, after a failure as after a success;
    // the refresh that follows then corrects or hides it when the new row has been read.
    self->_render();
    self->refresh();
}

// --- the record text -----------------------------------------------------------------

_CoreRecordBody::_CoreRecordBody(Args args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
{
    setObjectName(QStringLiteral("core-record-detail-body-view"));
    m_column = coreDetailColumn(this, 4);
    // Collapsed until measured: a long text never flashes whole.
    const int lines = m_args.mayCollapse && !m_args.expanded ? collapsedLines : 0;
    m_text = new TranscriptText(m_args.text, TextRole::reading, lines);
    m_text->setObjectName(QStringLiteral("core-record-detail-body"));
    m_column->addWidget(m_text);
    m_buttons = coreDetailEmpty(QStringLiteral("core-record-detail-body-buttons"));
    m_column->addWidget(m_buttons);
    _renderButtons();
}

// Whether the text is too long depends on the width alone. Swapping the text view changes the
// height and brings another resize, so measuring on height changes too would repeat the work for
// nothing.
void _CoreRecordBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != m_measuredWidth)
        _measure(event->size().width());
}

// Decides whether the text needs collapsing at this width, and swaps the view when the answer
// changes. The probe is cut at the collapsed limit even while the text is expanded. With nine
// laid-out lines it is elided, so the expanded view gets no limit and the button to fold it again;
// with four lines nothing is cut and no button appears.
void _CoreRecordBody::_measure(int width)
{
    m_measuredWidth = width;
    bool tooLong = false;
    if (m_args.mayCollapse) {
        ++m_measures;
        // The same layout the view draws with, cut at six lines.
        TranscriptText probe(m_args.text, TextRole::reading, collapsedLines);
        // The probe has no parent to inherit a direction from, so it is given the one this widget
        // draws with.
        probe.setLayoutDirection(layoutDirection());
        tooLong = probe.isElided(width);
    }
    if (tooLong == m_tooLong)
        return;
    m_tooLong = tooLong;
    // A new view: its line limit is fixed when it is made.
    auto *text = new TranscriptText(m_args.text, TextRole::reading, m_tooLong && !m_args.expanded ? collapsedLines : 0);
    text->setObjectName(QStringLiteral("core-record-detail-body"));
    m_column->replaceWidget(m_text, text);
    m_text->deleteLater();
    m_text->hide();
    m_text = text;
    _renderButtons();
}

// Rebuilds the whole button row from m_tooLong and the arguments. The row hides when neither
// button applies, so a short text without a recognised version has no gap below it.
void _CoreRecordBody::_renderButtons()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("core-record-detail-body-buttons"));
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    bool any = false;
    if (m_tooLong && m_args.onToggleExpanded) {
        // The callback flips a flag in the screen, which then builds a new body view. The
        // arguments held here stay as they were made, and the label never needs changing in place.
        auto *more = new ui::phone::GhostButton(m_args.expanded ? QStringLiteral("접기") : QStringLiteral("전체 보기"),
                                                m_args.onToggleExpanded, tokens::muted, 36);
        more->setObjectName(QStringLiteral("core-record-detail-expand"));
        box->addWidget(more);
        any = true;
    }
    if (m_args.hasRecognition && m_args.onToggleRecognition) {
        auto *original = new ui::phone::GhostButton(m_args.showsRecognition ? QStringLiteral("AI가 고친 글 보기")
                                                                            : QStringLiteral("AI가 고치기 전 보기"),
                                                    m_args.onToggleRecognition, tokens::muted, 36);
        original->setObjectName(QStringLiteral("core-record-detail-original"));
        box->addWidget(original);
        any = true;
    }
    box->addStretch(1);
    row->setVisible(any);
    m_column->replaceWidget(m_buttons, row);
    m_buttons->deleteLater();
    m_buttons->hide();
    m_buttons = row;
}

// --- the screen ------------------------------------------------------------------------

CoreRecordDetailScreen::CoreRecordDetailScreen(QString recordId, QWidget *parent)
    : QWidget(parent)
    , m_recordId(std::move(recordId))
    , m_recordingRetry(retryRecordingProcessing)
{
    setObjectName(QStringLiteral("core-record-detail-screen"));
    paintPhoneScreen(this);
    m_column = coreDetailColumn(this, 0);
    m_header = new QWidget;
    m_column->addWidget(m_header);

    m_state = new QWidget;
    m_state->setObjectName(QStringLiteral("core-record-detail-state"));
    // The state area and the scroll area share the stretch of the column, and _render shows one or
    // the other.
    m_column->addWidget(m_state, 1);

    auto *scroll = phoneScrollArea(QStringLiteral("core-record-detail-scroll"), m_body, QMargins(20, 8, 20, 24), 12);
    m_scroll = scroll;
    // Chips, facts, heading and text are plain placeholders that later renders replace whole. The
    // other four slots have layouts and stay for the life of the screen, holding sections that
    // must keep their place across reloads.
    m_chips = new QWidget;
    m_facts = new QWidget;
    m_topSections = new QWidget;
    m_topSections->setObjectName(QStringLiteral("core-record-detail-top-sections"));
    coreDetailColumn(m_topSections, 0);
    m_heading = new QWidget;
    m_speakerSlot = new QWidget;
    m_speakerSlot->setObjectName(QStringLiteral("core-record-detail-speakers"));
    coreDetailColumn(m_speakerSlot, 0);
    m_speakerSlot->hide();
    m_text = new QWidget;
    m_lowerSlot = new QWidget;
    m_lowerSlot->setObjectName(QStringLiteral("core-record-detail-lower"));
    coreDetailColumn(m_lowerSlot, 12);
    m_bottomSections = new QWidget;
    m_bottomSections->setObjectName(QStringLiteral("core-record-detail-bottom-sections"));
    coreDetailColumn(m_bottomSections, 0);
    // This order is the order on screen. The generated sections have a slot above the heading and
    // another at the end, and _syncSections picks between them by record kind.
    for (QWidget *part : {m_chips, m_facts, m_topSections, m_heading, m_speakerSlot, m_text, m_lowerSlot,
                          m_bottomSections})
        m_body->addWidget(part);
    m_body->addStretch(1);
    m_column->addWidget(scroll, 1);
    scroll->hide();
    m_topSections->hide();
    m_bottomSections->hide();

    QPointer<CoreRecordDetailScreen> self(this);
    // The runner is shared by student changes and deletion, and reports when work starts and ends.
    // The flag it sets here keeps the student and edit controls off while one action runs.
    m_runner = RecordStudentLinks::screenRunner(QPointer<QWidget>(this), [self](bool busy) {
        if (!self)
            return;
        self->m_busy = busy;
        self->_renderBusyParts();
    });
    _render();
}

CoreRecordDetailScreen::~CoreRecordDetailScreen()
{
    if (m_poll)
        m_poll->stop();
    // The sections refer to the repository and queries held here.
    _dropSections();
}

// A screen can be shown again after another one covered it. The flag keeps the signal connection
// and the student links from being made twice.
void CoreRecordDetailScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

// Without a store there are no links and no signal, yet the query still runs: it finds no queries
// to ask, ends with an empty record and moves the screen from the spinner to the missing text.
void CoreRecordDetailScreen::_open()
{
    MobileStore *store = _store();
    if (store) {
        connect(store, &MobileStore::changed, this, [this] { m_rebuild.request(); });
        m_links = std::make_unique<RecordStudentLinks>(
            this, *store, RecordStudentLinks::Options{RecordStudentLinks::Candidates::unlinked, m_runner},
            [this] { _reloadDetails(); });
    }
    _ensureQuery();
}

bool CoreRecordDetailScreen::_isOpen() const
{
    return !PhoneNavigator::isClosed(this);
}

MobileStore *CoreRecordDetailScreen::_store() const
{
    return PhoneContext::storeOf(this);
}

SessionCoordinator *CoreRecordDetailScreen::_coordinator() const
{
    MobileStore *store = _store();
    return store ? &store->coordinator() : nullptr;
}

// A feature counts as off when the store, the account scope or its catalog configuration is
// absent, so optional rows stay out until the configuration can be read.
bool CoreRecordDetailScreen::_feature(const QString &key) const
{
    const SessionCoordinator *coordinator = _coordinator();
    if (!coordinator || !coordinator->scope() || !coordinator->scope()->catalogConfig())
        return false;
    return coordinator->scope()->catalogConfig()->features.isOn(key);
}

bool CoreRecordDetailScreen::isPolling() const
{
    return m_poll && m_poll->isActive();
}

// --- loading -----------------------------------------------------------------------------

void CoreRecordDetailScreen::_onStoreChanged()
{
    _ensureQuery();
    if (m_record)
        _syncPendingPoll(*m_record);
    if (m_retry)
        m_retry->refresh();
}

void CoreRecordDetailScreen::_ensureQuery()
{
    const SessionCoordinator *coordinator = _coordinator();
    std::shared_ptr<RepositorySet> repositories;
    if (coordinator && coordinator->scope())
        repositories = coordinator->scope()->resources()->repositories;
    // m_queryMade is needed beside the comparison: a signed-out screen has null repositories on
    // both sides before its first query, and without the flag it would never ask and would spin
    // on.
    if (m_queryMade && repositories == m_queryRepositories)
        return;
    _startQuery();
}

void CoreRecordDetailScreen::_reloadDetails()
{
    _startQuery();
}

// Starts a new read in any case, unlike _ensureQuery. When the repositories are unchanged the
// queries are kept and the sections stay, so a poll or an edit refreshes the record without
// rebuilding them.
void CoreRecordDetailScreen::_startQuery()
{
    MobileStore *store = _store();
    const SessionCoordinator *coordinator = _coordinator();
    std::shared_ptr<RepositorySet> repositories;
    if (coordinator && coordinator->scope())
        repositories = coordinator->scope()->resources()->repositories;
    if (repositories != m_queryRepositories || !m_queryMade) {
        // Another account: nothing of the last one's stays.
        _dropSections();
        m_queryRepositories = repositories;
        m_queries = store ? std::shared_ptr<RecordQueries>(store->recordQueries()) : nullptr;
        m_m2 = store ? store->m2Repository() : nullptr;
    }
    m_queryMade = true;
    const quint64 generation = ++m_generation;
    m_loading = true;
    // The queries are passed as a shared pointer, so they outlive the read even if the account
    // changes or the screen closes while it is suspended.
    launchDetached(_load(this, generation, m_queries, m_recordId), QStringLiteral("core record detail load"));
}

// A failed read is logged and leaves the record empty, so it ends in the same missing text as an
// id that is not found. Raising m_loaded is what separates that text from the spinner.
QCoro::Task<> CoreRecordDetailScreen::_load(QPointer<CoreRecordDetailScreen> self, quint64 generation,
                                            std::shared_ptr<RecordQueries> queries, QString recordId)
{
    std::optional<RecordQueryItem> record;
    if (queries) {
        try {
            auto reading = queries->recordById(recordId);
            record = co_await std::move(reading);
        } catch (...) {
            logHandledError(QStringLiteral("Load record detail"), std::current_exception(), QString());
        }
    }
    // Only the newest query of a screen still shown counts.
    if (!self || generation != self->m_generation || !self->_isOpen())
        co_return;
    self->m_loading = false;
    self->m_loaded = true;
    ++self->m_loadCount;
    self->m_record = std::move(record);
    self->_render();
}

// Starts or stops the timer to match the record. The timer closes a loop: a tick reloads, the load
// renders, and the render comes back here, where the timer stops once the transcript is in.
void CoreRecordDetailScreen::_syncPendingPoll(const RecordQueryItem &record)
{
    if (!coreRecordAwaitsTranscript(record)) {
        if (m_poll)
            m_poll->stop();
        return;
    }
    // A running timer is left alone. This is called on each render and store change, and starting
    // it again would push the next tick back each time.
    if (m_poll && m_poll->isActive())
        return;
    if (!m_poll) {
        MobileStore *store = _store();
        // Made once and reused by later starts. It comes from the store's clock where there is
        // one, the same clock the placeholder uses to judge a stalled import.
        m_poll = (store ? store->clock() : Clock::system()).createTimer();
        m_poll->setSingleShot(false);
        QPointer<CoreRecordDetailScreen> self(this);
        m_poll->setCallback([self] {
            if (self && self->_isOpen())
                self->_reloadDetails();
        });
    }
    m_poll->start(pollInterval);
}

// --- building ------------------------------------------------------------------------------

void CoreRecordDetailScreen::_render()
{
    _renderHeader();
    const bool shown = m_record.has_value();
    m_scroll->setVisible(shown);
    if (!shown) {
        // Without a record there is nothing to wait for and nothing the sections could show, so
        // both go before the state area is drawn.
        if (m_poll)
            m_poll->stop();
        _dropSections();
        auto *state = new QWidget;
        state->setObjectName(QStringLiteral("core-record-detail-state"));
        auto *column = coreDetailColumn(state, 0, QMargins(20, 24, 20, 24));
        column->addStretch(1);
        if (!m_loaded) {
            auto *spinner = new CircularSpinner(28, 3, QColor::fromRgba(tokens::primary));
            spinner->setObjectName(QStringLiteral("core-record-detail-loading"));
            column->addWidget(spinner, 0, Qt::AlignCenter);
        } else {
            auto *missing = new KoreanWordText(missingText, TextRole::body);
            missing->setObjectName(QStringLiteral("core-record-detail-missing"));
            missing->setAlignment(Qt::AlignCenter);
            missing->setColorOverride(tokens::muted);
            column->addWidget(missing);
        }
        column->addStretch(1);
        coreDetailReplace(m_state, state, m_column);
        return;
    }
    m_state->hide();
    const RecordQueryItem &record = *m_record;
    coreDetailReplace(m_chips, _students(record), m_body);

    auto *facts = new QWidget;
    facts->setObjectName(QStringLiteral("core-record-detail-facts"));
    auto *factsColumn = coreDetailColumn(facts, 8);
    auto *time = new KoreanWordText(coreRecordTimeLine(record), TextRole::bodyMuted);
    time->setObjectName(QStringLiteral("core-record-detail-time"));
    factsColumn->addWidget(time);
    if (_feature(QStringLiteral("record_no"))) {
        // The number row appears even before a number exists, with a text saying that it has yet
        // to be issued.
        auto *number = new KoreanWordText(record.recordNo.value_or(QStringLiteral("번호 발급 전")), TextRole::caption);
        number->setObjectName(QStringLiteral("record-detail-number"));
        number->setColorOverride(tokens::strongSecondary);
        factsColumn->addWidget(number);
    }
    // _sealDetails reads the original seal without checking it, so this test has to stay in front
    // of the call.
    if (_feature(QStringLiteral("seal")) && record.originalSeal())
        factsColumn->addWidget(_sealDetails(record));
    coreDetailReplace(m_facts, facts, m_body);

    coreDetailReplace(m_heading, _contentHeading(record), m_body);
    _renderBody();
    // Sections come after the replaced parts because they live in slots that are updated in place.
    // The poll comes last and looks at the same record.
    _syncSections(record);
    _syncPendingPoll(record);
}

// The menu button exists only with a record, since both history and deletion need its id. Until
// then the title is the general word and the trailing side is empty.
void CoreRecordDetailScreen::_renderHeader()
{
    QPointer<CoreRecordDetailScreen> self(this);
    auto back = [self] {
        if (PhoneNavigator *navigator = PhoneNavigator::of(self))
            navigator->back();
    };
    QWidget *trailing = nullptr;
    if (m_record) {
        auto *more = new Pressable(new CoreDetailMoreDots, [self] {
            if (self)
                launchDetached(self->_openMenu(), QStringLiteral("core record detail menu"));
        }, 0.9);
        more->setAccessibleName(QStringLiteral("더 보기"));
        more->setToolTip(QStringLiteral("더 보기"));
        trailing = new QWidget;
        trailing->setObjectName(QStringLiteral("core-record-detail-more"));
        coreDetailColumn(trailing, 0)->addWidget(more);
    }
    auto *header = new ui::phone::ScreenHeader(m_record ? recordKindLabel(m_record->kind) : QStringLiteral("기록"),
                                               back, trailing);
    header->setObjectName(QStringLiteral("core-record-detail-header"));
    coreDetailReplace(m_header, header, m_column);
}

// Redraws the two parts that depend on m_busy and leaves the text and the sections alone, so an
// action does not reset what the user sees or types there.
void CoreRecordDetailScreen::_renderBusyParts()
{
    if (!m_record)
        return;
    coreDetailReplace(m_chips, _students(*m_record), m_body);
    coreDetailReplace(m_heading, _contentHeading(*m_record), m_body);
}

// While an action runs, or when there are no links, the callbacks stay empty and the chips get no
// way to add or remove.
QWidget *CoreRecordDetailScreen::_students(const RecordQueryItem &record)
{
    QPointer<CoreRecordDetailScreen> self(this);
    std::function<void(const QString &)> onRemove;
    std::function<void()> onAdd;
    if (!m_busy && m_links) {
        // Reads m_record at the moment of the tap, so a reload in between is respected. The
        // removal test further down works on its own copy of the record the chips were drawn from.
        onRemove = [self](const QString &studentId) {
            if (self && self->m_record && self->m_links)
                launchDetached(self->m_links->remove(*self->m_record, studentId), QStringLiteral("remove record student"));
        };
        onAdd = [self] {
            if (self && self->m_record && self->m_links)
                launchDetached(self->m_links->add(*self->m_record), QStringLiteral("add record student"));
        };
    }
    auto *chips = new RecordStudentChips(record.studentIds, record.studentNames, onRemove, onAdd,
                                         [record](const QString &id) { return RecordStudentLinks::canRemove(record, id); });
    chips->setObjectName(QStringLiteral("core-record-detail-students"));
    return chips;
}

// An editable record keeps its button during an action, but it takes no taps then; _edit checks
// the same flag again.
QWidget *CoreRecordDetailScreen::_contentHeading(const RecordQueryItem &record)
{
    auto *heading = new QWidget;
    heading->setObjectName(QStringLiteral("core-record-detail-heading"));
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    auto *title = new KoreanWordText(QStringLiteral("기록 내용"), TextRole::itemTitle);
    title->setWeightOverride(600);
    row->addWidget(title, 1, Qt::AlignVCenter);
    if (coreRecordEditable(record)) {
        QPointer<CoreRecordDetailScreen> self(this);
        auto *edit = new ui::phone::GhostButton(QStringLiteral("메모 수정"), [self] {
            if (self)
                launchDetached(self->_edit(), QStringLiteral("core record detail edit"));
        }, tokens::strongSecondary, 36, 8);
        edit->setObjectName(QStringLiteral("core-record-detail-edit"));
        edit->pressable()->setTapEnabled(!m_busy);
        row->addWidget(edit, 0, Qt::AlignVCenter);
    }
    return heading;
}

// Lists when the original was sealed, when the wrap-up seal was set if there is one, and a warning
// if the body has changed since. Needs an original seal, which the caller checks.
QWidget *CoreRecordDetailScreen::_sealDetails(const RecordQueryItem &record)
{
    const std::optional<RecordSealItem> original = record.originalSeal();
    auto *content = new QWidget;
    auto *column = coreDetailColumn(content, 6);
    QStringList lines;
    // Both helpers also collect what they draw in lines, so the property set at the end holds the
    // same text as the card, one row per line.
    const auto addRow = [&](const QString &label, const QString &value) {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        auto *name = new KoreanWordText(label, TextRole::caption);
        name->setColorOverride(tokens::muted);
        name->setFixedWidth(76);
        auto *text = new KoreanWordText(value, TextRole::caption);
        text->setColorOverride(tokens::strongSecondary);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
        lines.append(label + u' ' + value);
    };
    const auto addLine = [&](const QString &line, QRgb color) {
        auto *text = new KoreanWordText(line, TextRole::caption);
        text->setColorOverride(color);
        column->addWidget(text);
        lines.append(line);
    };
    addRow(QStringLiteral("적은 시각"), coreRecordSealTime(original->sealedAt));
    if (const std::optional<RecordSealItem> wrapup = record.wrapupSeal())
        addRow(QStringLiteral("고정 시각"), coreRecordSealTime(wrapup->sealedAt));
    addLine(QStringLiteral("원본 지문 있음"), tokens::strongSecondary);
    // Compares the present body with the hash stored in the original seal. The warning hangs on
    // this comparison and not on the revision count, which just feeds its wording.
    if (!canonicalBodyMatchesSeal(record.body, original->sha256))
        addLine(recordDetailModificationText(record.revisionCount), tokens::warning);
    auto *card = new ui::phone::DCard(content, QMargins(14, 12, 14, 12), tokens::white);
    card->setObjectName(QStringLiteral("record-detail-seal"));
    card->setProperty("plainText", lines.join(u'\n'));
    return card;
}

// Rebuilds the text card alone, so expanding or switching versions leaves the sections and the
// poll untouched.
void CoreRecordDetailScreen::_renderBody()
{
    if (!m_record)
        return;
    const RecordQueryItem &record = *m_record;
    auto *inner = new QWidget;
    auto *column = coreDetailColumn(inner, 0);
    if (coreDetailHasText(record.body)) {
        QPointer<CoreRecordDetailScreen> self(this);
        // The flag alone is not enough: a record without recognised text shows its body even if
        // the flag is still set. With the flag on and a recognised text present, that text
        // replaces the body in the view.
        const bool recognition = m_showBeforeCorrection && record.asrText;
        _CoreRecordBody::Args args;
        args.text = recognition ? *record.asrText : *record.body;
        // An observation is shown in full whatever its length; other kinds may fold.
        args.mayCollapse = record.kind != RecordKind::observation;
        args.expanded = m_expanded;
        args.hasRecognition = record.asrText.has_value();
        args.showsRecognition = m_showBeforeCorrection;
        // The flags live in the screen because the view holding the button is thrown away by the
        // rebuild. They therefore also survive a reload, and a text the user has opened stays open
        // when a poll or sync redraws it.
        args.onToggleExpanded = [self] {
            if (!self)
                return;
            self->m_expanded = !self->m_expanded;
            self->_renderBody();
        };
        args.onToggleRecognition = [self] {
            if (!self)
                return;
            self->m_showBeforeCorrection = !self->m_showBeforeCorrection;
            self->_renderBody();
        };
        column->addWidget(new _CoreRecordBody(std::move(args)));
    } else {
        MobileStore *store = _store();
        auto *placeholder = new KoreanWordText(coreRecordPlaceholder(record, store ? store->clock() : Clock::system()),
                                               TextRole::reading);
        placeholder->setObjectName(QStringLiteral("core-record-detail-placeholder"));
        placeholder->setColorOverride(tokens::muted);
        column->addWidget(placeholder);
    }
    auto *card = new ui::phone::DCard(inner, QMargins(16, 14, 16, 14), tokens::white);
    card->setObjectName(QStringLiteral("core-record-detail-text"));
    coreDetailReplace(m_text, card, m_body);
}

// Drops the sections built for the present record or account and hides three of their slots. The
// next _syncSections call builds them anew and sets the visibility of those slots again.
void CoreRecordDetailScreen::_dropSections()
{
    coreDetailDiscard(m_speaker);
    coreDetailDiscard(m_pending);
    coreDetailDiscard(m_extras);
    coreDetailDiscard(m_retry);
    coreDetailDiscard(m_workPicker);
    coreDetailDiscard(m_sections);
    for (QWidget *slot : {m_speakerSlot, m_topSections, m_bottomSections})
        if (slot)
            slot->hide();
}

// Brings the sections in line with the record. Where a part exists and still fits it is handed the
// new record, not rebuilt, so a reload from the poll does not throw away its state. In the lower
// column the order is pending import, extras, retry, work picker.
void CoreRecordDetailScreen::_syncSections(const RecordQueryItem &record)
{
    QPointer<CoreRecordDetailScreen> self(this);
    auto reload = [self] {
        if (self && self->_isOpen())
            self->_reloadDetails();
    };
    SessionCoordinator *coordinator = _coordinator();
    auto *lower = static_cast<QVBoxLayout *>(m_lowerSlot->layout());

    // The speakers of an imported recording.
    const bool speakers = coordinator && coordinator->scope()
                          && canLoadSessionSpeakers(record.captureSource, record.kind, record.sessionId,
                                                    record.sessionPipeline);
    if (!speakers) {
        coreDetailDiscard(m_speaker);
    } else if (m_speaker) {
        m_speaker->setSessionId(*record.sessionId);
    } else {
        // Held weakly so that the card does not keep the sync engine of an ended account alive;
        // the callback locks it for the length of one sync. The reload follows even if that sync
        // fails or the engine is gone.
        std::weak_ptr<SyncEngine> engine = coordinator->scope()->resources()->syncEngine;
        auto onConfirmed = [self, engine]() -> QCoro::Task<> {
            if (std::shared_ptr<SyncEngine> held = engine.lock()) {
                try {
                    auto syncing = held->syncForRemoteSignal();
                    co_await std::move(syncing);
                } catch (...) {
                    logHandledError(QStringLiteral("Sync after speaker choice"), std::current_exception(), QString());
                }
            }
            if (self && self->_isOpen())
                self->_reloadDetails();
        };
        m_speaker = new SessionSpeakerPickerCard(&coordinator->client(), *record.sessionId,
                                                 record.kind == RecordKind::counselStudent ? QStringLiteral("학생")
                                                                                           : QStringLiteral("학부모"),
                                                 std::move(onConfirmed));
        m_speaker->setObjectName(QStringLiteral("core-record-detail-speaker-picker"));
        m_speakerSlot->layout()->addWidget(m_speaker);
    }
    m_speakerSlot->setVisible(m_speaker != nullptr);

    // Built from the record id alone, which does not change during a reload, so there is nothing
    // to pass on to an existing card.
    if (!m_pending) {
        m_pending = new M4PendingImportCard(record.id, reload);
        m_pending->setObjectName(QStringLiteral("core-record-detail-pending-import"));
        lower->insertWidget(0, m_pending);
    }
    if (m_extras) {
        m_extras->setItem(record);
    } else {
        m_extras = new M4RecordExtras(record, reload);
        m_extras->setObjectName(QStringLiteral("core-record-detail-extras"));
        // Placed by the index of its neighbour, not appended, so the order holds even when a part
        // below it, such as the work picker, already exists.
        lower->insertWidget(lower->indexOf(m_pending) + 1, m_extras);
    }

    const bool failed = record.sessionStatus == u"failed" && record.sessionId;
    // The retry widget keeps the session id it was made with. If the record is no longer failed or
    // points to another session it is discarded, and the next test builds a new one where needed.
    if (m_retry && (!failed || m_retry->sessionId() != *record.sessionId))
        coreDetailDiscard(m_retry);
    if (failed && !m_retry) {
        m_retry = new _FailedAudioRetry(*record.sessionId, m_recordingRetry);
        lower->insertWidget(lower->indexOf(m_extras) + 1, m_retry);
        // Asked once it sits in the screen, where it finds the account.
        m_retry->refresh();
    }

    // Made at most once per set of sections, for documents, when the account has a repository and
    // its configuration turns record slots on. It goes at the end, as the parts above are placed
    // by index.
    if (record.kind == RecordKind::document && !m_workPicker && m_m2 && coordinator && coordinator->scope()
        && coordinator->scope()->appConfig() && coordinator->scope()->appConfig()->recordSlotsEnabled()) {
        m_workPicker = new StudentWorkPicker(coordinator->client(), record.id);
        m_workPicker->setObjectName(QStringLiteral("core-record-detail-work-picker"));
        lower->addWidget(m_workPicker);
    }

    const bool atEnd = record.kind == RecordKind::observation;
    // Sections in the wrong slot are dropped and made again. If a record turns from a voice memo
    // into an observation, its sections sit in the top slot while atEnd is true, so they are
    // discarded here and rebuilt in the bottom slot.
    if (!m_m2 || !m_queries || !m_queryRepositories
        || (m_sections && (m_sections->parentWidget() == m_bottomSections) != atEnd))
        coreDetailDiscard(m_sections);
    if (m_m2 && m_queries && m_queryRepositories) {
        if (m_sections) {
            m_sections->setRecord(record);
        } else {
            MobileStore *store = _store();
            m_sections = new M2RecordSections(record, *m_m2, *m_queries, *m_queryRepositories, reload, true,
                                              store ? store->clock() : Clock::system());
            m_sections->setObjectName(QStringLiteral("core-record-detail-sections"));
            (atEnd ? m_bottomSections : m_topSections)->layout()->addWidget(m_sections);
        }
    }
    // One of the two slots can be visible at a time, and both hide when there are no sections.
    m_topSections->setVisible(m_sections && !atEnd);
    m_bottomSections->setVisible(m_sections && atEnd);
}

// --- actions ---------------------------------------------------------------------------------

QCoro::Task<bool> CoreRecordDetailScreen::_runBusy(QString logLabel, RecordStudentLinks::Action action)
{
    auto running = m_runner(std::move(logLabel), std::move(action));
    const bool succeeded = co_await std::move(running);
    co_return succeeded;
}

QCoro::Task<> CoreRecordDetailScreen::_openMenu()
{
    if (!m_record)
        co_return;
    QPointer<CoreRecordDetailScreen> self(this);
    // Copied before the sheet opens, because a reload may replace or clear m_record while the user
    // is choosing.
    const QString recordId = m_record->id;
    QList<ui::phone::PickerOption<QString>> options{{QStringLiteral("history"), QStringLiteral("수정 이력"), std::nullopt},
                                                    {QStringLiteral("delete"), QStringLiteral("삭제"), std::nullopt}};
    auto picking = ui::phone::showPickerSheet<QString>(this, options, QStringLiteral("더 보기"), std::nullopt,
                                                       {QStringLiteral("delete")});
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked || !self || !self->_isOpen())
        co_return;
    if (*picked == u"delete") {
        auto deleting = self->_delete();
        co_await std::move(deleting);
        co_return;
    }
    SessionCoordinator *coordinator = self->_coordinator();
    // Deletion has been dealt with above. The history needs both the repository, which tells
    // whether the device is online, and the client, and is left unopened without them.
    if (!self->m_m2 || !coordinator)
        co_return;
    auto showing = showRecordRevisions(self, coordinator->client(), self->m_m2->isOnline(), recordId);
    co_await std::move(showing);
}

// Opens the memo editor on this record and waits for its result. A memo closed without saving
// gives no result and ends here with nothing reloaded.
QCoro::Task<> CoreRecordDetailScreen::_edit()
{
    if (m_busy || !m_record)
        co_return;
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator)
        co_return;
    QPointer<CoreRecordDetailScreen> self(this);
    // A full copy, because m_record can change while the editor is open. The steps after the save
    // must use the session of the record that was edited.
    const RecordQueryItem record = *m_record;
    MemoEditorArgs args;
    args.recordId = record.id;
    args.initialText = record.body.value_or(QString());
    args.linkedStudentIds = record.studentIds;
    args.captureSource = RecordCaptureSource::typed;
    args.writeAsNew = false;
    const PhoneRoutes *routes = navigator->context().routes;
    // A route for the editor, where the context has one, takes the place of the standard screen.
    QWidget *editor = routes && routes->memoEditor ? routes->memoEditor(args) : new ObservationMemoScreen(args);
    auto editing = navigator->pushFor<MemoSaveResult>(editor);
    const std::optional<MemoSaveResult> saved = co_await std::move(editing);
    if (!saved || !self || !self->_isOpen())
        co_return;
    if ((record.kind == RecordKind::voiceMemo || record.kind == RecordKind::parentCall) && record.sessionId) {
        if (QPointer<RecordingPipelineCoordinator> pipeline = PhoneContext::pipelineOf(self)) {
            try {
                // Typed text answers a recording that gave no text.
                auto resolving = pipeline->resolveSttEmptyForSession(*record.sessionId);
                co_await std::move(resolving);
            } catch (...) {
                logHandledError(QStringLiteral("Resolve empty transcription"), std::current_exception(), QString());
            }
        }
    }
    // Checked a second time because resolving the transcription was another wait, during which the
    // screen may have closed.
    if (!self || !self->_isOpen())
        co_return;
    // Reloads twice on purpose: once now, so the saved text shows without waiting for the network,
    // and once more after the sync for whatever that brings in.
    self->_reloadDetails();
    auto syncing = _reloadAfterSync(self);
    co_await std::move(syncing);
}

// Static, since the screen may go away during the sync. The engine is held as a shared pointer for
// that time, and the second reload happens if the screen is still open.
QCoro::Task<> CoreRecordDetailScreen::_reloadAfterSync(QPointer<CoreRecordDetailScreen> self)
{
    SessionCoordinator *coordinator = self ? self->_coordinator() : nullptr;
    if (!coordinator || !coordinator->scope() || !coordinator->scope()->resources()->syncEngine)
        co_return;
    std::shared_ptr<SyncEngine> engine = coordinator->scope()->resources()->syncEngine;
    try {
        auto syncing = engine->syncForRemoteSignal();
        co_await std::move(syncing);
    } catch (...) {
        // The reload before the sync stays on screen.
        co_return;
    }
    if (self && self->_isOpen())
        self->_reloadDetails();
}

// Asks for confirmation, deletes through the busy runner, then closes the screen and offers an
// undo. A refusal or a failed deletion leaves the screen where it is.
QCoro::Task<> CoreRecordDetailScreen::_delete()
{
    if (!m_record)
        co_return;
    QPointer<CoreRecordDetailScreen> self(this);
    const QString recordId = m_record->id;
    if (const PhoneContext *context = PhoneContext::of(this); context && context->haptics)
        context->haptics->heavyImpact();
    auto asking = ui::phone::showDestructiveConfirmation(this, QStringLiteral("휴지통으로 이동해요."),
                                                         QStringLiteral("이 기록을 삭제할까요?"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !self->_isOpen())
        co_return;
    // Taken before the screen closes: the undo shows on the screen below.
    QPointer<PhoneNavigator> navigator = PhoneNavigator::of(self);
    QPointer<MobileStore> store = self->_store();
    if (!store)
        co_return;
    // The action captures the store and the id but not the screen, so the deletion does not depend
    // on the screen staying open.
    auto running = self->_runBusy(QStringLiteral("Delete record"), [store, recordId]() -> QCoro::Task<> {
        if (!store)
            co_return;
        auto deleting = store->deleteObservationMemo(recordId);
        co_await std::move(deleting);
    });
    const bool deleted = co_await std::move(running);
    if (!deleted || !self || !self->_isOpen() || !navigator)
        co_return;
    // The pop comes before the message, so the message belongs to the screen underneath. From here
    // on the code uses the navigator, the store and the id, no longer the screen.
    navigator->pop();
    SnackRequest request;
    request.message = QStringLiteral("기록을 휴지통으로 옮겼어요.");
    // The undo uses the retry action of the snack bar under its own label. Its callback restores
    // the record through the store, and does nothing if the store has gone by then.
    request.showRetry = true;
    request.actionLabel = QStringLiteral("되돌리기");
    request.onRetry = [store, recordId] {
        launchDetached(coreDetailRestore(store, recordId), QStringLiteral("restore core record"));
    };
    navigator->showSnack(std::move(request));
}

} // namespace norvash::mobile
