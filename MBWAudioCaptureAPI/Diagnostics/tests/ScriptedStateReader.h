/*
 * Lets a test change what a poller reads while reads may run on another thread. Functions made by
 * reader() share one mutex-guarded state with the object, so answerWith also changes readers
 * already handed out, and calls() counts the reads of them all.
 */
#pragma once
// A state reader that gives the scripted answer to every read until the script changes, and counts reads.

#include "MBWAudioCaptureAPI/Diagnostics/MBWStatePoller.h"

#include <memory>
#include <mutex>
#include <variant>

namespace mbw::test {

class ScriptedStateReader {
public:
    using Read = std::variant<MBWStatePoller::StateEntries, QString>; // a state, or a failure's text

    void answerWith(Read read) {
        std::lock_guard lock(state_->mutex);
        state_->answer = std::move(read);
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    MBWStatePoller::StateReader reader() const {
        // Captures the shared state and not this, so a reader still held by a poller works after
        // the script object is gone.
        return [state = state_](MBWError* error) -> std::optional<MBWStatePoller::StateEntries> {
            std::lock_guard lock(state->mutex);
            ++state->calls;
            // A reference into the guarded state: the result is copied out before the lock is
            // released.
            const Read& read = state->answer;
            if (const auto* failure = std::get_if<QString>(&read)) {
                *error = MBWError::errorWithMessage(*failure);
                return std::nullopt;
            }
            return std::get<MBWStatePoller::StateEntries>(read);
        };
    }

private:
    struct State {
        mutable std::mutex mutex;
        // Until answerWith is called, reads succeed with an empty dictionary.
        Read answer = MBWStatePoller::StateEntries{};
        int calls = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline MBWStatePoller::StateEntries entries(std::initializer_list<std::pair<QVariant, QVariant>> list) {
    return MBWStatePoller::StateEntries(list);
}

} // namespace mbw::test
