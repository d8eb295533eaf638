#include "stt/DeviceRecordingTranscriber.h"

#include "stt/NativeM4Bridge.h"
#include "stt/SttWav.h"

namespace norvash {

DeviceRecordingTranscriber::DeviceRecordingTranscriber(std::shared_ptr<NativeM4Bridge> bridge)
    : m_bridge(std::move(bridge))
{
}

QCoro::Task<> DeviceRecordingTranscriber::decodeToWav(QString sourcePath, QString wavPath)
{
    std::shared_ptr<NativeM4Bridge> bridge = m_bridge;
    auto write = _writeAtomically(std::move(wavPath), [bridge, sourcePath](QString partialPath) {
        return bridge->decodeToWav16k(sourcePath, std::move(partialPath));
    });
    co_await write;
}

} // namespace norvash
