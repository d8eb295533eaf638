/*
 * Builds the standard dialog card and the controls that go inside it, and shows cards in a
 * ModalOverlay whose result the caller awaits. DsDialog arranges itself without a layout:
 * widthFor() and heightForWidth() tell the overlay what size it wants, and _place() distributes
 * the size it gets, so both must add up the same paddings and gaps. showDsDialogAny() joins card
 * and overlay, and showDsConfirmation() builds a yes-or-no question on top. Actions, DsDialogField
 * and DsCheckRow are enabled by being given a callback, whereas DsTextField has an option for it.
 */
#include "ui/DsDialog.h"

#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/FocusHighlight.h"
#include "ui/KitAccessibility.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/SlimScrollArea.h"
#include "ui/SoftShadowEffect.h"
#include "ui/Tokens.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <QCoreApplication>
#include <QEvent>

#include <cmath>

namespace norvash {

namespace {

// The body lives in a scroll area whose viewport has no layout, so a body that
// grows (a field that appears) asks nobody: this passes its layout request on
// to the dialog, which the overlay then measures again.
class DsDialogBodyWatcher final : public QObject {
public:
    // Owned by the dialog it points to, so the pointer can't outlive its target.
    explicit DsDialogBodyWatcher(QWidget *dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Posted rather than handled here, so the new measuring happens after the body has
        // finished its own change. The overlay's filter on the card sees the event first and
        // places the card; DsDialog::event() then arranges the inside.
        if (event->type() == QEvent::LayoutRequest)
            QCoreApplication::postEvent(m_dialog, new QEvent(QEvent::LayoutRequest));
        return false;
    }

private:
    QWidget *m_dialog;
};

} // namespace

DsDialogDims _dimensions(DsDialogSize size)
{
    switch (size) {
    case DsDialogSize::mobile:
        return {335, 12, 20};
    case DsDialogSize::small:
        return {360, 12, 20};
    case DsDialogSize::medium:
        return {400, 12, 20};
    case DsDialogSize::large:
        return {480, 20, 24};
    case DsDialogSize::xlarge:
        return {560, 20, 32};
    }
    // Catches a value that none of the cases names and gives it the medium dimensions.
    return {400, 12, 20};
}

DsActionColors dsActionColors(DsDialogActionKind kind, bool enabled)
{
    // The weight depends on the kind in the same way as below, so a label doesn't change its width
    // when the button is enabled or disabled.
    if (!enabled)
        return {tokens::disabledFill, tokens::disabled, kind == DsDialogActionKind::assistive ? 500 : 600};
    switch (kind) {
    case DsDialogActionKind::primary:
        return {tokens::primary, tokens::white, 600};
    case DsDialogActionKind::assistive:
        return {tokens::subtleFill, tokens::strongSecondary, 500};
    case DsDialogActionKind::destructive:
        return {tokens::error, tokens::white, 600};
    }
    return {tokens::primary, tokens::white, 600};
}

DsDialogAction::DsDialogAction(const QString &label, std::function<void()> onPressed, DsDialogActionKind kind,
                               QWidget *parent)
    : QPushButton(label, parent)
    , m_kind(kind)
{
    // An action without a callback is shown disabled rather than doing nothing when clicked.
    setEnabled(bool(onPressed));
    // Takes the button out of Qt's own default-button handling of Enter; in a field, the overlay's
    // enterButton decides what Enter presses.
    setAutoDefault(false);
    if (onPressed) {
        setCursor(Qt::PointingHandCursor);
        connect(this, &QPushButton::clicked, this, [onPressed] { onPressed(); });
    }
}

QSize DsDialogAction::sizeHint() const
{
    // Has to be the same style and weight that paintEvent() draws with, or the label could outgrow
    // the button.
    const TextStyle style = appText(this).bodyMuted().withWeight(dsActionColors(m_kind, isEnabled()).weight);
    const qreal w = QFontMetricsF(style.toFont()).horizontalAdvance(text());
    // A label 61.2 wide gives 62 + 40 = 102. A line height of 21 gives 39, raised to 40; one of 24
    // gives 42.
    return {static_cast<int>(std::ceil(w)) + 40, qMax(40, static_cast<int>(std::ceil(style.lineHeight())) + 18)};
}

void DsDialogAction::paintEvent(QPaintEvent *)
{
    const DsActionColors colors = dsActionColors(m_kind, isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, QColor::fromRgba(colors.fill));
    if (showsFocusRing(this)) {
        painter.setPen(QPen(tokens::color(m_kind == DsDialogActionKind::assistive ? tokens::primary : tokens::lightApricot), 2));
        // A pen 2 wide reaches 1 to each side of its path, so the inset of 1 keeps the ring inside
        // the widget, and radius 9 follows the outer corner of 10.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
    const TextStyle style = appText(this).bodyMuted().withWeight(colors.weight);
    painter.setFont(style.toFont());
    painter.setPen(QColor::fromRgba(colors.text));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- DsDialog

DsDialog::DsDialog(std::optional<QString> title, QWidget *body, QList<QWidget *> actions, DsDialogSize size,
                   QWidget *parent)
    : QWidget(parent)
    , m_dims(_dimensions(size))
{
    setObjectName(QStringLiteral("ds-dialog"));
    if (title) {
        m_title = new KoreanWordText(*title, TextRole::itemTitle, this);
        m_title->setObjectName(QStringLiteral("ds-dialog-title"));
        m_title->setWeightOverride(600);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // _place() sizes the body by hand; a resizable scroll area would override that.
    m_scroll->setWidgetResizable(false);
    // Keeps the scroll area itself out of the Tab order that the overlay collects from the card.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    useSlimScrollBar(m_scroll);
    // A missing body becomes an empty widget, so the measuring code can use m_body without testing
    // for null.
    m_body = body ? _keepWordsTogether(body) : new QWidget;
    m_scroll->setWidget(m_body);
    // The body's layout requests go to its parent, and inside a scroll area that is the viewport,
    // so the watcher has to sit there.
    m_scroll->viewport()->installEventFilter(new DsDialogBodyWatcher(this));
    // Without actions there is no wrap, and width, height and placement each leave out the row and
    // its gap.
    if (!actions.isEmpty())
        m_wrap = new ActionWrap(actions, 8, Qt::AlignRight, this);
    setGraphicsEffect(new SoftShadowEffect({{tokens::color(0x14171717), QPointF(0, 16), 18},
                                            {tokens::color(0x14171717), QPointF(0, 6), 7}},
                                           this));
}

DsDialog::DsDialog(std::optional<QString> title, const QString &text, QList<QWidget *> actions, DsDialogSize size,
                   QWidget *parent)
    : DsDialog(std::move(title), [&text] {
        // This lambda runs at once, while the arguments of the delegated constructor are prepared,
        // so holding the text by reference is enough.
        auto *body = new KoreanWordText(text, TextRole::bodyMuted);
        body->setObjectName(QStringLiteral("ds-dialog-text"));
        body->setColorOverride(tokens::strongSecondary);
        return body;
    }(), std::move(actions), size, parent)
{
}

// A dialog with actions takes the full width allowed; one without shrinks to its content. With a
// maximum of 400, padding 20, a title of 180 and a body of 150, a room of 760 gives 180 + 40 =
// 220.
int DsDialog::widthFor(int room) const
{
    const int allowed = qMin(room, m_dims.maxWidth);
    if (m_wrap)
        return allowed;
    int content = m_body->sizeHint().width();
    if (m_title)
        content = qMax(content, m_title->naturalWidth());
    return qMin(allowed, content + 2 * m_dims.padding);
}

int DsDialog::_bodyHeight(int inner) const
{
    return m_body->hasHeightForWidth() ? m_body->heightForWidth(inner) : m_body->sizeHint().height();
}

// Width 360 with padding 20 leaves 320 inside. A title of 24, a body of 60 and actions of 40 then
// add up to 40 + 60 + 32 + 60 = 192. The gaps of 8 and 20 must match those in _place().
int DsDialog::heightForWidth(int width) const
{
    // Keeps the measured width positive when the card is narrower than its two paddings.
    const int inner = qMax(1, width - 2 * m_dims.padding);
    int h = 2 * m_dims.padding + _bodyHeight(inner);
    if (m_title)
        h += m_title->heightForWidth(inner) + 8;
    if (m_wrap)
        h += 20 + m_wrap->heightForWidth(inner);
    return h;
}

QSize DsDialog::sizeHint() const
{
    const int w = widthFor(m_dims.maxWidth);
    return {w, heightForWidth(w)};
}

void DsDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

bool DsDialog::event(QEvent *event)
{
    // A new theme can change text heights, and a body can change while the card keeps its size. No
    // resize event follows then, so the contents are placed here as well.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        _place();
    }
    return QWidget::event(event);
}

void DsDialog::_place()
{
    const int p = m_dims.padding;
    const int inner = qMax(1, width() - 2 * p);
    int y = p;
    if (m_title) {
        const int h = m_title->heightForWidth(inner);
        m_title->setGeometry(p, y, inner, h);
        y += h + 8;
    }
    const int actions = m_wrap ? 20 + m_wrap->heightForWidth(inner) : 0;
    const int natural = _bodyHeight(inner);
    // The body gets what the title, actions and paddings leave. At a height of 300 with padding
    // 20, a title of 24 and actions of 40, that is 300 - 52 - 60 - 20 = 168; a body of 500 then
    // scrolls.
    const int bodyHeight = qMax(0, qMin(natural, height() - y - actions - p));
    const bool scrolls = bodyHeight < natural;
    // The bar is switched explicitly because the body's width below depends on whether it is
    // there.
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->setGeometry(p, y, inner, bodyHeight);
    // A visible bar makes the body narrower, which can wrap its text onto more lines, so the
    // height is measured again for the final width. The body is never made shorter than the
    // visible area.
    const int bodyWidth = qMax(1, inner - (scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0));
    m_body->resize(bodyWidth, qMax(_bodyHeight(bodyWidth), bodyHeight));
    y += bodyHeight;
    // The actions lie outside the scroll area, so they stay in view while a long body scrolls.
    if (m_wrap) {
        y += 20;
        m_wrap->setGeometry(p, y, inner, m_wrap->heightForWidth(inner));
    }
}

void DsDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_dims.radius, m_dims.radius);
    painter.fillPath(path, Qt::white);
}

QCoro::Task<std::optional<std::any>> showDsDialogAny(QWidget *context, std::function<QWidget *(ModalOverlay &)> build,
                                                     bool barrierDismissible)
{
    // Without a context there is no window to cover: the caller gets no result at once, and build
    // is not called.
    if (!context)
        co_return std::nullopt;
    // Not deleted here: the window owns the overlay, and the overlay schedules its own deletion
    // after closing.
    auto *overlay = new ModalOverlay(context, tokens::barrier);
    QPointer<ModalOverlay> guarded(overlay);
    // Runs before the overlay is opened, so the card can keep a reference to it for its buttons.
    // It must return a card; null is not handled.
    QWidget *card = build(*overlay);
    overlay->setEdgeRoom(20);
    if (auto *dialog = qobject_cast<DsDialog *>(card)) {
        overlay->setCard(card, dialog->dims().maxWidth);
        // The window's room is passed on at every placement, so the card's width follows a resize.
        // The captured dialog is a child of the overlay and lives as long as this function is
        // used.
        overlay->widthForRoom = [dialog](int room) { return dialog->widthFor(room); };
    } else {
        overlay->setCard(card, card->sizeHint().width());
    }
    // Closes without a result and doesn't ask a pop guard. When the dialog isn't dismissible, both
    // Escape and the barrier do nothing.
    auto dismiss = [guarded, barrierDismissible] {
        if (barrierDismissible && guarded)
            guarded->pop();
    };
    overlay->onBarrierTap = dismiss;
    overlay->onEscape = dismiss;
    // Puts the action buttons after the fields in the overlay's Tab order.
    overlay->isActionWidget = [card](QWidget *w) { return qobject_cast<DsDialogAction *>(w) != nullptr && card->isAncestorOf(w); };
    overlay->open();
    // The overlay isn't touched after this point, because it may be gone by the time the result
    // arrives.
    auto result = overlay->result();
    co_return co_await std::move(result);
}

QCoro::Task<bool> showDsConfirmation(QWidget *context, QString confirmLabel, QString message, QString title,
                                     QString cancelLabel, bool destructive)
{
    auto task = showDsDialog<bool>(context, [=](ModalOverlay &dialog) -> QWidget * {
        // The buttons hold the overlay weakly, so a click arriving after it is gone is ignored.
        QPointer<ModalOverlay> d(&dialog);
        auto *cancel = new DsDialogAction(cancelLabel, [d] {
            if (d)
                d->pop(std::any(false));
        }, DsDialogActionKind::assistive);
        cancel->setObjectName(QStringLiteral("ds-confirm-cancel"));
        auto *confirm = new DsDialogAction(confirmLabel, [d] {
            if (d)
                d->pop(std::any(true));
        }, destructive ? DsDialogActionKind::destructive : DsDialogActionKind::primary);
        confirm->setObjectName(QStringLiteral("ds-confirm-ok"));
        return new DsDialog(title, message, {cancel, confirm}, DsDialogSize::mobile);
    });
    const std::optional<bool> answer = co_await std::move(task);
    // A dismissal brings no answer and counts as a refusal, the same as the cancel button.
    co_return answer.value_or(false);
}

// ---- Fields

DsFieldShell::DsFieldShell(const QString &label, QWidget *field, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // A field with only a hint has no label band above it.
    if (!label.isEmpty()) {
        auto *labelText = new KoreanWordText(label, TextRole::controlLabel, this);
        labelText->setWeightOverride(600);
        column->addWidget(labelText);
    }
    // Adding the field to the layout makes the shell its parent, so the caller gives up ownership.
    column->addWidget(field);
}

class DsDialogField::Box final : public QAbstractButton {
public:
    Box(const QString &value, bool placeholder, bool enabled)
        : m_value(value)
        , m_placeholder(placeholder)
    {
        setEnabled(enabled);
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (enabled)
            setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Being disabled comes before being a placeholder, so an inactive field looks the same with or
    // without a value.
    QRgb valueColor() const
    {
        if (!isEnabled())
            return tokens::disabled;
        return m_placeholder ? tokens::hint : tokens::ink;
    }
    QSize sizeHint() const override
    {
        const TextStyle style = appText(this).body();
        return {200, qMax(48, static_cast<int>(std::ceil(style.lineHeight())) + 24)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens::color(hasFocus() ? tokens::primary : tokens::border), 1));
        painter.setBrush(Qt::white);
        // The inset of half a pixel centres the 1-pixel outline on whole pixels and keeps it
        // within the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const TextStyle style = appText(this).body();
        const qreal icon = style.pixelSize;
        // At a width of 300 and a text size of 16 the text runs from 12 to 264 and the chevron
        // starts at 272, which leaves the gap of 8. Longer values are elided to that width.
        const QRectF textRect(12, 0, width() - 24 - icon - 8, height());
        painter.setFont(style.toFont());
        painter.setPen(QColor::fromRgba(valueColor()));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(m_value, Qt::ElideRight, textRect.width()));
        paintKitIcon(painter, KitIcon::chevronDown, QRectF(width() - 12 - icon, (height() - icon) / 2.0, icon, icon),
                     tokens::color(isEnabled() ? tokens::muted : tokens::disabled));
    }

private:
    QString m_value;
    bool m_placeholder;
};

DsDialogField::DsDialogField(const QString &label, const QString &value, std::function<void()> onPressed,
                             bool placeholder, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new Box(value, placeholder, bool(onPressed));
    m_box->setObjectName(QStringLiteral("ds-dialog-field"));
    if (onPressed)
        connect(m_box, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
    // Label and value are read out as one name, because the label above is a separate widget.
    m_box->setAccessibleName(label + QStringLiteral(", ") + value);
    setKitAccessible(m_box, {QAccessible::Button, bool(onPressed), false, false, !onPressed});
    layout->addWidget(new DsFieldShell(label, m_box, this));
}

QAbstractButton *DsDialogField::box() const
{
    return m_box;
}

QRgb DsDialogField::valueColor() const
{
    return m_box->valueColor();
}

DsTextField::DsTextField(const QString &label, const QString &text, DsTextFieldOptions options, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Exactly one of the two editors is made, and text() reads from whichever it is.
    QWidget *field;
    // An obscured field always has one line.
    if (options.obscure || options.maxLines <= 1) {
        m_line = new QLineEdit(text);
        if (options.obscure) {
            m_line->setEchoMode(QLineEdit::Password);
            m_line->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        if (options.hint)
            m_line->setPlaceholderText(*options.hint);
        // Applied after the initial text, so a longer one is cut to the limit. The change callback
        // isn't connected yet and doesn't hear of it.
        if (options.maxLength)
            m_line->setMaxLength(*options.maxLength);
        m_line->setMinimumHeight(48);
        if (options.onChanged)
            connect(m_line, &QLineEdit::textChanged, this, [cb = options.onChanged](const QString &t) { cb(t); });
        // Inside an overlay whose enterButton returns a button, Enter clicks that button and never
        // gets here, unless the field sets ModalOverlay::keepsEnterProperty.
        if (options.onSubmitted)
            connect(m_line, &QLineEdit::returnPressed, this, [this, cb = options.onSubmitted] { cb(m_line->text()); });
        field = m_line;
    } else {
        m_multi = new QPlainTextEdit(text);
        if (options.hint)
            m_multi->setPlaceholderText(*options.hint);
        const qreal line = appText(this).body().lineHeight();
        m_multi->setMinimumHeight(qMax(48, static_cast<int>(std::ceil(line * options.minLines.value_or(1))) + 26));
        m_multi->setMaximumHeight(static_cast<int>(std::ceil(line * options.maxLines)) + 26);
        // Tab moves on to the next widget instead of typing a tab character into the text.
        m_multi->setTabChangesFocus(true);
        if (options.onChanged)
            connect(m_multi, &QPlainTextEdit::textChanged, this, [this, cb = options.onChanged] { cb(m_multi->toPlainText()); });
        field = m_multi;
    }
    if (!options.objectName.isEmpty())
        field->setObjectName(options.objectName);
    // Left unset, the field keeps the enabled state it was made with.
    if (options.enabled)
        field->setEnabled(*options.enabled);
    if (options.autofocus)
        field->setFocus();
    layout->addWidget(new DsFieldShell(label, field, this));
}

QString DsTextField::text() const
{
    return m_line ? m_line->text() : m_multi->toPlainText();
}

// ---- DsCheckRow

class DsCheckRow::Box final : public QWidget {
public:
    // Reads value and state from the row each time it paints, so a repaint is enough after a
    // change. It handles no mouse events, which therefore go up to the row.
    explicit Box(DsCheckRow *row)
        : m_row(row)
    {
        setFixedSize(24, 24);
        setObjectName(QStringLiteral("ds-check-box"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(3, 3, 18, 18);
        const bool enabled = bool(m_row->m_onChanged);
        if (m_row->m_value) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(enabled ? tokens::primary : tokens::disabledThumb));
            painter.drawRoundedRect(box, 3, 3);
            paintKitIcon(painter, KitIcon::check, box.adjusted(3, 3, -3, -3), Qt::white);
        } else {
            painter.setPen(QPen(tokens::color(tokens::strongBorder), 1.5));
            painter.setBrush(enabled ? QColor(Qt::white) : tokens::color(tokens::disabledFill));
            // Half the pen's width of 1.5, so the outline's outer edge matches the filled box of
            // the checked state.
            painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
        }
    }

private:
    DsCheckRow *m_row;
};

DsCheckRow::DsCheckRow(bool value, QWidget *title, QWidget *subtitle, std::function<void(bool)> onChanged,
                       QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("ds-check-row"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(8);
    m_box = new Box(this);
    row->addWidget(m_box, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (title)
        texts->addWidget(title);
    if (subtitle)
        texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    setMinimumHeight(48);
    // Without a callback the row can't take focus and keeps the ordinary cursor, while its box is
    // painted as disabled.
    if (m_onChanged) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    _sync();
}

DsCheckRow::DsCheckRow(bool value, const QString &title, const QString &subtitle, std::function<void(bool)> onChanged,
                       QWidget *parent)
    : DsCheckRow(value, new KoreanWordText(title, TextRole::body),
                 subtitle.isEmpty() ? nullptr : new KoreanWordText(subtitle, TextRole::bodyMuted), std::move(onChanged),
                 parent)
{
    // The title comes before the subtitle among the children, so the search finds it first. Rows
    // built from ready-made widgets get no name here.
    if (auto *t = findChild<KoreanWordText *>())
        setAccessibleName(t->text());
}

QWidget *DsCheckRow::box() const
{
    return m_box;
}

// Doesn't call the callback, so an owner can set the new value from inside it without starting a
// loop.
void DsCheckRow::setValue(bool value)
{
    m_value = value;
    _sync();
    m_box->update();
}

// Hands over the values as they are now, so it has to run again whenever m_value changes.
void DsCheckRow::_sync()
{
    setKitAccessible(this, {QAccessible::CheckBox, bool(m_onChanged), true, m_value, !m_onChanged});
}

// Only reports the wanted value; the row keeps showing the old one until its owner calls
// setValue(). Taps with the mouse work the same way.
void DsCheckRow::accessiblePress()
{
    if (m_onChanged)
        m_onChanged(!m_value);
}

void DsCheckRow::mousePressEvent(QMouseEvent *event)
{
    m_down = event->button() == Qt::LeftButton;
}

void DsCheckRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs a left press on the row and a release still inside it; dragging off before
    // letting go cancels it.
    const bool tap = m_down && rect().contains(event->position().toPoint());
    m_down = false;
    if (tap && m_onChanged) {
        // Called through a copy, because the callback may delete the row and m_onChanged with it.
        auto onChanged = m_onChanged;
        onChanged(!m_value);
    }
}

} // namespace norvash
