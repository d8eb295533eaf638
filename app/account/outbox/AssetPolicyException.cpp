/*
 * Pairs each refusal code of the attachment outbox with its Korean sentence, one factory per code,
 * so callers never spell either out. The sentence goes to the Exception base and the code stays in
 * this class.
 */
#include "account/outbox/AssetPolicyException.h"

namespace norvash {

AssetPolicyException::AssetPolicyException(QString code, QString message)
    : Exception(std::move(message))
    , m_code(std::move(code))
{
}

AssetPolicyException AssetPolicyException::configMissing()
{
    return {QStringLiteral("config_missing"),
            QStringLiteral("파일 정책을 불러오지 못했어요. 연결을 확인하고 다시 시도해 주세요.")};
}

AssetPolicyException AssetPolicyException::sourceMissing()
{
    return {QStringLiteral("source_missing"), QStringLiteral("선택한 파일을 읽을 수 없어요.")};
}

AssetPolicyException AssetPolicyException::fileTooLarge(qint64 maxFileMb)
{
    // The limit is printed as given, so it must already be in whole megabytes: 20 yields "파일은
    // 20MB보다 작아야 해요."
    return {QStringLiteral("file_too_large"),
            QStringLiteral("파일은 ") + QString::number(maxFileMb) + QStringLiteral("MB보다 작아야 해요.")};
}

AssetPolicyException AssetPolicyException::conversionFailed()
{
    return {QStringLiteral("conversion_failed"), QStringLiteral("HEIC 사진을 JPEG로 바꾸지 못했어요.")};
}

AssetPolicyException AssetPolicyException::typeNotAllowed()
{
    return {QStringLiteral("type_not_allowed"), QStringLiteral("허용되지 않는 파일 형식이에요.")};
}

} // namespace norvash
