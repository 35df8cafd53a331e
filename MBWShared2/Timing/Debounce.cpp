#include "MBWShared2/Timing/Debounce.h"

namespace mbw {

void Debounce::run(platform::Work action, const std::shared_ptr<platform::DispatchQueue>& queue) {
    if (workItem_)
        workItem_->cancel();
    workItem_ = platform::WorkItem::create(std::move(action));
    queue->asyncAfter(platform::secondsToDuration(delay_), workItem_);
}

} // namespace mbw
