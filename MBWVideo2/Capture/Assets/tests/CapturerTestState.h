#pragma once
// The store as the file capturers see it in tests: a subject of states, each holding the latest value of every
// stream.

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <memory>
#include <optional>
#include <vector>

namespace mbw::testing {

struct TestState {
    std::vector<std::shared_ptr<BaseStreamImpl>> streams;

    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const { return latestOf(stream.id()); }
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        if (id)
            for (const auto& stream : streams)
                if (stream->id() == *id)
                    return stream;
        return nullptr;
    }
    std::optional<Scene> selectedScene() const { return std::nullopt; }
};

struct TestStore {
    platform::CurrentValueSubject<TestState> states{TestState{}};

    StreamStateAndActions<TestState> stateAndActions() const { return {states, nullptr}; }
    void publish(std::vector<std::shared_ptr<BaseStreamImpl>> streams) { states.send(TestState{std::move(streams)}); }
};

} // namespace mbw::testing
