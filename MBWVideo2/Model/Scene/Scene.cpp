/*
 * Carries out the scene value's lookups, stream list edits, duplication, comparison and hashing.
 * Identifier lookups scan the list and step over null slots, so a null reference never matches.
 * The selection is held as an identifier and resolved through operator[] on demand, which is why
 * reordering leaves it alone while removeInput repairs it with ensureValidSelection. The default
 * tile size is one process-wide value that is copied into a scene at construction, so changing it
 * leaves existing scenes as they are.
 */
#include "MBWVideo2/Model/Scene/Scene.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Scene/EnsureValidSelection.h"
#include "MBWVideo2/Model/Scene/HashCombine.h"
#include "MBWVideo2/Model/Scene/MoveOffsets.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include <QStringList>

#include <algorithm>
#include <exception>

namespace mbw {

namespace {
// Main thread only, like every scene.
QSizeF& deskSize() {
    // A function-local static is built on first use, so a scene constructed during another file's
    // static initialisation still finds it ready.
    static QSizeF size(300.0, 185.0);
    return size;
}
} // namespace

namespace detail {
// The position is an index into the list as it stands after the change, not the old selection's
// place.
void logSelectionFallback(std::size_t position, const QUuid& oldSelection) {
    V2Logging::state()->info("Choosing element @ {} since ID of {} no longer exists", position,
                             oldSelection.toString(QUuid::WithoutBraces).toUpper());
}
} // namespace detail

Scene::Scene() : color(colourCircle().front()), packingSize(deskSize()), id_(QUuid::createUuid()) {}

Scene::Scene(QString name, std::vector<StreamRef> inputs) : Scene() {
    this->name = std::move(name);
    streams = std::move(inputs);
    // A null first slot leaves nothing selected, even when later slots hold streams.
    if (!streams.empty() && streams.front())
        selectedStreamID = streams.front()->id();
}

// Unlike the named constructor, this one selects nothing.
Scene::Scene(std::vector<StreamRef> streams) : Scene() {
    this->streams = std::move(streams);
}

Scene Scene::empty() {
    Scene scene;
    scene.name = emptyTokenAsString();
    return scene;
}

// The marker lives in the name alone: renaming an empty scene ends its empty state, whatever its
// streams. Two results of empty() are still unequal, since their identifiers differ.
bool Scene::isEmptyObject() const {
    return name == emptyTokenAsString();
}

QSizeF Scene::defaultDeskSize() {
    return deskSize();
}

void Scene::setDefaultDeskSize(QSizeF size) {
    deskSize() = size;
}

StreamRef Scene::selectedStream() const {
    return (*this)[selectedStreamID];
}

StreamRef Scene::operator[](const std::optional<QUuid>& id) const {
    if (!id)
        return nullptr;
    for (const auto& s : streams) {
        if (s && s->id() == *id)
            return s;
    }
    return nullptr;
}

StreamRef Scene::stream(const StreamRef& key) const {
    if (!key)
        return nullptr;
    return (*this)[key->id()];
}

// The value's own identifier is not looked at. If it differs from the key's, a selection of the
// old identifier no longer finds this stream.
void Scene::setStream(const StreamRef& key, StreamRef value) {
    if (!key || !value)
        return;
    const QUuid id = key->id();
    for (auto& s : streams) {
        if (s && s->id() == id) {
            s = std::move(value);
            return;
        }
    }
}

std::vector<std::shared_ptr<BaseVisibleImpl>> Scene::visibleStreams() const {
    std::vector<std::shared_ptr<BaseVisibleImpl>> visible;
    for (const auto& s : streams) {
        // The cast of a null slot is null too, so this one test drops both empty slots and streams
        // of other classes.
        if (auto v = std::dynamic_pointer_cast<BaseVisibleImpl>(s))
            visible.push_back(std::move(v));
    }
    return visible;
}

std::vector<std::shared_ptr<AVFVideoCaptureDeviceStream>> Scene::streamsUsingiOSDevice() const {
    std::vector<std::shared_ptr<AVFVideoCaptureDeviceStream>> phones;
    for (const auto& s : streams) {
        auto camera = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(s);
        // The flags must equal iOSCamera exactly; this is not a test for one bit among several.
        if (camera && camera->flags() == StreamFactoryFlags::iOSCamera)
            phones.push_back(std::move(camera));
    }
    return phones;
}

std::optional<double> Scene::maxFPSOfAllInputs() const {
    std::optional<double> fastest;
    for (const auto& s : streams) {
        // Wanted rates of 30 and 60 give 60; a single video stream wanting 0 gives 0, not an
        // absent result.
        if (const auto* video = dynamic_cast<const BaseVideoImpl*>(s.get()))
            fastest = std::max(fastest.value_or(0.0), video->wantedFps());
    }
    return fastest;
}

StreamRef Scene::findInputWithSemanticID(const SemanticIdentity& semanticID) const {
    for (const auto& s : streams) {
        if (s && s->semanticIdentity() == semanticID)
            return s;
    }
    return nullptr;
}

void Scene::addInput(StreamRef stream) {
    streams.push_back(std::move(stream));
}

void Scene::removeInput(const QUuid& id) {
    // The erasure has to run inside the helper, which notes the selected position first. With A,
    // B, C and B selected, removing B takes position 1 - 1 = 0 and selects A; removing a selected
    // A selects B.
    selectedStreamID = ensureValidSelection(
        selectedStreamID, [this]() -> const std::vector<StreamRef>& { return streams; },
        [this, &id] { std::erase_if(streams, [&id](const StreamRef& s) { return s && s->id() == id; }); });
}

bool Scene::replaceStream(const QUuid& id, StreamRef with) {
    const auto found = std::find_if(streams.begin(), streams.end(), [&id](const StreamRef& s) { return s && s->id() == id; });
    if (found == streams.end())
        return false;
    if (with)
        *found = std::move(with);
    else
        streams.erase(found);
    return true;
}

// The target counts places before the move: in A, B, C, D, moving index 0 to 2 gives B, A, C, D.
void Scene::moveItems(const std::set<int>& indexSet, int toPosition) {
    moveOffsets(streams, indexSet, toPosition);
}

void Scene::moveItems(const QUuid& id, bool forwards) {
    const auto found = std::find_if(streams.begin(), streams.end(), [&id](const StreamRef& s) { return s && s->id() == id; });
    if (found == streams.end())
        return;
    // At either end the move does nothing; it does not wrap around.
    if (forwards && std::next(found) != streams.end())
        std::iter_swap(found, std::next(found));
    else if (!forwards && found != streams.begin())
        std::iter_swap(found, std::prev(found));
}

void Scene::updateColor(const QColor& col) {
    color = col;
}

Scene Scene::duplicate() const {
    Scene copy = *this;
    copy.id_ = QUuid::createUuid();
    // The plain copy shares its stream objects with the source, so they are dropped before
    // identifiers are assigned. Calling setId on a shared object would change the source scene.
    copy.streams.clear();
    copy.streams.reserve(streams.size());
    for (const auto& s : streams) {
        if (!s)
            continue;
        try {
            auto streamCopy = s->deepCopy();
            streamCopy->setId(QUuid::createUuid());
            copy.streams.push_back(std::move(streamCopy));
        } catch (const std::exception& error) {
            V2Logging::state()->error("Duplicating scene {}: left out stream {}: {}", name, s->name(), error.what());
        }
    }
    return copy;
}

// The coordinates are compared one by one because QPointF's own == is approximate and would take
// nearly equal places as the same.
bool Scene::operator==(const Scene& other) const {
    return id_ == other.id_ && name == other.name && streamListsEqual(streams, other.streams) &&
           color == other.color && offsetOnDesk.x() == other.offsetOnDesk.x() &&
           offsetOnDesk.y() == other.offsetOnDesk.y() && selectedStreamID == other.selectedStreamID;
}

// The list length goes in before the streams, and a null slot feeds 0 to keep its place in the
// order. The explicit zero seeds keep Qt's per-process hash seed out of the result.
std::size_t Scene::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::size_t(qHash(id_, std::size_t(0))));
    hashCombine(seed, std::size_t(qHash(name, std::size_t(0))));
    hashCombine(seed, streams.size());
    for (const auto& s : streams)
        hashCombine(seed, s ? s->hashValue() : 0);
    hashCombine(seed, std::size_t(color.rgba64()));
    hashOptionalUuid(seed, selectedStreamID);
    return seed;
}

QString Scene::description() const {
    QStringList texts;
    for (const auto& s : streams)
        texts << (s ? s->description() : QStringLiteral("nil"));
    // One arg() call fills all three markers in a single pass. Chained calls would take a "%3"
    // inside a scene's name for a marker.
    return QStringLiteral("Scene(id: %1, name: %2, streams: [%3])")
        .arg(id_.toString(QUuid::WithoutBraces).toUpper(), name, texts.join(QStringLiteral(", ")));
}

} // namespace mbw
