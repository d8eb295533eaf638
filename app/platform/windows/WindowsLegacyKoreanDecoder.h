#pragma once

#include "platform/LegacyKoreanDecoder.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace norvash {

// Code page 949 through MultiByteToWideChar with MB_ERR_INVALID_CHARS, so an
// undefined sequence fails the call instead of becoming a default character.
class WindowsLegacyKoreanDecoder final : public LegacyKoreanDecoder {
public:
    std::optional<QString> decode(const QByteArray &bytes) const override;
};

} // namespace norvash

#endif
