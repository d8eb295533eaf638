/*
 * Keeps secrets in a hash and lets failures be planned. Each read, write and remove first passes
 * through countAndMaybeFail, which numbers the call and may throw, and only then touches the
 * values, so a failed call changes nothing but the count.
 */
#include "platform/InMemorySecureStore.h"

namespace norvash {

void InMemorySecureStore::countAndMaybeFail(Operation operation)
{
    // A missing counter starts at 0, so the first call is number 1. After
    // failCall(Operation::Write, 2) the first write passes, the second throws and the third passes
    // again.
    const int number = ++m_calls[operation];
    // The standing failure comes first, so its message wins over one planned for this call number.
    if (m_alwaysFailing.contains(operation))
        throw SecureStoreException(m_alwaysFailing.value(operation));
    const auto failing = m_failingCalls.value(operation);
    if (failing.contains(number))
        throw SecureStoreException(failing.value(number));
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key)
{
    countAndMaybeFail(Operation::Read);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> InMemorySecureStore::write(QString key, QString value)
{
    countAndMaybeFail(Operation::Write);
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> InMemorySecureStore::remove(QString key)
{
    countAndMaybeFail(Operation::Remove);
    m_values.remove(key);
    co_return;
}

void InMemorySecureStore::failCall(Operation operation, int callNumber, QString message)
{
    m_failingCalls[operation].insert(callNumber, std::move(message));
}

void InMemorySecureStore::setFailing(Operation operation, bool failing, QString message)
{
    if (failing)
        m_alwaysFailing.insert(operation, std::move(message));
    else
        m_alwaysFailing.remove(operation);
}

int InMemorySecureStore::callCount(Operation operation) const
{
    return m_calls.value(operation);
}

} // namespace norvash
