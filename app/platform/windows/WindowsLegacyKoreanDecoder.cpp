/*
 * Turns code page 949 bytes into a QString with two conversion calls: the first measures, the
 * second writes into a string of that size. A failed conversion gives no value, while empty input
 * gives an empty string.
 */
#include "platform/windows/WindowsLegacyKoreanDecoder.h"

#ifdef Q_OS_WIN

#include <qt_windows.h>

#include <limits>

namespace norvash {

std::optional<QString> WindowsLegacyKoreanDecoder::decode(const QByteArray &bytes) const
{
    constexpr UINT koreanCodePage = 949;
    // MultiByteToWideChar rejects a zero length, which would make empty input look undecodable.
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    const int inputLength = int(bytes.size());
    const int needed = MultiByteToWideChar(koreanCodePage, MB_ERR_INVALID_CHARS, bytes.constData(), inputLength,
                                           nullptr, 0);
    if (needed <= 0)
        return std::nullopt;
    QString text(needed, Qt::Uninitialized);
    const int written = MultiByteToWideChar(koreanCodePage, MB_ERR_INVALID_CHARS, bytes.constData(), inputLength,
                                            reinterpret_cast<wchar_t *>(text.data()), needed);
    if (written <= 0)
        return std::nullopt;
    text.truncate(written);
    return text;
}

} // namespace norvash

#endif
