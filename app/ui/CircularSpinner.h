#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace norvash {

// An indeterminate circular progress indicator: a turning arc of the given
// colour and stroke. Still when the platform asks for reduced motion.
class CircularSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit CircularSpinner(int diameter, double stroke, QColor color, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    double m_stroke;
    QColor m_color;
    int m_angle = 0;
    QTimer *m_timer = nullptr;
};

} // namespace norvash
