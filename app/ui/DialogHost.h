#pragma once

#include "core/Async.h"

#include <QPixmap>
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace norvash {

class ModalOverlay;

// The dialogs of one top-level window: a stack of overlays, each covering
// exactly the window over its barrier. Made on first use.
class DialogHost final : public QObject {
    Q_OBJECT
public:
    static DialogHost *of(QWidget *context);

    ModalOverlay *top() const;
    int count() const;
    QWidget *window() const { return m_window; }

private:
    friend class ModalOverlay;
    explicit DialogHost(QWidget *window);
    void _add(ModalOverlay *overlay);
    void _remove(ModalOverlay *overlay);

    QWidget *m_window;
    QList<QPointer<ModalOverlay>> m_overlays;
};

// One open dialog: the barrier over the window and a card centred in it,
// at most the card's width and the window less 24 on every side. Blocks
// the page beneath, keeps keyboard focus inside the card and gives it back
// when it closes after a 150 ms fade. Never a nested event loop: the result
// is awaited.
class ModalOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr int edgeRoom = 24;

    ModalOverlay(QWidget *context, QRgb barrierColor);
    ~ModalOverlay() override;

    // The overlay that holds the widget, or null.
    static ModalOverlay *of(const QWidget *widget);

    // The card and its preferred width; its height follows heightForWidth
    // (or the size hint) up to the room left.
    void setCard(QWidget *card, int preferredWidth, std::optional<int> maxHeight = std::nullopt);
    QWidget *card() const { return m_card; }

    // Space kept free around the card (24 unless set).
    void setEdgeRoom(int room) { m_edgeRoom = room; }
    // The card's width for the room the window leaves; unset: the preferred width, at most the room.
    std::function<int(int room)> widthForRoom;

    // What a tap on the barrier and Escape do (nothing when unset).
    std::function<void()> onBarrierTap;
    std::function<void()> onEscape;
    // The button Enter in a single-line field presses, or null.
    std::function<QAbstractButton *()> enterButton;
    // A single-line field with this property set true keeps Enter for itself
    // (it adds what was typed rather than pressing the dialog's button).
    static constexpr const char *keepsEnterProperty = "norvashKeepsEnter";
    // Buttons come after fields in Tab order; this tells which widgets are buttons of the button row.
    std::function<bool(QWidget *)> isActionWidget;
    // The close button, last in Tab order.
    QPointer<QWidget> closeButton;
    // Asked by maybePop(): false refuses the pop.
    std::function<bool()> popGuard;

    void open();
    // Closes with a result (none for a dismissal); later calls do nothing.
    void pop(std::optional<std::any> result = std::nullopt);
    // Pops without a result unless the pop guard refuses; true when it popped.
    bool maybePop();
    bool isClosing() const { return m_closing; }
    // Completes after the closing fade with the popped result.
    QCoro::Task<std::optional<std::any>> result();
    // The widgets Tab visits, in order.
    QList<QWidget *> focusChain() const;
    void placeCard();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _finish();

    QPointer<DialogHost> m_host;
    QRgb m_barrier;
    QPointer<QWidget> m_card;
    int m_preferredWidth = 360;
    int m_edgeRoom = edgeRoom;
    std::optional<int> m_maxHeight;
    QPointer<QWidget> m_previousFocus;
    bool m_closing = false;
    bool m_barrierDown = false;
    std::optional<std::any> m_result;
    std::shared_ptr<detail::Completion<std::optional<std::any>>> m_completion;
    QPixmap m_snapshot;
    qreal m_opacity = 1.0;
    QVariantAnimation *m_fadeAnimation = nullptr;
};

} // namespace norvash
