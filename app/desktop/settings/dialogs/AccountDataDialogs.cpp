/*
 * Runs two flows of the settings page: saving the account's data as an archive, and deleting the
 * account after a password prompt. Both are coroutines that hold the page and the session in
 * QPointers, since either may go away while they wait, and both check them again before use. A
 * failure is caught, kept and reported after the try block, with a message only while the page is
 * still shown. The download's message can start the same flow again, while deletion has to begin
 * anew from its dialog.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "account/repositories/DataArchiveExporter.h"
#include "account/repositories/ExportFiles.h"
#include "account/session/SessionCoordinator.h"
#include "api/MutationErrors.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

using namespace settings_dialogs;

namespace {

void showSavedSnack(QWidget *page, const QString &path)
{
    // Without a host for the page there is nowhere to show the message, and the saved file stays
    // as it is.
    SnackBarHost *host = SnackBarHost::of(page);
    if (!host)
        return;
    host->clearAll();
    SnackRequest request;
    request.message = QFileInfo(path).fileName() + QStringLiteral(" 파일로 저장했어요.");
    request.actionLabel = QStringLiteral("폴더 열기");
    // onRetry is the callback behind the action label, so here it opens the folder and repeats
    // nothing. It holds its own copy of the path because it runs long after this function has
    // returned.
    request.onRetry = [path] { launchDetached(revealFileInFolder(path), QStringLiteral("reveal saved data archive")); };
    request.origin = page;
    host->enqueue(std::move(request));
}

} // namespace

// Ends quietly without a session, an open account or a database. `clock` is held by reference
// across the waits and again by the retry, so it must outlive both this coroutine and the message.
QCoro::Task<> downloadAccountData(QWidget *page, SessionCoordinator *session, Clock &clock)
{
    QPointer<QWidget> pageGuard(page);
    QPointer<SessionCoordinator> sessionGuard(session);
    if (!session || !session->scope())
        co_return;
    // Shared ownership keeps the database alive while the archive is built, even if the account is
    // closed meanwhile.
    const std::shared_ptr<AppDatabase> database = session->scope()->sharedDatabase();
    if (!database)
        co_return;
    // The name carries the local day, not the UTC one: at 20:00 UTC it is already the next day in
    // Seoul.
    const QString fileName = dataArchiveFileName(clock.now().toLocalTime().date());
    std::exception_ptr failure;
    try {
        auto build = DataArchiveExporter::build(*database, clock);
        const QByteArray bytes = co_await std::move(build);
        // The archive is ready before the save dialog opens.
        auto save = saveWithUserSelectedPath(bytes, QStringLiteral("application/zip"), fileName);
        // No path means that no file was chosen, and the flow then ends without a message.
        const std::optional<QString> path = co_await std::move(save);
        if (path && pageShown(pageGuard))
            showSavedSnack(pageGuard, *path);
    } catch (...) {
        // Building and saving share this handler, so a failure in either is logged and reported in
        // the same way below.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Logged before the page is checked, so the failure is recorded even when nobody is left to
    // see the message.
    logHandledError(QStringLiteral("Desktop data export"), failure, QString());
    if (!pageShown(pageGuard))
        co_return;
    Clock *clockRef = &clock;
    showErrorSnack(pageGuard, QStringLiteral("데이터를 내보내지 못했어요. 다시 시도해 주세요."),
                   [pageGuard, sessionGuard, clockRef] {
                       // The retry starts from the top with a freshly built archive. If the
                       // session is gone by then, the new run ends at its first check.
                       launchDetached(downloadAccountData(pageGuard, sessionGuard, *clockRef),
                                      QStringLiteral("data download retry"));
                   });
}

// Asks for the password in a dialog and deletes the account only when one comes back. Cancelling,
// losing the page or losing the session while the dialog is open ends it without a request.
QCoro::Task<> requestAccountDeletion(QWidget *page, SessionCoordinator *session)
{
    QPointer<QWidget> pageGuard(page);
    QPointer<SessionCoordinator> sessionGuard(session);
    if (!session)
        co_return;
    // Worked out before the dialog opens, so the notice keeps one period while it is shown.
    // Without an open account the grace days come from an empty configuration.
    const QString period = accountDeletionPeriodText(
        accountDeletionGraceDays(session->scope() ? session->scope()->appConfig() : std::optional<AppConfig>()));

    DModalOptions options;
    options.size = DModalSize::large;
    options.showClose = false;
    options.barrierDismissible = false;
    // Must match the object name given to the line edit below, not that of the field around it.
    options.initialFocus = QStringLiteral("account-deletion-password-input");
    auto dialog = showDModal<QString>(page, QStringLiteral("계정을 지울까요?"), [page, period](ModalOverlay &overlay) {
        QPointer<ModalOverlay> d(&overlay);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("account-deletion-body"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *notice = new KoreanWordText(accountDeletionNotice(period), TextRole::body, body);
        notice->setObjectName(QStringLiteral("account-deletion-notice"));
        column->addWidget(notice);
        column->addSpacing(12);
        auto *keep = new KoreanWordText(QStringLiteral("필요한 자료는 먼저 PDF나 데이터 내려받기로 보관해 주세요."),
                                        TextRole::body, body);
        keep->setWeightOverride(600);
        column->addWidget(keep);
        column->addSpacing(12);
        auto *support = new KoreanWordText(QStringLiteral("고객센터: ") + settingsSupportEmail(), TextRole::body, body);
        support->setObjectName(QStringLiteral("account-deletion-support"));
        column->addWidget(support);
        column->addSpacing(18);

        // The field's callback is created before the delete button exists, so both share this
        // cell, which is filled once the button is made. Its QPointer turns null when the button
        // is destroyed.
        auto deleteAction = std::make_shared<QPointer<QWidget>>();
        // Enter in the field and the delete button both come here, so the check also covers Enter,
        // which the disabled button does not stop. Three spaces are refused, while " ab " is
        // passed on with its spaces. The result must be a QString, the type showDModal was asked
        // for.
        auto submit = [d](const QString &typed) {
            // The password goes exactly as typed; only its emptiness is judged trimmed.
            if (d && !text::trim(typed).isEmpty())
                d->pop(std::any(typed));
        };
        DsTextFieldOptions fieldOptions;
        fieldOptions.objectName = QStringLiteral("account-deletion-password");
        fieldOptions.autofocus = true;
        fieldOptions.obscure = true;
        fieldOptions.onChanged = [deleteAction](const QString &typed) {
            setActionEnabled(*deleteAction, !text::trim(typed).isEmpty());
        };
        fieldOptions.onSubmitted = submit;
        auto *field = new DsTextField(QStringLiteral("비밀번호"), QString(), fieldOptions, body);
        field->setObjectName(QStringLiteral("account-deletion-password"));
        QPointer<DsTextField> fieldGuard(field);
        if (QLineEdit *line = field->lineEdit()) {
            line->setObjectName(QStringLiteral("account-deletion-password-input"));
            // Appended so that the field's own style stays in force; 8226 is U+2022, the bullet
            // shown for each typed character.
            line->setStyleSheet(line->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
        }
        column->addWidget(field);

        DModalParts parts;
        parts.body = body;
        // Closes without a value, which reaches the code after the dialog as no password.
        QWidget *cancel = dAssistiveButton(page, QStringLiteral("취소"), true, [d] {
            if (d)
                d->pop();
        });
        nameAction(cancel, QStringLiteral("account-deletion-cancel"));
        QWidget *confirm = dDestructiveButton(QStringLiteral("계정 삭제"), [fieldGuard, submit] {
            if (fieldGuard)
                submit(fieldGuard->text());
        });
        nameAction(confirm, QStringLiteral("account-deletion-confirm"));
        // The field starts empty and onChanged runs only on a change, so the starting state has to
        // be set here.
        setActionEnabled(confirm, false);
        *deleteAction = confirm;
        parts.actions = {cancel, confirm};
        return parts;
    }, options);
    const std::optional<QString> password = co_await std::move(dialog);
    // The dialog may stay open for long, so page and session are checked again before anything is
    // sent.
    if (!password || !pageShown(pageGuard) || !sessionGuard)
        co_return;

    std::exception_ptr failure;
    try {
        auto deletion = sessionGuard->deleteAccount(*password);
        co_await std::move(deletion);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success needs no word here: the root gate shows the sign-in page with
    // the coordinator's notice.
    if (!failure || !pageShown(pageGuard))
        co_return;
    // No retry is offered, unlike for the download: the password is not kept beyond this call and
    // has to be typed again.
    showErrorSnack(pageGuard, accountDeletionErrorMessage(failure));
}

} // namespace norvash
