/*
 * Shows the bias reviews of AI output sentences in three separate widgets: a panel of cards with
 * the teacher's actions, a notice counting open checks, and a sentence painted with its matched
 * parts marked. Each takes its data at construction and does not refresh it. The panel hands a
 * judgment to the operation it was given and locks its buttons until that ends; its cards stay as
 * built, so a new judgment appears only in a newly built panel. The highlighted sentence uses one
 * layout routine for both measuring and painting.
 */
#include "shared/review/BiasReview.h"

#include "core/Async.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace norvash {

using namespace ui::phone;

namespace {

constexpr QRgb cardFill = 0xFFF7F7F8;
constexpr QRgb cardBorder = 0xFFE1E2E4;

} // namespace

BiasReviewPanel::BiasReviewPanel(OutputSentenceDto sentence, BiasJudgeOperation judge, std::function<void()> edit,
                                 QWidget *parent)
    : QWidget(parent)
    , m_sentence(std::move(sentence))
    , m_judge(std::move(judge))
    , m_edit(std::move(edit))
{
    const QList<BiasReviewDto> reviews = shownBiasReviews(m_sentence);
    // The early return leaves the panel without an object name, a layout or buttons.
    if (reviews.isEmpty()) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    setObjectName(QStringLiteral("bias-review-") + m_sentence.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    for (const BiasReviewDto &review : reviews)
        column->addWidget(_card(review));
    // Sets the buttons' first state, so it must follow the cards that create them. A button whose
    // operation was not supplied stays disabled.
    _setSending(std::nullopt);
}

// Builds one review's card. A judged review shows the judgment as a second badge and offers no
// actions; an open one offers editing for R1 and the two judgments for the other kinds.
QWidget *BiasReviewPanel::_card(const BiasReviewDto &review)
{
    const BiasRule rule = biasRuleOf(review.flagKind);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(new DBadge(rule.label, rule.tone));
    if (review.teacherJudgment)
        badges->addWidget(new DBadge(biasJudgmentLabel(*review.teacherJudgment), BadgeTone::green));
    badges->addStretch(1);
    column->addLayout(badges);
    column->addWidget(new KoreanWordText(rule.message, TextRole::body));

    if (!review.teacherJudgment) {
        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        QPointer<BiasReviewPanel> self(this);
        const QString kind = review.flagKind;
        if (kind == QLatin1String("R1")) {
            m_editAction = new SecondaryButton(QStringLiteral("문장 고치기"), [self] {
                if (self && self->m_edit && !self->m_sending)
                    self->m_edit();
            }, std::nullopt, 40);
            m_editAction->setObjectName(QStringLiteral("bias-edit-R1"));
            actions->addWidget(m_editAction);
        } else {
            // Makes one click handler per judgment. Kind and judgment are captured by value,
            // because the review reference is not valid once the card is built.
            const auto send = [self, kind](const QString &judgment) {
                return [self, kind, judgment] {
                    if (self && !self->m_sending)
                        launchDetached(self->sendJudgment(kind, judgment), QStringLiteral("bias judgment"));
                };
            };
            auto *keep = new SecondaryButton(QStringLiteral("이대로 둠"), send(QStringLiteral("confirmed")),
                                             std::nullopt, 40);
            keep->setObjectName(QStringLiteral("bias-confirm-") + kind);
            auto *fixed = new SecondaryButton(QStringLiteral("고쳤어요"), send(QStringLiteral("fixed")), std::nullopt, 40);
            fixed->setObjectName(QStringLiteral("bias-fixed-") + kind);
            m_judgeActions.append(keep);
            m_judgeActions.append(fixed);
            actions->addWidget(keep);
            actions->addWidget(fixed);
        }
        column->addLayout(actions);
    }
    return new DCard(content, QMargins(14, 12, 14, 12), cardFill, cardBorder);
}

// Passes the panel on as a guarded pointer, kept among the coroutine's own parameters, so the task
// can finish after the panel is destroyed. The test for a judgment already running sits in the
// click handlers, not here.
QCoro::Task<> BiasReviewPanel::sendJudgment(QString flagKind, QString judgment)
{
    return _send(QPointer<BiasReviewPanel>(this), std::move(flagKind), std::move(judgment));
}

QCoro::Task<> BiasReviewPanel::_send(QPointer<BiasReviewPanel> self, QString flagKind, QString judgment)
{
    if (!self || !self->m_judge)
        co_return;
    // The copy keeps the operation and whatever it captured alive for the whole wait, even if the
    // panel and its member go away.
    BiasJudgeOperation judge = self->m_judge;
    self->_setSending(flagKind);
    std::exception_ptr failure;
    try {
        auto task = judge(flagKind, judgment);
        co_await std::move(task);
    } catch (...) {
        // Held back until the buttons are released, then thrown on to whoever awaits the task.
        failure = std::current_exception();
    }
    if (self)
        self->_setSending(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
}

// One running judgment disables the buttons of all cards in the panel, the edit button included,
// and not just those of its own kind.
void BiasReviewPanel::_setSending(std::optional<QString> kind)
{
    m_sending = std::move(kind);
    const bool idle = !m_sending;
    for (const auto &action : m_judgeActions)
        if (action)
            action->setEnabled(idle && m_judge);
    if (m_editAction)
        m_editAction->setEnabled(idle && m_edit);
}

// ---- BiasPendingNotice

BiasPendingNotice::BiasPendingNotice(const QList<OutputSentenceDto> &sentences, QWidget *parent)
    : QWidget(parent)
    , m_count(biasPendingCount(sentences))
{
    if (m_count == 0) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    setObjectName(QStringLiteral("bias-r2-r3-pending"));
    const BadgeToneColors orange = badgeToneColors(BadgeTone::orange);
    auto *label = new KoreanWordText(text(), TextRole::body);
    label->setColorOverride(orange.text);
    label->setWeightOverride(600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Fill and border get the same colour, so the box shows no separate outline.
    layout->addWidget(new DCard(label, QMargins(14, 10, 14, 10), orange.fill, orange.fill));
}

QString BiasPendingNotice::text() const
{
    return QStringLiteral("아직 확인하지 않은 단서·인과 점검이 %1개 있어요.").arg(m_count);
}

// ---- BiasHighlightedSentence

BiasHighlightedSentence::BiasHighlightedSentence(const OutputSentenceDto &sentence, QWidget *parent)
    : QWidget(parent)
    , m_text(sentence.text)
    , m_pieces(highlightPieces(sentence.text, biasMatchStrings(sentence)))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    const BadgeToneColors orange = badgeToneColors(BadgeTone::orange);
    // Running offset into the sentence; unmatched pieces advance it too. Pieces "ab", "cde"
    // (matched) and "f" give one format at 2 with length 3. This relies on the pieces, joined in
    // order, being the sentence's text.
    int start = 0;
    for (const HighlightPiece &piece : m_pieces) {
        if (piece.matched) {
            QTextCharFormat format;
            format.setFontWeight(700);
            format.setForeground(QColor::fromRgba(orange.text));
            format.setBackground(QColor::fromRgba(orange.fill));
            m_formats.append({start, int(piece.text.size()), format});
        }
        start += int(piece.text.size());
    }
}

// Wraps the text to the width and returns the height it needs. Each line gets at least the style's
// line height and is centred in it: with a line height of 24 and font lines of 18, two lines sit
// at 3 and 27 and the result is 48.
int BiasHighlightedSentence::layOut(QTextLayout &layout, int width) const
{
    const TextStyle style = appText(this).body();
    layout.setText(m_text);
    layout.setFont(style.toFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(m_formats);
    layout.beginLayout();
    qreal y = 0;
    const qreal lineHeight = style.lineHeight();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A widget that has no size yet may pass 0; a line is still given a width of 1.
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        y += qMax(lineHeight, line.height());
    }
    layout.endLayout();
    return qCeil(y);
}

int BiasHighlightedSentence::heightForWidth(int width) const
{
    QTextLayout layout;
    return layOut(layout, width);
}

QSize BiasHighlightedSentence::sizeHint() const
{
    QTextLayout layout;
    // The very large width keeps ordinary text unwrapped, so its natural width can be read. A text
    // 300 wide asks for 300; one 900 wide asks for 480 and the height it needs when wrapped there.
    layOut(layout, 100000);
    const int width = qCeil(layout.maximumWidth());
    return {qMin(width, 480), heightForWidth(qMin(width, 480))};
}

QSize BiasHighlightedSentence::minimumSizeHint() const
{
    return {40, heightForWidth(40)};
}

void BiasHighlightedSentence::paintEvent(QPaintEvent *)
{
    QTextLayout layout;
    layOut(layout, width());
    QPainter painter(this);
    // Colours the unmatched text; the matched ranges bring their own foreground.
    painter.setPen(QColor::fromRgba(appText(this).body().color));
    layout.draw(&painter, QPointF(0, 0));
}

bool BiasHighlightedSentence::event(QEvent *event)
{
    // The text style is looked up anew in each layout, so a changed theme or parent needs no
    // stored state renewed, only a new size request and a repaint.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::ParentChange) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

} // namespace norvash
