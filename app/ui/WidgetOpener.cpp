#include "ui/WidgetOpener.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace norvash {

namespace {

constexpr char kOpenerProperty[] = "_norvashOpener";

// A child of the hosted widget, so it goes with it; the opener may go first.
class _OpenerLink final : public QObject {
public:
    _OpenerLink(QWidget *opener, QObject *parent)
        : QObject(parent)
        , opener(opener)
    {
    }
    QPointer<QWidget> opener;
};

_OpenerLink *_linkAt(const QWidget *widget)
{
    const QVariant link = widget->property(kOpenerProperty);
    if (!link.isValid())
        return nullptr;
    return static_cast<_OpenerLink *>(link.value<QObject *>());
}

} // namespace

void WidgetOpener::set(QWidget *hosted, QWidget *opener)
{
    // A widget inside the hosted one would lead the walk back to it.
    if (!hosted || (opener && (opener == hosted || hosted->isAncestorOf(opener))))
        return;
    if (_OpenerLink *existing = _linkAt(hosted)) {
        existing->opener = opener;
        return;
    }
    auto *link = new _OpenerLink(opener, hosted);
    hosted->setProperty(kOpenerProperty, QVariant::fromValue<QObject *>(link));
}

QWidget *WidgetOpener::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    const _OpenerLink *link = _linkAt(widget);
    return link ? link->opener.data() : nullptr;
}

QWidget *WidgetOpener::above(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (QWidget *opener = of(widget))
        return opener;
    return widget->parentWidget();
}

} // namespace norvash
