#pragma once
// How capturers and compositions see the application's store: a publisher of its states and something that names
// objects. The state type is the application's; the capture layer asks of it only what StreamStateTruth says.

#include "MBWVideo2/Model/Scene/Scene.h"
#include "Platform/Reactive/Publisher.h"

#include <QString>
#include <QUuid>

#include <concepts>
#include <memory>
#include <optional>

namespace mbw {

class BaseStreamImpl;

// What a state must answer:
//   latestOf(stream)     the value in this state of the stream with the same id, searched over all scenes;
//                        null when no scene holds it
//   latestOf(streamUUID) the same by id; null for none or when not found
//   selectedScene()      the scene selected in this state
template <typename State>
concept StreamStateTruth = requires(const State& state, const BaseStreamImpl& stream, std::optional<QUuid> id) {
    { state.latestOf(stream) } -> std::convertible_to<std::shared_ptr<BaseStreamImpl>>;
    { state.latestOf(id) } -> std::convertible_to<std::shared_ptr<BaseStreamImpl>>;
    { state.selectedScene() } -> std::convertible_to<std::optional<Scene>>;
};

// Names streams and scenes for log lines.
class MovieCapableActions {
public:
    virtual ~MovieCapableActions() = default;
    // The name of the stream with that id, else of the scene with that id, else a placeholder.
    virtual QString nameForObjectWithID(const QUuid& id) const = 0;
};

template <StreamStateTruth State>
struct StreamStateAndActions {
    // The current state at once to a new subscriber, then every new state (the store's statePublisher()).
    platform::Publisher<State> provider;
    std::shared_ptr<MovieCapableActions> actionHandler;
};

} // namespace mbw
