/*
 * Lets the teacher check an AI draft: edit the body, pick topics, switch or rerun the format,
 * compare with the source text, export a PDF and save. The sections around the body are thrown
 * away and rebuilt from the members through _refresh, while the editor and the rating bar live on
 * through each rebuild. m_startingText is the stored text an edit began from, and m_bodyBase the
 * text last put into the body as its settled content; a body that differs from m_bodyBase counts
 * as the teacher's edit. _reformatting and isSaving lock the body and the choices. Work that waits
 * holds a QPointer to the screen, because the screen can close or be destroyed meanwhile.
 */
#include "mobile/record/DraftReviewScreen.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/SessionCoordinator.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "mobile/navigation/Haptics.h"
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/navigation/PhoneRoutes.h"
#include "mobile/navigation/PhoneScreenFrame.h"
#include "mobile/record/StreamedTextField.h"
#include "mobile/services/PdfExport.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/CircularSpinner.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <any>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace norvash::mobile {

namespace {

using ui::phone::BadgeTone;
using ui::phone::PillChip;

// Compared with the record's source label. A match sends a reformat through the recording
// pipeline; other records are reformatted by the store while this screen stays open.
const QString kVoiceSource = QStringLiteral("녹음");
const QString kStateChanged = QStringLiteral("초안 상태가 바뀌었어요. 기록을 다시 열어 주세요.");
const QString kSaveFailed = QStringLiteral("저장하지 못했어요.");
const QString kReformatFailed = QStringLiteral("다른 형식으로 정리하지 못했어요.");
const QString kSwapFailed = QStringLiteral("형식을 바꾸지 못했어요.");
const QString kPdfFailed = QStringLiteral("PDF를 만들지 못했어요.");
const QString kNoOriginal = QStringLiteral("녹음 전사 원문이 없어요 (글로 입력)");
// A recording is never called typed: its transcript has only not come yet.
const QString kNoTranscriptYet = QStringLiteral("녹음 전사 원문이 아직 없어요. 잠시 뒤에 다시 볼 수 있어요.");
constexpr std::chrono::seconds kSavedSnack{4};

// The screen's stored focus survives the window losing activation (a sheet,
// another program): only a move inside the window ends the editing.
bool movesFocusWithinWindow(const QFocusEvent *event)
{
    // The popup reason covers menus such as the editor's own context menu, which would otherwise
    // end the editing as it opens.
    return event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
}

// The pointer is taken by value so that the coroutine owns its copy. A destroyed screen may be
// left; a living one holds the teacher back while it reformats or saves.
QCoro::Task<bool> draftReviewMayLeave(QPointer<DraftReviewScreen> screen)
{
    co_return !screen || !(screen->isReformatting() || screen->isSaving());
}

QString draftReviewDate(const QDateTime &at)
{
    // The day is taken in local time: 16:30 UTC on 3 May is 01:30 on 4 May in Korea and reads "5월
    // 4일" there.
    const QDate day = at.toLocalTime().date();
    return QStringLiteral("%1월 %2일").arg(day.month()).arg(day.day());
}

// The save's failure text: a precondition the store found broken (the draft
// changed state, the account changed) asks for the record to be opened again;
// anything with a message for the teacher shows that message.
std::optional<QString> draftSaveMessage(std::exception_ptr error)
{
    // Worked out first, as it is also the answer for errors that are not a StateException.
    const QString friendly = friendlyErrorMessage(error, kSaveFailed);
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr; the pointer must not be
        // null here.
        std::rethrow_exception(error);
    } catch (const StateException &) {
        // Equal to the text given for no error at all means the exception brought no message of
        // its own, so the advice to reopen the record is more use than the general line.
        if (friendly == friendlyErrorMessage(nullptr, kSaveFailed))
            return kStateChanged;
    } catch (...) {
    }
    return friendly;
}

// A named part of the screen with its own row or column.
template<typename Box>
Box *draftReviewSection(QWidget *&section, const QString &name, QMargins margins, int spacing)
{
    // Made without a parent; the layout it is later put into takes it over, and its own layout
    // then owns what is added to it.
    section = new QWidget;
    section->setObjectName(name);
    auto *box = new Box(section);
    box->setContentsMargins(margins);
    box->setSpacing(spacing);
    return box;
}

QWidget *draftReviewLabel(const QString &text, TextRole role, const QString &name)
{
    auto *label = new ElidedText(text, role);
    label->setObjectName(name);
    return label;
}

} // namespace

const QStringList &DraftReviewScreen::topicChoices()
{
    // The labels themselves are stored as topics and compared as text, so changing one here leaves
    // records with the old label without a selected chip. Positions matter only for the chips'
    // object names.
    static const QStringList choices{QStringLiteral("학업"),     QStringLiteral("교우관계"), QStringLiteral("진로"),
                                     QStringLiteral("정서·심리"), QStringLiteral("생활지도"), QStringLiteral("가정·환경"),
                                     QStringLiteral("건강·출결"), QStringLiteral("기타")};
    return choices;
}

DraftReviewScreen::DraftReviewScreen(CounselRecordPtr record, bool isNewDraft, QWidget *parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_isNewDraft(isNewDraft)
    , _saveAction([this](bool) { _refresh(); })
    , _pdfAction([this](bool) { _refresh(); })
{
    setObjectName(QStringLiteral("draft-review-screen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(tokens::white));
    setPalette(palette);

    // Topics already on the record win over the suggested ones; with neither, no chip is selected.
    if (!m_record->topics().isEmpty())
        _topics = m_record->topics();
    else if (m_record->suggestedTopics())
        _topics = *m_record->suggestedTopics();
    // _draftTopics holds the topics the shown text belongs to, while the chips change _topics
    // alone. Keeping them apart files the old text under the right topics when the format changes.
    _draftTopics = _topics;

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 12);
    m_column->setSpacing(0);

    m_startingText = m_record->draftText();
    m_bodyBase = m_startingText;
    _ctrl = new StreamedTextField(m_record->draftText());
    _ctrl->setObjectName(QStringLiteral("draft-body"));
    // Focus changes of the editor arrive through eventFilter, which keeps m_bodyFocused and
    // thereby decides the layout.
    _ctrl->installEventFilter(this);
    connect(_ctrl, &QPlainTextEdit::textChanged, this, &DraftReviewScreen::_bodyChanged);

    m_bodySlot = new QWidget;
    m_bodySlot->setObjectName(QStringLiteral("draft-body-slot"));
    auto *slotMargins = new QVBoxLayout(m_bodySlot);
    slotMargins->setContentsMargins(20, 8, 20, 8);
    auto *stackHolder = new QWidget;
    m_bodyStack = new QStackedLayout(stackHolder);
    m_bodyStack->addWidget(_ctrl);
    slotMargins->addWidget(stackHolder);

    // Has no parent until _buildBottom first places it, so the destructor must delete it if the
    // screen was never shown.
    m_feedback = new AiFeedbackBar(AiFeedbackTarget::counselDraft, m_record->id(), QStringLiteral("AI 초안 어땠나요?"));
    m_feedback->setObjectName(QStringLiteral("draft-feedback"));

    m_header = new QWidget;
    m_top = new QWidget;
    m_bottom = new QWidget;
    m_foot = new QWidget;
    m_column->addWidget(m_header);
    m_column->addWidget(m_top);
    m_column->addWidget(m_bodySlot, 1);
    m_column->addWidget(m_bottom);
    m_column->addWidget(m_foot);
}

DraftReviewScreen::~DraftReviewScreen()
{
    // The body goes with the screen; no listener may run on a half-destroyed one.
    _ctrl->removeEventFilter(this);
    disconnect(_ctrl, nullptr, this, nullptr);
    // The rating bar waits outside the widget tree until the screen first shows.
    if (!m_feedback->parent())
        delete m_feedback;
}

const PhoneContext *DraftReviewScreen::_context() const
{
    return PhoneContext::of(this);
}

MobileStore *DraftReviewScreen::_store() const
{
    const PhoneContext *context = _context();
    return context ? context->store : nullptr;
}

bool DraftReviewScreen::_isShown() const
{
    // Asks whether the navigator has closed the screen, not whether it is visible. A closed screen
    // may still exist, so waiting code tests this besides its QPointer.
    return !PhoneNavigator::isClosed(this);
}

// --- opening and state ---------------------------------------------------------------------

void DraftReviewScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes again each time the screen returns from being hidden; opening twice would
    // connect a second listener to the store.
    if (!m_opened) {
        m_opened = true;
        _open();
    }
}

void DraftReviewScreen::_open()
{
    if (MobileStore *store = _store()) {
        // Files the draft as it arrived under its format and topics before anything can change it,
        // so a later format switch can look it up.
        store->rememberFormatDraft(*m_record, m_record->formatKey(), _draftTopics, m_record->draftText());
        connect(store, &MobileStore::changed, this, &DraftReviewScreen::_followStore);
        // Catches up with a change the store made between construction and the first show, before
        // the signal was connected.
        _followStore();
    }
    if (PhoneNavigator *navigator = PhoneNavigator::of(this)) {
        QPointer<DraftReviewScreen> self(this);
        // The guard holds a QPointer instead of this, since the navigator may ask it after the
        // screen is gone.
        navigator->setBackGuard(this, [self] { return draftReviewMayLeave(self); });
    }
    // The first build. Until m_opened is set, _refresh asks for none.
    _rebuild();
}

bool DraftReviewScreen::_editing() const
{
    // While the source text is shown the editor is covered, so its focus must not bring up the
    // editing layout.
    return m_bodyFocused && !_showOriginal;
}

bool DraftReviewScreen::needsCrisisReview(const QString &text)
{
    // Looks for the heading at the start of a line, followed by a colon or a line break. "조치 사항:
    // 상담 연계" matches; "다음 조치 사항: 없음" does not, as a word stands before it, nor does the bare
    // heading at the very end of the text. Built once and reused, because the check runs on every
    // keystroke.
    static const QRegularExpression pattern = text::regex(QStringLiteral("(^|\\n)\\s*조치 사항\\s*(:|\\n)"));
    return pattern.match(text).hasMatch();
}

bool DraftReviewScreen::_needsCrisisReview() const
{
    return needsCrisisReview(_ctrl->text());
}

bool DraftReviewScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _ctrl) {
        // The screen keeps its own flag instead of asking hasFocus, because the editing state must
        // outlast the window losing activation.
        if (event->type() == QEvent::FocusIn) {
            m_bodyFocused = true;
            _bodyChanged();
        } else if (event->type() == QEvent::FocusOut
                   && movesFocusWithinWindow(static_cast<QFocusEvent *>(event))) {
            m_bodyFocused = false;
            _bodyChanged();
        }
    }
    // The event is passed on in either case, so the editor still handles its own focus.
    return QWidget::eventFilter(watched, event);
}

void DraftReviewScreen::_bodyChanged()
{
    // The badge is switched in place, without a rebuild, so it follows the typing. It is null
    // until the bottom section is first built.
    if (m_badge)
        m_badge->setVisible(_needsCrisisReview());
    // Only the editing state changes the layout; a keystroke leaves it alone.
    const bool editingShown = m_top && m_top->isHidden();
    // A hidden top section tells that the last rebuild laid the screen out for editing, so a
    // rebuild is asked for only when that no longer agrees with the state.
    if (m_opened && editingShown != _editing())
        _refresh();
}

void DraftReviewScreen::_refresh()
{
    // Takes effect at once, unlike the rebuild, so no key press can slip into the body before the
    // sections catch up.
    _ctrl->setReadOnly(_reformatting || isSaving());
    // Rebuilt once control is back in the event loop, so a chip or button is
    // never deleted inside its own tap.
    if (m_opened)
        m_rebuild.request();
}

void DraftReviewScreen::_replaceSection(QWidget *&section, QWidget *fresh, int index)
{
    QWidget *old = section;
    section = fresh;
    // The new section goes in before the old one comes out. With index 1 the old section moves to
    // 2 and the body slot to 3, and removing the old one brings the body slot back to 2.
    m_column->insertWidget(index, fresh, index == 2 ? 1 : 0);
    m_column->removeWidget(old);
    // Deletes the children as well. Whatever must survive, such as the rating bar, has to be in
    // the new section by now; it is, because the caller builds that section before calling.
    delete old;
}

void DraftReviewScreen::_rebuild()
{
    const bool editing = _editing();
    // The badge is deleted with the old bottom section; _buildBottom sets the pointer again.
    m_badge = nullptr;
    _replaceSection(m_header, _buildHeader(), 0);
    _replaceSection(m_top, _buildTop(), 1);
    _replaceSection(m_bottom, _buildBottom(), 3);
    _replaceSection(m_foot, _buildFoot(), 4);
    m_header->show();
    // While the body is edited only the header stays above it, which leaves the rest of the height
    // to the text.
    m_top->setVisible(!editing);
    m_bottom->setVisible(!editing);
    m_foot->setVisible(!editing);

    _ctrl->setReadOnly(_reformatting || isSaving());
    // The source view is built anew each time, so it picks up a transcript that has come since and
    // the raw or corrected choice. The editor stays in the stack throughout and keeps its text and
    // cursor.
    if (m_original) {
        m_bodyStack->removeWidget(m_original);
        delete m_original;
        m_original = nullptr;
    }
    if (_showOriginal) {
        m_original = _originalView();
        m_bodyStack->addWidget(m_original);
        m_bodyStack->setCurrentWidget(m_original);
    } else {
        m_bodyStack->setCurrentWidget(_ctrl);
    }
}

QWidget *DraftReviewScreen::_buildHeader()
{
    QWidget *header = nullptr;
    auto *row = draftReviewSection<QHBoxLayout>(header, QStringLiteral("draft-header"), QMargins(12, 12, 20, 0), 4);
    header->setFixedHeight(12 + 48);

    row->addWidget(phoneBackChevron(this));
    QPointer<DraftReviewScreen> self(this);

    const bool editing = _editing();
    auto *title = new ElidedText(editing ? QStringLiteral("본문 고치기") : QStringLiteral("초안 확인"),
                                 TextRole::screenTitle);
    title->setObjectName(QStringLiteral("draft-title"));
    // Keeps the title whole; the line beside it, which ignores its own width hint, is shortened
    // instead.
    title->setMinimumWidth(title->sizeHint().width());
    row->addWidget(title);

    if (editing) {
        row->addStretch(1);
        // Only drops the focus: the focus-out event reaches eventFilter, which ends the editing
        // and queues the rebuild that removes this button.
        auto *done = new ui::phone::GhostButton(QStringLiteral("편집 끝내기"), [self] {
            if (self)
                self->_ctrl->clearFocus();
        }, tokens::primary, 44, 8);
        done->setObjectName(QStringLiteral("draft-edit-done"));
        row->addWidget(done);
    } else {
        QString meta = m_record->studentName() + QStringLiteral(" · ") + draftReviewDate(m_record->occurredAt());
        // Without a store the format has no readable name, so the line ends after the date.
        if (MobileStore *store = _store())
            meta += QStringLiteral(" · ") + store->formatName(m_record->formatKey());
        auto *label = new ElidedText(meta, TextRole::bodyMuted);
        label->setObjectName(QStringLiteral("draft-meta"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addSpacing(12);
        row->addWidget(label, 1);
    }
    return header;
}

QWidget *DraftReviewScreen::_buildTop()
{
    QWidget *top = nullptr;
    auto *column = draftReviewSection<QVBoxLayout>(top, QStringLiteral("draft-top"), QMargins(20, 4, 20, 0), 8);
    QPointer<DraftReviewScreen> self(this);
    // The same lock as for the body. The controls stay visible and merely stop taking taps.
    const bool locked = _reformatting || isSaving();

    // Fixed text only: the escaping is for form's sake.
    auto *bannerText = new QLabel;
    bannerText->setObjectName(QStringLiteral("draft-banner-text"));
    bannerText->setTextFormat(Qt::RichText);
    bannerText->setWordWrap(true);
    const TextStyle bannerStyle = appText(this).bodyMuted().withColor(tokens::ink);
    bannerText->setFont(bannerStyle.toFont());
    bannerText->setText(QStringLiteral("AI가 만든 <b>%1</b>%2")
                            .arg(QStringLiteral("초안").toHtmlEscaped(),
                                 QStringLiteral("이에요. 자동으로 저장되지 않으니, 내용을 확인하고 고친 뒤 저장해 주세요.")
                                     .toHtmlEscaped()));
    auto *banner = new ui::phone::InfoBanner(bannerText, KitIcon::info, BadgeTone::blue);
    banner->setObjectName(QStringLiteral("draft-banner"));
    column->addWidget(banner);

    column->addSpacing(4);
    column->addWidget(draftReviewLabel(QStringLiteral("제안 주제 · 확인 후 저장"), TextRole::caption,
                                       QStringLiteral("draft-topics-label")));
    QList<QWidget *> topicChips;
    for (qsizetype i = 0; i < topicChoices().size(); ++i) {
        const QString label = topicChoices().at(i);
        auto *chip = new PillChip(label, _topics.contains(label), [self, label] {
            if (self)
                self->_toggleTopic(label);
        }, {.height = 36, .horizontalPadding = 4, .fit = true, .expand = true});
        chip->setObjectName(QStringLiteral("draft-topic-%1").arg(i));
        chip->pressable()->setTapEnabled(!locked);
        topicChips.append(chip);
    }
    auto *topicGrid = new ui::phone::EqualWidthChipGrid(4, topicChips);
    topicGrid->setObjectName(QStringLiteral("draft-topics"));
    column->addWidget(topicGrid);

    column->addWidget(draftReviewLabel(QStringLiteral("정리 형식"), TextRole::caption,
                                       QStringLiteral("draft-formats-label")));
    QList<QWidget *> formatChips;
    // A format picked but not yet run is shown as selected. The record's own format can then be
    // tapped again, which goes back through _selectFormat.
    const QString selectedKey = _pendingFormat.value_or(m_record->formatKey());
    if (MobileStore *store = _store()) {
        for (const AiFormat &format : store->formats()) {
            const bool selected = format.key == selectedKey;
            // Copied because the loop's format reference does not outlast the loop, while the
            // chip's callback does.
            const QString key = format.key;
            auto *chip = new PillChip(format.name, selected, [self, key] {
                if (self)
                    launchDetached(self->_selectFormat(key), QStringLiteral("Draft format choice"));
            }, {.height = 36, .horizontalPadding = 4, .fit = true, .expand = true});
            chip->setObjectName(QStringLiteral("draft-format-") + key);
            chip->pressable()->setTapEnabled(!locked && !selected);
            formatChips.append(chip);
        }
    }
    // With no store or no formats the list is empty; the grid then still gets one column, not
    // zero.
    auto *formatRow = new ui::phone::EqualWidthChipGrid(qMax(1, int(formatChips.size())), formatChips);
    formatRow->setObjectName(QStringLiteral("draft-formats"));
    column->addWidget(formatRow);

    // The rerun button exists only while a format waits for its run; _settle clears the choice and
    // so removes it.
    if (_pendingFormat) {
        auto *run = new ui::phone::SecondaryButton(QStringLiteral("이 형식으로 AI 다시 정리"), [self] {
            if (self)
                launchDetached(self->_confirmReformat(), QStringLiteral("Draft reformat"));
        }, KitIcon::sparkle, 44);
        run->setObjectName(QStringLiteral("draft-reformat-run"));
        run->pressable()->setTapEnabled(!locked);
        column->addWidget(run);
    }
    if (_reformatting) {
        QWidget *busy = nullptr;
        auto *row = draftReviewSection<QHBoxLayout>(busy, QStringLiteral("draft-reformatting"), QMargins(), 8);
        row->addWidget(new CircularSpinner(16, 2, QColor::fromRgba(tokens::primary)));
        row->addWidget(new ElidedText(QStringLiteral("초안 다시 작성 중"), TextRole::caption), 1);
        column->addWidget(busy);
    }
    return top;
}

QWidget *DraftReviewScreen::_buildBottom()
{
    QWidget *bottom = nullptr;
    auto *column = draftReviewSection<QVBoxLayout>(bottom, QStringLiteral("draft-bottom"), QMargins(20, 0, 20, 0), 4);
    QPointer<DraftReviewScreen> self(this);

    auto *hintRow = new QHBoxLayout;
    hintRow->setSpacing(8);
    auto *hint = new ElidedText(QStringLiteral("본문을 눌러 바로 고칠 수 있어요"), TextRole::caption);
    hint->setObjectName(QStringLiteral("draft-hint"));
    hintRow->addWidget(hint, 1);
    auto *badge = new ui::phone::DBadge(QStringLiteral("검토 필요"), BadgeTone::apricot);
    badge->setObjectName(QStringLiteral("draft-crisis-badge"));
    badge->setVisible(_needsCrisisReview());
    // Kept so that _bodyChanged can switch the badge while the teacher types; valid until the next
    // rebuild.
    m_badge = badge;
    hintRow->addWidget(badge);
    column->addLayout(hintRow);

    // The bar keeps its rating across rebuilds.
    column->addWidget(m_feedback);

    auto *toggle = new ui::phone::SecondaryButton(
        _showOriginal ? QStringLiteral("초안으로 돌아가기") : QStringLiteral("원문 보기"),
        [self] {
            if (self)
                self->_toggleOriginal();
        },
        std::nullopt, 44);
    toggle->setObjectName(QStringLiteral("draft-original-toggle"));
    // Saving does not block this one: looking at the source text changes nothing that is being
    // saved.
    toggle->pressable()->setTapEnabled(!_reformatting);
    column->addWidget(toggle);
    return bottom;
}

QWidget *DraftReviewScreen::_buildFoot()
{
    QWidget *foot = nullptr;
    auto *row = draftReviewSection<QHBoxLayout>(foot, QStringLiteral("draft-foot"), QMargins(20, 10, 20, 0), 8);
    QPointer<DraftReviewScreen> self(this);

    // Export and save run on separate controllers and do not disable each other; a reformat
    // disables both.
    const bool exporting = isExportingPdf();
    auto *pdf = new ui::phone::SecondaryButton(
        exporting ? QStringLiteral("PDF 만드는 중") : QStringLiteral("PDF 내보내기"),
        [self] {
            if (self)
                launchDetached(self->_exportPdf(), QStringLiteral("Draft PDF"));
        },
        std::nullopt, 48);
    pdf->setObjectName(QStringLiteral("draft-pdf"));
    // The 10 to 14 split, unless the label would be cut at the larger text sizes.
    pdf->setMinimumWidth(pdf->sizeHint().width());
    pdf->pressable()->setTapEnabled(!exporting && !_reformatting);
    row->addWidget(pdf, 10);

    const bool saving = isSaving();
    auto *save = new ui::phone::PrimaryButton(
        saving ? QStringLiteral("저장 중") : QStringLiteral("확인했어요, 저장"),
        [self] {
            if (self)
                launchDetached(self->_save(), QStringLiteral("Draft save"));
        },
        std::nullopt, !saving && !_reformatting, saving);
    save->setObjectName(QStringLiteral("draft-save"));
    row->addWidget(save, 14);
    return foot;
}

QWidget *DraftReviewScreen::_originalView()
{
    QWidget *view = nullptr;
    auto *column = draftReviewSection<QVBoxLayout>(view, QStringLiteral("draft-original-view"), QMargins(), 4);

    // The store's record: its transcript may have come with a later pull.
    const CounselRecordPtr current = _currentRecord();
    const std::optional<QString> &asr = current->asrText();
    // A raw transcript of nothing but blanks counts as none, which also leaves out the button that
    // switches to it.
    const bool hasAsr = asr && !text::trim(*asr).isEmpty();
    // The wish to see the raw text is kept in a member, so it is checked against what the record
    // has now and falls back to the corrected text.
    std::optional<QString> shown = _showRawTranscript && hasAsr ? asr : current->originalText();
    // Blank source text is treated as missing, so the box says so instead of looking empty.
    if (shown && text::trim(*shown).isEmpty())
        shown.reset();

    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(14, 12, 14, 12);
    if (shown) {
        auto *transcript = new TranscriptText(*shown, TextRole::body);
        transcript->setObjectName(QStringLiteral("draft-original-text"));
        contentColumn->addWidget(transcript);
    } else {
        auto *none = new KoreanWordText(QStringLiteral("원문 없음"), TextRole::bodyMuted);
        none->setObjectName(QStringLiteral("draft-original-none"));
        contentColumn->addWidget(none);
    }
    contentColumn->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *box = new ui::phone::DCard(scroll, QMargins(1, 1, 1, 1), tokens::pageBackground);
    box->setObjectName(QStringLiteral("draft-original-box"));
    column->addWidget(box, 1);

    if (hasAsr) {
        QPointer<DraftReviewScreen> self(this);
        auto *raw = new ui::phone::GhostButton(
            _showRawTranscript ? QStringLiteral("AI가 고친 글 보기") : QStringLiteral("AI가 고치기 전 보기"),
            [self] {
                if (!self)
                    return;
                // Only the flag changes here; the view holding this button is replaced later, from
                // the event loop.
                self->_showRawTranscript = !self->_showRawTranscript;
                self->_refresh();
            },
            tokens::muted, 40);
        raw->setObjectName(QStringLiteral("draft-raw-toggle"));
        column->addWidget(raw, 0, Qt::AlignLeft);
    }
    return view;
}

// --- the teacher's choices -------------------------------------------------------------------

void DraftReviewScreen::_toggleTopic(const QString &label)
{
    // Checked here as well as on the chips, because _refresh only queues the rebuild that disables
    // them and a tap can come before it.
    if (_reformatting || isSaving())
        return;
    // A new topic goes to the end, so the list keeps the order of choosing, not that of the chips.
    // _draftTopics is left alone: the text still belongs to the old topics.
    if (_topics.contains(label))
        _topics.removeAll(label);
    else
        _topics.append(label);
    _refresh();
}

void DraftReviewScreen::_toggleOriginal()
{
    if (_reformatting)
        return;
    const std::optional<QString> original = _currentRecord()->originalText();
    // Only the way to the source text is conditional; the way back to the draft stays open even if
    // the source text has gone meanwhile.
    if (!_showOriginal && (!original || original->isEmpty())) {
        _showSnack(m_record->sourceLabel() == kVoiceSource ? kNoTranscriptYet : kNoOriginal);
        return;
    }
    _showOriginal = !_showOriginal;
    _refresh();
}

void DraftReviewScreen::_showSnack(const QString &message) const
{
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showSnack({message});
}

DraftReviewScreen::BodyValue DraftReviewScreen::_bodyValue() const
{
    const QTextCursor cursor = _ctrl->textCursor();
    // Anchor and position together keep a selection and its direction, not just the place of the
    // cursor.
    return {_ctrl->text(), cursor.anchor(), cursor.position()};
}

void DraftReviewScreen::_restoreBody(const BodyValue &value)
{
    _ctrl->setWholeText(value.text);
    QTextCursor cursor = _ctrl->textCursor();
    const int end = int(value.text.size());
    // Setting the anchor first and then moving with KeepAnchor restores the selection: anchor 3
    // and position 7 select the four characters between. The bounds keep both inside the kept
    // text.
    cursor.setPosition(qBound(0, value.anchor, end));
    cursor.setPosition(qBound(0, value.position, end), QTextCursor::KeepAnchor);
    _ctrl->setTextCursor(cursor);
}

void DraftReviewScreen::_reformatFailed(const BodyValue &kept, std::exception_ptr failure, const QString &action,
                                        std::function<void()> onRetry)
{
    logHandledError(QStringLiteral("Draft reformat"), failure, QString());
    // Puts back what streaming overwrote, the teacher's edits included. m_bodyBase is not touched,
    // so those edits still count as edits and _followStore leaves them alone.
    _restoreBody(kept);
    // Has to be cleared before _refresh, which would otherwise leave the body read-only.
    _reformatting = false;
    _refresh();
    if (PhoneNavigator *navigator = PhoneNavigator::of(this))
        navigator->showErrorSnack(friendlyErrorMessage(failure, action), std::move(onRetry));
}

CounselRecordPtr DraftReviewScreen::_currentRecord() const
{
    MobileStore *store = _store();
    const CounselRecordPtr stored = store ? store->recordForId(m_record->id()) : nullptr;
    // The store's record is preferred since it can be newer than the one the screen was opened
    // with; a record the store does not know falls back to the screen's own.
    return stored ? stored : m_record;
}

QString DraftReviewScreen::_storedText() const
{
    return _currentRecord()->draftText();
}

void DraftReviewScreen::_followStore()
{
    // Takes over a stored change only while the body is untouched. If the base is "A" and the
    // teacher has typed "AB", the body stays, and m_startingText stays "A" too, so the save still
    // names the text the edit began from.
    if (!_isShown() || _reformatting || isSaving() || _ctrl->text() != m_bodyBase)
        return;
    const QString stored = _storedText();
    // The store signals other changes as well; without this test the body would be reset, and its
    // cursor with it, for no new text.
    if (stored == m_startingText)
        return;
    m_startingText = stored;
    m_bodyBase = stored;
    _ctrl->setWholeText(stored);
}

void DraftReviewScreen::_settle(const QString &text)
{
    // A new draft of this screen's own: the session's text is where an
    // edit of it begins.
    m_startingText = _storedText();
    // Set apart from m_startingText, because the store may hold a different text from the one
    // shown here. The body counts as unedited as long as it equals this one.
    m_bodyBase = text;
    _ctrl->setWholeText(text);
    // The text now shown belongs to the topics chosen on the chips.
    _draftTopics = _topics;
    _reformatting = false;
    _pendingFormat.reset();
    _refresh();
}

// --- formats ------------------------------------------------------------------------------------

QCoro::Task<> DraftReviewScreen::_selectFormat(QString key)
{
    MobileStore *store = _store();
    if (!store || _reformatting || isSaving())
        co_return;
    // Files the current body, edits included, under its own format and _draftTopics before
    // anything replaces it.
    store->rememberFormatDraft(*m_record, m_record->formatKey(), _draftTopics, _ctrl->text());
    // Looks the draft up by the chosen topics, so it can miss after a chip was changed even if the
    // format was shown before.
    if (const std::optional<QString> cached = store->cachedFormatDraft(*m_record, key, _topics)) {
        auto swapping = _showCachedDraft(key, *cached);
        co_await std::move(swapping);
        co_return;
    }
    // Without a cached draft the choice is only noted. The AI runs once the teacher presses the
    // rerun button and confirms.
    if (_isShown()) {
        _pendingFormat = key;
        _refresh();
    }
}

QCoro::Task<> DraftReviewScreen::_confirmReformat()
{
    if (!_pendingFormat || _reformatting || isSaving())
        co_return;
    QPointer<DraftReviewScreen> self(this);
    auto asking = showDsConfirmation(this, QStringLiteral("AI 다시 정리"), QStringLiteral("지금 초안 글은 새 결과로 바뀌어요."),
                                     QStringLiteral("AI로 다시 정리할까요?"), QStringLiteral("취소"));
    const bool confirmed = co_await std::move(asking);
    // The dialog can stay open for long: the screen may be gone or closed by now, or the pending
    // format settled. self is tested before any member is read.
    if (!confirmed || !self || !self->_isShown() || !self->_pendingFormat)
        co_return;
    // The key is copied into the new coroutine, which it has to be: _settle resets _pendingFormat
    // while that coroutine is still running.
    auto reformatting = self->_reformatTo(*self->_pendingFormat);
    co_await std::move(reformatting);
}

QCoro::Task<> DraftReviewScreen::_reformatTo(QString key)
{
    MobileStore *store = _store();
    const PhoneContext *context = _context();
    // Also reached from the retry in the error message, without the dialog, so the conditions are
    // tested here again.
    if (!store || !context || _reformatting)
        co_return;
    store->rememberFormatDraft(*m_record, m_record->formatKey(), _draftTopics, _ctrl->text());
    // Asked again because topics can change between picking a format and running it, and a match
    // then saves an AI run.
    if (const std::optional<QString> cached = store->cachedFormatDraft(*m_record, key, _topics)) {
        auto swapping = _showCachedDraft(key, *cached);
        co_await std::move(swapping);
        co_return;
    }

    QPointer<DraftReviewScreen> self(this);
    const auto shown = [&] { return self && self->_isShown(); };
    // Set before the first wait, so a second start returns at the test above.
    _reformatting = true;
    _refresh();
    // Taken before streaming begins to overwrite the body; _reformatFailed puts it back.
    const BodyValue kept = _bodyValue();
    // Local copies keep the run on one record and one set of topics, and keep the record alive if
    // the screen is destroyed while waiting.
    const CounselRecordPtr record = m_record;
    const QStringList topics = _topics;

    std::exception_ptr failure;
    try {
        if (record->sourceLabel() == kVoiceSource) {
            // reformatSession below is given only the record and the format, so the chosen topics
            // are saved first.
            auto saving = store->saveRecordTopics(record, topics);
            co_await std::move(saving);
            if (!shown())
                co_return;
            // Held as a shared pointer across the wait, so the pipeline lives on if the account's
            // scope ends in between.
            std::shared_ptr<RecordingPipelineCoordinator> pipeline;
            if (context->coordinator && context->coordinator->scope())
                pipeline = context->coordinator->scope()->resources()->pipeline;
            std::optional<QString> outboxId;
            if (pipeline) {
                auto asking = pipeline->reformatSession(record->id(), key);
                outboxId = co_await std::move(asking);
            }
            if (!shown())
                co_return;
            if (!outboxId) {
                // No pipeline, or this session is being reformatted already.
                _reformatting = false;
                _refresh();
                co_return;
            }
            PhoneNavigator *navigator = PhoneNavigator::of(this);
            if (navigator && context->routes && context->routes->processing) {
                // The back guard refuses to let go of the screen while this is set, so it is
                // cleared before the replacement starts.
                _reformatting = false;
                // The lambda captures nothing and gets the task as a parameter: the task then
                // lives in the coroutine's own frame, while captures would vanish with the
                // temporary lambda.
                launchDetached(
                    [](QCoro::Task<PhoneNavigator::Result> replaced) -> QCoro::Task<> {
                        co_await std::move(replaced);
                    }(navigator->replace(context->routes->processing(*outboxId))),
                    QStringLiteral("Draft reformat processing"));
            }
            co_return;
        }
        // Partial text goes straight into the body as it arrives. The callback checks the screen
        // on each call, since the store may go on after the screen has closed.
        auto streaming = store->reformatRecord(record, key, topics, std::nullopt, [self](const QString &text) {
            if (self && self->_isShown())
                self->_ctrl->setStreamedText(text);
        });
        co_await std::move(streaming);
        if (!shown())
            co_return;
        // The finished text is read from the record, not from the last streamed piece, and filed
        // so that coming back to this format can find it.
        store->rememberFormatDraft(*record, key, topics, record->draftText());
        _settle(record->draftText());
    } catch (...) {
        failure = std::current_exception();
    }
    // An error that arrives after the screen has closed is dropped, as there is no body left to
    // restore.
    if (!failure || !shown())
        co_return;
    // The retry keeps the format but reads topics and body afresh, so changes made after the
    // failure go into the new run.
    _reformatFailed(kept, failure, kReformatFailed, [self, key] {
        if (self && self->_isShown())
            launchDetached(self->_reformatTo(key), QStringLiteral("Draft reformat"));
    });
}

QCoro::Task<> DraftReviewScreen::_showCachedDraft(QString key, QString text)
{
    if (m_record->sourceLabel() == kVoiceSource) {
        // The recording's own draft stays on the service; only the screen switches.
        m_record->setFormatKey(key);
        // Written to the record before _settle, which reads the stored text back to find where an
        // edit begins.
        m_record->setDraftText(text);
        _settle(text);
        co_return;
    }
    MobileStore *store = _store();
    if (!store)
        co_return;
    QPointer<DraftReviewScreen> self(this);
    // Locks the body although the text is already there, because the store still has to take the
    // switch and may fail.
    _reformatting = true;
    _refresh();
    const BodyValue kept = _bodyValue();
    std::exception_ptr failure;
    try {
        // Hands the cached text over where _reformatTo passes none, and gives no streaming
        // callback, so the body changes only once the store has succeeded.
        auto swapping = store->reformatRecord(m_record, key, _topics, text);
        co_await std::move(swapping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->_isShown())
        co_return;
    if (!failure) {
        _settle(m_record->draftText());
        co_return;
    }
    // No retry is offered: the format chip is free again and does the same.
    _reformatFailed(kept, failure, kSwapFailed);
}

// --- save and export ----------------------------------------------------------------------------

QCoro::Task<> DraftReviewScreen::_save()
{
    MobileStore *store = _store();
    if (!store || _reformatting)
        co_return;
    QPointer<DraftReviewScreen> self(this);
    const CounselRecordPtr record = m_record;
    auto running = _saveAction.run(
        this,
        [self, store, record]() -> QCoro::Task<> {
            // The text and topics as they are when the attempt starts, the retry included.
            if (!self)
                co_return;
            try {
                // m_startingText goes along with the edited text, so the store is told which
                // version the teacher's edit began from.
                auto confirming = store->confirmRecord(record, self->_ctrl->text(), self->_topics,
                                                       self->m_startingText);
                co_await std::move(confirming);
            } catch (const EditKeptApartException &) {
                // The session keeps the other device's text: the body shows
                // it, and an edit of it begins from there.
                if (self) {
                    // Both bases move to the stored text, so the body counts as unedited and the
                    // next save starts from what the other device wrote.
                    self->m_startingText = self->_storedText();
                    self->m_bodyBase = self->m_startingText;
                    self->_ctrl->setWholeText(self->m_startingText);
                }
                // Thrown on so that the attempt still counts as failed: draftSaveMessage then
                // supplies the text, and the screen stays open.
                throw;
            }
        },
        draftSaveMessage);
    const bool saved = co_await std::move(running);
    // After a failure the screen stays as it is, with the text still in the body. The checks on
    // self come before any member is used again.
    if (!saved || !self || !self->_isShown())
        co_return;
    const PhoneContext *context = _context();
    PhoneNavigator *navigator = PhoneNavigator::of(this);
    if (!navigator)
        co_return;
    if (context && context->haptics)
        context->haptics->mediumImpact();
    // A new draft gives way to the saved record's detail screen; one opened from elsewhere closes
    // and hands true back as its result.
    if (m_isNewDraft && context && context->routes && context->routes->counselRecordDetail) {
        launchDetached(
            [](QCoro::Task<PhoneNavigator::Result> replaced) -> QCoro::Task<> { co_await std::move(replaced); }(
                navigator->replace(context->routes->counselRecordDetail({record, record->recordId()}))),
            QStringLiteral("Draft saved detail"));
    } else {
        navigator->pop(std::any(true));
    }
    // The screen may already be gone here, so from this point only the navigator fetched earlier
    // is used, and no member.
    SnackRequest request;
    request.message = QStringLiteral("저장됐어요");
    request.duration = kSavedSnack;
    navigator->showSnack(std::move(request));
}

CounselRecord DraftReviewScreen::_currentRecordForExport() const
{
    CounselRecordOptions options;
    options.recordId = m_record->recordId();
    options.scheduleId = m_record->scheduleId();
    options.suggestedTopics = m_record->suggestedTopics();
    options.hasPdf = m_record->hasPdf();
    options.needsReview = m_record->needsReview();
    options.status = m_record->status();
    // The body as it stands, so edits that are not saved yet are in the PDF too.
    options.draftText = _ctrl->text();
    // Source text and transcript come from the store's record, which may have received them after
    // this screen was opened.
    options.originalText = _currentRecord()->originalText();
    options.asrText = _currentRecord()->asrText();
    options.history = m_record->history();
    // The topics are passed as an empty list and set on the finished copy below.
    CounselRecord copy(m_record->classLabel(), m_record->occurredAt(), m_record->formatKey(), m_record->id(),
                       m_record->sourceLabel(), m_record->studentName(), m_record->studentId(), {}, std::move(options));
    // As chosen: the constructor would file a label outside the eight under 기타.
    copy.topics() = _topics;
    return copy;
}

QCoro::Task<> DraftReviewScreen::_exportPdf()
{
    // During a reformat the body can hold a half-streamed text, which must not end up in a PDF.
    if (_reformatting)
        co_return;
    QPointer<DraftReviewScreen> self(this);
    // Taken before the run, so typing during the export does not change the document.
    const CounselRecord copy = _currentRecordForExport();
    // Any failure gives the same fixed message, whatever the error itself says.
    auto running = _pdfAction.run(
        this,
        [self, copy]() -> QCoro::Task<> {
            if (!self)
                co_return;
            auto previewing = PdfExport::preview(self, copy);
            co_await std::move(previewing);
        },
        [](std::exception_ptr) { return std::optional<QString>(kPdfFailed); });
    co_await std::move(running);
}

} // namespace norvash::mobile
