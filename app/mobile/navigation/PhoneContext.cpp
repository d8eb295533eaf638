#include "mobile/navigation/PhoneContext.h"

#include "mobile/navigation/PhoneNavigator.h"

namespace norvash::mobile {

const PhoneContext *PhoneContext::of(const QWidget *widget)
{
    PhoneNavigator *navigator = PhoneNavigator::of(widget);
    return navigator ? &navigator->context() : nullptr;
}

MobileStore *PhoneContext::storeOf(const QWidget *widget)
{
    const PhoneContext *context = of(widget);
    return context ? context->store : nullptr;
}

} // namespace norvash::mobile
