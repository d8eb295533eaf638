// The development service's streamed AI draft, read through the program's
// own client.
#include "SessionFixture.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "dev-service/DevServiceState.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::DevAiSummaries;

// Rethrowing is the way to find out what type an exception_ptr holds. No error and an error of
// another type both give an empty result, so a caller that expects a refusal fails on either.
std::optional<ApiException> apiFailure(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The fixture starts the service, signs one teacher up and leaves the session signed in, so that a
// test only has to call `summarize`. The members are destroyed in reverse order: the session
// instance goes first, while the clock and the service it was built with still exist.
class DevServiceAiSummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening comes first, since the instance below is built with the service's address.
        ASSERT_TRUE(service.listen());
        state = std::make_unique<fake::DevServiceState>(
            service, [this](const QString &email, const QString &code) { mailed.insert(email, code); });
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        // The code is requested with the bare client, but the sign-up itself goes through the
        // session, which is what has to end up signed in.
        test::runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        test::runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                                mailed.value(QStringLiteral("teacher@example.com")),
                                                QStringLiteral("password-s3cr3t")));
    }

    // Pieces received before a failure are kept beside the error, so a test can tell a refusal at
    // the start from a stream that broke off.
    struct Result {
        QStringList pieces;
        std::optional<QString> finalDraft;
        std::exception_ptr error;
    };

    Result summarize(const QString &formatKey, const QString &text, const QString &student = QStringLiteral("김하나"))
    {
        // The lambda captures nothing and takes its arguments by value. Captures would live in the
        // lambda object, while parameters are copied into the coroutine's frame and stay valid
        // across each suspension.
        auto read = [](ApiClient *client, QString formatKey, QString text, QString student) -> QCoro::Task<Result> {
            Result result;
            try {
                auto stream = client->summarizeTextStream(
                    formatKey, [&result](const QString &draft) { result.finalDraft = draft; },
                    QDateTime(QDate(2026, 3, 5), QTime(10, 0)), QStringLiteral("ses-1"), student, text, {}, 2);
                // Both `begin()` and `++it` are awaited, because each may have to wait for the
                // next piece to arrive.
                auto it = co_await stream.begin();
                while (it != stream.end()) {
                    result.pieces.append(*it);
                    co_await ++it;
                }
            } catch (...) {
                result.error = std::current_exception();
            }
            co_return result;
        };
        return test::runCoro(read(instance->client.get(), formatKey, text, student));
    }

    fake::FakeService service;
    std::unique_ptr<fake::DevServiceState> state;
    QHash<QString, QString> mailed;
    VirtualClock clock{QDateTime(QDate(2026, 3, 5), QTime(10, 0))};
    std::unique_ptr<test::SessionInstance> instance;
};

TEST_F(DevServiceAiSummaryTest, buildsTheDraftFromTheNoteAndStreamsItInSmallPieces)
{
    // Seven sentences, of which the fourth has no closing mark and is ended by the line break. The
    // first format keeps all seven, one to a line; the second stops after the fifth.
    const QString note = QStringLiteral("하나. 둘! 셋? 넷\n다섯. 여섯. 일곱.");
    struct Case {
        const char *format;
        QString draft;
    };
    const QList<Case> cases{
        {"fmt_neis", QStringLiteral("하나.\n둘!\n셋?\n넷\n다섯.\n여섯.\n일곱.")},
        {"fmt_summary5", QStringLiteral("하나.\n둘!\n셋?\n넷\n다섯.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const Result result = summarize(QString::fromLatin1(c.format), note);
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.pieces.join(QString()), c.draft);
        EXPECT_EQ(result.finalDraft, c.draft);
        for (const QString &piece : result.pieces)
            EXPECT_LE(piece.size(), DevAiSummaries::pieceLength);
        // Division rounded up, so the draft may not be cut finer than needed. The first draft has
        // 23 characters: a piece length of 5, for example, would give (23 + 4) / 5 = 5 pieces.
        EXPECT_EQ(result.pieces.size(), (c.draft.size() + DevAiSummaries::pieceLength - 1) / DevAiSummaries::pieceLength);
    }
    // Called directly, without the stream: a single sentence with no closing mark comes back
    // unchanged.
    EXPECT_EQ(DevAiSummaries::draftFor(QStringLiteral("fmt_incident"), QStringLiteral("한 문장")),
              QStringLiteral("한 문장"));
}

TEST_F(DevServiceAiSummaryTest, refusesABlankNoteAndAnUnlistedFormat)
{
    // Each case has one thing wrong: a known format with nothing but white space, then a real note
    // with an unknown format.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("fmt_neis"), QStringLiteral(" \n\t ")},
        {QStringLiteral("fmt_unknown"), QStringLiteral("메모")},
    };
    for (const auto &[format, text] : cases) {
        SCOPED_TRACE(format.toStdString());
        const Result result = summarize(format, text);
        const auto failure = apiFailure(result.error);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->statusCode(), 422);
        EXPECT_EQ(failure->code(), QStringLiteral("validation_error"));
        // The refusal comes before any of the draft.
        EXPECT_TRUE(result.pieces.isEmpty());
    }
}

} // namespace
} // namespace norvash
