#pragma once
// One account of the development service for the schedule import tests: its
// first device holds a class "2" of grade 3 in 2026 with the given students,
// pushed to the service.
#include "account/DevServiceDevice.h"

#include <memory>

namespace norvash::test {

struct ScheduleImportAccount {
    // Signs up, opens device A and gives it the students; returns their ids.
    QStringList signUpWithStudents(std::initializer_list<const char *> names)
    {
        device = std::make_unique<DevServiceDevice>(QStringLiteral("device-A"), dev.service.baseUrl(), dev.clock);
        userId = dev.signUp(*device).id;
        device->open(userId);
        const QString classId =
            device->put("classes", {{"academic_year", 2026}, {"grade", 3}, {"name", QStringLiteral("2")}});
        QStringList ids;
        for (const char *name : names)
            ids.append(device->put("students", {{"class_id", classId}, {"name", QString::fromUtf8(name)}}));
        device->sync();
        return ids;
    }

    // Another device of the account, signed in and open.
    std::unique_ptr<DevServiceDevice> secondDevice()
    {
        auto other = std::make_unique<DevServiceDevice>(QStringLiteral("device-B"), dev.service.baseUrl(), dev.clock);
        runCoro(other->client->login(QString::fromLatin1(dev.kEmail), QString::fromLatin1(dev.kPassword)));
        other->open(userId);
        return other;
    }

    DevServiceHarness dev;
    std::unique_ptr<DevServiceDevice> device;
    QString userId;
};

} // namespace norvash::test
