/*
 * Converts scene lists to JSON bytes and back. Both byte readers go through readObject, which
 * parses the text under a depth limit, insists on an object and hands the part picked from it to
 * sceneListFromJSON; that reads scene by scene, and each scene builds its streams through a
 * guarded factory. Problems go to the log and into one warning list passed down by pointer, which
 * is null when the caller wants none. Writing walks the same levels and uses the same keys, so a
 * key changed on one side must change on the other.
 */
#include "MBWVideo2/Model/Scene/SceneDocument.h"
#include "MBWVideo2/Model/Serialization/ParsedJSON.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Serialization/Polymorphic.h"
#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "MBWShared2/Screens/Screens.h"

#include <exception>

namespace mbw {

namespace {

void warn(ReadWarnings* warnings, QString text) {
    // The text is passed as an argument, not as the format, because it can hold braces taken from
    // the document. Logging comes before the move below empties it.
    V2Logging::mapping()->warning("{}", text);
    if (warnings)
        warnings->push_back(std::move(text));
}

// The stream factory, made safe for reading a document: a stream whose reading throws is one unreadable item.
class GuardedStreamFactory final : public PolymorphicSerializationFactory {
public:
    // The warning list is borrowed and must outlive the factory; the context text is copied.
    GuardedStreamFactory(ReadWarnings* warnings, const QString& context) : warnings_(warnings), context_(context) {}

    std::shared_ptr<PolymorphicSerializable> createFromTypeAndJSON(const QString& typeName,
                                                                   const Json& jsonDict) const override {
        // The exception stops here and becomes a null result. Let through, it would reach the
        // catch in sceneListFromJSON and cost the whole scene instead of one stream.
        try {
            return StreamSerializationFactory::shared().createFromTypeAndJSON(typeName, jsonDict);
        } catch (const std::exception& error) {
            warn(warnings_, QStringLiteral("%1: a \"%2\" could not be read (%3)")
                                .arg(context_, typeName, QString::fromUtf8(error.what())));
            return nullptr;
        }
    }

private:
    ReadWarnings* warnings_;
    QString context_;
};

std::optional<Json> parseDocument(QByteArrayView bytes, ReadWarnings* warnings) {
    json::ParsedText parsed = json::parseBounded(std::string_view(bytes.data(), std::size_t(bytes.size())));
    // Depth is tested first, so a document that is too deep is reported as such and not as text
    // that is not JSON.
    if (parsed.tooDeep) {
        warn(warnings, QStringLiteral("document refused: nested deeper than %1 levels").arg(SceneDocument::kMaximumDepth));
        return std::nullopt;
    }
    if (!parsed.value) {
        warn(warnings, QStringLiteral("document is not JSON"));
        return std::nullopt;
    }
    // Such numbers do not refuse the document. 1e999, for example, lies beyond a double's limit of
    // about 1.8e308 and counts as one here.
    if (parsed.numbersOutOfRange > 0)
        warn(warnings, QStringLiteral("%1 number(s) beyond the range of a double read as null")
                           .arg(parsed.numbersOutOfRange));
    // A member of a local is not moved implicitly on return; without std::move the whole document
    // tree would be copied.
    return std::move(parsed.value);
}

} // namespace

Scene SceneDocument::sceneFromJSON(const Json& object, ReadWarnings* warnings, const QString& context) {
    // The new scene supplies the defaults. Without a readable "id" it keeps the identifier just
    // generated, so reading the same bytes twice then gives scenes that differ.
    Scene scene;
    if (const auto id = UUIDTransform::fromJSON(json::member(object, "id")))
        scene.setId(*id);
    if (auto name = json::string(object, "name"))
        scene.name = std::move(*name);
    if (const auto offset = MBWCodableTransform<QPointF>::fromJSON(json::member(object, "offsetOnDesk")))
        scene.offsetOnDesk = *offset;
    if (const auto color = SecureCodingTransform<QColor>::fromJSON(json::member(object, "color")))
        scene.color = *color;
    // Taken without a look at the inputs, so it can name a stream that is left out below.
    if (const auto selected = UUIDTransform::fromJSON(json::member(object, "selected")))
        scene.selectedStreamID = *selected;

    if (const Json* inputs = json::member(object, "inputs")) {
        const QString where = context + QStringLiteral(" inputs");
        const GuardedStreamFactory factory(warnings, where);
        // A null "inputs" is passed over silently, like a missing one; another value that yields
        // no array draws the warning. In both cases the scene is kept, without streams.
        if (auto streams = mapPolymorphic<BaseStreamImpl>(*inputs, factory, warnings, where))
            scene.streams = std::move(*streams);
        else if (!inputs->is_null())
            warn(warnings, QStringLiteral("%1 ignored: not an array").arg(where));
    }
    return scene;
}

Json SceneDocument::sceneToJSON(const Scene& scene) {
    Json object = Json::object();
    object["id"] = UUIDTransform::toJSON(scene.id());
    object["name"] = json::toStd(scene.name);
    // When the transform gives no value the key is left out, and reading then falls back to the
    // default.
    if (auto offset = MBWCodableTransform<QPointF>::toJSON(scene.offsetOnDesk))
        object["offsetOnDesk"] = std::move(*offset);
    if (auto color = SecureCodingTransform<QColor>::toJSON(scene.color))
        object["color"] = std::move(*color);
    if (scene.selectedStreamID)
        object["selected"] = UUIDTransform::toJSON(*scene.selectedStreamID);
    object["inputs"] = writePolymorphicArray(scene.streams);
    return object;
}

SceneList SceneDocument::sceneListFromJSON(const Json& object, ReadWarnings* warnings) {
    SceneList list;
    if (!object.is_object()) {
        warn(warnings, QStringLiteral("scene list ignored: not an object"));
        return list;
    }
    if (const Json* scenes = json::member(object, "scenes")) {
        if (scenes->is_array()) {
            list.scenes.reserve(scenes->size());
            std::size_t index = 0;
            for (const Json& element : *scenes) {
                // The index moves on before any skip, so warnings give the place in the document,
                // not in the result. For an array of a number and then an object, the number is
                // reported as "scene 0" and the object is read as "scene 1".
                const QString where = QStringLiteral("scene %1").arg(index++);
                if (!element.is_object()) {
                    warn(warnings, where + QStringLiteral(" skipped: not an object"));
                    continue;
                }
                // The scene is added only once it has been read completely, so a throw leaves no
                // half-filled entry behind.
                try {
                    list.scenes.push_back(sceneFromJSON(element, warnings, where));
                } catch (const std::exception& error) {
                    warn(warnings, QStringLiteral("%1 skipped: %2").arg(where, QString::fromUtf8(error.what())));
                }
            }
        } else if (!scenes->is_null()) {
            warn(warnings, QStringLiteral("\"scenes\" ignored: not an array"));
        }
    }
    // Not checked against the scenes read above; it may name one that was skipped.
    if (const auto selected = UUIDTransform::fromJSON(json::member(object, "selectedID")))
        list.selectedSceneID = *selected;
    if (const auto show = json::boolean(object, "showSelectedOnDesk"))
        list.showSelectedOnDesk = *show;
    return list;
}

Json SceneDocument::sceneListToJSON(const SceneList& list) {
    Json object = Json::object();
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json scenes = Json::array();
    for (const Scene& scene : list.scenes)
        scenes.push_back(sceneToJSON(scene));
    object["scenes"] = std::move(scenes);
    if (list.selectedSceneID)
        object["selectedID"] = UUIDTransform::toJSON(*list.selectedSceneID);
    object["showSelectedOnDesk"] = list.showSelectedOnDesk;
    return object;
}

namespace {

// Parses a document that must be a JSON object, then reads the scene list from what `scenesOf` picks in it.
template <typename Pick>
SceneDocumentReadResult readObject(QByteArrayView bytes, Pick scenesOf) {
    // Every screen stream of the document is matched against one reading of the screen list.
    const ScreenListSnapshot screens;
    SceneDocumentReadResult result;
    // The parsed document must stay in this local until the end, because scenesOf returns a
    // pointer into it.
    const auto parsed = parseDocument(bytes, &result.warnings);
    if (!parsed)
        return result;
    if (!parsed->is_object()) {
        warn(&result.warnings, QStringLiteral("document is not a JSON object"));
        return result;
    }
    // Set before the pick, so a settings document without "scenes" still counts as parsed although
    // its list is empty.
    result.parsed = true;
    if (const Json* scenes = scenesOf(*parsed))
        result.sceneList = SceneDocument::sceneListFromJSON(*scenes, &result.warnings);
    return result;
}

} // namespace

SceneDocumentReadResult SceneDocument::read(QByteArrayView bytes) {
    // The whole document is the scene list here. The address stays valid after the lambda returns,
    // since the parameter refers to readObject's local.
    return readObject(bytes, [](const Json& document) { return &document; });
}

SceneDocumentReadResult SceneDocument::readSettings(QByteArrayView bytes) {
    return readObject(bytes, [](const Json& document) { return json::member(document, "scenes"); });
}

// Pretty output indents by 2 spaces, while -1 puts everything on one line. The false argument
// leaves non-ASCII characters as UTF-8 instead of escaping them.
QByteArray SceneDocument::write(const SceneList& list, Layout layout) {
    // Texts come from QString and are valid UTF-8; `replace` only keeps dump() from ever throwing.
    const std::string text = sceneListToJSON(list).dump(layout == Layout::pretty ? 2 : -1, ' ', false,
                                                         Json::error_handler_t::replace);
    // The bytes are copied, so the result does not depend on the local string.
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace mbw
