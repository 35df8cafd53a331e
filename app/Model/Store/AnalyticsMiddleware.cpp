/*
 * Translates store actions into the reports of AnalyticsEvents. receiveContext queues one report
 * of the state as it stands at the start, which gives later changes a baseline; from then on
 * handle reports from the action alone and does not read the state. Consent is left to the track
 * functions.
 */
#include "app/Model/Store/AnalyticsMiddleware.h"

#include "app/Model/Store/AnalyticsEvents.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <memory>

namespace mbw {

namespace {

// Which panels show, then whether one scene's desk or the storyboard is open.
void reportStart(const WorldState& state) {
    // Hidden panels are reported too, with 0, so the start sends an event for each of the three.
    trackInterfaceElement(state.ui.presentationShowing, QStringLiteral("presentation"));
    trackInterfaceElement(state.ui.scenesListShowing, QStringLiteral("sceneList"));
    trackInterfaceElement(state.ui.propertiesShowing, QStringLiteral("properties"));
    trackScreenView(state.scenes.showSelectedOnDesk ? QStringLiteral("sceneEditor") : QStringLiteral("workspace"));
}

void reportNavigation(const WorldActions& action) {
    if (const auto scenes = action.scenes()) {
        if (scenes->action.isShowSceneOnDesk())
            trackScreenView(QStringLiteral("sceneEditor"));
        else if (scenes->action.isShowDesk())
            trackScreenView(QStringLiteral("workspace"));
        // A scenes action ends here even when it is neither of the two above, so the interface
        // branch is not tried for it.
        return;
    }
    if (const auto ui = action.ui()) {
        if (const auto presentation = ui->action.setPresentationShowing())
            trackInterfaceElement(presentation->showing, QStringLiteral("presentation"));
        else if (const auto sceneList = ui->action.setSceneListShowing())
            trackInterfaceElement(sceneList->showing, QStringLiteral("sceneList"));
        else if (const auto properties = ui->action.setPropertiesShowing())
            trackInterfaceElement(properties->showing, QStringLiteral("properties"));
    }
}

} // namespace

void AnalyticsMiddleware::receiveContext(GetState getState, Output output) {
    (void)output;
    // The queued work captures its own copy of the getter rather than this object, so it may run
    // after the middleware is gone.
    getState_ = std::move(getState);
    // Soon after the store is built; a store already gone by then reports nothing.
    platform::DispatchQueue::main()->async([getState = getState_] {
        if (!getState)
            return;
        WorldState state;
        try {
            state = getState();
        } catch (const std::bad_weak_ptr&) {
            // Just this exception counts as a store that is gone; any other leaves the block.
            return;
        }
        reportStart(state);
    });
}

AnalyticsMiddleware::AfterReducer AnalyticsMiddleware::handle(const WorldActions& action, const ActionSource& source) {
    (void)source;
    reportNavigation(action);
    // The empty result means there is nothing to run after the reducer.
    return {};
}

} // namespace mbw
