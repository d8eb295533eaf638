#pragma once

#include "api/AiFormat.h"
#include "core/Async.h"
#include "core/Clock.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

// Asks for topic suggestions while the teacher is still typing a counselling
// note, so that they are usually ready when an AI draft is asked for.
//
// Texts are compared trimmed. A text of at least 80 UTF-16 code units that is
// not cached is fetched 1 second after the last edit. One prefetch runs at a
// time; a newer text waits in a single queued slot and starts when the
// running one settles, if it is still the latest. An answer is cached only
// while its text is still the latest; a failed prefetch leaves nothing.
// Everything runs on the UI thread.
class TopicSuggestionPrefetcher final {
public:
    using Fetch = std::function<QCoro::Task<AiTopicSuggestion>(QString text)>;

    static constexpr std::chrono::milliseconds debounceDelay{1000};
    static constexpr qsizetype minimumLength = 80;

    // Null clock: the system clock.
    explicit TopicSuggestionPrefetcher(Fetch fetch, Clock *clock = nullptr);
    ~TopicSuggestionPrefetcher();
    TopicSuggestionPrefetcher(const TopicSuggestionPrefetcher &) = delete;
    TopicSuggestionPrefetcher &operator=(const TopicSuggestionPrefetcher &) = delete;

    // The owner calls this on every edit of the note.
    void onTextChanged(const QString &text);
    // The cached suggestion, the running prefetch of this text, or a new
    // fetch; fails when the fetch it relies on fails. No minimum length.
    QCoro::Task<AiTopicSuggestion> getOrFetch(QString text);
    // Ends the prefetcher: nothing new starts and nothing more is cached.
    void dispose();

private:
    struct State;

    static void _queue(const std::shared_ptr<State> &state, const QString &text);
    static void _startTracked(const std::shared_ptr<State> &state, const QString &text);
    static QCoro::Task<> _settle(std::weak_ptr<State> weak, quint64 request, QString text,
                                 QCoro::Task<AiTopicSuggestion> running);
    static QCoro::Task<AiTopicSuggestion> _fetchOnce(Fetch fetch, QString text);
    static QCoro::Task<AiTopicSuggestion> _ready(AiTopicSuggestion suggestion);
    static QCoro::Task<AiTopicSuggestion> _failed(std::exception_ptr failure);

    std::shared_ptr<State> m_state;
};

} // namespace norvash
