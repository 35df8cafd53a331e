/*
 * Builds the readable text of action payloads, without changing any state. Each
 * payloadDescription() formats only what its own case carries, using the action_text helpers for
 * plain values and the small functions below for index sets, streams and enumerators. Cases that
 * wrap another action append the inner action's description(), so the text of a nested action
 * grows from the outermost level inwards. The audio recording actions are the exception: their
 * cases are visited and spelled out here.
 */
#include "app/Model/Store/WorldActions.h"

#include <QStringList>

namespace mbw {

namespace {

// A std::set iterates in ascending order without duplicates, so the text does not depend on
// insertion order: 3 and 1 give "[1, 3]", and an empty set gives "[]".
QString indexes(const std::set<int>& indexSet) {
    QStringList texts;
    for (const int index : indexSet)
        texts << QString::number(index);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A stream reference can be empty, so it is tested before it is dereferenced.
QString streamText(const StreamRef& value) { return value ? value->description() : QStringLiteral("nil"); }

// The switch has no default label, which lets a compiler that checks enumerations point out an
// enumerator added without a name here.
QString edgeName(EdgeBoundPositioner::Edges edge) {
    using Edges = EdgeBoundPositioner::Edges;
    switch (edge) {
    case Edges::defaultEdge:
        return QStringLiteral("defaultEdge");
    case Edges::center:
        return QStringLiteral("center");
    case Edges::top:
        return QStringLiteral("top");
    case Edges::topRight:
        return QStringLiteral("topRight");
    case Edges::right:
        return QStringLiteral("right");
    case Edges::bottomRight:
        return QStringLiteral("bottomRight");
    case Edges::bottom:
        return QStringLiteral("bottom");
    case Edges::bottomLeft:
        return QStringLiteral("bottomLeft");
    case Edges::left:
        return QStringLiteral("left");
    case Edges::topLeft:
        return QStringLiteral("topLeft");
    }
    // Reached only for a value that matches no enumerator above; its number is shown so that the
    // text still tells what was carried.
    return QString::number(static_cast<int>(edge));
}

// Follows the pattern of edgeName(): names for the known enumerators, the number for anything
// else.
QString resizeActionName(ResizeAction action) {
    switch (action) {
    case ResizeAction::none:
        return QStringLiteral("none");
    case ResizeAction::scaleOnly:
        return QStringLiteral("scaleOnly");
    case ResizeAction::positionOnly:
        return QStringLiteral("positionOnly");
    case ResizeAction::scaleAndPosition:
        return QStringLiteral("scaleAndPosition");
    }
    return QString::number(static_cast<int>(action));
}

// An absent value gets its own word, while a present one, even an empty string, goes through
// action_text::text().
QString optionalText(const std::optional<QString>& value) {
    return value ? action_text::text(*value) : QStringLiteral("nil");
}

} // namespace

// ---- StreamActions

namespace stream_actions {
QString ChangeName::payloadDescription() const { return action_text::text(name); }
QString SetConnected::payloadDescription() const { return action_text::flag(connected); }
QString ChangeFPS::payloadDescription() const { return action_text::number(fps); }
// Spells out the whole parameter set, with the two enumerations by name through edgeName() and
// resizeActionName().
QString ResetScaleAndPosition::payloadDescription() const {
    const QMarginsF& padding = params.padding;
    // The eight strings go to a single arg() call, which replaces the markers in one pass, so a
    // percent sign inside a value is not taken for another marker. The padding is listed as left,
    // top, right, bottom.
    return QStringLiteral("ResizeParams(canvasSize: %1, percentage: %2, newPosition: %3, padding: (%4, %5, %6, %7), "
                          "action: %8)")
        .arg(action_text::size(params.canvasSize), action_text::number(params.percentage),
             edgeName(params.newPosition), action_text::number(padding.left()), action_text::number(padding.top()),
             action_text::number(padding.right()), action_text::number(padding.bottom()),
             resizeActionName(params.action));
}
QString SetScale::payloadDescription() const { return action_text::size(scale); }
QString SetSize::payloadDescription() const { return action_text::size(size); }
QString AddToOffset::payloadDescription() const { return action_text::size(offset); }
// The qualification is needed: inside this struct the plain name caseName means its own static
// member, not the function that names a transport action.
QString TransportAction::payloadDescription() const { return ::mbw::caseName(action); }
QString SetAutoPlay::payloadDescription() const { return action_text::flag(autoPlay); }
QString SetWindowDescriptor::payloadDescription() const { return descriptor.description(); }
QString SetHighlightWhenCapturing::payloadDescription() const { return action_text::flag(highlight); }
// The address is optional, and the test keeps an absent one from being dereferenced.
QString SetFileToOpenOnAppStream::payloadDescription() const {
    return url ? action_text::text(url->toString()) : QStringLiteral("nil");
}
QString SetAppBundleIDForAppStream::payloadDescription() const { return action_text::text(bundleID); }
QString SetAppDescriptionAppStream::payloadDescription() const { return description.description(); }
QString SetOpenWhenStartingStream::payloadDescription() const { return action_text::flag(open); }
QString SetCloseWhenStartingStream::payloadDescription() const { return action_text::flag(close); }
} // namespace stream_actions

// ---- SceneActions

namespace scene_actions {
QString Select::payloadDescription() const { return action_text::uuid(id); }
// The index set comes first, then the target position: items 0 and 2 moved to 5 read "[0, 2], 5".
QString MoveItemsToNewPosition::payloadDescription() const {
    return indexes(indexSet) + QStringLiteral(", ") + QString::number(position);
}
QString SetDeskOffset::payloadDescription() const { return action_text::point(offset); }
QString AddToDeskOffset::payloadDescription() const { return action_text::point(offset); }
// The HexArgb form keeps the alpha channel, which comes first: opaque red is "#ffff0000".
QString ChangeColor::payloadDescription() const { return color.name(QColor::HexArgb); }
QString ChangeName::payloadDescription() const { return action_text::text(name); }
// The selection flag is an std::optional<bool> here, and goes through the same flag() helper as
// the plain Booleans above.
QString AddStream::payloadDescription() const {
    return streamText(this->stream) + QStringLiteral(", ") + action_text::flag(select);
}
QString RemoveStream::payloadDescription() const { return action_text::uuid(id); }
// Names the target stream first, then lets the wrapped action describe itself, case name and
// payload together.
QString Stream::payloadDescription() const {
    return streamText(this->stream) + QStringLiteral(", ") + action.description();
}
QString MoveStreamByOne::payloadDescription() const {
    return action_text::uuid(id) + QStringLiteral(", ") + action_text::flag(forwards);
}
} // namespace scene_actions

// ---- SceneListActions

namespace scene_list_actions {
QString Select::payloadDescription() const { return action_text::uuid(id); }
QString Add::payloadDescription() const { return scene.description() + QStringLiteral(", ") + action_text::flag(select); }
QString Remove::payloadDescription() const { return scene.description(); }
QString Duplicate::payloadDescription() const { return scene.description(); }
// One level above scene_actions::Stream and built the same way; a stream change sent through a
// scene therefore shows the scene, the stream and the change in that order.
QString SceneAction::payloadDescription() const {
    return scene.description() + QStringLiteral(", ") + action.description();
}
QString ShowSceneOnDesk::payloadDescription() const { return scene.description(); }
QString MoveItems::payloadDescription() const {
    return indexes(indexSet) + QStringLiteral(", ") + QString::number(position);
}
} // namespace scene_list_actions

// ---- WorldActions

QString world_actions::Recording::payloadDescription() const {
    // Visits the audio action directly and writes the case name and parentheses by hand: selecting
    // no microphone reads "selectMicrophone(nil)". A case name changed in AudioRecordingActions
    // has to be changed here too.
    return std::visit(
        [](const auto& change) -> QString {
            using Case = std::remove_cvref_t<decltype(change)>;
            // The branches are chosen by type at compile time, and the dependent assertion at the
            // end stops the build when an audio case has no branch.
            if constexpr (std::is_same_v<Case, SelectMicrophone>)
                return QStringLiteral("selectMicrophone(") + optionalText(change.id) + QLatin1Char(')');
            else if constexpr (std::is_same_v<Case, SelectPreviewDevice>)
                return QStringLiteral("selectPreviewDevice(") + optionalText(change.id) + QLatin1Char(')');
            else if constexpr (std::is_same_v<Case, RecordAppAudio>)
                return QStringLiteral("recordAppAudio(") + action_text::flag(change.flag) + QLatin1Char(')');
            else if constexpr (std::is_same_v<Case, MicrophoneArrived>)
                return QStringLiteral("microphoneArrived(") +
                       (change.device ? change.device->uniqueID() : QStringLiteral("nil")) + QLatin1Char(')');
            else
                static_assert(sizeof(Case) == 0, "every AudioRecordingActions case is described");
        },
        action);
}

// These three wrap actions that have a description() of their own, so nothing has to be spelled
// out as for Recording.
QString world_actions::Scenes::payloadDescription() const { return action.description(); }
QString world_actions::Render::payloadDescription() const { return action.description(); }
QString world_actions::Ui::payloadDescription() const { return action.description(); }

// Each line pairs with the MBW_ACTION_VALUE_MEMBERS line inside the class of the same name in the
// header.
MBW_ACTION_VALUE_MEMBERS_DEFINED(StreamActions)
MBW_ACTION_VALUE_MEMBERS_DEFINED(SceneActions)
MBW_ACTION_VALUE_MEMBERS_DEFINED(SceneListActions)
MBW_ACTION_VALUE_MEMBERS_DEFINED(WorldActions)

} // namespace mbw
