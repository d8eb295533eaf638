#include "core/SerialQueue.h"

namespace norvash {

QCoro::Task<> SerialQueue::run(std::function<QCoro::Task<>()> operation)
{
    auto previous = m_tail;
    auto mine = std::make_shared<detail::Completion<void>>();
    m_tail = mine;
    if (previous) {
        detail::Completion<void>::Awaiter waiting{previous};
        co_await waiting;
    }
    std::exception_ptr failure;
    try {
        auto running = operation();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // The tail swallows the failure: the next operation starts either way.
    mine->succeed(std::monostate{});
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace norvash
