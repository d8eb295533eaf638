/*
 * Follows one recording through the pipeline and shows how far it has come, then makes way for the
 * screen that fits the outcome. Rows from the outbox watch and stage changes from the pipeline
 * update the held state; view() derives from it what to show, and a queued rebuild swaps the top,
 * the checklist and the foot. A finished row leads to the draft or the record's detail, and a row
 * waiting for options opens the options panel. These flows are coroutines, so they check after a
 * wait that the screen is still there before they go on with it.
 */
#include "mobile/record/AiProcessingScreen.h"

#include "account/outbox/RecordingOutboxWatch.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/SessionCoordinator.h"
#include "api/CatalogConfig.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "domain/EntityIds.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/state/MobileStore.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/CircularSpinner.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/LiveDraftPreview.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace norvash::mobile {

namespace {

using ui::phone::BadgeTone;

// The bar counts in thousandths: a progress of 0.25 is set as 250.
constexpr int kProgressScale = 1000;

// A named part of the screen with its own column.
QVBoxLayout *processingSection(QWidget *&section, const QString &name, int spacing,
                               QMargins margins = QMargins())
{
    section = new QWidget;
    section->setObjectName(name);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return column;
}

// An absent kind compares unequal to both words and so ends as unknown, as does a word other than
// these two.
CounselKind suggestedKindOf(const std::optional<QString> &counselKind)
{
    if (counselKind == QStringLiteral("student"))
        return CounselKind::student;
    if (counselKind == QStringLiteral("parent"))
        return CounselKind::parent;
    return CounselKind::unknown;
}

// The catalogue's number of uncertain segments offered for speaker review;
// 0 when it is missing or not a number.
int uncertainReviewMaxOf(const std::optional<CatalogConfig> &catalog)
{
    if (!catalog || !catalog->sttPipeline)
        return 0;
    const Json &raw = catalog->sttPipeline->raw();
    if (!raw.is_object())
        return 0;
    const auto it = raw.find("uncertain_review_max");
    if (it == raw.end() || !it->is_number())
        return 0;
    // Cuts off the fraction: 4.9 in the catalogue gives 4.
    return int(it->get<double>());
}

// Saves the chosen options when the panel submits them. The screen and the pipeline are held
// weakly, the row and the options by value, because the screen may be deleted while the saving is
// awaited. A failure is shown as a snack if the screen is still open, and is rethrown in either
// case so that the submit itself fails too.
QCoro::Task<> processingConfirmOptions(QPointer<AiProcessingScreen> screen,
                                       QPointer<RecordingPipelineCoordinator> pipeline, RecordingOutboxRow row,
                                       AiDraftOptions options)
{
    std::exception_ptr failure;
    try {
        if (!pipeline)
            throw StateException(QStringLiteral("Recording pipeline unavailable"));
        auto confirming = pipeline->confirmDraftOptions(options.counselKind, options.formatKey, row.id,
                                                        options.speakerOverrides, options.topics);
        co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (screen && !PhoneNavigator::isClosed(screen)) {
        if (PhoneNavigator *navigator = PhoneNavigator::of(screen)) {
            navigator->showErrorSnack(friendlyErrorMessage(failure, AiProcessingScreen::optionsFailedFallback),
                                      [screen, row] {
                                          // The snack belongs to the navigator and can outlast the
                                          // screen, so the screen is checked again when the retry
                                          // is tapped.
                                          if (screen && !PhoneNavigator::isClosed(screen))
                                              launchDetached(screen->_openOptions(row),
                                                             QStringLiteral("Recording options"));
                                      });
        }
    }
    std::rethrow_exception(failure);
}

// Runs once the typed record is saved. The pipeline settles the recording first and the refresh
// then reads the outcome; if settling throws, the refresh is not reached. Both objects are held
// weakly and skipped once they are gone.
QCoro::Task<> processingResolveManualEntry(QPointer<RecordingPipelineCoordinator> pipeline,
                                           QPointer<MobileStore> store, QString recordingId)
{
    if (pipeline) {
        auto resolving = pipeline->resolveWithManualEntry(recordingId);
        co_await std::move(resolving);
    }
    // The processing screen has made way for the text entry by now; the
    // store is shown below and must lose the failed recording's record.
    if (store) {
        auto refreshing = store->refresh();
        co_await std::move(refreshing);
    }
}

// Throws when the pipeline is gone instead of returning quietly, so that a retry which did nothing
// is not taken for one that worked.
QCoro::Task<> processingRetry(QPointer<RecordingPipelineCoordinator> pipeline, QString recordingId)
{
    if (!pipeline)
        throw StateException(QStringLiteral("Recording pipeline unavailable"));
    auto retrying = pipeline->retry(recordingId);
    co_await std::move(retrying);
}

// Drops the value the screen was closed with, turning the navigator's task into one without a
// result. The task is taken by value so that it lives in this coroutine until the screen put in
// place is closed.
QCoro::Task<> processingAwait(QCoro::Task<PhoneNavigator::Result> replaced)
{
    co_await std::move(replaced);
}

} // namespace

// Builds only the lasting frame: the header, the scroll area and the draft area stay for the life
// of the screen, while the top, the checklist and the foot are empty widgets until _rebuild() puts
// real ones in their place. The pipeline is not looked up here, as the screen has no place in a
// navigator yet. The retry action's callback asks for a refresh, and view() then reads isBusy()
// anew.
AiProcessingScreen::AiProcessingScreen(QString recordingId, QWidget *parent)
    : QWidget(parent)
    , m_recordingId(std::move(recordingId))
    , _retryAction([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("processing-screen"));
    paintPhoneScreen(this);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);

    QPointer<AiProcessingScreen> self(this);
    auto *header = new ui::phone::ScreenHeader(QStringLiteral("AI 정리"), [self] {
        if (PhoneNavigator *navigator = PhoneNavigator::of(self))
            navigator->back();
    });
    header->setObjectName(QStringLiteral("processing-header"));
    m_column->addWidget(header);

    QVBoxLayout *bodyColumn = nullptr;
    QScrollArea *scroll = phoneScrollArea(QStringLiteral("processing-scroll"), bodyColumn, QMargins(20, 8, 20, 12), 16);
    bodyColumn->parentWidget()->setObjectName(QStringLiteral("processing-body"));
    m_top = new QWidget;
    m_checklist = new QWidget;
    bodyColumn->addWidget(m_top);
    bodyColumn->addWidget(m_checklist);
    // Built once and then only shown or hidden, so m_livePreview stays valid through rebuilds and
    // can be given new text in place.
    m_draftArea = _draftWritingArea();
    m_draftArea->hide();
    bodyColumn->addWidget(m_draftArea);
    bodyColumn->addStretch(1);
    m_column->addWidget(scroll, 1);

    m_foot = new QWidget;
    m_column->addWidget(m_foot);
}

// May follow a hide that has already closed the screen; _close() can run twice, since it only
// repeats resets and a disconnect.
AiProcessingScreen::~AiProcessingScreen()
{
    _close();
}

bool AiProcessingScreen::tickerRunning() const
{
    return _sttTicker && _sttTicker->isActive();
}

// Tells whether the screen still takes part, not whether it is visible: one covered by another
// screen counts as shown. m_closed is the screen's own flag; the navigator's mark can come before
// it, as hideEvent() sets the flag only after seeing the mark.
bool AiProcessingScreen::_isShown() const
{
    return !m_closed && !PhoneNavigator::isClosed(this);
}

// The account's clock once _open() has found it, the system's before that.
Clock &AiProcessingScreen::_clock() const
{
    return m_clock ? *m_clock : Clock::system();
}

// --- opening and closing ---------------------------------------------------------------------

void AiProcessingScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The screen is shown again when one above it closes; only the first show starts the
    // following.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void AiProcessingScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A closed screen stops following at once, not when it is deleted.
    if (PhoneNavigator::isClosed(this))
        _close();
}

// Finds the account's pipeline and starts to follow it. The pipeline is held weakly, not owned, so
// later code tests the pointer again before using it.
void AiProcessingScreen::_open()
{
    const PhoneContext *context = PhoneContext::of(this);
    SessionCoordinator *coordinator = context ? context->coordinator : nullptr;
    if (coordinator && coordinator->scope()) {
        const AccountScope &scope = *coordinator->scope();
        m_clock = &scope.repositories().clock();
        const std::shared_ptr<RecordingPipelineCoordinator> &pipeline = scope.resources()->pipeline;
        if (pipeline && !pipeline->isDisposed())
            _pipeline = pipeline.get();
    }
    // Builds at once instead of through the queue, so that the first frame already has its
    // content. Without a pipeline the opening ends here, with a view derived from no row.
    _rebuild();
    if (!_pipeline)
        return;

    m_pipelineListener = connect(_pipeline.data(), &RecordingPipelineCoordinator::changed, this,
                                 &AiProcessingScreen::_onPipelineStageChanged);
    // The watch is set up before the reconcile below, so that rows the reconcile changes are
    // reported here. A throw becomes a stream error, which then counts in the view like one the
    // watch reports.
    try {
        _subscribe();
    } catch (...) {
        _onStreamError(describeException(std::current_exception()));
    }
    // Picks up text written before the screen opened; later text comes in through
    // _onPipelineStageChanged().
    const QString preview = _pipeline->draftPreviewFor(m_recordingId);
    if (!preview.isEmpty()) {
        _draftPreview = preview;
        m_livePreview->setText(preview);
    }
    launchDetached(_pipeline->reconcile(m_recordingId), QStringLiteral("Recording reconcile"));
}

void AiProcessingScreen::_close()
{
    // Set first, so that a signal or tick arriving while the rest is taken down finds the screen
    // closed.
    m_closed = true;
    disconnect(m_pipelineListener);
    _subscription.reset();
    if (_sttTicker)
        _sttTicker->stop();
    _sttTicker.reset();
}

// --- the pipeline ----------------------------------------------------------------------------

void AiProcessingScreen::_subscribe()
{
    // Dropping the old watch also drops its connections, so a reload does not leave two watches
    // feeding _onRows().
    _subscription.reset();
    if (!_pipeline)
        return;
    std::unique_ptr<RecordingOutboxWatch> watch = _pipeline->watchAll();
    connect(watch.get(), &RecordingOutboxWatch::rowsChanged, this, &AiProcessingScreen::_onRows);
    connect(watch.get(), &RecordingOutboxWatch::failed, this, &AiProcessingScreen::_onStreamError);
    // A watch that ends by itself counts as a failure, since no more rows would come from it.
    connect(watch.get(), &RecordingOutboxWatch::finished, this,
            [this] { _onStreamError(QStringLiteral("Recording pipeline is disposed.")); });
    // Only the ownership moves, not the object, so the connections made above still hold.
    _subscription = std::move(watch);
}

// Picks this recording's row out of the delivered list, keeps it and acts on its state. The same
// state may be delivered several times: _openDraft() and _openOptions() each hold a flag that
// turns a second call away while the first is at work. A state that does not parse matches neither
// branch and only refreshes the view.
void AiProcessingScreen::_onRows(const QList<RecordingOutboxRow> &rows)
{
    if (!_isShown())
        return;
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [this](const RecordingOutboxRow &row) { return row.id == m_recordingId; });
    // A list without the recording leaves the last known row on view.
    if (found == rows.end())
        return;
    const RecordingOutboxRow row = *found;
    _row = row;
    // A row has come through, so an earlier stream error no longer holds.
    _streamError.reset();
    _refresh();
    _syncSttProgressTicker();
    const std::optional<RecordingOutboxState> state = RecordingOutboxStateWire::tryParse(row.state);
    if (state == RecordingOutboxState::done)
        launchDetached(_openDraft(row), QStringLiteral("Recording draft"));
    else if (state == RecordingOutboxState::optionsPending)
        launchDetached(_openOptions(row), QStringLiteral("Recording options"));
}

// Logs the message even when the screen is closed, but shows it only while it is open. The last
// row is kept beside the error, and view() is given both.
void AiProcessingScreen::_onStreamError(const QString &message)
{
    logHandledError(QStringLiteral("Recording status stream"), std::make_exception_ptr(StateException(message)),
                    QString());
    if (!_isShown())
        return;
    _streamError = message;
    _refresh();
}

// The preview goes straight into the lasting preview widget, and only when the text differs, so it
// does not wait for the rebuild. The stage is not stored: the refresh and the ticker each read it
// from the pipeline.
void AiProcessingScreen::_onPipelineStageChanged()
{
    if (!_isShown())
        return;
    const QString preview = _pipeline ? _pipeline->draftPreviewFor(m_recordingId) : QString();
    if (preview != _draftPreview) {
        _draftPreview = preview;
        m_livePreview->setText(preview);
    }
    _refresh();
    _syncSttProgressTicker();
}

// Keeps a one-second ticker only while the row is processing and the pipeline's stage is
// transcribing. The progress is an estimate from the clock, so without the ticker the bar would
// stand still between two updates. Called after each change of row or stage, it both starts and
// stops the ticker.
void AiProcessingScreen::_syncSttProgressTicker()
{
    const bool transcribing = !m_closed && _row && _pipeline
        && RecordingOutboxStateWire::tryParse(_row->state) == RecordingOutboxState::processing
        && _pipeline->aiStageFor(m_recordingId, _row) == RecordingAiStage::transcribing;
    if (!transcribing) {
        if (_sttTicker)
            _sttTicker->stop();
        _sttTicker.reset();
        return;
    }
    // A running ticker is left alone; starting it anew with each row would keep putting off its
    // next tick.
    if (_sttTicker)
        return;
    _sttTicker = _clock().createTimer();
    _sttTicker->setSingleShot(false);
    QPointer<AiProcessingScreen> self(this);
    _sttTicker->setCallback([self] {
        if (!self || !self->_isShown())
            return;
        // The pointer is null while no step shows a bar. The fraction is cut off: 0.2567 is set as
        // 256.
        if (self->m_bar)
            self->m_bar->setValue(int(self->sttProgress().value_or(0) * kProgressScale));
        self->update();
    });
    _sttTicker->start(std::chrono::seconds(1));
}

// --- what the screen shows -------------------------------------------------------------------

AiProcessingView AiProcessingScreen::view() const
{
    // Gathers the state as it is now and derives the view anew on each call, so no derived value
    // has to be kept in step. Without a pipeline the stage and the preview keep the input's
    // defaults.
    AiProcessingInput input;
    input.row = _row;
    input.streamError = _streamError.has_value();
    if (_pipeline) {
        input.aiStage = _pipeline->aiStageFor(m_recordingId, _row);
        input.draftPreview = _pipeline->draftPreviewFor(m_recordingId);
    }
    input.preparingOptions = _preparingOptions;
    input.retryBusy = _retryAction.isBusy();
    return AiProcessingView::derive(input, _clock());
}

// The estimate belongs to the third step, at index 2, and there is none unless that step shows its
// bar. The size test has to come before at(2): with two steps there is no index 2. A live draft
// gives none either, as the checklist is hidden then.
std::optional<double> AiProcessingScreen::sttProgress() const
{
    if (!_row)
        return std::nullopt;
    const AiProcessingView shown = view();
    if (shown.liveDraft || shown.steps.size() < 3 || !shown.steps.at(2).progressBar)
        return std::nullopt;
    return estimatedSttProgress(_clock().now(), *_row);
}

// Before the first show there is nothing to refresh, as _open() builds by itself. Later the
// rebuild is queued, because the call may come from a button in the foot that the rebuild deletes.
void AiProcessingScreen::_refresh()
{
    if (m_opened && !m_closed)
        m_rebuild.request();
}

// Derives the view once and swaps the three changing parts. The old widgets are deleted on the
// spot, which works only because a rebuild comes from the queue or the first show and not from
// inside a button's tap. Handlers must therefore call _refresh() instead.
void AiProcessingScreen::_rebuild()
{
    const AiProcessingView shown = view();
    const auto replace = [this](QWidget *&section, QWidget *fresh) {
        QWidget *old = section;
        section = fresh;
        // replaceWidget() hands back the old layout item, which the caller has to delete; the old
        // widget is deleted separately below.
        if (QLayout *box = old->parentWidget() ? old->parentWidget()->layout() : nullptr)
            delete box->replaceWidget(old, fresh);
        delete old;
    };
    // The bar goes with the old checklist, so the pointer is cleared before that;
    // _buildChecklist() sets it again if a step has a bar.
    m_bar = nullptr;
    replace(m_top, _buildTop(shown));
    replace(m_checklist, _buildChecklist(shown));
    // The checklist and the draft area take turns in the body: one is hidden while the other is
    // shown.
    m_checklist->setVisible(!shown.liveDraft);
    m_draftArea->setVisible(shown.liveDraft);
    replace(m_foot, _buildFoot(shown));
}

QWidget *AiProcessingScreen::_buildTop(const AiProcessingView &shown)
{
    QWidget *top = nullptr;
    QVBoxLayout *column = processingSection(top, QStringLiteral("processing-top"), 6, QMargins(0, 8, 0, 0));
    auto *title = new KoreanWordText(shown.title, TextRole::screenTitle);
    title->setObjectName(QStringLiteral("processing-title"));
    column->addWidget(title);
    auto *subtitle = new KoreanWordText(shown.subtitle, TextRole::bodyMuted);
    subtitle->setObjectName(QStringLiteral("processing-subtitle"));
    column->addWidget(subtitle);
    // An empty label would still cost the column its spacing, so none is made.
    if (!shown.whenLine.isEmpty()) {
        auto *when = new ElidedText(shown.whenLine, TextRole::caption);
        when->setObjectName(QStringLiteral("processing-when"));
        column->addWidget(when);
    }
    return top;
}

// Puts the steps in a card with a banner below it. The last step goes without a divider: of four
// steps, the first three have one. Building it may also set m_bar, through the step that shows
// progress.
QWidget *AiProcessingScreen::_buildChecklist(const AiProcessingView &shown)
{
    QWidget *section = nullptr;
    QVBoxLayout *column = processingSection(section, QStringLiteral("processing-checklist"), 12);

    QWidget *rows = nullptr;
    QVBoxLayout *rowColumn = processingSection(rows, QStringLiteral("processing-steps"), 0);
    for (qsizetype i = 0; i < shown.steps.size(); ++i)
        rowColumn->addWidget(_rowItem(shown.steps.at(i), int(i), i + 1 == shown.steps.size()));
    auto *card = new ui::phone::DCard(rows, QMargins(16, 4, 16, 4), tokens::white);
    card->setObjectName(QStringLiteral("processing-card"));
    column->addWidget(card);

    if (shown.bannerIsError) {
        // The kit's banner has no error look of its own: the mark says it.
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *mark = new KitIconView(KitIcon::info, 20, QColor::fromRgba(tokens::error));
        mark->setObjectName(QStringLiteral("processing-banner-error-mark"));
        line->addWidget(mark, 0, Qt::AlignTop);
        auto *text = new KoreanWordText(shown.banner, TextRole::bodyMuted);
        text->setObjectName(QStringLiteral("processing-banner-text"));
        line->addWidget(text, 1);
        auto *banner = new ui::phone::InfoBanner(row, std::nullopt, BadgeTone::red);
        banner->setObjectName(QStringLiteral("processing-banner-error"));
        column->addWidget(banner);
    } else {
        auto *banner = new ui::phone::InfoBanner(shown.banner, KitIcon::info, BadgeTone::blue);
        banner->setObjectName(QStringLiteral("processing-banner"));
        column->addWidget(banner);
    }
    return section;
}

QWidget *AiProcessingScreen::_rowItem(const AiProcessingStep &step, int index, bool last)
{
    auto *item = new QWidget;
    item->setObjectName(QStringLiteral("processing-step-%1").arg(index + 1));
    item->setMinimumHeight(58);
    auto *column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 12, 0, 12);
    line->setSpacing(12);
    QWidget *mark = nullptr;
    // Done is tested before active, so a step marked as both shows the check.
    if (step.done) {
        mark = new KitIconView(KitIcon::check, 20, QColor::fromRgba(tokens::primary));
        mark->setObjectName(QStringLiteral("processing-step-done"));
    } else if (step.active) {
        mark = new CircularSpinner(18, 2, QColor::fromRgba(tokens::primary));
        mark->setObjectName(QStringLiteral("processing-step-active"));
    } else {
        auto *circle = new QFrame;
        circle->setObjectName(QStringLiteral("processing-step-waiting"));
        circle->setFixedSize(18, 18);
        // A radius of 9 on a square of 18 makes a circle. The object name in the selector keeps
        // the border to this frame, and HexArgb carries the colour's alpha along.
        circle->setStyleSheet(QStringLiteral("QFrame#processing-step-waiting { border: 1.5px solid %1; border-radius: 9px; }")
                                  .arg(QColor::fromRgba(tokens::strongBorder).name(QColor::HexArgb)));
        mark = circle;
    }
    // The marks are 18 or 20 wide; a box of 22 around each lets the titles start at the same x.
    auto *markBox = new QWidget;
    markBox->setFixedWidth(22);
    auto *markLine = new QVBoxLayout(markBox);
    markLine->setContentsMargins(0, 0, 0, 0);
    markLine->addWidget(mark, 0, Qt::AlignHCenter | Qt::AlignTop);
    line->addWidget(markBox, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedText(step.title, step.done || step.active ? TextRole::itemTitle : TextRole::body);
    title->setObjectName(QStringLiteral("processing-step-title"));
    texts->addWidget(title);
    if (!step.subtitle.isEmpty()) {
        auto *subtitle = new KoreanWordText(step.subtitle, TextRole::caption);
        subtitle->setObjectName(QStringLiteral("processing-step-subtitle"));
        texts->addWidget(subtitle);
    }
    if (step.progressBar)
        texts->addWidget(_sttProgressBar());
    line->addLayout(texts, 1);
    column->addLayout(line);

    if (!last) {
        auto *divider = new QFrame;
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(tokens::divider));
        divider->setPalette(palette);
        column->addWidget(divider);
    }
    return item;
}

// Hands the bar to the caller's layout and remembers it in m_bar, so that the ticker can move it
// without a rebuild.
QWidget *AiProcessingScreen::_sttProgressBar()
{
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("processing-stt-progress"));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setRange(0, kProgressScale);
    // Starts at the current estimate, so that a rebuild in the middle of transcribing does not
    // drop the bar to 0 until the next tick.
    bar->setValue(int(sttProgress().value_or(0) * kProgressScale));
    m_bar = bar;
    return bar;
}

QWidget *AiProcessingScreen::_draftWritingArea()
{
    QWidget *area = nullptr;
    QVBoxLayout *column = processingSection(area, QStringLiteral("processing-draft-area"), 12);
    auto *banner = new ui::phone::InfoBanner(QStringLiteral("작성 중에는 편집·저장·재정리 기능이 잠겨요."),
                                             KitIcon::sparkle, BadgeTone::blue);
    banner->setObjectName(QStringLiteral("processing-draft-banner"));
    column->addWidget(banner);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("processing-draft-box"));
    box->setFixedHeight(360);
    box->setStyleSheet(QStringLiteral("QFrame#processing-draft-box { border: 1px solid %1; border-radius: 12px; }")
                           .arg(QColor::fromRgba(tokens::outline).name(QColor::HexArgb)));
    auto *boxColumn = new QVBoxLayout(box);
    // One pixel on each side keeps the preview off the box's 1 px border.
    boxColumn->setContentsMargins(1, 1, 1, 1);
    m_livePreview = new LiveDraftPreview(_draftPreview, std::nullopt, QMargins(14, 12, 14, 12));
    m_livePreview->setObjectName(QStringLiteral("processing-draft-preview"));
    boxColumn->addWidget(m_livePreview);
    column->addWidget(box);
    return area;
}

// Makes one button per action the view offers, in the view's order. Each tap copies its action and
// goes through a weak pointer to _runAction(), and does nothing once the screen is closed.
QWidget *AiProcessingScreen::_buildFoot(const AiProcessingView &shown)
{
    QWidget *foot = nullptr;
    QVBoxLayout *column = processingSection(foot, QStringLiteral("processing-foot"), 8, QMargins(20, 10, 20, 0));
    QPointer<AiProcessingScreen> self(this);
    for (const AiProcessingFootAction &action : shown.actions) {
        const AiProcessingAction which = action.action;
        const auto run = [self, which] {
            if (self && self->_isShown())
                self->_runAction(which);
        };
        QWidget *button = nullptr;
        if (action.primary) {
            // A disabled retry is taken for one that is running and is drawn busy; other disabled
            // actions are only disabled.
            const bool busy = !action.enabled
                && (which == AiProcessingAction::retry || which == AiProcessingAction::retryStream);
            button = new ui::phone::PrimaryButton(action.label, run, std::nullopt, action.enabled, busy);
        } else {
            auto *secondary = new ui::phone::SecondaryButton(action.label, run);
            secondary->pressable()->setTapEnabled(action.enabled);
            button = secondary;
        }
        button->setObjectName(action.primary ? QStringLiteral("processing-primary")
                                             : QStringLiteral("processing-secondary"));
        column->addWidget(button);
    }
    return foot;
}

// Starts the flow behind a button and returns at once, as a tap cannot wait for a coroutine.
// Opening the draft or the options needs a row and does nothing before one has come. The row is
// passed by value, so a newer one arriving meanwhile does not change a flow under way.
void AiProcessingScreen::_runAction(AiProcessingAction action)
{
    switch (action) {
    case AiProcessingAction::retryStream:
        launchDetached(_retryStream(), QStringLiteral("Recording status reload"));
        return;
    case AiProcessingAction::writeManually:
        launchDetached(_writeManually(), QStringLiteral("Recording manual entry"));
        return;
    case AiProcessingAction::goHome:
        _goHome();
        return;
    case AiProcessingAction::retry:
        launchDetached(_retry(), QStringLiteral("Recording retry"));
        return;
    case AiProcessingAction::openDraft:
        if (_row)
            launchDetached(_openDraft(*_row), QStringLiteral("Recording draft"));
        return;
    case AiProcessingAction::openOptions:
        if (_row)
            launchDetached(_openOptions(*_row), QStringLiteral("Recording options"));
        return;
    }
}

// Closes this screen together with the others above the first. The pipeline is told nothing, so
// going home asks for no cancelling of the recording.
void AiProcessingScreen::_goHome()
{
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->popUntilFirst();
}

// Takes over `screen`: the navigator owns it after replace(), and without a navigator it is
// deleted here. The task from replace() completes only when the new screen is closed, by which
// time this one has left the stack, so it is launched and not awaited.
void AiProcessingScreen::_replaceScreen(QWidget *screen, const QString &what)
{
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator) {
        delete screen;
        return;
    }
    launchDetached(processingAwait(navigator->replace(screen)), what);
}

// --- actions ---------------------------------------------------------------------------------

QCoro::Task<QList<SttReviewSegment>> AiProcessingScreen::_uncertainSegments(MobileStore *store,
                                                                             RecordingOutboxRow row,
                                                                             std::optional<SttTranscript> transcript)
{
    // Voice memos and transcripts that are missing or not enrolled have nothing to review, which
    // also spares loading the catalogue. The store is used only before the first wait; after it
    // the coroutine works on what it holds itself.
    if (row.recordKind == QStringLiteral("voice_memo") || !transcript || !transcript->enrolled())
        co_return QList<SttReviewSegment>();
    std::optional<CatalogConfig> catalog;
    try {
        std::unique_ptr<M2Repository> repository = store ? store->m2Repository() : nullptr;
        if (repository) {
            auto loading = repository->loadCatalogConfig(false);
            catalog = co_await std::move(loading);
        }
    } catch (...) {
        // The review is an extra: a catalogue that fails to load is logged, and the options open
        // without segments.
        logHandledError(QStringLiteral("Recording uncertain segments"), std::current_exception(), QString());
        co_return QList<SttReviewSegment>();
    }
    // Without a repository the catalogue is still empty here, and the limit passed on is 0.
    co_return transcript->uncertainForReview(uncertainReviewMaxOf(catalog));
}

// Asks for the draft options in two stages: it loads the uncertain segments while the view shows
// the preparing state, then opens the panel and waits for it to end. _optionsOpen is set before
// the first wait, so repeated rows and taps return at the top. Each way out after that resets it
// while the screen exists, or the panel could not be opened again.
QCoro::Task<> AiProcessingScreen::_openOptions(RecordingOutboxRow row)
{
    if (_optionsOpen)
        co_return;
    MobileStore *store = PhoneContext::storeOf(this);
    if (!store || !_isShown())
        co_return;
    _optionsOpen = true;
    _preparingOptions = true;
    _refresh();

    QPointer<AiProcessingScreen> self(this);
    std::exception_ptr failure;
    try {
        std::optional<SttTranscript> transcript;
        if (row.transcript)
            transcript = SttTranscript::tryParse(*row.transcript);
        auto loading = _uncertainSegments(store, row, transcript);
        const QList<SttReviewSegment> uncertain = co_await std::move(loading);
        // The screen may be deleted during the wait, so self is tested before a member is touched.
        // A closed screen gets no panel.
        if (!self || !self->_isShown()) {
            if (self)
                self->_optionsOpen = false;
            co_return;
        }
        _preparingOptions = false;
        _refresh();

        AiDraftOptionsSettings settings;
        settings.suggestedCounselKind = suggestedKindOf(row.counselKind);
        settings.requireCounselKind = true;
        settings.uncertainSegments = uncertain;
        settings.transcript = transcript;
        settings.submittingLabel = QStringLiteral("옵션 저장 중");
        // The submit callback gets its own weak copy of the pipeline, so that it need not reach
        // through the screen for it.
        QPointer<RecordingPipelineCoordinator> pipeline = _pipeline;
        settings.onSubmit = [self, pipeline, row](AiDraftOptions options) {
            return processingConfirmOptions(self, pipeline, row, std::move(options));
        };
        auto asking = showAiDraftOptions(this, store->formats(), store->defaultFormat(),
                                         row.topics.value_or(QStringList()), std::move(settings));
        co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->_optionsOpen = false;
        // Still set only when something failed before the panel was reached; clearing it takes the
        // preparing state off the view.
        if (self->_preparingOptions && self->_isShown()) {
            self->_preparingOptions = false;
            self->_refresh();
        }
    }
    // Rethrown only after the flags are restored, so a failed attempt does not block the next one.
    if (failure)
        std::rethrow_exception(failure);
}

// Leads a finished recording to its record. The store is refreshed first so that the lookup sees
// the latest records, and the record's status then decides: draft_ready goes to the review, failed
// or confirmed to the record's detail, and another status is treated as a draft still pending.
// _openingDraft stays set once a replacement is under way, so a further row cannot open a second
// screen; the paths that keep this screen open clear it.
QCoro::Task<> AiProcessingScreen::_openDraft(RecordingOutboxRow row)
{
    if (_openingDraft || !row.sessionId || row.sessionId->isEmpty())
        co_return;
    MobileStore *store = PhoneContext::storeOf(this);
    if (!store || !_isShown())
        co_return;
    _openingDraft = true;

    QPointer<AiProcessingScreen> self(this);
    std::exception_ptr failure;
    try {
        auto refreshing = store->refresh();
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the screen is closed, a failed refresh is dropped along with the rest of the flow.
    if (!self || !self->_isShown())
        co_return;
    // Cleared before the throw, so that the next row or a tap can try again.
    if (failure) {
        _openingDraft = false;
        std::rethrow_exception(failure);
    }
    const CounselRecordPtr record = store->recordForId(*row.sessionId);
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!record) {
        _openingDraft = false;
        if (navigator)
            navigator->showSnack({draftMissingMessage});
        co_return;
    }
    const PhoneContext *context = PhoneContext::of(this);
    const PhoneRoutes *routes = context ? context->routes : nullptr;
    // The review takes this screen's place instead of covering it, so going back from it does not
    // return to the processing.
    if (record->status() == QStringLiteral("draft_ready") && routes && routes->draftReview) {
        if (context->haptics)
            context->haptics->mediumImpact();
        _replaceScreen(routes->draftReview({record, true}), QStringLiteral("Recording draft review"));
        co_return;
    }
    if ((record->status() == QStringLiteral("failed") || record->status() == QStringLiteral("confirmed")) && routes
        && routes->counselRecordDetail) {
        _replaceScreen(routes->counselRecordDetail({record, record->recordId()}),
                       QStringLiteral("Recording record detail"));
        co_return;
    }
    // Also reached when the status fits but the routes hold no factory for it. The flag is
    // released before the wait, so that a row brought by the reconcile can open the draft itself;
    // in that case the check below finds this screen closed and no snack is shown.
    _openingDraft = false;
    if (_pipeline) {
        QPointer<RecordingPipelineCoordinator> pipeline = _pipeline;
        auto reconciling = pipeline->reconcile(row.id);
        co_await std::move(reconciling);
    }
    if (!self || !self->_isShown())
        co_return;
    if (PhoneNavigator *shownOn = PhoneNavigator::of(this))
        shownOn->showSnack({draftPendingMessage});
}

// Runs the pipeline's retry under _retryAction, whose busy state the view reads. The callback
// copies the pipeline and the id and so works without the screen. The new state is not read here:
// it comes back through the watch.
QCoro::Task<> AiProcessingScreen::_retry()
{
    if (!_pipeline)
        co_return;
    QPointer<RecordingPipelineCoordinator> pipeline = _pipeline;
    const QString id = m_recordingId;
    auto running = _retryAction.run(
        this, [pipeline, id]() { return processingRetry(pipeline, id); },
        [](std::exception_ptr) { return std::optional<QString>(retryFailedMessage); });
    co_await std::move(running);
}

// Shares _retryAction with _retry(), so the view has one busy state for both.
QCoro::Task<> AiProcessingScreen::_retryStream()
{
    if (!_pipeline)
        co_return;
    QPointer<AiProcessingScreen> self(this);
    auto running = _retryAction.run(
        this,
        [self]() -> QCoro::Task<> {
            if (!self || !self->_isShown())
                co_return;
            // The error goes first, then a new watch is set up, and the reconcile comes last: the
            // watch has to stand before it for the changed rows to arrive here.
            self->_streamError.reset();
            self->_refresh();
            self->_subscribe();
            QPointer<RecordingPipelineCoordinator> pipeline = self->_pipeline;
            const QString id = self->m_recordingId;
            if (!pipeline)
                throw StateException(QStringLiteral("Recording pipeline unavailable"));
            auto reconciling = pipeline->reconcile(id);
            co_await std::move(reconciling);
        },
        [](std::exception_ptr) { return std::optional<QString>(reloadFailedMessage); });
    co_await std::move(running);
}

// Turns to typing the record by hand, with the text entry filled in from the pipeline's seed. A
// seed that fails and an entry that cannot be opened end in the same snack, which offers the whole
// flow again.
QCoro::Task<> AiProcessingScreen::_writeManually()
{
    if (!_pipeline)
        co_return;
    QPointer<AiProcessingScreen> self(this);
    QPointer<RecordingPipelineCoordinator> pipeline = _pipeline;
    const QString id = m_recordingId;
    std::exception_ptr failure;
    std::optional<RecordingManualEntrySeed> seed;
    try {
        auto seeding = pipeline->manualEntrySeed(id);
        seed = co_await std::move(seeding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_isShown())
        co_return;
    if (!failure) {
        try {
            const PhoneContext *context = PhoneContext::of(this);
            if (!context || !context->routes || !context->routes->textEntry || !PhoneNavigator::of(this))
                throw StateException(QStringLiteral("Text entry unavailable"));
            TextEntryArgs args;
            // Without a failure the seed has been assigned, so it is read without a test.
            args.studentId = seed->studentId;
            args.occurredAt = seed->occurredAt;
            args.scheduleId = seed->scheduleId;
            args.sessionId = textRecoverySessionId(id);
            args.studentFixed = true;
            // onSaved runs after this screen has been replaced, so it captures the pipeline and
            // the store weakly and the id by value, and not the screen.
            QPointer<MobileStore> store(PhoneContext::storeOf(this));
            args.onSaved = [pipeline, store, id](CounselRecordPtr) {
                return processingResolveManualEntry(pipeline, store, id);
            };
            _replaceScreen(context->routes->textEntry(args), QStringLiteral("Recording text entry"));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Reached only with a failure, as a successful opening has returned above.
    logHandledError(QStringLiteral("Recording manual entry"), failure, QString());
    if (PhoneNavigator *navigator = PhoneNavigator::of(this)) {
        navigator->showErrorSnack(manualEntryFailedMessage, [self] {
            if (self && self->_isShown())
                launchDetached(self->_writeManually(), QStringLiteral("Recording manual entry"));
        });
    }
}

} // namespace norvash::mobile
