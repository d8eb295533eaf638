#pragma once

#include "platform/LegacyKoreanDecoder.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

namespace norvash {

// Code page 949 through Qt's ICU-backed decoder. ICU's "windows-949" table is
// the one Windows itself uses (unified Hangul code included); the ICU alias
// "CP949" names IBM's different table and must not be used.
class IcuLegacyKoreanDecoder final : public LegacyKoreanDecoder {
public:
    std::optional<QString> decode(const QByteArray &bytes) const override;
};

} // namespace norvash

#endif
