#include "platform/LegacyKoreanDecoder.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/windows/WindowsLegacyKoreanDecoder.h"
#else
#include "platform/linux/IcuLegacyKoreanDecoder.h"
#endif

namespace norvash {

const LegacyKoreanDecoder &LegacyKoreanDecoder::system()
{
#ifdef Q_OS_WIN
    static const WindowsLegacyKoreanDecoder decoder;
#else
    static const IcuLegacyKoreanDecoder decoder;
#endif
    return decoder;
}

std::optional<QString> decodeWindowsKoreanText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    std::optional<QString> text = LegacyKoreanDecoder::system().decode(bytes);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace norvash
