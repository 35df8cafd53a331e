#pragma once
// The one reader and writer of the scene model's document form: the "scenes" object of "settings.json" (the scene
// list, its scenes and every stream in them).
//
//   auto [sceneList, warnings, parsed] = SceneDocument::read(bytes);   // bytes of the "scenes" object
//   QByteArray bytes = SceneDocument::write(sceneList);
//
// Reading never fails and never throws: every field starts at its default and takes each key that is present and
// readable. One unreadable element (a scene, or an item of a scene's "inputs") is left out with a warning and costs
// nothing else. Runs on the caller's thread and keeps no state between calls.

#include "MBWVideo2/Model/Scene/SceneList.h"
#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QByteArray>
#include <QByteArrayView>

namespace mbw {

struct SceneDocumentReadResult {
    SceneList sceneList;
    // What was left out or ignored, one text each, for the log and for tests.
    ReadWarnings warnings;
    // False when the bytes are not a JSON object at all (the caller keeps such a document aside); the list is then
    // the empty list.
    bool parsed = false;
};

class SceneDocument {
public:
    SceneDocument() = delete;

    // ---- Bytes: the "scenes" object alone.
    static SceneDocumentReadResult read(QByteArrayView bytes);
    enum class Layout { pretty, compact };
    static QByteArray write(const SceneList& list, Layout layout = Layout::pretty);

    // ---- Bytes of a whole "settings.json": its "scenes" object (a missing one gives the empty list).
    static SceneDocumentReadResult readSettings(QByteArrayView bytes);

    // ---- The JSON level, for a caller that holds the whole settings document.
    static SceneList sceneListFromJSON(const Json& object, ReadWarnings* warnings = nullptr);
    static Json sceneListToJSON(const SceneList& list);
    static Scene sceneFromJSON(const Json& object, ReadWarnings* warnings = nullptr,
                               const QString& context = QStringLiteral("scene"));
    static Json sceneToJSON(const Scene& scene);

    // Documents nested deeper than this are refused before they are parsed (a real one is six levels deep); so are
    // JSON texts inside its strings, which costs only their own value.
    static constexpr int kMaximumDepth = json::kMaximumDepth;
};

} // namespace mbw
