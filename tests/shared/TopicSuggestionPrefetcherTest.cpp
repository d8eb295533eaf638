// The topic suggestion prefetcher on a virtual clock with a scripted fetch,
// and over the client against the development service.
#include "DevServiceAccount.h"

#include "shared/ai/TopicSuggestionPrefetcher.h"

#include "api/ApiException.h"
#include "core/Errors.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Every character is one non-space QChar, so trimming leaves the length unchanged and `textOf(80)`
// sits exactly on the minimum. Different fill characters make texts that can never be equal.
QString textOf(qsizetype length, QChar fill = u'가')
{
    return QString(length, fill);
}

// Shared by the detached coroutine and the test, so it lives until both have let go of it. Once
// `done` is true exactly one of `suggestion` and `failure` is set; before that both are empty.
struct TopicSuggestionPrefetcherOutcome {
    bool done = false;
    std::optional<AiTopicSuggestion> suggestion;
    std::exception_ptr failure;
};

// Both parameters are taken by value so that the coroutine frame owns the task and the outcome
// while it is suspended; references could dangle once `await` returns. Every exception is stored,
// so none leaves the detached coroutine, and `done` is set on both paths.
QCoro::Task<> collect(QCoro::Task<AiTopicSuggestion> task, std::shared_ptr<TopicSuggestionPrefetcherOutcome> outcome)
{
    try {
        outcome->suggestion = co_await task;
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

// Returns without waiting for the answer. The task starts at once, so a test may check
// `fetch.calls` right after this call, but it must advance the clock or process events before
// reading the outcome.
std::shared_ptr<TopicSuggestionPrefetcherOutcome> await(QCoro::Task<AiTopicSuggestion> task)
{
    auto outcome = std::make_shared<TopicSuggestionPrefetcherOutcome>();
    launchDetached(collect(std::move(task), outcome), QStringLiteral("test"));
    return outcome;
}

// A fetch that takes `duration` on the virtual clock and answers the text's
// length as its one topic; texts in `failing` fail, texts in `throwing` throw
// before any future exists.
class ScriptedFetch {
public:
    explicit ScriptedFetch(VirtualClock &clock)
        : m_clock(clock)
    {
    }

    TopicSuggestionPrefetcher::Fetch operation()
    {
        // A plain function, not a coroutine: it uses `return` rather than `co_return`, so the
        // throw below reaches the caller directly instead of ending up inside a task. The call is
        // recorded first, so throwing texts count in `calls` too. The lambda holds `this`, so the
        // ScriptedFetch must outlive whoever keeps the operation.
        return [this](QString text) -> QCoro::Task<AiTopicSuggestion> {
            calls.append(text);
            if (throwing.contains(text))
                throw StateException(QStringLiteral("ApiClient unavailable"));
            // Whether the text fails is decided here, at the start of the request, so editing
            // `failing` later does not change a running one. Only calls that get this far take a
            // generation number.
            return answer(m_clock, text, failing.contains(text), duration, ++m_generation);
        };
    }

    // Static, with its arguments by value except the clock, so a suspended answer depends on the
    // clock alone and not on the ScriptedFetch.
    static QCoro::Task<AiTopicSuggestion> answer(VirtualClock &clock, QString text, bool fail,
                                                 std::chrono::milliseconds duration, int generation)
    {
        auto waiting = clock.sleep(duration);
        co_await waiting;
        if (fail)
            throw StateException(QStringLiteral("service unavailable"));
        AiTopicSuggestion suggestion;
        // The second entry is the generation, which tells two answers to the same text apart. An
        // 85-character text fetched second gives {"85", "2"}.
        suggestion.suggestedTopics = {QString::number(text.size()), QString::number(generation)};
        co_return suggestion;
    }

    QStringList calls;
    QStringList failing;
    QStringList throwing;
    std::chrono::milliseconds duration = 2000ms;

private:
    VirtualClock &m_clock;
    int m_generation = 0;
};

// The member order matters: the fetch refers to the clock, and the prefetcher uses both. Members
// are destroyed in reverse, so the prefetcher goes first.
class TopicSuggestionPrefetcherTest : public ::testing::Test {
public:
    VirtualClock clock;
    ScriptedFetch fetch{clock};
    std::unique_ptr<TopicSuggestionPrefetcher> prefetcher =
        std::make_unique<TopicSuggestionPrefetcher>(fetch.operation(), &clock);

    // Moving the clock expires the timers; processing events then lets work queued on the Qt event
    // loop run before the test looks at the results.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }
};

TEST_F(TopicSuggestionPrefetcherTest, TheDebounceStartsAtEightyCharactersAndRestartsOnEveryEdit)
{
    const QString text = textOf(80);
    // The raw text has 82 characters, so counting without trimming would start a timer here.
    prefetcher->onTextChanged(text.left(79) + QStringLiteral("   "));
    EXPECT_EQ(clock.activeTimerCount(), 0) << "79 characters after trimming";
    prefetcher->onTextChanged(text);
    EXPECT_EQ(clock.activeTimerCount(), 1);

    // Two steps of 900 ms put 1800 ms between the first edit and the last, well past one debounce,
    // yet nothing is fetched because each edit starts the second anew. After the last edit 999 ms
    // is still too early and one more is enough.
    advance(900ms);
    prefetcher->onTextChanged(text + u'나');
    advance(900ms);
    prefetcher->onTextChanged(text + QStringLiteral("나다"));
    advance(999ms);
    EXPECT_TRUE(fetch.calls.isEmpty());
    advance(1ms);
    EXPECT_EQ(fetch.calls, QStringList{text + QStringLiteral("나다")});

    // Back under the minimum: the pending timer goes and none starts.
    prefetcher->onTextChanged(textOf(90, u'라'));
    prefetcher->onTextChanged(textOf(10));
    // Long enough to expose a mistake: the first fetch has 2 s left, so a text wrongly kept would
    // be queued after 1 s and started after 2 s.
    advance(3s);
    EXPECT_EQ(fetch.calls.size(), 1);
}

TEST_F(TopicSuggestionPrefetcherTest, ANewerTextWaitsForTheRunningOneAndOnlyTheLatestIsCached)
{
    const QString a = textOf(80, u'가');
    const QString b = textOf(85, u'나');
    const QString c = textOf(86, u'다');
    prefetcher->onTextChanged(a);
    // The debounce ends and A's fetch runs from 1 s to 3 s on the virtual clock. B, typed at 1 s,
    // is due at 2 s, in the middle of it.
    advance(1s);
    ASSERT_EQ(fetch.calls, QStringList{a});

    prefetcher->onTextChanged(b);
    advance(1s); // B's timer fires while A runs: B is queued
    EXPECT_EQ(fetch.calls, QStringList{a});
    advance(1s); // A settles; B is still the latest and starts
    EXPECT_EQ(fetch.calls, (QStringList{a, b}));
    advance(2s);

    // A was not cached (it was no longer the latest); B was.
    auto fromCache = await(prefetcher->getOrFetch(b + u' '));
    // The clock does not move, so a new fetch with its 2 s wait could not finish here; being done
    // means the answer came from the cache. The trailing space shows that the lookup trims the
    // text.
    QCoreApplication::processEvents();
    ASSERT_TRUE(fromCache->done);
    EXPECT_EQ(fromCache->suggestion->suggestedTopics, (QStringList{QStringLiteral("85"), QStringLiteral("2")}));
    EXPECT_EQ(fetch.calls.size(), 2);
    auto again = await(prefetcher->getOrFetch(a));
    // Checked before the clock moves: a direct request starts inside `getOrFetch`, without a
    // debounce.
    EXPECT_EQ(fetch.calls, (QStringList{a, b, a}));
    advance(2s);
    EXPECT_TRUE(again->done);

    // A queued text that is no longer the latest when the running one settles
    // does not start.
    prefetcher->onTextChanged(c);
    advance(1s);
    ASSERT_EQ(fetch.calls.size(), 4);
    prefetcher->onTextChanged(b + u'!');
    advance(1s); // queued behind C
    // Twenty characters are too few to start a timer, but the edit still replaces the latest text,
    // which is what drops the queued one when C settles.
    prefetcher->onTextChanged(textOf(20));
    advance(3s);
    EXPECT_EQ(fetch.calls.size(), 4);
}

TEST_F(TopicSuggestionPrefetcherTest, GetOrFetchJoinsTheRunningPrefetchUsesTheCacheOrAsksDirectly)
{
    const QString a = textOf(100, u'가');
    prefetcher->onTextChanged(a);
    advance(1s);
    ASSERT_EQ(fetch.calls.size(), 1);

    // Two awaiters of the text in flight share its one request.
    auto first = await(prefetcher->getOrFetch(QStringLiteral("  ") + a));
    auto second = await(prefetcher->getOrFetch(a));
    // Another text while A is tracked: asked directly, not cached.
    const QString other = textOf(30, u'마');
    auto direct = await(prefetcher->getOrFetch(other));
    // Neither awaiter of A added a call, and the 30-character text was fetched although it is
    // under 80: the minimum holds for typing, not for an explicit request.
    EXPECT_EQ(fetch.calls, (QStringList{a, other}));
    advance(2s);
    ASSERT_TRUE(first->done && second->done && direct->done);
    // Equal generations show that both awaiters got the same answer, not two answers to the same
    // text.
    EXPECT_EQ(first->suggestion->suggestedTopics, second->suggestion->suggestedTopics);
    EXPECT_EQ(direct->suggestion->suggestedTopics, (QStringList{QStringLiteral("30"), QStringLiteral("2")}));

    // A's answer is cached (it is the latest); the direct answer is not.
    auto cached = await(prefetcher->getOrFetch(a + u'\n'));
    auto notCached = await(prefetcher->getOrFetch(other));
    EXPECT_EQ(fetch.calls, (QStringList{a, other, other}));
    advance(2s);
    EXPECT_EQ(cached->suggestion->suggestedTopics, first->suggestion->suggestedTopics);
    EXPECT_TRUE(notCached->done);

    // A cached text starts no timer either.
    prefetcher->onTextChanged(a + u' ');
    EXPECT_EQ(clock.activeTimerCount(), 0);

    // getOrFetch of a text waiting for its timer cancels the timer and starts it tracked.
    const QString b = textOf(90, u'바');
    prefetcher->onTextChanged(b);
    auto tracked = await(prefetcher->getOrFetch(b));
    advance(3s);
    // The four calls are A, the other text twice, and B once. Had the timer survived, it would
    // have fired within these 3 s.
    EXPECT_EQ(fetch.calls.size(), 4);
    ASSERT_TRUE(tracked->done);
    // Unlike the direct answer above, this one is kept, because B was the latest text when it was
    // requested.
    auto cachedB = await(prefetcher->getOrFetch(b));
    QCoreApplication::processEvents();
    EXPECT_TRUE(cachedB->done);
    EXPECT_EQ(fetch.calls.size(), 4);
}

TEST_F(TopicSuggestionPrefetcherTest, FailuresLeaveNoEntryAndReachTheCaller)
{
    const QString a = textOf(80, u'가');
    fetch.failing = {a};
    prefetcher->onTextChanged(a);
    // One second of debounce and two of fetching, so the failure has settled by now.
    advance(3s);
    ASSERT_EQ(fetch.calls.size(), 1);

    // The failed prefetch left nothing: getOrFetch asks again and passes the failure on.
    auto failed = await(prefetcher->getOrFetch(a));
    advance(2s);
    ASSERT_TRUE(failed->done);
    EXPECT_TRUE(failed->failure);
    EXPECT_EQ(fetch.calls.size(), 2);

    // A fetch that throws at once is a failed future, once per request.
    const QString t = textOf(81, u'나');
    fetch.throwing = {t};
    auto thrown = await(prefetcher->getOrFetch(t));
    // No clock step is needed, as the fetch throws before it begins to wait.
    QCoreApplication::processEvents();
    ASSERT_TRUE(thrown->done);
    EXPECT_TRUE(thrown->failure);
    EXPECT_EQ(fetch.calls.size(), 3);
    prefetcher->onTextChanged(t);
    advance(2s);
    EXPECT_EQ(fetch.calls.size(), 4) << "the prefetch of a throwing fetch fails quietly";

    // The prefetcher goes on after failures.
    fetch.failing.clear();
    fetch.throwing.clear();
    prefetcher->onTextChanged(a);
    advance(3s);
    auto cached = await(prefetcher->getOrFetch(a));
    QCoreApplication::processEvents();
    // Nothing advanced the clock after the request, so this answer comes from the cache and the
    // earlier failure of the same text has not stuck to it.
    EXPECT_TRUE(cached->suggestion);
    EXPECT_EQ(fetch.calls.size(), 5);
}

TEST_F(TopicSuggestionPrefetcherTest, AfterDisposeNothingIsCachedOrStarted)
{
    const QString a = textOf(80, u'가');
    const QString b = textOf(82, u'나');
    prefetcher->onTextChanged(a);
    advance(1s);
    prefetcher->onTextChanged(b);
    advance(1s); // B queued behind A
    auto joined = await(prefetcher->getOrFetch(a));
    prefetcher->dispose();
    // A needs one more second and B would need two after that, so five seconds would show B
    // starting if it still could.
    advance(5s);
    EXPECT_EQ(fetch.calls, QStringList{a}) << "the queued text did not start";
    ASSERT_TRUE(joined->done);
    EXPECT_TRUE(joined->suggestion) << "the running request still completes";
    prefetcher->onTextChanged(b);
    advance(2s);
    EXPECT_EQ(fetch.calls.size(), 1);

    // The owner gone while a fetch runs: the answer arrives to nobody.
    auto other = std::make_unique<TopicSuggestionPrefetcher>(fetch.operation(), &clock);
    other->onTextChanged(b);
    advance(1s);
    ASSERT_EQ(fetch.calls.size(), 2);
    auto waiting = await(other->getOrFetch(b));
    // Destroys the prefetcher while its fetch is suspended and a caller is joined to it. The
    // caller must still get the answer, so delivery cannot depend on the prefetcher being alive.
    other.reset();
    EXPECT_EQ(clock.activeTimerCount(), 1) << "only the fetch's own wait";
    advance(2s);
    EXPECT_TRUE(waiting->done && waiting->suggestion);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

class TopicSuggestionDevServiceTest : public test::DevServiceAccountTest {
protected:
    QString userId() const { return instance->session->scope()->userId(); }
    // Counted on the service's side for the session's user, so an answer served from the cache
    // leaves the number as it is.
    int suggestCalls() const { return state->topicSuggestions().callCount(userId()); }
};

TEST_F(TopicSuggestionDevServiceTest, TypingANoteMakesOneRequestAndTheDraftUsesItsAnswer)
{
    ApiClient &client = *instance->client;
    TopicSuggestionPrefetcher prefetcher([&client](QString text) { return client.suggestTopics(std::move(text)); },
                                         &clock);
    QString note = QStringLiteral("오늘 상담에서 학생은 다음 주 시험 준비보다 친구와의 관계가 더 신경 쓰인다고 했다. ");
    while (note.size() < 120)
        note += QStringLiteral("쉬는 시간마다 혼자 있다고 한다. ");
    // Exactly 120 characters, so that the typing loop below lasts 120 × 25 ms = 3 s.
    note.truncate(120);
    // Checks the test's own input first: the padding and the cut must not change which topics the
    // service finds.
    ASSERT_EQ(fake::DevTopicSuggestions::topicsFor(note), (QStringList{QStringLiteral("academic"), QStringLiteral("peer")}));

    // 120 characters over 3 seconds, one every 25 ms.
    for (qsizetype typed = 1; typed <= note.size(); ++typed) {
        // Once the trimmed text reaches 80 characters each further edit restarts the one-second
        // timer, and gaps of 25 ms never let it run out.
        prefetcher.onTextChanged(note.left(typed));
        clock.advance(25ms);
    }
    EXPECT_EQ(suggestCalls(), 0);
    clock.advance(1s);
    // The request goes through the client to the service, which needs the real event loop; moving
    // the virtual clock alone would not complete it.
    ASSERT_TRUE(test::waitUntil([&] { return suggestCalls() == 1 && clock.activeTimerCount() == 0; }));
    QTest::qWait(20); // the answer settles

    const AiTopicSuggestion suggestion = test::runCoro(prefetcher.getOrFetch(note));
    EXPECT_EQ(suggestion.suggestedTopics, (QStringList{QStringLiteral("academic"), QStringLiteral("peer")}));
    EXPECT_EQ(suggestion.suggestedCounselKind, CounselKind::student);
    EXPECT_EQ(suggestCalls(), 1);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/ai/suggest")).size(), 1);
}

TEST_F(TopicSuggestionDevServiceTest, TheServiceAnswersByItsKeywordTable)
{
    struct Case {
        QString text;
        QStringList topics;
        QString kind;
    };
    // In the first case the text mentions career first but the expected list has it last, so
    // topics do not come in the order of the text. The second matches no topic and falls back to
    // "etc", while the mother still makes it a parent's note.
    const QList<Case> cases{
        {QStringLiteral("진로와 꿈 이야기, 성적 고민, 불안, 친구 다툼"),
         {QStringLiteral("academic"), QStringLiteral("peer"), QStringLiteral("career")}, QStringLiteral("student")},
        {QStringLiteral("어머니와 통화함"), {QStringLiteral("etc")}, QStringLiteral("parent")},
        {QStringLiteral("학부모 상담: 진로"), {QStringLiteral("career")}, QStringLiteral("parent")},
    };
    for (const Case &c : cases) {
        const AiTopicSuggestion answer = test::runCoro(instance->client->suggestTopics(c.text));
        EXPECT_EQ(answer.suggestedTopics, c.topics) << c.text.toStdString();
        EXPECT_EQ(answer.suggestedCounselKind,
                  c.kind == QLatin1String("parent") ? CounselKind::parent : CounselKind::student);
    }

    // The client is called directly here, with no prefetcher between, so each case costs one
    // request.
    EXPECT_EQ(suggestCalls(), int(cases.size()));

    // Bodies without a usable text are refused.
    fake::FakeService local;
    // Constructing this registers the handler on the local service, so it has to come before the
    // lookup below. The lambda names the same user for every request, which gives the count a
    // fixed key.
    fake::DevTopicSuggestions topics(local, [](const fake::FakeRequest &) { return std::optional(QStringLiteral("u1")); });
    const fake::FakeHandler suggest = local.handler("POST", QStringLiteral("/ai/suggest"));
    ASSERT_TRUE(suggest);
    // Covers a blank text, a number, a null, a missing key, an array instead of an object and a
    // body that is not JSON. The raw string leaves the escapes to the JSON parser, so U+3000, the
    // ideographic space, has to count as blank as well.
    for (const QByteArray &body : {QByteArray(R"({"text":" \t\u3000"})"), QByteArray(R"({"text":3})"),
                                   QByteArray(R"({"text":null})"), QByteArray("{}"), QByteArray("[]"),
                                   QByteArray("not json")}) {
        fake::FakeRequest request;
        request.method = "POST";
        request.body = body;
        EXPECT_EQ(suggest(request).status, 422) << body.toStdString();
    }
    // Refused requests are counted too, all six of them.
    EXPECT_EQ(topics.callCount(QStringLiteral("u1")), 6);
    EXPECT_THROW(test::runCoro(instance->client->suggestTopics(QStringLiteral(" \n "))), ApiException);
}

} // namespace
} // namespace norvash
