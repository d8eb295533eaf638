#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace norvash {

// Where a line icon is drawn: the largest square centred in a box, with
// points given as fractions of its side (`grid(0.5, 0.5)` is the centre).
// Saves the painter's state, turns on antialiasing and clears the brush; the
// state comes back when the grid goes.
class IconGrid {
public:
    IconGrid(QPainter &painter, const QRectF &box);
    ~IconGrid();
    IconGrid(const IconGrid &) = delete;
    IconGrid &operator=(const IconGrid &) = delete;

    qreal side() const { return m_side; }
    QPointF operator()(qreal x, qreal y) const { return m_origin + QPointF(x * m_side, y * m_side); }
    // The rectangle between two points.
    QRectF rect(qreal x1, qreal y1, qreal x2, qreal y2) const { return QRectF((*this)(x1, y1), (*this)(x2, y2)); }

private:
    QPainter &m_painter;
    qreal m_side;
    QPointF m_origin;
};

// The kit's few monochrome icons, drawn as paths in any colour and size.
enum class KitIcon { close, chevronRight, chevronLeft, chevronDown, check, info, sparkle, swap, plus, lock, repeat, edit, trash,
                     arrowUp, arrowDown, dragHandle, home, download, moreVertical };

void paintKitIcon(QPainter &painter, KitIcon icon, const QRectF &box, const QColor &color);
QIcon kitIcon(KitIcon icon, int size, const QColor &color);
// The leading magnifier and the trailing clear button of a search field.
QIcon kitSearchFieldIcon();
QIcon kitClearFieldIcon();

// A fixed-size view of one icon.
class KitIconView final : public QWidget {
    Q_OBJECT
public:
    KitIconView(KitIcon icon, int size, QColor color, QWidget *parent = nullptr);
    void setColor(QColor color);
    void setIconSize(int size);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KitIcon m_icon;
    int m_size;
    QColor m_color;
};

} // namespace norvash
