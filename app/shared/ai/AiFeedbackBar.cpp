/*
 * Draws a pair of rating buttons and carries a press from the click to the server. A press is
 * stored in a process-wide hash and announced through one notifier object, so each bar with the
 * same key redraws from the hash rather than from its own state. The sending then runs as a
 * detached coroutine that first posts the bare rating and, after a thumb down, opens a form and
 * posts again with the reasons. Session state decides whether a bar is visible and whether a press
 * counts. The coroutines hold guarded pointers because a bar or session may be gone when an await
 * returns.
 */
#include "shared/ai/AiFeedbackBar.h"

#include "account/session/SessionCoordinator.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "shared/session/SharedSession.h"
#include "ui/DesktopWidgets.h"
#include "ui/DsDialog.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneSheets.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcAiFeedback, "norvash.shared.aifeedback")

namespace {

const QString kFormTitle = QStringLiteral("어떤 점이 아쉬웠나요?");
const QString kThanks = QStringLiteral("알려 주셔서 고마워요");
constexpr int kThumbSize = 44;
constexpr int kThumbIconSize = 20;

// A round thumb button: filled dark when its rating is the recorded one,
// else an outlined grey thumb.
class ThumbButton final : public QToolButton {
public:
    // The button holds no rating logic: it draws its checked state, which the owning bar sets, and
    // `up` decides which way the glyph points.
    ThumbButton(bool up, QWidget *parent)
        : QToolButton(parent)
        , m_up(up)
    {
        setCheckable(true);
        setFixedSize(kThumbSize, kThumbSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hasFocus()) {
            // The focus ring is drawn by hand because this paint handler replaces the style's own
            // drawing. The inset of 2 keeps the 2-wide pen inside the widget.
            painter.setPen(QPen(QColor::fromRgba(tokens::primary), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        const QColor color = QColor::fromRgba(isChecked() ? tokens::ink : tokens::muted);
        // The glyph on a 24-unit grid: a cuff on the left and the hand with
        // the thumb raised; thumb down is the same turned over.
        QPainterPath hand;
        hand.addRoundedRect(QRectF(2, 10, 4, 11), 1, 1);
        QPainterPath palm;
        palm.moveTo(8, 10);
        palm.lineTo(12, 3);
        palm.cubicTo(13.5, 2.5, 15, 3.5, 14.5, 5.5);
        palm.lineTo(13.5, 9);
        palm.lineTo(19.5, 9);
        palm.cubicTo(21, 9, 22, 10.3, 21.6, 11.8);
        palm.lineTo(19.8, 19.6);
        palm.cubicTo(19.5, 20.6, 18.7, 21, 17.8, 21);
        palm.lineTo(8, 21);
        palm.closeSubpath();
        hand.addPath(palm);
        const qreal scale = qreal(kThumbIconSize) / 24;
        QTransform transform;
        // Transform calls apply to points in reverse order: move the grid centre to the origin,
        // scale by 20/24, turn if needed, then move to the middle of the button. In the 44-wide
        // button, grid point (12, 12) lands on (22, 22), and (2, 10) lands near (13.7, 20.3) for
        // thumb up and (30.3, 23.7) for thumb down.
        transform.translate(width() / 2.0, height() / 2.0);
        if (!m_up)
            transform.rotate(180);
        transform.scale(scale, scale);
        transform.translate(-12, -12);
        // The path is mapped instead of the painter, so the outline pen below keeps its width of
        // 1.6 and is not scaled with the glyph.
        const QPainterPath shape = transform.map(hand);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        } else {
            painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(shape);
    }

private:
    bool m_up;
};

} // namespace

// These strings are sent to the server and also form the first part of the rating key, so changing
// one affects both uses.
QString aiFeedbackTargetWireName(AiFeedbackTarget target)
{
    switch (target) {
    case AiFeedbackTarget::recordSummary:
        return QStringLiteral("record_summary");
    case AiFeedbackTarget::counselDraft:
        return QStringLiteral("counsel_draft");
    case AiFeedbackTarget::import:
        return QStringLiteral("import");
    case AiFeedbackTarget::output:
        return QStringLiteral("output");
    }
    // Reached only by a value outside the four enumerators. With no default case, a compiler can
    // still warn when a new enumerator is not handled.
    return QString();
}

namespace aifeedback {

// The list is built on the first call and shared afterwards. The codes are what gets chosen and
// sent; the labels are just chip text.
const QList<_Reason> &_reasons()
{
    static const QList<_Reason> reasons{
        {QStringLiteral("wrong_fact"), QStringLiteral("사실과 달라요")},
        {QStringLiteral("missing"), QStringLiteral("빠진 내용이 있어요")},
        {QStringLiteral("too_long"), QStringLiteral("너무 길어요")},
        {QStringLiteral("tone"), QStringLiteral("말투가 어색해요")},
        {QStringLiteral("other"), QStringLiteral("기타")},
    };
    return reasons;
}

// The kind is part of the key so that equal ids of different kinds stay apart: id 42 gives
// "import:42" for one and "output:42" for the other.
QString _ratingKey(AiFeedbackTarget target, const QString &targetId)
{
    return aiFeedbackTargetWireName(target) + QLatin1Char(':') + targetId;
}

// Returns the shared hash itself, so an insert through the reference is seen by every bar. It has
// no lock, so callers must stay on one thread.
QHash<QString, int> &_given()
{
    static QHash<QString, int> given;
    return given;
}

namespace {

// Tells every bar that a rating was recorded, so bars of the same target agree.
class GivenNotifier final : public QObject {
    Q_OBJECT
public:
    // One notifier serves all bars and outlives them. Each bar connects with itself as the context
    // object, so Qt drops the connection when the bar is destroyed.
    static GivenNotifier &instance()
    {
        static GivenNotifier notifier;
        return notifier;
    }
Q_SIGNALS:
    void recorded(const QString &key);
};

} // namespace

_WhyForm::_WhyForm(std::function<void(std::optional<_Why>)> onDone, QWidget *parent)
    : QWidget(parent)
    , m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("ai-feedback-form"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto *lead = new KoreanWordText(QStringLiteral("골라 주시면 정리를 고치는 데 써요. 건너뛰어도 돼요."),
                                    TextRole::bodyMuted);
    layout->addWidget(lead);

    m_chipRow = new QWidget(this);
    auto *chipLayout = new QVBoxLayout(m_chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chipRow);

    DsTextFieldOptions options;
    options.objectName = QStringLiteral("ai-feedback-comment");
    options.hint = QStringLiteral("더 적을 말이 있으면 짧게 (학생 이름은 빼 주세요)");
    options.minLines = 1;
    options.maxLines = 3;
    options.maxLength = 500;
    options.onChanged = [this](const QString &) { _refresh(); };
    m_comment = new DsTextField(QStringLiteral("추가 의견"), QString(), options, this);
    layout->addWidget(m_comment);

    // Skipping passes no answer at all, whatever has been chosen or typed so far.
    auto *skip = new DsDialogAction(QStringLiteral("건너뛰기"), [this] {
        if (m_onDone)
            m_onDone(std::nullopt);
    }, DsDialogActionKind::assistive, this);
    m_send = new DsDialogAction(QStringLiteral("보내기"), [this] {
        // The condition is tested again at the press, so an empty answer cannot go out even if the
        // button's enabled state were out of step.
        if (!canSend() || !m_onDone)
            return;
        const QString comment = text::trim(m_comment->text());
        // Reasons without a usable comment are valid: with "tone" chosen and three spaces typed,
        // the answer is ["tone"] and no comment.
        m_onDone(_Why{m_chosen, comment.isEmpty() ? std::nullopt : std::optional<QString>(comment)});
    }, DsDialogActionKind::primary, this);
    m_send->setObjectName(QStringLiteral("ai-feedback-send"));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(skip, 1);
    buttons->addWidget(m_send, 1);
    layout->addLayout(buttons);
    // Must come after the chip row, the comment field and the send button exist, since the refresh
    // uses all three. It makes the first chips and sets the button's starting state.
    _refresh();
}

// One chosen reason or one non-blank character is enough; spaces alone do not count.
bool _WhyForm::canSend() const
{
    return !m_chosen.isEmpty() || !text::trim(m_comment->text()).isEmpty();
}

// Removing succeeds only if the code was chosen, so otherwise it is added at the end. Choosing
// "tone", then "missing", then pressing "tone" twice gives ["missing", "tone"].
void _WhyForm::toggle(const QString &code)
{
    if (!m_chosen.removeOne(code))
        m_chosen.append(code);
    _refresh();
}

void _WhyForm::_refresh()
{
    // The chips are made again with their selection; the field keeps its focus.
    QList<QWidget *> chips;
    for (const _Reason &reason : _reasons()) {
        const QString code = reason.code;
        auto *chip = new DFilterChip(reason.label, m_chosen.contains(code), [this, code] {
            // Let the press finish before the chip is replaced.
            QMetaObject::invokeMethod(this, [this, code] { toggle(code); }, Qt::QueuedConnection);
        });
        chip->setObjectName(QStringLiteral("ai-feedback-reason-") + code);
        chips.append(chip);
    }
    auto *wrap = new ActionWrap(chips, 8, Qt::AlignLeft);
    QLayout *chipLayout = m_chipRow->layout();
    // Taking an item out of a layout deletes neither the item nor its widget, so both are disposed
    // of here. The widget goes through deleteLater, which waits for the event loop.
    while (QLayoutItem *item = chipLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    chipLayout->addWidget(wrap);
    // A child added to a parent that is already on screen is not visible at once, so the new row
    // is shown explicitly.
    wrap->show();
    m_send->setEnabled(canSend());
    m_send->update();
}

// `context` is a plain pointer and is used only before the first await, so it need not outlive the
// open form. A null context gives no answer.
QCoro::Task<std::optional<_Why>> _askWhy(QWidget *context)
{
    if (!context)
        co_return std::nullopt;
    // Builds the same form for both containers and turns its callback into closing the overlay.
    // The guarded pointer makes a late callback harmless once the overlay is gone.
    auto makeForm = [](ModalOverlay &overlay) {
        QPointer<ModalOverlay> guarded(&overlay);
        return new _WhyForm([guarded](std::optional<_Why> why) {
            if (!guarded)
                return;
            // The answer is packed as `_Why`, the type both opening calls below ask for, so the
            // two must change together. Closing without a value stands for no answer.
            if (why)
                guarded->pop(std::any(std::move(*why)));
            else
                guarded->pop();
        });
    };
    // The width of the whole window counts, not that of the narrow bar: 720 opens the dialog, 719
    // the sheet.
    if (context->window()->width() >= AiFeedbackBar::dialogMinWidth) {
        auto dialog = showDsDialog<_Why>(context, [makeForm](ModalOverlay &overlay) -> QWidget * {
            return new DsDialog(kFormTitle, makeForm(overlay), {}, DsDialogSize::large);
        });
        std::optional<_Why> answer = co_await std::move(dialog);
        co_return answer;
    }
    auto sheet = ui::phone::showDSheet<_Why>(context, kFormTitle, [makeForm](ModalOverlay &overlay) -> QWidget * {
        // The form has zero margins of its own, so this wrapper supplies the padding inside the
        // sheet.
        auto *inset = new QWidget;
        auto *layout = new QVBoxLayout(inset);
        layout->setContentsMargins(20, 0, 20, 16);
        layout->addWidget(makeForm(overlay));
        return inset;
    });
    std::optional<_Why> answer = co_await std::move(sheet);
    co_return answer;
}

} // namespace aifeedback

using namespace aifeedback;

AiFeedbackBar::AiFeedbackBar(AiFeedbackTarget target, QString targetId, QString prompt, QWidget *parent)
    : QWidget(parent)
    , m_target(target)
    , m_targetId(std::move(targetId))
    , m_prompt(std::move(prompt))
{
    setObjectName(QStringLiteral("ai-feedback-bar"));
    setAccessibleName(QStringLiteral("AI 정리 평가"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_text = new ElidedText(QString(), TextRole::caption, this);
    m_text->setColorOverride(tokens::muted);
    layout->addWidget(m_text, 1);
    layout->addSpacing(4);
    m_up = new ThumbButton(true, this);
    m_up->setObjectName(QStringLiteral("ai-feedback-up"));
    m_up->setToolTip(QStringLiteral("좋아요"));
    m_up->setAccessibleName(QStringLiteral("좋아요"));
    m_down = new ThumbButton(false, this);
    m_down->setObjectName(QStringLiteral("ai-feedback-down"));
    m_down->setToolTip(QStringLiteral("아쉬워요"));
    m_down->setAccessibleName(QStringLiteral("아쉬워요"));
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    // A click never toggles by itself: the recorded rating decides.
    connect(m_up, &QToolButton::clicked, this, [this] { rate(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { rate(-1); });
    connect(&GivenNotifier::instance(), &GivenNotifier::recorded, this, [this](const QString &key) {
        if (key == _ratingKey(m_target, m_targetId))
            _update();
    });
    // Matches the initial `m_active` of false. `_update` changes visibility only when that flag
    // flips, so the two have to start out equal.
    setVisible(false);
    _findSession();
}

AiFeedbackBar::~AiFeedbackBar() = default;

// Reads the shared hash each time and keeps no copy, so a rating given on another bar with the
// same key counts here too.
std::optional<int> AiFeedbackBar::rating() const
{
    const auto it = _given().constFind(_ratingKey(m_target, m_targetId));
    if (it == _given().constEnd())
        return std::nullopt;
    return *it;
}

QString AiFeedbackBar::shownText() const
{
    return m_text->text();
}

bool AiFeedbackBar::event(QEvent *event)
{
    // Looked up once the new parent is settled: showing or hiding the bar
    // inside the parent change confuses the widget's visibility.
    if (event->type() == QEvent::ParentChange)
        QMetaObject::invokeMethod(this, &AiFeedbackBar::_findSession, Qt::QueuedConnection);
    return QWidget::event(event);
}

// The coordinator of the screen tree; a sign-in or sign-out shows or hides the bar.
void AiFeedbackBar::_findSession()
{
    // Runs at construction and again after each parent change, because the session is looked up
    // from the bar's place in the widget tree. The direct update afterwards covers the case where
    // no change is reported.
    m_session.follow(this, [this] { _update(); });
    _update();
}

void AiFeedbackBar::_update()
{
    const SessionCoordinator *coordinator = m_session.coordinator();
    const bool active = coordinator && coordinator->status() == SessionStatus::signedIn && !m_targetId.isEmpty();
    // Visibility is touched only on a real change, so repeated updates do not override it each
    // time.
    if (active != m_active) {
        m_active = active;
        setVisible(active);
    }
    const std::optional<int> given = rating();
    m_text->setText(given ? kThanks : m_prompt);
    m_text->setColorOverride(given ? tokens::ink : tokens::muted);
    // With no rating the optional equals neither 1 nor -1, so both thumbs are unchecked. This also
    // undoes the toggle Qt made on a click: pressing the recorded thumb again leaves it checked.
    m_up->setChecked(given == 1);
    m_down->setChecked(given == -1);
    m_up->update();
    m_down->update();
}

void AiFeedbackBar::rate(int rating)
{
    if (!m_active)
        return;
    const QString key = _ratingKey(m_target, m_targetId);
    // Stored before anything is sent, so the thanks appear at once and stay even if the request
    // fails. A later rating replaces the earlier one under the same key.
    _given().insert(key, rating);
    Q_EMIT GivenNotifier::instance().recorded(key);
    // Everything the task needs is passed by value or guarded pointer, because the task can
    // outlive this bar.
    launchDetached(_rate(QPointer<AiFeedbackBar>(this), m_session.pointer(), aiFeedbackTargetWireName(m_target), m_targetId,
                         rating),
                   QStringLiteral("AI feedback"));
}

QCoro::Task<> AiFeedbackBar::_rate(QPointer<AiFeedbackBar> self, QPointer<SessionCoordinator> coordinator,
                                   QString targetKind, QString targetId, int rating)
{
    auto first = _send(coordinator, targetKind, targetId, rating, {}, std::nullopt);
    // `_send` handles its own exceptions, so the form still opens after a failed first request.
    // Awaiting it also keeps the two requests in order.
    co_await std::move(first);
    // The bar may have been destroyed or signed out during the await, so it is checked before the
    // form opens over it and once more after the form closes.
    if (rating != -1 || !self || !self->m_active)
        co_return;
    auto form = _askWhy(self);
    const std::optional<_Why> why = co_await std::move(form);
    if (!why || !self || !self->m_active)
        co_return;
    // The second request repeats the rating of -1 together with the reasons, so it is complete by
    // itself.
    auto second = _send(coordinator, targetKind, targetId, -1, why->reasons, why->comment);
    co_await std::move(second);
}

QCoro::Task<> AiFeedbackBar::_send(QPointer<SessionCoordinator> coordinator, QString targetKind, QString targetId,
                                   int rating, QStringList reasons, std::optional<QString> comment)
{
    // A session that is already gone drops the request without a log entry. The pointer is not
    // used after the await below, so one check is enough.
    if (!coordinator)
        co_return;
    try {
        auto send = coordinator->client().sendAiFeedback(targetKind, targetId, rating, reasons, comment);
        co_await std::move(send);
    } catch (...) {
        qCWarning(lcAiFeedback).noquote()
            << QStringLiteral("AI feedback send failed: ") + describeException(std::current_exception());
    }
}

} // namespace norvash

#include "AiFeedbackBar.moc"
