/*
 * Collects what a counselling PDF needs from the signed-in scope, then hands it with one record to
 * the PDF service to form the export.
 */
#include "desktop/records/CounselPdfAccount.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "services/DesktopPdfService.h"

namespace norvash {

CounselPdfAccount CounselPdfAccount::of(const SessionCoordinator *coordinator)
{
    CounselPdfAccount account;
    if (!coordinator || !coordinator->scope())
        return account;
    const AccountScope &scope = *coordinator->scope();
    account.profile = scope.profile();
    // Without a cached catalogue both switches stay off, while the profile and the database are
    // still filled in.
    if (const std::optional<CatalogConfig> &catalog = scope.catalogConfig()) {
        account.recordNoEnabled = catalog->features.isOn(QStringLiteral("record_no"));
        account.sealEnabled = catalog->features.isOn(QStringLiteral("seal"));
    }
    account.database = scope.sharedDatabase();
    return account;
}

PdfExportDto CounselPdfAccount::exportOf(const CounselRecord &record, const QString &className) const
{
    // The service takes a list of records, hence the list of one.
    return DesktopPdfService::exportDto({record}, profile, className, recordNoEnabled, sealEnabled);
}

} // namespace norvash
