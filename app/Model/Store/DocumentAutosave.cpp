#include "app/Model/Store/DocumentAutosave.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWShared2/Screens/Screens.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace mbw {

std::shared_ptr<DocumentAutosave> DocumentAutosave::create(Tell tell, Write write,
                                                           std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<DocumentAutosave>(std::move(tell), std::move(write), std::move(queue));
}

DocumentAutosave::DocumentAutosave(Tell tell, Write write, std::shared_ptr<platform::DispatchQueue> queue)
    : tell_(std::move(tell)), shared_(std::make_shared<Shared>()), queue_(std::move(queue)) {
    shared_->write = std::move(write);
    if (!shared_->write)
        shared_->write = [](const WorldState& state, WorldDocumentOnDisk& onDisk) {
            return WorldDocument::save(state, onDisk);
        };
    if (!queue_)
        // A thread of its own, which a test's virtual clock stands in for, so that a test knows when a save is made.
        queue_ = platform::DispatchQueue::makeDedicated(kQueueLabel);
}

DocumentAutosave::~DocumentAutosave() {
    if (retry_)
        retry_->cancel();
}

void DocumentAutosave::follow(WorldDocumentOnDisk onDisk, TellKept tellKept) {
    MBW_ASSERT_MAIN_QUEUE();
    assert(handedOver_ == 0 && "the document is followed from before the first save");
    shared_->onDisk = std::move(onDisk);
    tellKept_ = std::move(tellKept);
}

void DocumentAutosave::save(const WorldState& state) {
    MBW_ASSERT_MAIN_QUEUE();
    if (retry_) {
        retry_->cancel();
        retry_.reset();
    }
    Pending pending{++handedOver_, state, ScreenListSnapshot::layout()};
    bool waiting = false;
    {
        std::lock_guard lock(shared_->mutex);
        waiting = shared_->pending.has_value();
        shared_->pending = std::move(pending);
    }
    // A state still waiting is replaced: the work already queued for it writes this one instead.
    if (waiting)
        return;
    queue_->async([shared = shared_, weak = weak_from_this()] {
        writePending(shared);
        platform::DispatchQueue::main()->async([weak] {
            if (const auto self = weak.lock())
                self->takeOutcomes(false);
        });
    });
}

void DocumentAutosave::flush() {
    MBW_ASSERT_MAIN_QUEUE();
    queue_->sync([] {});
    if (retry_) {
        retry_->cancel();
        retry_.reset();
    }
    takeOutcomes(true);
}

void DocumentAutosave::writePending(const std::shared_ptr<Shared>& shared) {
    std::optional<Pending> pending;
    {
        std::lock_guard lock(shared->mutex);
        pending = std::exchange(shared->pending, std::nullopt);
    }
    if (!pending)
        return;
    // The streams' screens are described from the list the main thread read when the state was handed over.
    const ScreenListSnapshot screens(std::move(pending->screens));
    WorldSaveResult written;
    try {
        written = shared->write(pending->state, shared->onDisk);
    } catch (const std::exception& failure) {
        written = WorldSaveResult{};
        written.error = QString::fromUtf8(failure.what());
    }
    if (!written.saved && written.error.isEmpty())
        written.error = QStringLiteral("the document could not be written");
    std::lock_guard lock(shared->mutex);
    shared->outcomes.push_back({pending->number, std::move(pending->state),
                                written.saved ? std::nullopt : std::optional<QString>(std::move(written.error)),
                                std::move(written.keptAt)});
}

void DocumentAutosave::takeOutcomes(bool quitting) {
    MBW_ASSERT_MAIN_QUEUE();
    // One at a time: telling may run a loop of its own, which takes the later ones, still in order.
    for (;;) {
        std::optional<Outcome> outcome;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->outcomes.empty())
                return;
            outcome = std::move(shared_->outcomes.front());
            shared_->outcomes.pop_front();
        }
        // Another program's document, kept beside: where it is now. Also at the quit, where the one told decides
        // how, as nobody may be there to answer.
        if (outcome->keptAt && tellKept_) {
            QString path;
            try {
                path = WorldDocument::path();
            } catch (const std::exception& failure) {
                path = QString::fromUtf8(failure.what());
            }
            tellKept_(path, *outcome->keptAt, quitting);
        }
        if (!outcome->error) {
            if (std::exchange(failing_, false))
                storeLog()->notice("The settings were saved again");
            nextRetry_ = kFirstRetry;
            continue;
        }
        storeLog()->severe("Could not save the settings: {}", *outcome->error);
        // Nothing comes after the quit's save: no retry to wait for, and no one to tell that there will be one.
        if (quitting)
            continue;
        // Only the newest state is tried again: a newer one handed over since is written anyway. The retry is set
        // before the user is told: telling may wait for an answer while saves go on.
        if (outcome->number == handedOver_)
            scheduleRetry(outcome->state);
        if (!std::exchange(failing_, true) && tell_) {
            QString folder;
            try {
                folder = WorldDocument::folder();
            } catch (const std::exception& failure) {
                folder = QString::fromUtf8(failure.what());
            }
            tell_(folder, *outcome->error);
        }
    }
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
