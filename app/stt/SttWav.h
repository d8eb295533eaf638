#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

class NativeM4Bridge;

// A file-system operation on a speech sidecar or a derived audio file failed.
class SttFileException : public Exception {
public:
    using Exception::Exception;
};

// The speech sidecar of a recording: the recording path without its
// extension, plus ".stt.wav". "/" and "\" both separate folders.
QString sttWavPathFor(const QString &recordingPath);

// Sample bytes of a speech sidecar: its length minus the 44 header bytes,
// rounded down to even; 0 below 44 bytes. Throws SttFileException when the
// file is missing or unreadable.
qint64 wavDataBytes(const QString &path);

// Rewrites the 44-byte header of a speech sidecar to match its length (after
// an interrupted capture) and gives the data size. A file shorter than 44
// bytes is left as it is and gives 0; a missing file comes into being empty.
// Throws SttFileException when the file cannot be opened, measured or written.
qint64 repairWav(const QString &path);

// The canonical header of a 16 kHz mono 16-bit PCM WAV with that many sample
// bytes.
QByteArray _header(quint32 dataBytes);

// Where `_writeAtomically` writes first: ".part" before the extension of the
// target ("rec.m4a" → "rec.part.m4a"), or appended when it has none.
QString _partialPath(const QString &targetPath);

// Runs `writer` on a temporary path beside the target and renames the result
// onto the target, so the target is never left half-written. The temporary
// file is created first, exclusively and readable by the owner only, since it
// holds a pupil's voice; a stale one is deleted before. On any failure the
// temporary file is removed and the failure passed on.
using AtomicFileWriter = std::function<QCoro::Task<>(QString partialPath)>;
QCoro::Task<> _writeAtomically(QString targetPath, AtomicFileWriter writer);

// Encodes a WAV file to M4A (AAC) through the native codec, atomically.
QCoro::Task<> sttEncodeAacFile(NativeM4Bridge &bridge, QString wavPath, QString m4aPath,
                               std::function<void(double fraction)> progress = {});

} // namespace norvash
