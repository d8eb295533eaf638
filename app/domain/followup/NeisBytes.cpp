/*
 * Sums a caller-supplied weight per code point in a single pass and keeps no state between calls.
 */
#include "domain/followup/NeisBytes.h"


namespace norvash {

qint64 neisBytes(QStringView text, qint64 hangul, qint64 nonAscii, qint64 ascii, qint64 newline)
{
    qint64 total = 0;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        char32_t codePoint = text[i].unicode();
        qsizetype width = 1;
        // A high surrogate without its partner stays one unit wide and, being above U+007F, takes
        // the nonAscii weight.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        i += width;
        if (codePoint == U'\r') {
            total += newline;
            // Skips the LF of a CR LF pair: "가\r\nA" with weights 3, 3, 1, 2 gives 3 + 2 + 1 = 6.
            if (i < size && text[i] == u'\n')
                ++i;
        } else if (codePoint == U'\n') {
            total += newline;
        } else if ((codePoint >= 0xAC00 && codePoint <= 0xD7A3) || (codePoint >= 0x3131 && codePoint <= 0x318E)) {
            total += hangul;
        } else if (codePoint > 0x7F) {
            total += nonAscii;
        } else {
            total += ascii;
        }
    }
    return total;
}

} // namespace norvash
