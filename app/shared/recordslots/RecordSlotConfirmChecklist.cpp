/*
 * Shows the statements to tick and runs the confirmation handed in by the owner. The state is
 * m_ticks and m_busy; a tick or a change of busy alters them and calls _rebuild(), which makes new
 * rows and a new button and swaps them in. The button launches confirm(), which locks the list,
 * awaits the owner's callback and unlocks it again. The dialog function at the end wraps the same
 * checklist around a fixed text and turns its confirmation into a yes or no.
 */
#include "shared/recordslots/RecordSlotConfirmChecklist.h"

#include "core/Async.h"
#include "ui/ContentSlot.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/PhoneKit.h"
#include "ui/Tokens.h"

#include <QPointer>
#include <QVBoxLayout>

namespace norvash {

namespace {

// The position is the index into m_ticks, and the third entry is the one shown only on request, so
// the order must stay as it is.
const std::array<QString, 3> kStatements{
    QStringLiteral("학생이 실제로 한 일과 다른 내용이나 부풀린 표현이 없는지 확인했어요"),
    QStringLiteral("학교 교육계획에 따라 학교에서 한 활동만 썼어요"),
    QStringLiteral("학교 이름·재단·축제·별칭이 없어요"),
};

} // namespace

RecordSlotConfirmChecklist::RecordSlotConfirmChecklist(Options options, Confirm onConfirm, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_onConfirm(std::move(onConfirm))
{
    setObjectName(QStringLiteral("record-slot-confirm-checklist"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _rebuild();
}

// The third tick counts only when its row is shown; a hidden row can never be ticked and would
// block the confirmation for good.
bool RecordSlotConfirmChecklist::isReady() const
{
    return m_ticks[0] && m_ticks[1] && (!m_options.showSchoolIdentity || m_ticks[2]);
}

void RecordSlotConfirmChecklist::_rebuild()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(koreanWordText(QStringLiteral("확인하고 확정하기"), TextRole::sectionTitle, 600));
    auto *counts = koreanWordText(QStringLiteral("쓸 수 없는 표현 %1개 · 다듬을 문장 %2개 · 쓰지 않은 근거 %3개")
                                      .arg(m_options.forbiddenCount)
                                      .arg(m_options.styleCount)
                                      .arg(m_options.skippedEvidenceCount),
                                  TextRole::caption, std::nullopt, tokens::muted);
    counts->setObjectName(QStringLiteral("record-slot-confirm-counts"));
    column->addWidget(counts);
    column->addSpacing(4);

    // The callbacks below hold a guarded pointer, because they may run after the checklist is
    // gone.
    QPointer<RecordSlotConfirmChecklist> self(this);
    const int shown = m_options.showSchoolIdentity ? 3 : 2;
    for (int i = 0; i < shown; ++i) {
        std::function<void(bool)> onChanged;
        if (!m_busy)
            onChanged = [self, i](bool ticked) {
                // Rows built while busy get no callback at all; this check covers a row built
                // before that whose callback still fires.
                if (!self || self->m_busy)
                    return;
                self->m_ticks[i] = ticked;
                self->_rebuild();
            };
        auto *row = new DsCheckRow(m_ticks[i], kStatements[i], QString(), std::move(onChanged));
        row->setObjectName(i == 2 ? QStringLiteral("record-slot-no-school-identity")
                                  : QStringLiteral("record-slot-confirm-statement-%1").arg(i + 1));
        column->addWidget(row);
    }
    column->addSpacing(8);
    const bool enabled = isReady() && !m_busy;
    auto *submit = new ui::phone::PrimaryButton(
        m_busy ? QStringLiteral("확정 중") : QStringLiteral("확정"),
        enabled ? std::function<void()>([self] {
            if (self)
                launchDetached(self->confirm(), QStringLiteral("record text confirmation"));
        })
                : std::function<void()>(),
        std::nullopt, enabled);
    submit->setObjectName(QStringLiteral("record-slot-confirm-submit"));
    column->addWidget(submit);
    replaceContent(*m_layout, m_content, box);
}

QCoro::Task<> RecordSlotConfirmChecklist::confirm()
{
    // Tested here as well as on the button, since confirm() is public. A call that comes too early
    // or twice ends quietly, without an error.
    if (m_busy || !isReady())
        co_return;
    QPointer<RecordSlotConfirmChecklist> self(this);
    // Set before the first wait, so a second press during the request finds the list locked.
    m_busy = true;
    _rebuild();
    // The failure is kept rather than passed on at once, so that the list is unlocked before the
    // caller hears of it.
    std::exception_ptr failure;
    try {
        if (m_onConfirm) {
            // A coroutine lambda's captures live in the callable, not in the running task. This
            // copy keeps them alive if the checklist is deleted during the wait.
            auto onConfirm = m_onConfirm;
            auto running = onConfirm();
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The callback may have closed the dialog around the list. From here on only local values are
    // used once `self` is null.
    if (self) {
        m_busy = false;
        _rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> showFixedRecordTextConfirmDialog(QWidget *context, QString text)
{
    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    auto shown = showDModal<bool>(
        context, QStringLiteral("이 내용으로 확정할까요?"),
        [context, text](ModalOverlay &dialog) {
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("record-slot-confirm-empty-dialog"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(16);
            auto *fixed = new KoreanWordText(text, TextRole::body);
            fixed->setObjectName(QStringLiteral("record-slot-confirm-empty-text"));
            // The text set apart from the statements about it.
            column->addWidget(new ui::phone::DCard(fixed, QMargins(16, 14, 16, 14), tokens::pageBackground));
            QPointer<ModalOverlay> overlay(&dialog);
            // No counts are passed, so the line above the statements shows three zeros.
            column->addWidget(new RecordSlotConfirmChecklist(
                {.showSchoolIdentity = true}, [overlay]() -> QCoro::Task<> {
                    // Nothing is sent to the service here; popping true only hands the answer to
                    // the caller of this function.
                    if (overlay)
                        overlay->pop(std::any(true));
                    co_return;
                }));
            DModalParts parts;
            parts.body = body;
            parts.actions = {dAssistiveButton(context, QStringLiteral("취소"))};
            return parts;
        },
        options);
    const std::optional<bool> confirmed = co_await std::move(shown);
    // A dialog closed without a value yields none, which becomes false.
    co_return confirmed.value_or(false);
}

} // namespace norvash
