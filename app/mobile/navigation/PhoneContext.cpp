/*
 * Finds the shared parts of the phone edition from any widget, by way of the navigator that shows
 * it. Each lookup builds on of() and gives null as soon as a link is absent, so callers test only
 * the final pointer.
 */
#include "mobile/navigation/PhoneContext.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "mobile/navigation/PhoneNavigator.h"

namespace norvash::mobile {

// The pointer leads into the navigator's own copy of the context, so it must not be kept beyond
// the navigator's life.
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

RecordingPipelineCoordinator *PhoneContext::pipelineOf(const QWidget *widget)
{
    const PhoneContext *context = of(widget);
    SessionCoordinator *coordinator = context ? context->coordinator : nullptr;
    if (!coordinator || !coordinator->scope())
        return nullptr;
    const std::shared_ptr<AccountScopeResources> &resources = coordinator->scope()->resources();
    if (!resources || !resources->pipeline || resources->pipeline->isDisposed())
        return nullptr;
    return resources->pipeline.get();
}

} // namespace norvash::mobile
