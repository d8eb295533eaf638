#include "shared/RecordPresentation.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

TEST(RecordPresentationTest, EveryKindHasItsKoreanLabel)
{
    const QList<std::pair<std::optional<RecordKind>, QString>> cases{
        {std::nullopt, QStringLiteral("모든 종류")},
        {RecordKind::observation, QStringLiteral("관찰")},
        {RecordKind::voiceMemo, QStringLiteral("말 메모")},
        {RecordKind::counselStudent, QStringLiteral("학생 상담")},
        {RecordKind::counselParent, QStringLiteral("학부모 상담")},
        {RecordKind::counselUnknown, QStringLiteral("상담(종류 미정)")},
        {RecordKind::parentCall, QStringLiteral("통화")},
        {RecordKind::parentChat, QStringLiteral("대화")},
        {RecordKind::document, QStringLiteral("서류")},
    };
    for (const auto &[kind, label] : cases)
        EXPECT_EQ(recordKindLabel(kind), label);
}

} // namespace
} // namespace norvash
