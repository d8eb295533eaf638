#include "desktop/recordslots/RecordSlotShared.h"

#include "api/ApiClient.h"
#include "core/Async.h"
#include "desktop/shell/DesktopSidebar.h"
#include "shared/recordslots/FormSaveController.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/Tokens.h"

#include <QPainter>
#include <QPushButton>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

namespace norvash {

QCoro::Task<RecordSlotClassSetup> fetchRecordSettingsAndCatalog(ApiClient &client, QString classId)
{
    auto settingsRequest = client.fetchRecordSettings(classId);
    auto catalogRequest = client.fetchRecordSlotCatalog(classId);
    RecordSlotClassSetup setup;
    std::exception_ptr failure;
    try {
        setup.settings = co_await std::move(settingsRequest);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        setup.catalog = co_await std::move(catalogRequest);
    } catch (...) {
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
    QPointer<FormSaveController> bound(&controller);
    QWidget *wrapped = dFilledButton(label, [bound] {
        if (bound && bound->canSave() && !bound->saving())
            launchDetached(bound->save(), QStringLiteral("record slots dialog save"));
    });
    auto *pressable = qobject_cast<DPressable *>(wrapped);
    auto *button = pressable ? qobject_cast<QPushButton *>(pressable->child()) : nullptr;
    if (!button)
        return wrapped;
    button->setObjectName(name);
    const auto follow = [bound, pressable, button, label, busyLabel] {
        if (!bound)
            return;
        const bool enabled = bound->canSave() && !bound->saving();
        button->setEnabled(enabled);
        pressable->setPressEnabled(enabled);
        button->setText(bound->saving() ? busyLabel : label);
    };
    QObject::connect(&controller, &FormSaveController::changed, button, follow);
    follow();
    return wrapped;
}

} // namespace norvash
