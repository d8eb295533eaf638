#pragma once
// Scripted changes of the service's catalogue answer.
#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include <functional>

namespace norvash::test {

// Wraps the service's "/catalog/config" route so that its taxonomy, wherever
// the answer holds one, lacks the list under `key` ("domains",
// "competencies").
inline void dropCatalogueTaxonomyList(fake::FakeService &service, const char *key)
{
    const fake::FakeHandler real = service.handler("GET", QStringLiteral("/catalog/config"));
    service.on("GET", QStringLiteral("/catalog/config"), [real, key](const fake::FakeRequest &request) {
        fake::FakeResponse response = real(request);
        Json body = Json::parse(response.body.toStdString());
        const std::function<void(Json &)> strip = [&strip, key](Json &value) {
            if (!value.is_object())
                return;
            if (value.contains("taxonomy") && value["taxonomy"].is_object())
                value["taxonomy"].erase(key);
            for (auto &[name, member] : value.items())
                strip(member);
        };
        strip(body);
        response.body = QByteArray::fromStdString(body.dump());
        return response;
    });
}

} // namespace norvash::test
