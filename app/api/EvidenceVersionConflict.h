#pragma once

#include "api/ApiException.h"
#include "api/EvidenceItemDto.h"

namespace norvash {

// An evidence edit met a newer version on the service. `current` is the
// service's item as it stands; the evidence repository stores it and the
// record-slot screen bases its next edit on its version.
class EvidenceVersionConflict : public ApiException {
public:
    explicit EvidenceVersionConflict(EvidenceItemDto current);

    const EvidenceItemDto &current() const noexcept { return m_current; }
    [[noreturn]] void raise() const override { throw *this; }

private:
    EvidenceItemDto m_current;
};

} // namespace norvash
