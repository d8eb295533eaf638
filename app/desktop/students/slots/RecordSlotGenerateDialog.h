#pragma once

#include "api/RecordSlotDtos.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace norvash {

// What the teacher chose for one AI draft of a slot.
struct RecordSlotGenerateChoice {
    QString lengthPreset; // "short", "normal", "long"
    qint64 semester = 0;  // 0 the whole year, 1 or 2
    bool operator==(const RecordSlotGenerateChoice &) const = default;
};

// The catalogue's default semester made a semester the selector can show:
// below 1 gives 1, above 2 gives 2.
qint64 recordSlotStartSemester(qint64 defaultSemester);

// Whether a draft of the slot may be split by semester: a subject slot whose
// definition allows it. Without a definition it may not.
bool recordSlotOffersSemester(const QString &slotKey, const std::optional<RecordSlotDefinitionDto> &definition);

// The first of the catalogue's ready definitions with the key, if any.
std::optional<RecordSlotDefinitionDto> recordSlotDefinition(const RecordSlotCatalogDto &catalog, const QString &slotKey);

// The dialog that orders an AI draft of the card's slot ("… AI 초안 만들기" for an
// empty slot, "… AI 새 초안 만들기" otherwise): the semester ("학년 전체",
// "1학기", "2학기", only where the slot may be split) and the length ("짧게",
// "보통", "길게"). Answers the choice, with semester 0 where no semester was
// offered, or none when cancelled.
QCoro::Task<std::optional<RecordSlotGenerateChoice>>
showRecordSlotGenerateDialog(QWidget *context, RecordSlotCardDto card, std::optional<RecordSlotDefinitionDto> definition,
                             qint64 defaultSemester);

} // namespace norvash
