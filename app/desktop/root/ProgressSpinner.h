#pragma once

#include <QWidget>

class QVariantAnimation;

namespace norvash {

// A turning arc in the primary colour, the program's busy sign.
class ProgressSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 36); }

    // A plain page with the spinner in its centre.
    static QWidget *centredPage(const QString &objectName);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_turn = nullptr;
    qreal m_angle = 0;
};

} // namespace norvash
