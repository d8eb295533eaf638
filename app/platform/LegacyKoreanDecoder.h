#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace norvash {

// Reads text saved in the Korean Windows code page 949 (Excel's default
// "CSV" on Korean Windows). Strict: a byte sequence the code page does not
// define makes the whole conversion fail instead of turning into U+FFFD, so a
// file in some other encoding is refused rather than read as garbage.
class LegacyKoreanDecoder {
public:
    virtual ~LegacyKoreanDecoder() = default;

    // The decoded text, or none when the bytes are not valid code page 949.
    virtual std::optional<QString> decode(const QByteArray &bytes) const = 0;

    // The implementation of the platform the program runs on.
    static const LegacyKoreanDecoder &system();
};

// Empty bytes give the empty text; bytes 0x80 or 0xFF give none; otherwise the
// system decoder's result, with a failed or empty conversion giving none.
std::optional<QString> decodeWindowsKoreanText(const QByteArray &bytes);

} // namespace norvash
