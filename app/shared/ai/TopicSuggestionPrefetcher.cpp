#include "shared/ai/TopicSuggestionPrefetcher.h"

#include "core/Text.h"

namespace norvash {

struct TopicSuggestionPrefetcher::State {
    Fetch fetch;
    std::unique_ptr<Timer> debounce;
    QHash<QString, AiTopicSuggestion> cache;
    // The tracked request: the prefetch in flight, the text it was started
    // for and its number (a settling request checks it is still the one).
    SharedFlight<AiTopicSuggestion> tracked;
    std::optional<QString> trackedText;
    quint64 trackedRequest = 0;
    // The outcome of a tracked request that settled while it was being
    // started (a fetch that failed at once), for the getOrFetch that started it.
    struct Outcome {
        quint64 request = 0;
        std::optional<AiTopicSuggestion> suggestion;
        std::exception_ptr failure;
    };
    std::optional<Outcome> settledAtOnce;
    quint64 startingRequest = 0;
    std::optional<QString> queuedText;
    std::optional<QString> latestText;
    bool disposed = false;
};

TopicSuggestionPrefetcher::TopicSuggestionPrefetcher(Fetch fetch, Clock *clock)
    : m_state(std::make_shared<State>())
{
    m_state->fetch = std::move(fetch);
    m_state->debounce = (clock ? *clock : Clock::system()).createTimer();
    m_state->debounce->setSingleShot(true);
    std::weak_ptr<State> weak = m_state;
    m_state->debounce->setCallback([weak] {
        const auto state = weak.lock();
        if (!state || state->disposed || !state->latestText)
            return;
        // The timer only runs for the latest text: any edit restarts or stops it.
        _queue(state, *state->latestText);
    });
}

TopicSuggestionPrefetcher::~TopicSuggestionPrefetcher()
{
    dispose();
}

void TopicSuggestionPrefetcher::onTextChanged(const QString &text)
{
    State &state = *m_state;
    if (state.disposed)
        return;
    const QString trimmed = text::trim(text);
    state.latestText = trimmed;
    state.debounce->stop();
    if (trimmed.size() >= minimumLength && !state.cache.contains(trimmed))
        state.debounce->start(debounceDelay);
}

QCoro::Task<AiTopicSuggestion> TopicSuggestionPrefetcher::getOrFetch(QString text)
{
    const std::shared_ptr<State> state = m_state;
    const QString trimmed = text::trim(text);
    if (const auto cached = state->cache.constFind(trimmed); cached != state->cache.constEnd())
        return _ready(*cached);
    if (state->trackedText == trimmed && state->tracked.isRunning())
        return state->tracked.run([] { return _failed(nullptr); });

    state->debounce->stop();
    if (state->queuedText == trimmed)
        state->queuedText.reset();
    if (state->tracked.isRunning()) {
        // Another prefetch is tracked: this answer is neither cached nor tracked.
        return _fetchOnce(state->fetch, trimmed);
    }
    _startTracked(state, trimmed);
    const quint64 request = state->trackedRequest;
    if (state->tracked.isRunning() && state->trackedText == trimmed)
        return state->tracked.run([] { return _failed(nullptr); });
    // It settled already; its outcome was kept for this call.
    if (state->settledAtOnce && state->settledAtOnce->request == request) {
        const State::Outcome outcome = *std::exchange(state->settledAtOnce, std::nullopt);
        return outcome.failure ? _failed(outcome.failure) : _ready(*outcome.suggestion);
    }
    return _fetchOnce(state->fetch, trimmed);
}

void TopicSuggestionPrefetcher::dispose()
{
    State &state = *m_state;
    state.disposed = true;
    state.debounce->stop();
    state.cache.clear();
}

void TopicSuggestionPrefetcher::_queue(const std::shared_ptr<State> &state, const QString &text)
{
    if (state->cache.contains(text))
        return;
    if (!state->tracked.isRunning()) {
        _startTracked(state, text);
        state->settledAtOnce.reset();
    } else
        state->queuedText = text;
}

void TopicSuggestionPrefetcher::_startTracked(const std::shared_ptr<State> &state, const QString &text)
{
    state->trackedText = text;
    const quint64 request = ++state->trackedRequest;
    state->settledAtOnce.reset();
    state->startingRequest = request;
    auto running = state->tracked.run([fetch = state->fetch, text] { return _fetchOnce(fetch, text); });
    launchDetached(_settle(state, request, text, std::move(running)), QStringLiteral("Topic suggestion prefetch"));
    if (state->startingRequest == request)
        state->startingRequest = 0;
}

QCoro::Task<> TopicSuggestionPrefetcher::_settle(std::weak_ptr<State> weak, quint64 request, QString text,
                                                 QCoro::Task<AiTopicSuggestion> running)
{
    State::Outcome outcome{request, std::nullopt, nullptr};
    try {
        outcome.suggestion = co_await running;
    } catch (...) {
        // A failed prefetch is not reported; a later getOrFetch asks again.
        outcome.failure = std::current_exception();
    }
    const auto state = weak.lock();
    if (!state)
        co_return;
    if (outcome.suggestion && !state->disposed && state->latestText == text)
        state->cache.insert(text, *outcome.suggestion);
    if (state->trackedRequest != request)
        co_return;
    if (state->startingRequest == request)
        state->settledAtOnce = std::move(outcome);
    state->trackedText.reset();
    const std::optional<QString> queued = std::exchange(state->queuedText, std::nullopt);
    if (!state->disposed && queued && queued == state->latestText)
        _startTracked(state, *queued);
}

QCoro::Task<AiTopicSuggestion> TopicSuggestionPrefetcher::_fetchOnce(Fetch fetch, QString text)
{
    // Inside the coroutine, a fetch that throws at once fails the task.
    auto fetching = fetch(std::move(text));
    AiTopicSuggestion suggestion = co_await fetching;
    co_return suggestion;
}

QCoro::Task<AiTopicSuggestion> TopicSuggestionPrefetcher::_ready(AiTopicSuggestion suggestion)
{
    co_return suggestion;
}

QCoro::Task<AiTopicSuggestion> TopicSuggestionPrefetcher::_failed(std::exception_ptr failure)
{
    if (!failure)
        failure = std::make_exception_ptr(StateException(QStringLiteral("No topic suggestion request is running")));
    std::rethrow_exception(failure);
    co_return AiTopicSuggestion{};
}

} // namespace norvash
