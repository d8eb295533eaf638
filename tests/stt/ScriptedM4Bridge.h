#pragma once

#include "stt/NativeM4Bridge.h"

#include <QList>
#include <QPair>

#include <functional>

namespace norvash::test {

// A native codec whose answers a test scripts: every call is recorded and
// handed to `handler`, which may write files, report progress or throw.
class ScriptedM4Bridge final : public NativeM4Bridge {
public:
    using Handler = std::function<Json(const QString &method, const Json &arguments)>;

    explicit ScriptedM4Bridge(Handler handler)
        : m_handler(std::move(handler))
    {
    }

    QList<QPair<QString, Json>> calls;

protected:
    QCoro::Task<Json> invokeMethod(QString method, Json arguments) override
    {
        calls.append({method, arguments});
        co_return m_handler(method, arguments);
    }

private:
    Handler m_handler;
};

} // namespace norvash::test
