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
    // 0x80 and 0xFF belong to no character of the code page (lead bytes run
    // from 0x81 to 0xFE, trail bytes never reach 0xFF), yet both system
    // tables map them to stand-in characters instead of failing.
    if (bytes.contains('\x80') || bytes.contains('\xFF'))
        return std::nullopt;
    std::optional<QString> text = LegacyKoreanDecoder::system().decode(bytes);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace norvash
