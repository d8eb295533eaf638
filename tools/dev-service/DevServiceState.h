#pragma once

#include "fakeservice/FakeService.h"

namespace norvash::fake {

// The local development service: the fake service with an in-memory state, so
// that the program can be used on this machine without the real service.
class DevServiceState final {
public:
    explicit DevServiceState(FakeService &service);

private:
    void installRoutes();

    FakeService &m_service;
};

} // namespace norvash::fake
