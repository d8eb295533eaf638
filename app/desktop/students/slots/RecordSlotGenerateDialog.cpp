/*
 * Asks how an AI draft of a slot should be made and hands the answer back through a coroutine. The
 * three helpers find the slot's definition, decide whether a semester applies and give the
 * selector a valid start value. The dialog's controls write into one shared choice, and the submit
 * button pops the overlay with a copy of it, which the awaiting caller receives.
 */
#include "desktop/students/slots/RecordSlotGenerateDialog.h"

#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DSegmentedControl.h"
#include "ui/KoreanWordText.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace norvash {

qint64 recordSlotStartSemester(qint64 defaultSemester)
{
    return std::clamp<qint64>(defaultSemester, 1, 2);
}

bool recordSlotOffersSemester(const QString &slotKey, const std::optional<RecordSlotDefinitionDto> &definition)
{
    // All three conditions must hold: a key such as "subject:x" with a definition that allows the
    // split gets the selector, while the same key without a definition does not.
    return definition && definition->semesterSplitAllowed && slotKey.startsWith(QLatin1String("subject:"));
}

std::optional<RecordSlotDefinitionDto> recordSlotDefinition(const RecordSlotCatalogDto &catalog, const QString &slotKey)
{
    for (const RecordSlotDefinitionDto &definition : catalog.readySlots())
        if (definition.key == slotKey)
            return definition;
    return std::nullopt;
}

QCoro::Task<std::optional<RecordSlotGenerateChoice>>
showRecordSlotGenerateDialog(QWidget *context, RecordSlotCardDto card, std::optional<RecordSlotDefinitionDto> definition,
                             qint64 defaultSemester)
{
    const bool fresh = card.state == u"empty";
    const QString action = fresh ? QStringLiteral("AI 초안 만들기") : QStringLiteral("AI 새 초안 만들기");
    const bool offersSemester = recordSlotOffersSemester(card.slotKey, definition);
    // The choice is shared because the control callbacks and the submit handler run after the
    // builder lambda has returned. Its semester starts at 1 or 2 even for a slot that offers none.
    auto choice = std::make_shared<RecordSlotGenerateChoice>(
        RecordSlotGenerateChoice{QStringLiteral("normal"), recordSlotStartSemester(defaultSemester)});

    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    auto shown = showDModal<RecordSlotGenerateChoice>(
        context, card.displayName + QLatin1Char(' ') + action,
        [context, fresh, action, offersSemester, choice](ModalOverlay &dialog) {
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("record-slot-generate-dialog"));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(16);
            if (offersSemester)
                column->addWidget(new DSegmentedControl(
                    QStringLiteral("record-slot-semester"),
                    {{QStringLiteral("0"), QStringLiteral("학년 전체")},
                     {QStringLiteral("1"), QStringLiteral("1학기")},
                     {QStringLiteral("2"), QStringLiteral("2학기")}},
                    QString::number(choice->semester),
                    [choice](const QString &value) { choice->semester = value.toLongLong(); }));
            auto *explanation = new KoreanWordText(
                fresh ? QStringLiteral("AI가 기록을 모아 초안을 만들어요. 몇 분 걸릴 수 있어요.")
                      : QStringLiteral("현재 초안은 그대로 두고 AI의 새 제안을 추가해요. 몇 분 걸릴 수 있어요."),
                TextRole::bodyMuted);
            explanation->setObjectName(QStringLiteral("record-slot-generate-explanation"));
            column->addWidget(explanation);
            column->addWidget(new DSegmentedControl(QStringLiteral("record-slot-length-preset"),
                                                    {{QStringLiteral("short"), QStringLiteral("짧게")},
                                                     {QStringLiteral("normal"), QStringLiteral("보통")},
                                                     {QStringLiteral("long"), QStringLiteral("길게")}},
                                                    choice->lengthPreset,
                                                    [choice](const QString &value) { choice->lengthPreset = value; }));

            // The submit handler outlives this builder call, so it holds a guarded pointer and
            // does nothing once the overlay is gone.
            QPointer<ModalOverlay> overlay(&dialog);
            QWidget *submit = dFilledButton(action, [overlay, offersSemester, choice] {
                if (!overlay)
                    return;
                RecordSlotGenerateChoice chosen = *choice;
                // With a default semester of 2 and no selector, the shared choice still says 2;
                // the answer is set to 0, which stands for the whole year.
                if (!offersSemester)
                    chosen.semester = 0;
                overlay->pop(std::any(chosen));
            });
            // The object name goes on the pressable's child, not on the wrapper that dFilledButton
            // returns.
            if (auto *pressable = qobject_cast<DPressable *>(submit))
                pressable->child()->setObjectName(QStringLiteral("record-slot-generate-submit"));
            DModalParts parts;
            parts.body = body;
            parts.actions = {dAssistiveButton(context, QStringLiteral("취소")), submit};
            return parts;
        },
        options);
    std::optional<RecordSlotGenerateChoice> chosen = co_await std::move(shown);
    co_return chosen;
}

} // namespace norvash
