// Files dropped where the program takes them, through real drag events: the scene list, the desk, a storyboard
// tile and the storyboard itself, with every kind of file. Into a scene each file that makes an input is its own
// "New Stream" step; as a new scene, one "New Scene" step counting every local file; a drag of nothing local is
// refused everywhere.
#include "ScenesFixture.h"

#include "app/Model/Store/GeneralUIState.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Storyboard/StoryboardItemView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"

#include "testing/ScopedEnvironment.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsView>
#include <QListView>

namespace scene_tests {
namespace {

enum class Target { sceneList, desk, tile, storyboard };

const char* nameOf(Target target) {
    switch (target) {
    case Target::sceneList: return "scene list";
    case Target::desk: return "desk";
    case Target::tile: return "tile";
    case Target::storyboard: return "storyboard";
    }
    return "?";
}

class DropTargets : public ScenesFixture {
public:
    void SetUp() override {
        ScenesFixture::SetUp();
        cache.emplace("XDG_CACHE_HOME", folder.filePath(QStringLiteral("cache")).toUtf8());
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
    }

    void TearDown() override {
        close();
        ScenesFixture::TearDown();
        GeneralUIState::shared()->workspaceSize = QSizeF(0, 0);
    }

    // Three scenes spread over the storyboard, "One" selected; the four targets over them.
    void open() {
        close();
        WorldState state = scenesNamed({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
        state.scenes.scenes[0].offsetOnDesk = QPointF(-320, 0);
        state.scenes.scenes[2].offsetOnDesk = QPointF(320, 0);
        make(std::move(state));
        settings = videoSettingsSlice(store);
        ui = uiStateSlice(store);
        editor = std::make_unique<ScenesListEditor>(scenes, ButtonPosition::trailing, false);
        editor->resize(220, 400);
        editor->show();
        desk = std::make_unique<SceneView>(sceneSlice(scenes, sceneNamed(QStringLiteral("Two"))), settings,
                                           LayerContexts::forWorkspace(), nullptr, editorData);
        desk->resize(640, 360);
        desk->show();
        storyboard = std::make_unique<StoryboardView>(scenes, settings, ui, false, LayerContexts::forWorkspace(),
                                                      nullptr, editorData);
        storyboard->resize(1000, 700);
        storyboard->show();
        settle();
    }

    void close() {
        editor.reset();
        desk.reset();
        storyboard.reset();
        settle();
        TransientStateHolder::shared().streamStates.clear();
    }

    // Where the files go in, and the scene they go into (none for a new scene).
    std::pair<QWidget*, QPoint> spotOn(Target target) const {
        switch (target) {
        case Target::sceneList: {
            QListView* list = editor->list();
            return {list->viewport(), list->visualRect(list->model()->index(0, 0)).center()};
        }
        case Target::desk:
            return {desk->viewport(), desk->viewport()->rect().center()};
        case Target::tile: {
            for (StoryboardItemView* tile : storyboard->tiles()) {
                if (tile->sceneSlice()->state().name == QStringLiteral("Three"))
                    return {storyboard->storyboard()->viewport(),
                            storyboard->storyboard()->mapFromScene(tile->mapToScene(QPointF(20, 20)))};
            }
            return {nullptr, {}};
        }
        case Target::storyboard:
            return {storyboard->storyboard()->viewport(), storyboard->storyboard()->mapFromScene(QPointF(0, -230))};
        }
        return {nullptr, {}};
    }
    static std::optional<QString> intoSceneOf(Target target) {
        if (target == Target::desk)
            return QStringLiteral("Two");
        if (target == Target::tile)
            return QStringLiteral("Three");
        return std::nullopt;
    }

    // Enters, moves and drops; whether the drop was taken.
    bool dropOn(Target target, const QList<QUrl>& urls) {
        const auto [widget, at] = spotOn(target);
        EXPECT_NE(widget, nullptr);
        if (!widget)
            return false;
        const auto data = urlData(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget, &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget, &drop);
        // Everything happens in the drop event itself, on this thread: nothing is left for later.
        const WorldState rightAfter = store->state();
        settle();
        EXPECT_EQ(store->state(), rightAfter);
        return drop.isAccepted();
    }

    std::optional<testing_support::ScopedEnvironment> cache;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<UISlice> ui;
    std::shared_ptr<WindowEventData> editorData = std::make_shared<WindowEventData>();
    std::unique_ptr<ScenesListEditor> editor;
    std::unique_ptr<SceneView> desk;
    std::unique_ptr<StoryboardView> storyboard;
};

TEST_F(DropTargets, EveryKindOfFileOnEveryTarget) {
    // The files by letter: Movie, Pdf, picture (Image), Text, Folder, Web address.
    struct Files {
        const char* letters;
        QStringList inputs; // what they make, in order
        int local;          // how many local files they are
    };
    const Files drops[] = {
        {"M", {QStringLiteral("clip.mov")}, 1},
        {"P", {QStringLiteral("slides.pdf")}, 1},
        {"I", {QStringLiteral("still.png")}, 1},
        {"T", {}, 1},
        {"F", {}, 1},
        {"W", {}, 0},
        {"WMTPFI", {QStringLiteral("clip.mov"), QStringLiteral("slides.pdf"), QStringLiteral("still.png")}, 5},
    };
    for (const Target target : {Target::sceneList, Target::desk, Target::tile, Target::storyboard}) {
        for (const Files& files : drops) {
            SCOPED_TRACE(std::string(nameOf(target)) + ", " + files.letters);
            open();
            const WorldState before = store->state();
            const std::size_t steps = undoCount();

            const bool taken = dropOn(target, filesFor(files.letters));

            // Nothing local: refused, nothing happens.
            EXPECT_EQ(taken, files.local > 0);
            if (!taken) {
                EXPECT_EQ(store->state(), before);
                EXPECT_EQ(undoCount(), steps);
                continue;
            }
            if (const auto into = intoSceneOf(target)) {
                const Scene scene = sceneNamed(*into);
                QStringList added = namesOf(scene.streams);
                added.removeFirst();
                EXPECT_EQ(added, files.inputs);
                EXPECT_EQ(undoCount(), steps + files.inputs.size());
                EXPECT_EQ(namesOf(list()), namesOf(before.scenes));
                if (!files.inputs.isEmpty()) {
                    EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
                    EXPECT_EQ(scene.selectedStreamID, scene.streams.back()->id());
                }
                for (qsizetype undone = 0; undone < files.inputs.size(); ++undone)
                    undo();
            } else {
                const QString name = QStringLiteral("Scene for %1 item(s)").arg(files.local);
                EXPECT_EQ(namesOf(list()).back(), name);
                EXPECT_EQ(namesOf(list().scenes.back().streams), files.inputs);
                EXPECT_EQ(selectedName(), name);
                EXPECT_EQ(undoCount(), steps + 1);
                EXPECT_EQ(undoName(), QStringLiteral("New Scene"));
                undo();
            }
            // Undone, the document is as before.
            EXPECT_EQ(store->state(), before);
        }
    }
}

} // namespace
} // namespace scene_tests
