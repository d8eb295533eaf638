/*
 * Builds the 409 "version_conflict" error and keeps the service's current item for whoever catches
 * it.
 */
#include "api/EvidenceVersionConflict.h"

namespace norvash {

EvidenceVersionConflict::EvidenceVersionConflict(EvidenceItemDto current)
    : ApiException(QStringLiteral("다른 기기에서 바뀌었어요."), 409, QStringLiteral("version_conflict"))
    , m_current(std::move(current))
{
}

} // namespace norvash
