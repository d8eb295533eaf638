/*
 * Checks how a counseling topic and a fallback text are turned into a Korean display label, using
 * one table of inputs and expected labels.
 */
#include "domain/CounselingTopics.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(CounselingTopics, DisplayLabelLooksUpTheTrimmedTopicOrFallback)
{
    struct Case {
        QString topic;
        QString fallback;
        QString label;
    };
    // The fallback counts only when the topic is empty after trimming, which includes a lone
    // U+FEFF. An unknown topic such as 미술 gives 기타 even with a usable fallback. Matching is exact
    // apart from the trimming: Peer and a doubled inner space are both unknown.
    const Case cases[] = {
        {QStringLiteral(" peer "), QString(), QStringLiteral("교우관계")},
        {QStringLiteral("Peer"), QString(), QStringLiteral("기타")},
        {QString(), QStringLiteral("진로 상담"), QStringLiteral("진로")},
        {QStringLiteral(" \uFEFF"), QStringLiteral(" 진로상담 "), QStringLiteral("진로")},
        {QString(), QString(), QStringLiteral("기타")},
        {QStringLiteral("진로  상담"), QString(), QStringLiteral("기타")},
        {QStringLiteral("academic"), QStringLiteral("health"), QStringLiteral("학업")},
        {QStringLiteral("미술"), QStringLiteral("health"), QStringLiteral("기타")},
        {QStringLiteral("school_life"), QString(), QStringLiteral("생활지도")},
        {QStringLiteral("학교생활"), QString(), QStringLiteral("생활지도")},
        {QStringLiteral("emotion"), QString(), QStringLiteral("정서\u00B7심리")},
        {QStringLiteral("가정\u00B7환경"), QString(), QStringLiteral("가정\u00B7환경")},
        {QStringLiteral("health"), QString(), QStringLiteral("건강\u00B7출결")},
        {QStringLiteral("학부모상담"), QString(), QStringLiteral("기타")},
        {QStringLiteral("parent"), QString(), QStringLiteral("기타")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString(c.topic + u'|' + c.fallback).toStdString());
        EXPECT_EQ(CounselingTopics::displayLabel(c.topic, c.fallback), c.label);
    }
}
