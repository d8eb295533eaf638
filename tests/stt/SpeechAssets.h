#pragma once

#include "stt/SttModelManifest.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norvash::test {

// Tiny generated models and espeak-ng speech, made once per test run in a
// temporary folder. `skipReason` is set when a tool the set-up script
// installs is missing on this machine.
struct SpeechAssets {
    QString offlineDir;  // offline transducer, embedding, segmentation, silero_vad.onnx
    QString onlineDir;   // online LSTM transducer, silero_vad.onnx
    QString speechWav;   // two Korean sentences 2 s apart, 16 kHz mono PCM16
    QString skipReason;

    static const SpeechAssets &get();
};

// Every file of a folder listed as a manifest would list it.
QList<SttModelFile> manifestFilesOf(const QString &folder);

// Stand-ins for fake engines, which never read them: a small file under every
// name a worker may open ("silero_vad.onnx", "campplus.onnx",
// "seg.int8.onnx", "encoder.onnx", "decoder.onnx", "joiner.onnx",
// "tokens.txt", "bpe.vocab"), listed as a manifest would list them.
QList<SttModelFile> standInModelFiles(const QString &folder);

// Installs the generated offline models as the model store expects them under
// `root` ("installed.json", and "<version>/" with the files and their
// "manifest.json"); gives the version folder.
QString installSpeechModels(const QString &root, const QString &version,
                            const QString &modelingUnit = QStringLiteral("cjkchar"));

// The samples of a 16 kHz PCM16 WAV file.
std::vector<float> wavSamples(const QString &path);

} // namespace norvash::test
