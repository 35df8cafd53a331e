/*
 * Declares the payloads and the four action classes through which a change travels from the whole
 * application down to one stream. Each level follows one pattern: a namespace of small structs,
 * each with a caseName and a payloadDescription(), then a class that lists them as ActionEnum
 * parameters, repeats them as member aliases and adds a case line for each. Outer payloads hold
 * inner actions by value, which needs complete types, so the levels are declared from the
 * innermost outwards. A new case needs its struct, its place in the parameter list, its alias and
 * its case line, as well as a branch wherever the cases are visited.
 */
#pragma once
// Every change of the application's state is one WorldActions value, nested along the shape of the state:
//
//   WorldActions{WorldActions::Scenes{SceneListActions::SceneAction{scene,
//       SceneActions::Stream{stream, StreamActions::AddToOffset{QSizeF(10, 5)}}}}}
//
// A scene or stream in a payload names its target by id (only `add` and `addStream` carry the new object itself);
// a target no longer in the state makes the action change nothing. A Boolean flag carried as an optional counts
// as false when absent. Stream cases restricted to a kind of stream change nothing on streams of another kind.

#include "app/Model/Store/ActionEnum.h"
#include "app/Model/Store/UIState.h"
#include "app/Model/Store/VideoRecordingState.h"

#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"
#include "MBWVideo2/Model/Streams/Transport.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <set>

namespace mbw {

// ---- StreamActions

namespace stream_actions {
// Scenes have a ChangeName too. The namespaces keep the two apart, and callers tell them apart by
// the class they go through, StreamActions or SceneActions.
struct ChangeName {
    // Spelled like the second argument of this case's MBW_ACTION_CASE line in the class below. The
    // other cases follow the same rule, so a renamed case has to be changed in both places.
    static constexpr const char* caseName = "changeName";
    QString name;
    QString payloadDescription() const;
};
// Carries the wanted value and not a request to toggle, so the sender need not know the current
// one.
struct SetConnected {
    static constexpr const char* caseName = "setConnected";
    bool connected = false;
    QString payloadDescription() const;
};
// Video streams only.
struct ChangeFPS {
    static constexpr const char* caseName = "changeFPS";
    // No range is enforced here, and 0 is merely what an action built without a value carries.
    double fps = 0;
    QString payloadDescription() const;
};
// With nothing to carry, the description is empty and the case is registered with
// MBW_ACTION_CASE_WITHOUT_PAYLOAD instead of MBW_ACTION_CASE.
struct ResetScaleAndPositionToIdentity {
    static constexpr const char* caseName = "resetScaleAndPositionToIdentity";
    QString payloadDescription() const { return {}; }
};
// Unlike the identity reset above, this one carries a target: the canvas size, a percentage, the
// edge to place the picture at, the padding, and whether the scale, the position, both or neither
// is meant.
struct ResetScaleAndPosition {
    static constexpr const char* caseName = "resetScaleAndPosition";
    ResizeParams params;
    QString payloadDescription() const;
};
struct SetScale {
    static constexpr const char* caseName = "setScale";
    // Two factors, held as width and height. A default-constructed QSizeF is -1 x -1 and not zero,
    // so an action built without a value does not mean "no scale".
    QSizeF scale;
    QString payloadDescription() const;
};
// Streams with a picture only.
struct SetSize {
    static constexpr const char* caseName = "setSize";
    // As with the scale, leaving this out gives Qt's invalid size of -1 x -1, not an empty one.
    QSizeF size;
    QString payloadDescription() const;
};
// Carries a difference and not a position, so sending it twice is not the same as sending it once.
struct AddToOffset {
    static constexpr const char* caseName = "addToOffset";
    // A QSizeF used as a pair of distances, whereas the desk offsets of a scene are QPointF. The
    // defaults differ as well: -1, -1 here against 0, 0 there.
    QSizeF offset;
    QString payloadDescription() const;
};
// Streams with transport controls only.
struct TransportAction {
    // This struct has the same name as the type it carries, so the member below has to be written
    // with ::mbw::, as the plain name would mean the struct itself. The braces keep a
    // default-built action from holding an indeterminate value.
    static constexpr const char* caseName = "transportAction";
    ::mbw::TransportAction action{};
    QString payloadDescription() const;
};
// Video streams only.
struct SetAutoPlay {
    static constexpr const char* caseName = "setAutoPlay";
    bool autoPlay = false;
    QString payloadDescription() const;
};
// Window streams (application and web-page streams included) only.
struct SetWindowDescriptor {
    static constexpr const char* caseName = "setWindowDescriptor";
    WindowDescriptor descriptor;
    QString payloadDescription() const;
};
// A plain flag that is false unless set, so a default-built action asks for the highlight to be
// off.
struct SetHighlightWhenCapturing {
    static constexpr const char* caseName = "setHighlightWhenCapturing";
    bool highlight = false;
    QString payloadDescription() const;
};
// Application streams only. An absent file changes nothing.
struct SetFileToOpenOnAppStream {
    static constexpr const char* caseName = "setFileToOpenOnAppStream";
    // Since an absent file changes nothing, sending one is not a way to clear a file set earlier.
    std::optional<QUrl> url;
    QString payloadDescription() const;
};
// The identifier is a plain string and not an optional, so unlike the file above it has no
// separate absent state.
struct SetAppBundleIDForAppStream {
    static constexpr const char* caseName = "setAppBundleIDForAppStream";
    QString bundleID;
    QString payloadDescription() const;
};
// Carries the whole application description by value, and its text is whatever that description
// says of itself.
struct SetAppDescriptionAppStream {
    static constexpr const char* caseName = "setAppDescriptionAppStream";
    ApplicationDescription description;
    QString payloadDescription() const;
};
struct SetOpenWhenStartingStream {
    static constexpr const char* caseName = "setOpenWhenStartingStream";
    bool open = false;
    QString payloadDescription() const;
};
// Sets the stream's close-when-leaving flag.
struct SetCloseWhenStartingStream {
    static constexpr const char* caseName = "setCloseWhenStartingStream";
    bool close = false;
    QString payloadDescription() const;
};
} // namespace stream_actions

// The parameter list, the aliases and the case lines name the same set of structs and have to stay
// in step. The aliases let a caller write StreamActions::AddToOffset without knowing the
// namespace, and let visiting code compare a case's type against the class member.
class StreamActions
    : public ActionEnum<stream_actions::ChangeName, stream_actions::SetConnected, stream_actions::ChangeFPS,
                        stream_actions::ResetScaleAndPositionToIdentity, stream_actions::ResetScaleAndPosition,
                        stream_actions::SetScale, stream_actions::SetSize, stream_actions::AddToOffset,
                        stream_actions::TransportAction, stream_actions::SetAutoPlay,
                        stream_actions::SetWindowDescriptor, stream_actions::SetHighlightWhenCapturing,
                        stream_actions::SetFileToOpenOnAppStream, stream_actions::SetAppBundleIDForAppStream,
                        stream_actions::SetAppDescriptionAppStream, stream_actions::SetOpenWhenStartingStream,
                        stream_actions::SetCloseWhenStartingStream> {
public:
    using ChangeName = stream_actions::ChangeName;
    using SetConnected = stream_actions::SetConnected;
    using ChangeFPS = stream_actions::ChangeFPS;
    using ResetScaleAndPositionToIdentity = stream_actions::ResetScaleAndPositionToIdentity;
    using ResetScaleAndPosition = stream_actions::ResetScaleAndPosition;
    using SetScale = stream_actions::SetScale;
    using SetSize = stream_actions::SetSize;
    using AddToOffset = stream_actions::AddToOffset;
    using TransportAction = stream_actions::TransportAction;
    using SetAutoPlay = stream_actions::SetAutoPlay;
    using SetWindowDescriptor = stream_actions::SetWindowDescriptor;
    using SetHighlightWhenCapturing = stream_actions::SetHighlightWhenCapturing;
    using SetFileToOpenOnAppStream = stream_actions::SetFileToOpenOnAppStream;
    using SetAppBundleIDForAppStream = stream_actions::SetAppBundleIDForAppStream;
    using SetAppDescriptionAppStream = stream_actions::SetAppDescriptionAppStream;
    using SetOpenWhenStartingStream = stream_actions::SetOpenWhenStartingStream;
    using SetCloseWhenStartingStream = stream_actions::SetCloseWhenStartingStream;
    using ActionEnum::ActionEnum;
    // Pairs with MBW_ACTION_VALUE_MEMBERS_DEFINED(StreamActions) at the end of WorldActions.cpp;
    // an action class added here needs both lines.
    MBW_ACTION_VALUE_MEMBERS(StreamActions)

    MBW_ACTION_CASE(ChangeName, changeName)
    MBW_ACTION_CASE(SetConnected, setConnected)
    MBW_ACTION_CASE(ChangeFPS, changeFPS)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(ResetScaleAndPositionToIdentity, resetScaleAndPositionToIdentity)
    MBW_ACTION_CASE(ResetScaleAndPosition, resetScaleAndPosition)
    MBW_ACTION_CASE(SetScale, setScale)
    MBW_ACTION_CASE(SetSize, setSize)
    MBW_ACTION_CASE(AddToOffset, addToOffset)
    MBW_ACTION_CASE(TransportAction, transportAction)
    MBW_ACTION_CASE(SetAutoPlay, setAutoPlay)
    MBW_ACTION_CASE(SetWindowDescriptor, setWindowDescriptor)
    MBW_ACTION_CASE(SetHighlightWhenCapturing, setHighlightWhenCapturing)
    MBW_ACTION_CASE(SetFileToOpenOnAppStream, setFileToOpenOnAppStream)
    MBW_ACTION_CASE(SetAppBundleIDForAppStream, setAppBundleIDForAppStream)
    MBW_ACTION_CASE(SetAppDescriptionAppStream, setAppDescriptionAppStream)
    MBW_ACTION_CASE(SetOpenWhenStartingStream, setOpenWhenStartingStream)
    MBW_ACTION_CASE(SetCloseWhenStartingStream, setCloseWhenStartingStream)
};

// ---- SceneActions

namespace scene_actions {
// The id is optional, so the payload can also name no target. DeselectAll exists as a case of its
// own beside it.
struct Select {
    static constexpr const char* caseName = "select";
    std::optional<QUuid> id;
    QString payloadDescription() const;
};
struct DeselectAll {
    static constexpr const char* caseName = "deselectAll";
    QString payloadDescription() const { return {}; }
};
// Positions counted in the list before the move.
struct MoveItemsToNewPosition {
    static constexpr const char* caseName = "moveItemsToNewPosition";
    // A set, so an index given twice counts once and the indexes come out in ascending order,
    // whatever order they were picked in.
    std::set<int> indexSet;
    // Because it is counted before the move, position 2 in a list A, B, C refers to the place of C
    // even when A is among the items being moved.
    int position = 0;
    QString payloadDescription() const;
};
// Gives the offset outright, while AddToDeskOffset gives a difference. Both carry a QPointF, so
// only the case tells which is meant; mixing them up still compiles.
struct SetDeskOffset {
    static constexpr const char* caseName = "setDeskOffset";
    QPointF offset;
    QString payloadDescription() const;
};
struct AddToDeskOffset {
    static constexpr const char* caseName = "addToDeskOffset";
    QPointF offset;
    QString payloadDescription() const;
};
struct ChangeColor {
    static constexpr const char* caseName = "changeColor";
    // A default-constructed QColor is invalid and not a chosen black, so the sender has to set it.
    QColor color;
    QString payloadDescription() const;
};
struct ChangeName {
    static constexpr const char* caseName = "changeName";
    QString name;
    QString payloadDescription() const;
};
// Hands over the new stream itself, unlike RemoveStream and MoveStreamByOne, which carry only an
// id.
struct AddStream {
    static constexpr const char* caseName = "addStream";
    StreamRef stream;
    // Absent and false have the same effect but remain different payloads.
    std::optional<bool> select;
    QString payloadDescription() const;
};
// The id is enough, so the sender needs no reference to the stream. A default-built id is the null
// UUID.
struct RemoveStream {
    static constexpr const char* caseName = "removeStream";
    QUuid id;
    QString payloadDescription() const;
};
// An absent stream changes nothing.
struct Stream {
    static constexpr const char* caseName = "stream";
    // Serves only to find the target by its id; the change to make is in the action beside it.
    StreamRef stream;
    // Held by value, which is why StreamActions has to be complete before this point.
    StreamActions action;
    QString payloadDescription() const;
};
// forwards: one place towards the end of the list (drawn further in front).
struct MoveStreamByOne {
    static constexpr const char* caseName = "moveStreamByOne";
    QUuid id;
    // The default, false, moves the stream one place towards the start of the list, further
    // behind.
    bool forwards = false;
    QString payloadDescription() const;
};
} // namespace scene_actions

// The middle level: it changes one scene itself or, through its Stream case, passes a change on to
// one of its streams. It does not say which scene is meant; that is added by
// SceneListActions::SceneAction, which wraps it.
class SceneActions
    : public ActionEnum<scene_actions::Select, scene_actions::DeselectAll, scene_actions::MoveItemsToNewPosition,
                        scene_actions::SetDeskOffset, scene_actions::AddToDeskOffset, scene_actions::ChangeColor,
                        scene_actions::ChangeName, scene_actions::AddStream, scene_actions::RemoveStream,
                        scene_actions::Stream, scene_actions::MoveStreamByOne> {
public:
    using Select = scene_actions::Select;
    using DeselectAll = scene_actions::DeselectAll;
    using MoveItemsToNewPosition = scene_actions::MoveItemsToNewPosition;
    using SetDeskOffset = scene_actions::SetDeskOffset;
    using AddToDeskOffset = scene_actions::AddToDeskOffset;
    using ChangeColor = scene_actions::ChangeColor;
    using ChangeName = scene_actions::ChangeName;
    using AddStream = scene_actions::AddStream;
    using RemoveStream = scene_actions::RemoveStream;
    using Stream = scene_actions::Stream;
    using MoveStreamByOne = scene_actions::MoveStreamByOne;
    using ActionEnum::ActionEnum;
    MBW_ACTION_VALUE_MEMBERS(SceneActions)

    MBW_ACTION_CASE(Select, select)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(DeselectAll, deselectAll)
    MBW_ACTION_CASE(MoveItemsToNewPosition, moveItemsToNewPosition)
    MBW_ACTION_CASE(SetDeskOffset, setDeskOffset)
    MBW_ACTION_CASE(AddToDeskOffset, addToDeskOffset)
    MBW_ACTION_CASE(ChangeColor, changeColor)
    MBW_ACTION_CASE(ChangeName, changeName)
    MBW_ACTION_CASE(AddStream, addStream)
    MBW_ACTION_CASE(RemoveStream, removeStream)
    MBW_ACTION_CASE(Stream, stream)
    MBW_ACTION_CASE(MoveStreamByOne, moveStreamByOne)
};

// ---- SceneListActions

namespace scene_list_actions {
// Shaped like the Select of a scene, but a separate type one level up, so choosing a scene and
// choosing a stream cannot be confused by a visitor.
struct Select {
    static constexpr const char* caseName = "select";
    std::optional<QUuid> id;
    QString payloadDescription() const;
};
// The scene here becomes part of the state, so its contents matter, whereas in the cases below a
// scene only points at its target.
struct Add {
    static constexpr const char* caseName = "add";
    Scene scene;
    std::optional<bool> select;
    QString payloadDescription() const;
};
// Carries a whole scene although only its id is needed to find the target, so a copy taken before
// later edits still names the right one.
struct Remove {
    static constexpr const char* caseName = "remove";
    Scene scene;
    QString payloadDescription() const;
};
// The payload names only the source and has no field for the copy's id, so the sender cannot
// choose it.
struct Duplicate {
    static constexpr const char* caseName = "duplicate";
    Scene scene;
    QString payloadDescription() const;
};
struct DeselectAll {
    static constexpr const char* caseName = "deselectAll";
    QString payloadDescription() const { return {}; }
};
// Has no members, just like DeselectAll. Visitors distinguish the two by type, which is why they
// are separate structs and not one shared empty payload.
struct ClearAll {
    static constexpr const char* caseName = "clearAll";
    QString payloadDescription() const { return {}; }
};
// Links the list level to the scene level: the scene names the target and the action says what
// happens to it. A stream change passes through here and then through SceneActions::Stream, so it
// names two targets on its way.
struct SceneAction {
    static constexpr const char* caseName = "sceneAction";
    Scene scene;
    SceneActions action;
    QString payloadDescription() const;
};
// Names the scene to show, whereas ShowDesk below carries no scene at all.
struct ShowSceneOnDesk {
    static constexpr const char* caseName = "showSceneOnDesk";
    Scene scene;
    QString payloadDescription() const;
};
struct ShowDesk {
    static constexpr const char* caseName = "showDesk";
    QString payloadDescription() const { return {}; }
};
// Positions counted in the list before the move.
struct MoveItems {
    static constexpr const char* caseName = "moveItems";
    // The same pair of fields as MoveItemsToNewPosition, here for places in the list of scenes
    // instead of the streams within one.
    std::set<int> indexSet;
    int position = 0;
    QString payloadDescription() const;
};
} // namespace scene_list_actions

// Covers the list of scenes as a whole. Several case names also occur in SceneActions, such as
// Select and DeselectAll, so code that handles both levels should write them through their class.
class SceneListActions
    : public ActionEnum<scene_list_actions::Select, scene_list_actions::Add, scene_list_actions::Remove,
                        scene_list_actions::Duplicate, scene_list_actions::DeselectAll, scene_list_actions::ClearAll,
                        scene_list_actions::SceneAction, scene_list_actions::ShowSceneOnDesk,
                        scene_list_actions::ShowDesk, scene_list_actions::MoveItems> {
public:
    using Select = scene_list_actions::Select;
    using Add = scene_list_actions::Add;
    using Remove = scene_list_actions::Remove;
    using Duplicate = scene_list_actions::Duplicate;
    using DeselectAll = scene_list_actions::DeselectAll;
    using ClearAll = scene_list_actions::ClearAll;
    using SceneAction = scene_list_actions::SceneAction;
    using ShowSceneOnDesk = scene_list_actions::ShowSceneOnDesk;
    using ShowDesk = scene_list_actions::ShowDesk;
    using MoveItems = scene_list_actions::MoveItems;
    using ActionEnum::ActionEnum;
    MBW_ACTION_VALUE_MEMBERS(SceneListActions)

    MBW_ACTION_CASE(Select, select)
    MBW_ACTION_CASE(Add, add)
    MBW_ACTION_CASE(Remove, remove)
    MBW_ACTION_CASE(Duplicate, duplicate)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(DeselectAll, deselectAll)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(ClearAll, clearAll)
    MBW_ACTION_CASE(SceneAction, sceneAction)
    MBW_ACTION_CASE(ShowSceneOnDesk, showSceneOnDesk)
    MBW_ACTION_CASE_WITHOUT_PAYLOAD(ShowDesk, showDesk)
    MBW_ACTION_CASE(MoveItems, moveItems)
};

// ---- WorldActions

namespace world_actions {
// Leads to the deepest branch, from the scene list through a scene to a single stream; the three
// structs below each wrap one action without further levels declared here.
struct Scenes {
    static constexpr const char* caseName = "scenes";
    SceneListActions action;
    QString payloadDescription() const;
};
// Wraps the render settings' actions from VideoRecordingState.h, the type that
// videoRecordingStateReducer() takes.
struct Render {
    static constexpr const char* caseName = "render";
    VideoRecordingActions action;
    QString payloadDescription() const;
};
// The text of these actions is put together in payloadDescription() in WorldActions.cpp, so a new
// audio recording case needs a branch there.
struct Recording {
    static constexpr const char* caseName = "recording";
    AudioRecordingActions action;
    QString payloadDescription() const;
};
struct Ui {
    static constexpr const char* caseName = "ui";
    UIActions action;
    QString payloadDescription() const;
};
} // namespace world_actions

// The outermost level, with one case for each part of the state. A change to any part can
// therefore be passed around as this single type, and its case tells which part's actions it
// holds.
class WorldActions : public ActionEnum<world_actions::Scenes, world_actions::Render, world_actions::Recording,
                                       world_actions::Ui> {
public:
    using Scenes = world_actions::Scenes;
    using Render = world_actions::Render;
    using Recording = world_actions::Recording;
    using Ui = world_actions::Ui;
    using ActionEnum::ActionEnum;
    MBW_ACTION_VALUE_MEMBERS(WorldActions)

    MBW_ACTION_CASE(Scenes, scenes)
    MBW_ACTION_CASE(Render, render)
    MBW_ACTION_CASE(Recording, recording)
    MBW_ACTION_CASE(Ui, ui)
};

} // namespace mbw
