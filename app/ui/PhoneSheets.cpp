/*
 * Shows bottom sheets over a window and supplies two kinds of content for them, a searchable row
 * list and a month calendar. showDSheetAny builds the content, wraps it in a SheetPanel that
 * stacks handle, title and child, and puts that in a SheetFrame inside a ModalOverlay, then waits
 * for the overlay's result. The frame owns the vertical offset that the opening slide and the drag
 * both change. Content that changes height posts a LayoutRequest; when it reaches the panel, the
 * frame's event filter measures and places the panel again. Picks leave through callbacks, which
 * for the date sheet pop the overlay with the chosen value.
 */
#include "ui/PhoneSheets.h"

#include "platform/PlatformUi.h"
#include "ui/DPressable.h"
#include "ui/DsDialog.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace norvash::ui::phone {

namespace {

// These sizes and the title's 14 and 6 px gaps are used by both heightForWidth and resizeEvent. A
// change in one method needs the same change in the other, or the child gets a height other than
// the one measured.
constexpr int handleTop = 8;
constexpr int handleWidth = 40;
constexpr int handleHeight = 5;
constexpr int bottomRoom = 8;

// The height a widget wants at this width. Wrapping content answers through heightForWidth, the
// rest through its size hint, and null counts as 0 so that a panel without a child can still be
// measured.
int heightOf(const QWidget *widget, int width)
{
    if (!widget)
        return 0;
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

// Leaves its font and pen set on the painter, so a caller that draws shapes afterwards has to set
// its own pen.
void drawText(QPainter &painter, const QRectF &rect, const TextStyle &style, const QString &text, int flags)
{
    painter.setFont(style.toFont());
    // fromRgba keeps the alpha byte; the plain QColor(QRgb) constructor would drop it and paint
    // translucent text colours as opaque.
    painter.setPen(QColor::fromRgba(style.color));
    painter.drawText(rect, flags, text);
}

} // namespace

// ---- SheetPanel

SheetPanel::SheetPanel(std::optional<QString> title, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("d-sheet"));
    if (title) {
        m_title = new KoreanWordText(*title, TextRole::sectionTitle, this);
        m_title->setObjectName(QStringLiteral("d-sheet-title"));
    }
    // The panel takes over the child and positions it by hand in resizeEvent; there is no layout
    // here to do it.
    if (m_child) {
        m_child->setParent(this);
        m_child->installEventFilter(this);
    }
}

QRect SheetPanel::handleRect() const
{
    return QRect((width() - handleWidth) / 2, handleTop, handleWidth, handleHeight);
}

// Adds up handle, optional title block, child and bottom room. With a title 24 px high and a child
// of 300 px this gives 8 + 5 + 14 + 24 + 6 + 300 + 8 = 365. The title is measured 40 px narrower
// because it is set in by 20 px on each side.
int SheetPanel::heightForWidth(int width) const
{
    int height = handleTop + handleHeight;
    if (m_title)
        height += 14 + heightOf(m_title, width - 40) + 6;
    height += heightOf(m_child, width);
    return height + bottomRoom;
}

QSize SheetPanel::sizeHint() const { return {360, heightForWidth(360)}; }

void SheetPanel::resizeEvent(QResizeEvent *)
{
    int y = handleTop + handleHeight;
    if (m_title) {
        const int h = heightOf(m_title, width() - 40);
        m_title->setGeometry(20, y + 14, width() - 40, h);
        y += 14 + h + 6;
    }
    // The child gets what is left, which is less than it asked for when the frame has capped the
    // panel. At a panel height of 300 with a 24 px title, y is 57 and the child gets 300 - 57 - 8
    // = 235. The lower bound of 0 avoids a negative height in a very short window.
    if (m_child)
        m_child->setGeometry(0, y, width(), qMax(0, height() - y - bottomRoom));
}

void SheetPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rounded at the top only: the bottom runs off the window's edge.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height() + radius), radius, radius);
    painter.fillPath(path, QColor::fromRgba(tokens::white));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(tokens::disabled));
    painter.drawRoundedRect(handleRect(), 3, 3);
}

// ---- SheetFrame

SheetFrame::SheetFrame(SheetPanel *panel, ModalOverlay *overlay)
    : m_panel(panel)
    , m_overlay(overlay)
{
    setObjectName(QStringLiteral("d-sheet-frame"));
    m_panel->setParent(this);
    // The panel's mouse and layout events are handled in the frame's eventFilter, since it is the
    // frame that moves and sizes the panel.
    m_panel->installEventFilter(this);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { _setOffset(v.toInt()); });
}

bool SheetFrame::isSliding() const { return m_slide->state() == QAbstractAnimation::Running; }

// Puts the panel at the bottom edge, pushed down by m_offset. Its height is capped so that topRoom
// stays free above it. The offset moves the panel without entering its height, so sliding never
// squeezes the content.
void SheetFrame::_place()
{
    const int panelHeight = qMin(m_panel->heightForWidth(width()), qMax(0, height() - topRoom));
    m_panel->setGeometry(0, height() - panelHeight + m_offset, width(), panelHeight);
}

void SheetFrame::_setOffset(int offset)
{
    // Negative offsets are cut to 0, so dragging upwards cannot lift the panel off the bottom
    // edge.
    m_offset = qMax(0, offset);
    _place();
}

void SheetFrame::_animateOffset(int to)
{
    // Stopping first keeps a slide that is still running from overwriting the offset set below.
    m_slide->stop();
    // With reduced motion, or while the frame is not visible, the offset jumps straight to its
    // target.
    if (PlatformUi::current().reduceMotion() || !isVisible()) {
        _setOffset(to);
        return;
    }
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(to);
    m_slide->start();
}

void SheetFrame::resizeEvent(QResizeEvent *) { _place(); }

void SheetFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The slide-in belongs to the first show only; showing the frame again leaves the panel where
    // it is.
    if (m_slidIn)
        return;
    m_slidIn = true;
    // The panel needs its real height before the slide, because that height is the starting
    // offset. In an 800 px frame a 365 px panel rests at y = 435 and starts at y = 800, just below
    // the visible area.
    _place();
    if (!PlatformUi::current().reduceMotion()) {
        _setOffset(m_panel->height());
        _animateOffset(0);
    }
}

void SheetFrame::mousePressEvent(QMouseEvent *event)
{
    // Above the panel is the barrier.
    event->accept();
    // A press that the panel passes on, such as one with the right button, can also arrive here,
    // so the position decides whether the barrier was hit.
    if (!m_panel->geometry().contains(event->position().toPoint()) && m_overlay && m_overlay->onBarrierTap)
        m_overlay->onBarrierTap();
}

// Turns presses, moves and releases on the panel into a drag. Controls inside the sheet that
// accept the press themselves keep it, so a drag starts only from a press that reaches the panel.
bool SheetFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_panel)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // Content that has grown or shrunk reports it this way. The event is not consumed, so the
    // panel still receives it.
    case QEvent::LayoutRequest:
        _place();
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        m_dragging = true;
        m_slide->stop();
        // Remembers where the pointer would be at offset 0, so a panel caught in the middle of a
        // slide does not jump. A press at 500 with offset 40 stores 460, and a move to 520 then
        // gives offset 60. Global coordinates are needed because the panel moves under the
        // pointer.
        m_pressY = mouse->globalPosition().y() - m_offset;
        m_samples = {{QDateTime::currentMSecsSinceEpoch(), mouse->globalPosition().y()}};
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || !(mouse->buttons() & Qt::LeftButton))
            break;
        const qreal y = mouse->globalPosition().y();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_samples.append({now, y});
        // Drops old samples but keeps at least two, so the first one left can be a little older
        // than 100 ms. With samples at 0, 50 and 120 ms and a move at 180, the one at 0 goes and
        // the span is measured from 50.
        while (m_samples.size() > 2 && now - m_samples[1].first > 100)
            m_samples.removeFirst();
        _setOffset(int(y - m_pressY));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || mouse->button() != Qt::LeftButton)
            break;
        m_dragging = false;
        // Integer division: for a 365 px panel the limit is 121, so an offset of 122 closes the
        // sheet and 121 does not, unless the release counts as a fling.
        const bool far = m_offset > m_panel->height() / 3;
        // The speed over the last tenth of a second or so.
        qreal velocity = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Pixels per second from the oldest kept sample to the release: 90 px in 120 ms gives 750.
        // A span under 16 ms leaves the speed at 0, which rules out a division by zero and wild
        // values from two nearly simultaneous events.
        if (!m_samples.isEmpty() && now - m_samples.first().first >= 16)
            velocity = (mouse->globalPosition().y() - m_samples.first().second) * 1000.0
                       / qreal(now - m_samples.first().first);
        m_samples.clear();
        // The offset must be above 0 as well, so a quick gesture that ends with the panel at rest
        // does not close it.
        const bool fling = m_offset > 0 && velocity > flingVelocity;
        // A sheet whose content refuses (ModalOverlay::popGuard) slides back.
        if ((far || fling) && m_overlay && m_overlay->maybePop())
            return true;
        _animateOffset(0);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Opens the sheet and suspends until the overlay has a result. The build callback receives the
// overlay before it opens, so the content can keep a guarded pointer to it for closing the sheet
// later.
QCoro::Task<std::optional<std::any>> showDSheetAny(QWidget *context, std::optional<QString> title,
                                                   std::function<QWidget *(ModalOverlay &)> build)
{
    if (!context)
        co_return std::nullopt;
    auto *overlay = new ModalOverlay(context, tokens::barrier);
    // The callbacks below can run after the overlay has been deleted; the QPointer is null by then
    // and they do nothing.
    QPointer<ModalOverlay> guarded(overlay);
    auto *panel = new SheetPanel(std::move(title), build(*overlay));
    auto *frame = new SheetFrame(panel, overlay);
    overlay->setEdgeRoom(0);
    overlay->setCard(frame, 100000);
    // The sheet spans the whole width on offer instead of settling on a card width.
    overlay->widthForRoom = [](int room) { return room; };
    auto dismiss = [guarded] {
        if (guarded)
            guarded->maybePop();
    };
    overlay->onBarrierTap = dismiss;
    overlay->onEscape = dismiss;
    // The page that opened the sheet going away closes it.
    QObject::connect(context, &QObject::destroyed, overlay, [guarded] {
        // Calls pop directly rather than maybePop, the call that content can refuse: with its page
        // gone the sheet must not stay open. The overlay is the connection's receiver, so the
        // connection ends with it.
        if (guarded)
            guarded->pop();
    });
    overlay->open();
    auto result = overlay->result();
    co_return co_await std::move(result);
}

// ---- _PickerSheetContent

class _PickerSheetContent::Row final : public QWidget {
public:
    // A row paints straight from the owner's m_specs entry at this index and keeps no copy, so the
    // order of m_specs must not change while rows exist.
    Row(_PickerSheetContent *owner, int index)
        : m_owner(owner)
        , m_index(index)
    {
        // Fixed at its hint (56 px at least), never a set minimum: a long
        // list would squeeze every row to that minimum, and a name's second
        // line would run into the next row.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const PickerRowSpec &spec = m_owner->m_specs[m_index];
        const AppSemanticTypography text = appText(this);
        int height = 20 + int(std::ceil(text.itemTitle().lineHeight()));
        if (spec.subtitle)
            height += 2 + int(std::ceil(text.bodyMuted().lineHeight()));
        // With line heights of 24 and 20, a row without a subtitle needs 44 and is raised to 56,
        // while one with a subtitle takes 20 + 24 + 2 + 20 = 66.
        return {200, qMax(56, height)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PickerRowSpec &spec = m_owner->m_specs[m_index];
        if (m_owner->m_highlight == m_index) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(tokens::subtleFill));
            painter.drawRoundedRect(rect(), 10, 10);
        }
        const AppSemanticTypography text = appText(this);
        const TextStyle title = m_owner->labelStyle(m_index);
        // The right edge of the text. The current row gives up 28 px for the 20 px check mark and
        // an 8 px gap: at a width of 336 the text ends at 296 and the mark runs from 304 to 324.
        const int right = width() - 12 - (spec.current ? 20 + 8 : 0);
        const qreal titleHeight = title.lineHeight();
        const qreal subtitleHeight = spec.subtitle ? 2 + text.bodyMuted().lineHeight() : 0;
        // Title and subtitle are centred as one block, so a row without a subtitle has its title
        // in the middle.
        qreal y = (height() - titleHeight - subtitleHeight) / 2;
        const QFontMetrics metrics(title.toFont());
        drawText(painter, QRectF(12, y, right - 12, titleHeight), title,
                 metrics.elidedText(spec.label, Qt::ElideRight, right - 12), Qt::AlignLeft | Qt::AlignVCenter);
        if (spec.subtitle) {
            y += titleHeight + 2;
            const TextStyle muted = text.bodyMuted();
            drawText(painter, QRectF(12, y, right - 12, muted.lineHeight()), muted,
                     QFontMetrics(muted.toFont()).elidedText(*spec.subtitle, Qt::ElideRight, right - 12),
                     Qt::AlignLeft | Qt::AlignVCenter);
        }
        if (spec.current)
            paintKitIcon(painter, KitIcon::check, QRectF(width() - 12 - 20, (height() - 20) / 2.0, 20, 20),
                         QColor::fromRgba(tokens::primary));
    }

private:
    _PickerSheetContent *m_owner;
    int m_index;
};

// The search field exists only when a hint is given. Each row is a Pressable around a Row, added
// in the order of m_specs, so one index serves m_specs, m_rows, the highlight and onPicked alike.
_PickerSheetContent::_PickerSheetContent(QList<PickerRowSpec> rows, std::optional<QString> searchHint,
                                         std::function<void(int)> onPicked, QWidget *parent)
    : QWidget(parent)
    , m_specs(std::move(rows))
    , m_onPicked(std::move(onPicked))
{
    setObjectName(QStringLiteral("picker-sheet"));
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (searchHint) {
        DsTextFieldOptions options;
        options.objectName = QStringLiteral("picker-sheet-search");
        options.hint = searchHint;
        options.onChanged = [this](const QString &text) { setQuery(text); };
        m_search = new DsTextField(QStringLiteral("검색"), QString(), options);
        auto *padded = new QVBoxLayout;
        padded->setContentsMargins(20, 4, 20, 8);
        padded->addWidget(m_search);
        column->addLayout(padded);
        // While typing, the line edit has the focus and receives the keys first; the filter lets
        // the arrows and Enter work the list from there.
        if (m_search->lineEdit())
            m_search->lineEdit()->installEventFilter(this);
    }
    m_listBody = new QWidget;
    auto *list = new QVBoxLayout(m_listBody);
    list->setContentsMargins(12, 0, 12, 0);
    list->setSpacing(0);
    for (int i = 0; i < m_specs.size(); ++i) {
        auto *row = new Row(this, i);
        // The captured i is the position in the full list, so filtering does not change the number
        // reported for a row.
        auto *pressable = new Pressable(row, [this, i] {
            // The selection click is silent on the desktop.
            if (m_onPicked)
                m_onPicked(i);
        }, 0.98, true);
        pressable->setObjectName(QStringLiteral("picker-option-%1").arg(i));
        pressable->setAccessibleName(m_specs[i].label);
        list->addWidget(pressable);
        m_rows.append(pressable);
    }
    // Spare height goes to the stretch, which keeps the rows together at the top.
    list->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("picker-sheet-list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_listBody);
    // Must come after setWidget, which switches the list body's background fill on. With the fills
    // off, the panel's white surface shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listBody->setAutoFillBackground(false);
    column->addWidget(m_scroll);
    _fitList();
}

// Destructive wins over current for the colour, but the weight looks at current alone: a row that
// is both is drawn in the error colour at weight 600. An index outside the list yields the style
// of a default PickerRowSpec.
TextStyle _PickerSheetContent::labelStyle(int index) const
{
    const PickerRowSpec &spec = m_specs.value(index);
    const QRgb color = spec.destructive ? tokens::error : spec.current ? tokens::primary : tokens::ink;
    return appText(this).itemTitle().withColor(color).withWeight(spec.current ? 600 : 500);
}

QList<int> _PickerSheetContent::visibleIndexes() const
{
    QList<int> shown;
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i]->isHidden())
            shown.append(i);
    return shown;
}

// Filters by label only, matching case. Spaces around the query are ignored, and a blank query
// brings all rows back.
void _PickerSheetContent::setQuery(const QString &query)
{
    m_query = query;
    const QString needle = query.trimmed();
    for (int i = 0; i < m_specs.size(); ++i)
        m_rows[i]->setHidden(!needle.isEmpty() && !m_specs[i].label.contains(needle, Qt::CaseSensitive));
    // A highlight on a filtered-out row is dropped, otherwise Enter would pick something the user
    // can no longer see.
    if (m_highlight && m_rows[*m_highlight]->isHidden())
        m_highlight.reset();
    _fitList();
    for (QWidget *row : m_rows)
        row->update();
}

// Makes the list as tall as its unfiltered rows, up to maxListHeight, beyond which it scrolls. No
// match gives height 0.
void _PickerSheetContent::_fitList()
{
    int height = 0;
    for (QWidget *row : m_rows)
        if (!row->isHidden())
            height += row->sizeHint().height();
    m_scroll->setFixedHeight(qMin(height, maxListHeight));
    updateGeometry();
    // Inside a sheet the parent is the SheetPanel, and SheetFrame answers this event by measuring
    // it again. During construction there may be no parent yet, and then nothing is posted.
    if (parentWidget())
        QCoreApplication::postEvent(parentWidget(), new QEvent(QEvent::LayoutRequest));
}

void _PickerSheetContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_focusedOnce)
        return;
    m_focusedOnce = true;
    QPointer<_PickerSheetContent> self(this);
    // The focus is set from the event loop, after the show has finished. It goes to the search
    // field if there is one, otherwise to this widget, so that keyPressEvent gets the arrow keys.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible())
            return;
        if (self->m_search && self->m_search->lineEdit())
            self->m_search->lineEdit()->setFocus(Qt::OtherFocusReason);
        else
            self->setFocus(Qt::OtherFocusReason);
    });
}

// Steps through the visible rows, not the raw indexes, and stops at both ends. With rows 2, 5 and
// 7 visible and 5 highlighted, Down moves to 7 and a further Down stays there. Without a
// highlight, Down starts at 2 and Up at 7.
void _PickerSheetContent::_moveHighlight(int step)
{
    const QList<int> shown = visibleIndexes();
    if (shown.isEmpty())
        return;
    int at = m_highlight ? int(shown.indexOf(*m_highlight)) : -1;
    if (at < 0)
        at = step > 0 ? 0 : int(shown.size()) - 1;
    else
        at = qBound(0, at + step, int(shown.size()) - 1);
    m_highlight = shown[at];
    m_scroll->ensureWidgetVisible(m_rows[*m_highlight], 0, 0);
    // The highlight is painted by the Row inside each Pressable, so the children are repainted, in
    // every row, to clear the old mark as well as draw the new one.
    for (QWidget *row : m_rows)
        for (QWidget *child : row->findChildren<QWidget *>())
            child->update();
}

bool _PickerSheetContent::_handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        _moveHighlight(1);
        return true;
    case Qt::Key_Up:
        _moveHighlight(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_highlight && m_onPicked) {
            const int picked = *m_highlight;
            m_onPicked(picked);
            return true;
        }
        // Enter without a highlight is left unhandled and goes on to the line edit or the base
        // class.
        return false;
    default:
        return false;
    }
}

bool _PickerSheetContent::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses that _handleKey uses are held back; letters and editing keys reach the line
    // edit as usual.
    if (event->type() == QEvent::KeyPress && m_search && watched == m_search->lineEdit())
        if (_handleKey(static_cast<QKeyEvent *>(event)))
            return true;
    return QWidget::eventFilter(watched, event);
}

void _PickerSheetContent::keyPressEvent(QKeyEvent *event)
{
    if (!_handleKey(event))
        QWidget::keyPressEvent(event);
}

// ---- _MonthPicker

class _MonthPicker::Arrow final : public QWidget {
public:
    // The face of a month button. It only shows whether the button is active; the tap itself is
    // switched on and off on the Pressable in _rebuild.
    Arrow(bool next)
        : m_next(next)
    {
        setFixedHeight(44);
    }
    void setActive(bool active)
    {
        m_active = active;
        update();
    }
    static QString text(bool next) { return next ? QStringLiteral("다음 달") : QStringLiteral("이전 달"); }
    QSize sizeHint() const override
    {
        const int label = QFontMetrics(appText(this).caption().toFont()).horizontalAdvance(text(m_next));
        // Room for 4 px at each side, the 18 px icon, a 2 px gap and the label. A 40 px label
        // gives 68, and paintEvent then starts drawing at x = (68 - 20 - 40) / 2 = 4.
        return {8 + 18 + 2 + label, 44};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRgb color = m_active ? tokens::strongSecondary : tokens::disabled;
        const TextStyle caption = appText(this).caption().withColor(color);
        const int label = QFontMetrics(caption.toFont()).horizontalAdvance(text(m_next));
        const QRect box(0, 4, width(), 36);
        int x = (width() - 18 - 2 - label) / 2;
        if (m_next) {
            drawText(painter, QRectF(x, box.top(), label, box.height()), caption, text(true),
                     Qt::AlignLeft | Qt::AlignVCenter);
            paintKitIcon(painter, KitIcon::chevronRight, QRectF(x + label + 2, box.top() + 9, 18, 18),
                         QColor::fromRgba(color));
        } else {
            paintKitIcon(painter, KitIcon::chevronLeft, QRectF(x, box.top() + 9, 18, 18), QColor::fromRgba(color));
            drawText(painter, QRectF(x + 20, box.top(), label, box.height()), caption, text(false),
                     Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

private:
    bool m_next;
    bool m_active = true;
};

class _MonthPicker::Day final : public QWidget {
public:
    // One calendar cell. An invalid date paints nothing but still takes up its column, so the days
    // after a blank stay under their weekday.
    Day(_MonthPicker *owner, QDate date)
        : m_owner(owner)
        , m_date(date)
    {
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_date.isValid())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle((width() - 32) / 2.0, (height() - 32) / 2.0, 32, 32);
        // Colours are asked from the owner at each paint, so a new selection needs only a repaint
        // and no change to the cells.
        if (const auto fill = m_owner->circleColor(m_date)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(*fill));
            painter.drawEllipse(circle);
        }
        const bool selected = m_date == m_owner->m_selected;
        const TextStyle style = appText(this).bodyMuted().withColor(m_owner->numberColor(m_date)).withWeight(
            selected ? 600 : 400);
        drawText(painter, circle, style, QString::number(m_date.day()), Qt::AlignCenter);
    }

private:
    _MonthPicker *m_owner;
    QDate m_date;
};

// Builds the parts that stay for the picker's lifetime: month buttons, title, weekday names and
// the two actions. The weeks go into m_grid, which starts empty and is refilled for each month.
_MonthPicker::_MonthPicker(QDate initial, QDate first, QDate last, QDate today, std::function<void()> onCancel,
                           std::function<void(QDate)> onConfirm, QWidget *parent)
    : QWidget(parent)
    , m_first(first)
    , m_last(last)
    , m_today(today)
    , m_month(firstOfMonth(initial))
    , m_selected(initial)
{
    setObjectName(QStringLiteral("month-picker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 12);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    auto *previousFace = new Arrow(false);
    auto *nextFace = new Arrow(true);
    auto *previous = new Pressable(previousFace, [this] { showPrevious(); }, 0.9, true);
    auto *next = new Pressable(nextFace, [this] { showNext(); }, 0.9, true);
    previous->setObjectName(QStringLiteral("month-previous"));
    next->setObjectName(QStringLiteral("month-next"));
    previous->setAccessibleName(Arrow::text(false));
    next->setAccessibleName(Arrow::text(true));
    m_previous = previous;
    m_next = next;
    auto *title = new ElidedText(QString(), TextRole::itemTitle);
    title->setAlignment(Qt::AlignCenter);
    m_title = title;
    header->addWidget(previous);
    header->addWidget(title, 1);
    header->addWidget(next);
    column->addLayout(header);
    column->addSpacing(10);

    auto *weekdays = new QHBoxLayout;
    weekdays->setSpacing(0);
    const QStringList &names = weekdayInitials();
    for (int i = 0; i < names.size(); ++i) {
        auto *name = new ElidedText(names[i], TextRole::bodyMuted);
        name->setObjectName(QStringLiteral("weekday-%1").arg(i));
        name->setAlignment(Qt::AlignCenter);
        name->setColorOverride(i == 0 ? tokens::error : tokens::muted);
        weekdays->addWidget(name, 1);
    }
    column->addLayout(weekdays);
    column->addSpacing(4);

    m_grid = new QWidget;
    new QVBoxLayout(m_grid);
    m_grid->layout()->setContentsMargins(0, 0, 0, 0);
    m_grid->layout()->setSpacing(0);
    column->addWidget(m_grid);
    column->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *cancel = new DsDialogAction(QStringLiteral("취소"), [onCancel] {
        if (onCancel)
            onCancel();
    }, DsDialogActionKind::assistive);
    cancel->setObjectName(QStringLiteral("ds-date-cancel"));
    // Reads m_selected at the moment of the tap. The selection survives paging, so confirming
    // returns the chosen day even when another month is on show.
    auto *confirm = new DsDialogAction(QStringLiteral("선택"), [this, onConfirm] {
        if (onConfirm)
            onConfirm(m_selected);
    });
    confirm->setObjectName(QStringLiteral("ds-date-confirm"));
    cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(confirm, 1);
    column->addLayout(buttons);
    // Has to come last, since it uses the buttons, the title and the grid created above.
    _rebuild();
}

// Compares whole months by their first days. With m_first on 15 March the picker can page back to
// March but not to February.
bool _MonthPicker::canGoPrevious() const { return m_month > firstOfMonth(m_first); }

bool _MonthPicker::canGoNext() const { return m_month < firstOfMonth(m_last); }

void _MonthPicker::showPrevious()
{
    if (!canGoPrevious())
        return;
    m_month = previousMonth(m_month);
    _rebuild();
}

void _MonthPicker::showNext()
{
    if (!canGoNext())
        return;
    m_month = nextMonth(m_month);
    _rebuild();
}

bool _MonthPicker::isSelectable(QDate date) const { return date >= m_first && date <= m_last; }

int _MonthPicker::weekCount() const { return MonthGrid::of(m_month).rows; }

int _MonthPicker::leadingBlanks() const { return MonthGrid::of(m_month).leading; }

QString _MonthPicker::headerText() const
{
    // The month has no leading zero: March 2024 reads "2024년 3월".
    return QStringLiteral("%1년 %2월").arg(m_month.year()).arg(m_month.month());
}

// The order of the tests sets the priority: selected, out of range, Sunday, today. A today that
// falls on a Sunday is therefore red, and one out of range looks disabled.
QRgb _MonthPicker::numberColor(QDate date) const
{
    if (date == m_selected)
        return tokens::white;
    if (!isSelectable(date))
        return tokens::disabled;
    // QDate counts from Monday as 1, so 7 is Sunday.
    if (date.dayOfWeek() == 7)
        return tokens::error;
    return date == m_today ? tokens::primary : tokens::ink;
}

std::optional<QRgb> _MonthPicker::circleColor(QDate date) const
{
    if (date == m_selected)
        return tokens::primary;
    // The range is not asked here, so today keeps its circle even when it cannot be picked.
    if (date == m_today)
        return tokens::lightApricot;
    return std::nullopt;
}

// Finds a day by the date property set in _rebuild, in this widget's coordinates. An invalid date,
// or one outside the month on show, gives an empty rectangle.
QRect _MonthPicker::dayRect(QDate date) const
{
    for (QWidget *day : m_days)
        if (day->property("date").toDate() == date && date.isValid())
            return QRect(day->mapTo(this, QPoint(0, 0)), day->size());
    return {};
}

// Brings the header up to date and replaces all weeks of the grid; called once at construction and
// after each change of month.
void _MonthPicker::_rebuild()
{
    // The casts rely on the constructor: m_previous and m_next hold Pressables whose child is an
    // Arrow. Changing either type there means changing it here.
    static_cast<Arrow *>(static_cast<Pressable *>(m_previous)->pressable()->child())->setActive(canGoPrevious());
    static_cast<Arrow *>(static_cast<Pressable *>(m_next)->pressable()->child())->setActive(canGoNext());
    static_cast<Pressable *>(m_previous)->setTapEnabled(canGoPrevious());
    static_cast<Pressable *>(m_next)->setTapEnabled(canGoNext());
    static_cast<ElidedText *>(m_title)->setText(headerText());

    auto *layout = static_cast<QVBoxLayout *>(m_grid->layout());
    // takeAt only hands over the layout item and leaves the widgets alive, so each cell's widget
    // is deleted explicitly before its item. For a week the item is the row layout itself, which
    // goes last.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QLayout *row = item->layout()) {
            while (QLayoutItem *cell = row->takeAt(0)) {
                delete cell->widget();
                delete cell;
            }
        }
        delete item;
    }
    // The deleted Pressables were listed here; the pointers must go before anything walks the list
    // again.
    m_days.clear();
    const MonthGrid grid = MonthGrid::of(m_month);
    for (int week = 0; week < grid.rows; ++week) {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        for (int column = 0; column < 7; ++column) {
            const QDate date = grid.dayAt(week, column);
            auto *face = new Day(this, date);
            QWidget *cell = face;
            // Blank cells stay plain Day widgets, outside m_days and without a tap. Equal stretch
            // gives them the same width as real days.
            if (date.isValid()) {
                auto *pressable = new Pressable(face, [this, date] {
                    // Selecting repaints the cells and does not call _rebuild, which would delete
                    // this very Pressable in the middle of its own tap.
                    m_selected = date;
                    for (QWidget *day : m_days)
                        for (QWidget *child : day->findChildren<QWidget *>())
                            child->update();
                }, 0.9, true);
                // Days outside the range are shown but do not react, so a tap can only select a
                // date from m_first to m_last.
                pressable->setTapEnabled(isSelectable(date));
                pressable->setObjectName(QStringLiteral("day-%1").arg(date.toString(Qt::ISODate)));
                pressable->setAccessibleName(QStringLiteral("%1일").arg(date.day()));
                pressable->setProperty("date", date);
                cell = pressable;
                m_days.append(pressable);
            }
            row->addWidget(cell, 1);
        }
        layout->addLayout(row);
    }
    updateGeometry();
    // Months differ in their number of weeks, so the new height has to travel up to the sheet.
    // Each ancestor gets its own event because the event queue takes ownership of what is posted.
    // The one for the SheetPanel makes SheetFrame place it again.
    for (QWidget *w = this; w; w = w->parentWidget())
        QCoreApplication::postEvent(w, new QEvent(QEvent::LayoutRequest));
}

QCoro::Task<std::optional<QDate>> showDateSheet(QWidget *context, QDateTime firstDate, QDateTime initialDate,
                                                QDateTime lastDate, Clock &clock)
{
    // The clock is a reference and is read here, before the first suspension; the builder below
    // captures only the resulting dates. Today is taken in local time, while the other three use
    // the calendar date of their QDateTime as it stands.
    const QDate today = clock.now().toLocalTime().date();
    const QDate first = firstDate.date();
    const QDate initial = initialDate.date();
    const QDate last = lastDate.date();
    auto task = showDSheet<QDate>(context, QStringLiteral("날짜 선택"),
                                  [=](ModalOverlay &overlay) -> QWidget * {
                                      QPointer<ModalOverlay> guarded(&overlay);
                                      return new _MonthPicker(
                                          initial, first, last, today,
                                          [guarded] {
                                              if (guarded)
                                                  guarded->pop();
                                          },
                                          [guarded](QDate chosen) {
                                              // The std::any holds a QDate, the same type
                                              // showDSheet is asked for here; keep the two alike.
                                              // Cancel pops without a value.
                                              if (guarded)
                                                  guarded->pop(std::any(chosen));
                                          });
                                  });
    co_return co_await std::move(task);
}

QCoro::Task<bool> showDestructiveConfirmation(QWidget *context, QString message, QString title, QString actionLabel,
                                              QString cancelLabel)
{
    // The order differs from this function's own parameters: the action label comes first, then
    // message and title. All are QStrings, so the compiler would not notice a swap.
    auto task = showDsConfirmation(context, std::move(actionLabel), std::move(message), std::move(title),
                                   std::move(cancelLabel), true);
    co_return co_await std::move(task);
}

} // namespace norvash::ui::phone
