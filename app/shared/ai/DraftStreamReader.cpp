#include "shared/ai/DraftStreamReader.h"

#include "api/ApiClient.h"

#include <QCoreApplication>

#include <utility>

namespace norvash {

// One read: its frame, whether the frame may be destroyed now, and what the
// reader's caller waits on.
struct DraftStreamReader::Run {
    std::coroutine_handle<> frame;
    // Not while the client still waits for the answer's headers, a wait that
    // cannot be cut: then `alive` is cleared and the frame ends itself.
    bool droppable = false;
    bool alive = true;
    OnText onText;
    std::shared_ptr<detail::Completion<Outcome>> ended = std::make_shared<detail::Completion<Outcome>>();
};

// A coroutine whose frame the reader owns: it starts suspended so that the
// reader holds its handle first, frees itself when it ends, and is destroyed
// by the reader when the read is dropped (which drops the stream inside it).
struct DraftStreamReader::Frame {
    struct promise_type {
        Frame get_return_object() noexcept { return Frame{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        // The body catches every failure itself.
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

bool DraftStreamReader::isRunning() const
{
    return m_run && m_run->frame;
}

DraftStreamReader::~DraftStreamReader()
{
    drop();
}

QCoro::Task<DraftStreamReader::Outcome> DraftStreamReader::read(ApiClient &client, Request request, OnText onText)
{
    drop();
    auto run = std::make_shared<Run>();
    run->onText = std::move(onText);
    m_run = run;
    const std::shared_ptr<detail::Completion<Outcome>> ended = run->ended;
    Frame frame = _stream(run, &client, std::move(request));
    run->frame = frame.handle;
    frame.handle.resume();
    detail::Completion<Outcome>::Awaiter awaiter{ended};
    Outcome outcome = co_await awaiter;
    co_return outcome;
}

void DraftStreamReader::drop()
{
    const std::shared_ptr<Run> run = std::exchange(m_run, nullptr);
    if (!run || !run->frame)
        return;
    run->onText = nullptr;
    if (const auto frame = std::exchange(run->frame, {}); run->droppable)
        frame.destroy();
    else
        run->alive = false;
    // The caller hears of it from the event loop, never inside the call that
    // dropped the read.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ended = run->ended] {
            Outcome outcome;
            outcome.dropped = true;
            ended->succeed(std::move(outcome));
        },
        Qt::QueuedConnection);
}

DraftStreamReader::Frame DraftStreamReader::_stream(std::shared_ptr<Run> run, ApiClient *client, Request request)
{
    Outcome outcome;
    try {
        auto finalDraft = std::make_shared<std::optional<QString>>();
        QCoro::AsyncGenerator<QString> stream = client->summarizeTextStream(
            request.formatKey, [finalDraft](const QString &draft) { *finalDraft = draft; }, request.date,
            request.sessionId, request.studentName, request.text, request.topics, request.grade);
        auto it = co_await stream.begin();
        if (!run->alive)
            co_return;
        // From here on the stream waits only on its reply, and destroying
        // this frame aborts the transfer at once.
        run->droppable = true;
        while (it != stream.end()) {
            if (const QString &piece = *it; !piece.isEmpty()) {
                outcome.streamed += piece;
                if (run->onText) {
                    // A drop from inside the callback must not destroy the running frame.
                    run->droppable = false;
                    run->onText(outcome.streamed);
                    if (!run->alive)
                        co_return;
                    run->droppable = true;
                }
            }
            co_await ++it;
        }
        outcome.finalDraft = *finalDraft;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    if (!run->alive)
        co_return;
    // The frame ends right after this; nothing may destroy it any more.
    run->frame = {};
    run->droppable = false;
    run->onText = nullptr;
    run->ended->succeed(std::move(outcome));
}

} // namespace norvash
