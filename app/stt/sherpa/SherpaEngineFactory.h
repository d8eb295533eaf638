#pragma once

#include "stt/SttWorkerSetup.h"

namespace norvash {

// The engines of the sherpa-onnx library. Every object it makes is created,
// used and destroyed on the calling (worker) thread. A model the library
// refuses, or a C++ exception thrown through its C interface while loading,
// becomes an Exception naming the model file.
class SherpaEngineFactory final : public SttEngineFactory {
public:
    std::unique_ptr<SpeechDetector> detector(const SttDetectorSettings &settings) override;
    std::unique_ptr<SpeechRecognizer> recognizer(const SttRecognizerSettings &settings) override;
    std::unique_ptr<SpeakerEmbedder> embedder(const SttEmbedderSettings &settings) override;
    std::unique_ptr<SpeakerSegmenter> segmenter(const SttSegmenterSettings &settings) override;
};

} // namespace norvash
