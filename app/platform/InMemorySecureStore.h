#pragma once

#include "platform/SecureStore.h"

#include <QHash>
#include <QMap>

namespace norvash {

// A secure store held in memory, for tests and for machines without a secret
// store. Failures can be injected per operation and call number.
class InMemorySecureStore final : public SecureStore {
public:
    enum class Operation { Read, Write, Remove };

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Makes the n-th call (1-based, counted from the store's creation) of the
    // operation fail with SecureStoreException.
    void failCall(Operation operation, int callNumber, QString message = QStringLiteral("injected failure"));
    // Makes every call of the operation fail until switched off.
    void setFailing(Operation operation, bool failing, QString message = QStringLiteral("injected failure"));
    int callCount(Operation operation) const;

    // Direct access for test set-up and checks; never fails.
    const QHash<QString, QString> &values() const { return m_values; }
    void setValue(const QString &key, const QString &value) { m_values.insert(key, value); }

private:
    void countAndMaybeFail(Operation operation);

    QHash<QString, QString> m_values;
    QMap<Operation, int> m_calls;
    QMap<Operation, QMap<int, QString>> m_failingCalls;
    QMap<Operation, QString> m_alwaysFailing;
};

} // namespace norvash
