#pragma once

#include <QColor>
#include <QObject>

class QVariantAnimation;
class QWidget;

namespace norvash {

// The warm ground of a drop area while a file is dragged over it: fades
// between white and the light apricot (#FEEFE1) over 120 ms and repaints the
// widget at every step.
class DragTint final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DragTint)

public:
    // `repaint` is updated at every step; it also owns the tint.
    explicit DragTint(QWidget *repaint);

    bool dragging() const { return m_dragging; }
    // Starts the fade towards the new state; false when nothing changed.
    bool setDragging(bool dragging);
    // The ground now.
    QColor background() const;

private:
    QWidget *m_repaint;
    bool m_dragging = false;
    double m_tint = 0;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace norvash
