/*
 * Draws and runs the navigation column: a scrolling stack of section rows with count pills and a
 * badge, closed by a class card. DesktopSidebar builds the rows; a row paints its own background,
 * icon, label and badge, while its pill is a child widget that it creates and deletes as counts
 * change. A click passes from row to sidebar and leaves as the activated signal, and the highlight
 * moves when setSelected is called. Checking and hovering feed one fade that drives the row's
 * background colour. Rows and pills read their fonts from the theme as they paint, but the brand
 * name and the class card store theirs, so a theme or parent change has to restyle them.
 */
#include "desktop/shell/DesktopSidebar.h"

#include "core/Text.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/AppTheme.h"
#include "ui/BrandMark.h"
#include "ui/FocusHighlight.h"
#include "ui/KitIcons.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace norvash {

namespace {

constexpr QRgb kLight = 0xFFFEF9F1;
constexpr QRgb kApricot = 0xFFF9BB83;
// The top byte is the alpha. 0x1F is 31 of 255, about 12% white, and 0x14 is 20 of 255, about 8%,
// so the dark column shows through and a selected row looks brighter than a hovered one.
constexpr QRgb kSelectedFill = 0x1FFFFFFF;
constexpr QRgb kHoverFill = 0x14FFFFFF;
constexpr QRgb kBadgeRed = 0xFFFF4242;

// Scales the alpha the colour already has instead of replacing it. Opaque kLight at 0.72 ends up
// at about 184 of 255, and a colour that starts half transparent would end at 0.36.
QColor withOpacity(QRgb rgb, double opacity)
{
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// Measuring and painting both take their style from here, so the circle is sized for the same font
// the number is drawn in. The weight belongs to that: a lighter one would measure narrower than
// what is painted.
TextStyle pillStyle(const QWidget *context)
{
    TextStyle style = appText(context).caption().withWeight(700).withColor(0xFF292D37);
    style.height = 1.0;
    return style;
}

} // namespace

// Coordinates are fractions of the icon's square, so the same numbers serve any box size. The
// painter's pen, and for the sliders its brush, are left changed; a caller must set its own before
// drawing on.
void paintSidebarIcon(QPainter &painter, SidebarIcon icon, const QRectF &box, const QColor &color)
{
    const IconGrid at(painter, box);
    const qreal s = at.side();
    auto rect = [&](qreal x, qreal y, qreal w, qreal h) { return QRectF(at(x, y), QSizeF(w * s, h * s)); };
    // The stroke grows with the icon but stops thinning at 1.4: a side of 20 gives 1.7, while a
    // side of 12 would give 1.02 and is raised to 1.4.
    QPen pen(color, qMax(1.4, s * 0.085), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    switch (icon) {
    case SidebarIcon::sun: {
        painter.drawEllipse(at(0.5, 0.5), 0.18 * s, 0.18 * s);
        for (int i = 0; i < 8; ++i) {
            // Eight rays, 45 degrees apart. They run from 0.31 to 0.42 of the side, which leaves a
            // gap around the disc of radius 0.18.
            const qreal angle = i * M_PI / 4;
            const QPointF dir(std::cos(angle), std::sin(angle));
            painter.drawLine(at(0.5, 0.5) + dir * 0.31 * s, at(0.5, 0.5) + dir * 0.42 * s);
        }
        break;
    }
    case SidebarIcon::people: {
        painter.drawEllipse(at(0.37, 0.33), 0.13 * s, 0.13 * s);
        QPainterPath body;
        body.moveTo(at(0.12, 0.84));
        body.cubicTo(at(0.12, 0.6), at(0.62, 0.6), at(0.62, 0.84));
        painter.drawPath(body);
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise. This
        // one starts at 120 degrees, passes the top and the right side and ends at -120, so the
        // open third faces the person in front.
        painter.drawArc(rect(0.56, 0.2, 0.24, 0.26), 120 * 16, -240 * 16);
        QPainterPath second;
        second.moveTo(at(0.7, 0.58));
        second.cubicTo(at(0.82, 0.6), at(0.9, 0.7), at(0.9, 0.84));
        painter.drawPath(second);
        break;
    }
    case SidebarIcon::listSheet: {
        painter.drawRoundedRect(rect(0.18, 0.12, 0.64, 0.76), 0.08 * s, 0.08 * s);
        for (qreal y : {0.34, 0.5, 0.66}) {
            // With the round pen cap a single point comes out as a dot as wide as the stroke,
            // which makes the bullet.
            painter.drawPoint(at(0.32, y));
            painter.drawLine(at(0.44, y), at(0.68, y));
        }
        break;
    }
    case SidebarIcon::document: {
        QPainterPath page;
        page.moveTo(at(0.58, 0.1));
        page.lineTo(at(0.22, 0.1));
        page.lineTo(at(0.22, 0.9));
        page.lineTo(at(0.78, 0.9));
        page.lineTo(at(0.78, 0.3));
        // Closing the path draws the slanted edge from (0.78, 0.3) back to (0.58, 0.1). The
        // polyline that follows adds the two inner edges of the folded corner.
        page.closeSubpath();
        painter.drawPath(page);
        painter.drawPolyline(QPolygonF{at(0.58, 0.1), at(0.58, 0.3), at(0.78, 0.3)});
        painter.drawLine(at(0.34, 0.52), at(0.66, 0.52));
        painter.drawLine(at(0.34, 0.68), at(0.58, 0.68));
        break;
    }
    case SidebarIcon::calendar: {
        painter.drawRoundedRect(rect(0.14, 0.2, 0.72, 0.68), 0.1 * s, 0.1 * s);
        painter.drawLine(at(0.14, 0.4), at(0.86, 0.4));
        painter.drawLine(at(0.34, 0.1), at(0.34, 0.28));
        painter.drawLine(at(0.66, 0.1), at(0.66, 0.28));
        break;
    }
    case SidebarIcon::grid: {
        for (qreal x : {0.14, 0.54})
            for (qreal y : {0.14, 0.54})
                painter.drawRoundedRect(rect(x, y, 0.32, 0.32), 0.06 * s, 0.06 * s);
        break;
    }
    case SidebarIcon::checkBox: {
        painter.drawRoundedRect(rect(0.14, 0.14, 0.72, 0.72), 0.14 * s, 0.14 * s);
        painter.drawPolyline(QPolygonF{at(0.32, 0.5), at(0.45, 0.63), at(0.69, 0.38)});
        break;
    }
    case SidebarIcon::sliders: {
        const qreal ys[3] = {0.25, 0.5, 0.75};
        const qreal knobs[3] = {0.36, 0.66, 0.46};
        for (int i = 0; i < 3; ++i) {
            painter.drawLine(at(0.12, ys[i]), at(0.88, ys[i]));
            // The knob is filled so that it covers the track line drawn just before it; the brush
            // is then cleared again.
            painter.setBrush(color);
            painter.drawEllipse(at(knobs[i], ys[i]), 0.08 * s, 0.08 * s);
            painter.setBrush(Qt::NoBrush);
        }
        break;
    }
    }
}

// --- count pill ---------------------------------------------------------------

SidebarCountPill::SidebarCountPill(int count, QWidget *parent) : QWidget(parent), m_count(count)
{
    // The pill lies on top of its row, so mouse events have to pass through it for the row to get
    // the click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int d = diameterFor(m_count, this);
    setFixedSize(d, d);
}

// The repaint is requested explicitly because the size often stays the same: going from 3 to 4
// keeps the diameter but changes the number.
void SidebarCountPill::setCount(int count)
{
    m_count = count;
    const int d = diameterFor(m_count, this);
    setFixedSize(d, d);
    update();
}

int SidebarCountPill::diameterFor(int count, const QWidget *context)
{
    const TextStyle style = pillStyle(context);
    const QFontMetricsF metrics(style.toFont());
    const int digits = int(QString::number(count).size());
    // Measuring zeros instead of the real digits makes the diameter depend on the digit count
    // alone, and the minimum of two gives 7 and 42 the same circle.
    const QString sample(qMax(digits, 2), QLatin1Char('0'));
    // One line at line height 1.0 is as tall as the font size.
    const double extent = qMax(metrics.horizontalAdvance(sample), style.lineHeight());
    // The 12 is room around the text. A sample 15.2 wide gives 27.2, rounded up to 28; a sample of
    // 9 would give 21 and is raised to 24, and one of 35 would give 47 and is held at 40.
    return std::clamp(int(std::ceil(extent + 12)), 24, 40);
}

// Shrinks the number in proportion once the diameter has hit its upper limit. In a circle of 40
// the room is 32, so a number 40 wide is drawn at 0.8 of the style's size.
double SidebarCountPill::numberPixelSize() const
{
    const TextStyle style = pillStyle(this);
    const QFontMetricsF metrics(style.toFont());
    const double room = width() - 8; // 4 pixels of inner space on each side
    const double needed = metrics.horizontalAdvance(QString::number(m_count));
    if (needed <= room || needed <= 0)
        return style.pixelSize;
    return style.pixelSize * room / needed;
}

QSize SidebarCountPill::sizeHint() const
{
    const int d = diameterFor(m_count, this);
    return QSize(d, d);
}

void SidebarCountPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kApricot));
    painter.drawEllipse(QRectF(rect()));
    TextStyle style = pillStyle(this);
    QFont font = style.toFont();
    // Pixel sizes are whole numbers in QFont. Rounding down keeps a shrunk number inside its room,
    // and the floor of 1 is needed because QFont rejects a size of 0.
    font.setPixelSize(qMax(1, int(std::floor(numberPixelSize()))));
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(style.color));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(m_count));
}

// --- row ----------------------------------------------------------------------

SidebarNavRow::SidebarNavRow(int index, const QString &label, SidebarIcon icon, QWidget *parent)
    : QAbstractButton(parent), m_index(index), m_icon(icon)
{
    setObjectName(QStringLiteral("desktop-nav-%1").arg(index));
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    // Exclusivity is handled by DesktopSidebar::setSelected, which sets the checked state of all
    // rows in one pass.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(42);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_background = value.value<QColor>();
        update();
    });
    // Connected after m_fade exists, since the handler uses it at once. Checks made by code and by
    // clicks both arrive here, so the background follows either.
    connect(this, &QAbstractButton::toggled, this, [this] { _animateBackground(); });
}

// No value, zero and negative counts all remove the pill. The pill is deleted on the spot, so a
// pointer taken from pill() must not be kept across this call.
void SidebarNavRow::setPillCount(std::optional<int> count)
{
    if (!count || *count < 1) {
        delete m_pill;
        m_pill = nullptr;
        update();
        return;
    }
    if (!m_pill) {
        m_pill = new SidebarCountPill(*count, this);
        m_pill->setObjectName(QStringLiteral("desktop-nav-pill-%1").arg(m_index));
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_pill->show();
    } else {
        m_pill->setCount(*count);
    }
    // A new count can change the diameter, and the pill is aligned by its right edge, so it has to
    // be placed again.
    _placePill();
    update();
}

void SidebarNavRow::setBadgeCount(qint64 count)
{
    m_badge = qMax<qint64>(0, count);
    update();
}

// The 24 stands for the column's left and right margins of 12 each, set in the DesktopSidebar
// constructor.
QSize SidebarNavRow::sizeHint() const { return QSize(DesktopShell::sidebarWidth - 24, 42); }

// Being checked wins over hovering, so the selected row looks the same with the pointer on it.
QColor SidebarNavRow::_wantedBackground() const
{
    if (isChecked())
        return QColor::fromRgba(kSelectedFill);
    if (m_hovered)
        return QColor::fromRgba(kHoverFill);
    return QColor(255, 255, 255, 0);
}

void SidebarNavRow::_animateBackground()
{
    // The fade restarts from the colour currently shown, so a pointer that leaves halfway through
    // fades back from there without a jump.
    m_fade->stop();
    // Qt::transparent, the initial background, is black with zero alpha. Fading from it to white
    // would pass through grey, so a fully clear start is replaced by clear white.
    m_fade->setStartValue(m_background.alpha() == 0 ? QColor(255, 255, 255, 0) : m_background);
    m_fade->setEndValue(_wantedBackground());
    // A hidden row takes its final colour at once, so it does not appear in the middle of a fade.
    if (!isVisible()) {
        m_background = _wantedBackground();
        update();
        return;
    }
    m_fade->start();
}

void SidebarNavRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    _animateBackground();
    QAbstractButton::enterEvent(event);
}

void SidebarNavRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    _animateBackground();
    QAbstractButton::leaveEvent(event);
}

void SidebarNavRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    _placePill();
}

// In a row 200 wide and 42 high, a pill of 24 lands at x 164 and y 9. Both inputs can change,
// hence the calls from resizeEvent and setPillCount.
void SidebarNavRow::_placePill()
{
    if (m_pill)
        m_pill->move(width() - 12 - m_pill->width(), (height() - m_pill->height()) / 2);
}

void SidebarNavRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);

    const bool selected = isChecked();
    const QColor iconColor = selected ? QColor::fromRgba(kApricot) : withOpacity(kLight, 0.72);
    paintSidebarIcon(painter, m_icon, QRectF(12, (height() - 20) / 2.0, 20, 20), iconColor);

    const TextStyle style = appText(this).body().withWeight(selected ? 600 : 500);
    painter.setFont(style.toFont());
    painter.setPen(selected ? QColor::fromRgba(kLight) : withOpacity(kLight, 0.72));
    // Left margin 12, icon 20 and gap 10, so the label starts at 42. The first two must match the
    // icon box above.
    const int labelLeft = 12 + 20 + 10;
    int labelRight = width() - 12;
    // The label gives way to the pill: with the pill at x 164 the text ends at 158, and anything
    // longer is elided.
    if (m_pill)
        labelRight = m_pill->x() - 6;
    QRectF labelBox(labelLeft, 0, labelRight - labelLeft, height());
    const QFontMetricsF metrics(painter.font());
    const QString label = metrics.elidedText(text(), Qt::ElideRight, labelBox.width());
    painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft, label);

    if (m_badge > 0) {
        QFont font = appText(this).caption().withWeight(600).toFont();
        font.setPixelSize(11);
        const QFontMetricsF badgeMetrics(font);
        const QString number = QString::number(m_badge);
        const double h = 16;
        // The width is at least the height, so a single narrow digit sits in a circle and longer
        // numbers stretch it into a capsule. Digits 20 wide give 28.
        const double w = qMax(h, badgeMetrics.horizontalAdvance(number) + 8);
        // Measured from the elided label, so the badge follows the text that is really drawn.
        const double x = labelLeft + metrics.horizontalAdvance(label) + 6;
        const QRectF badge(x, (height() - h) / 2.0, w, h);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kBadgeRed));
        painter.drawRoundedRect(badge, h / 2, h / 2);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, number);
    }
    if (showsFocusRing(this)) {
        painter.setPen(QPen(withOpacity(kLight, 0.5), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel line on whole pixels, which keeps it sharp and
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
}

// --- sidebar -------------------------------------------------------------------

DesktopSidebar::DesktopSidebar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-sidebar"));
    setFixedWidth(DesktopShell::sidebarWidth);
    setAttribute(Qt::WA_StyledBackground, false);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A short window scrolls the column with the wheel or the focus; a bar
    // would narrow the entries and, once shown, stay after the window grows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette dark = scroll->palette();
    dark.setColor(QPalette::Window, QColor::fromRgba(background));
    dark.setColor(QPalette::Base, QColor::fromRgba(background));
    scroll->setPalette(dark);
    scroll->viewport()->setPalette(dark);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setObjectName(QStringLiteral("desktop-sidebar-viewport"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: #292D37; }"
                                         " #desktop-sidebar-viewport { background: #292D37; }"));
    outer->addWidget(scroll);

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("desktop-sidebar-column"));
    column->setPalette(dark);
    column->setAutoFillBackground(true);
    column->setAttribute(Qt::WA_StyledBackground, true);
    column->setStyleSheet(QStringLiteral("#desktop-sidebar-column { background: #292D37; }"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 20, 12, 16);
    layout->setSpacing(0);

    auto *brand = new QHBoxLayout;
    brand->setContentsMargins(6, 0, 0, 0);
    brand->setSpacing(10);
    brand->addWidget(new BrandMark(30, 9, column));
    auto *name = new QLabel(QStringLiteral("노르바시"), column);
    name->setObjectName(QStringLiteral("desktop-sidebar-brand"));
    name->setStyleSheet(QStringLiteral("color: #FEF9F1; background: transparent;"));
    m_brand = name;
    brand->addWidget(name, 1);
    layout->addLayout(brand);
    layout->addSpacing(24);

    const SidebarIcon icons[8] = {SidebarIcon::sun,      SidebarIcon::people, SidebarIcon::listSheet,
                                  SidebarIcon::document, SidebarIcon::calendar, SidebarIcon::grid,
                                  SidebarIcon::checkBox, SidebarIcon::sliders};
    // Rows must be added in index order, because setCounts, setConflictCount and row() use the
    // position in m_rows as the section index.
    auto addRow = [&](int index) {
        auto *row = new SidebarNavRow(index, DesktopShell::sectionLabel(index), icons[index], column);
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            // The shell decides the selection; a click alone does not move it.
            row->setChecked(!row->isChecked());
            Q_EMIT activated(row->index());
        });
        m_rows.append(row);
        layout->addWidget(row);
        layout->addSpacing(2);
    };
    for (int i = 0; i <= 3; ++i)
        addRow(i);
    layout->addSpacing(8);
    auto *divider = new QWidget(column);
    divider->setObjectName(QStringLiteral("desktop-sidebar-divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    {
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(0x14FFFFFF));
        divider->setPalette(palette);
    }
    layout->addWidget(divider);
    layout->addSpacing(8);
    for (int i = 4; i <= 6; ++i)
        addRow(i);
    // Spare height collects here and pushes the last row and the class card to the foot.
    layout->addStretch(1);
    addRow(7);
    // addRow has already left 2 below the row, so the gap to the card comes to 6.
    layout->addSpacing(6 - 2);

    auto *card = new QWidget(column);
    card->setObjectName(QStringLiteral("desktop-class-card"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#desktop-class-card { background: rgba(255,255,255,20); border-radius: 12px; }"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(2);
    m_classLabel = new QLabel(card);
    m_classLabel->setObjectName(QStringLiteral("desktop-class-card-label"));
    m_classLabel->setStyleSheet(QStringLiteral("color: #FEF9F1; background: transparent;"));
    m_classTerm = new QLabel(card);
    m_classTerm->setObjectName(QStringLiteral("desktop-class-card-term"));
    m_classTerm->setStyleSheet(QStringLiteral("color: rgba(254,249,241,184); background: transparent;"));
    for (QLabel *line : {m_classLabel, m_classTerm}) {
        line->setTextFormat(Qt::PlainText);
        line->setMinimumWidth(1);
        // Ignoring the text's width keeps a long class name from widening the column;
        // _elideClassCard does the fitting instead.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        cardLayout->addWidget(line);
    }
    layout->addWidget(card);
    // The column was created without a parent, and the scroll area takes ownership of it here.
    scroll->setWidget(column);
    // These calls need the rows and labels built above. _restyle goes last because it sets the
    // final fonts and elides the card text again with them.
    setSelected(0);
    setClassCard({}, 0, 0);
    _restyle();
}

bool DesktopSidebar::event(QEvent *event)
{
    // A new parent can mean another window with another text size, so it is handled like a theme
    // change. The event still goes on to QWidget.
    if (event->type() == themeChangeEventType() || event->type() == QEvent::ParentChange)
        _restyle();
    return QWidget::event(event);
}

// The brand name and the class card follow the window's text-size step.
void DesktopSidebar::_restyle()
{
    // While m_brand is null the brand row has not been built, and there is nothing to restyle.
    if (!m_brand)
        return;
    const AppSemanticTypography text = appText(this);
    m_brand->setFont(text.sectionTitle().withWeight(700).withColor(kLight).toFont());
    const TextStyle caption = text.caption();
    m_classLabel->setFont(caption.withWeight(600).toFont());
    m_classTerm->setFont(caption.toFont());
    // Has to follow the font changes, since the cut is measured with the labels' current fonts.
    _elideClassCard();
}

// Cuts from the "fullText" property, not from the visible text, which may already have lost its
// end. The width left is the sidebar less 24 of column margins and 20 of card margins, so 240
// would leave 196.
void DesktopSidebar::_elideClassCard()
{
    const int room = qMax(1, DesktopShell::sidebarWidth - 24 - 20);
    for (QLabel *line : {m_classLabel, m_classTerm})
        line->setText(QFontMetrics(line->font()).elidedText(line->property("fullText").toString(), Qt::ElideRight, room));
}

void DesktopSidebar::setSelected(int index)
{
    for (SidebarNavRow *row : m_rows)
        row->setChecked(row->index() == index);
}

// A count of zero looks the same as no counts at all, since setPillCount removes the pill in both
// cases.
void DesktopSidebar::setCounts(const std::optional<SidebarWorkCounts> &counts)
{
    m_rows[0]->setPillCount(counts ? std::optional<int>(counts->attentionCount) : std::nullopt);
    m_rows[2]->setPillCount(counts ? std::optional<int>(counts->pendingReviewCount) : std::nullopt);
}

void DesktopSidebar::setConflictCount(qint64 count) { m_rows[7]->setBadgeCount(count); }

void DesktopSidebar::setClassCard(const QString &classLabel, int academicYear, int semester)
{
    // Trimming serves the blank test alone; a label with any content is kept with its spaces as
    // given.
    const QString label = text::trim(classLabel).isEmpty() ? QStringLiteral("학급 미지정") : classLabel;
    // For 2025 and 1 this reads "2025학년도 1학기".
    const QString term = QStringLiteral("%1학년도 %2학기").arg(academicYear).arg(semester);
    m_classLabel->setProperty("fullText", label);
    m_classTerm->setProperty("fullText", term);
    _elideClassCard();
    // Qt reads a tooltip that looks like markup as rich text: a synced class
    // name goes escaped into an explicit rich-text tooltip, so it shows as typed.
    m_classLabel->setToolTip(Qt::convertFromPlainText(label, Qt::WhiteSpaceNoWrap));
}

// Returns the whole text, even when the label on screen is elided.
QString DesktopSidebar::classCardLabel() const { return m_classLabel->property("fullText").toString(); }
QString DesktopSidebar::classCardTerm() const { return m_classTerm->property("fullText").toString(); }

void DesktopSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(background));
}

} // namespace norvash
