#pragma once

#include "api/RecordSlotDtos.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace norvash {

// The card of one slot in a student's slot list: its name and state, the
// notices that need the teacher, and either the draft's preview with its
// length or what can be done with an empty slot. Built from its inputs only;
// the parent builds a new card when they change.
//
// The card's surface opens the slot, except while `busy` and for an empty
// slot that is required. Buttons carry keys built from the slot key
// ("record-slot-generate-" + key and the like).
class RecordSlotCard final : public QWidget {
    Q_OBJECT
public:
    // `onConfirmEmpty` absent: no "특이사항 없음으로 확정" button. `slotError`:
    // the last error of an action on this slot.
    RecordSlotCard(RecordSlotCardDto card, std::function<void()> onOpen, std::function<void()> onGenerate, bool busy,
                   std::function<void()> onConfirmEmpty = {}, std::optional<QString> slotError = std::nullopt,
                   QWidget *parent = nullptr);

    const RecordSlotCardDto &card() const { return m_card; }
    bool opensOnTap() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QWidget *_body();
    QWidget *_emptyBody();
    QWidget *_draftBody();
    QWidget *_button(QWidget *button);
    bool _onButton(const QPoint &position) const;

    RecordSlotCardDto m_card;
    std::function<void()> m_onOpen;
    std::function<void()> m_onGenerate;
    bool m_busy;
    std::function<void()> m_onConfirmEmpty;
    // Presses on these belong to them, not to the card.
    QList<QPointer<QWidget>> m_buttons;
    bool m_pressed = false;
};

} // namespace norvash
