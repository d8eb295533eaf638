/*
 * Covers a window with a tint and a centred card announcing that dropped files will be imported,
 * optionally naming the student they will be linked to. The overlay is a child of the window and
 * watches its events to keep the same size and stay on top. Geometry changes end in _placeCard,
 * which recomputes the card from its current content. Mouse events pass through the overlay and
 * its card to the widgets beneath.
 */
#include "desktop/shell/DesktopDropOverlay.h"

#include "ui/KoreanWordText.h"
#include "ui/SoftShadowEffect.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvash {

namespace {

// QRgb keeps alpha in the top byte: 0x29 is 41 of 255, a tint of about 16 percent.
constexpr QRgb kTint = 0x2970737C;
constexpr QRgb kCardBorder = 0x3870737C;
constexpr QRgb kIconColor = 0xFF171719;
constexpr QRgb kShadow = 0x14171717;

// The card: white, radius 12, a 2-pixel border.
class DropCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The stroke is centred on the path, so the inset of 1 keeps its 2 pixels inside the
        // widget: the left edge at 1 is painted from 0 to 2.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        painter.fillPath(path, Qt::white);
        painter.setPen(QPen(tokens::color(kCardBorder), 2));
        painter.drawPath(path);
    }
};

// A download mark: an arrow into an open tray.
class DownloadIcon final : public QWidget {
public:
    explicit DownloadIcon(QWidget *parent) : QWidget(parent) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The mark is drawn on a 24-unit grid. At 48 pixels the scale is 2, so the pen of width 2
        // comes out 4 pixels wide.
        const qreal s = width() / 24.0;
        painter.scale(s, s);
        QPen pen(tokens::color(kIconColor), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(12, 4), QPointF(12, 15));
        painter.drawPolyline(QList<QPointF>{{7, 10}, {12, 15}, {17, 10}});
        painter.drawPolyline(QList<QPointF>{{4, 15}, {4, 20}, {20, 20}, {20, 15}});
    }
};

} // namespace

DesktopDropOverlay::DesktopDropOverlay(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("desktop-drop-overlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);

    m_card = new DropCard(this);
    m_card->setObjectName(QStringLiteral("desktop-drop-card"));
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_card->setGraphicsEffect(new SoftShadowEffect(
        {{tokens::color(kShadow), QPointF(0, 16), 24}, {tokens::color(kShadow), QPointF(0, 6), 10}}, m_card));
    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->setSpacing(0);
    layout->addWidget(new DownloadIcon(m_card), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    auto *title = new KoreanWordText(QStringLiteral("여기에 놓으면 가져옵니다"), TextRole::screenTitle, m_card);
    title->setObjectName(QStringLiteral("desktop-drop-title"));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    // A widget instead of layout spacing, so the gap can be hidden along with the student line.
    m_studentGap = new QWidget(m_card);
    m_studentGap->setFixedHeight(6);
    layout->addWidget(m_studentGap);
    m_student = new KoreanWordText(QString(), TextRole::bodyMuted, m_card);
    m_student->setObjectName(QStringLiteral("desktop-drop-student"));
    m_student->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_student);
    m_studentGap->hide();
    m_student->hide();
    // Runs after the card's content is built, since it reaches only children that already exist.
    for (QWidget *child : m_card->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    // The window must not be null. The card has to exist before cover(), which places it.
    window->installEventFilter(this);
    cover();
}

void DesktopDropOverlay::setStudentName(const std::optional<QString> &name)
{
    if (name)
        m_student->setText(*name + QStringLiteral(" 학생 기록으로 연결해요."));
    // Without a name the old text stays in the hidden label; the gap and the label always change
    // together.
    m_studentGap->setVisible(name.has_value());
    m_student->setVisible(name.has_value());
    // Showing or hiding the line changes the card's size, so it has to be centred again.
    _placeCard();
}

void DesktopDropOverlay::cover()
{
    if (QWidget *window = parentWidget())
        setGeometry(window->rect());
    raise();
    _placeCard();
}

void DesktopDropOverlay::_placeCard()
{
    // Brings the layout up to date first, so the size hint reflects text or visibility just
    // changed.
    m_card->layout()->activate();
    // Leaves 24 pixels on either side. In an overlay 800 wide the room is 752, and a card hinting
    // at 900 is cut to 752, provided minimumCardWidth is not larger. In a very narrow window the
    // minimum wins over the room.
    const int room = qMax(0, width() - 48);
    const int width = qMin(qMax(minimumCardWidth, m_card->sizeHint().width()), qMax(room, minimumCardWidth));
    // Wrapped text grows taller as the card narrows, so the height is asked for the width just
    // chosen.
    const int height = m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

bool DesktopDropOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // A child added to the window later would be stacked above the overlay, so cover() raises it
    // again. The event itself still goes on to the window.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        cover();
    return QWidget::eventFilter(watched, event);
}

void DesktopDropOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens::color(kTint));
}

} // namespace norvash
