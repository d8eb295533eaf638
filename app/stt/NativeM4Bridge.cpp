/*
 * Translates typed codec calls into named channel messages with JSON arguments and turns the
 * answers back into C++ values. Outgoing calls go through invokeMethod; progress comes back
 * separately through handleIncomingCall. The two directions meet in m_progress, where encodeAac
 * registers a callback under the output path and incoming reports look it up by their target.
 */
#include "stt/NativeM4Bridge.h"

#include <algorithm>
#include <cmath>

namespace norvash {

const QString NativeM4Bridge::channel = QStringLiteral("kr.norvash/m4");

QCoro::Task<> NativeM4Bridge::encodeAac(QString wavPath, QString m4aPath, Progress progress)
{
    // Must be read before the callback is moved from, since the value is also sent to the native
    // side below.
    const bool reportsProgress = bool(progress);
    std::shared_ptr<Progress> registered;
    if (reportsProgress) {
        registered = std::make_shared<Progress>(std::move(progress));
        m_progress.insert(m4aPath, registered);
    }
    Json arguments = Json::object();
    arguments["wavPath"] = json::toStd(wavPath);
    arguments["m4aPath"] = json::toStd(m4aPath);
    arguments["progress"] = reportsProgress;
    // The error is held back so that the callback is unregistered on failure too. The bridge must
    // stay alive until then, because m_progress is used after the wait.
    std::exception_ptr failure;
    try {
        auto call = invokeMethod(QStringLiteral("encodeAac"), std::move(arguments));
        co_await call;
    } catch (...) {
        failure = std::current_exception();
    }
    // A later encode to the same path replaces the entry; comparing pointers keeps the earlier one
    // from removing the newer callback.
    if (registered && m_progress.value(m4aPath) == registered)
        m_progress.remove(m4aPath);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> NativeM4Bridge::decodeToWav16k(QString sourcePath, QString wavPath)
{
    Json arguments = Json::object();
    arguments["sourcePath"] = json::toStd(sourcePath);
    arguments["wavPath"] = json::toStd(wavPath);
    auto call = invokeMethod(QStringLiteral("decodeToWav16k"), std::move(arguments));
    co_await call;
}

QCoro::Task<std::optional<qint64>> NativeM4Bridge::audioDurationSeconds(QString path)
{
    Json arguments = Json::object();
    arguments["path"] = json::toStd(path);
    auto call = invokeMethod(QStringLiteral("audioDurationSeconds"), std::move(arguments));
    const Json answer = co_await call;
    if (!answer.is_number())
        co_return std::nullopt;
    const double seconds = answer.get<double>();
    // Infinity and NaN have no integer value, so they must be ruled out before the cast. Fractions
    // round up: 61.2 seconds gives 62.
    if (!std::isfinite(seconds))
        co_return std::nullopt;
    co_return qint64(std::ceil(seconds));
}

QCoro::Task<> NativeM4Bridge::openAppSettings()
{
    auto call = invokeMethod(QStringLiteral("openAppSettings"), Json());
    co_await call;
}

void NativeM4Bridge::handleIncomingCall(const QString &method, const Json &arguments)
{
    if (method != QLatin1String("codecProgress") || !arguments.is_object())
        return;
    const auto target = arguments.find("target");
    const auto fraction = arguments.find("fraction");
    if (target == arguments.end() || !target->is_string() || fraction == arguments.end() || !fraction->is_number())
        return;
    // The local shared_ptr keeps the callback alive while it runs, even if its entry is removed
    // meanwhile. Reports for an unregistered path are ignored.
    const std::shared_ptr<Progress> callback = m_progress.value(json::string(*target));
    if (!callback)
        return;
    // NaN needs its own case because std::clamp would let it through; 1.2 becomes 1.0.
    const double value = fraction->get<double>();
    (*callback)(std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0));
}

QCoro::Task<Json> DesktopM4Bridge::invokeMethod(QString, Json)
{
    throw NativeChannelException(QStringLiteral("No handler for ") + channel);
    // Never reached, but co_return makes this a coroutine, so the exception surfaces when the task
    // is awaited, not at the call.
    co_return Json();
}

} // namespace norvash
