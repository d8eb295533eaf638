#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace norvash {

class DesktopRuntime;
class ModalOverlay;

// Covers the whole main window while the running version is no longer
// supported. The child (every page and the sign-in) stays in place beneath a
// white overlay that takes all pointer input and keyboard focus and rises
// above any dialog opened later; a single button offers the way out. Lifted
// only by a check whose severity is no longer required.
class DesktopRequiredUpdateGate final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopRequiredUpdateGate)

public:
    static inline const QString title = QStringLiteral("새 버전으로 업데이트해 주세요");
    static inline const QString body = QStringLiteral("이 버전은 더 이상 쓸 수 없어요.\n기록은 그대로 남아 있어요.");

    DesktopRequiredUpdateGate(DesktopRuntime &runtime, QWidget *child, QWidget *parent = nullptr);
    ~DesktopRequiredUpdateGate() override;

    QWidget *child() const { return m_child; }
    // The covering overlay while the gate is up, else null.
    ModalOverlay *overlay() const;
    QPushButton *actionButton() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuild();
    void _rebuildAction();
    void _open();
    void _close();
    void _raiseLater();
    void _takeFocus();

    DesktopRuntime &m_runtime;
    QWidget *m_child;
    QPointer<ModalOverlay> m_overlay;
    QPointer<QWidget> m_actionSlot;
    QPointer<QWidget> m_card;
    QPointer<QPushButton> m_action;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace norvash
