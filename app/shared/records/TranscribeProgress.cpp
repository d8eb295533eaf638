/*
 * Shows a thin progress bar, with an optional label, while a recording is being transcribed, and
 * takes no room otherwise. The widget finds the pipeline through the session coordinator, then the
 * outbox row either from its input or by an asynchronous lookup on the session id. Each change
 * signal from the pipeline leads to _rebuild(), which reads the current state and shows or hides
 * the row. A new pipeline or new inputs discard the row found earlier and start the search again.
 */
#include "shared/records/TranscribeProgress.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "shared/session/SharedSession.h"
#include "ui/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// Steps of the bar, which takes whole numbers: a tenth of a percent each.
constexpr int kBarScale = 1000;

} // namespace

TranscribeProgress::TranscribeProgress(std::optional<QString> outboxRowId, std::optional<QString> sessionId,
                                       bool showLabel, QMargins padding, Clock *clock, QWidget *parent)
    : QWidget(parent)
    , m_inputRowId(std::move(outboxRowId))
    , m_sessionId(std::move(sessionId))
    , m_showLabel(showLabel)
    , m_padding(padding)
    , m_clock(clock ? *clock : Clock::system())
    , m_rowId(m_inputRowId)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_row = new QWidget(this);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_bar = new QProgressBar(m_row);
    m_bar->setObjectName(QStringLiteral("transcribe-progress-bar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    row->addWidget(m_bar, 1);
    m_label = new QLabel(m_row);
    m_label->setObjectName(QStringLiteral("transcribe-progress-label"));
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label);
    outer->addWidget(m_row);
    // _rebuild() reads this hidden flag as its record of whether the bar is showing, so the row
    // must start hidden, with the outer margins at zero.
    m_row->hide();
    // Comes last because it can lead to _rebuild(), which needs the row, bar and label.
    _findPipeline();
}

TranscribeProgress::~TranscribeProgress()
{
    // QObject would drop the connection only in its own destructor, after this class's members are
    // gone.
    QObject::disconnect(m_pipelineChanged);
}

QString TranscribeProgress::percentText(double fraction)
{
    // Rounds to whole percent: 0.456 gives "46%".
    return QString::number(qint64(std::round(fraction * 100))) + u'%';
}

bool TranscribeProgress::isBarShown() const
{
    // Asks for the row's own flag, not isVisible(), so the answer holds even while the surrounding
    // window is not on screen.
    return !m_row->isHidden();
}

QString TranscribeProgress::label() const
{
    return m_label->isHidden() ? QString() : m_label->text();
}

void TranscribeProgress::setInputs(std::optional<QString> outboxRowId, std::optional<QString> sessionId)
{
    // Repeating the same inputs must not throw away a row already found or restart the wait
    // between lookups.
    if (outboxRowId == m_inputRowId && sessionId == m_sessionId)
        return;
    m_inputRowId = std::move(outboxRowId);
    m_sessionId = std::move(sessionId);
    m_rowId = m_inputRowId;
    // If a lookup for the old session is still running, _lookup() declines to start another. With
    // the time cleared, the first pipeline change after it ends can search at once.
    m_lastLookupMs.reset();
    _lookup();
    _rebuild();
}

bool TranscribeProgress::event(QEvent *event)
{
    // A widget built without a parent cannot reach the screen tree yet, so the search is repeated
    // when it is placed or shown.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _findPipeline();
    return QWidget::event(event);
}

// The coordinator of the screen tree and its scope's pipeline; any change of
// either restarts the search.
void TranscribeProgress::_findPipeline()
{
    SessionCoordinator *coordinator = m_session.follow(this, [this] { _findPipeline(); });
    RecordingPipelineCoordinator *pipeline = nullptr;
    if (coordinator && coordinator->scope() && coordinator->scope()->resources())
        pipeline = coordinator->scope()->resources()->pipeline.get();
    // The same pipeline, still alive (or none again): nothing to restart.
    if (pipeline == m_pipelineFollowed && (!pipeline || m_pipeline))
        return;
    _follow(pipeline);
}

void TranscribeProgress::_follow(RecordingPipelineCoordinator *pipeline)
{
    // Signals of the former pipeline must stop before its successor is stored.
    QObject::disconnect(m_pipelineChanged);
    m_pipelineChanged = {};
    m_pipeline = pipeline;
    // The plain address serves comparison only. Together with m_pipeline, which tells whether the
    // object still lives, it lets _findPipeline() notice a new pipeline created at an old address.
    m_pipelineFollowed = pipeline;
    if (pipeline)
        m_pipelineChanged = connect(pipeline, &RecordingPipelineCoordinator::changed, this, [this] { _onPipeline(); });
    m_rowId = m_inputRowId;
    m_lastLookupMs.reset();
    _lookup();
    _rebuild();
}

void TranscribeProgress::_lookup()
{
    // A search needs a pipeline and a session id, and is pointless once the row is known. One runs
    // at a time.
    if (m_rowId || !m_pipeline || !m_sessionId || m_lookupRunning)
        return;
    // Set before the launch, because the task clears it and may finish before launchDetached()
    // returns. The time noted is that of the start, so the interval runs from start to start.
    m_lookupRunning = true;
    m_lastLookupMs = m_clock.nowMs();
    launchDetached(_lookupTask(QPointer<TranscribeProgress>(this), m_pipeline, *m_sessionId),
                   QStringLiteral("transcription progress lookup"));
}

// The widget or the pipeline may be destroyed while the query is awaited. The task therefore holds
// guarded pointers and its own copy of the session id, and touches no member before checking that
// the widget is still there.
QCoro::Task<> TranscribeProgress::_lookupTask(QPointer<TranscribeProgress> self,
                                              QPointer<RecordingPipelineCoordinator> pipeline, QString sessionId)
{
    std::optional<QString> found;
    try {
        if (pipeline) {
            auto query = pipeline->forSession(sessionId);
            const std::optional<RecordingOutboxRow> row = co_await query;
            if (row)
                found = row->id;
        }
    } catch (...) {
        // The bar simply stays hidden.
    }
    if (!self)
        co_return;
    // Cleared for failed and outdated results too; otherwise no later lookup could start.
    self->m_lookupRunning = false;
    // A row of another session or of a pipeline left meanwhile does not count.
    if (found && self->m_sessionId == sessionId && self->m_pipeline == pipeline && pipeline) {
        self->m_rowId = found;
        self->_rebuild();
    }
}

void TranscribeProgress::_onPipeline()
{
    // Change signals can come often, so an unsuccessful search is repeated only after
    // lookupInterval has passed. A known row needs no search, just the redraw.
    if (!m_rowId && (!m_lastLookupMs || m_clock.nowMs() - *m_lastLookupMs >= lookupInterval.count()))
        _lookup();
    _rebuild();
}

void TranscribeProgress::_rebuild()
{
    const bool transcribing = m_pipeline && m_rowId && m_pipeline->isTranscribing(*m_rowId);
    if (!transcribing) {
        m_fraction.reset();
        if (!m_row->isHidden()) {
            m_row->hide();
            // The padding goes along with the row, so the idle widget leaves no gap in the layout.
            layout()->setContentsMargins(0, 0, 0, 0);
        }
        return;
    }
    m_fraction = m_pipeline->transcriptionProgress(*m_rowId);
    if (m_fraction) {
        m_bar->setRange(0, kBarScale);
        // Clamping keeps the value within the bar's range: 0.4567 gives 457 of 1000, and 1.2 would
        // give 1000.
        m_bar->setValue(int(std::round(std::clamp(*m_fraction, 0.0, 1.0) * kBarScale)));
    } else {
        // A range of nothing makes the bar run without end.
        m_bar->setRange(0, 0);
    }
    // With the label wanted, the words show even before a fraction is known. Without it, the
    // percentage stands alone, and an unknown fraction leaves the text empty and the label hidden.
    QString text;
    if (m_showLabel)
        text = m_fraction ? QStringLiteral("글로 바꾸는 중 ") + percentText(*m_fraction) : QStringLiteral("글로 바꾸는 중");
    else if (m_fraction)
        text = percentText(*m_fraction);
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
    const TextStyle style = appText(this).caption();
    m_label->setFont(style.toFont());
    // Margins and visibility change only on the step from hidden to shown, which spares the layout
    // on each progress update.
    if (m_row->isHidden()) {
        layout()->setContentsMargins(m_padding);
        m_row->show();
    }
}

} // namespace norvash
