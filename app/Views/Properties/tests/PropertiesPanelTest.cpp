// The properties pane: which blocks and subsections show for each combination of the two interface flags and the
// selection, how the input subsection follows its input (added, renamed, removed, undone), and the order and
// placeholder of the pane.

#include "PropertiesFixture.h"

#include "app/Views/Workspace/WorkspaceSlots.h"

#include <QLabel>

#include <algorithm>

#include <vector>

namespace properties_tests {
namespace {

class PropertiesPanelTest : public PropertiesFixture {
protected:
    QString streamHeader() const {
        if (!pane->streamSubsection())
            return QString();
        auto* header = pane->streamSubsection()->findChild<QLabel*>(QStringLiteral("sectionHeader"));
        return header ? header->text() : QString();
    }
};

TEST_F(PropertiesPanelTest, ShowsTheBlocksEachCombinationCallsFor) {
    struct Case {
        bool recordShowing;
        bool propertiesShowing;
        bool sceneSelected;
        bool inputSelected;
        // Shown:
        bool recording;
        bool sceneBlock;
        bool streamSubsection;
        bool placeholder;
    };
    const std::vector<Case> cases{
        {true, true, true, true, /**/ true, true, true, false},
        {true, true, true, false, /**/ true, true, false, false},
        {true, true, false, false, /**/ true, false, false, false},
        {true, false, true, true, /**/ true, false, false, false},
        {true, false, false, false, /**/ true, false, false, false},
        {false, true, true, true, /**/ false, true, true, false},
        {false, true, true, false, /**/ false, true, false, false},
        {false, true, false, false, /**/ false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "record " << c.recordShowing << ", properties " << c.propertiesShowing
                                        << ", scene " << c.sceneSelected << ", input " << c.inputSelected);
        WorldState state = twoScenes();
        if (c.sceneSelected) {
            Scene& first = state.scenes.scenes.front();
            if (c.inputSelected)
                first.selectedStreamID = a->id();
            state.scenes.setSelectedScene(first);
        }
        state.ui.recordPropertiesShowing = c.recordShowing;
        state.ui.propertiesShowing = c.propertiesShowing;
        makeStore(state);
        makePane();

        EXPECT_EQ(shows(pane->recordingBlock()), c.recording);
        EXPECT_EQ(shows(pane->sceneBlock()), c.sceneBlock);
        EXPECT_EQ(shows(pane->sceneSubsection()), c.sceneBlock);
        EXPECT_EQ(shows(pane->streamSubsection()), c.streamSubsection);
        EXPECT_EQ(shows(pane->placeholder()), c.placeholder);
        if (c.streamSubsection) {
            EXPECT_EQ(streamHeader(), QStringLiteral("Stream - a"));
        }
        TearDown();
    }
}

TEST_F(PropertiesPanelTest, FollowsTheFlagsAsTheyChange) {
    WorldState state = twoScenes();
    state.scenes.setSelectedScene(state.scenes.scenes.front());
    makeStore(state);
    makePane();
    ASSERT_TRUE(shows(pane->recordingBlock()) && shows(pane->sceneBlock()));

    dispatch(uiAction(UIActions::SetPropertiesShowing{false}), QStringLiteral("Show/Hide Properties"));
    EXPECT_TRUE(shows(pane->recordingBlock()));
    EXPECT_FALSE(shows(pane->sceneBlock())) << "a selected scene does not bring the block back";

    dispatch(uiAction(UIActions::SetRecordingSettingsShowing{false}), QStringLiteral("Show/Hide Recording Settings"));
    EXPECT_FALSE(shows(pane->recordingBlock()));
    EXPECT_FALSE(shows(pane->placeholder())) << "a scene is selected";

    dispatch(uiAction(UIActions::SetPropertiesShowing{true}), QStringLiteral("Show/Hide Properties"));
    EXPECT_TRUE(shows(pane->sceneBlock()));
    EXPECT_FALSE(shows(pane->recordingBlock()));
}

TEST_F(PropertiesPanelTest, TheInputSubsectionFollowsItsInput) {
    WorldState state = twoScenes();
    state.scenes.setSelectedScene(two);
    makeStore(state);
    makePane();
    EXPECT_TRUE(shows(pane->sceneSubsection()));
    EXPECT_EQ(pane->streamSubsection(), nullptr);

    // Selecting an input is a new selection: the workspace makes the pane again.
    dispatch(OveltaVidmixStore::worldAction(two, SceneActions::Select{c->id()}));
    makePane();
    EXPECT_EQ(streamHeader(), QStringLiteral("Stream - c"));

    dispatch(OveltaVidmixStore::worldAction(two, c, StreamActions::ChangeName{QStringLiteral("<b>Desk</b> %1")}));
    EXPECT_EQ(streamHeader(), QStringLiteral("Stream - <b>Desk</b> %1"));
    auto* header = pane->streamSubsection()->findChild<QLabel*>(QStringLiteral("sectionHeader"));
    EXPECT_EQ(header->textFormat(), Qt::PlainText);

    // The scene's only input removed (and put back by undo): the subsection goes (and comes back).
    dispatch(OveltaVidmixStore::worldAction(two, SceneActions::RemoveStream{c->id()}), QStringLiteral("Remove"));
    EXPECT_EQ(pane->streamSubsection(), nullptr);
    EXPECT_TRUE(shows(pane->sceneSubsection()));
    store->undoManager()->undo();
    settle();
    EXPECT_TRUE(shows(pane->streamSubsection()));
    EXPECT_EQ(streamHeader(), QStringLiteral("Stream - <b>Desk</b> %1"));
}

TEST_F(PropertiesPanelTest, RecordingSettingsLieAboveTheSceneBlock) {
    WorldState state = twoScenes();
    state.scenes.scenes.front().selectedStreamID = a->id();
    state.scenes.setSelectedScene(state.scenes.scenes.front());
    state.ui.recordPropertiesShowing = false;
    makeStore(state);
    makePane();
    // The recording block made after the scene block still goes above it.
    dispatch(uiAction(UIActions::SetRecordingSettingsShowing{true}), QStringLiteral("Show/Hide Recording Settings"));
    ASSERT_TRUE(shows(pane->recordingBlock()) && shows(pane->sceneBlock()));
    EXPECT_LT(pane->recordingBlock()->geometry().bottom(), pane->sceneBlock()->mapTo(pane.get(), QPoint()).y() + 1);
    EXPECT_LT(pane->sceneSubsection()->mapTo(pane.get(), QPoint()).y(),
              pane->streamSubsection()->mapTo(pane.get(), QPoint()).y());
    // Both at the top: the spare room is below them.
    EXPECT_EQ(pane->recordingBlock()->mapTo(pane.get(), QPoint()).y(), 0);
    EXPECT_GT(pane->height() - pane->streamSubsection()->mapTo(pane.get(), QPoint()).y()
                  - pane->streamSubsection()->height(),
              100);

    const std::vector<QString> headers{QStringLiteral("Recording Settings"), QStringLiteral("Scene Properties")};
    std::vector<QString> shown;
    for (QLabel* label : pane->findChildren<QLabel*>(QStringLiteral("blockHeader")))
        shown.push_back(label->text());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, headers);
    for (QLabel* label : pane->findChildren<QLabel*>(QStringLiteral("blockHeader")))
        EXPECT_GE(label->height(), 44);
}

TEST_F(PropertiesPanelTest, PlaceholderIsCentredInTheDisabledTextColour) {
    WorldState state = twoScenes();
    state.ui.recordPropertiesShowing = false;
    makeStore(state);
    makePane();
    QLabel* placeholder = pane->placeholder();
    ASSERT_TRUE(shows(placeholder));
    EXPECT_EQ(placeholder->text(), QStringLiteral("Nothing selected"));
    EXPECT_EQ(placeholder->alignment(), Qt::AlignCenter);
    EXPECT_EQ(placeholder->palette().color(QPalette::WindowText),
              pane->palette().color(QPalette::Disabled, QPalette::WindowText));
    const QRect where(placeholder->mapTo(pane.get(), QPoint()), placeholder->size());
    EXPECT_NEAR(where.center().y(), pane->height() / 2, 2);
    EXPECT_GE(where.width(), pane->width() - 30) << "stretched across the pane";

    // A scene selected now: the placeholder gives way to the scene block.
    dispatch(scenesAction(SceneListActions::Select{one.id()}));
    makePane();
    EXPECT_FALSE(shows(pane->placeholder()));
    EXPECT_TRUE(shows(pane->sceneBlock()));
}

TEST_F(PropertiesPanelTest, InstallingPutsThePaneInTheWorkspaceSlot) {
    const WorkspaceSlots saved = WorkspaceSlots::shared();
    installProperties();
    makeStore(twoScenes());
    auto selected = sceneSlice(scenes, std::nullopt);
    std::unique_ptr<QWidget> made(WorkspaceSlots::shared().properties(scenes, selected, selectedStreamSlice(selected),
                                                                      ui, audio, video, nullptr));
    EXPECT_NE(dynamic_cast<Properties*>(made.get()), nullptr);
    WorkspaceSlots::shared() = saved;
}

} // namespace
} // namespace properties_tests
