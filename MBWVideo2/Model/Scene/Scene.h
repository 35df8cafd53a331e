#pragma once
// One scene: an ordered list of streams, the stream selected in it, a colour and the place and size of its tile on
// the storyboard desk. A value: copies share their stream objects (streams are reference objects and change only by
// being replaced with changed deep copies). Used on the main thread with the store.

#include "MBWVideo2/Model/Serialization/Polymorphic.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "MBWVideo2/Model/Streams/StreamCommon.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <typeinfo>
#include <vector>

namespace platform {
struct Screen;
class CaptureDevice;
} // namespace platform

namespace mbw {

class AVFVideoCaptureDeviceStream;
class BaseVisibleImpl;
class BaseVideoImpl;

using StreamRef = std::shared_ptr<BaseStreamImpl>;

class Scene {
public:
    // A new identifier, name "not yet set", no streams, the first colour of the cycle, at (0, 0) on the desk,
    // nothing selected, the current default desk size.
    Scene();
    // The given inputs with the first one selected (nothing when there are none).
    Scene(QString name, std::vector<StreamRef> inputs);
    explicit Scene(std::vector<StreamRef> streams);

    // A new scene on every call, named with the empty-object marker.
    static Scene empty();
    bool isEmptyObject() const;

    // The tile size every scene made from now on starts with (300 x 185 at start). Main thread.
    static QSizeF defaultDeskSize();
    static void setDefaultDeskSize(QSizeF size);

    const QUuid& id() const { return id_; }

    QString name = QStringLiteral("not yet set");
    std::vector<StreamRef> streams;
    QColor color;
    QPointF offsetOnDesk;
    // May name no stream of the scene; then nothing is selected.
    std::optional<QUuid> selectedStreamID;
    // Not saved and not compared.
    QSizeF packingSize;

    // ---- Queries: linear scans in list order, the first match wins.
    StreamRef selectedStream() const;
    StreamRef operator[](const std::optional<QUuid>& id) const;
    // The scene's stream with the key's identifier.
    StreamRef stream(const StreamRef& key) const;
    // Puts `value` in place of the scene's first stream with the key's identifier. An absent key or value, or a
    // key no stream matches, changes nothing. (By identifier: a changed copy of a stream never equals the stream
    // it replaces.)
    void setStream(const StreamRef& key, StreamRef value);

    std::vector<std::shared_ptr<BaseVisibleImpl>> visibleStreams() const;
    // The cameras that are phones.
    std::vector<std::shared_ptr<AVFVideoCaptureDeviceStream>> streamsUsingiOSDevice() const;
    // The largest wanted frame rate of the video streams, at least 0; absent when the scene has none.
    std::optional<double> maxFPSOfAllInputs() const;
    // The first stream whose class is exactly T (a subclass does not match).
    template <typename T>
    std::shared_ptr<T> findStream() const {
        for (const auto& s : streams) {
            if (s && typeid(*s) == typeid(T))
                return std::static_pointer_cast<T>(s);
        }
        return nullptr;
    }
    StreamRef findInputWithSemanticID(const SemanticIdentity& semanticID) const;

    // ---- Changes.
    void addInput(StreamRef stream);
    // Removes every stream with that identifier; a removed selection moves to the stream before it.
    void removeInput(const QUuid& id);
    // Replaces (or, with null, removes) the first stream with that identifier; false when there is none. The
    // selection is left as it is.
    bool replaceStream(const QUuid& id, StreamRef with);
    void moveItems(const std::set<int>& indexSet, int toPosition);
    // One place towards the end (drawn higher) or towards the start.
    void moveItems(const QUuid& id, bool forwards);
    void updateColor(const QColor& col);
    // A copy for use as a new scene: new identifier, deep copies of the streams with new identifiers, the same
    // selected identifier (which therefore selects nothing). A stream that cannot be deep-copied is left out of
    // the copy, with a log line; the source is never changed.
    Scene duplicate() const;

    // ---- Presets and the colour cycle (ScenePresets.cpp).
    // The seven colours scenes take in turn.
    static const std::vector<QColor>& colourCircle();
    static int lastAddedSceneColor();
    static void setLastAddedSceneColor(int index);
    static QColor chooseNextColor();
    Scene setStreamColorToDefault();

    // Ready-made scenes (ScenePresetRecipes.cpp). Each takes exactly one colour of the cycle when it makes a
    // scene; camera and screen streams are sized and placed on a canvas of `canvasSize` pixels, the built-in camera
    // at 0.3 of it in its corner. Main thread.
    static Scene sceneWith(const QString& name, const QSizeF& canvasSize);
    // The screen's stream (selected), then the built-in camera's when there is one.
    static Scene sceneWithScreenAndDeviceInput(const std::optional<platform::Screen>& screen, const QString& name,
                                               const QSizeF& canvasSize);
    static Scene sceneWithMainScreenAndMainDeviceInput(const QString& name, const QSizeF& canvasSize);
    // The resource "Background/<backgroundName>" of the program's bundle when it exists; nothing selected. Always
    // a scene.
    static std::optional<Scene> sceneWithBackground(const QString& name, const QString& backgroundName,
                                                    const QSizeF& canvasSize);
    // The background's scene, then the built-in camera's stream when there is one; nothing selected.
    static std::optional<Scene> sceneWithBackgroundAndFirstDeviceInput(const QString& name,
                                                                       const QString& backgroundName,
                                                                       const QSizeF& canvasSize);
    static Scene sceneWithDeviceInput(const std::shared_ptr<platform::CaptureDevice>& device, const QString& name,
                                      const QSizeF& canvasSize);
    // Absent, taking no colour, when there is no built-in camera.
    static std::optional<Scene> sceneWithFirstDeviceInput(const QString& name, const QSizeF& canvasSize);
    // A picture of "~/Documents/Vidmix/Unicorns.png", not checked.
    static Scene sceneWithUnicorn(const QString& name);

    bool operator==(const Scene& other) const;
    // Consistent with ==: offsetOnDesk and packingSize are not fed.
    std::size_t hash() const;
    QString description() const;

private:
    friend class SceneDocument;
    // Reading a document keeps the stored identifier.
    void setId(const QUuid& id) { id_ = id; }

    QUuid id_;
};

} // namespace mbw

template <>
struct std::hash<mbw::Scene> {
    std::size_t operator()(const mbw::Scene& scene) const noexcept { return scene.hash(); }
};
