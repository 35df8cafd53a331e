#pragma once
// What the recording tests share: the store as the microphone capturers see it. A recording's microphone is in no
// scene, so no state holds a newer version of it.

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <memory>
#include <optional>

namespace recording_test {

struct NoScenes {
    std::shared_ptr<mbw::BaseStreamImpl> latestOf(const mbw::BaseStreamImpl&) const { return nullptr; }
    std::shared_ptr<mbw::BaseStreamImpl> latestOf(std::optional<QUuid>) const { return nullptr; }
    std::optional<mbw::Scene> selectedScene() const { return std::nullopt; }
};
static_assert(mbw::StreamStateTruth<NoScenes>);

} // namespace recording_test
