#pragma once

#include "account/store/DemoStoreViews.h"
#include "api/AuthModels.h"
#include "services/pdf/PdfExportDto.h"

#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;
class SessionCoordinator;

// What a counselling-log PDF of the desktop takes from the signed-in account:
// the teacher's profile, the record-number and seal switches of the cached
// catalogue and the account database. Without a scope: nothing, switches off.
struct CounselPdfAccount {
    std::optional<MeProfile> profile;
    bool recordNoEnabled = false;
    bool sealEnabled = false;
    std::shared_ptr<AppDatabase> database;

    static CounselPdfAccount of(const SessionCoordinator *coordinator);

    // The export of the one record under the store's full class label.
    PdfExportDto exportOf(const CounselRecord &record, const QString &className) const;
};

} // namespace norvash
