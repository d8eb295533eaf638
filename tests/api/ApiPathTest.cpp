/*
 * Checks that values put into a request path or query cannot alter its structure. ApiPath::segment
 * encodes a single value, build fills the {} places of a template in order with such segments, and
 * withQuery appends encoded pairs.
 */
#include "api/ApiPath.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(ApiPath, EachValueIsOneEncodedSegment)
{
    const QList<QPair<QString, QString>> cases{
        {"3f2b8c1e-9d4a-4e7b-8a6c-2d1e0f9b7a55", "3f2b8c1e-9d4a-4e7b-8a6c-2d1e0f9b7a55"},
        {"a/b", "a%2Fb"},
        {"x?y=1&z#f", "x%3Fy%3D1%26z%23f"},
        {"50%", "50%25"},
        {"김 하나", "%EA%B9%80%20%ED%95%98%EB%82%98"},
        {"...", "..."},
    };
    for (const auto &[value, encoded] : cases)
        EXPECT_EQ(ApiPath::segment(value), encoded) << value.toStdString();
    EXPECT_EQ(ApiPath::build(u"/outputs/{}/sentences/{}", {QStringLiteral("o/1"), QStringLiteral("s?2")}),
              QStringLiteral("/outputs/o%2F1/sentences/s%3F2"));
    EXPECT_EQ(ApiPath::build(u"/me", {}), QStringLiteral("/me"));
}

// Percent-encoding leaves dots as they are, and URL handling resolves "." and ".." as path steps,
// so these must be refused; "..." is an ordinary name. The number of values must match the {}
// places exactly.
TEST(ApiPath, ValuesThatWouldChangeTheRouteAreRefused)
{
    for (const QString &value : {QString(), QStringLiteral("."), QStringLiteral("..")})
        EXPECT_THROW(ApiPath::segment(value), ArgumentException) << value.toStdString();
    EXPECT_THROW(ApiPath::build(u"/a/{}/b/{}", {QStringLiteral("1")}), ArgumentException);
    EXPECT_THROW(ApiPath::build(u"/a/{}", {QStringLiteral("1"), QStringLiteral("2")}), ArgumentException);
}

TEST(ApiPath, QueryValuesAreEncoded)
{
    EXPECT_EQ(ApiPath::withQuery(QStringLiteral("/stt/models"), {{"asr", "online"}}),
              QStringLiteral("/stt/models?asr=online"));
    EXPECT_EQ(ApiPath::withQuery(QStringLiteral("/search"), {{"q", "a&b=c"}, {"page", "2"}}),
              QStringLiteral("/search?q=a%26b%3Dc&page=2"));
    EXPECT_EQ(ApiPath::withQuery(QStringLiteral("/x"), {}), QStringLiteral("/x"));
    // A path that already holds a query is refused, since a second question mark would not start a
    // new pair.
    EXPECT_THROW(ApiPath::withQuery(QStringLiteral("/x?a=1"), {{"b", "2"}}), ArgumentException);
}
