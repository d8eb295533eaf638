#include "platform/linux/IcuLegacyKoreanDecoder.h"

#ifndef Q_OS_WIN

#include <QLoggingCategory>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcLegacyText, "norvash.platform.legacytext")

namespace norvash {

std::optional<QString> IcuLegacyKoreanDecoder::decode(const QByteArray &bytes) const
{
    QStringDecoder decoder("windows-949", QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        qCWarning(lcLegacyText) << "code page 949 is not available in this Qt build";
        return std::nullopt;
    }
    QString text = decoder.decode(bytes);
    // hasError() covers malformed pairs and a lead byte cut off at the end.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace norvash

#endif
