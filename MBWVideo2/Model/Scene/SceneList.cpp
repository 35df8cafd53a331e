/*
 * Keeps the scenes and the selected identifier together and finds scenes and streams by linear
 * search from the front, so with duplicate identifiers the first match wins. Scenes are handed out
 * as copies, and a changed copy reaches the list only through setScene. The selection is stored as
 * an identifier and not as an index, so it survives reordering but may name no scene.
 */
#include "MBWVideo2/Model/Scene/SceneList.h"

#include "MBWVideo2/Model/Scene/EnsureValidSelection.h"
#include "MBWVideo2/Model/Scene/HashCombine.h"
#include "MBWVideo2/Model/Scene/MoveOffsets.h"

#include <QStringList>

#include <algorithm>

namespace mbw {

SceneList::SceneList(std::vector<Scene> scenes) : scenes(std::move(scenes)) {}

std::optional<Scene> SceneList::selectedScene() const {
    if (!selectedSceneID)
        return std::nullopt;
    return (*this)[*selectedSceneID];
}

bool SceneList::itemsNotLaidOut() const {
    // Compared as "not (0, 0)", so a NaN coordinate counts as placed.
    return std::none_of(scenes.begin(), scenes.end(), [](const Scene& scene) {
        return scene.offsetOnDesk.x() != 0.0 || scene.offsetOnDesk.y() != 0.0;
    });
}

void SceneList::addScene(const Scene& scene, bool select) {
    scenes.push_back(scene);
    // A selection that names no scene still counts as one here, so adding without `select` leaves
    // it as it is.
    if (select || !selectedSceneID)
        selectedSceneID = scene.id();
}

void SceneList::removeScene(const Scene& toRemove) {
    // Copied first because `toRemove` may refer to an element of `scenes`, which erase_if
    // overwrites while the predicate still compares.
    const QUuid id = toRemove.id();
    selectedSceneID = ensureValidSelection(
        selectedSceneID, [this]() -> const std::vector<Scene>& { return scenes; },
        [this, &id] { std::erase_if(scenes, [&id](const Scene& scene) { return scene.id() == id; }); });
    // A selection that named no scene beforehand comes back unchanged, so an emptied list has to
    // clear it here.
    if (scenes.empty())
        selectedSceneID.reset();
}

void SceneList::moveItems(const std::set<int>& indexSet, int position) {
    moveOffsets(scenes, indexSet, position);
}

std::optional<Scene> SceneList::operator[](const QUuid& id) const {
    for (const Scene& scene : scenes) {
        if (scene.id() == id)
            return scene;
    }
    return std::nullopt;
}

void SceneList::setScene(const QUuid& id, const std::optional<Scene>& value) {
    const auto found = std::find_if(scenes.begin(), scenes.end(), [&id](const Scene& scene) { return scene.id() == id; });
    if (found == scenes.end())
        return;
    // The new value may carry another identifier; if the replaced scene was selected, the
    // selection then names nothing.
    if (value)
        *found = *value;
    else
        scenes.erase(found);
}

StreamRef SceneList::findStreamWithID(const std::optional<QUuid>& id) const {
    if (!id)
        return nullptr;
    for (const Scene& scene : scenes) {
        if (auto stream = scene[id])
            return stream;
    }
    return nullptr;
}

std::optional<Scene> SceneList::findSceneOwningStream(const QUuid& id) const {
    for (const Scene& scene : scenes) {
        if (scene[id])
            return scene;
    }
    return std::nullopt;
}

bool SceneList::operator==(const SceneList& other) const {
    // Element-wise equality of the arrays also makes the two sets of scenes equal.
    return scenes == other.scenes && selectedSceneID == other.selectedSceneID &&
           showSelectedOnDesk == other.showSelectedOnDesk;
}

std::size_t SceneList::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, scenes.size());
    for (const Scene& scene : scenes)
        hashCombine(seed, scene.hash());
    // Lists that differ only in showSelectedOnDesk share a hash but compare unequal, which hashing
    // allows.
    hashOptionalUuid(seed, selectedSceneID);
    return seed;
}

QString SceneList::description() const {
    QStringList texts;
    for (const Scene& scene : scenes)
        texts << scene.description();
    // Both markers are filled in one call, so a "%2" inside a scene's text is not taken for a
    // marker.
    return QStringLiteral("SceneList(scenes: [%1], selected: %2)")
        .arg(texts.join(QStringLiteral(", ")),
             selectedSceneID ? selectedSceneID->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil"));
}

} // namespace mbw
