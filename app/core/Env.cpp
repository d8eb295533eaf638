#include "core/Env.h"

namespace norvash {

QString Env::apiBaseUrl()
{
    return QStringLiteral(NORVASH_API_BASE_URL);
}

} // namespace norvash
