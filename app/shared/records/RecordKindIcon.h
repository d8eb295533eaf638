#pragma once

#include "domain/EntityEnums.h"

#include <QColor>
#include <QIcon>
#include <QRectF>

#include <optional>

class QPainter;

namespace norvash {

// The line icon of a record kind, drawn in one colour: a note with a pencil
// (observation), a microphone (voice memo), a speaking person (the three
// counselling kinds), a telephone (call), a chat bubble (chat) and a document
// page (document).
void paintRecordKindIcon(QPainter &painter, RecordKind kind, const QRectF &box, const QColor &color);

// The icon at `size` logical pixels; a null icon for no kind (all kinds).
QIcon recordKindIcon(std::optional<RecordKind> kind, int size, const QColor &color);

// The person with a plus that marks "학생 붙이기".
void paintPersonAddIcon(QPainter &painter, const QRectF &box, const QColor &color);

} // namespace norvash
