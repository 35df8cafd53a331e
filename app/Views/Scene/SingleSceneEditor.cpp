/*
 * Builds and runs the pane that edits one scene: a header with its name and colour, the list of
 * its inputs, and a footer that adds and removes inputs. Controls don't change what is shown by
 * themselves; they dispatch actions, and each state the scene's slice publishes comes back through
 * sceneChanged, which updates header, rows and selection. Name, selection and row moves go to the
 * slice the editor was made with, while adding, removing and colour picks go to the scene the
 * store has selected at that moment. The `applying` flag keeps the selection changes made while
 * showing a state from being dispatched again. The destructor depends on order: subscriptions end
 * first, then the child widgets go while the state they call into still exists.
 */
#include "app/Views/Scene/SingleSceneEditor.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Helpers/ButtonBar.h"
#include "app/Views/Helpers/EditableText.h"
#include "app/Views/Helpers/InputRefusalAlert.h"
#include "app/Views/Helpers/WrappedColorWell.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Scene/HeaderAndFooterSizing.h"
#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Scene/ReorderableListModel.h"
#include "app/Views/Scene/SceneDropHandlers.h"
#include "app/Views/Scene/StreamRow.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWVideo2/Model/Streams/ResizeParams.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace mbw {

const QString SingleSceneEditor::kNothingSelected = QStringLiteral("Nothing selected");

namespace {

// These labels are dispatched together with the add, remove and move actions.
const QString kNewStream = QStringLiteral("New Stream");
const QString kRemoveStream = QStringLiteral("Remove Stream");
const QString kMoveStream = QStringLiteral("Move Stream");
// The height the model reports for every row.
constexpr int kRowHeight = StreamRow::kIconSide + 8;
constexpr int kColourWellWidth = 38;
constexpr int kColourWellHeight = 28;
constexpr int kColourWellTrailing = 10;
// The platform's title font against its body font.
constexpr double kTitleFontScale = 22.0 / 13.0;
// The longest name, in average characters of the header's font, the header widens its pane for.
constexpr int kUsualNameCharacters = 26;

// The form ids take in the log: no braces, and upper case where QUuid gives lower case.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The inputs of the shown scene as rows of a list. The rows carry no text of their own: a StreamRow covers each.
class InputsModel final : public ReorderableListModel {
public:
    using Move = std::function<void(const std::set<int>& offsets, int destination)>;

    InputsModel(Move onMove, QObject* parent) : ReorderableListModel(parent), onMove_(std::move(onMove)) {}

    // The first row made anew; the rows before it keep their widgets. Inputs appended (a drop of many files is one
    // append per file) leave every row shown before in place: remaking them all each time would make a drop of
    // n files build n*n rows.
    int setStreams(const std::vector<StreamRef>& streams) {
        // Rows are matched by id, not by pointer. A stream object replaced by another with the
        // same id keeps its place here, and sceneChanged then notices the new pointer and remakes
        // that row's widget.
        const auto sameID = [](const StreamRef& a, const StreamRef& b) { return a->id() == b->id(); };
        const int kept = int(streams_.size());
        // The size test has to come first, because std::equal with three iterators reads as many
        // elements from `streams` as streams_ holds. With A, B shown and A, B, C published, kept
        // is 2, row 2 is inserted and 2 is returned. An empty list matches as well, so the first
        // streams arrive as an insertion from row 0.
        if (streams.size() >= streams_.size() &&
            std::equal(streams_.begin(), streams_.end(), streams.begin(), sameID)) {
            // The same ids in the same order need no row signals, and an insertion would have an
            // empty range. The vector is still replaced, since its pointers may differ.
            if (streams.size() == streams_.size()) {
                streams_ = streams;
                return kept;
            }
            // The range is inclusive at both ends, hence the -1: going from 2 to 5 streams inserts
            // rows 2 to 4.
            beginInsertRows(QModelIndex(), kept, int(streams.size()) - 1);
            streams_ = streams;
            endInsertRows();
            return kept;
        }
        // Removals, reorderings and a different scene's inputs end up here. A reset makes the view
        // drop its row widgets, so 0 is returned to have the caller make every one again.
        beginResetModel();
        streams_ = streams;
        endResetModel();
        return 0;
    }
    const std::vector<StreamRef>& streams() const { return streams_; }
    int rowOf(const std::optional<QUuid>& id) const {
        // The loop condition tests `id` before it is dereferenced. No id and an id that isn't in
        // the list both give -1.
        for (std::size_t i = 0; id && i < streams_.size(); ++i)
            if (streams_[i]->id() == *id)
                return int(i);
        return -1;
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(streams_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(streams_.size()))
            return {};
        if (role == Qt::SizeHintRole)
            return QSize(0, kRowHeight);
        // The name is given for accessibility only. The display role stays empty, so the delegate
        // draws no text beneath the StreamRow.
        if (role == Qt::AccessibleTextRole)
            return streams_[std::size_t(index.row())]->name();
        return {};
    }

    // What the list does with rows dragged to another place: the move goes to the store, and the rows follow
    // the state it publishes.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override {
        const int size = int(streams_.size());
        // The destination is a gap between rows in the order before the move, so it may equal
        // `size`, meaning after the last row. With 3 inputs, dragging the first to the end gives
        // offsets {0} and destination 3.
        if (sourceParent.isValid() || destinationParent.isValid() || count < 1 || sourceRow < 0 ||
            sourceRow + count > size || destinationChild < 0 || destinationChild > size)
            return false;
        std::set<int> offsets;
        for (int row = sourceRow; row < sourceRow + count; ++row)
            offsets.insert(row);
        if (onMove_)
            onMove_(offsets, destinationChild);
        // True means that the request was taken, not that rows have moved: this method neither
        // changes streams_ nor signals a move. The new order arrives through setStreams, which
        // answers it with a reset.
        return true;
    }

private:
    Move onMove_;
    std::vector<StreamRef> streams_;
};

// The input list: rows move inside it; dragged files go to the drop delegate; a click on empty space clears the
// selection.
class InputsList final : public QListView {
public:
    explicit InputsList(QWidget* parent) : QListView(parent) {
        setObjectName(QStringLiteral("inputsList"));
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        // In this mode the base view accepts only drags that began in itself, so file drags must
        // be picked out in the handlers below before QListView sees them.
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
        // Holds because the model reports one size for every row; a row of its own height would
        // break it.
        setUniformItemSizes(true);
    }

    // Set by build() once the list exists, so the drag handlers test it first. The list owns it.
    std::unique_ptr<DropIntoSceneDelegate> drops;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Decided once on entry and kept, so that the moves, the leave and the drop of one drag
        // all go to the same handler. A drag that began in this list is never a file drag,
        // whatever data it carries.
        fileDrag_ = event->source() != this && event->mimeData()->hasUrls();
        if (fileDrag_ && drops)
            drops->dropEntered(event);
        else if (fileDrag_)
            event->ignore();
        else
            QListView::dragEnterEvent(event);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (fileDrag_ && drops)
            drops->dropUpdated(event);
        else if (!fileDrag_)
            QListView::dragMoveEvent(event);
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        if (fileDrag_ && drops)
            drops->dropExited();
        // A drag that comes back enters again and is judged anew.
        fileDrag_ = false;
        QListView::dragLeaveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        if (fileDrag_) {
            // A drop ends the drag without a leave event, so the flag has to be cleared here too,
            // or it would outlast the drag. The return below keeps the base view from handling the
            // files as rows.
            fileDrag_ = false;
            if (drops)
                drops->drop(event);
            return;
        }
        QListView::dropEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The base class goes first so that a press on a row selects it. On empty space the
        // cleared selection then reaches the store through selectionChanged, as an empty Select.
        QListView::mousePressEvent(event);
        if (!indexAt(event->position().toPoint()).isValid())
            clearSelection();
    }

private:
    bool fileDrag_ = false;
};

QFrame* singleSceneEditorDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The colour binding of the header: shows `scene`'s colour; a pick goes to the store's selected scene of that
// moment, and nowhere when none is selected.
Binding<QColor> colourBinding(const Scene& scene) {
    const std::shared_ptr<OveltaVidmixStore> store = OveltaVidmixStore::shared();
    // Without a store the well still shows the scene's colour, and picks are dropped.
    if (!store)
        return Binding<QColor>([colour = scene.color] { return colour; }, [](const QColor&) {});
    return getAndDispatch(scene, std::make_shared<AppActionHandler>(store),
                          KeyPath<Scene, QColor>(QStringLiteral("color"), &Scene::color),
                          [](const QColor& colour) -> std::optional<WorldActions> {
                              // Store and selection are looked up at each pick instead of being
                              // captured, because `scene` is only the value the binding was made
                              // from. Returning nullopt leaves nothing to dispatch.
                              const std::shared_ptr<OveltaVidmixStore> now = OveltaVidmixStore::shared();
                              if (!now)
                                  return std::nullopt;
                              const std::optional<Scene> selected = sceneListSlice(now)->state().selectedScene();
                              if (!selected)
                                  return std::nullopt;
                              return OveltaVidmixStore::worldAction(*selected, SceneActions::ChangeColor{colour});
                          });
}

// Adds `stream` to the store's selected scene unless that scene shows its source already; false when refused.
// Also serves pickers that answer after their editor is gone.
bool addToCurrentScene(const std::shared_ptr<VideoSettingsSlice>& settings, const StreamRef& stream,
                       const QString& sceneName) {
    const std::shared_ptr<SceneSlice> current = SingleSceneEditor::currentSceneSlice();
    // Having no scene or no stream counts as true, because false makes the caller show the alert
    // that the input is already in the scene.
    if (!current || !stream)
        return true;
    // Compared by semantic identity, not id, so a newly made stream for a source the scene already
    // shows is refused although its id is new.
    if (current->state().findInputWithSemanticID(stream->semanticIdentity()))
        return false;
    AppLogging::store()->info("Adding new input to scene: {}", sceneName);
    // The stream is fitted to the target frame size before it is dispatched, so it enters the
    // scene with its scale and position already set.
    stream->resetScaleAndPositionUsing(ResizeParams::defaultResizeAndReposition(settings->state().targetFrameSize()));
    current->dispatch(SceneActions::AddStream{stream, true}, kNewStream);
    return true;
}

} // namespace

// The widgets are plain pointers left to Qt's parent ownership, while their callbacks capture this
// struct. It must therefore outlive them, which the editor's destructor sees to.
struct SingleSceneEditor::Impl {
    SingleSceneEditor* view = nullptr;
    std::shared_ptr<SceneSlice> scene;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<ObservableStreamFactories> factories;

    // Keeps the last refusal's text after the alert is dismissed; only showErrorMessage goes back
    // to false.
    QString errorMessage;
    bool showErrorMessage = false;
    // True while the drop delegate reports files over the list; changed together with the outline.
    bool active = false;
    std::unique_ptr<InputRefusalAlert> refusal;

    QWidget* header = nullptr;
    EditableText* nameField = nullptr;
    QLabel* emptyName = nullptr;
    WrappedColorWell* well = nullptr;
    QStackedWidget* middle = nullptr;
    InputsList* list = nullptr;
    InputsModel* model = nullptr;
    ListDropOutline* outline = nullptr;
    QLabel* placeholder = nullptr;
    QWidget* footer = nullptr;
    AddInputToSceneButton* addButton = nullptr;
    QToolButton* removeButton = nullptr;
    QAction* deleteAction = nullptr;
    // Set while the list is brought in line with a published state: its selection changes are not the user's.
    bool applying = false;

    platform::CancellableSet subscriptions;

    // Reads the selected input from the scene's state and writes it as a Select action. Setting
    // nullopt deselects.
    Binding<std::optional<QUuid>> selection() const {
        return slice(scene, KeyPath<Scene, std::optional<QUuid>>(QStringLiteral("selectedStreamID"),
                                                                 &Scene::selectedStreamID),
                     [](const std::optional<QUuid>& id) { return std::optional<SceneActions>(SceneActions::Select{id}); });
    }
    Binding<QString> name() const {
        return slice(scene, KeyPath<Scene, QString>(QStringLiteral("name"), &Scene::name),
                     [](const QString& text) { return std::optional<SceneActions>(SceneActions::ChangeName{text}); });
    }

    // Called once by the constructor. The slices and `view` must be set before, as the bindings,
    // the drop delegate and the subscription take them from here.
    void build() {
        auto* column = new QVBoxLayout(view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        header = new QWidget(view);
        header->setObjectName(QStringLiteral("sceneEditorHeader"));
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, kColourWellTrailing, 0);
        nameField = new EditableText(QStringLiteral("Name"), name(), false, header);
        // Stands in for the name field while no scene is selected; sceneChanged shows exactly one
        // of the two.
        emptyName = new QLabel(header);
        emptyName->setTextFormat(Qt::PlainText);
        headerRow->addWidget(nameField, 0, Qt::AlignVCenter);
        headerRow->addWidget(emptyName, 0, Qt::AlignVCenter);
        headerRow->addStretch(1);
        well = new WrappedColorWell(colourBinding(scene->state()), header);
        well->setFixedSize(kColourWellWidth, kColourWellHeight);
        headerRow->addWidget(well, 0, Qt::AlignVCenter);
        titleFrame(header);
        column->addWidget(header);
        column->addWidget(singleSceneEditorDivider(view));

        middle = new QStackedWidget(view);
        list = new InputsList(middle);
        model = new InputsModel(
            [this](const std::set<int>& offsets, int destination) {
                scene->dispatch(SceneActions::MoveItemsToNewPosition{offsets, destination}, kMoveStream);
            },
            list);
        list->setModel(model);
        outline = new ListDropOutline(list);
        list->drops = std::make_unique<DropIntoSceneDelegate>(
            [this](bool on) {
                active = on;
                outline->setActive(on);
            },
            scene);
        // setModel gives the list a new selection model, so this connection must come after it.
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                         [this] { selectionChangedByUser(); });
        deleteAction = new QAction(QStringLiteral("Delete"), list);
        deleteAction->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
        // The keys work only while the list itself has the focus, so Backspace in the name field
        // still edits text. The action must also be added to the list, as below, for its shortcuts
        // to work there.
        deleteAction->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(deleteAction, &QAction::triggered, view, [this] { deleteCommand(); });
        list->addAction(deleteAction);
        middle->addWidget(list);

        placeholder = new QLabel(kNothingSelected, middle);
        placeholder->setObjectName(QStringLiteral("nothingSelected"));
        placeholder->setTextFormat(Qt::PlainText);
        placeholder->setAlignment(Qt::AlignCenter);
        QFont title = placeholder->font();
        // A 13 point body font gives a 22 point title.
        title.setPointSizeF(title.pointSizeF() * kTitleFontScale);
        placeholder->setFont(title);
        QPalette dim = placeholder->palette();
        // The text takes the palette's disabled colour, so it looks dimmed although the label
        // stays enabled.
        dim.setColor(QPalette::WindowText, dim.color(QPalette::Disabled, QPalette::WindowText));
        placeholder->setPalette(dim);
        middle->addWidget(placeholder);
        column->addWidget(middle, 1);
        column->addWidget(singleSceneEditorDivider(view));

        // A picker may answer after the editor is destroyed. The callback therefore holds a
        // guarded pointer and its own copy of `settings`, and touches nothing of this struct. With
        // the editor gone the stream still goes to the selected scene, but a refusal shows no
        // alert.
        QPointer<SingleSceneEditor> alive = view;
        addButton = new AddInputToSceneButton(
            [alive, settings = settings](const StreamRef& stream) {
                if (alive)
                    alive->addStreamToScene(stream);
                else if (const auto current = currentSceneSlice())
                    addToCurrentScene(settings, stream, current->state().name);
            },
            factories);
        removeButton = new QToolButton();
        removeButton->setObjectName(QStringLiteral("removeStreamButton"));
        removeButton->setIcon(removeTemplateImage());
        removeButton->setAutoRaise(true);
        QObject::connect(removeButton, &QToolButton::clicked, view, [this] { removeSelected(); });
        footer = new ButtonBar({addButton, removeButton}, view);
        footer->setObjectName(QStringLiteral("sceneEditorFooter"));
        footerFrame(footer);
        column->addWidget(footer);

        refusal = std::make_unique<InputRefusalAlert>(view);
        refusal->onDismissed = [this] { showErrorMessage = false; };

        // Subscribed last, because sceneChanged uses the header, list, model and footer made
        // above.
        scene->statePublisher().sink([this](const Scene& now) { sceneChanged(now); }).store(subscriptions);
    }

    // The header asks room for the whole name up to a usual length ("Scene 5 - Placeholder 1"), which widens its
    // pane: a longer name is cut, whole in its tooltip.
    void keepNameRoom() {
        const QLabel* shown = nameField->shownText();
        // With an average character 7 pixels wide the cap is 182: a name needing 120 gets a
        // minimum of 120, one needing 300 gets 182.
        const int usual = shown->fontMetrics().averageCharWidth() * kUsualNameCharacters;
        const int least = std::min(shown->sizeHint().width(), usual);
        // Set only on a change, since this runs for every published state and a new minimum makes
        // the layout work again.
        if (nameField->minimumWidth() != least)
            nameField->setMinimumWidth(least);
    }

    void sceneChanged(const Scene& now) {
        // This asks whether the published scene is the empty one, which disables header and footer
        // and shows the placeholder. `nameless` below asks the store instead whether a scene is
        // selected at all.
        const bool placeholderScene = now.isEmptyObject();
        header->setEnabled(!placeholderScene);
        footer->setEnabled(!placeholderScene);
        middle->setCurrentWidget(placeholderScene ? static_cast<QWidget*>(placeholder) : list);

        const std::shared_ptr<SceneSlice> current = currentSceneSlice();
        const bool nameless = !current || current->state().isEmptyObject();
        nameField->setVisible(!nameless);
        emptyName->setVisible(nameless);
        // Refreshed before keepNameRoom, which measures the text the field is showing.
        nameField->refresh();
        keepNameRoom();
        // A colour binding is made from one scene value, so each state needs a new one.
        well->rebind(colourBinding(now));

        // setCurrentIndex and clearSelection below emit selectionChanged at once. The flag makes
        // selectionChangedByUser ignore that, so showing a state doesn't send a Select back to the
        // store.
        applying = true;
        // A copy, taken before setStreams overwrites the model's vector, so that old and new
        // pointers can be compared.
        const std::vector<StreamRef> before = model->streams();
        const std::size_t firstNew = std::size_t(model->setStreams(now.streams));
        for (std::size_t i = 0; i < now.streams.size(); ++i) {
            // before[i] is read only for rows that were kept, so the index stays in range. With 3
            // rows shown, 4 published and the second stream object replaced, firstNew is 3 and
            // rows 1 and 3 get new widgets. The list owns each widget and disposes of the one it
            // replaces.
            if (i >= firstNew || before[i] != now.streams[i])
                list->setIndexWidget(model->index(int(i)), new StreamRow(scene, now.streams[i]));
        }
        // No selection and a selected id missing from the inputs both give -1, which clears the
        // list's selection.
        const int selected = model->rowOf(now.selectedStreamID);
        if (selected >= 0) {
            const QModelIndex index = model->index(selected);
            list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        } else {
            list->selectionModel()->clearSelection();
        }
        applying = false;
    }

    void selectionChangedByUser() {
        if (applying)
            return;
        const QModelIndexList picked = list->selectionModel()->selectedIndexes();
        std::optional<QUuid> id;
        if (!picked.isEmpty() && picked.first().row() < int(model->streams().size()))
            id = model->streams()[std::size_t(picked.first().row())]->id();
        // Dispatches only when the choice differs from the state, so picking the input already
        // selected sends nothing.
        if (id != scene->state().selectedStreamID)
            selection().set(id);
    }

    void deleteCommand() {
        // The input comes from the scene's state, not from the list's highlighted row.
        const std::optional<QUuid> id = selection().get();
        if (!id)
            return;
        AppLogging::deleteKey()->debug("SingleSceneEditor: delete: (for a stream)");
        view->removeStreamFromCurrentScene(*id);
    }

    void removeSelected() {
        // Works like deleteCommand, but an empty selection is logged, since the button can be
        // clicked with nothing selected.
        const std::optional<QUuid> id = selection().get();
        if (!id) {
            AppLogging::ui()->info("Nothing selected...");
            return;
        }
        view->removeStreamFromCurrentScene(*id);
    }

    void refuse() {
        // Text and flag are set before the alert is shown, so the accessors already agree with it
        // when it appears.
        errorMessage = InputRefusalAlert::alreadyInSceneMessage();
        showErrorMessage = true;
        refusal->show(errorMessage);
    }
};

SingleSceneEditor::SingleSceneEditor(std::shared_ptr<SceneSlice> scene, std::shared_ptr<VideoSettingsSlice> settings,
                                     QWidget* parent, std::shared_ptr<ObservableStreamFactories> factories)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    setObjectName(QStringLiteral("singleSceneEditor"));
    impl_->view = this;
    impl_->scene = std::move(scene);
    impl_->settings = std::move(settings);
    impl_->factories = std::move(factories);
    impl_->build();
}

SingleSceneEditor::~SingleSceneEditor() {
    // Ended first, so that no published state reaches sceneChanged while widgets are being
    // destroyed. The children are deleted by hand below because QWidget's own destructor would do
    // so only after impl_ is gone.
    impl_->subscriptions.clear();
    impl_->refusal.reset();
    // The controls call into the state below: they go first.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Looked up anew on each call, so the result follows the store's selection. It is null without a
// store, which callers must test.
std::shared_ptr<SceneSlice> SingleSceneEditor::currentSceneSlice() {
    const std::shared_ptr<OveltaVidmixStore> store = OveltaVidmixStore::shared();
    if (!store)
        return nullptr;
    const std::shared_ptr<SceneListSlice> scenes = sceneListSlice(store);
    return sceneSlice(scenes, scenes->state().selectedScene());
}

void SingleSceneEditor::addStreamToScene(const StreamRef& stream) {
    // False comes back only for a source the scene already shows, so this is the one case that
    // raises the alert.
    if (!addToCurrentScene(impl_->settings, stream, impl_->scene->state().name))
        impl_->refuse();
}

void SingleSceneEditor::removeStreamFromCurrentScene(const QUuid& uuid) {
    const std::shared_ptr<SceneSlice> current = currentSceneSlice();
    if (!current)
        return;
    AppLogging::store()->info("Dispatch remove to: {}. Removing: {}", current->state().name, uuidText(uuid));
    current->dispatch(SceneActions::RemoveStream{uuid}, kRemoveStream);
}

QWidget* SingleSceneEditor::header() const { return impl_->header; }
// Asked relative to the header, so the answer is right even while the window itself is hidden.
// Null while the empty label has the field's place.
EditableText* SingleSceneEditor::nameField() const { return impl_->nameField->isVisibleTo(impl_->header) ? impl_->nameField : nullptr; }
WrappedColorWell* SingleSceneEditor::colourWell() const { return impl_->well; }
QListView* SingleSceneEditor::inputsList() const { return impl_->list; }
QLabel* SingleSceneEditor::placeholder() const { return impl_->placeholder; }
// Null for an index out of range, and also when the row's widget is not a StreamRow.
StreamRow* SingleSceneEditor::row(int index) const {
    if (index < 0 || index >= impl_->model->rowCount(QModelIndex()))
        return nullptr;
    return qobject_cast<StreamRow*>(impl_->list->indexWidget(impl_->model->index(index)));
}
QWidget* SingleSceneEditor::footer() const { return impl_->footer; }
AddInputToSceneButton* SingleSceneEditor::addButton() const { return impl_->addButton; }
QAbstractButton* SingleSceneEditor::removeButton() const { return impl_->removeButton; }
QAction* SingleSceneEditor::deleteAction() const { return impl_->deleteAction; }
QString SingleSceneEditor::errorMessage() const { return impl_->errorMessage; }
bool SingleSceneEditor::showErrorMessage() const { return impl_->showErrorMessage; }
QMessageBox* SingleSceneEditor::errorAlert() const { return impl_->refusal ? impl_->refusal->alert() : nullptr; }
bool SingleSceneEditor::dropActive() const { return impl_->active; }
ListDropOutline* SingleSceneEditor::dropOutline() const { return impl_->outline; }

void installSingleSceneEditor() {
    // Fills the slot through which the workspace makes this editor, so it has to run before that
    // slot is used. The factories are left at the constructor's default.
    WorkspaceSlots::shared().singleSceneEditor = [](std::shared_ptr<SceneSlice> scene,
                                                    std::shared_ptr<VideoSettingsSlice> settings, QWidget* parent) {
        return new SingleSceneEditor(std::move(scene), std::move(settings), parent);
    };
}

} // namespace mbw
