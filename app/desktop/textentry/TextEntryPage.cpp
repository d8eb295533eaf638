/*
 * Lets a teacher type counselling notes, have an AI draft streamed next to them, and save both as
 * a record or export them as a PDF. Handlers change the page's state and call _rebuild, which
 * derives labels, locks and buttons from the AI stage, the save controller and the two texts.
 * _summarize runs from topic suggestions through the options dialog to the stream, and
 * _finishStream ends the run or puts the old draft back. The long steps are coroutines that check
 * whether the page still exists after a wait, since it can close meanwhile.
 */
#include "desktop/textentry/TextEntryPage.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DesktopPreferences.h"
#include "api/ApiClient.h"
#include "api/ErrorMessages.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/records/CounselPdfAccount.h"
#include "desktop/root/ProgressSpinner.h"
#include "desktop/shell/DesktopPageRegistry.h"
#include "domain/EntityEnums.h"
#include "domain/SchoolYear.h"
#include "services/DesktopPdfService.h"
#include "shared/widgets/MacSelectAllShortcut.h"
#include "shared/ai/DraftStreamReader.h"
#include "shared/ai/TopicSuggestionPrefetcher.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "ui/DConfirm.h"
#include "ui/DPickers.h"
#include "ui/DesktopNavigationIntent.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QLoggingCategory>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QUuid>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcTextEntry, "norvash.desktop.textentry")

namespace norvash {

namespace {

// Handed to friendlyErrorMessage as the fallback text; _finishStream adds a second line that tells
// what happened to the draft.
const QString kAiFailedFallback = QStringLiteral("AI 초안을 만들지 못했어요.");
const QString kDraftHint = QStringLiteral("정리 시작을 누르면 여기에 AI 초안이 나와요. 직접 적어도 돼요.");

QPushButton *footerButton(const QString &label, const char *kind, const QString &name)
{
    auto *button = new QPushButton(label);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setObjectName(name);
    return button;
}

// textCursor returns a copy, so moving it has no effect on the field until it is set back.
void moveCaretToEnd(QPlainTextEdit *field)
{
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

// The AI button between the two panels: a sparkle or a spinner, the label
// and a forward arrow. While a step runs it keeps its dark fill.
class AiFlowButton final : public QPushButton {
public:
    explicit AiFlowButton(QWidget *parent = nullptr) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("desktop-text-entry-ai"));
        setFixedSize(132, 168);
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false);
        m_spinner = new ProgressSpinner(this);
        m_spinner->setFixedSize(18, 18);
        m_spinner->hide();
    }

    // `spinning` while an AI step runs; `dark` also while the page saves.
    void setState(bool spinning, bool dark)
    {
        m_busy = spinning;
        // The button is disabled while a step runs or the page saves, and paintEvent would then
        // pick the grey fill; this flag keeps the primary colour in those cases.
        m_dark = dark;
        m_spinner->setVisible(spinning);
        update();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        // With the fixed size of 132 by 168 and an 18 pixel spinner this gives x = 57 and y = 44,
        // which is inside the band where the sparkle is drawn when no step runs.
        m_spinner->move((width() - m_spinner->width()) / 2, height() / 2 - 40);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool filled = isEnabled() || m_dark;
        const QColor fill = filled ? QColor::fromRgba(tokens::primary) : QColor::fromRgba(tokens::disabledFill);
        const QColor ink = filled ? QColor::fromRgba(tokens::white) : QColor::fromRgba(tokens::disabledThumb);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        painter.setPen(ink);
        QFont font = this->font();
        // The three rows are placed from the middle. At a height of 168 the sparkle takes y 32 to
        // 60, the label 72 to 96 and the arrow 100 to 124.
        const QRect centre(0, height() / 2 - 12, width(), 24);
        if (!m_busy) {
            QFont sparkle = font;
            // pointSizeF is -1 for a font set in pixels, so that case scales the pixel size by the
            // same factor in whole numbers: 14 becomes 19.
            if (font.pointSizeF() > 0)
                sparkle.setPointSizeF(font.pointSizeF() * 1.4);
            else
                sparkle.setPixelSize(font.pixelSize() * 7 / 5);
            painter.setFont(sparkle);
            painter.drawText(QRect(0, height() / 2 - 52, width(), 28), Qt::AlignCenter, QStringLiteral("✦"));
        }
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(centre.adjusted(8, 0, -8, 0), Qt::AlignCenter, text());
        painter.drawText(QRect(0, height() / 2 + 16, width(), 24), Qt::AlignCenter, QStringLiteral("→"));
    }

private:
    ProgressSpinner *m_spinner = nullptr;
    bool m_busy = false;
    bool m_dark = false;
};

QWidget *panel(QWidget *parent, QRgb background, const QString &name)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one widget, so the border and background are not inherited by the
    // labels and fields inside. HexArgb keeps the alpha part of the colour.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                           .arg(name, QColor::fromRgba(background).name(QColor::HexArgb),
                                QColor::fromRgba(tokens::border).name(QColor::HexArgb)));
    return box;
}

QPlainTextEdit *noteField(QWidget *parent, const QString &name, bool bordered)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    // Tab moves on to the next control and does not insert a tab character into the notes.
    field->setTabChangesFocus(true);
    if (!bordered) {
        field->setFrameShape(QFrame::NoFrame);
        field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    }
    return field;
}

} // namespace

// What one run of the stream sends, and what a failure puts back.
struct TextEntryPage::StreamRequest {
    DraftStreamReader::Request wire;

    // These three are copied before _summarize overwrites the draft, topics and format, and
    // _finishStream reads them back when the run fails.
    QString previousDraft;
    QStringList previousTopics;
    QString previousFormatKey;
};

// --- small value types --------------------------------------------------------

bool _EditInitialValues::matches(const QDateTime &date, const QString &draftText, const QString &formatKey,
                                 const QString &rawText, const std::optional<QString> &studentId,
                                 const QStringList &topics) const
{
    // The plain comparisons come first and the topics last. Topics are compared without regard to
    // order, so [A, B] matches [B, A], while a list of another length is a change.
    if (rawText != this->rawText || draftText != this->draftText || studentId != this->studentId
        || formatKey != this->formatKey || date != this->date)
        return false;
    if (topics.size() != this->topics.size())
        return false;
    for (const QString &topic : topics) {
        if (!this->topics.contains(topic))
            return false;
    }
    return true;
}

// The deps hold plain pointers and own nothing, so the coordinator, its client and the store have
// to outlive the page built from them.
TextEntryPageDeps TextEntryPageDeps::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    TextEntryPageDeps deps;
    deps.store = &store;
    deps.coordinator = &coordinator;
    deps.client = &coordinator.client();
    return deps;
}

// The student id is left at its default here, so a page opened this way gets its student from the
// draft context or from the picker.
TextEntryPageOptions TextEntryPageOptions::fromArgs(DesktopTextEntryArgs args)
{
    TextEntryPageOptions options;
    options.backLabel = args.backLabel;
    options.consumeDraftContext = args.consumeDraftContext;
    options.close = std::move(args.close);
    return options;
}

// Used when the account scope has no formats. The list must not be empty, because _start takes its
// first entry as the selected format.
QList<AiFormat> TextEntryPage::builtInFormats()
{
    return {AiFormat{QStringLiteral("fmt_neis"), QStringLiteral("NEIS 누가기록"), QString()},
            AiFormat{QStringLiteral("fmt_incident"), QStringLiteral("사안 경위 보고"), QString()},
            AiFormat{QStringLiteral("fmt_summary5"), QStringLiteral("핵심 5줄"), QString()}};
}

QString TextEntryPage::dateLabel(const QDate &date)
{
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Sunday reads index 6, the last
    // character. The date must be valid, since an invalid one gives 0 and an index of -1.
    static const QString weekdays = QStringLiteral("월화수목금토일");
    return QStringLiteral("%1.%2.%3 (%4)")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(weekdays.at(date.dayOfWeek() - 1));
}

std::optional<qint64> TextEntryPage::gradeOfClassLabel(const QString &classLabel)
{
    const std::optional<int> grade = gradeOfClassCode(classLabel);
    return grade ? std::optional<qint64>(*grade) : std::nullopt;
}

// The page keeps topics as labels in m_topics, while the options dialog and the stream use wire
// names; this is the one way between them.
QString TextEntryPage::topicLabelOfWire(const QString &wireName)
{
    return CounselTopicWire::label(CounselTopicWire::parse(wireName));
}

// --- start ---------------------------------------------------------------------

TextEntryPage::TextEntryPage(TextEntryPageDeps deps, TextEntryPageOptions options, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
    , m_close(std::move(options.close))
{
    Q_ASSERT(m_deps.store);
    setObjectName(QStringLiteral("desktop-text-entry-page"));
    // The order matters. _start creates the two text fields and decides whether a record is being
    // edited; _build places those fields and picks the title from that. The loads come last
    // because they may call _rebuild, which needs the finished widgets.
    _start(options);
    _build(options.backLabel);
    _rebuild();
    launchDetached(_loadFormats(), QStringLiteral("text entry formats"));
    launchDetached(_loadDefaultFormat(), QStringLiteral("text entry default format"));
}

TextEntryPage::~TextEntryPage()
{
    // The stream goes first, so that a waiting _summarize finds it dropped and returns before it
    // uses the page.
    _dropStream();
    if (_topicPrefetcher)
        _topicPrefetcher->dispose();
}

void TextEntryPage::_dropStream()
{
    // _summarize waits for the stream; it ends on the next turn of the loop
    // without touching the page.
    m_stream.drop();
    // The lock is reached through a static accessor and can be set elsewhere, so it is cleared
    // only while this page is streaming and the lock still holds the AI draft text.
    if (m_stage == _TextAiStage::summarizing
        && DesktopNavigationIntent::navigationLock().value() == desktopAiDraftLockText)
        DesktopNavigationIntent::navigationLock().clear();
    if (m_stage == _TextAiStage::summarizing)
        m_stage = _TextAiStage::idle;
}

void TextEntryPage::_start(const TextEntryPageOptions &options)
{
    QPointer<TextEntryPage> self(this);
    // The callback ignores its argument: _rebuild asks isSaving for the state. The guarded pointer
    // covers a callback that arrives after the page is gone.
    _saveAction = std::make_unique<MutationController>([self](bool) {
        if (self)
            self->_rebuild();
    });
    m_studentId = options.studentId;
    m_date = DemoStore::_dateOnly(m_deps.store->now());

    if (m_deps.coordinator && m_deps.coordinator->scope())
        m_formats = m_deps.coordinator->scope()->formats();
    // From here on m_formats has at least one entry, which the first() below relies on.
    // _loadFormats may replace the list later.
    if (m_formats.isEmpty())
        m_formats = builtInFormats();
    m_formatKey = m_formats.first().key;

    ApiClient *client = m_deps.client;
    // The lambda captures the client pointer and not the page. A missing client becomes an
    // exception, which _summarize would treat like a failed lookup; it also skips the lookup
    // itself when there is no client.
    _topicPrefetcher = std::make_unique<TopicSuggestionPrefetcher>(
        [client](QString text) -> QCoro::Task<AiTopicSuggestion> {
            if (!client)
                throw StateException(QStringLiteral("ApiClient unavailable"));
            auto asked = client->suggestTopics(std::move(text));
            co_return co_await std::move(asked);
        },
        m_deps.clock);

    // Taken whatever the flag says, so that a context meant for another page
    // never lingers.
    std::optional<DraftContext> context = m_deps.store->consumeDraftContext();
    QString raw;
    QString draft;
    if (context && options.consumeDraftContext) {
        // The context overrides the student from the options. An id is taken as it is; otherwise
        // the first student with the same name is chosen, and with no match or no name the page
        // starts without a student.
        if (context->studentId) {
            m_studentId = context->studentId;
        } else {
            m_studentId.reset();
            if (context->studentName) {
                for (const StudentPtr &student : m_deps.store->students()) {
                    if (student->name == *context->studentName) {
                        m_studentId = student->id;
                        break;
                    }
                }
            }
        }
        m_scheduleId = context->scheduleId;
        if (context->at)
            m_date = *context->at;
        m_editing = context->record;
        // A new entry can start with the memo written beforehand. It then counts as typed text, so
        // the AI button is enabled and leaving asks for confirmation.
        if (!m_editing) {
            if (context->preMemo && !context->preMemo->isEmpty())
                raw = QStringLiteral("[사전 메모] ") + *context->preMemo + QStringLiteral("\n\n");
        } else {
            raw = m_editing->originalText.value_or(QString());
            draft = m_editing->aiDraft.value_or(QString());
            m_topics = m_editing->topics;
            // The record's format is taken over only if the current list has it; otherwise the
            // first format stays selected.
            if (m_editing->formatKey) {
                for (const AiFormat &format : std::as_const(m_formats)) {
                    if (format.key == *m_editing->formatKey)
                        m_formatKey = format.key;
                }
            }
        }
    }
    m_raw = noteField(this, QStringLiteral("desktop-text-entry-raw"), true);
    m_draft = noteField(this, QStringLiteral("desktop-text-entry-draft"), false);
    // The fields are filled before _rawEditor and _draftEditor connect their textChanged signals,
    // so the starting texts cause neither a topic lookup nor a rebuild.
    m_raw->setPlainText(raw);
    m_draft->setPlainText(draft);
    // Taken after the student, date, topics and format have settled, because a later comparison
    // with this snapshot decides whether an edit has changes to discard.
    if (m_editing)
        m_editSnapshot = _EditInitialValues{raw, draft, m_studentId, m_date, m_topics, m_formatKey};
}

void TextEntryPage::_build(const std::optional<QString> &backLabel)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(isPushed() ? QMargins(24, 8, 24, 20) : QMargins(24, 20, 24, 20));
    column->setSpacing(16);
    if (!isPushed()) {
        auto *title = new KoreanWordText(QStringLiteral("글로 상담 입력"), TextRole::pageTitle);
        title->setObjectName(QStringLiteral("desktop-text-entry-title"));
        column->addWidget(title);
    }

    // Left empty here; _rebuildSelectRows puts in the student and date rows and replaces them
    // later.
    m_selectRows = new QHBoxLayout;
    m_selectRows->setSpacing(12);
    column->addLayout(m_selectRows);

    auto *work = new QHBoxLayout;
    work->setSpacing(12);
    work->addWidget(_rawEditor(), 1);
    work->addWidget(_aiFlowButton(), 0, Qt::AlignVCenter);
    work->addWidget(_draftEditor(), 1);
    column->addLayout(work, 1);
    column->addWidget(_footer());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A pushed page gets a frame with a back button and carries its title there; otherwise the
    // title was added to the body above. The back button goes through _leaveEntry, so it asks
    // before discarding text.
    if (isPushed()) {
        DesktopPageFrameOptions frameOptions;
        frameOptions.backLabel = backLabel.value_or(QStringLiteral("기록"));
        QPointer<TextEntryPage> self(this);
        frameOptions.onBack = [self] {
            if (self)
                launchDetached(self->_leaveEntry(), QStringLiteral("leave text entry"));
        };
        const QString title = m_editing ? QStringLiteral("상담 기록 고치기") : QStringLiteral("글로 상담 입력");
        auto *frame = new DesktopPageFrame(title, body, std::move(frameOptions));
        outer->addWidget(frame);
    } else {
        outer->addWidget(body);
    }
}

QWidget *TextEntryPage::_rawEditor()
{
    auto *box = panel(this, tokens::white, QStringLiteral("desktop-text-entry-raw-panel"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(8);
    auto *labelRow = new QHBoxLayout;
    labelRow->setSpacing(0);
    auto *label = new KoreanWordText(QStringLiteral("상담 내용 "), TextRole::itemTitle);
    auto *muted = new KoreanWordText(QStringLiteral("— 편하게 적어도 돼요"), TextRole::bodyMuted);
    labelRow->addWidget(label);
    labelRow->addWidget(muted, 1);
    layout->addLayout(labelRow);
    m_raw->setPlaceholderText(QStringLiteral("상담 내용을 적어 주세요"));
    layout->addWidget(new MacSelectAllShortcut(m_raw, m_raw, box), 1);
    auto *note = new KoreanWordText(QStringLiteral("이 원문은 그대로 보존돼요"), TextRole::caption);
    note->setColorOverride(tokens::muted);
    layout->addWidget(note);
    // A change of the notes does two things: it informs the prefetcher, so topic suggestions can
    // be ready before the AI button is pressed, and it updates the buttons that depend on the
    // text.
    connect(m_raw, &QPlainTextEdit::textChanged, this, [this] {
        _topicPrefetcher->onTextChanged(m_raw->toPlainText());
        _rebuild();
    });
    return box;
}

QWidget *TextEntryPage::_aiFlowButton()
{
    auto *button = new AiFlowButton(this);
    m_aiButton = button;
    connect(button, &QPushButton::clicked, this, [this] { launchDetached(_summarize(), QStringLiteral("AI draft")); });
    return button;
}

QWidget *TextEntryPage::_draftEditor()
{
    auto *box = panel(this, tokens::cream, QStringLiteral("desktop-text-entry-draft-panel"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_draftHeader = new KoreanWordText(QString(), TextRole::itemTitle);
    m_draftHeader->setObjectName(QStringLiteral("desktop-text-entry-draft-header"));
    auto *spinner = new ProgressSpinner;
    spinner->setFixedSize(16, 16);
    m_draftSpinner = spinner;
    header->addWidget(m_draftHeader, 1);
    header->addWidget(spinner);
    layout->addLayout(header);
    m_draftFailure = new KoreanWordText(
        QStringLiteral("AI 초안 생성에 실패했어요. 다시 정리하거나 직접 초안을 작성해 주세요."), TextRole::caption);
    m_draftFailure->setObjectName(QStringLiteral("desktop-text-entry-draft-failure"));
    m_draftFailure->setColorOverride(tokens::error);
    layout->addWidget(m_draftFailure);
    layout->addWidget(new MacSelectAllShortcut(m_draft, m_draft, box), 1);
    // This also fires for pieces of the stream, and that is how the header changes from the
    // spinner text to the locked text when the first piece arrives.
    connect(m_draft, &QPlainTextEdit::textChanged, this, [this] { _rebuild(); });
    return box;
}

QWidget *TextEntryPage::_footer()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("desktop-text-entry-footer"));
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgba(tokens::divider).name()));
    column->addWidget(rule);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *note = new KoreanWordText(QStringLiteral("AI 초안은 선생님이 확인하고 저장해야 남아요."), TextRole::bodyMuted);
    row->addWidget(note, 1);
    m_cancelButton = footerButton(QStringLiteral("취소"), "outlined", QStringLiteral("desktop-text-entry-cancel"));
    m_pdfButton = footerButton(QStringLiteral("PDF로 내보내기"), "outlined", QStringLiteral("desktop-text-entry-pdf"));
    m_saveButton =
        footerButton(QStringLiteral("확인했어요, 저장"), "filled", QStringLiteral("desktop-text-entry-save"));
    // The spinner is a child of the save button and not part of a layout, so _rebuild positions it
    // once the button has its height.
    auto *spinner = new ProgressSpinner(m_saveButton);
    spinner->setFixedSize(14, 14);
    spinner->move(10, 0);
    spinner->hide();
    m_saveSpinner = spinner;
    row->addWidget(m_cancelButton);
    row->addWidget(m_pdfButton);
    row->addWidget(m_saveButton);
    column->addLayout(row);
    // In a pushed page cancel leaves the page; otherwise it empties the entry in place. Both paths
    // ask first if there is something to discard.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        launchDetached(isPushed() ? _leaveEntry() : _cancelEntry(), QStringLiteral("cancel text entry"));
    });
    connect(m_pdfButton, &QPushButton::clicked, this,
            [this] { launchDetached(_exportPdf(), QStringLiteral("text entry PDF")); });
    connect(m_saveButton, &QPushButton::clicked, this,
            [this] { launchDetached(_save(), QStringLiteral("save text entry")); });
    return footer;
}

// Formats from the account scope are preferred and need no request. The client is asked when the
// scope has none, and a failed or empty answer keeps the current list.
QCoro::Task<> TextEntryPage::_loadFormats()
{
    QPointer<TextEntryPage> self(this);
    QList<AiFormat> scoped;
    if (m_deps.coordinator && m_deps.coordinator->scope())
        scoped = m_deps.coordinator->scope()->formats();
    if (!scoped.isEmpty()) {
        _replaceFormats(std::move(scoped));
        co_return;
    }
    if (!m_deps.client)
        co_return;
    QList<AiFormat> fetched;
    try {
        auto asked = m_deps.client->fetchFormats();
        fetched = co_await std::move(asked);
    } catch (...) {
        // The current list stays; nothing to tell the teacher.
        co_return;
    }
    // The page is tested before _replaceFormats is called, which also needs a list that is not
    // empty.
    if (!self || fetched.isEmpty())
        co_return;
    _replaceFormats(std::move(fetched));
}

// Keeps the selected format if the new list still has its key and otherwise falls back to the
// first entry. The stored default is tried afterwards, so it takes precedence over both.
void TextEntryPage::_replaceFormats(QList<AiFormat> formats)
{
    m_formats = std::move(formats);
    const bool listed =
        std::any_of(m_formats.cbegin(), m_formats.cend(), [this](const AiFormat &f) { return f.key == m_formatKey; });
    if (!listed)
        m_formatKey = m_formats.first().key;
    _applyPendingDefaultFormat();
    _rebuild();
}

QCoro::Task<> TextEntryPage::_loadDefaultFormat()
{
    // An edit keeps the format it was opened with, so the stored default is for new entries.
    if (m_editing || !m_deps.coordinator || !m_deps.coordinator->scope())
        co_return;
    QPointer<TextEntryPage> self(this);
    DesktopPreferences preferences(m_deps.coordinator->scope()->sharedDatabase());
    std::optional<QString> stored;
    try {
        auto read = preferences.defaultAiFormat();
        stored = co_await std::move(read);
    } catch (...) {
        co_return;
    }
    if (!self || !stored)
        co_return;
    // The stored default is parked first, because the list that contains it may not have arrived
    // yet. If the key is unknown now, it waits for _replaceFormats to try again.
    m_pendingDefaultFormat = stored;
    _applyPendingDefaultFormat();
    _rebuild();
}

void TextEntryPage::_applyPendingDefaultFormat()
{
    if (!m_pendingDefaultFormat)
        return;
    for (const AiFormat &format : std::as_const(m_formats)) {
        if (format.key == *m_pendingDefaultFormat) {
            m_formatKey = format.key;
            // Cleared once applied, so that a list arriving later does not override a format
            // chosen in the meantime.
            m_pendingDefaultFormat.reset();
            return;
        }
    }
}

// --- derived values -----------------------------------------------------------

StudentPtr TextEntryPage::_student() const
{
    return m_deps.store->studentForId(m_studentId);
}

// True while an edit still points at the student it was opened with. The callers use it after
// _student finds nobody, so a record whose student is missing from the store can still be
// labelled, saved and exported.
bool TextEntryPage::_usesOriginalEditingStudent() const
{
    return m_editing && m_studentId && m_editing->studentId == m_studentId;
}

QString TextEntryPage::_studentLabel() const
{
    const QString classLabel = m_deps.store->classCode();
    if (const StudentPtr student = _student()) {
        return QStringLiteral("%1 · %2번 (%3)").arg(student->name).arg(student->number).arg(classLabel);
    }
    if (_usesOriginalEditingStudent()) {
        QString label = m_editing->studentName;
        // A stored number below 1 is left out of the label, so a record with number 0 shows the
        // name and the class code alone.
        if (m_editing->studentNumber && *m_editing->studentNumber >= 1)
            label += QStringLiteral(" · %1번").arg(*m_editing->studentNumber);
        return label + QStringLiteral(" (") + classLabel + QLatin1Char(')');
    }
    return QStringLiteral("학생 선택");
}

bool TextEntryPage::_draftIsEmpty() const
{
    // The document's size is known without copying the text out.
    return m_draft->document()->characterCount() <= 1;
}

bool TextEntryPage::_hasRaw() const
{
    return !text::trim(m_raw->toPlainText()).isEmpty();
}

bool TextEntryPage::_hasAnyContent() const
{
    return _hasRaw() || !text::trim(m_draft->toPlainText()).isEmpty();
}

bool TextEntryPage::isSaving() const
{
    return _saveAction && _saveAction->isBusy();
}

QString TextEntryPage::_aiButtonLabel() const
{
    switch (m_stage) {
    case _TextAiStage::summarizing:
        return QStringLiteral("초안 작성 중");
    case _TextAiStage::suggesting:
        return QStringLiteral("주제 제안 중");
    case _TextAiStage::idle:
        break;
    }
    return _draftIsEmpty() ? QStringLiteral("정리 시작") : QStringLiteral("AI로 다시 정리");
}

QString TextEntryPage::draftHeader() const
{
    return m_draftHeader ? m_draftHeader->text() : QString();
}

// --- rebuild ------------------------------------------------------------------

void TextEntryPage::_rebuild()
{
    // _footer is built last and creates the save button, so a call before that has no complete set
    // of widgets to update.
    if (!m_saveButton)
        return;
    const bool idle = m_stage == _TextAiStage::idle;
    const bool saving = isSaving();
    const bool editable = idle && !saving;
    // Read-only stops typing but not changes made by code, so the stream can still write into the
    // draft while it is locked.
    m_raw->setReadOnly(!editable);
    m_draft->setReadOnly(!editable);
    static const QString draftHint = keepKoreanWordsTogether(kDraftHint);
    m_draft->setPlaceholderText(idle ? draftHint : QString());

    // While the draft streams the content checks, which read the whole texts,
    // are not needed: every control that depends on them is disabled.
    const bool hasRaw = editable && _hasRaw();
    // A non-blank original already settles it, so the draft is copied out only when hasRaw is
    // false.
    const bool hasContent = idle && (hasRaw || _hasAnyContent());

    auto *ai = static_cast<AiFlowButton *>(m_aiButton);
    ai->setText(_aiButtonLabel());
    // Passing the opposite of editable keeps the dark fill both while a step runs and while a save
    // runs, although the spinner turns only for a step.
    ai->setState(!idle, !editable);
    ai->setEnabled(editable && hasRaw);

    // The spinner text needs an empty draft. When topics are looked up for a page that already has
    // a draft, the locked text is shown from the start.
    QString header;
    bool spinner = false;
    if (idle) {
        header = QStringLiteral("AI 초안 — 수정 가능");
    } else if (!m_aiFailed && _draftIsEmpty()) {
        spinner = true;
        header = m_stage == _TextAiStage::suggesting ? QStringLiteral("AI 초안 — 주제를 찾고 있어요")
                                                     : QStringLiteral("AI 초안 — 상담 내용을 정리하고 있어요");
    } else {
        header = QStringLiteral("AI 초안 — 작성 중 · 편집 잠김");
    }
    if (m_draftHeader->text() != header)
        m_draftHeader->setText(header);
    m_draftSpinner->setVisible(spinner);
    m_draftFailure->setVisible(m_aiFailed);

    m_cancelButton->setEnabled(editable);
    // The export does not need the fields to be editable, so it stays available during a save;
    // cancel and save do not.
    m_pdfButton->setEnabled(idle && hasContent);
    m_saveButton->setEnabled(editable && hasContent);
    // The leading spaces make room for the spinner, which covers x 10 to 24 in the button.
    m_saveButton->setText(saving ? QStringLiteral("    저장 중") : QStringLiteral("확인했어요, 저장"));
    m_saveSpinner->setVisible(saving);
    // Centred again on each rebuild while saving: a button 40 high and a spinner 14 high give y =
    // 13.
    if (saving)
        m_saveSpinner->move(10, (m_saveButton->height() - m_saveSpinner->height()) / 2);

    _rebuildSelectRows();
}

void TextEntryPage::_rebuildSelectRows()
{
    const bool editable = m_stage == _TextAiStage::idle && !isSaving();
    const QString studentValue = _studentLabel();
    const QString dateValue = dateLabel(m_date.toLocalTime().date());
    // Rows are remade only when what they show changes.
    const QString key = studentValue + QLatin1Char('\n') + dateValue + (editable ? u"1" : u"0");
    // _rebuild runs on each text change, so this check saves remaking the rows while typing. The
    // count makes sure that the first call builds them.
    if (m_selectRows->property("shown").toString() == key && m_selectRows->count() == 2)
        return;
    m_selectRows->setProperty("shown", key);
    while (QLayoutItem *item = m_selectRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QPointer<TextEntryPage> self(this);
    // A row that may not be used gets an empty function in place of a handler, which is why the
    // editable flag is part of the key above.
    auto *student = new DSelectRow(QStringLiteral("학생"), studentValue,
                                   editable ? std::function<void()>([self] {
                                       if (self)
                                           launchDetached(self->_pickStudent(), QStringLiteral("pick student"));
                                   })
                                            : std::function<void()>());
    student->setObjectName(QStringLiteral("desktop-text-entry-student"));
    auto *date = new DSelectRow(QStringLiteral("날짜"), dateValue,
                                editable ? std::function<void()>([self] {
                                    if (self)
                                        launchDetached(self->_pickDate(), QStringLiteral("pick date"));
                                })
                                         : std::function<void()>());
    date->setObjectName(QStringLiteral("desktop-text-entry-date"));
    m_selectRows->addWidget(student, 3);
    m_selectRows->addWidget(date, 2);
}

// --- pickers -------------------------------------------------------------------

QCoro::Task<> TextEntryPage::_pickStudent()
{
    QPointer<TextEntryPage> self(this);
    QList<std::pair<QString, QString>> options;
    for (const StudentPtr &student : m_deps.store->students())
        options.append({student->id, QStringLiteral("%1 · %2번").arg(student->name).arg(student->number)});
    auto picked = showDSelect<QString>(this, m_studentId.value_or(QString()), options, QStringLiteral("학생"));
    const std::optional<QString> chosen = co_await std::move(picked);
    // The page is tested first, since m_studentId belongs to it. An empty answer leaves the
    // student as it was.
    if (!self || !chosen)
        co_return;
    m_studentId = chosen;
    _rebuild();
}

QCoro::Task<> TextEntryPage::_pickDate()
{
    QPointer<TextEntryPage> self(this);
    const QDate current = m_date.toLocalTime().date();
    // The calendar is limited to the academic year of the current date, not of today, so an older
    // record stays within its own year.
    const AcademicYearRange range = academicYearRange(academicYearFor(current));
    const QDate first = range.start.date();
    const QDate last = range.end.date();
    auto picked = m_deps.clock ? showDCalendarPicker(this, first, current, last, *m_deps.clock)
                               : showDCalendarPicker(this, first, current, last);
    const std::optional<QDate> chosen = co_await std::move(picked);
    if (!self || !chosen)
        co_return;
    // The picked day is stored as its local midnight; _occurredTime works out the time of day when
    // the entry is saved.
    m_date = chosen->startOfDay();
    _rebuild();
}

// --- save -----------------------------------------------------------------------

QDateTime TextEntryPage::_occurredTime() const
{
    const QDate day = m_date.toLocalTime().date();
    if (m_editing && m_editing->occurredAt.isValid()) {
        // An edit keeps when the counselling happened; another day keeps its time of day.
        const QDateTime occurred = m_editing->occurredAt.toLocalTime();
        if (occurred.date() == day)
            return m_editing->occurredAt;
        return QDateTime(day, occurred.time());
    }
    // A new entry for today gets the current time, and one for another day gets the start of that
    // day. An entry typed at 14:30 for yesterday is therefore stored at 00:00 yesterday.
    const QDateTime now = m_deps.store->now();
    if (now.toLocalTime().date() == day)
        return now;
    return day.startOfDay();
}

// Identity, source, schedule and the confirmed flag come from the edited record if there is one. A
// new entry takes the session id sent with its AI draft, and has none if no draft was asked for.
// Name and number prefer the student in the store and fall back to the edited record.
CounselRecord TextEntryPage::_recordToSave(const QString &studentId) const
{
    const StudentPtr student = _student();
    CounselRecord record;
    record.occurredAt = _occurredTime();
    record.confirmed = m_editing ? m_editing->confirmed : false;
    record.source = m_editing ? m_editing->source : QStringLiteral("글 입력");
    record.studentName = student ? student->name : (m_editing ? m_editing->studentName : QString());
    record.studentId = studentId;
    record.topics = m_topics;
    record.id = m_editing ? m_editing->id : m_sessionId;
    record.recordId = m_editing ? m_editing->recordId : std::nullopt;
    record.studentNumber = student ? std::optional(student->number) : (m_editing ? m_editing->studentNumber : std::nullopt);
    record.scheduleId = m_editing ? m_editing->scheduleId : m_scheduleId;
    record.originalText = m_raw->toPlainText();
    const QString draft = m_draft->toPlainText();
    // A draft of blanks is stored as no draft, but any other draft is kept exactly as typed, outer
    // spaces included.
    if (!text::trim(draft).isEmpty())
        record.aiDraft = draft;
    record.formatKey = m_formatKey;
    record.status = QStringLiteral("confirmed");
    return record;
}

QCoro::Task<> TextEntryPage::_save()
{
    // The state is checked here as well as on the button, because a save can also be started by a
    // shortcut.
    if (isSaving() || m_stage != _TextAiStage::idle)
        co_return;
    QPointer<TextEntryPage> self(this);
    if (text::trim(m_draft->toPlainText()).isEmpty() && text::trim(m_raw->toPlainText()).isEmpty()) {
        showErrorSnack(this, QStringLiteral("내용이 비어 있어요."));
        co_return;
    }
    // The student in the store comes first, then the one the edited record was opened with. With
    // neither, the save stops before any dialog opens.
    QString studentId;
    if (const StudentPtr student = _student())
        studentId = student->id;
    else if (_usesOriginalEditingStudent() && m_editing->studentId)
        studentId = *m_editing->studentId;
    else {
        showErrorSnack(this, QStringLiteral("학생을 선택해 주세요."));
        co_return;
    }
    // An entry without topics asks for topics and format before it is written. Closing that dialog
    // cancels the save and leaves the texts in place.
    if (m_topics.isEmpty()) {
        AiDraftOptionsSettings settings;
        settings.submitLabel = QStringLiteral("주제·형식 확인 후 저장");
        auto asked = showAiDraftOptions(this, m_formats, m_formatKey, {}, settings);
        const std::optional<AiDraftOptions> options = co_await std::move(asked);
        if (!self || !options)
            co_return;
        m_formatKey = options->formatKey;
        m_topics.clear();
        for (const QString &wire : options->topics) {
            const QString label = topicLabelOfWire(wire);
            // Two wire names can share a label, and the label is then kept once.
            if (!m_topics.contains(label))
                m_topics.append(label);
        }
        _rebuild();
        // A save started meanwhile (the dialog does not block the shortcut) wins.
        if (isSaving())
            co_return;
    }
    // The record, the original and the store pointer are copied into the write, so it does not
    // read the page while it runs.
    const CounselRecord record = _recordToSave(studentId);
    const std::optional<CounselRecord> editing = m_editing;
    DemoStore *store = m_deps.store;
    auto run = _saveAction->run(this, [store, editing, record]() -> QCoro::Task<> {
        if (editing) {
            auto write = store->updateRecord(*editing, record);
            co_await std::move(write);
        } else {
            auto write = store->addRecord(record);
            co_await std::move(write);
        }
    });
    const bool saved = co_await std::move(run);
    // A save that did not succeed returns here, with the texts still in the fields for another
    // attempt.
    if (!self || !saved)
        co_return;
    // The entry is emptied before the page closes, and the message is sent while the page still
    // exists to find its host.
    _resetEntry();
    _showMessage(savedMessage);
    if (isPushed())
        m_close();
}

void TextEntryPage::_resetEntry()
{
    m_raw->clear();
    m_draft->clear();
    m_editing.reset();
    m_editSnapshot.reset();
    // Without this the next entry would reuse the session id of the one just saved or discarded.
    m_sessionId.reset();
    m_scheduleId.reset();
    _rebuild();
}

void TextEntryPage::_showMessage(const QString &message)
{
    SnackBarHost *host = SnackBarHost::of(this);
    if (!host)
        return;
    SnackRequest request;
    request.message = message;
    // The page may close at once; the message belongs to the window.
    request.origin = window();
    host->enqueue(std::move(request));
}

// --- leaving -------------------------------------------------------------------

bool TextEntryPage::_hasDiscardableChanges() const
{
    // An edit is compared with its opening values, so undoing a change by hand leaves nothing to
    // discard.
    if (m_editSnapshot)
        return !m_editSnapshot->matches(m_date, m_draft->toPlainText(), m_formatKey, m_raw->toPlainText(),
                                        m_studentId, m_topics);
    // For a new entry, text or topics count. A changed student, date or format alone is dropped
    // without a question.
    return !text::trim(m_raw->toPlainText()).isEmpty() || !text::trim(m_draft->toPlainText()).isEmpty()
           || !m_topics.isEmpty();
}

QCoro::Task<bool> TextEntryPage::_confirmDiscard()
{
    if (!_hasDiscardableChanges())
        co_return true;
    QPointer<TextEntryPage> self(this);
    auto asked = showDConfirm(this, QStringLiteral("버리고 나가기"),
                              QStringLiteral("나가면 입력한 상담 내용과 AI 초안이 모두 사라져요."),
                              QStringLiteral("작성한 내용을 버릴까요?"));
    const bool confirmed = co_await std::move(asked);
    // Also answers false when the page was destroyed while the question was open, so the caller
    // does not go on.
    co_return confirmed && self;
}

QCoro::Task<> TextEntryPage::_leaveEntry()
{
    QPointer<TextEntryPage> self(this);
    auto asked = _confirmDiscard();
    const bool leave = co_await std::move(asked);
    // Waiting for the answer takes time, so the page is tested again before its stream and its
    // close callback are used.
    if (!self || !leave || !isPushed())
        co_return;
    // A draft still streaming is dropped now, not when the page is freed.
    _dropStream();
    m_close();
}

// The way out for a page that is not pushed: it stays open and is emptied, ready for another
// entry.
QCoro::Task<> TextEntryPage::_cancelEntry()
{
    QPointer<TextEntryPage> self(this);
    auto asked = _confirmDiscard();
    const bool clear = co_await std::move(asked);
    if (!self || !clear)
        co_return;
    _resetEntry();
}

void TextEntryPage::keyPressEvent(QKeyEvent *event)
{
    // Escape does not depend on the cancel button, so it also works while a draft streams and that
    // button is disabled. With a modifier, or in a page that is not pushed, the key goes to the
    // base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isPushed()) {
        launchDetached(_leaveEntry(), QStringLiteral("leave text entry"));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TextEntryPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The notes get the focus on the first show only; showing the page again leaves the focus
    // where it was.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        m_raw->setFocus(Qt::OtherFocusReason);
    }
}

// --- the AI draft ----------------------------------------------------------------

QString TextEntryPage::_sessionIdForRequest()
{
    // An edited record keeps its own id. A new entry gets a UUID on its first request, and further
    // drafts and the final save use the same one until _resetEntry.
    if (m_editing && m_editing->id)
        return *m_editing->id;
    if (!m_sessionId)
        m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return *m_sessionId;
}

QCoro::Task<> TextEntryPage::_summarize()
{
    if (m_stage != _TextAiStage::idle)
        co_return;
    // The trimmed text is taken once, and both the topic lookup and the stream get this copy.
    const QString raw = text::trim(m_raw->toPlainText());
    if (raw.isEmpty()) {
        showErrorSnack(this, QStringLiteral("상담 내용을 먼저 적어 주세요."));
        co_return;
    }
    QPointer<TextEntryPage> self(this);
    // Setting the stage before the first wait makes a second click return at the check above.
    m_stage = _TextAiStage::suggesting;
    m_aiFailed = false;
    _rebuild();

    QStringList suggested;
    if (m_deps.client) {
        try {
            auto fetch = _topicPrefetcher->getOrFetch(raw);
            suggested = (co_await std::move(fetch)).suggestedTopics;
        } catch (...) {
            // The options open without suggestions.
        }
    }
    if (!self)
        co_return;
    // The stage goes back to idle while the options are open, so closing them needs no cleanup.
    // The check after the dialog covers another run or a save started in the meantime.
    m_stage = _TextAiStage::idle;
    _rebuild();

    AiDraftOptionsSettings settings;
    settings.submitLabel = QStringLiteral("AI 초안 만들기");
    auto asked = showAiDraftOptions(this, m_formats, m_formatKey, suggested, settings);
    const std::optional<AiDraftOptions> options = co_await std::move(asked);
    if (!self || !options || m_stage != _TextAiStage::idle || isSaving())
        co_return;

    // Everything a failure has to restore is copied before the lines below overwrite it.
    StreamRequest request;
    request.previousDraft = m_draft->toPlainText();
    request.previousTopics = m_topics;
    request.previousFormatKey = m_formatKey;

    m_stage = _TextAiStage::summarizing;
    m_formatKey = options->formatKey;
    m_aiFailed = false;
    m_topics.clear();
    for (const QString &wire : options->topics) {
        const QString label = topicLabelOfWire(wire);
        if (!m_topics.contains(label))
            m_topics.append(label);
    }
    // Emptied before the stream starts, because _appendPiece compares the field's length with the
    // number of characters already shown, which begins at 0.
    m_draft->clear();
    _rebuild();
    // Holds back navigation while the draft streams. _finishStream clears it at the end of a run,
    // and _dropStream clears it when the page goes away first.
    DesktopNavigationIntent::navigationLock().set(desktopAiDraftLockText);

    DraftStreamReader::Request &wire = request.wire;
    wire.formatKey = options->formatKey;
    wire.date = m_date;
    wire.sessionId = _sessionIdForRequest();
    if (const StudentPtr student = _student())
        wire.studentName = student->name;
    else if (_usesOriginalEditingStudent())
        wire.studentName = m_editing->studentName;
    wire.text = raw;
    // The wire names go out as chosen, even where two of them became one label in m_topics.
    wire.topics = options->topics;
    wire.grade = gradeOfClassLabel(m_deps.store->classCode());

    if (!m_deps.client) {
        // By now the draft is cleared and the lock is set, so a missing client takes the same path
        // as a failed stream and both are undone.
        _finishStream(std::make_exception_ptr(StateException(QStringLiteral("ApiClient unavailable"))), request);
        co_return;
    }
    // The next piece is asked for only after the field took the last one.
    auto reading = m_stream.read(*m_deps.client, wire, [this, shown = qsizetype(0)](const QString &buffer) mutable {
        _appendPiece(buffer, shown);
        // Remembers how much of the growing buffer has been handed over. After buffers of 2 and
        // then 4 characters, the second call passes 2, so just the last two are inserted.
        shown = buffer.size();
    });
    const DraftStreamReader::Outcome outcome = co_await std::move(reading);
    // Dropped: the page is closing or gone.
    if (outcome.dropped)
        co_return;
    // The final text can differ from the sum of the pieces and then replaces the field. When they
    // are equal, the field is left alone.
    if (!outcome.failure && outcome.finalDraft && *outcome.finalDraft != m_draft->toPlainText()) {
        m_draft->setPlainText(*outcome.finalDraft);
        moveCaretToEnd(m_draft);
    }
    _finishStream(outcome.failure, request);
}

void TextEntryPage::_appendPiece(const QString &buffer, qsizetype previousSize)
{
    // The field holds the buffer up to the new piece unless it was changed
    // meanwhile: then it takes the whole buffer.
    if (m_draft->document()->characterCount() - 1 == previousSize) {
        // With "abc" in the field and a buffer of "abcde", the count is 4, less one gives 3, and
        // "de" is inserted. A separate cursor is used, so a selection in the field is not
        // replaced.
        QTextCursor cursor(m_draft->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringView(buffer).mid(previousSize).toString());
    } else {
        m_draft->setPlainText(buffer);
    }
    moveCaretToEnd(m_draft);
}

// The common end of a run that was not dropped. A failure puts back draft, topics and format
// together, so that the page does not mix the old draft with the new choice.
void TextEntryPage::_finishStream(std::exception_ptr failure, const StreamRequest &request)
{
    if (failure) {
        logHandledError(QStringLiteral("AI draft"), failure, QString());
        m_aiFailed = true;
        m_formatKey = request.previousFormatKey;
        m_topics = request.previousTopics;
        m_draft->setPlainText(request.previousDraft);
        moveCaretToEnd(m_draft);
        // Tells the teacher which case applies: there was no draft before, or the previous one is
        // back in the field.
        const QString tail = request.previousDraft.isEmpty() ? QStringLiteral("\n원문은 초안으로 저장되지 않아요.")
                                                             : QStringLiteral("\n초안을 이전 내용으로 되돌렸어요.");
        showErrorSnack(this, friendlyErrorMessage(failure, kAiFailedFallback) + tail);
    }
    DesktopNavigationIntent::navigationLock().clear();
    // The stage changes after the draft was put back, so the rebuilds caused by setPlainText still
    // see the locked state and this last one unlocks the page.
    m_stage = _TextAiStage::idle;
    _rebuild();
}

// --- PDF export -----------------------------------------------------------------

CounselRecord TextEntryPage::_recordToExport() const
{
    CounselRecord record;
    // Takes the page's date as it stands and not _occurredTime. Unlike in a saved record, both
    // texts are trimmed and the record is marked confirmed.
    record.occurredAt = m_date;
    record.confirmed = true;
    record.source = QStringLiteral("글 입력");
    if (const StudentPtr student = _student()) {
        record.studentName = student->name;
        record.studentId = student->id;
        record.studentNumber = student->number;
    } else if (_usesOriginalEditingStudent()) {
        record.studentName = m_editing->studentName;
        record.studentId = m_editing->studentId;
        record.studentNumber = m_editing->studentNumber;
    }
    record.topics = m_topics;
    record.recordId = m_editing ? m_editing->recordId : std::nullopt;
    record.originalText = text::trim(m_raw->toPlainText());
    const QString draft = text::trim(m_draft->toPlainText());
    if (!draft.isEmpty())
        record.aiDraft = draft;
    record.formatKey = m_formatKey;
    // Not a stored entry: no session id and no status.
    record.status.clear();
    return record;
}

QCoro::Task<> TextEntryPage::_exportPdf()
{
    if (!_hasAnyContent()) {
        showErrorSnack(this, QStringLiteral("내보낼 내용을 먼저 입력해 주세요."));
        co_return;
    }
    QPointer<TextEntryPage> self(this);
    // The record is built before the wait, so the PDF shows the texts as they were at the click,
    // even if the teacher goes on typing.
    const CounselRecord record = _recordToExport();
    const QString fileName = QStringLiteral("상담일지_") + record.studentLabel() + u'_'
                             + record.occurredAt.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"))
                             + QStringLiteral(".pdf");
    // An edit whose texts differ from the stored ones must not print the
    // stored body's seal match under them.
    const bool unsavedBody = m_editSnapshot.has_value() && _hasDiscardableChanges();
    // The error is kept and handled below, where a closed page can be told apart from one that can
    // show a message. It is logged in either case.
    std::exception_ptr failure;
    std::optional<QString> path;
    try {
        const CounselPdfAccount account = CounselPdfAccount::of(m_deps.coordinator);
        auto save = DesktopPdfService::saveSingle(account.exportOf(record, m_deps.store->className()), fileName,
                                                  account.database, unsavedBody);
        path = co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logHandledError(QStringLiteral("Desktop PDF export"), failure, QString());
        // A page that is hidden or gone shows no message. The retry handler outlives this call and
        // so tests the page again before it starts another export.
        if (self && self->isVisible()) {
            showErrorSnack(self, QStringLiteral("PDF를 만들지 못했어요. 다시 시도해 주세요."), [self] {
                if (self)
                    launchDetached(self->_exportPdf(), QStringLiteral("text entry PDF"));
            });
        }
        co_return;
    }
    // Without a path there was no failure but also no file to report, so the page stays quiet.
    if (path && self && self->isVisible())
        self->_showMessage(QStringLiteral("PDF를 저장했어요."));
}

} // namespace norvash
