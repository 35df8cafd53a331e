// The panes that stand in until their providers install their own: the program output as the storyboard, an empty
// storyboard toolbar, plain texts for the scene list, the scene editor and the properties, and one push button per
// scene for the strip. Each follows its slice while its widget lives.
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "app/Views/Workspace/DefaultPanes.h"
#include "app/Views/Helpers/WrappedMenuButton.h"

#include "MBWVideo2/Metal/LayerPreviewView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace mbw {

namespace {

// Keeps the slice as long as the widget that shows it, and ends the subscription with the widget.
void keepUntilDestroyed(QWidget* widget, platform::AnyCancellable token, std::shared_ptr<void> slice) {
    // The holder is a child of the widget, so Qt deletes it while destroying the widget, and its
    // destroyed signal is what ends the subscription. Callers can therefore capture the bare
    // widget pointer in their sinks without cancelling anything themselves.
    auto* holder = new QObject(widget);
    // Captures of a non-mutable lambda are const, so the token sits behind a pointer, through
    // which cancel() can be called whether or not it is const.
    auto shared = std::make_shared<platform::AnyCancellable>(std::move(token));
    // The slice is captured but not used: the connection owns the lambda, so the reference lasts
    // until the holder goes.
    QObject::connect(holder, &QObject::destroyed, [shared, slice = std::move(slice)] { shared->cancel(); });
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText); // names are the user's text
    label->setWordWrap(true);
    label->setMargin(8);
    return label;
}

} // namespace

// With no output the result is a plain black widget, so callers get a view to lay out in both
// cases.
QWidget* programOutputView(const std::shared_ptr<RenderingPreviewObservable>& output, QWidget* parent) {
    QWidget* view = nullptr;
    if (output) {
        view = LayerPreviewView(output).makeNSView(parent);
    } else {
        view = new QWidget(parent);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::black);
        view->setPalette(palette);
        // A child widget does not paint its palette's window colour by itself; without this the
        // black would not show.
        view->setAutoFillBackground(true);
    }
    view->setMinimumSize(1, 1); // the preview's own size is only where it starts
    return view;
}

// ---- SceneButtons

SceneButtons::SceneButtons(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent)
    : QWidget(parent), sceneList_(std::move(sceneList)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The layout is installed before subscribing because showScenes() takes it from the widget. No
    // slice is handed over here, as sceneList_ already holds it.
    keepUntilDestroyed(this, sceneList_->statePublisher().sink([this](const SceneList& list) { showScenes(list); }),
                       nullptr);
}

// Buttons are matched to scenes by position and reused, not tied to one scene. Going from five
// scenes to three drops the last two buttons, and the first three get the text, id and check mark
// of the scenes now at indexes 0 to 2.
void SceneButtons::showScenes(const SceneList& list) {
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    while (buttons_.size() > list.scenes.size()) {
        QPushButton* button = buttons_.back();
        buttons_.pop_back();
        layout->removeWidget(button);
        // Deletion waits for the event loop, so the button is hidden now to keep it from showing
        // outside the layout until then.
        button->hide();
        button->deleteLater(); // it may be the one being pressed
    }
    while (buttons_.size() < list.scenes.size()) {
        auto* button = new QPushButton(this);
        button->setCheckable(true);
        // A click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        // The connection is made once per button and passes the button rather than a scene, since
        // the scene it stands for can change with each state.
        connect(button, &QPushButton::clicked, this, [this, button] { press(button); });
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    // The null id when none is selected: no scene has it.
    const QUuid selected = list.selectedScene() ? list.selectedScene()->id() : QUuid();
    for (std::size_t index = 0; index < list.scenes.size(); ++index) {
        const Scene& scene = list.scenes[index];
        QPushButton* button = buttons_[index];
        // The user's name as written: an "&" in it marks no shortcut.
        button->setText(shownMenuTitle(scene.name));
        button->setProperty("sceneID", scene.id());
        // setChecked() does not emit clicked, so updating the marks cannot dispatch another
        // selection.
        button->setChecked(selected == scene.id());
    }
}

void SceneButtons::press(QPushButton* button) {
    // The id is read before dispatching, because a state change can make showScenes() give this
    // button another scene or retire it.
    const QUuid id = button->property("sceneID").toUuid();
    sceneList_->dispatch(SceneListActions::Select{id});
    // Pressing the selected scene's button publishes nothing: its check mark comes back from the state here.
    showScenes(sceneList_->state());
}

// ---- The makers

namespace {

// The output is read once, when the view is made; replacing WorkspaceSlots::programOutput() later
// does not alter a view that already exists.
QWidget* programOutputStoryboard(const std::shared_ptr<SceneListSlice>&, const std::shared_ptr<VideoSettingsSlice>&,
                                 const std::shared_ptr<UISlice>&, QWidget* parent) {
    QWidget* view = programOutputView(WorkspaceSlots::programOutput(), parent);
    view->setObjectName(QStringLiteral("programOutput"));
    return view;
}

QWidget* emptyStoryboardToolbar(const std::shared_ptr<SceneListSlice>&, const std::shared_ptr<VideoSettingsSlice>&,
                                const std::shared_ptr<RecordingSlice>&, const std::shared_ptr<UISlice>&,
                                QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("storyboardToolbar"));
    return bar;
}

QWidget* sceneNamesList(const std::shared_ptr<SceneListSlice>& sceneList, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("sceneNames"));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    keepUntilDestroyed(list, sceneList->statePublisher().sink([list](const SceneList& state) {
        // The list is rebuilt from scratch for each state, with the selected scene in bold; when
        // none is selected, no name is bold.
        list->clear();
        const auto selected = state.selectedScene();
        for (const Scene& scene : state.scenes) {
            // Constructing the item with the list appends it and gives the list ownership, so
            // clear() deletes it at the next state.
            auto* item = new QListWidgetItem(scene.name, list);
            QFont font = item->font();
            font.setBold(selected && selected->id() == scene.id());
            item->setFont(font);
        }
    }), sceneList);
    return list;
}

QWidget* sceneNameLabel(const std::shared_ptr<SceneSlice>& scene, const std::shared_ptr<VideoSettingsSlice>&,
                        QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setObjectName(QStringLiteral("sceneName"));
    keepUntilDestroyed(label, scene->statePublisher().sink([label](const Scene& state) {
        // An empty scene object stands for no selection here, so the label never shows a prefix
        // without a scene behind it.
        label->setText(state.isEmptyObject() ? QObject::tr("No scene selected") : QObject::tr("Scene: ") + state.name);
    }), scene);
    return label;
}

QWidget* streamNameLabel(const std::shared_ptr<SceneListSlice>&, const std::shared_ptr<SceneSlice>&,
                         const std::shared_ptr<StreamSlice>& stream, const std::shared_ptr<UISlice>&,
                         const std::shared_ptr<RecordingSlice>&, const std::shared_ptr<VideoSettingsSlice>&,
                         QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setObjectName(QStringLiteral("streamName"));
    keepUntilDestroyed(label, stream->statePublisher().sink([label](const StreamRef& state) {
        // The stream reference can be null, so it is tested before isEmptyObject() is called on
        // it; both cases read as no input.
        label->setText(!state || state->isEmptyObject() ? QObject::tr("No input selected")
                                                        : QObject::tr("Input: ") + state->name());
    }), stream);
    return label;
}

QWidget* sceneButtons(const std::shared_ptr<SceneListSlice>& sceneList, QWidget* parent) {
    auto* buttons = new SceneButtons(sceneList, parent);
    buttons->setObjectName(QStringLiteral("sceneSelector"));
    return buttons;
}

WorkspaceSlots defaultSlots() {
    WorkspaceSlots made;
    made.storyboard = programOutputStoryboard;
    made.storyboardToolbar = emptyStoryboardToolbar;
    made.scenesListEditor = sceneNamesList;
    made.singleSceneEditor = sceneNameLabel;
    made.properties = streamNameLabel;
    made.sceneSelector = sceneButtons;
    return made;
}

} // namespace

// Returns a fresh set by value; changing it leaves shared() untouched.
WorkspaceSlots WorkspaceSlots::defaults() {
    return defaultSlots();
}

// Starts as the defaults on first use. The reference is to the one set in the process, so an
// assignment through it is seen by later callers.
WorkspaceSlots& WorkspaceSlots::shared() {
    static WorkspaceSlots inForce = defaultSlots();
    return inForce;
}

// Null until something is assigned through the returned reference; the default storyboard made
// before then is the black widget.
std::shared_ptr<RenderingPreviewObservable>& WorkspaceSlots::programOutput() {
    static std::shared_ptr<RenderingPreviewObservable> output;
    return output;
}

} // namespace mbw
