/*
 * Gives custom-drawn widgets a role, state and press action for assistive tools.
 * setKitAccessible() stores the description in a dynamic property on the widget, and a factory
 * registered with Qt builds an interface for widgets that carry it. The interface reads the
 * property anew on each query, so later updates need no new interface.
 */
#include "ui/KitAccessibility.h"

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QVariant>
#include <QWidget>

namespace norvash {

namespace {

const char *infoProperty = "norvashAccessible";

class KitAccessibleWidget final : public QAccessibleWidget {
public:
    KitAccessibleWidget(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    KitAccessibleInfo info() const
    {
        const QVariant value = widget()->property(infoProperty);
        KitAccessibleInfo result;
        if (!value.isValid())
            return result;
        // The order must match the list written in setKitAccessible(): role, press, checkable,
        // checked, disabled.
        const QVariantList list = value.toList();
        result.role = static_cast<QAccessible::Role>(list.value(0).toInt());
        result.pressAction = list.value(1).toBool();
        result.checkable = list.value(2).toBool();
        result.checked = list.value(3).toBool();
        result.reportDisabled = list.value(4).toBool();
        return result;
    }

    QAccessible::Role role() const override { return info().role; }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const KitAccessibleInfo current = info();
        // Replaces the base class's answer, so a disabled widget is announced as such only when
        // reportDisabled asks for it.
        state.disabled = current.reportDisabled;
        state.checkable = current.checkable;
        state.checked = current.checkable && current.checked;
        return state;
    }

    QStringList actionNames() const override
    {
        if (info().pressAction)
            return {pressAction()};
        return {};
    }

    void doAction(const QString &actionName) override
    {
        // Called by name, so a widget with a press action must declare accessiblePress as a slot
        // or invokable method.
        if (actionName == pressAction() && info().pressAction)
            QMetaObject::invokeMethod(widget(), "accessiblePress");
    }
};

QAccessibleInterface *kitFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    // Null lets Qt go on to its other factories for widgets not described here.
    if (!widget || !widget->property(infoProperty).isValid())
        return nullptr;
    // The role given here is only a filler, since role() answers from the property.
    return new KitAccessibleWidget(widget, QAccessible::Client);
}

} // namespace

void setKitAccessible(QWidget *widget, const KitAccessibleInfo &info)
{
    // A function-local static runs its initializer once, so the factory is registered a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Must be read before the property is written, or it would never be true.
    const bool first = !widget->property(infoProperty).isValid();
    widget->setProperty(infoProperty, QVariantList{static_cast<int>(info.role), info.pressAction, info.checkable,
                                                   info.checked, info.reportDisabled});
    if (first) {
        // An interface made before (a name change announces one) is replaced by ours.
        QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(widget);
        // Qt caches interfaces, so one of another class would keep answering; once it is deleted,
        // the next query goes through kitFactory().
        if (existing && !dynamic_cast<KitAccessibleWidget *>(existing))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

} // namespace norvash
