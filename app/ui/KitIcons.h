#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace norvash {

// The kit's few monochrome icons, drawn as paths in any colour and size.
enum class KitIcon { close, chevronRight, chevronLeft, chevronDown, check, info, sparkle };

void paintKitIcon(QPainter &painter, KitIcon icon, const QRectF &box, const QColor &color);
QIcon kitIcon(KitIcon icon, int size, const QColor &color);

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
