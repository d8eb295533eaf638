#pragma once

#include <QAbstractButton>
#include <QRgb>

#include <functional>

class QToolButton;

namespace norvash {

// A bordered, rounded chip of the memo dialog: an optional leading icon,
// one line of plain text in the chip's colour and, when removable, a close
// mark that runs its own action. A static chip only shows (no press).
class MemoChip final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { none, clock, plus };

    MemoChip(const QString &label, Icon icon, QRgb color, QWidget *parent = nullptr);

    QString label() const { return text(); }
    QRgb color() const { return m_color; }
    void setStatic(bool isStatic);
    // Adds the close mark; `onRemove` runs when it is pressed.
    void setRemovable(const QString &tooltip, std::function<void()> onRemove);
    QToolButton *removeButton() const { return m_remove; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont _font() const;
    int _iconSize() const;

    Icon m_icon;
    QRgb m_color;
    bool m_static = false;
    QToolButton *m_remove = nullptr;
};

} // namespace norvash
