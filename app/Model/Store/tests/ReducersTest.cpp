// The reducers: the scene list, the scene and the stream steps with their selection rules and missing targets,
// the deep copy that replaces a changed stream, the three failure lines on the store channel, and the world
// reducer changing only the field its action names.
#include "StateTestSupport.h"

#include "app/Model/Store/Reducers.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace mbw;
using state_tests::CountingVideoStream;
using state_tests::idsOf;
using state_tests::PlainStream;
using state_tests::sceneNamed;
using state_tests::StoreLog;
using state_tests::UncopyableStream;

namespace {

// Applies one action to a const state and hands back a new one, so a test can still compare the
// result with what it passed in.
WorldState reduce(const WorldState& state, const WorldActions& action) { return worldStateReducer()(state, action); }

// Sends a list action through the world reducer, so the list tests also cover the way there and
// can check that the other fields stay as they were.
WorldState reduceScenes(const WorldState& state, const SceneListActions& action) {
    return reduce(state, WorldActions::Scenes{action});
}

// The line `write` makes is written at severe: kept from severe on, dropped from the next level up.
void expectSevere(StoreLog& log, const std::function<void()>& write) {
    // `write` runs twice and must make its line each time, so it has to work on a state it leaves
    // alone. The first pass shows that the level is severe or higher, the second that it is lower
    // than alert. Clearing in between keeps the first line out of the second count.
    log.clear();
    log.keepFrom(LogLevel::severe);
    write();
    EXPECT_EQ(log.lines().size(), 1u);
    log.clear();
    log.keepFrom(LogLevel::alert);
    write();
    EXPECT_TRUE(log.lines().empty());
}

// The scene only tells the reducer which one is meant. What is changed is the list's own scene
// with that identifier, so an outdated copy will do.
WorldActions onScene(const Scene& scene, const SceneActions& action) {
    return WorldActions::Scenes{SceneListActions::SceneAction{scene, action}};
}

// Wraps the stream action in a scene action, a list action and a world action. Tests pass the same
// `scene` and `stream` again after the state has moved on, because both serve only to name the
// target.
WorldActions onStream(const Scene& scene, const StreamRef& stream, const StreamActions& action) {
    return onScene(scene, SceneActions::Stream{stream, action});
}

// ---- The scene list

// Scenes are letters: A, B and C are in the list at the start, N is a new scene, '-' is no selection and '?' an
// identifier no scene has.
struct SceneListRow {
    const char* name;
    // One letter for each scene, in list order; an empty string is an empty list.
    std::string list;
    char selected;
    bool onDesk;
    // A function and not a finished action: the scenes get new identifiers for each row, and the
    // action has to name those.
    std::function<SceneListActions(const std::map<char, Scene>&)> action;
    std::string expectedList;
    char expectedSelected;
    bool expectedOnDesk;
};

TEST(SceneListReducer, Table) {
    using L = SceneListActions;
    // Made before the rows because one of their actions captures it; `letterOf` needs the same
    // value later to answer '?'.
    const QUuid unknown = QUuid::createUuid();
    // Positions in MoveItems count in the list before the move: index 0 of ABC moved to 3, behind
    // the last scene, gives BCA. Removing the selected scene at index 1 selects index 0, the one
    // before; removing it at index 0 selects whatever is first afterwards. Select stores even an
    // identifier that no scene has, while MoveItems replaces such a one with the first scene.
    const std::vector<SceneListRow> rows = {
        {"add, no flag, nothing selected: the new scene is selected", "ABC", '-', false,
         [](auto& s) { return L::Add{s.at('N'), std::nullopt}; }, "ABCN", 'N', false},
        {"add, no flag, B selected: B stays", "ABC", 'B', false,
         [](auto& s) { return L::Add{s.at('N'), std::nullopt}; }, "ABCN", 'B', false},
        {"add, false, B selected: B stays", "ABC", 'B', false, [](auto& s) { return L::Add{s.at('N'), false}; },
         "ABCN", 'B', false},
        {"add, true, B selected: the new scene is selected", "ABC", 'B', false,
         [](auto& s) { return L::Add{s.at('N'), true}; }, "ABCN", 'N', false},
        {"remove the selected middle scene: the one before", "ABC", 'B', false,
         [](auto& s) { return L::Remove{s.at('B')}; }, "AC", 'A', false},
        {"remove the selected first scene: the new first", "ABC", 'A', false,
         [](auto& s) { return L::Remove{s.at('A')}; }, "BC", 'B', false},
        {"remove the selected last scene: the one before", "ABC", 'C', false,
         [](auto& s) { return L::Remove{s.at('C')}; }, "AB", 'B', false},
        {"remove the only scene: nothing selected", "A", 'A', false, [](auto& s) { return L::Remove{s.at('A')}; },
         "", '-', false},
        {"remove a scene not selected: the selection stays", "ABC", 'A', false,
         [](auto& s) { return L::Remove{s.at('C')}; }, "AB", 'A', false},
        {"remove a scene the list does not hold: nothing changes", "ABC", 'B', true,
         [](auto& s) { return L::Remove{s.at('N')}; }, "ABC", 'B', true},
        {"select an unknown identifier: stored as it is", "ABC", 'B', true,
         [unknown](auto&) { return L::Select{unknown}; }, "ABC", '?', true},
        {"select none", "ABC", 'B', true, [](auto&) { return L::Select{std::nullopt}; }, "ABC", '-', true},
        {"move after an unknown selection, even moving nothing: the first scene", "ABC", '?', false,
         [](auto&) { return L::MoveItems{{}, 0}; }, "ABC", 'A', false},
        {"move the first scene to the end: the selection stays", "ABC", 'A', false,
         [](auto&) { return L::MoveItems{{0}, 3}; }, "BCA", 'A', false},
        {"move two scenes to the front", "ABC", '-', false, [](auto&) { return L::MoveItems{{1, 2}, 0}; }, "BCA",
         '-', false},
        {"show a scene on the desk: selection and flag", "ABC", 'A', false,
         [](auto& s) { return L::ShowSceneOnDesk{s.at('B')}; }, "ABC", 'B', true},
        {"show the desk: only the flag", "ABC", 'B', true, [](auto&) { return L::ShowDesk{}; }, "ABC", 'B', false},
        {"deselect all: selection and flag", "ABC", 'B', true, [](auto&) { return L::DeselectAll{}; }, "ABC", '-',
         false},
        {"clear all", "ABC", 'B', true, [](auto&) { return L::ClearAll{}; }, "", '-', false},
    };

    for (const SceneListRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<char, Scene> scenes;
        // N is made for each row but put in the list only by an Add, so a row can also use it as a
        // scene the list does not hold.
        for (const char letter : std::string("ABCN"))
            scenes.emplace(letter, sceneNamed(QString(QLatin1Char(letter))));
        // Turns an identifier back into the row's letter. '!' stands for one that is neither a
        // scene's nor `unknown`; no row expects it, so a stray identifier fails the comparison.
        const auto letterOf = [&](const std::optional<QUuid>& id) {
            if (!id)
                return '-';
            for (const auto& [letter, scene] : scenes)
                if (scene.id() == *id)
                    return letter;
            return *id == unknown ? '?' : '!';
        };

        WorldState state;
        for (const char letter : row.list)
            state.scenes.scenes.push_back(scenes.at(letter));
        // The start is written straight into the state and not made with Select, so a row tests
        // its own action alone.
        if (row.selected == '?')
            state.scenes.selectedSceneID = unknown;
        else if (row.selected != '-')
            state.scenes.selectedSceneID = scenes.at(row.selected).id();
        state.scenes.showSelectedOnDesk = row.onDesk;

        // Opened before the action runs, to catch whatever it writes. Removing a scene that is not
        // in the list has to stay silent, unlike a scene action for a missing scene, which is
        // logged.
        StoreLog log;
        const WorldState next = reduceScenes(state, row.action(scenes));

        std::string order;
        for (const Scene& scene : next.scenes.scenes)
            order += letterOf(scene.id());
        EXPECT_EQ(order, row.expectedList);
        EXPECT_EQ(letterOf(next.scenes.selectedSceneID), row.expectedSelected);
        EXPECT_EQ(next.scenes.showSelectedOnDesk, row.expectedOnDesk);
        EXPECT_TRUE(log.lines().empty());
        // Only the scene list changes.
        EXPECT_EQ(next.ui, state.ui);
        EXPECT_EQ(next.renderSettings, state.renderSettings);
        EXPECT_EQ(next.recording, state.recording);
    }
}

// The copy is compared with the original on each point that must differ (identifiers, name, place
// on the desk) and on what must carry over (the number of streams and the first one's name).
TEST(SceneListReducer, DuplicateAppendsACopyWithNewIdentifiersAndSelectsIt) {
    const auto camera = std::make_shared<PlainStream>(QStringLiteral("camera"));
    const auto screen = std::make_shared<PlainStream>(QStringLiteral("screen"));
    Scene intro = sceneNamed(QStringLiteral("Intro"), {camera, screen});
    intro.offsetOnDesk = QPointF(40, 50);
    const Scene other = sceneNamed(QStringLiteral("Other"));
    WorldState state(SceneList({intro, other}));
    // The selection starts on another scene, so the copy has to take it over and not merely fill
    // an empty one. An Add without a flag would leave it where it is.
    state.scenes.selectedSceneID = other.id();

    // The payload only names the scene: the list's own scene is copied, whatever the payload holds.
    Scene stale = intro;
    stale.name = QStringLiteral("stale");
    const WorldState next = reduceScenes(state, SceneListActions::Duplicate{stale});

    ASSERT_EQ(next.scenes.scenes.size(), 3u);
    EXPECT_EQ(next.scenes.scenes[0], intro);
    // The original keeps its very stream objects; only the copy gets new ones.
    EXPECT_EQ(next.scenes.scenes[0].streams[0].get(), camera.get());
    // The copy goes to the end of the list, behind Other. It is beside its original only on the
    // desk.
    const Scene& copy = next.scenes.scenes[2];
    EXPECT_EQ(copy.name, QStringLiteral("Intro copy"));
    EXPECT_NE(copy.id(), intro.id());
    EXPECT_EQ(next.scenes.selectedSceneID, copy.id());
    // Beside its original, one layout cell (300 + 20 wide) to the right, where no tile lies.
    EXPECT_EQ(copy.offsetOnDesk, QPointF(360, 50));
    ASSERT_EQ(copy.streams.size(), 2u);
    // Each new stream is held against both old identifiers, so one that took over its neighbour's
    // would fail as well.
    for (const auto& stream : copy.streams) {
        EXPECT_NE(stream->id(), camera->id());
        EXPECT_NE(stream->id(), screen->id());
    }
    EXPECT_EQ(copy.streams[0]->name(), QStringLiteral("camera"));

    StoreLog log;
    // A scene that is not in the list cannot be duplicated, even though the payload holds a
    // complete one. The state stays equal and nothing is logged.
    EXPECT_EQ(reduceScenes(state, SceneListActions::Duplicate{sceneNamed(QStringLiteral("gone"))}), state);
    EXPECT_TRUE(log.lines().empty());
}

// A copy over its original would hide it: it goes to the first cell to the right that no tile overlaps, however
// near the tiles there lie.
TEST(SceneListReducer, ADuplicateTakesTheFirstFreePlaceToTheRightOfItsOriginal) {
    struct Case {
        const char* name;
        // Desk offsets of further scenes. The original keeps its default offset, so the expected
        // places are whole steps of 320 to its right.
        std::vector<QPointF> others;
        QPointF expected;
    };
    // With the gap of 20 counted in, a tile takes up 320 across. One at x = 330 reaches 650 and so
    // overlaps the cells that start at 320 and at 640, which leaves 960 as the first free one. A
    // tile at x = 640 begins exactly where the cell from 320 ends, and touching is not
    // overlapping.
    const Case cases[] = {
        {"nothing beside", {}, {320, 0}},
        {"the next cell taken", {{320, 0}}, {640, 0}},
        {"a tile a little off blocks two cells", {{330, 100}}, {960, 0}},
        {"a tile just clear of the cell", {{640, 205}}, {320, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene original = sceneNamed(QStringLiteral("Original"));
        std::vector<Scene> scenes{original};
        for (const QPointF& at : c.others) {
            Scene other = sceneNamed(QStringLiteral("Other"));
            other.offsetOnDesk = at;
            scenes.push_back(other);
        }
        const WorldState next = reduceScenes(WorldState(SceneList(scenes)), SceneListActions::Duplicate{original});
        // The copy is appended, so it is the last scene however many others the case has.
        EXPECT_EQ(next.scenes.scenes.back().offsetOnDesk, c.expected);
    }
}

TEST(SceneListReducer, SceneActionForAMissingSceneIsLoggedAndChangesNothing) {
    const Scene kept = sceneNamed(QStringLiteral("Kept"));
    const Scene removed = sceneNamed(QStringLiteral("Removed"));
    const WorldState state(SceneList({kept}));
    StoreLog log;

    const WorldState next = reduce(state, onScene(removed, SceneActions::ChangeName{QStringLiteral("x")}));

    EXPECT_EQ(next, state);
    // The line names the scene by its identifier alone, in capitals and without braces. The
    // scene's name is not part of it.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DID NOT PERFORM ACTION. COULD NOT FIND SCENE: " +
                                                    removed.id().toString(QUuid::WithoutBraces).toUpper().toStdString()});
    // The same action can be repeated here because `state` is const and still lacks the scene, so
    // each run makes the line again.
    expectSevere(log, [&] { reduce(state, onScene(removed, SceneActions::ChangeName{QStringLiteral("x")})); });
}

TEST(SceneListReducer, SceneActionChangesTheListsSceneInPlace) {
    const Scene a = sceneNamed(QStringLiteral("A"));
    const Scene b = sceneNamed(QStringLiteral("B"));
    const WorldState state(SceneList({a, b}));
    // A stale payload (another name) still names the list's scene B, which is changed at its position.
    Scene stale = b;
    stale.name = QStringLiteral("stale");
    const WorldState next = reduce(state, onScene(stale, SceneActions::SetDeskOffset{QPointF(7, 8)}));
    ASSERT_EQ(next.scenes.scenes.size(), 2u);
    // Had the reducer put the payload in the list, the name would now be "stale".
    EXPECT_EQ(next.scenes.scenes[1].name, QStringLiteral("B"));
    EXPECT_EQ(next.scenes.scenes[1].offsetOnDesk, QPointF(7, 8));
    EXPECT_EQ(next.scenes.scenes[0], a);
}

// ---- The scene

// Streams are 1, 2, 3 at the start; N is a new stream, '-' no selection, '?' an identifier no stream has.
struct SceneRow {
    const char* name;
    char selected;
    // Gets the row's own streams. 1, 2 and 3 are in the scene, while N is only in the map, so an
    // action can add it or name it as a stream the scene lacks.
    std::function<SceneActions(const std::map<char, StreamRef>&)> action;
    // One key for each stream, in the order the scene holds them.
    std::string expectedStreams;
    char expectedSelected;
};

TEST(SceneReducer, Table) {
    using S = SceneActions;
    const QUuid unknown = QUuid::createUuid();
    // Forwards is towards the end: stream 1 of 123 changes places with 2 and gives 213, and stream
    // 3 moved backwards gives 132. At either end the step is dropped and does not wrap round.
    // AddStream without a flag leaves an empty selection empty, where Add in the scene list
    // selects the new scene. A stream action whose target is null or not in the scene is dropped
    // without a log line.
    const std::vector<SceneRow> rows = {
        {"select a stream", '-', [](auto& s) { return S::Select{s.at('2')->id()}; }, "123", '2'},
        {"select an unknown identifier: stored", '1', [unknown](auto&) { return S::Select{unknown}; }, "123", '?'},
        {"deselect all", '2', [](auto&) { return S::DeselectAll{}; }, "123", '-'},
        {"move the first stream to the end: the selection stays", '1',
         [](auto&) { return S::MoveItemsToNewPosition{{0}, 3}; }, "231", '1'},
        {"add, true: the new stream is selected", '1', [](auto& s) { return S::AddStream{s.at('N'), true}; },
         "123N", 'N'},
        {"add, no flag, nothing selected: still nothing", '-',
         [](auto& s) { return S::AddStream{s.at('N'), std::nullopt}; }, "123N", '-'},
        {"add, false: the selection stays", '2', [](auto& s) { return S::AddStream{s.at('N'), false}; }, "123N",
         '2'},
        {"remove the selected middle stream: the one before", '2',
         [](auto& s) { return S::RemoveStream{s.at('2')->id()}; }, "13", '1'},
        {"remove the selected first stream: the new first", '1',
         [](auto& s) { return S::RemoveStream{s.at('1')->id()}; }, "23", '2'},
        {"remove an unknown identifier: nothing changes", '3', [unknown](auto&) { return S::RemoveStream{unknown}; },
         "123", '3'},
        {"forwards on the last stream: unchanged", '-',
         [](auto& s) { return S::MoveStreamByOne{s.at('3')->id(), true}; }, "123", '-'},
        {"backwards on the first stream: unchanged", '-',
         [](auto& s) { return S::MoveStreamByOne{s.at('1')->id(), false}; }, "123", '-'},
        {"forwards on the first stream: it becomes the second", '-',
         [](auto& s) { return S::MoveStreamByOne{s.at('1')->id(), true}; }, "213", '-'},
        {"backwards on the last stream", '-', [](auto& s) { return S::MoveStreamByOne{s.at('3')->id(), false}; },
         "132", '-'},
        {"an unknown identifier moves nothing", '-', [unknown](auto&) { return S::MoveStreamByOne{unknown, true}; },
         "123", '-'},
        {"a stream action without a stream changes nothing", '2',
         [](auto&) { return S::Stream{nullptr, StreamActions::ChangeName{QStringLiteral("x")}}; }, "123", '2'},
        {"a stream action for a stream the scene does not hold changes nothing", '2',
         [](auto& s) { return S::Stream{s.at('N'), StreamActions::ChangeName{QStringLiteral("x")}}; }, "123", '2'},
    };

    for (const SceneRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<char, StreamRef> streams;
        for (const char key : std::string("123N"))
            streams.emplace(key, std::make_shared<PlainStream>(QString(QLatin1Char(key))));
        // Works like `letterOf` above. '!' is no key of the map, so a stream of unknown origin
        // makes the `at` in the loop below throw, and the test fails there.
        const auto keyOf = [&](const std::optional<QUuid>& id) {
            if (!id)
                return '-';
            for (const auto& [key, stream] : streams)
                if (stream->id() == *id)
                    return key;
            return *id == unknown ? '?' : '!';
        };
        Scene scene = sceneNamed(QStringLiteral("S"), {streams.at('1'), streams.at('2'), streams.at('3')});
        // A row can start with '-' or with a key of the map. '?' serves only as an expected
        // selection, since `at` would throw for it here.
        if (row.selected != '-')
            scene.selectedStreamID = streams.at(row.selected)->id();
        const WorldState state(SceneList({scene}));

        StoreLog log;
        const WorldState next = reduce(state, onScene(scene, row.action(streams)));

        // An ASSERT, because the next line reads the first scene and must not run on an empty
        // list.
        ASSERT_EQ(next.scenes.scenes.size(), 1u);
        const Scene& changed = next.scenes.scenes[0];
        std::string order;
        for (const auto& stream : changed.streams) {
            order += keyOf(stream->id());
            // Streams are the very objects: the scene steps copy no stream.
            EXPECT_EQ(stream.get(), streams.at(keyOf(stream->id())).get());
        }
        EXPECT_EQ(order, row.expectedStreams);
        EXPECT_EQ(keyOf(changed.selectedStreamID), row.expectedSelected);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(SceneReducer, DeskOffsetNameAndColour) {
    const Scene scene = sceneNamed(QStringLiteral("S"));
    WorldState state(SceneList({scene}));
    // Each step is given the first `scene`, whose offset, name and colour are soon out of date.
    // The reducer must start from the state's scene, or the second addition would give (10, 5) and
    // not (20, 10).
    state = reduce(state, onScene(scene, SceneActions::AddToDeskOffset{QPointF(10, 5)}));
    state = reduce(state, onScene(scene, SceneActions::AddToDeskOffset{QPointF(10, 5)}));
    EXPECT_EQ(state.scenes.scenes[0].offsetOnDesk, QPointF(20, 10));
    // Setting replaces the offset. Added to (20, 10) it would give (17, 14).
    state = reduce(state, onScene(scene, SceneActions::SetDeskOffset{QPointF(-3, 4)}));
    EXPECT_EQ(state.scenes.scenes[0].offsetOnDesk, QPointF(-3, 4));
    state = reduce(state, onScene(scene, SceneActions::ChangeName{QStringLiteral("Renamed")}));
    EXPECT_EQ(state.scenes.scenes[0].name, QStringLiteral("Renamed"));
    state = reduce(state, onScene(scene, SceneActions::ChangeColor{QColor(12, 34, 56)}));
    EXPECT_EQ(state.scenes.scenes[0].color, QColor(12, 34, 56));
}

// ---- The stream step

// A stream is put in a scene beside a neighbour, changed through the world reducer, and looked at afterwards.
struct StreamRow {
    const char* name;
    // A function, so that each row starts from a stream no other row has touched.
    std::function<StreamRef()> make;
    // This can be a finished action, unlike in the two tables above: it carries no identifier, as
    // the scene action wrapped round it names the stream.
    StreamActions action;
    // The changed copy, and the object it replaced (unchanged).
    std::function<void(const BaseStreamImpl& after, const BaseStreamImpl& before)> check;
};

// `T` may be a base class, so one check can serve several kinds of stream, such as `BaseVideoImpl`
// for both the counting video and the camera. A stream of another kind throws, which fails the
// test before anything is read through a null pointer. The reference is good only as long as
// `stream` lives.
template <typename T>
const T& as(const BaseStreamImpl& stream) {
    const auto* typed = dynamic_cast<const T*>(&stream);
    if (!typed)
        throw std::runtime_error("stream of another kind");
    return *typed;
}

// For steps that do not fit the stream's class. It compares content and not addresses, because the
// reducer replaces the stream by a copy even when the step changes nothing in it.
void unchangedContent(const BaseStreamImpl& after, const BaseStreamImpl& before) { EXPECT_TRUE(after == before); }

// The kinds differ in what they accept: the video and the camera take a frame rate, the still
// image takes a size but no frame rate, and the plain stream takes no size. This one also counts
// the play commands it gets.
StreamRef video() { return std::make_shared<CountingVideoStream>(QStringLiteral("video")); }
StreamRef camera() { return std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("Cam")); }
StreamRef still() { return std::make_shared<StaticImageStream>(QStringLiteral("still")); }
StreamRef window() { return std::make_shared<WindowStream>(QStringLiteral("window")); }
StreamRef plainStream() { return std::make_shared<PlainStream>(QStringLiteral("plain")); }

TEST(StreamReducer, Table) {
    using S = StreamActions;
    // The folder and its files are deleted when this object goes out of scope. It comes first so
    // that it outlasts the rows and streams that refer to the files.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("talk.pdf"));
    {
        // The block ends before the file is used, so `out` is closed and its content is on disk by
        // then.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4\n");
    }
    const QUrl fileURL = QUrl::fromLocalFile(file);
    // An application stream opening a file of its own.
    const QString ownFile = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile out(ownFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("notes\n");
    }
    // Its file, program and window descriptor all differ from those the rows set, so a step that
    // did nothing would fail its row. The path is captured by value, which lets the rows keep a
    // copy of this function.
    const auto app = [ownFile]() -> StreamRef {
        return std::make_shared<AppStream>(
            QStringLiteral("app"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(ownFile)),
                                   QStringLiteral("org.example.Viewer.desktop")),
            WindowDescriptor());
    };
    const WindowDescriptor descriptor(QStringLiteral("Viewer"), QStringLiteral("Doc"),
                                      WindowMatchMode::byAppNameExactAndWindowTitlePartial);

    // Frame rates are held between 0 and 240: 500 becomes 240 and -5 becomes 0. NaN is neither
    // above nor below a limit, so clamping by comparison alone would not catch it; it gives 30. An
    // application stream also accepts the steps meant for a window stream, but a window stream
    // ignores those meant for an application.
    const std::vector<StreamRow> rows = {
        {"changeName", plainStream, S::ChangeName{QStringLiteral("renamed")},
         [](auto& after, auto& before) {
             // Both objects are read, since the old one belongs to the previous state and must
             // keep its name.
             EXPECT_EQ(after.name(), QStringLiteral("renamed"));
             EXPECT_EQ(before.name(), QStringLiteral("plain"));
         }},
        {"setConnected", plainStream, S::SetConnected{false},
         [](auto& after, auto&) { EXPECT_FALSE(after.connected()); }},
        {"changeFPS above the top: 240", video, S::ChangeFPS{500},
         [](auto& after, auto&) { EXPECT_EQ(as<BaseVideoImpl>(after).wantedFps(), 240.0); }},
        {"changeFPS below zero: 0", video, S::ChangeFPS{-5},
         [](auto& after, auto&) { EXPECT_EQ(as<BaseVideoImpl>(after).wantedFps(), 0.0); }},
        {"changeFPS NaN: 30", camera, S::ChangeFPS{std::numeric_limits<double>::quiet_NaN()},
         [](auto& after, auto&) { EXPECT_EQ(as<BaseVideoImpl>(after).wantedFps(), 30.0); }},
        {"changeFPS 25", camera, S::ChangeFPS{25},
         [](auto& after, auto&) { EXPECT_EQ(as<BaseVideoImpl>(after).wantedFps(), 25.0); }},
        {"changeFPS on a still image: unchanged", still, S::ChangeFPS{60}, unchangedContent},
        {"setWindowDescriptor on a camera: unchanged", camera, S::SetWindowDescriptor{descriptor}, unchangedContent},
        {"setWindowDescriptor on a window", window, S::SetWindowDescriptor{descriptor},
         [descriptor](auto& after, auto&) { EXPECT_EQ(as<WindowStream>(after).windowDescriptor(), descriptor); }},
        {"setWindowDescriptor on an application stream (a window stream too)", app, S::SetWindowDescriptor{descriptor},
         [descriptor](auto& after, auto&) { EXPECT_EQ(as<AppStream>(after).windowDescriptor(), descriptor); }},
        {"setHighlightWhenCapturing", window, S::SetHighlightWhenCapturing{false},
         [](auto& after, auto&) { EXPECT_FALSE(as<WindowStream>(after).highlightWhenCapturing()); }},
        {"setHighlightWhenCapturing on a plain stream: unchanged", plainStream, S::SetHighlightWhenCapturing{false},
         unchangedContent},
        {"setFileToOpenOnAppStream without a file: unchanged", app, S::SetFileToOpenOnAppStream{std::nullopt},
         unchangedContent},
        {"setFileToOpenOnAppStream", app, S::SetFileToOpenOnAppStream{fileURL},
         [fileURL](auto& after, auto&) {
             const auto& description = as<AppStream>(after).appDescription();
             // ASSERT leaves only this lambda, not the test: the loop goes on with its log check
             // and the next row.
             ASSERT_TRUE(description.fileToOpen());
             EXPECT_EQ(description.fileToOpen()->url(), fileURL);
             // Only the file is exchanged. The program has to be carried over from the old
             // description.
             EXPECT_EQ(description.bundleIDOfAppToUse(), QStringLiteral("org.example.Viewer.desktop"));
         }},
        {"setFileToOpenOnAppStream on a window: unchanged", window, S::SetFileToOpenOnAppStream{fileURL},
         unchangedContent},
        {"setAppBundleIDForAppStream keeps the file", app,
         S::SetAppBundleIDForAppStream{QStringLiteral("org.example.Other.desktop")},
         [](auto& after, auto& before) {
             EXPECT_EQ(as<AppStream>(after).appDescription().bundleIDOfAppToUse(),
                       QStringLiteral("org.example.Other.desktop"));
             // The counterpart to the file row: here the program changes, and the file is compared
             // with the one the replaced object holds.
             EXPECT_EQ(as<AppStream>(after).appDescription().fileToOpen()->url(),
                       as<AppStream>(before).appDescription().fileToOpen()->url());
         }},
        {"setAppDescriptionAppStream", app,
         S::SetAppDescriptionAppStream{ApplicationDescription(std::make_shared<BookmarkedURL>(fileURL),
                                                              QStringLiteral("org.example.Pdf.desktop"))},
         [fileURL](auto& after, auto&) {
             // Replaces the whole description, so program and file both have to be the new ones.
             EXPECT_EQ(as<AppStream>(after).appDescription().bundleIDOfAppToUse(),
                       QStringLiteral("org.example.Pdf.desktop"));
             EXPECT_EQ(as<AppStream>(after).appDescription().fileToOpen()->url(), fileURL);
         }},
        {"setOpenWhenStartingStream", app, S::SetOpenWhenStartingStream{false},
         [](auto& after, auto&) { EXPECT_FALSE(as<AppStream>(after).openWhenStartingStream()); }},
        {"setCloseWhenStartingStream sets the close-when-leaving flag", app, S::SetCloseWhenStartingStream{false},
         [](auto& after, auto&) {
             EXPECT_FALSE(as<AppStream>(after).closeWhenLeavingStream());
             // The two flags are neighbours in meaning; writing the wrong one would turn this one
             // false.
             EXPECT_TRUE(as<AppStream>(after).openWhenStartingStream());
         }},
        {"setOpenWhenStartingStream on a window: unchanged", window, S::SetOpenWhenStartingStream{false},
         unchangedContent},
        {"setAutoPlay", video, S::SetAutoPlay{true},
         [](auto& after, auto&) { EXPECT_TRUE(as<BaseVideoImpl>(after).autoPlay()); }},
        {"setAutoPlay on a still image: unchanged", still, S::SetAutoPlay{true}, unchangedContent},
        {"setSize", still, S::SetSize{QSizeF(640, 480)},
         [](auto& after, auto&) { EXPECT_EQ(as<BaseVisibleImpl>(after).size(), QSizeF(640, 480)); }},
        {"setSize on a plain stream: unchanged", plainStream, S::SetSize{QSizeF(640, 480)}, unchangedContent},
        {"setScale", plainStream, S::SetScale{QSizeF(0.5, 2)},
         [](auto& after, auto&) { EXPECT_EQ(after.scale(), QSizeF(0.5, 2)); }},
        {"addToOffset", plainStream, S::AddToOffset{QSizeF(10, 5)},
         [](auto& after, auto&) { EXPECT_EQ(after.offset(), QSizeF(10, 5)); }},
        {"resetScaleAndPosition: the stream's own sizing", still,
         S::ResetScaleAndPosition{ResizeParams::resizeAndReposition(QSizeF(1920, 1080), 0.3,
                                                                    EdgeBoundPositioner::Edges::topRight,
                                                                    ResizeParams::defaultPadding(),
                                                                    ResizeAction::scaleAndPosition)},
         [](auto& after, auto& before) {
             // The expected values come from making the same call directly on another copy of the
             // old stream. The row therefore shows that the reducer hands its parameters on to the
             // stream's own method, whatever sizes that method works out.
             const auto expected = before.deepCopy();
             expected->resetScaleAndPositionUsing(ResizeParams::resizeAndReposition(
                 QSizeF(1920, 1080), 0.3, EdgeBoundPositioner::Edges::topRight, ResizeParams::defaultPadding(),
                 ResizeAction::scaleAndPosition));
             EXPECT_EQ(after.scale(), expected->scale());
             EXPECT_EQ(after.offset(), expected->offset());
             // Without this the row would also pass if neither the reducer nor the direct call had
             // moved the stream.
             EXPECT_NE(after.offset(), before.offset());
         }},
        {"transportAction reaches a stream with a transport", video, S::TransportAction{TransportAction::play},
         [](auto& after, auto& before) {
             // The command goes to the new copy. The object it replaced is still held by the
             // previous state and must not start playing.
             EXPECT_EQ(as<CountingVideoStream>(after).plays, 1);
             EXPECT_EQ(as<CountingVideoStream>(before).plays, 0);
         }},
    };

    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.name);
        const StreamRef stream = row.make();
        const StreamRef neighbour = plainStream();
        // The stream stands second, so a step that simply took the first one would change the
        // neighbour and be noticed.
        const Scene scene = sceneNamed(QStringLiteral("S"), {neighbour, stream});
        const WorldState state(SceneList({scene}));
        // Kept as text before the step. `stream` and `state` share one object, so comparing them
        // afterwards could not show that the reducer had altered it in place.
        const QString before = stream->description();

        StoreLog log;
        const WorldState next = reduce(state, onStream(scene, stream, row.action));

        ASSERT_EQ(next.scenes.scenes[0].streams.size(), 2u);
        const StreamRef& changed = next.scenes.scenes[0].streams[1];
        // Always a new object in the same place, of the same class and identifier; the neighbour is shared.
        EXPECT_NE(changed.get(), stream.get());
        // Copying through a base class could lose the stream's own class, so the two dynamic types
        // are compared.
        EXPECT_EQ(typeid(*changed), typeid(*stream));
        EXPECT_EQ(changed->id(), stream->id());
        EXPECT_EQ(next.scenes.scenes[0].streams[0].get(), neighbour.get());
        // The previous state still holds the old object, unchanged.
        EXPECT_EQ(state.scenes.scenes[0].streams[1].get(), stream.get());
        EXPECT_EQ(stream->description(), before);
        // Given the replaced object, `latestOf` finds the present one; the two have the same
        // identifier.
        EXPECT_EQ(next.latestOf(*stream).get(), changed.get());
        row.check(*changed, *stream);
        // A step that does not fit the stream's class is passed over silently, too.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(StreamReducer, OffsetsAddUpAndResetToIdentity) {
    const StreamRef stream = plainStream();
    const Scene scene = sceneNamed(QStringLiteral("S"), {stream});
    WorldState state(SceneList({scene}));
    state = reduce(state, onStream(scene, stream, StreamActions::AddToOffset{QSizeF(10, 5)}));
    // `stream` is still the first object, with no offset. The step must be applied to the copy now
    // in the state, or the result would be (10, 5) again.
    state = reduce(state, onStream(scene, stream, StreamActions::AddToOffset{QSizeF(10, 5)}));
    EXPECT_EQ(state.latestOf(stream->id())->offset(), QSizeF(20, 10));
    // Scale and offset are both away from their identity values before the reset, so each of the
    // last two checks has something to prove.
    state = reduce(state, onStream(scene, stream, StreamActions::SetScale{QSizeF(3, 0.25)}));
    state = reduce(state, onStream(scene, stream, StreamActions::ResetScaleAndPositionToIdentity{}));
    EXPECT_EQ(state.latestOf(stream->id())->scale(), QSizeF(1, 1));
    EXPECT_EQ(state.latestOf(stream->id())->offset(), QSizeF(0, 0));
}

// The steps in the table that do not suit a stream pass without a line. A transport command that
// cannot be delivered is reported, and the state still compares equal.
TEST(StreamReducer, TransportForAStreamWithoutOneIsLoggedAndChangesNothing) {
    const StreamRef stream = plainStream();
    const Scene scene = sceneNamed(QStringLiteral("S"), {stream});
    const WorldState state(SceneList({scene}));
    StoreLog log;

    const WorldState next = reduce(state, onStream(scene, stream, StreamActions::TransportAction{TransportAction::next}));

    EXPECT_EQ(next, state);
    // The line gives the command's name and the stream's own description, which is read from the
    // stream so that the test does not fix its wording.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Did not send action next to " + stream->description().toStdString() +
                                                    ". It does not implement Transportable"});
    expectSevere(log, [&] { reduce(state, onStream(scene, stream, StreamActions::TransportAction{TransportAction::next})); });
}

TEST(StreamReducer, AStreamThatCannotBeCopiedIsLoggedAtEmergencyAndLeftInPlace) {
    const StreamRef stream = std::make_shared<UncopyableStream>(QStringLiteral("odd"));
    const Scene scene = sceneNamed(QStringLiteral("S"), {stream});
    const WorldState state(SceneList({scene}));
    StoreLog log;
    // Only the facility's highest level passes.
    log.keepFrom(LogLevel::emergency);

    // A new name suits the plain stream in the table, so what fails here is the copy. It is made
    // before the change, and without it the change is not attempted on the original.
    const WorldState next = reduce(state, onStream(scene, stream, StreamActions::ChangeName{QStringLiteral("x")}));

    EXPECT_EQ(next, state);
    // Equality alone could also hold for a replaced object; this shows that the very same one is
    // still in the scene.
    EXPECT_EQ(next.scenes.scenes[0].streams[0].get(), stream.get());
    EXPECT_EQ(stream->name(), QStringLiteral("odd"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. What follows the colon is left open, except that the last check wants at least one
    // character there.
    EXPECT_EQ(lines[0].rfind("Could not copy the stream instance when performing: changeName(\"x\"): ", 0), 0u)
        << lines[0];
    EXPECT_GT(lines[0].size(), std::string("Could not copy the stream instance when performing: changeName(\"x\"): ").size());
}

// ---- The world reducer

TEST(WorldReducer, EachActionChangesOnlyItsOwnField) {
    const Scene scene = sceneNamed(QStringLiteral("S"));
    const WorldState state(SceneList({scene}));
    // Names the fields in which two states differ, in a fixed order and each with a space behind
    // it. A row that expects "ui " therefore fails when that field stays the same and also when a
    // second one changes along with it.
    const auto differences = [](const WorldState& a, const WorldState& b) {
        std::string fields;
        fields += a.scenes == b.scenes ? "" : "scenes ";
        fields += a.renderSettings == b.renderSettings ? "" : "render ";
        fields += a.recording == b.recording ? "" : "recording ";
        fields += a.ui == b.ui ? "" : "ui ";
        return fields;
    };
    // Each action must set something the starting state does not already have; otherwise the
    // states would be equal and the row would get an empty string.
    const std::vector<std::pair<WorldActions, std::string>> rows = {
        {WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{29.97}}, "render "},
        {WorldActions::Ui{UIActions::SetPropertiesShowing{false}}, "ui "},
        {WorldActions::Recording{RecordAppAudio{true}}, "recording "},
        {WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{scene}}, "scenes "},
    };
    for (const auto& [action, changed] : rows) {
        SCOPED_TRACE(action.description().toStdString());
        EXPECT_EQ(differences(reduce(state, action), state), changed);
    }
    // The table shows only that the render settings differ. This reads the value back: 29.97 is
    // stored and not calculated with, so an exact comparison is right.
    EXPECT_EQ(reduce(state, WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{29.97}})
                  .renderSettings.targetFrameRate(),
              29.97);
}

} // namespace
