#pragma once
// The document of the show: the scenes in storyboard order, the selected scene, and whether the desk shows it.
// A value, changed by the store's reducers on copies; the streams inside are shared reference objects.

#include "MBWVideo2/Model/Scene/Scene.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace mbw {

class SceneList {
public:
    SceneList() = default;
    // No selection, not shown on the desk.
    explicit SceneList(std::vector<Scene> scenes);
    static SceneList empty() { return SceneList(); }

    std::vector<Scene> scenes;
    // Only removeScene repairs it; it may name no scene (then lookups through it find nothing).
    std::optional<QUuid> selectedSceneID;
    bool showSelectedOnDesk = false;

    std::optional<Scene> selectedScene() const;
    // True when no scene has been placed on the desk (every offset is exactly (0, 0)); a NaN counts as placed.
    bool itemsNotLaidOut() const;

    // Appends the scene; selects it when `select` is set or nothing was selected.
    void addScene(const Scene& scene, bool select);
    // Removes every scene with that identifier; a removed selection moves to the scene before it.
    void removeScene(const Scene& toRemove);
    void moveItems(const std::set<int>& indexSet, int position);
    void setSelectedScene(const Scene& scene) { selectedSceneID = scene.id(); }

    // The first scene with that identifier (a copy).
    std::optional<Scene> operator[](const QUuid& id) const;
    std::optional<Scene> operator[](const Scene& scene) const { return (*this)[scene.id()]; }
    // Replaces the first scene with that identifier by `value` (whatever its own identifier), or removes it when
    // `value` is absent; nothing when no scene has it. The selection is not repaired.
    void setScene(const QUuid& id, const std::optional<Scene>& value);
    void setScene(const Scene& key, const std::optional<Scene>& value) { setScene(key.id(), value); }

    // The stream with the argument's identifier, only when it is a T (or derives from T).
    template <typename T>
    std::shared_ptr<T> operator[](const std::shared_ptr<T>& stream) const {
        if (!stream)
            return nullptr;
        return std::dynamic_pointer_cast<T>(findStreamWithID(stream->id()));
    }
    // The first stream with that identifier, scenes in order and streams in order within each; the very object.
    StreamRef findStreamWithID(const std::optional<QUuid>& id) const;
    std::optional<Scene> findSceneOwningStream(const QUuid& id) const;

    bool operator==(const SceneList& other) const;
    // showSelectedOnDesk is not fed.
    std::size_t hash() const;
    QString description() const;
};

} // namespace mbw

template <>
struct std::hash<mbw::SceneList> {
    std::size_t operator()(const mbw::SceneList& list) const noexcept { return list.hash(); }
};
