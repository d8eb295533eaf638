/*
 * Builds the widgets and dialogs that the record-slot screens share, and loads the settings and
 * catalogue those screens start from. A form dialog is held together by one FormSaveController:
 * the form in the body reports to it, and the save button reads its state and starts its save. The
 * button never closes the dialog; the body does that by popping it with true, which becomes the
 * result of the awaiting coroutine. The widget builders here return parentless widgets, so the
 * caller has to place them in a layout or parent that will own them.
 */
#include "desktop/recordslots/RecordSlotShared.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "desktop/shell/DesktopSidebar.h"
#include "shared/recordslots/FormSaveController.h"
#include "shared/recordslots/RecordSettingsForm.h"
#include "shared/recordslots/RecordSettingsFormController.h"
#include "ui/CircularSpinner.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <any>

namespace norvash {

namespace {

// The space a dialog body leaves for the dialog's frame in the window.
constexpr int recordSlotDialogChrome = 190;
// Also the lower bound given to std::clamp, so a `highest` passed to recordSlotDialogHeight must
// not be below it.
constexpr int recordSlotDialogLowest = 420;
constexpr int recordSlotSettingsHighest = 700;

} // namespace

QCoro::Task<RecordSlotClassSetup> fetchRecordSettingsAndCatalog(ApiClient &client, QString classId)
{
    auto settingsRequest = client.fetchRecordSettings(classId);
    auto catalogRequest = client.fetchRecordSlotCatalog(classId);
    RecordSlotClassSetup setup;
    // Holds a settings failure until the catalogue has been awaited too, since rethrowing at once
    // would leave that request unawaited.
    std::exception_ptr failure;
    try {
        setup.settings = co_await std::move(settingsRequest);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        setup.catalog = co_await std::move(catalogRequest);
    } catch (...) {
        // When both fail, the settings failure is the one reported, even if the catalogue's
        // happened earlier.
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return setup;
}

QPushButton *recordSlotButton(const QString &label, const QString &name, const QString &kind)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setProperty("dKind", kind);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

QIcon recordSlotSettingsIcon()
{
    // 36 device pixels at ratio 2 make an 18 by 18 logical canvas, the icon size recordSlotButton
    // sets; the 16-unit drawing at (1, 1) leaves a one-unit margin all round.
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSidebarIcon(painter, SidebarIcon::sliders, QRectF(1, 1, 16, 16), QColor::fromRgba(tokens::strongSecondary));
    return QIcon(pixmap);
}

QWidget *recordSlotControllerButton(FormSaveController &controller, const QString &label, const QString &busyLabel,
                                    const QString &name)
{
    // The click handler and the updater both outlive this call, so they check a QPointer in case
    // the controller goes before the button.
    QPointer<FormSaveController> bound(&controller);
    QWidget *wrapped = dFilledButton(label, [bound] {
        // Tested again at the click, so a press that arrives while a save runs cannot start a
        // second one.
        if (bound && bound->canSave() && !bound->saving())
            launchDetached(bound->save(), QStringLiteral("record slots dialog save"));
    });
    auto *pressable = qobject_cast<DPressable *>(wrapped);
    auto *button = pressable ? qobject_cast<QPushButton *>(pressable->child()) : nullptr;
    // Without a push button inside the wrapper there is nothing to name or update, but the click
    // check above still applies.
    if (!button)
        return wrapped;
    button->setObjectName(name);
    // The raw widget pointers rely on the connection below having `button` as its context: Qt
    // drops the connection when the button is destroyed.
    const auto follow = [bound, pressable, button, label, busyLabel] {
        if (!bound)
            return;
        const bool enabled = bound->canSave() && !bound->saving();
        button->setEnabled(enabled);
        pressable->setPressEnabled(enabled);
        // The label follows saving alone: a form that cannot save yet gets a disabled button that
        // still reads `label`.
        button->setText(bound->saving() ? busyLabel : label);
    };
    QObject::connect(&controller, &FormSaveController::changed, button, follow);
    // The signal only tells of later changes, so the starting state is applied by hand.
    follow();
    return wrapped;
}

QWidget *recordSlotLoadingView(const QString &name, int margin)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, margin, 0, margin);
    column->addWidget(new CircularSpinner(24, 2.5, QColor::fromRgba(tokens::muted)), 0, Qt::AlignHCenter);
    // Takes the spare height, keeping the spinner near the top instead of centred.
    column->addStretch(1);
    return box;
}

QWidget *recordSlotFailedView(const QString &prefix, const QString &message, int margin, std::function<void()> retry)
{
    auto *box = new QWidget;
    box->setObjectName(prefix + QStringLiteral("-failed"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(20, margin, 20, margin);
    column->setSpacing(12);
    auto *text = new KoreanWordText(message, TextRole::body);
    text->setObjectName(prefix + QStringLiteral("-error"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    QPushButton *again =
        recordSlotButton(QStringLiteral("다시 불러오기"), prefix + QStringLiteral("-retry"), QStringLiteral("outlined"));
    // An empty `retry` leaves a button that does nothing, where calling it would throw
    // std::bad_function_call.
    QObject::connect(again, &QPushButton::clicked, again, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    column->addWidget(new DPressable(again, 0.97), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QWidget *recordSettingsSetupForm(ApiClient &client, const QString &classId, const RecordSettingsDto &settings,
                                 std::function<void()> onSaved)
{
    // With no outside controller the form needs its own save button. The saved settings are not
    // handed to `onSaved`, so a screen that wants them must obtain them itself.
    return new RecordSettingsForm(
        client, classId, settings,
        [onSaved = std::move(onSaved)](const RecordSettingsDto &) {
            if (onSaved)
                onSaved();
        },
        RecordSettingsForm::Options{.showTitle = true, .controller = nullptr, .showSaveButton = true, .scrollable = true});
}

int recordSlotDialogHeight(const QWidget *context, int highest)
{
    // With `highest` at 700, a window 800 high gives 610, one of 500 gives 420 (not 310), and one
    // of 1000 gives 700 (not 810).
    return std::clamp(context->window()->height() - recordSlotDialogChrome, recordSlotDialogLowest, highest);
}

QCoro::Task<bool> showRecordSlotFormDialog(QWidget *context, QString title, std::optional<QString> subtitle,
                                           FormSaveController &controller,
                                           std::function<QWidget *(ModalOverlay &dialog)> body, QString saveLabel,
                                           QString saveName)
{
    // The controller is borrowed, so the caller must keep it alive until this task ends.
    FormSaveController *bound = &controller;
    DModalOptions options;
    options.size = DModalSize::xlarge;
    options.showClose = false;
    options.subtitle = std::move(subtitle);
    auto shown = showDModal<bool>(
        context, std::move(title),
        [context, body, bound, saveLabel, saveName](ModalOverlay &dialog) {
            DModalParts parts;
            parts.body = body(dialog);
            parts.actions = {dAssistiveButton(context, QStringLiteral("취소")),
                             recordSlotControllerButton(*bound, saveLabel, QStringLiteral("저장 중"), saveName)};
            return parts;
        },
        options);
    const std::optional<bool> saved = co_await std::move(shown);
    // A dialog that ends without a value counts as not saved.
    co_return saved.value_or(false);
}

QCoro::Task<bool> showRecordSettingsDialog(QWidget *context, QPointer<ApiClient> client, QString classId,
                                           RecordSettingsDto settings, QString saveName)
{
    // Lives in the coroutine frame, which lasts until the dialog has been awaited below.
    RecordSettingsFormController controller;
    RecordSettingsFormController *bound = &controller;
    // Measured once before the dialog opens, so resizing the window later does not change the
    // form's height.
    const int height = recordSlotDialogHeight(context, recordSlotSettingsHighest);
    auto showing = showRecordSlotFormDialog(
        context, QStringLiteral("반 설정"), std::nullopt, controller,
        [client, classId, settings, bound, height](ModalOverlay &dialog) -> QWidget * {
            // The save may finish after the dialog has gone; the pop is then skipped.
            QPointer<ModalOverlay> overlay(&dialog);
            auto *form = new RecordSettingsForm(
                *client, classId, settings,
                [overlay](const RecordSettingsDto &) {
                    if (overlay)
                        overlay->pop(std::any(true));
                },
                RecordSettingsForm::Options{
                    .showTitle = false, .controller = bound, .showSaveButton = false, .scrollable = true});
            form->setFixedHeight(height);
            return form;
        },
        QStringLiteral("저장"), std::move(saveName));
    const bool saved = co_await std::move(showing);
    co_return saved;
}

} // namespace norvash
