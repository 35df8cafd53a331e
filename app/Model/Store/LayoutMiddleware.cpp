#include "app/Model/Store/LayoutMiddleware.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <any>

namespace mbw {

namespace {

// The stream actions that move, scale or resize a stream on the canvas.
bool changesLayout(const StreamActions& action) {
    return action.isResetScaleAndPosition() || action.isSetScale() || action.isSetSize() || action.isAddToOffset() ||
           action.isResetScaleAndPositionToIdentity();
}

} // namespace

const QString& streamOffsetWasChangedNotification() {
    static const QString name = QStringLiteral("streamOffsetWasChanged");
    return name;
}

void LayoutMiddleware::receiveContext(GetState getState, Output output) {
    (void)output;
    getState_ = std::move(getState);
}

LayoutMiddleware::AfterReducer LayoutMiddleware::handle(const WorldActions& action, const ActionSource& source) {
    (void)source;
    const auto scenes = action.scenes();
    if (!scenes)
        return {};
    const auto sceneAction = scenes->action.sceneAction();
    if (!sceneAction)
        return {};
    const auto stream = sceneAction->action.stream();
    if (!stream || !changesLayout(stream->action))
        return {};
    // Posted on a later turn of the main queue, so observers find the reducer's result in the state. The action
    // alone decides: whether the stream is still in the state does not matter.
    platform::DispatchQueue::main()->async([object = stream->stream] {
        platform::Notification notification;
        notification.name = streamOffsetWasChangedNotification();
        notification.sender = object.get();
        if (object)
            notification.object = object;
        platform::NotificationCenter::defaultCenter().post(notification);
    });
    return {};
}

} // namespace mbw
