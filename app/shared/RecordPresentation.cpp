#include "shared/RecordPresentation.h"

namespace norvash {

QString recordKindLabel(std::optional<RecordKind> kind)
{
    if (!kind)
        return QStringLiteral("모든 종류");
    switch (*kind) {
    case RecordKind::observation:
        return QStringLiteral("관찰");
    case RecordKind::voiceMemo:
        return QStringLiteral("말 메모");
    case RecordKind::counselStudent:
        return QStringLiteral("학생 상담");
    case RecordKind::counselParent:
        return QStringLiteral("학부모 상담");
    case RecordKind::counselUnknown:
        return QStringLiteral("상담(종류 미정)");
    case RecordKind::parentCall:
        return QStringLiteral("통화");
    case RecordKind::parentChat:
        return QStringLiteral("대화");
    case RecordKind::document:
        return QStringLiteral("서류");
    }
    return QStringLiteral("모든 종류");
}

} // namespace norvash
