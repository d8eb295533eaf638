/*
 * Checks which API base URLs are accepted and when plain http to the machine itself is allowed.
 * Each table row gives a value and the loopback switch to resolveApiBaseUrl, which must either
 * return the value unchanged or throw a StateException with a fitting message. The second test
 * changes the process environment to see what turns the switch on, and puts it back afterwards.
 */
#include "core/Env.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

struct BaseUrlCase {
    const char *value;
    bool allowLoopbackHttp;
    const char *failureNames; // empty: accepted
};

TEST(ResolveApiBaseUrl, AcceptsHttpsWithAHostAndLoopbackHttpOnlyWhenAllowed)
{
    const BaseUrlCase cases[] = {
        {"", false, "API_BASE_URL"},
        {"   ", true, "API_BASE_URL"},
        {"\xEF\xBB\xBF ", false, "API_BASE_URL"}, // a byte-order mark is white space too
        {"http://x", false, "must use https"},
        {"http://x", true, "must use https"},
        {"ftp://x", false, "must use https"},
        {"https://", false, "must use https"},
        {"https:///path", false, "must use https"},
        {"not a url at all", false, "must use https"},
        {"https://api.example.test", false, ""},
        {"https://api.example.test:8443/v1", false, ""},
        {"http://127.0.0.1:47800", false, "must use https"},
        {"http://127.0.0.1:47800", true, ""},
        {"http://localhost:47800", true, ""},
        {"http://[::1]:47800", true, ""},
        {"http://192.168.0.10:47800", true, "must use https"},
        {"http://127.0.0.1.example.test", true, "must use https"},
    };
    for (const BaseUrlCase &c : cases) {
        const QString value = QString::fromUtf8(c.value);
        SCOPED_TRACE(std::string("value «") + c.value + "», loopback " + (c.allowLoopbackHttp ? "allowed" : "refused"));
        if (*c.failureNames == '\0') {
            EXPECT_EQ(resolveApiBaseUrl(value, c.allowLoopbackHttp), value);
            continue;
        }
        try {
            resolveApiBaseUrl(value, c.allowLoopbackHttp);
            // Reaching this line means nothing was thrown, which the catch below could not notice.
            ADD_FAILURE() << "accepted";
        } catch (const StateException &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.failureNames))) << e.message().toStdString();
            // Holds for each refused row, including the blank values whose message names the
            // variable.
            EXPECT_TRUE(e.message().contains(QStringLiteral("https"))) << e.message().toStdString();
        }
    }
}

TEST(ResolveApiBaseUrl, LoopbackHttpNeedsTheDevelopmentVariableSetToOne)
{
    const QByteArray name(Env::devLoopbackHttpVariable);
    // qgetenv gives an empty array both for an unset and for an empty variable, so the next line
    // asks separately whether it was set.
    const QByteArray previous = qgetenv(name.constData());
    const bool hadPrevious = qEnvironmentVariableIsSet(name.constData());

    qunsetenv(name.constData());
    EXPECT_FALSE(Env::allowsLoopbackHttp());
    // Being set is not enough: "true" leaves the switch off, and "1" turns it on.
    qputenv(name.constData(), "true");
    EXPECT_FALSE(Env::allowsLoopbackHttp());
    qputenv(name.constData(), "1");
    EXPECT_TRUE(Env::allowsLoopbackHttp());

    if (hadPrevious)
        qputenv(name.constData(), previous);
    else
        qunsetenv(name.constData());
}

} // namespace
} // namespace norvash
