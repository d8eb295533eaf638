/*
 * Saves or prints the PDF of a single counselling entry and tells the teacher how it went. Both
 * coroutines take the account's profile, switches and database from the session behind the context
 * widget, build the export from them and wait for the PDF service. A failure is caught and logged
 * under the caller's label instead of reaching the caller. Messages depend on the asking screen
 * still being there after the wait.
 */
#include "desktop/records/CounselEntryPdf.h"

#include "account/repositories/ExportFiles.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "desktop/records/CoreRecordDetailText.h"
#include "desktop/records/CounselPdfAccount.h"
#include "services/DesktopPdfService.h"
#include "shared/session/SharedSession.h"
#include "ui/SnackBar.h"

namespace norvash {

namespace {

// The context pointer turns null when its widget is destroyed, and it is tested first so that
// stillShown is not called after that. A request without stillShown relies on the widget alone.
bool counselEntryPdfShown(const CounselEntryPdfRequest &request)
{
    return request.context && (!request.stillShown || request.stillShown());
}

} // namespace

QCoro::Task<> saveCounselEntryPdf(CounselEntryPdfRequest request)
{
    std::exception_ptr failure;
    std::optional<QString> saved;
    try {
        const CounselPdfAccount account = CounselPdfAccount::of(SharedSession::of(request.context));
        // The request is a by-value parameter and lives in the coroutine frame, so the entry and
        // the names outlast the caller during the wait.
        auto save = DesktopPdfService::saveSingle(account.exportOf(request.entry, request.className),
                                                  coreRecordDetailPdfName(request.entry), account.database);
        saved = co_await std::move(save);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged before the screen is checked, so a failure is on record even when nobody is left
        // to see the message.
        logHandledError(request.failureLabel, failure, QString());
        if (counselEntryPdfShown(request))
            showErrorSnack(request.context, QStringLiteral("PDF를 저장하지 못했어요. 다시 시도해 주세요."));
        co_return;
    }
    // No path means the teacher cancelled. If the screen went away instead, the file stays saved
    // and just the message is dropped.
    if (!saved || !counselEntryPdfShown(request))
        co_return;
    SnackRequest snack;
    snack.message = QStringLiteral("PDF를 저장했어요.");
    snack.origin = request.context->window();
    // The snack's retry button is borrowed for opening the folder: the label and the callback
    // below replace its usual meaning.
    snack.showRetry = true;
    snack.actionLabel = QStringLiteral("폴더 열기");
    // The path is copied into the callback, which can run long after this coroutine and its locals
    // are gone.
    snack.onRetry = [path = *saved] { launchDetached(revealFileInFolder(path), QStringLiteral("reveal saved PDF")); };
    SnackBarHost::of(request.context)->enqueue(std::move(snack));
}

QCoro::Task<> printCounselEntryPdf(CounselEntryPdfRequest request)
{
    std::exception_ptr failure;
    try {
        const CounselPdfAccount account = CounselPdfAccount::of(SharedSession::of(request.context));
        auto preview = DesktopPdfService::preview(account.exportOf(request.entry, request.className),
                                                  account.database, coreRecordDetailPdfName(request.entry));
        co_await std::move(preview);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    logHandledError(request.failureLabel, failure, QString());
    if (counselEntryPdfShown(request))
        showErrorSnack(request.context, QStringLiteral("인쇄 창을 열지 못했어요. 다시 시도해 주세요."));
}

} // namespace norvash
