#include "app/Views/Workspace/WorkspaceView.h"

#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace mbw {

namespace {

// The properties' scroller. Its content is as wide as the area it shows: when the content's smallest width and the
// vertical scroll bar (which comes and goes with the selection and the window's height) do not both fit, the
// content's right side (fields, "Choose", "Open") would be cut off. The pane it lies in is kept at least as wide
// as both together, and never narrower than `floor`.
class PropertiesScroll final : public QScrollArea {
public:
    PropertiesScroll(int floor, QWidget* pane) : QScrollArea(pane), floor_(floor), pane_(pane) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            keepRoom();
        return QScrollArea::eventFilter(watched, event);
    }

    void keepRoom() {
        const QWidget* content = widget();
        if (!content)
            return;
        const int needed = content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
                           2 * frameWidth() + pane_->contentsMargins().left() + pane_->contentsMargins().right();
        const int width = std::max(floor_, needed);
        if (pane_->minimumWidth() != width)
            pane_->setMinimumWidth(width);
    }

private:
    const int floor_;
    QWidget* const pane_;
};

// Where the storyboard lies: it tells the storyboard layout how wide it is, and carries the storyboard's context
// menu.
class StoryboardArea final : public QWidget {
public:
    StoryboardArea(std::shared_ptr<SceneListSlice> scenes, QWidget* parent)
        : QWidget(parent), scenes_(std::move(scenes)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // A storyboard that reports its own frame's size is not to be overwritten with the area's.
        for (const QObject* child : children())
            if (child->property("reportsWorkspaceSize").toBool())
                return;
        GeneralUIState::shared()->workspaceSize = QSizeF(size());
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = workspaceContextMenu(scenes_, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        event->accept();
    }

private:
    std::shared_ptr<SceneListSlice> scenes_;
};

// A side pane never narrower than `floor`, nor than what its content needs (a footer's buttons whole).
class FlooredPane final : public QWidget {
public:
    FlooredPane(int floor, QWidget* parent) : QWidget(parent), floor_(floor) {}
    QSize minimumSizeHint() const override {
        const QSize content = QWidget::minimumSizeHint();
        return QSize(std::max(floor_, content.width()), content.height());
    }

private:
    const int floor_;
};

QVBoxLayout* columnLayout(QWidget* pane) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

WorkspaceView::WorkspaceView(std::shared_ptr<SceneListSlice> scenes, std::shared_ptr<VideoSettingsSlice> videoSettings,
                             std::shared_ptr<UISlice> uiState, std::shared_ptr<RecordingSlice> audioSettings,
                             QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), scenes_(std::move(scenes)), videoSettings_(std::move(videoSettings)),
      uiState_(std::move(uiState)), audioSettings_(std::move(audioSettings)) {
    const WorkspaceSlots& slots = WorkspaceSlots::shared();
    setChildrenCollapsible(false);
    setObjectName(QStringLiteral("workspace"));

    // Scene list and the selected scene's editor.
    sceneListPane_ = new FlooredPane(kSceneListMinimumWidth, this);
    sceneListPane_->setObjectName(QStringLiteral("sceneListPane"));
    QVBoxLayout* left = columnLayout(sceneListPane_);
    if (slots.scenesListEditor) {
        QWidget* editor = slots.scenesListEditor(scenes_, sceneListPane_);
        editor->setMinimumWidth(kSceneListMinimumWidth);
        left->addWidget(editor, 1);
    }

    // The storyboard toolbar row, a divider, the storyboard.
    storyboardPane_ = new QWidget(this);
    storyboardPane_->setObjectName(QStringLiteral("storyboardPane"));
    QVBoxLayout* middle = columnLayout(storyboardPane_);
    toolbarRow_ = new QWidget(storyboardPane_);
    toolbarRow_->setObjectName(QStringLiteral("storyboardToolbarRow"));
    toolbarRow_->setMinimumHeight(kToolbarRowMinimumHeight);
    toolbarRow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(toolbarRow_);
    row->setContentsMargins(kToolbarPadding, 0, kToolbarPadding, 0);
    toolbarRecording_ = OveltaVidmixStore::shared() ? recordingSlice(OveltaVidmixStore::shared()) : audioSettings_;
    if (slots.storyboardToolbar)
        row->addWidget(slots.storyboardToolbar(scenes_, videoSettings_, toolbarRecording_, uiState_, toolbarRow_));
    middle->addWidget(toolbarRow_);
    auto* divider = new QFrame(storyboardPane_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    middle->addWidget(divider);
    storyboardArea_ = new StoryboardArea(scenes_, storyboardPane_);
    storyboardArea_->setObjectName(QStringLiteral("storyboardArea"));
    if (slots.storyboard)
        storyboardArea_->layout()->addWidget(slots.storyboard(scenes_, videoSettings_, uiState_, storyboardArea_));
    middle->addWidget(storyboardArea_, 1);

    // The properties of the selected scene and stream; its content follows the selection.
    propertiesPane_ = new QWidget(this);
    propertiesPane_->setObjectName(QStringLiteral("propertiesPane"));
    propertiesPane_->setMinimumWidth(kPropertiesMinimumWidth);
    // Taller properties than the window scroll: the window keeps its height whatever the selected input shows.
    auto* propertiesScroll = new PropertiesScroll(kPropertiesMinimumWidth, propertiesPane_);
    propertiesScroll->setObjectName(QStringLiteral("propertiesScroll"));
    propertiesScroll->setFrameShape(QFrame::NoFrame);
    propertiesScroll->setWidgetResizable(true);
    propertiesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    propertiesContent_ = new QWidget;
    propertiesContent_->setObjectName(QStringLiteral("propertiesContent"));
    columnLayout(propertiesContent_);
    propertiesScroll->setWidget(propertiesContent_);
    columnLayout(propertiesPane_)->addWidget(propertiesScroll);
    propertiesScroll->keepRoom();

    addWidget(sceneListPane_);
    addWidget(storyboardPane_);
    addWidget(propertiesPane_);
    // Width the window gains or loses goes to the storyboard.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setStretchFactor(2, 0);
    // The side panes start as narrow as they may be: the storyboard is what the window is for. (Asked for more
    // than there is, the splitter scales the sizes down, and the minimum widths hold.)
    setSizes({kSceneListMinimumWidth, QWIDGETSIZE_MAX / 4, kPropertiesMinimumWidth});

    scenes_->statePublisher().sink([this](const SceneList& list) { followSelection(list); }).store(subscriptions_);
    uiState_->statePublisher().sink([this](const UIState& state) { applyUIState(state); }).store(subscriptions_);
}

WorkspaceView::~WorkspaceView() {
    subscriptions_.clear();
}

void WorkspaceView::applyUIState(const UIState& state) {
    sceneListPane_->setVisible(state.scenesListShowing);
    propertiesPane_->setVisible(state.propertiesShowing || state.recordPropertiesShowing);
}

void WorkspaceView::followSelection(const SceneList& list) {
    const std::optional<Scene> scene = list.selectedScene();
    std::pair<std::optional<QUuid>, std::optional<QUuid>> selection;
    if (scene) {
        selection.first = scene->id();
        if (const StreamRef stream = scene->selectedStream())
            selection.second = stream->id();
    }
    if (selection_ == selection)
        return;
    // Another input of the same scene: the scene editor stays (its list keeps the focus a click gave it).
    const bool sceneChanged = !selection_ || selection_->first != selection.first;
    selection_ = selection;
    remakeSelectionPanes(sceneChanged);
}

void WorkspaceView::remakeSelectionPanes(bool sceneChanged) {
    const WorkspaceSlots& slots = WorkspaceSlots::shared();
    // Later: the old ones may be inside one of their own events (a press that changed the selection).
    for (QWidget* old : {sceneChanged ? singleSceneEditor_.data() : nullptr, properties_.data()}) {
        if (!old)
            continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Both afresh from the list as it is now: a scene slice kept from before has not yet heard of this list (it
    // hears after this view), and a stream slice made on it would edit the input selected before.
    selectedScene_ = sceneSlice(scenes_, scenes_->state().selectedScene());
    selectedStream_ = selectedStreamSlice(selectedScene_);
    if (sceneChanged && slots.singleSceneEditor) {
        singleSceneEditor_ = slots.singleSceneEditor(selectedScene_, videoSettings_, sceneListPane_);
        static_cast<QVBoxLayout*>(sceneListPane_->layout())->addWidget(singleSceneEditor_);
    }
    if (slots.properties) {
        properties_ = slots.properties(scenes_, selectedScene_, selectedStream_, uiState_, audioSettings_,
                                       videoSettings_, propertiesContent_);
        propertiesContent_->layout()->addWidget(properties_);
    }
}

} // namespace mbw
