/*
 * Runs the phone screen on which a teacher turns typed notes into a saved counselling record. One
 * start goes from _summarize, which freezes the input, asks for topics and options and streams the
 * draft, to _persistDraft, which saves it and opens the draft review. _stage and _saveAction
 * together decide what is locked, while _draftFailed and _saveFailed choose which step the main
 * button repeats. Later state changes go through _refresh, which queues a _rebuild of the sections
 * around the two lasting text fields. The first showEvent has to run _open before topic
 * suggestions can be fetched.
 */
#include "mobile/record/TextEntryScreen.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "domain/SchoolYear.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/record/StreamedTextField.h"
#include "shared/ai/TopicSuggestionPrefetcher.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/CircularSpinner.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <any>

namespace norvash::mobile {

namespace {

using ui::phone::BadgeTone;

const QString kNoStudent = QStringLiteral("학생 정보 없음");
const QString kPickStudent = QStringLiteral("학생 선택");

// The back guard's answer: leaving is held back while a run is busy, and a screen that is already
// gone holds nothing back. The pointer is taken by value so that it lives in the coroutine's own
// frame.
QCoro::Task<bool> textEntryMayLeave(QPointer<TextEntryScreen> screen)
{
    co_return !screen || !screen->_busy();
}

// Whether a failure of the topic suggestions stops the start: the service
// refused the AI (403) or asked to slow down (429).
bool textEntryRefusesStart(std::exception_ptr failure)
{
    // Rethrowing is the way to look at the type inside an exception_ptr. Anything other than an
    // ApiException, such as the StateException for a missing client, ends in the empty handler and
    // does not stop the start.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.statusCode() == 403 || error.statusCode() == 429;
    } catch (...) {
    }
    return false;
}

} // namespace

// m_args is declared before _studentId and _date, so it is already filled when they are read from
// it. They are working copies that the pickers change, while m_args keeps the values the screen
// was opened with.
TextEntryScreen::TextEntryScreen(TextEntryArgs args, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , _studentId(m_args.studentId)
    , _date(m_args.occurredAt)
    , _saveAction([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("text-entry-screen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(tokens::white));
    setPalette(palette);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);

    _raw = new QPlainTextEdit;
    _raw->setObjectName(QStringLiteral("text-entry-raw"));
    _raw->setPlaceholderText(QStringLiteral("상담 내용을 편하게 적어 주세요"));
    _raw->setMinimumHeight(220);
    _raw->setTabChangesFocus(true);
    _raw->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // _topicPrefetcher is null until _open has run, so text changes before that are ignored.
    connect(_raw, &QPlainTextEdit::textChanged, this, [this] {
        if (_topicPrefetcher)
            _topicPrefetcher->onTextChanged(_raw->toPlainText());
    });

    _draft = new StreamedTextField;
    _draft->setObjectName(QStringLiteral("text-entry-draft"));
    _draft->setPlaceholderText(QStringLiteral("초안 작성 중…"));

    m_editor = new QWidget;
    m_editor->setObjectName(QStringLiteral("text-entry-editor"));
    m_editorColumn = new QVBoxLayout(m_editor);
    m_editorColumn->setContentsMargins(20, 8, 20, 8);
    m_editorColumn->setSpacing(12);
    m_fields = new QWidget;
    m_editorColumn->addWidget(m_fields);
    m_editorColumn->addWidget(_raw, 1);

    m_draftPage = new QWidget;
    m_draftPage->setObjectName(QStringLiteral("text-entry-draft-page"));
    m_draftColumn = new QVBoxLayout(m_draftPage);
    m_draftColumn->setContentsMargins(20, 4, 20, 8);
    m_draftColumn->setSpacing(10);
    m_draftTop = new QWidget;
    m_draftColumn->addWidget(m_draftTop);
    m_draftColumn->addWidget(_draft, 1);

    m_header = new QWidget;
    m_foot = new QWidget;
    m_column->addWidget(m_header);
    m_column->addWidget(m_editor, 1);
    m_column->addWidget(m_draftPage, 1);
    m_column->addWidget(m_foot);
    m_draftPage->hide();
}

TextEntryScreen::~TextEntryScreen()
{
    // Members are destroyed before the QWidget base deletes the child widgets. Cutting the
    // connection from _raw keeps its textChanged handler from reaching _topicPrefetcher once that
    // is gone.
    _stream.drop();
    if (_topicPrefetcher)
        _topicPrefetcher->dispose();
    disconnect(_raw, nullptr, this, nullptr);
}

bool TextEntryScreen::_busy() const
{
    // Both parts count: _stage covers the wait for topics, options and the stream, and _saveAction
    // covers a save for as long as the controller itself reports it running.
    return _stage != _TextAiStage::idle || _saveAction.isBusy();
}

// --- opening and closing ---------------------------------------------------------------------

void TextEntryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, but opening is done a single time. The flag is set
    // first because _refresh does not queue a rebuild while it is false.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void TextEntryScreen::hideEvent(QHideEvent *event)
{
    // Being hidden is not the same as being closed: a screen that is merely covered keeps its
    // stream running. After a drop, _summarize stops at its check that follows the read.
    QWidget::hideEvent(event);
    // A closed screen gives up its stream at once, not when it is deleted.
    if (PhoneNavigator::isClosed(this))
        _stream.drop();
}

void TextEntryScreen::_open()
{
    // One-time setup that needs the screen to be in place, since context, store and navigator are
    // looked up from the widget. Without a student given, the first one in the store is
    // preselected. This happens before the direct _rebuild, so the first picture already has the
    // label.
    const PhoneContext *context = PhoneContext::of(this);
    MobileStore *store = PhoneContext::storeOf(this);
    if (!_studentId && store && !store->students().isEmpty())
        _studentId = store->students().constFirst().id;
    ApiClient *client = context && context->coordinator ? &context->coordinator->client() : nullptr;
    // The prefetcher may ask long after this method has returned, so it holds a guarded pointer. A
    // client that is gone turns into a StateException, which _summarize treats as a start without
    // suggestions.
    QPointer<ApiClient> guardedClient(client);
    _topicPrefetcher = std::make_unique<TopicSuggestionPrefetcher>(
        [guardedClient](QString text) -> QCoro::Task<AiTopicSuggestion> {
            if (!guardedClient)
                throw StateException(QStringLiteral("ApiClient unavailable"));
            auto asking = guardedClient->suggestTopics(std::move(text));
            AiTopicSuggestion suggestion = co_await std::move(asking);
            co_return suggestion;
        });
    if (PhoneNavigator *navigator = PhoneNavigator::of(this)) {
        QPointer<TextEntryScreen> self(this);
        navigator->setBackGuard(this, [self] { return textEntryMayLeave(self); });
    }
    _rebuild();
    _raw->setFocus();
}

// --- what the screen shows -----------------------------------------------------------------

QString TextEntryScreen::title() const
{
    return _showingDraft ? QStringLiteral("초안 확인") : QStringLiteral("글로 상담 입력");
}

QString TextEntryScreen::studentLabel() const
{
    MobileStore *store = PhoneContext::storeOf(this);
    const std::optional<Student> student = store ? store->studentForId(_studentId) : std::nullopt;
    if (student)
        return student->label();
    // Reached with no student chosen or with an id the store does not know. A fixed student cannot
    // be picked, so the label then states the lack instead of inviting a choice.
    return m_args.studentFixed ? kNoStudent : kPickStudent;
}

QString TextEntryScreen::dateLabel() const
{
    const QDate day = _date.date();
    return QStringLiteral("%1/%2").arg(day.month()).arg(day.day());
}

QString TextEntryScreen::statusText() const
{
    // The failure flags are read before the stage because a failed run has already gone back to
    // idle, and the stage alone would no longer tell that anything went wrong.
    if (_draftFailed)
        return QStringLiteral("초안 작성을 완료하지 못했어요. 아래 버튼으로 다시 시도해 주세요.");
    if (_saveFailed)
        return QStringLiteral("초안은 완성됐지만 저장하지 못했어요. 아래 버튼으로 저장을 다시 시도해 주세요.");
    if (_stage == _TextAiStage::saving)
        return QStringLiteral("초안을 안전하게 준비하고 있어요.");
    if (_stage == _TextAiStage::summarizing && _draft->text().isEmpty())
        return QStringLiteral("AI가 상담 내용을 읽고 생각하고 있어요. 곧 초안이 화면에 써져요.");
    return QStringLiteral("AI가 초안을 작성하고 있어요. 완료될 때까지 편집과 저장은 잠겨요.");
}

QString TextEntryScreen::mainButtonLabel() const
{
    // _saveFailed comes first here and in _onMainButton, so the label names the step that a tap
    // will run.
    if (_saveFailed)
        return QStringLiteral("저장 다시 시도");
    if (_draftFailed)
        return QStringLiteral("다시 정리");
    switch (_stage) {
    case _TextAiStage::idle:
        return QStringLiteral("정리 시작");
    case _TextAiStage::suggesting:
        return QStringLiteral("주제 제안 중");
    case _TextAiStage::summarizing:
        return QStringLiteral("초안 작성 중");
    case _TextAiStage::saving:
        return QStringLiteral("저장 중");
    }
    return QString();
}

bool TextEntryScreen::mainButtonEnabled() const
{
    return !_busy() && _studentId.has_value();
}

void TextEntryScreen::_setStage(_TextAiStage stage)
{
    _stage = stage;
    _refresh();
}

void TextEntryScreen::_refresh()
{
    // The read-only state is set at once and not left to the queued rebuild, so no typing gets in
    // between the change of state and the redraw. The controller's callback also comes through
    // here, so a save that starts or ends has the same effect.
    const bool busy = _busy();
    _raw->setReadOnly(busy);
    _draft->setReadOnly(busy);
    if (m_opened)
        m_rebuild.request();
}

void TextEntryScreen::_replaceSection(QWidget *&section, QWidget *fresh, QVBoxLayout *box, int index, int stretch)
{
    // section refers to the member itself, so the member points to the new widget before the old
    // one is deleted. The new widget goes in at index and pushes the old one to index + 1, from
    // where it is removed, leaving the other positions as they were. index must be the old
    // widget's present position.
    QWidget *old = section;
    section = fresh;
    box->insertWidget(index, fresh, stretch);
    box->removeWidget(old);
    delete old;
}

void TextEntryScreen::_rebuild()
{
    // Only the four light sections are made anew. _raw and _draft sit beside them in the layouts
    // and stay the same widgets, so text, cursor and scroll position survive a rebuild.
    const bool busy = _busy();
    _raw->setReadOnly(busy);
    _draft->setReadOnly(busy);
    _replaceSection(m_header, _buildHeader(), m_column, 0);
    _replaceSection(m_fields, _buildFields(), m_editorColumn, 0);
    _replaceSection(m_draftTop, _buildDraftTop(), m_draftColumn, 0);
    _replaceSection(m_foot, _buildFoot(), m_column, 3);
    m_editor->setVisible(!_showingDraft);
    m_draftPage->setVisible(_showingDraft);
}

QWidget *TextEntryScreen::_buildHeader()
{
    QPointer<TextEntryScreen> self(this);
    auto *header = new ui::phone::ScreenHeader(title(), [self] {
        // Checked at the time of the tap as well as when the header is built, because a run may
        // have begun since then with the rebuild still waiting.
        if (!self || self->_busy())
            return;
        if (PhoneNavigator *navigator = PhoneNavigator::of(self))
            navigator->back();
    });
    header->setObjectName(QStringLiteral("text-entry-header"));
    if (Pressable *back = header->leading(); back && _busy()) {
        back->setTapEnabled(false);
        // Shown faded, so that the teacher sees why it does not answer.
        auto *faded = new QGraphicsOpacityEffect(back);
        faded->setOpacity(0.35);
        back->setGraphicsEffect(faded);
    }
    return header;
}

QWidget *TextEntryScreen::_buildFields()
{
    QWidget *fields = nullptr;
    QVBoxLayout *column = phoneScreenSection(fields, QStringLiteral("text-entry-fields"), 10);
    QPointer<TextEntryScreen> self(this);
    const bool busy = _busy();
    // Makes one tappable row. pick is the member coroutine to start, and name serves both as the
    // object name and as the label of the detached task. The tap handler copies what it needs,
    // since it runs after this method's locals are gone.
    const auto select = [&](const QString &label, const QString &value, const QString &name,
                            QCoro::Task<> (TextEntryScreen::*pick)()) {
        auto *field = new ui::phone::SelectField(label, value, [self, pick, name] {
            if (self)
                launchDetached((self.data()->*pick)(), name);
        });
        field->setObjectName(name);
        field->pressable()->setTapEnabled(!busy);
        column->addWidget(field);
    };

    if (m_args.studentFixed) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("text-entry-student-fixed"));
        row->setFixedHeight(48);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(12);
        auto *label = new ElidedText(QStringLiteral("학생"), TextRole::caption);
        // The caption keeps its full width, and the value below ignores its own size hint, so a
        // long student label is shortened instead of widening the row.
        label->setMinimumWidth(label->sizeHint().width());
        line->addWidget(label);
        auto *value = new ElidedText(studentLabel(), TextRole::body);
        value->setObjectName(QStringLiteral("text-entry-student-value"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(value, 1);
        auto *card = new ui::phone::DCard(row, QMargins(), tokens::pageBackground);
        card->setObjectName(QStringLiteral("text-entry-student-card"));
        column->addWidget(card);
    } else {
        select(QStringLiteral("학생"), studentLabel(), QStringLiteral("text-entry-student"),
               &TextEntryScreen::_pickStudent);
    }
    select(QStringLiteral("날짜"), dateLabel(), QStringLiteral("text-entry-date"), &TextEntryScreen::_pickDate);
    return fields;
}

QWidget *TextEntryScreen::_buildDraftTop()
{
    QWidget *top = nullptr;
    QVBoxLayout *column = phoneScreenSection(top, QStringLiteral("text-entry-draft-top"), 8);
    // An empty section is still returned, because _replaceSection needs a widget to put in the
    // slot.
    if (!_showingDraft)
        return top;

    MobileStore *store = PhoneContext::storeOf(this);
    const std::optional<Student> student = store ? store->studentForId(_studentId) : std::nullopt;
    const QDate day = _date.date();
    QString meta = (student ? student->name : kNoStudent) + QStringLiteral(" · ")
        + QStringLiteral("%1월 %2일").arg(day.month()).arg(day.day());
    if (store && _options)
        meta += QStringLiteral(" · ") + store->formatName(_options->formatKey);
    auto *metaLabel = new ElidedText(meta, TextRole::bodyMuted);
    metaLabel->setObjectName(QStringLiteral("text-entry-draft-meta"));
    column->addWidget(metaLabel);

    const bool failed = _draftFailed || _saveFailed;
    // True from the start of the stream until its first text arrives. The stream callback asks for
    // a refresh at that moment, which takes the spinner away and changes the status text.
    const bool thinking = !failed && _stage == _TextAiStage::summarizing && _draft->text().isEmpty();
    auto *statusRow = new QWidget;
    auto *statusLine = new QHBoxLayout(statusRow);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(8);
    if (failed) {
        auto *mark = new KitIconView(KitIcon::info, 20, QColor::fromRgba(tokens::error));
        mark->setObjectName(QStringLiteral("text-entry-status-error-mark"));
        statusLine->addWidget(mark, 0, Qt::AlignTop);
    }
    auto *statusLabel = new KoreanWordText(statusText(), TextRole::bodyMuted);
    statusLabel->setObjectName(QStringLiteral("text-entry-status-text"));
    statusLine->addWidget(statusLabel, 1);
    if (thinking) {
        auto *spinner = new CircularSpinner(16, 2, QColor::fromRgba(tokens::primary));
        spinner->setObjectName(QStringLiteral("text-entry-status-spinner"));
        statusLine->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    auto *banner = new ui::phone::InfoBanner(statusRow, std::nullopt, failed ? BadgeTone::red : BadgeTone::blue);
    banner->setObjectName(failed ? QStringLiteral("text-entry-status-error") : QStringLiteral("text-entry-status"));
    column->addWidget(banner);
    return top;
}

QWidget *TextEntryScreen::_buildFoot()
{
    QWidget *foot = nullptr;
    QVBoxLayout *row = phoneScreenSection(foot, QStringLiteral("text-entry-foot"), 0);
    row->setContentsMargins(20, 10, 20, 0);
    QPointer<TextEntryScreen> self(this);
    auto *button = new ui::phone::PrimaryButton(
        mainButtonLabel(),
        [self] {
            if (self)
                self->_onMainButton();
        },
        std::nullopt, mainButtonEnabled(), _busy());
    button->setObjectName(QStringLiteral("text-entry-main"));
    row->addWidget(button);
    return foot;
}

void TextEntryScreen::_onMainButton()
{
    // A failed save still has a complete draft, so the retry saves the text on the screen without
    // asking the AI again. In other cases the whole start is run from the typed note.
    if (_saveFailed)
        launchDetached(_persistDraft(), QStringLiteral("Text entry save"));
    else
        launchDetached(_summarize(), QStringLiteral("Text entry draft"));
}

void TextEntryScreen::_showSnack(const QString &message) const
{
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showSnack({message});
}

void TextEntryScreen::_showDraftFailure(std::exception_ptr failure)
{
    // The failure is logged before the navigator is looked up, so it leaves a trace even when
    // there is nowhere to show it.
    logHandledError(QStringLiteral("Text entry draft"), failure, QString());
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator)
        return;
    QPointer<TextEntryScreen> self(this);
    // The snack's action may be tapped much later, so it checks the screen anew. _summarize then
    // makes its own busy check, so a tap during another run does nothing.
    navigator->showErrorSnack(friendlyErrorMessage(failure, draftFailedFallback), [self] {
        if (self && !PhoneNavigator::isClosed(self))
            launchDetached(self->_summarize(), QStringLiteral("Text entry draft"));
    });
}

// --- the draft -------------------------------------------------------------------------------

QCoro::Task<> TextEntryScreen::_summarize()
{
    // Carries one start through its stages: topics, options, stream, then _persistDraft. After
    // each wait it checks that the screen is still shown. A failure or a cancel before the options
    // are settled returns to idle and leaves the page as it was; a later failure stays on the
    // draft page with _draftFailed set.
    const QString raw = text::trim(_raw->toPlainText());
    if (raw.isEmpty()) {
        _showSnack(emptyTextMessage);
        co_return;
    }
    MobileStore *store = PhoneContext::storeOf(this);
    const PhoneContext *context = PhoneContext::of(this);
    if (!_studentId || _busy() || !store || !context)
        co_return;
    if (context->haptics)
        context->haptics->mediumImpact();
    // From here on the run works from this snapshot. The stage changes before the first co_await,
    // so a second tap finds the screen busy and is turned away by the check above.
    _input = TextDraftGenerationInput::make(*_studentId, _date, raw, m_args.scheduleId, m_args.sessionId);
    _setStage(_TextAiStage::suggesting);

    QPointer<TextEntryScreen> self(this);
    const auto shown = [&self] { return self && !PhoneNavigator::isClosed(self); };
    // Failures are kept in variables because C++ does not allow co_await inside a catch block, and
    // a failed topic request may still have to go on to wait for the options.
    std::exception_ptr failure;
    std::optional<Student> student;
    QStringList suggested;
    std::optional<AiDraftOptions> chosen;
    try {
        // Looked up again by id, since the roster may no longer hold the student. The copy is used
        // for the request after the waits.
        student = store->studentForId(_studentId);
        if (!student)
            throw StateException(QStringLiteral("The student of the note is not in the roster."));
        std::exception_ptr suggestionFailure;
        try {
            if (!_topicPrefetcher)
                throw StateException(QStringLiteral("Topic suggestions unavailable"));
            auto fetching = _topicPrefetcher->getOrFetch(raw);
            const AiTopicSuggestion suggestion = co_await std::move(fetching);
            suggested = suggestion.suggestedTopics;
        } catch (...) {
            suggestionFailure = std::current_exception();
        }
        if (!shown())
            co_return;
        // Topic suggestions are a help and not a condition. A 403 or 429 is thrown on to the outer
        // handler and ends the start, since the draft needs the same service; a 500, for example,
        // is logged and the options open with no suggestions.
        if (suggestionFailure) {
            if (textEntryRefusesStart(suggestionFailure))
                std::rethrow_exception(suggestionFailure);
            logHandledError(QStringLiteral("Text entry topics"), suggestionFailure, QString());
            suggested.clear();
        }
        auto asking = showAiDraftOptions(this, store->formats(), store->defaultFormat(), suggested);
        chosen = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown())
        co_return;
    // No choice and no failure means the options were dismissed, so the screen returns to idle
    // without a message.
    if (failure || !chosen) {
        _input.reset();
        _setStage(_TextAiStage::idle);
        if (failure)
            _showDraftFailure(failure);
        co_return;
    }

    // The state of the new draft is set up before the stage changes. Dropping _savedRecord keeps
    // this draft from being written into the record of an earlier one, and the emptied field is
    // what the status text and the stream callback take as a sign that nothing has arrived yet.
    _options = chosen;
    _suggestedTopics = suggested;
    _savedRecord.reset();
    _showingDraft = true;
    _draftFailed = false;
    _saveFailed = false;
    _draft->setWholeText(QString());
    _setStage(_TextAiStage::summarizing);

    // Date, session id and text come from _input, the same snapshot that _persistDraft saves, so
    // the request and the record agree.
    DraftStreamReader::Request request;
    request.formatKey = chosen->formatKey;
    request.date = _input->occurredAt;
    request.sessionId = _input->sessionId;
    request.studentName = student->name;
    request.text = _input->rawText;
    request.topics = chosen->topics;
    // grade is left untouched when the class label gives none.
    if (const std::optional<int> grade = gradeOfClassCode(student->classLabel))
        request.grade = *grade;
    auto reading = _stream.read(context->coordinator->client(), std::move(request), [self](const QString &text) {
        if (!self || PhoneNavigator::isClosed(self))
            return;
        // Read before the new text is set. The first piece moves the status from thinking to
        // writing and needs a rebuild; later pieces change just the text field, so the sections
        // are not rebuilt for each one.
        const bool first = self->_draft->text().isEmpty();
        self->_draft->setStreamedText(text);
        if (first)
            self->_refresh();
    });
    const DraftStreamReader::Outcome outcome = co_await std::move(reading);
    // A dropped stream is no failure: it was given up by closing or deleting the screen, so no
    // message is shown.
    if (outcome.dropped || !shown())
        co_return;
    // The text that has streamed in so far stays on the page. It is cleared when a new start
    // reaches the stream.
    if (outcome.failure) {
        _draftFailed = true;
        _setStage(_TextAiStage::idle);
        _showDraftFailure(outcome.failure);
        co_return;
    }
    // The final draft replaces the streamed text where the two differ, and an equal one leaves the
    // field alone. This must come before the save, which reads the text from the field.
    if (outcome.finalDraft && *outcome.finalDraft != _draft->text())
        _draft->setWholeText(*outcome.finalDraft);
    auto saving = _persistDraft();
    co_await std::move(saving);
}

// Saves the draft on the screen and moves on to the review. It is called by _summarize after a
// finished stream and by the main button after a failed save, and it reuses a record that an
// earlier attempt has made.
QCoro::Task<> TextEntryScreen::_persistDraft()
{
    MobileStore *store = PhoneContext::storeOf(this);
    // Tests _saveAction and not _busy(), because _summarize calls this with the stage still at
    // summarizing, and _busy() would refuse that first save.
    if (!store || !_input || !_options || _saveAction.isBusy())
        co_return;
    _saveFailed = false;
    _setStage(_TextAiStage::saving);

    QPointer<TextEntryScreen> self(this);
    // Copies for the action, so that after its first check it can finish making the record and
    // telling onSaved without going through the screen.
    const TextDraftGenerationInput input = *_input;
    const AiDraftOptions options = *_options;
    const QStringList suggested = _suggestedTopics;
    const auto onSaved = m_args.onSaved;
    // Shared with the action, so that a record made just before the screen
    // closed is still handed to onSaved on a retry within this run.
    auto made = std::make_shared<CounselRecordPtr>(_savedRecord);
    auto running = _saveAction.run(
        this,
        [self, store, input, options, suggested, onSaved, made]() -> QCoro::Task<> {
            // The draft as it is when the attempt starts, the retry's included.
            if (!self)
                co_return;
            const QString draft = self->_draft->text();
            // Three cases: no record yet, so one is made; a record with other text, which is
            // rewritten; a record with the same text, which goes straight to onSaved. If the first
            // attempt makes the record and onSaved then fails, the second attempt finds it here
            // and adds no other.
            if (!*made) {
                auto persisting = input.persist(*store, draft, options, suggested);
                CounselRecordPtr record = co_await std::move(persisting);
                *made = record;
                // Kept before onSaved runs, so that a failure there does not lose the record for
                // the next attempt.
                if (self)
                    self->_savedRecord = record;
            } else if ((*made)->draftText() != draft) {
                // A draft edited after the record was made: the record takes it.
                auto rewriting = store->reformatRecord(*made, (*made)->formatKey(), (*made)->topics(), draft);
                co_await std::move(rewriting);
            }
            if (onSaved) {
                auto telling = onSaved(*made);
                co_await std::move(telling);
            }
        },
        [](std::exception_ptr) { return std::optional<QString>(saveFailedMessage); });
    const bool saved = co_await std::move(running);
    if (!self || PhoneNavigator::isClosed(self))
        co_return;
    const PhoneContext *context = PhoneContext::of(this);
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    // Routes and their draftReview entry are optional, so each link is tested before the call.
    if (saved && *made && navigator && context && context->routes && context->routes->draftReview) {
        if (context->haptics)
            context->haptics->mediumImpact();
        // The task is passed as a parameter so that it is moved into the lambda's coroutine frame;
        // a capture would end with the temporary lambda. It runs detached because its result comes
        // from the review and is not needed here.
        launchDetached(
            [](QCoro::Task<PhoneNavigator::Result> replaced) -> QCoro::Task<> { co_await std::move(replaced); }(
                navigator->replace(context->routes->draftReview({*made, true}))),
            QStringLiteral("Text entry draft review"));
        // The stage is left at saving on purpose of the order above: the controls stay locked
        // while the review takes this screen's place.
        co_return;
    }
    // Back at idle the draft can be edited again, and the main button now repeats the save with
    // the text as it then stands.
    _saveFailed = true;
    _setStage(_TextAiStage::idle);
}

// --- student and date ------------------------------------------------------------------------

QCoro::Task<> TextEntryScreen::_pickStudent()
{
    MobileStore *store = PhoneContext::storeOf(this);
    if (!store || _busy() || m_args.studentFixed)
        co_return;
    QList<ui::phone::PickerOption<QString>> options;
    for (const Student &student : store->studentsInRosterOrder())
        options.append({student.id, student.label(), std::nullopt});
    QPointer<TextEntryScreen> self(this);
    auto picking = ui::phone::showPickerSheet<QString>(this, options, kPickStudent, _studentId, {},
                                                       QStringLiteral("학생 이름 검색"));
    const std::optional<QString> picked = co_await std::move(picking);
    // The sheet may stay open for a long time, so the state is checked again: a dismissed sheet
    // keeps the old student, and a run that has begun meanwhile must not have its student changed
    // on the screen.
    if (!picked || !self || PhoneNavigator::isClosed(self) || self->_busy())
        co_return;
    _studentId = picked;
    _refresh();
}

QCoro::Task<> TextEntryScreen::_pickDate()
{
    if (_busy())
        co_return;
    // The range follows the school year of the date now set, not of today, so a note from an
    // earlier year can be moved within that year.
    const AcademicYearRange range = academicYearRange(academicYearFor(_date.date()));
    QPointer<TextEntryScreen> self(this);
    auto picking = ui::phone::showDateSheet(this, range.start, _date, range.end);
    const std::optional<QDate> picked = co_await std::move(picking);
    if (!picked || !self || PhoneNavigator::isClosed(self) || self->_busy())
        co_return;
    // The sheet gives a day alone, so the time is carried over: 5 March 14:30 with 7 March picked
    // becomes 7 March 14:30.
    _date = QDateTime(*picked, _date.time());
    _refresh();
}

} // namespace norvash::mobile
