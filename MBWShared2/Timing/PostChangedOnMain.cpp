#include "MBWShared2/Timing/PostChangedOnMain.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

void postChangedOnMain(std::shared_ptr<platform::ObservableObject> object) {
    if (!object)
        return; // caught here, not as a crash on the main thread long after the caller has gone
    platform::DispatchQueue::main()->async(
        [object = std::move(object)] { object->objectWillChange().send(platform::Unit{}); });
}

} // namespace mbw
