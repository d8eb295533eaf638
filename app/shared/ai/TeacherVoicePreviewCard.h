#pragma once

#include <QWidget>

#include <functional>

namespace norvash {

// A full-width card (radius 12, thin grey border, inner margin 14) around a
// child: white, or the kit's light selection colour when selected. Takes
// taps (mouse, Space, Enter) only when it has a tap action.
class TeacherVoicePreviewCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 14;
    explicit TeacherVoicePreviewCard(QWidget *child, std::function<void()> onTap = {}, bool selected = false,
                                     QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    bool isTappable() const { return bool(m_onTap); }
    QRgb fillColor() const;
    Q_INVOKABLE void accessiblePress() { _tap(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _tap();
    std::function<void()> m_onTap;
    bool m_selected;
    bool m_down = false;
};

} // namespace norvash
