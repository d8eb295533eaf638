/*
 * Shows an output's sentences as cards between a header and a footer, and sends edits,
 * confirmation and its release to the service. What is displayed derives from `m_output`: a
 * service answer replaces it in `_replaceOf`, and `_rebuild` then schedules a fresh header, list
 * and footer. While a request runs, the busy state is also mirrored into a dismissal guard shared
 * with the modal. The dialog can close while a coroutine is suspended, so the coroutines hold a
 * QPointer and ask `_shown` before they touch the widget again.
 */
#include "desktop/recordslots/BehaviorDraftEditorDialog.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/NextTurn.h"
#include "shared/ai/AiFeedbackBar.h"
#include "shared/recordslots/TeacherMemoNotice.h"
#include "shared/review/BiasReview.h"
#include "shared/review/EvidenceGateReview.h"
#include "shared/review/OutputReviewRules.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/ReorderableColumn.h"
#include "ui/RoundedFill.h"
#include "ui/SlimScrollArea.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

using ui::phone::BadgeTone;

constexpr int behaviorColumnRoom = 230;
constexpr int behaviorColumnMin = 360;
constexpr int behaviorColumnMax = 700;
// A card is dragged after a press held this long.
constexpr std::chrono::milliseconds behaviorDragHold{500};
// A focused card sits this far down the visible list.
constexpr double behaviorFocusAlignment = 0.15;

// Builds object names that differ per sentence: "edit-" with the id "s1" gives "edit-s1".
QString behaviorKey(const char *what, const QString &sentenceId)
{
    return QLatin1String(what) + sentenceId;
}

// `enabled` is applied once, at construction. The callers build new buttons on every rebuild, so a
// change in what `canEdit` answers shows only after `_rebuild`. The callback is connected with the
// button as context and goes away with it.
QPushButton *behaviorButton(const QString &label, const char *kind, const QString &objectName, bool enabled,
                            std::function<void()> onPressed)
{
    auto *button = new QPushButton(label);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

QToolButton *behaviorIconButton(KitIcon icon, const QString &tip, const QString &objectName, bool enabled,
                                std::function<void()> onPressed)
{
    auto *button = new QToolButton;
    // The colour is chosen here for the given state, so enabling the button later would not choose
    // it again. With no text on the button, the tip also serves as its accessible name.
    button->setIcon(kitIcon(icon, 18, QColor::fromRgba(enabled ? tokens::strongSecondary : tokens::disabled)));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(enabled);
    QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

KoreanWordText *behaviorLine(const QString &text, TextRole role, const QString &objectName,
                             std::optional<QRgb> color = std::nullopt)
{
    auto *line = new KoreanWordText(text, role);
    line->setObjectName(objectName);
    line->setColorOverride(color);
    return line;
}

// Asks a yes-or-no question in a small dialog without a close button:
// "취소" and a filled button reading `yes`, named `name` + "-cancel" and
// `name` + "-yes". True only when the filled button closed it.
QCoro::Task<bool> askBehaviorQuestion(QWidget *context, QString title, QWidget *body, QString yes, QString name)
{
    DModalOptions options;
    options.showClose = false;
    auto asking = showDModal<bool>(
        context, std::move(title),
        [context, body, yes, name](ModalOverlay &dialog) {
            QPointer<ModalOverlay> overlay(&dialog);
            DModalParts parts;
            parts.body = body;
            QWidget *cancel = dAssistiveButton(context, QStringLiteral("취소"));
            cancel->setObjectName(name + QStringLiteral("-cancel"));
            // The overlay is held weakly and checked for closing, so a repeated press cannot pop
            // it a second time.
            QWidget *confirm = dFilledButton(yes, [overlay] {
                if (overlay && !overlay->isClosing())
                    overlay->pop(std::any(true));
            });
            confirm->setObjectName(name + QStringLiteral("-yes"));
            parts.actions = {cancel, confirm};
            return parts;
        },
        options);
    // A dialog closed without a popped value, as by "취소", leaves the optional empty, and that
    // counts as no.
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer.value_or(false);
}

// The scrolling list's content: as high as its layout needs at the
// viewport's width, not as high as its wrapped texts at their narrowest.
class BehaviorListContent final : public QWidget {
public:
    // A resizable QScrollArea does not make its widget smaller than this hint. Returning zero
    // leaves the height to the layout's height-for-width at the actual viewport width.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

} // namespace

// --- pieces ----------------------------------------------------------------------------------

BehaviorBytesBar::BehaviorBytesBar(double fraction, bool over, QWidget *parent)
    : QWidget(parent)
    , m_fraction(std::clamp(fraction, 0.0, 1.0))
    , m_over(over)
{
    setFixedSize(220, 8);
}

QRgb BehaviorBytesBar::color() const
{
    return m_over ? tokens::error : tokens::apricot;
}

void BehaviorBytesBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    painter.setBrush(QColor::fromRgba(tokens::subtleFill));
    painter.drawRoundedRect(track, 4, 4);
    if (m_fraction <= 0)
        return;
    painter.setBrush(QColor::fromRgba(color()));
    // The fraction was clamped to 0..1 in the constructor: 0.5 fills 110 of the 220 pixels, and
    // 1.3 fills the track exactly as 1.0 does. Being over the limit is therefore visible only
    // through the colour.
    painter.drawRoundedRect(QRectF(0, 0, track.width() * m_fraction, track.height()), 4, 4);
}

BehaviorSentenceFrame::BehaviorSentenceFrame(QWidget *content, QRgb border, int borderWidth, QWidget *parent)
    : QWidget(parent)
    , m_border(border)
    , m_width(borderWidth)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->addWidget(content);
}

void BehaviorSentenceFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width would fall outside the widget and be
    // cut off. A 2-pixel border is inset by 1, a 1-pixel border by 0.5.
    const qreal inset = m_width / 2.0;
    painter.setPen(QPen(QColor::fromRgba(m_border), m_width));
    painter.setBrush(QColor::fromRgba(tokens::white));
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
}

// --- the dialog ------------------------------------------------------------------------------

BehaviorDraftEditorDialog::BehaviorDraftEditorDialog(ApiClient *api, OutputDto output, CatalogConfig catalog,
                                                     bool online, std::function<void(QString)> openEvidence,
                                                     QList<BehaviorEvidenceOption> evidenceOptions,
                                                     std::shared_ptr<DismissalGuard> busyNotifier, QWidget *parent)
    : QWidget(parent)
    , m_api(api)
    , m_output(std::move(output))
    , m_catalog(std::move(catalog))
    , m_online(online)
    , m_openEvidence(std::move(openEvidence))
    , m_evidenceOptions(std::move(evidenceOptions))
    , m_busyNotifier(std::move(busyNotifier))
{
    setObjectName(QStringLiteral("behavior-draft-editor"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(12);

    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("behavior-draft-column"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(12);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("behavior-draft-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBar(m_scroll);
    m_columnLayout->addWidget(m_scroll, 1);
    // The feedback bar is created once, outside the parts that `_rebuildNow` replaces, so it
    // survives every rebuild.
    auto *feedback = new AiFeedbackBar(AiFeedbackTarget::output, m_output.id, QStringLiteral("AI 초안 어땠나요?"));
    feedback->setObjectName(QStringLiteral("behavior-feedback"));
    m_columnLayout->addWidget(feedback, 0, Qt::AlignRight);
    m_outer->addWidget(m_column);
    // A provisional height; `showEvent` fits the column to the window once there is one.
    m_column->setFixedHeight(behaviorColumnMin);
    // Both layouts and the scroll area must exist by now, because the first build inserts the
    // header above the scroll area and adds the footer below the column.
    _rebuildNow();
}

BehaviorDraftEditorDialog::~BehaviorDraftEditorDialog() = default;

int BehaviorDraftEditorDialog::columnHeightFor(int windowHeight)
{
    // The window's height less the reserved room, kept within the two limits: 800 gives 570, 500
    // would give 270 and is raised to 360, 1000 would give 770 and is cut to 700.
    return std::clamp(windowHeight - behaviorColumnRoom, behaviorColumnMin, behaviorColumnMax);
}

bool BehaviorDraftEditorDialog::_locked() const
{
    // Only this exact status locks the dialog; any other value is presented as a draft.
    return m_output.status == u"confirmed";
}

QWidget *BehaviorDraftEditorDialog::anchor(const QString &sentenceId) const
{
    // An id without a recorded frame yields null, so callers must check the result.
    return m_anchors.value(sentenceId).data();
}

std::optional<qint64> BehaviorDraftEditorDialog::_bytes() const
{
    return behaviorDraftMeasuredBytes(m_output, m_catalog);
}

std::optional<ForbiddenRuleDto> BehaviorDraftEditorDialog::_rule(const QString &ruleKey) const
{
    return behaviorForbiddenRule(m_catalog, ruleKey);
}

QString BehaviorDraftEditorDialog::_flagMessage(const Json &flag) const
{
    return behaviorFlagMessage(flag, m_catalog);
}

void BehaviorDraftEditorDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    // The top-level window may differ from the one at the last showing, for instance after
    // reparenting. The filter moves with it, so only the current window's resizes refit the
    // column, and a repeated show in the same window does not install it again.
    if (top != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = top;
        if (top)
            top->installEventFilter(this);
    }
    _fitColumn();
}

bool BehaviorDraftEditorDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed: the event goes on to the base class and is not consumed, so the
    // window still handles it.
    if (watched == m_window && event->type() == QEvent::Resize)
        _fitColumn();
    return QWidget::eventFilter(watched, event);
}

void BehaviorDraftEditorDialog::_fitColumn()
{
    if (m_window)
        m_column->setFixedHeight(columnHeightFor(m_window->height()));
}

// --- building ----------------------------------------------------------------------------------

void BehaviorDraftEditorDialog::_rebuild()
{
    // Several requests within one turn fold into a single rebuild. It also runs after the current
    // handler has returned, so a button is not replaced in the middle of its own click.
    runOnceOnNextTurn(this, m_rebuildPending, [this] { _rebuildNow(); });
}

void BehaviorDraftEditorDialog::_rebuildNow()
{
    // Cleared before building, so that the timer at the end can tell from this flag whether yet
    // another rebuild has been requested since.
    m_rebuildPending = false;
    // Read before the list is taken out, since the scroll bar's range follows the installed widget
    // and the position would be lost.
    const int scrolled = m_scroll->verticalScrollBar()->value();

    QWidget *header = _header();
    // Replacing in the layout keeps the header's place above the scroll area. The old header is
    // hidden because it lives on until the event loop deletes it and would otherwise still be
    // painted.
    if (m_headerBox) {
        m_columnLayout->replaceWidget(m_headerBox, header);
        m_headerBox->deleteLater();
        m_headerBox->hide();
    } else {
        m_columnLayout->insertWidget(0, header);
    }
    m_headerBox = header;

    // `setWidget` alone would delete the old list on the spot. Taking it out first defers that
    // through `deleteLater`, which matters when a card's button or review panel is still in a
    // call. The taken widget has no parent any more, so this deletion is what frees it.
    QWidget *old = m_scroll->takeWidget();
    if (old) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(_list());

    QWidget *footer = _footer();
    if (m_footerBox) {
        m_outer->replaceWidget(m_footerBox, footer);
        m_footerBox->hide();
        m_footerBox->deleteLater();
    } else {
        m_outer->addWidget(footer);
    }
    m_footerBox = footer;

    // The new list is laid out after this event: the scroll position is put
    // back (or the focused card brought into view) once it has been.
    QTimer::singleShot(0, this, [this, scrolled] {
        // A newer rebuild brings its own timer, so this one leaves the position to it.
        // `m_scrollPending` stays set meanwhile, and a requested focus is not lost.
        if (m_rebuildPending)
            return;
        if (m_scrollPending) {
            _scrollToFocused();
            return;
        }
        if (QWidget *content = m_scroll->widget())
            content->layout()->activate();
        // The layout was activated first so that the bar's range can follow the new content. The
        // bar limits the value itself: an old position of 300 in a list that now scrolls only to
        // 200 ends at 200.
        m_scroll->verticalScrollBar()->setValue(scrolled);
    });
}

QWidget *BehaviorDraftEditorDialog::_header()
{
    auto *box = new RoundedFill(QColor::fromRgba(tokens::faintFill), 10);
    box->setObjectName(QStringLiteral("behavior-header"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 12, 16, 12);

    QList<QWidget *> items;
    items.append(behaviorLine(behaviorStudentLabel(m_output), TextRole::itemTitle, QStringLiteral("behavior-student")));
    if (m_output.label)
        items.append(behaviorLine(*m_output.label, TextRole::body, QStringLiteral("behavior-label")));
    auto *state = new ui::phone::DBadge(_locked() ? QStringLiteral("확정") : QStringLiteral("초안"),
                                        _locked() ? BadgeTone::green : BadgeTone::blue);
    state->setObjectName(QStringLiteral("behavior-state"));
    state->setAccessibleName(_locked() ? QStringLiteral("확정") : QStringLiteral("초안"));
    items.append(state);

    const BehaviorDraftBytes measures = behaviorDraftBytes(m_output, m_catalog);
    // Without a usable measurement a muted line takes the place of the bar and its text. The
    // target line further down is decided separately and can appear in either case.
    if (!measures.measurable()) {
        items.append(behaviorLine(QStringLiteral("바이트 규칙·한도를 불러오지 못했어요"), TextRole::caption,
                                  QStringLiteral("behavior-bytes-missing"), tokens::muted));
    } else {
        auto *block = new QWidget;
        block->setObjectName(QStringLiteral("behavior-bytes"));
        block->setFixedWidth(220);
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 2, 0, 0);
        column->setSpacing(4);
        auto *bar = new BehaviorBytesBar(measures.fraction(), measures.over());
        bar->setObjectName(QStringLiteral("behavior-bytes-bar"));
        column->addWidget(bar);
        column->addWidget(behaviorLine(measures.text(), TextRole::caption, QStringLiteral("behavior-bytes-text"),
                                       measures.over() ? std::optional<QRgb>(tokens::error) : std::nullopt));
        items.append(block);
    }
    if (const std::optional<QString> target = measures.targetText())
        items.append(behaviorLine(*target, TextRole::caption, QStringLiteral("behavior-target"), tokens::muted));

    const int warnings = behaviorDraftWarningCount(m_output);
    if (warnings > 0) {
        // Always enabled, even when the output is confirmed or the dialog is offline, because it
        // only moves the focus to a flagged sentence and changes nothing.
        auto *button = behaviorButton(QStringLiteral("경고 ") + QString::number(warnings) + QStringLiteral("개"), "text",
                                      QStringLiteral("behavior-warnings"), true, [this] { _firstWarning(); });
        button->setIcon(kitIcon(KitIcon::info, 16, QColor::fromRgba(tokens::error)));
        button->setStyleSheet(QStringLiteral("QPushButton { color: #ff4242; }"));
        items.append(button);
    }
    layout->addWidget(new ActionWrap(items, 14, Qt::AlignLeft | Qt::AlignVCenter));
    return box;
}

QWidget *BehaviorDraftEditorDialog::_notice(const QString &text, const QString &objectName)
{
    return behaviorLine(text, TextRole::body, objectName, tokens::error);
}

QWidget *BehaviorDraftEditorDialog::_list()
{
    auto *content = new BehaviorListContent;
    content->setObjectName(QStringLiteral("behavior-list"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->setSpacing(12);

    if (m_output.flagsUnavailable)
        layout->addWidget(_notice(QStringLiteral("점검 규칙을 불러오지 못했어요. 다시 시도해 주세요."),
                                  QStringLiteral("behavior-flags-unavailable")));
    if (!m_online)
        layout->addWidget(_notice(QStringLiteral("인터넷에 연결되어 있을 때 편집·확정할 수 있어요."),
                                  QStringLiteral("behavior-offline")));
    if (m_output.snapshot && !m_output.snapshot->teacherMemos.isEmpty())
        layout->addWidget(new TeacherMemoNotice(m_output.snapshot->teacherMemos));
    layout->addWidget(new BiasPendingNotice(m_output.sentences));

    // A confirmed output gets a plain column, with no dragging and no add button; `_sentence`
    // likewise leaves out the action row. The two branches have to agree with `_locked`.
    if (_locked()) {
        auto *plain = new QWidget;
        plain->setObjectName(QStringLiteral("behavior-sentences"));
        auto *column = new QVBoxLayout(plain);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        for (const OutputSentenceDto &sentence : m_output.sentences)
            column->addWidget(_sentence(sentence));
        layout->addWidget(plain);
    } else {
        auto *column = new ReorderableColumn(10, [this](int oldIndex, int newIndex) {
            // Checked again at the drop, because editing may have become impossible since this
            // list was built.
            if (!canEdit())
                return;
            launchDetached(_reorder(oldIndex, newIndex), QStringLiteral("behaviour sentence reorder"));
        });
        column->setObjectName(QStringLiteral("behavior-sentences"));
        column->setHoldToDrag(behaviorDragHold);
        // A card dropped back where it was still sends the order.
        column->setReportsUnmovedDrops(true);
        for (const OutputSentenceDto &sentence : m_output.sentences) {
            QWidget *card = _sentence(sentence);
            column->addItem(card, card);
        }
        layout->addWidget(column);

        auto *add = behaviorButton(QStringLiteral("문장 추가"), "outlined", QStringLiteral("behavior-add-sentence"),
                                   canEdit(), [this] { launchDetached(_add(), QStringLiteral("behaviour sentence add")); });
        add->setIcon(kitIcon(KitIcon::plus, 16, QColor::fromRgba(canEdit() ? tokens::ink : tokens::disabled)));
        layout->addWidget(add, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    return content;
}

QWidget *BehaviorDraftEditorDialog::_sentence(const OutputSentenceDto &sentence)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QList<QWidget *> chips;
    auto *authorship = new ui::phone::DBadge(behaviorAuthorshipLabel(sentence),
                                             sentence.aiGenerated ? BadgeTone::blue : BadgeTone::neutral);
    authorship->setObjectName(QStringLiteral("behavior-authorship"));
    authorship->setAccessibleName(behaviorAuthorshipLabel(sentence));
    chips.append(authorship);
    // The support badge appears only when there is a label for it: red for an unsupported AI
    // sentence, orange for the other cases.
    if (const std::optional<QString> support = behaviorSupportLabel(sentence)) {
        auto *badge = new ui::phone::DBadge(*support, behaviorSentenceUnsupportedAi(sentence) ? BadgeTone::red
                                                                                              : BadgeTone::orange);
        badge->setObjectName(QStringLiteral("behavior-support"));
        badge->setAccessibleName(*support);
        chips.append(badge);
    }
    for (const QString &label : behaviorEvidenceChipLabels(sentence)) {
        auto *chip = new Pressable(new ui::phone::DBadge(label, BadgeTone::neutral),
                                              [this, label] { _showEvidence(label); });
        chip->setObjectName(QStringLiteral("behavior-evidence-chip"));
        chip->setAccessibleName(label);
        chips.append(chip);
    }
    column->addWidget(new ActionWrap(chips, 6, Qt::AlignLeft));

    auto *text = new BiasHighlightedSentence(sentence);
    text->setObjectName(behaviorKey("behavior-sentence-text-", sentence.id));
    column->addWidget(text);
    for (const Json &flag : sentence.flags)
        column->addWidget(behaviorLine(_flagMessage(flag), TextRole::caption, QStringLiteral("behavior-flag-line"),
                                       tokens::error));

    // The callbacks below copy the sentence, because `sentence` refers into `m_output`, which a
    // service answer replaces as a whole. The coroutine callbacks also hold the dialog weakly and
    // do nothing if it is gone when they are called.
    QPointer<BehaviorDraftEditorDialog> self(this);
    column->addWidget(new BiasReviewPanel(
        sentence,
        [self, sentence](QString flagKind, QString judgment) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto judging = self->_patchBias(sentence, std::move(flagKind), std::move(judgment));
            co_await std::move(judging);
        },
        [this, sentence] { launchDetached(_edit(sentence), QStringLiteral("behaviour sentence edit")); }));
    column->addWidget(new EvidenceGateReviewPanel(sentence, [self, sentence]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto confirming = self->_patchEvidenceGate(sentence);
        co_await std::move(confirming);
    }));
    if (!_locked())
        column->addWidget(_actionRow(sentence));

    const bool focused = m_focused == sentence.id;
    // Three things turn the border red: focus, an unsupported AI sentence, or a flag. Only focus
    // makes it 2 pixels wide, so among several red cards the focused one stands out; a focused
    // card without problems is red as well.
    const bool attention = focused || behaviorSentenceUnsupportedAi(sentence) || !sentence.flags.isEmpty();
    auto *frame = new BehaviorSentenceFrame(body, attention ? tokens::error : tokens::border, focused ? 2 : 1);
    frame->setObjectName(behaviorKey("behavior-sentence-", sentence.id));
    // Inserting under the same id replaces the frame of the previous build, so `anchor` finds the
    // new card.
    m_anchors.insert(sentence.id, frame);
    return frame;
}

QWidget *BehaviorDraftEditorDialog::_actionRow(const OutputSentenceDto &sentence)
{
    auto *row = new QWidget;
    row->setObjectName(behaviorKey("behavior-actions-", sentence.id));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // One answer serves the whole row. The arrows are not disabled on the first or last card, so
    // `_move` is also called with -1 for the first sentence and 1 for the last.
    const bool enabled = canEdit();
    layout->addWidget(behaviorButton(QStringLiteral("문장·근거 편집"), "text", behaviorKey("edit-", sentence.id), enabled,
                                     [this, sentence] {
                                         launchDetached(_edit(sentence), QStringLiteral("behaviour sentence edit"));
                                     }));
    layout->addStretch(1);
    layout->addWidget(behaviorIconButton(KitIcon::arrowUp, QStringLiteral("위로"), behaviorKey("move-up-", sentence.id),
                                         enabled, [this, sentence] {
                                             launchDetached(_move(sentence, -1), QStringLiteral("behaviour sentence move"));
                                         }));
    layout->addWidget(behaviorIconButton(KitIcon::arrowDown, QStringLiteral("아래로"),
                                         behaviorKey("move-down-", sentence.id), enabled, [this, sentence] {
                                             launchDetached(_move(sentence, 1), QStringLiteral("behaviour sentence move"));
                                         }));
    layout->addWidget(behaviorIconButton(KitIcon::trash, QStringLiteral("삭제"), behaviorKey("delete-", sentence.id),
                                         enabled, [this, sentence] {
                                             launchDetached(_delete(sentence), QStringLiteral("behaviour sentence delete"));
                                         }));
    return row;
}

QWidget *BehaviorDraftEditorDialog::_footer()
{
    QList<QWidget *> items;
    if (_locked()) {
        items.append(behaviorButton(QStringLiteral("확정 풀기"), "outlined", QStringLiteral("behavior-unconfirm"),
                                    canEdit(), [this] { launchDetached(_unconfirm(), QStringLiteral("behaviour unconfirm")); }));
    } else {
        // The notice works out for itself which sentences are pending, from their own data and the
        // ids collected in `m_blocked`, so it has to be built before it is known whether it is
        // needed. An empty one never enters the layout and has no parent, hence the explicit
        // deletion. The confirm button is added either way.
        auto *pending = new EvidenceGatePendingNotice(m_output.sentences, [this] { _focusFirstEvidenceBlocked(); },
                                                      m_blocked);
        if (!pending->ids().isEmpty())
            items.append(pending);
        else
            pending->deleteLater();
        items.append(behaviorButton(QStringLiteral("확정"), "filled", QStringLiteral("behavior-confirm"), canEdit(),
                                    [this] { launchDetached(_confirm(), QStringLiteral("behaviour confirm")); }));
    }
    auto *footer = new ActionWrap(items, 8, Qt::AlignRight);
    footer->setObjectName(QStringLiteral("behavior-footer"));
    return footer;
}

// --- busy and answers --------------------------------------------------------------------------

bool BehaviorDraftEditorDialog::_shown(const QPointer<BehaviorDraftEditorDialog> &self)
{
    if (!self)
        return false;
    // A dialog that is still animating shut counts as not shown, although the object exists. A
    // widget placed outside any overlay counts as shown for as long as it lives.
    const ModalOverlay *overlay = ModalOverlay::of(self.data());
    return !overlay || !overlay->isClosing();
}

void BehaviorDraftEditorDialog::_setBusyOf(const QPointer<BehaviorDraftEditorDialog> &self,
                                           const std::shared_ptr<DismissalGuard> &notifier, bool value)
{
    // The guard is set first and without looking at the dialog. The function is static and takes
    // both by argument, so a request that outlives the widget can still release the guard. The
    // widget's own flag, and the rebuild that follows it, change only while it is shown and only
    // when the value differs.
    if (notifier)
        notifier->setValue(value);
    if (_shown(self) && self->m_busy != value) {
        self->m_busy = value;
        self->_rebuild();
    }
}

void BehaviorDraftEditorDialog::_setBusy(bool value)
{
    _setBusyOf(this, m_busyNotifier, value);
}

void BehaviorDraftEditorDialog::_message(const QString &text)
{
    showErrorSnack(this, text);
}

QCoro::Task<> BehaviorDraftEditorDialog::_replace(QCoro::Task<OutputDto> pending)
{
    // The dialog and the guard are handed over as arguments, so the static coroutine keeps its own
    // copies. After this await nothing here may use a member, since the dialog may be gone.
    auto replacing = _replaceOf(this, m_busyNotifier, std::move(pending));
    co_await std::move(replacing);
}

QCoro::Task<> BehaviorDraftEditorDialog::_replaceOf(QPointer<BehaviorDraftEditorDialog> self,
                                                    std::shared_ptr<DismissalGuard> notifier,
                                                    QCoro::Task<OutputDto> pending)
{
    _setBusyOf(self, notifier, true);
    try {
        OutputDto answer = co_await std::move(pending);
        // An answer that arrives after closing is dropped, though the service has already applied
        // the change.
        if (_shown(self)) {
            self->m_output = std::move(answer);
            self->_rebuild();
        }
    } catch (const OutputConflictException &refusal) {
        // The service refuses a change to a confirmed output with a 409; the
        // teacher is told, as for the same refusal with another status.
        if (refusal.code().value_or(QString()) != QLatin1String("output_confirmed")) {
            _setBusyOf(self, notifier, false);
            throw;
        }
        if (_shown(self))
            self->_message(QStringLiteral("확정을 먼저 풀어 주세요."));
    } catch (const ApiException &failure) {
        // These failures end in a message and are not rethrown, so a caller sees an ordinary
        // return and cannot conclude from it that the change was saved.
        if (_shown(self))
            self->_message(failure.code().value_or(QString()) == QLatin1String("output_confirmed") ? QStringLiteral("확정을 먼저 풀어 주세요.")
                                                                 : QStringLiteral("저장하지 못했어요."));
    } catch (...) {
        // Whatever else is thrown passes through, but not before the busy state is released;
        // otherwise the guard would stay set.
        _setBusyOf(self, notifier, false);
        throw;
    }
    _setBusyOf(self, notifier, false);
}

void BehaviorDraftEditorDialog::_keep(OutputDto output)
{
    // The output is stored even while the dialog is closing; only the rebuild is skipped then.
    m_output = std::move(output);
    if (_shown(this))
        _rebuild();
}

// --- focus -------------------------------------------------------------------------------------

void BehaviorDraftEditorDialog::_focus(const QString &sentenceId)
{
    if (!_shown(this))
        return;
    // The scroll itself has to wait: the highlighted card is created by the rebuild, and that
    // rebuild's timer calls `_scrollToFocused`.
    m_focused = sentenceId;
    m_scrollPending = true;
    _rebuild();
}

void BehaviorDraftEditorDialog::_scrollToFocused()
{
    // With a rebuild still due, the request stays pending and the timer of that rebuild picks it
    // up.
    if (!m_scrollPending || m_rebuildPending)
        return;
    // Cleared before the card is looked up, so a focus on a sentence that no longer exists is
    // given up and not tried again after every rebuild.
    m_scrollPending = false;
    QWidget *card = m_focused ? anchor(*m_focused) : nullptr;
    QWidget *content = m_scroll->widget();
    // The recorded frame may belong to a replaced list that is still waiting for deletion, as when
    // its sentence was removed. `mapTo` below requires the content to be an ancestor of the card.
    if (!card || !content || !content->isAncestorOf(card))
        return;
    content->layout()->activate();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int top = card->mapTo(content, QPoint(0, 0)).y();
    // In a viewport 600 high the card lands 90 below the top edge: a card at 900 scrolls to 810. A
    // card at 40 would ask for -50, which the clamp turns into the bar's minimum.
    const int wanted = top - int(behaviorFocusAlignment * m_scroll->viewport()->height());
    bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
}

void BehaviorDraftEditorDialog::_firstWarning()
{
    for (const OutputSentenceDto &sentence : m_output.sentences)
        if (!sentence.flags.isEmpty()) {
            _focus(sentence.id);
            return;
        }
}

void BehaviorDraftEditorDialog::_focusFirstEvidenceBlocked()
{
    // Sentences blocked by their own data come first. The ids the service refused are the fallback
    // for when the local data shows no blocked sentence.
    const QList<OutputSentenceDto> blocked = evidenceGateBlockedSentences(m_output.sentences);
    if (!blocked.isEmpty())
        _focus(blocked.first().id);
    else if (!m_blocked.isEmpty())
        _focus(m_blocked.first());
}

void BehaviorDraftEditorDialog::_addBlocked(const QStringList &ids)
{
    // Ids already known are skipped and the order of arrival is kept: a, b followed by b, c gives
    // a, b, c.
    for (const QString &id : ids)
        if (!m_blocked.contains(id))
            m_blocked.append(id);
    _rebuild();
}

// --- confirming ------------------------------------------------------------------------------

QCoro::Task<> BehaviorDraftEditorDialog::_confirm()
{
    if (!canEdit() || !m_api)
        co_return;
    QPointer<BehaviorDraftEditorDialog> self(this);
    auto *summary = new QWidget;
    auto *column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The summary describes the output as it is before the question is asked; it is not refreshed
    // while the question is open.
    for (const QString &line : behaviorConfirmSummary(m_output, m_catalog).lines())
        column->addWidget(behaviorLine(line, TextRole::body, QStringLiteral("behavior-confirm-line")));
    auto asking = askBehaviorQuestion(this, QStringLiteral("이 초안을 확정할까요?"), summary, QStringLiteral("확정"),
                                      QStringLiteral("behavior-confirm"));
    const bool yes = co_await std::move(asking);
    // `_shown` is tested first, so `self->m_api` is read only when the dialog still exists.
    if (!_shown(self) || !yes || !self->m_api)
        co_return;

    // Copied while the dialog is known to exist. After the next await it may be gone, and the rest
    // works from these locals and `self` only.
    const QString outputId = m_output.id;
    QPointer<ApiClient> api = m_api;
    const std::shared_ptr<DismissalGuard> notifier = m_busyNotifier;
    // The refusal is carried out of the handler because C++ does not allow `co_await` inside a
    // catch block, and the handling below has to await a dialog and a fetch.
    std::optional<OutputConflictException> refusal;
    try {
        auto confirming = _replace(api->confirmOutput(outputId));
        co_await std::move(confirming);
    } catch (const OutputConflictException &refused) {
        refusal = refused;
    }
    // Without a stored refusal there is nothing left to do: either the answer was taken over, or
    // `_replaceOf` has dealt with the failure itself.
    if (!refusal)
        co_return;

    const QString code = refusal->code().value_or(QString());
    if (code == u"unsupported_sentences") {
        if (_shown(self) && !refusal->sentenceIds().isEmpty())
            self->_focus(refusal->sentenceIds().first());
        if (_shown(self))
            self->_message(QStringLiteral("근거 없는 AI 문장을 고치거나 지워 주세요."));
    } else if (code == u"empty_output") {
        if (_shown(self))
            self->_message(QStringLiteral("확정할 문장이 없어요."));
    } else if (code == u"hate_sentence_blocked" || code == u"output_confirmation_blocked") {
        // `_addBlocked` and `_focus` each ask for a rebuild, and both fall into the same one. It
        // marks the first refused card and passes the ids to the footer's notice.
        const QStringList ids = outputConfirmationBlockedSentenceIds(*refusal);
        if (_shown(self))
            self->_addBlocked(ids);
        if (_shown(self) && !ids.isEmpty())
            self->_focus(ids.first());
        if (_shown(self)) {
            auto explaining = showOutputConfirmationBlockedDialog(self, *refusal);
            co_await std::move(explaining);
        }
        // The explanation may have stayed open for a while, so both the dialog and the client are
        // checked again before anything is fetched.
        if (!_shown(self) || !api)
            co_return;
        // The refusal may have changed the sentences' reviews on the service.
        _setBusyOf(self, notifier, true);
        try {
            auto fetching = api->fetchOutput(outputId);
            OutputDto fresh = co_await std::move(fetching);
            if (_shown(self)) {
                self->m_output = std::move(fresh);
                self->_rebuild();
            }
        } catch (...) {
            // The refusal's own explanation has been shown; a stale list is no worse.
        }
        // Reached after success and after failure alike, and it releases the guard even if the
        // dialog closed during the fetch.
        _setBusyOf(self, notifier, false);
    } else if (_shown(self)) {
        // The remaining branch: any code not named above, or no code at all, gets this message.
        self->_message(QStringLiteral("아직 생성 중이라 확정할 수 없어요."));
    }
}

QCoro::Task<> BehaviorDraftEditorDialog::_unconfirm()
{
    if (!canEdit() || !m_api)
        co_return;
    QPointer<BehaviorDraftEditorDialog> self(this);
    auto asking = askBehaviorQuestion(this, QStringLiteral("확정을 풀까요?"),
                                      behaviorLine(QStringLiteral("다시 고칠 수 있어요."), TextRole::body,
                                                   QStringLiteral("behavior-unconfirm-text")),
                                      QStringLiteral("확정 풀기"), QStringLiteral("behavior-unconfirm"));
    const bool yes = co_await std::move(asking);
    // From this check to the call below nothing suspends, so reading the members directly is valid
    // there.
    if (!_shown(self) || !yes || !self->m_api)
        co_return;
    auto unconfirming = _replace(m_api->unconfirmOutput(m_output.id));
    co_await std::move(unconfirming);
}

// --- showing -----------------------------------------------------------------------------------

QCoro::Task<> showBehaviorDraftEditor(QWidget *context, BehaviorDraftEditorArgs args)
{
    auto notifier = std::make_shared<DismissalGuard>();
    DModalOptions options;
    options.size = DModalSize::xlarge;
    // The options hold a bare pointer to the guard. The shared pointer in this coroutine keeps it
    // alive until the dialog has closed, and the editor's share lets a request still running then
    // clear it.
    options.dismissalGuard = notifier.get();
    auto shown = showDModal<bool>(
        context, QStringLiteral("행동특성 초안"),
        [args = std::move(args), notifier](ModalOverlay &) mutable {
            DModalParts parts;
            // The arguments are moved out of the capture, which is why the lambda is mutable and
            // can build the editor only once. `args.api` may be null by now; `_confirm` and
            // `_unconfirm` check for that and return.
            parts.body = new BehaviorDraftEditorDialog(args.api.data(), std::move(args.output), std::move(args.catalog),
                                                       args.online, std::move(args.openEvidence),
                                                       std::move(args.evidenceOptions), notifier);
            return parts;
        },
        options);
    co_await std::move(shown);
}

} // namespace norvash
