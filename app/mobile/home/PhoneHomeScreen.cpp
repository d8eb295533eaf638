/*
 * Draws the phone's home from the account store, the recording pipeline and a memo query, and
 * starts, stops and imports recordings. The first show connects the store and coordinator signals;
 * after that a change asks for a rebuild through _refresh, and _rebuild replaces the header and
 * the four body sections from the current members. Recording actions run through _action, whose
 * busy state disables the buttons, and end in _carryOn, which opens the recording's next step. The
 * coroutines can outlive the screen, so they hold it through QPointer and check it again after
 * waiting.
 */
#include "mobile/home/PhoneHomeScreen.h"

#include "account/outbox/RecordingOutboxWatch.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/SessionCoordinator.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "core/Text.h"
#include "mobile/record/ObservationMemoScreen.h"
#include "domain/RecordLabels.h"
#include "domain/SchoolYear.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/services/WavFileAudioInput.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/record/RecordingRecovery.h"
#include "mobile/records/RecordDetailScreen.h"
#include "mobile/state/MobileStore.h"
#include "platform/OpenFileDialog.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace norvash::mobile {

namespace {

// Counts rows shown, not records looked at, while the memo limit below goes into the query itself.
constexpr int kHomeRecentRecords = 20;
constexpr int kHomeRecentMemos = 3;

QWidget *homeText(const QString &text, TextRole role, const QString &name)
{
    auto *label = new KoreanWordText(text, role);
    label->setObjectName(name);
    return label;
}

// Turns a failed recorder action into the text shown to the user. The exception is thrown again so
// that its type can be told: a PhoneRecorderException brings its own message, and anything else
// goes to friendlyErrorMessage with a general recording sentence.
std::optional<QString> homeRecorderMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PhoneRecorderException &failure) {
        return failure.message();
    } catch (...) {
    }
    return friendlyErrorMessage(error, QStringLiteral("녹음을 처리하지 못했어요."));
}

// A state text that cannot be parsed counts as processing and so turns violet, in step with
// pendingStateLabel, which calls it "처리 중". A new state needs a look at both switches, since their
// defaults take it in silently.
ui::phone::BadgeTone homePendingTone(const QString &state)
{
    switch (RecordingOutboxStateWire::tryParse(state).value_or(RecordingOutboxState::processing)) {
    case RecordingOutboxState::failed:
        return ui::phone::BadgeTone::red;
    case RecordingOutboxState::captured:
    case RecordingOutboxState::optionsPending:
        return ui::phone::BadgeTone::apricot;
    default:
        return ui::phone::BadgeTone::violet;
    }
}

// A tappable row: a title, a muted line under it and an optional badge.
QWidget *homeRow(const QString &name, const QString &title, const QString &subtitle, QWidget *badge,
                 std::function<void()> onTap)
{
    // The row is nested as face, card and pressable, so the whole card takes the tap. The texts
    // have the stretch factor 1 and get the width left by the badge and the chevron, where long
    // titles are elided; a null badge simply leaves its place out.
    auto *face = new QWidget;
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ElidedText(title, TextRole::itemTitle));
    texts->addWidget(new ElidedText(subtitle, TextRole::caption));
    row->addLayout(texts, 1);
    if (badge)
        row->addWidget(badge, 0, Qt::AlignVCenter);
    row->addWidget(new KitIconView(KitIcon::chevronRight, 18, QColor::fromRgba(tokens::hint)), 0, Qt::AlignVCenter);
    auto *card = new ui::phone::DCard(face, QMargins(0, 0, 0, 0), tokens::white, tokens::border);
    auto *pressable = new Pressable(card, std::move(onTap), 0.98, true);
    pressable->setObjectName(name);
    pressable->setAccessibleName(title);
    return pressable;
}

} // namespace

PhoneHomeScreen::Options PhoneHomeScreen::optionsFromEnvironment()
{
    Options options;
    const QString file = qEnvironmentVariable("NORVASH_PHONE_AUDIO_FILE");
    if (!file.isEmpty()) {
        // The path is captured by value, because the factory is kept in the options and called
        // long after this function has returned.
        options.audioInput = [file]() -> std::unique_ptr<PhoneAudioInput> {
            // At the end of the file the recording ends, as it does when a
            // microphone goes away, instead of recording on in silence.
            return std::make_unique<WavFileAudioInput>(file, WavFileAudioInput::Options{3200, 100, true});
        };
        // With a file as the source the answer is always yes, so the start button appears even on
        // a machine without an input device.
        options.hasMicrophone = [] { return true; };
        return options;
    }
    // This is a function and not a stored answer, so each rebuild asks for the devices anew.
    // audioInput stays unset on this path.
    options.hasMicrophone = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    return options;
}

PhoneHomeScreen::PhoneHomeScreen(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , _action([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("phone-home"));
    paintPhoneScreen(this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new QWidget;
    m_column->addWidget(m_header);
    QScrollArea *scroll = phoneScrollArea(QStringLiteral("home-scroll"), m_body, QMargins(20, 8, 20, 20), 16);
    // Empty widgets mark the places and the order of the sections until _rebuild swaps them for
    // real ones. The header sits in m_column outside the scroll area, so it stays put while the
    // body scrolls.
    m_capture = new QWidget;
    m_pendingSection = new QWidget;
    m_records = new QWidget;
    m_memoSection = new QWidget;
    m_body->addWidget(m_capture);
    m_body->addWidget(m_pendingSection);
    m_body->addWidget(m_records);
    m_body->addWidget(m_memoSection);
    m_body->addStretch(1);
    m_column->addWidget(scroll, 1);

    // Four refreshes a second keep the elapsed label within about a quarter of a second of the
    // sound. _rebuild starts and stops this timer.
    m_ticker.setInterval(250);
    connect(&m_ticker, &QTimer::timeout, this, [this] { _refresh(); });
}

PhoneHomeScreen::~PhoneHomeScreen()
{
    // The watch ends while the members its handler uses, such as m_pending and m_recorder, still
    // exist.
    m_watch.reset();
}

const PhoneContext *PhoneHomeScreen::_context() const
{
    return PhoneContext::of(this);
}

RecordingPipelineCoordinator *PhoneHomeScreen::_pipeline() const
{
    return PhoneContext::pipelineOf(this);
}

QString PhoneHomeScreen::pendingStateLabel(const QString &state)
{
    // An unknown state falls back to processing instead of failing, so a row with a state this
    // code does not know still gets a label.
    switch (RecordingOutboxStateWire::tryParse(state).value_or(RecordingOutboxState::processing)) {
    case RecordingOutboxState::capturing:
        return QStringLiteral("녹음 중");
    case RecordingOutboxState::captured:
        return QStringLiteral("학생 선택 필요");
    case RecordingOutboxState::optionsPending:
        return QStringLiteral("옵션 확인");
    case RecordingOutboxState::failed:
        return QStringLiteral("재시도 필요");
    default:
        return QStringLiteral("처리 중");
    }
}

QString PhoneHomeScreen::elapsedLabel(qint64 seconds)
{
    // Both parts are padded to two digits and minutes do not roll over into hours: 75 seconds give
    // "01:15", 3600 give "60:00" and 6000 give "100:00".
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- opening and rebuilding -------------------------------------------------------------------

void PhoneHomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The signals must be connected once, while a widget can be shown many times; later shows just
    // refresh. m_opened is set before _open because _refresh does nothing without it, and _open
    // can already reach _refresh through _queryMemos.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
    _refresh();
}

void PhoneHomeScreen::_open()
{
    if (const PhoneContext *context = _context()) {
        if (context->store) {
            connect(context->store, &MobileStore::changed, this, &PhoneHomeScreen::_refresh);
            // Records are read from the store during a rebuild, but memos come from an
            // asynchronous query, so a store change has to start that query again as well.
            connect(context->store, &MobileStore::changed, this, &PhoneHomeScreen::_queryMemos);
        }
        if (context->coordinator)
            connect(context->coordinator, &SessionCoordinator::changed, this, &PhoneHomeScreen::_refresh);
    }
    _queryMemos();
    // Built directly, so that the first show has its content without waiting for a requested
    // rebuild or for the memos, which join through _refresh once they are read.
    _rebuild();
}

void PhoneHomeScreen::_queryMemos()
{
    const PhoneContext *context = _context();
    std::unique_ptr<RecordQueries> queries = context && context->store ? context->store->recordQueries() : nullptr;
    // The number goes up before the check for a missing query object, so that a read still under
    // way is outdated in that case too. Otherwise its late answer could bring memos back after
    // they were cleared.
    const quint64 generation = ++m_memoGeneration;
    if (!queries) {
        m_memos.clear();
        _refresh();
        return;
    }
    launchDetached(_readMemos(this, generation, std::move(queries)), QStringLiteral("Home memos"));
}

// The coroutine owns the query object, which therefore lives until the read is over, and it
// reaches the screen through self alone, which may become null in the meantime.
QCoro::Task<> PhoneHomeScreen::_readMemos(QPointer<PhoneHomeScreen> self, quint64 generation,
                                          std::unique_ptr<RecordQueries> queries)
{
    QList<RecordQueryItem> memos;
    try {
        auto reading = queries->recentRecords(kHomeRecentMemos, RecordQueries::KindSet{RecordKind::observation});
        memos = co_await std::move(reading);
    } catch (...) {
        // A failed read is logged and leaves the memos shown so far in place; the next store
        // change tries again.
        logHandledError(QStringLiteral("Home memos"), std::current_exception(), QString());
        co_return;
    }
    // An answer that has been overtaken is dropped. If two changes start reads 1 and 2 and read 1
    // finishes last, m_memoGeneration is 2 and the older list does not replace the newer one.
    if (!self || self->m_memoGeneration != generation)
        co_return;
    self->m_memos = std::move(memos);
    self->_refresh();
}

void PhoneHomeScreen::_refresh()
{
    // Before the first show there is nothing to update, since _open builds the sections itself.
    if (m_opened)
        m_rebuild.request();
}

void PhoneHomeScreen::_watchPipeline()
{
    RecordingPipelineCoordinator *pipeline = _pipeline();
    // Called on every rebuild, so it must cost nothing when nothing has changed: it returns if the
    // same pipeline is already watched or there is still none. If watchAll threw earlier, m_watch
    // is null and the next rebuild tries again. Without this return each rowsChanged would lead to
    // a rebuild that makes a new watch.
    if (pipeline == m_watchedPipeline && (m_watch || !pipeline))
        return;
    // The old watch and its rows go together, so recordings of the former pipeline do not stay on
    // the screen while the new one has yet to report.
    m_watch.reset();
    m_pending.clear();
    m_watchedPipeline = pipeline;
    if (!pipeline)
        return;
    try {
        m_watch = pipeline->watchAll();
    } catch (...) {
        logHandledError(QStringLiteral("Home recordings"), std::current_exception(), QString());
        return;
    }
    connect(m_watch.get(), &RecordingOutboxWatch::rowsChanged, this, [this](const QList<RecordingOutboxRow> &rows) {
        QList<RecordingOutboxRow> pending;
        for (const RecordingOutboxRow &row : rows) {
            // An unparsable state gives an empty optional, which equals neither done nor
            // cancelled, so such a row is kept and shown as being processed.
            const std::optional<RecordingOutboxState> state = RecordingOutboxStateWire::tryParse(row.state);
            if (state == RecordingOutboxState::done || state == RecordingOutboxState::cancelled)
                continue;
            // The recording running now is not waiting for anything yet.
            if (m_recorder && m_recorder->recordingId() == row.id)
                continue;
            pending.append(row);
        }
        m_pending = pending;
        _refresh();
    });
}

void PhoneHomeScreen::_rebuild()
{
    // This comes first because it may clear m_pending, which both the pending and the records
    // sections read below.
    _watchPipeline();
    // The timer runs just as long as a recording does. Each tick leads back here through _refresh,
    // so the first rebuild after the recording ends stops it.
    const bool recording = m_recorder && m_recorder->isRecording();
    if (recording && !m_ticker.isActive())
        m_ticker.start();
    else if (!recording)
        m_ticker.stop();
    replacePhoneSection(m_header, _buildHeader(), m_column);
    replacePhoneSection(m_capture, _buildCapture(), m_body);
    replacePhoneSection(m_pendingSection, _buildPending(), m_body);
    replacePhoneSection(m_records, _buildRecords(), m_body);
    replacePhoneSection(m_memoSection, _buildMemos(), m_body);
}

QWidget *PhoneHomeScreen::_buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("home-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 12, 4);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new ElidedText(QStringLiteral("노르바시"), TextRole::screenTitle);
    title->setObjectName(QStringLiteral("home-title"));
    titles->addWidget(title);
    const PhoneContext *context = _context();
    if (context && context->store && !context->store->classTitle().isEmpty()) {
        auto *klass = new ElidedText(context->store->classTitle(), TextRole::caption);
        klass->setObjectName(QStringLiteral("home-class"));
        titles->addWidget(klass);
    }
    row->addLayout(titles, 1);
    // The button's callback holds the screen weakly, as do the callbacks in the other sections,
    // and does nothing once the screen is gone.
    QPointer<PhoneHomeScreen> self(this);
    auto *signOut = new ui::phone::GhostButton(QStringLiteral("로그아웃"), [self] {
        if (self)
            launchDetached(self->_signOut(), QStringLiteral("Phone sign-out"));
    }, tokens::muted, 44, 8);
    signOut->setObjectName(QStringLiteral("home-sign-out"));
    // The button follows the busy state at the time of building; _action asks for a refresh
    // through its callback, and _signOut checks the state once more for itself.
    signOut->pressable()->setTapEnabled(!_action.isBusy());
    row->addWidget(signOut, 0, Qt::AlignTop);
    return header;
}

QWidget *PhoneHomeScreen::_buildCapture()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("home-capture"), 8);
    QPointer<PhoneHomeScreen> self(this);
    const bool busy = _action.isBusy();
    const bool recording = m_recorder && m_recorder->isRecording();
    // Without a hasMicrophone function a microphone is taken to be present.
    const bool microphone = !m_options.hasMicrophone || m_options.hasMicrophone();

    // Recording is tested before the microphone, so the stop button stays within reach even when
    // the device disappears during a recording.
    if (recording) {
        // The time is derived from the sound data received, not from a clock. The division drops
        // fractions: two and a half times bytesPerSecond gives 2, shown as "00:02".
        const qint64 seconds = m_recorder->dataBytes() / PhoneAudioInput::bytesPerSecond;
        auto *elapsed = new ElidedText(QStringLiteral("녹음 중 ") + elapsedLabel(seconds), TextRole::sectionTitle);
        elapsed->setObjectName(QStringLiteral("home-elapsed"));
        elapsed->setAlignment(Qt::AlignHCenter);
        column->addWidget(elapsed);
        auto *stop = new ui::phone::PrimaryButton(QStringLiteral("녹음 끝내기"), [self] {
            if (self)
                launchDetached(self->_stopRecording(), QStringLiteral("Phone recording stop"));
        }, std::nullopt, !busy, busy);
        stop->setObjectName(QStringLiteral("home-record-stop"));
        column->addWidget(stop);
    } else if (microphone) {
        auto *start = new ui::phone::PrimaryButton(QStringLiteral("녹음 시작"), [self] {
            if (self)
                launchDetached(self->_startRecording(), QStringLiteral("Phone recording start"));
        }, std::nullopt, !busy, busy);
        start->setObjectName(QStringLiteral("home-record-start"));
        column->addWidget(start);
    } else {
        column->addWidget(homeText(QStringLiteral("이 기기에는 마이크가 없어요. 녹음 파일을 가져와 정리할 수 있어요."),
                                   TextRole::bodyMuted, QStringLiteral("home-no-microphone")));
        auto *import = new ui::phone::PrimaryButton(QStringLiteral("파일 가져오기"), [self] {
            if (self)
                launchDetached(self->_importFile(), QStringLiteral("Phone recording import"));
        }, std::nullopt, !busy, busy);
        import->setObjectName(QStringLiteral("home-import"));
        column->addWidget(import);
    }

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *typed = new ui::phone::SecondaryButton(QStringLiteral("글로 상담 입력"), [self] {
        if (self)
            self->_openTextEntry();
    });
    typed->setObjectName(QStringLiteral("home-text-entry"));
    // Text entry and memo take no taps while a recording runs; the rows further down still do.
    typed->pressable()->setTapEnabled(!recording);
    row->addWidget(typed, 1);
    auto *memo = new ui::phone::SecondaryButton(QStringLiteral("메모 쓰기"), [self] {
        if (self)
            self->_openMemo();
    });
    memo->setObjectName(QStringLiteral("home-memo"));
    memo->pressable()->setTapEnabled(!recording);
    row->addWidget(memo, 1);
    column->addLayout(row);
    return section;
}

QWidget *PhoneHomeScreen::_buildPending()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("home-pending"), 8);
    // An empty section is still returned, only hidden, because the next rebuild needs a widget in
    // this place to replace.
    section->setVisible(!m_pending.isEmpty());
    if (m_pending.isEmpty())
        return section;
    column->addWidget(homeText(QStringLiteral("처리할 녹음"), TextRole::sectionTitle, QStringLiteral("home-pending-title")));
    QPointer<PhoneHomeScreen> self(this);
    const PhoneContext *context = _context();
    for (const RecordingOutboxRow &row : m_pending) {
        // The callback takes a copy of the id, as the row belongs to m_pending, which the watch
        // replaces whenever the rows change.
        const QString id = row.id;
        QString subtitle = recordWhenLabel(row.createdAt);
        // The length is added only when it is known and above zero, so 75 seconds append " ·
        // 01:15" and a missing one leaves the date alone.
        if (row.originalDurationSeconds && *row.originalDurationSeconds > 0)
            subtitle += QStringLiteral(" · ") + elapsedLabel(*row.originalDurationSeconds);
        // Whose recording it is, as the records below name theirs.
        const std::optional<Student> student =
            context && context->store ? context->store->studentForId(row.studentId) : std::nullopt;
        const QString title = (student ? student->name : QStringLiteral("학생 미지정")) + QStringLiteral(" · 녹음");
        auto *badge = new ui::phone::DBadge(pendingStateLabel(row.state), homePendingTone(row.state));
        column->addWidget(homeRow(QStringLiteral("home-pending-") + id, title, subtitle, badge, [self, id] {
            if (self)
                self->_openPending(id);
        }));
    }
    return section;
}

QWidget *PhoneHomeScreen::_buildRecords()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("home-records"), 8);
    column->addWidget(homeText(QStringLiteral("상담 기록"), TextRole::sectionTitle, QStringLiteral("home-records-title")));
    const PhoneContext *context = _context();
    const QList<CounselRecordPtr> records = context && context->store ? context->store->records()
                                                                      : QList<CounselRecordPtr>();
    if (records.isEmpty()) {
        column->addWidget(homeText(QStringLiteral("아직 상담 기록이 없어요."), TextRole::bodyMuted,
                                   QStringLiteral("home-records-empty")));
        return section;
    }
    // A recording still on its way shows once, above, with its own state.
    QSet<QString> inProgress;
    // Only rows that already have a session id can be matched with a record; the others hide
    // nothing.
    for (const RecordingOutboxRow &row : m_pending)
        if (row.sessionId)
            inProgress.insert(*row.sessionId);
    QPointer<PhoneHomeScreen> self(this);
    int shown = 0;
    // The limit applies to rows shown, so skipped records do not use it up: if 3 of the first 23
    // records are in progress, the loop goes on to the 23rd and still shows 20.
    for (qsizetype i = 0; i < records.size() && shown < kHomeRecentRecords; ++i) {
        const CounselRecordPtr &record = records.at(i);
        const QString id = record->id();
        if (inProgress.contains(id))
            continue;
        ++shown;
        const RecordDetailScreen::StatusBadge status = RecordDetailScreen::_statusBadge(*record);
        auto *badge = new ui::phone::DBadge(status.text, status.tone);
        const QString className = expandedClassName(record->classLabel());
        // Without a class name the title is the student's name alone, with no separator left
        // hanging.
        const QString title = className.isEmpty() ? record->studentName()
                                                  : QStringLiteral("%1 · %2").arg(record->studentName(), className);
        column->addWidget(homeRow(QStringLiteral("home-record-") + id, title,
                                  recordWhenLabel(record->occurredAt()) + QStringLiteral(" · ") + record->sourceLabel(),
                                  badge, [self, id] {
                                      if (self)
                                          self->_openRecord(id);
                                  }));
    }
    // Reached with no rows when each record is still in progress above; the same text as for an
    // empty store then stands under the heading.
    if (shown == 0)
        column->addWidget(homeText(QStringLiteral("아직 상담 기록이 없어요."), TextRole::bodyMuted,
                                   QStringLiteral("home-records-empty")));
    return section;
}

QWidget *PhoneHomeScreen::_buildMemos()
{
    QWidget *section = nullptr;
    QVBoxLayout *column = phoneScreenSection(section, QStringLiteral("home-memos"), 8);
    section->setVisible(!m_memos.isEmpty());
    if (m_memos.isEmpty())
        return section;
    column->addWidget(homeText(QStringLiteral("최근 메모"), TextRole::sectionTitle, QStringLiteral("home-memos-title")));
    QPointer<PhoneHomeScreen> self(this);
    for (const RecordQueryItem &memo : std::as_const(m_memos)) {
        const QString id = memo.id;
        // The memo's first line, and whom it concerns.
        const QString body = text::trim(memo.body.value_or(QString()));
        // Only the first line becomes the title, so "첫 줄" stands for a memo of "첫 줄" and "둘째 줄" on
        // two lines. A missing body or one that is empty after trimming gets the substitute text.
        const QString title = body.isEmpty() ? QStringLiteral("(내용 없음)") : body.section(QLatin1Char('\n'), 0, 0);
        QString subtitle = recordWhenLabel(memo.occurredAt);
        subtitle += QStringLiteral(" · ")
            + (memo.studentNames.isEmpty() ? QStringLiteral("학생 미지정") : memo.studentNames.join(QStringLiteral(", ")));
        column->addWidget(homeRow(QStringLiteral("home-memo-") + id, title, subtitle, nullptr, [self, id] {
            if (self)
                self->_openCoreRecord(id);
        }));
    }
    return section;
}

// --- recording ---------------------------------------------------------------------------------

PhoneRecorder *PhoneHomeScreen::_recorderForScope()
{
    // Gives the recorder that belongs to the signed-in account, making it when needed. The result
    // is null without a context, a scope or a pipeline, and callers then do nothing.
    const PhoneContext *context = _context();
    if (!context || !context->coordinator || !context->coordinator->scope())
        return nullptr;
    const AccountScope &scope = *context->coordinator->scope();
    RecordingPipelineCoordinator *pipeline = _pipeline();
    if (!pipeline)
        return nullptr;
    // The token's address serves as the identity of the scope, so the same recorder is used again
    // until the account scope changes.
    if (m_recorder && m_recorderScope == scope.token().get())
        return m_recorder.get();
    // Replacing m_recorder would destroy a recorder in the middle of its work. While one from
    // another scope is still recording, no new one is made; _stopRecording uses m_recorder
    // directly and can still end it.
    if (m_recorder && m_recorder->isRecording())
        return nullptr;
    // Pipeline and audio folder are fixed when the recorder is made, which is why a new scope
    // needs a new recorder. The connections below end with the old object, so they are made again
    // each time.
    m_recorder = std::make_unique<PhoneRecorder>(*pipeline, PhoneRecorder::audioFolderFor(scope), m_options.audioInput);
    m_recorderScope = scope.token().get();
    connect(m_recorder.get(), &PhoneRecorder::changed, this, &PhoneHomeScreen::_refresh);
    connect(m_recorder.get(), &PhoneRecorder::stopFailed, this, [this](const QString &message) { _showError(message); });
    // The signal can come from a requested stop as well as from the input ending. m_stopRequested
    // tells them apart: for a requested stop _stopRecording carries on by itself, and doing it
    // here too would open the next step twice.
    connect(m_recorder.get(), &PhoneRecorder::stopped, this, [this](const PhoneRecording &recording) {
        if (m_stopRequested || PhoneNavigator::isClosed(this))
            return;
        // The input ended by itself: the recording so far goes on as if stopped.
        if (PhoneNavigator *navigator = PhoneNavigator::of(this))
            navigator->showSnack({QStringLiteral("소리가 끊겨 녹음을 마쳤어요.")});
        launchDetached(_carryOn(recording.id), QStringLiteral("Phone recording ended"));
    });
    return m_recorder.get();
}

QCoro::Task<> PhoneHomeScreen::_startRecording()
{
    PhoneRecorder *recorder = _recorderForScope();
    // A start during a running recording is ignored, for instance from a second tap before the
    // button has been rebuilt.
    if (!recorder || recorder->isRecording())
        co_return;
    QPointer<PhoneRecorder> guarded(recorder);
    auto running = _action.run(
        this,
        [guarded]() -> QCoro::Task<> {
            if (!guarded)
                co_return;
            auto starting = guarded->start();
            co_await std::move(starting);
        },
        homeRecorderMessage);
    co_await std::move(running);
    _refresh();
}

QCoro::Task<> PhoneHomeScreen::_stopRecording()
{
    if (!m_recorder || !m_recorder->isRecording())
        co_return;
    QPointer<PhoneHomeScreen> self(this);
    QPointer<PhoneRecorder> guarded(m_recorder.get());
    std::optional<PhoneRecording> made;
    // Set before stop() is called, because the stopped signal may arrive while the stop is still
    // being awaited.
    m_stopRequested = true;
    auto running = _action.run(
        this,
        [guarded, &made]() -> QCoro::Task<> {
            // The action writes its result into made, a local of the waiting coroutine, which
            // stays alive until the action has finished.
            if (!guarded)
                co_return;
            auto stopping = guarded->stop();
            made = co_await std::move(stopping);
        },
        homeRecorderMessage);
    const bool stopped = co_await std::move(running);
    // Cleared after a failed stop as well; left set, it would keep a later recording that ends by
    // itself from being carried on.
    if (self)
        self->m_stopRequested = false;
    // The next step needs a successful stop, a finished recording and a screen that still exists
    // and has not been closed; if one is missing, nothing is opened.
    if (!stopped || !made || !self || PhoneNavigator::isClosed(self))
        co_return;
    auto carrying = self->_carryOn(made->id);
    co_await std::move(carrying);
}

QCoro::Task<> PhoneHomeScreen::_importFile()
{
    PhoneRecorder *recorder = _recorderForScope();
    if (!recorder)
        co_return;
    QPointer<PhoneHomeScreen> self(this);
    OpenFileTypeGroup group;
    group.label = QStringLiteral("녹음 파일");
    group.extensions = {QStringLiteral("wav"), QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("aac")};
    auto choosing = OpenFileDialog::current().chooseFiles(false, {group});
    const QList<OpenedFile> files = co_await std::move(choosing);
    // Choosing no file ends the import without a message. The dialog can stay open for long, so
    // the screen is checked again before anything else is done.
    if (files.isEmpty() || !self || PhoneNavigator::isClosed(self))
        co_return;
    QPointer<PhoneRecorder> guarded(recorder);
    const QString path = files.constFirst().path;
    std::optional<PhoneRecording> made;
    auto running = _action.run(
        this,
        [guarded, path, &made]() -> QCoro::Task<> {
            if (!guarded)
                co_return;
            auto importing = guarded->importRecordingFile(path);
            made = co_await std::move(importing);
        },
        homeRecorderMessage);
    const bool imported = co_await std::move(running);
    if (!imported || !made || !self || PhoneNavigator::isClosed(self))
        co_return;
    auto carrying = self->_carryOn(made->id);
    co_await std::move(carrying);
}

// The common last step after a stop, an import, an input that ended by itself and a tap on a
// pending row. The id is taken by value because it must last across the wait, after the caller has
// returned.
QCoro::Task<> PhoneHomeScreen::_carryOn(QString recordingId)
{
    QPointer<PhoneHomeScreen> self(this);
    try {
        auto opening = openRecordingAssignmentOrProcessing(this, recordingId);
        co_await std::move(opening);
    } catch (...) {
        // A failure is logged without a message on the screen, and the refresh below still
        // follows.
        logHandledError(QStringLiteral("Phone recording next step"), std::current_exception(), QString());
    }
    if (self)
        self->_refresh();
}

QCoro::Task<> PhoneHomeScreen::_signOut()
{
    const PhoneContext *context = _context();
    if (!context || !context->coordinator || _action.isBusy())
        co_return;
    QPointer<SessionCoordinator> coordinator(context->coordinator);
    QPointer<PhoneHomeScreen> self(this);
    // As the desktop asks before it signs out.
    auto asking = ui::phone::showDestructiveConfirmation(this, QStringLiteral("이 기기에서 다시 로그인해야 해요."),
                                                         QStringLiteral("로그아웃할까요?"), QStringLiteral("로그아웃"));
    const bool confirmed = co_await std::move(asking);
    // The question may stay open for any length of time, so the screen and the coordinator are
    // both checked again after the answer.
    if (!confirmed || !self || !coordinator || PhoneNavigator::isClosed(self))
        co_return;
    // The sound recorded so far stays, as a recording waiting for its student.
    if (m_recorder && m_recorder->isRecording()) {
        // Keeps the stopped handler from opening the assignment step in the middle of the
        // sign-out. The stop comes before signOut because the recorder works on the pipeline of
        // the account being left.
        m_stopRequested = true;
        try {
            auto stopping = m_recorder->stop();
            co_await std::move(stopping);
        } catch (...) {
            // A failed stop does not hold up the sign-out, which goes on below.
            logHandledError(QStringLiteral("Phone recording stop at sign-out"), std::current_exception(), QString());
        }
        if (self)
            self->m_stopRequested = false;
    }
    // From here on only the coordinator is required: a confirmed sign-out goes through even if the
    // screen has disappeared during the stop.
    if (!coordinator)
        co_return;
    try {
        auto signingOut = coordinator->signOut();
        co_await std::move(signingOut);
    } catch (...) {
        logHandledError(QStringLiteral("Phone sign-out"), std::current_exception(), QString());
        if (self)
            self->_showError(QStringLiteral("로그아웃하지 못했어요. 다시 시도해 주세요."));
    }
}

// --- the other ways in -----------------------------------------------------------------------

void PhoneHomeScreen::_openTextEntry()
{
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    // A missing navigator or route makes the tap do nothing; the other ways in below check the
    // same before they open a screen.
    if (!context || !navigator || !context->routes || !context->routes->textEntry)
        return;
    TextEntryArgs args;
    // The store's clock decides the time, with the system time in its place when there is no
    // store.
    args.occurredAt = context->store ? context->store->clock().now() : QDateTime::currentDateTime();
    // The task is passed as a parameter because parameters are kept in the coroutine's frame,
    // while captures would go with the temporary lambda at the end of this statement. The pushed
    // screen's result is not used.
    launchDetached(
        [](QCoro::Task<PhoneNavigator::Result> pushed) -> QCoro::Task<> { co_await std::move(pushed); }(
            navigator->push(context->routes->textEntry(args))),
        QStringLiteral("Phone text entry"));
}

void PhoneHomeScreen::_openMemo()
{
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!context || !navigator || !context->routes || !context->routes->memoEditor)
        return;
    QPointer<PhoneHomeScreen> self(this);
    // Screen, navigator and task are parameters rather than captures for the same reason as in
    // _openTextEntry. The coroutine waits until the editor closes, by when either of the two may
    // be gone.
    launchDetached(
        [](QPointer<PhoneHomeScreen> self, QPointer<PhoneNavigator> navigator,
           QCoro::Task<std::optional<MemoSaveResult>> pushed) -> QCoro::Task<> {
            const std::optional<MemoSaveResult> saved = co_await std::move(pushed);
            // An editor closed without a result leaves no message.
            if (!saved || !self || !navigator)
                co_return;
            // Said where it can be found again: the newest memos are listed here.
            SnackRequest request;
            request.message = QStringLiteral("메모를 저장했어요.");
            if (saved->recordId) {
                const QString id = *saved->recordId;
                // The snack's retry button serves as the way to the saved memo, under the label
                // "보기". Without a record id the message appears without it.
                request.showRetry = true;
                request.actionLabel = QStringLiteral("보기");
                request.onRetry = [self, id] {
                    if (self)
                        self->_openCoreRecord(id);
                };
            }
            navigator->showSnack(std::move(request));
        }(self, navigator, navigator->pushFor<MemoSaveResult>(context->routes->memoEditor(MemoEditorArgs{}))),
        QStringLiteral("Phone memo"));
}

void PhoneHomeScreen::_openCoreRecord(const QString &recordId)
{
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!context || !navigator || !context->routes || !context->routes->coreRecordDetail)
        return;
    launchDetached(
        [](QCoro::Task<PhoneNavigator::Result> pushed) -> QCoro::Task<> { co_await std::move(pushed); }(
            navigator->push(context->routes->coreRecordDetail(recordId))),
        QStringLiteral("Phone memo detail"));
}

void PhoneHomeScreen::_openPending(const QString &recordingId)
{
    launchDetached(_carryOn(recordingId), QStringLiteral("Phone pending recording"));
}

void PhoneHomeScreen::_openRecord(const QString &sessionId)
{
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!context || !navigator || !context->routes || !context->routes->counselRecordDetail || !context->store)
        return;
    // The record is looked up at the time of the tap, since the row may have been built from an
    // older state of the store. If it is no longer there, nothing opens.
    const CounselRecordPtr record = context->store->recordForId(sessionId);
    if (!record)
        return;
    launchDetached(
        [](QCoro::Task<PhoneNavigator::Result> pushed) -> QCoro::Task<> { co_await std::move(pushed); }(
            navigator->push(context->routes->counselRecordDetail({record, record->recordId()}))),
        QStringLiteral("Phone record detail"));
}

void PhoneHomeScreen::_showError(const QString &message) const
{
    // Without a navigator around the screen there is nowhere to show the message, and it is
    // dropped.
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showErrorSnack(message);
}

} // namespace norvash::mobile
