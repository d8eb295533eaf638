#pragma once
// A connection that ends with the scope that made it, so a handler capturing
// a test's locals never runs once the test body has returned (a fixture's
// tear-down still turns the event loop, and a late request may arrive then).
// Declare it after the locals its handler uses.
#include <QMetaObject>
#include <QObject>

namespace norvash::test {

class ScopedConnection {
public:
    explicit ScopedConnection(QMetaObject::Connection connection)
        : m_connection(std::move(connection))
    {
    }
    ~ScopedConnection() { QObject::disconnect(m_connection); }
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

private:
    QMetaObject::Connection m_connection;
};

} // namespace norvash::test
