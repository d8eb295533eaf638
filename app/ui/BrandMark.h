#pragma once

#include <QImage>
#include <QWidget>

namespace norvash {

// The product's logo tile: the dark brand colour with the soft shadow and the
// logo image clipped to the corner radius (30/9 in the sidebar, 64/15 on the
// sign-in page).
class BrandMark final : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(int size, qreal radius, QWidget *parent = nullptr);

    // Where the logo is read from: "assets/brand/app_icon.png" beside the executable.
    static QString imagePath();

    int markSize() const { return m_size; }
    // The decoded logo (null when the file could not be read).
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _load();

    int m_size;
    qreal m_radius;
    qreal m_loadedRatio = 0;
    QImage m_image;
};

} // namespace norvash
