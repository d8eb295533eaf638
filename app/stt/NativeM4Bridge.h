#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

// A call on a native channel failed, or no native handler answered it.
class NativeChannelException : public Exception {
public:
    using Exception::Exception;
};

// The native audio codec reached over the channel "kr.norvash/m4": AAC
// encoding with progress, and decoding any audio file to the 16 kHz mono
// 16-bit WAV that the on-device engine reads.
class NativeM4Bridge {
public:
    using Progress = std::function<void(double fraction)>;

    static const QString channel;

    virtual ~NativeM4Bridge() = default;

    // Calls "encodeAac" with "wavPath", "m4aPath" and "progress" (whether a
    // callback is given); while it runs, "codecProgress" calls for this M4A
    // path reach the callback with their fraction held between 0 and 1.
    QCoro::Task<> encodeAac(QString wavPath, QString m4aPath, Progress progress = {});
    // Calls "decodeToWav16k" with "sourcePath" and "wavPath".
    QCoro::Task<> decodeToWav16k(QString sourcePath, QString wavPath);
    // Calls "audioDurationSeconds" with "path": the native number of seconds
    // rounded up to a whole number; none when the native side answers none
    // (or anything but a number).
    QCoro::Task<std::optional<qint64>> audioDurationSeconds(QString path);
    // Calls "openAppSettings": the phone shows the program's system settings.
    QCoro::Task<> openAppSettings();

    // A call from the native side ("codecProgress" with "target" and
    // "fraction"); other calls are ignored.
    void handleIncomingCall(const QString &method, const Json &arguments);

protected:
    // Sends one method call on the channel; throws NativeChannelException when
    // the native side fails it or does not handle it.
    virtual QCoro::Task<Json> invokeMethod(QString method, Json arguments) = 0;

private:
    // Progress callbacks of running encodings by target path; shared so that
    // a callback removed mid-call is not destroyed while it runs.
    QHash<QString, std::shared_ptr<Progress>> m_progress;
};

// The desktop host registers no handler on "kr.norvash/m4": every call fails
// with "No handler for kr.norvash/m4".
class DesktopM4Bridge final : public NativeM4Bridge {
protected:
    QCoro::Task<Json> invokeMethod(QString method, Json arguments) override;
};

} // namespace norvash
