/*
 * Lays out a page as a header band above padded content that may scroll, and decides what going
 * back does. The header places its title and actions itself, in one row or stacked, depending on
 * the width. The frame follows the vertical scroll bars below it and draws a line under the band
 * once one has left its top. Because content can be added or replaced later, an event filter on
 * the whole widget tree queues a new search for bars. Back requests first pass the guards in the
 * page, then go to the page's own handler or else to the surrounding dialog.
 */
#include "ui/DesktopPageFrame.h"

#include "core/Text.h"
#include "ui/AppTheme.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QChildEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

DesktopPageHeader::DesktopPageHeader(const QString &title, std::optional<QString> subtitle, QList<QWidget *> actions,
                                     std::optional<QString> backLabel, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the surrounding layout ask heightForWidth, as the actions may wrap or move below the
    // title when the width shrinks.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_titleColumn = new QWidget(this);
    auto *column = new QVBoxLayout(m_titleColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (backLabel) {
        m_back = new QPushButton(QStringLiteral("← ") + *backLabel, m_titleColumn);
        m_back->setObjectName(QStringLiteral("d-page-back"));
        m_back->setCursor(Qt::PointingHandCursor);
        const TextStyle style = appText(this).body().withWeight(600);
        // The family, size and weight come from the text style: a font in the
        // style sheet would fall back to a family that may lack Hangul.
        m_back->setFont(style.toFont());
        m_back->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 4px; background: transparent;"
                                             " color: rgba(46, 47, 51, 225); text-align: left; }"
                                             "QPushButton:hover { background: rgba(112, 115, 124, 20); }"));
        connect(m_back, &QPushButton::clicked, this, [this, onBack] {
            if (onBack) {
                onBack();
                return;
            }
            // Without onBack the link closes the dialog the page sits in, when it may.
            if (ModalOverlay *overlay = ModalOverlay::of(this))
                overlay->maybePop();
        });
        column->addWidget(m_back, 0, Qt::AlignLeft);
        column->addSpacing(6);
    }
    auto *titleText = new ElidedText(title, TextRole::pageTitle, m_titleColumn);
    titleText->setObjectName(QStringLiteral("d-page-title"));
    column->addWidget(titleText);
    // A subtitle of nothing but white space counts as none, so it leaves no gap under the title.
    if (subtitle && !text::trim(*subtitle).isEmpty()) {
        column->addSpacing(4);
        m_subtitle = new ElidedText(*subtitle, TextRole::bodyMuted, m_titleColumn);
        m_subtitle->setObjectName(QStringLiteral("d-page-subtitle"));
        column->addWidget(m_subtitle);
    }
    if (!actions.isEmpty())
        m_actions = new ActionWrap(actions, 8, Qt::AlignRight, this);
}

// Works out both rectangles and the total height without moving anything, so that heightForWidth
// and the real placement cannot disagree.
DesktopPageHeader::Placement DesktopPageHeader::_placement(int width) const
{
    const int titleHeight = m_titleColumn->sizeHint().height();
    if (!m_actions)
        return {QRect(0, 0, width, titleHeight), QRect(), titleHeight};
    if (width >= singleRowWidth) {
        // The actions get at most three quarters of the width and wrap beyond that. At a width of
        // 1000 and a natural width of 300, they take 300 and the title 1000 - 300 - 16 = 684.
        const int actionsWidth = qMin(m_actions->naturalWidth(), width * 3 / 4);
        const int actionsHeight = m_actions->heightForWidth(actionsWidth);
        const int height = qMax(titleHeight, actionsHeight);
        const int titleWidth = qMax(0, width - actionsWidth - 16);
        // One row, both aligned at the bottom edge.
        return {QRect(0, height - titleHeight, titleWidth, titleHeight),
                QRect(width - actionsWidth, height - actionsHeight, actionsWidth, actionsHeight), height};
    }
    // Stacked: a title 40 high and actions 32 high put the actions at 52 and make 84 in all.
    const int actionsHeight = m_actions->heightForWidth(width);
    return {QRect(0, 0, width, titleHeight), QRect(0, titleHeight + 12, width, actionsHeight),
            titleHeight + 12 + actionsHeight};
}

int DesktopPageHeader::heightForWidth(int width) const
{
    return _placement(width).height;
}

QSize DesktopPageHeader::sizeHint() const
{
    // Wide enough for title and actions side by side with the 16 pixel gap, and at least 200.
    const int w = qMax(m_titleColumn->sizeHint().width() + (m_actions ? 16 + m_actions->naturalWidth() : 0), 200);
    return {w, heightForWidth(w)};
}

QSize DesktopPageHeader::minimumSizeHint() const
{
    return {0, m_titleColumn->minimumSizeHint().height()};
}

void DesktopPageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const Placement p = _placement(width());
    m_titleColumn->setGeometry(p.title);
    if (m_actions)
        m_actions->setGeometry(p.actions);
}

// The header has no layout object, so it must place its children again when their size hints
// change. Its own size may stay the same then, and no resizeEvent would come.
bool DesktopPageHeader::event(QEvent *event)
{
    if (event->type() == themeChangeEventType() || event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        const Placement p = _placement(width());
        m_titleColumn->setGeometry(p.title);
        if (m_actions)
            m_actions->setGeometry(p.actions);
    }
    return QWidget::event(event);
}

// The strip behind the header. Its bottom line is painted over the last pixel row rather than laid
// out, so showing it moves nothing. Whoever changes `border` must also call update().
class DesktopPageFrame::HeaderBand final : public QWidget {
public:
    explicit HeaderBand(DesktopPageHeader *header)
    {
        setObjectName(QStringLiteral("d-page-header"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(28, 22, 28, 18);
        layout->addWidget(header);
    }
    bool border = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), tokens::color(tokens::pageBackground));
        if (border)
            painter.fillRect(QRect(0, height() - 1, width(), 1), tokens::color(tokens::subtleFill));
    }
};

DesktopPageFrame::DesktopPageFrame(const QString &title, QWidget *child, Options options, QWidget *parent)
    : QWidget(parent)
{
    m_onBack = std::move(options.onBack);
    // The header always gets a handler here, so its own fallback to the dialog is not used inside
    // a frame and every click on the back link passes the guards in requestBack.
    m_header = new DesktopPageHeader(title, options.subtitle, options.actions, options.backLabel,
                                     [this] { requestBack(); });
    m_band = new HeaderBand(m_header);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_band);
    auto *padded = new QWidget;
    auto *paddedLayout = new QVBoxLayout(padded);
    paddedLayout->setContentsMargins(options.padding);
    if (child)
        paddedLayout->addWidget(child);
    if (options.scrollable) {
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("d-page-scroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area, its viewport and the content stay transparent, so the background
        // painted by the frame shows through.
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        m_scroll->viewport()->setAutoFillBackground(false);
        padded->setAutoFillBackground(false);
        m_scroll->setWidget(padded);
        layout->addWidget(m_scroll, 1);
    } else {
        layout->addWidget(padded, 1);
    }
    // _watchScrollBars puts the filter on descendants only, so the frame needs it separately to
    // notice its own new children.
    installEventFilter(this);
    _watchScrollBars();
}

// Asks the guards below the frame in turn. The first that refuses gets its refused() call and ends
// the request, so later guards are not asked and neither the handler nor the dialog hears of it.
void DesktopPageFrame::requestBack()
{
    for (PagePopGuard *guard : findChildren<PagePopGuard *>())
        if (!guard->canPop()) {
            guard->refused();
            return;
        }
    if (m_onBack) {
        m_onBack();
        return;
    }
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->maybePop();
}

// The search starts at the widget itself and gives the nearest frame, or null when there is none
// or `widget` is null.
DesktopPageFrame *DesktopPageFrame::of(const QWidget *widget)
{
    for (QWidget *at = const_cast<QWidget *>(widget); at; at = at->parentWidget())
        if (auto *frame = qobject_cast<DesktopPageFrame *>(at))
            return frame;
    return nullptr;
}

// Being a child of the guarded widget, the guard is found by requestBack's search and goes away
// together with that widget.
PagePopGuard::PagePopGuard(QWidget *guarded, std::function<bool()> canPop, std::function<void()> onRefused)
    : QObject(guarded)
    , m_canPop(std::move(canPop))
    , m_onRefused(std::move(onRefused))
{
}

void PagePopGuard::refused() const
{
    if (m_onRefused)
        m_onRefused();
}

void DesktopPageFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _watchScrollBars();
}

// Can run any number of times: bars already in m_watched are not connected again, and Qt keeps a
// filter only once per object however often it is installed.
void DesktopPageFrame::_watchScrollBars()
{
    // Reset first, so that a child added from now on queues another search.
    m_rescanQueued = false;
    const auto bars = findChildren<QScrollBar *>();
    for (QScrollBar *bar : bars) {
        // Drops the entries of bars that have been deleted since.
        m_watched.removeAll(nullptr);
        if (m_watched.contains(bar))
            continue;
        m_watched.append(bar);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // Horizontal scrolling never changes the header.
            if (bar->orientation() != Qt::Vertical)
                return;
            // The bar that moved last decides. Values are whole numbers, so a single step from the
            // minimum is enough: 0 gives false, 1 gives true for a minimum of 0.
            _setScrolled(value - bar->minimum() > 0.5);
        });
        // A list that goes (a view replaced by another) takes its scrolling
        // with it: the header then follows the bars that remain.
        connect(bar, &QObject::destroyed, this, [this] {
            // Put off until control is back in the event loop, so a view being replaced is gone by
            // then. When the frame itself is destroyed, its bars go after its members, and the
            // queued call is dropped with the frame instead of touching them.
            QTimer::singleShot(0, this, [this] {
                m_watched.removeAll(nullptr);
                bool scrolled = false;
                // Hidden bars do not count, so a scrolled view that is out of sight leaves no line
                // under the header.
                for (const QPointer<QScrollBar> &left : std::as_const(m_watched))
                    scrolled = scrolled
                        || (left->orientation() == Qt::Vertical && left->isVisible() && left->value() > left->minimum());
                _setScrolled(scrolled);
            });
        });
    }
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets)
        w->installEventFilter(this);
}

// Watches without consuming, hence the false at the end. The search waits for the event loop
// because a child may still be under construction when ChildAdded arrives, and the flag folds a
// burst of additions into one search.
bool DesktopPageFrame::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && !m_rescanQueued) {
        m_rescanQueued = true;
        QTimer::singleShot(0, this, &DesktopPageFrame::_watchScrollBars);
    }
    return false;
}

// Returns early when nothing changes, since scrolling calls this on every step and the band needs
// a repaint only when the line appears or goes.
void DesktopPageFrame::_setScrolled(bool scrolled)
{
    if (scrolled == m_scrolled)
        return;
    m_scrolled = scrolled;
    m_band->border = scrolled;
    m_band->update();
}

void DesktopPageFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens::color(tokens::pageBackground));
}

} // namespace norvash
