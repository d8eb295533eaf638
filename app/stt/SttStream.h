#pragma once

#include "stt/SttTranscript.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace norvash {

// A running on-device transcription: WAV files go in, progress comes out as
// milliseconds of audio processed (late listeners miss earlier values), and
// `finish` gives the transcript.
class SttStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Queues a 16 kHz mono PCM16 WAV file; ignored once input is closed.
    virtual void addWavFile(const QString &path) = 0;
    // Closes input (once) and gives the transcript; every call gives the same
    // result.
    virtual QCoro::Task<SttTranscript> finish() = 0;
    // Fails the result with "stt cancelled" at once; the worker stops at its
    // next check.
    virtual void cancel() = 0;

Q_SIGNALS:
    void processedMs(qint64 ms);
};

} // namespace norvash
