#pragma once

#include "api/OutputDtos.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

class KoreanWordText;
class OutputConflictException;
namespace ui::phone {
class SecondaryButton;
}

// The evidence gate of one sentence: a green badge once the teacher confirmed
// it, a card while it is held or waits for the teacher's check, else nothing.
// A check whose reasons are all wording reasons can be confirmed here; the
// owner reloads the output and hands over the new status.
class EvidenceGateReviewPanel final : public QWidget {
    Q_OBJECT
public:
    EvidenceGateReviewPanel(OutputSentenceDto sentence, std::function<QCoro::Task<>()> confirm,
                            QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    // Confirms as the button does; a failure is passed on once idle again.
    QCoro::Task<> confirmEvidence();

private:
    static QCoro::Task<> _confirm(QPointer<EvidenceGateReviewPanel> self);
    void _setBusy(bool busy);

    OutputSentenceDto m_sentence;
    std::function<QCoro::Task<>()> m_confirm;
    bool m_busy = false;
    QWidget *m_actionHolder = nullptr;
    QPointer<ui::phone::SecondaryButton> m_action;
    QPointer<ui::phone::SecondaryButton> m_saving;
};

// "확인할 문장 N개": the sentences that still block confirmation, with the
// extra ids of the last refusal; takes no space when there are none.
class EvidenceGatePendingNotice final : public QWidget {
    Q_OBJECT
public:
    EvidenceGatePendingNotice(const QList<OutputSentenceDto> &sentences, std::function<void()> onTap,
                              const QStringList &extraIds = {}, QWidget *parent = nullptr);
    const QStringList &ids() const { return m_ids; }
    QString text() const;

private:
    QStringList m_ids;
};

// Explains a refused confirmation; completes when the teacher closes it.
QCoro::Task<> showOutputConfirmationBlockedDialog(QWidget *context, const OutputConflictException &refusal);

} // namespace norvash
