#include "app/Model/Store/DocumentAutosave.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/WorldDocument.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace mbw {

std::shared_ptr<DocumentAutosave> DocumentAutosave::create(Tell tell, Write write) {
    return std::make_shared<DocumentAutosave>(std::move(tell), std::move(write));
}

DocumentAutosave::DocumentAutosave(Tell tell, Write write) : tell_(std::move(tell)), write_(std::move(write)) {
    if (!write_)
        write_ = [](const WorldState& state, QString* error) { return WorldDocument::save(state, error); };
}

DocumentAutosave::~DocumentAutosave() {
    if (retry_)
        retry_->cancel();
}

bool DocumentAutosave::save(const WorldState& state) {
    MBW_ASSERT_MAIN_QUEUE();
    if (retry_) {
        retry_->cancel();
        retry_.reset();
    }
    QString error;
    if (write_(state, &error)) {
        if (std::exchange(failing_, false))
            storeLog()->notice("The settings were saved again");
        nextRetry_ = kFirstRetry;
        return true;
    }
    storeLog()->severe("Could not save the settings: {}", error);
    // The retry is set before the user is told: telling may wait for an answer while saves go on.
    scheduleRetry(state);
    if (!std::exchange(failing_, true) && tell_) {
        QString folder;
        try {
            folder = WorldDocument::folder();
        } catch (const std::exception& failure) {
            folder = QString::fromUtf8(failure.what());
        }
        tell_(folder, error);
    }
    return false;
}

void DocumentAutosave::scheduleRetry(const WorldState& state) {
    const auto delay = nextRetry_;
    nextRetry_ = std::min(nextRetry_ * 2, kLongestRetry);
    storeLog()->info("Saving the settings again in {} s", delay.count());
    retry_ = platform::WorkItem::create([weak = weak_from_this(), state] {
        if (const auto self = weak.lock())
            self->save(state);
    });
    platform::DispatchQueue::main()->asyncAfter(delay, retry_);
}

} // namespace mbw
