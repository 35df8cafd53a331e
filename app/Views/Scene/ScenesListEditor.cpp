/*
 * Shows the store's scenes as a list of badges and names, and turns clicks, keys, row drags and
 * dropped files into store actions. Published states go through showScenes into the model and the
 * selection, and a gesture never edits the rows itself: the list changes when the new state comes
 * back. While showScenes runs, showingState_ is set, so selection changes it causes are not taken
 * for the user's. Row drags and file drags share the view's drag events; each event is sorted by
 * whether its data names rows of this very list.
 */
#include "app/Views/Scene/ScenesListEditor.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Slices.h"
#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Helpers/ButtonBar.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/Paddings.h"
#include "app/Views/Scene/HeaderAndFooterSizing.h"
#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Scene/ReorderableListModel.h"
#include "app/Views/Scene/SceneDropHandlers.h"
#include "app/Views/Scene/SceneSelector.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Utils/Text.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace mbw {

namespace {

constexpr double kBadgeCornerRadius = 6.0;
// A factor on the colour's own alpha, not a fixed alpha: a fill at 0.5 is drawn at 0.2 while
// pressed.
constexpr double kPressedOpacity = 0.4;
// Between the badge and the name, and around a row's content.
constexpr int kRowSpacing = 8;
constexpr int kRowVerticalMargin = 3;

// Rows dragged within one list: "<process>:<list>:<row>,<row>...". Only the list that made it takes it.
const QString kRowsFormat = QStringLiteral("application/x-ovelta-vidmixer-scene-rows");

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Without focus of its own, a clicked button leaves the keyboard with the list, whose Delete and
// Duplicate keys work only while the list is focused.
QToolButton* iconButton(const QIcon& icon, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// ---- SceneInitialIcon

QString SceneInitialIcon::text() const {
    return initials(scene);
}

QFont SceneInitialIcon::font() {
    return fontFor(TextStyle::subheadline);
}

// Long initials widen the badge beyond initialIconSize, short ones never make it narrower; the
// height follows from the font alone.
QSize SceneInitialIcon::sizeHint() const {
    const QFontMetrics metrics(font());
    const int padding = int(Constants::Scene::initialIconPadding);
    const int width = std::max(metrics.horizontalAdvance(text()) + 2 * padding, int(Constants::Scene::initialIconSize));
    return QSize(width, metrics.height() + 2 * padding);
}

void SceneInitialIcon::paint(QPainter& painter, const QRect& row, const QColor& colour, bool pressed) const {
    const QSize size = sizeHint();
    // Flush left and centred in height: a badge 20 high in a row 30 high starts 5 below the row's
    // top.
    const QRect badge(row.left(), row.top() + (row.height() - size.height()) / 2, size.width(), size.height());
    QColor fill = colour;
    if (pressed)
        fill.setAlphaF(fill.alphaF() * float(kPressedOpacity));
    // The row delegate goes on drawing the name with this same painter, so pen, font and render
    // hint must be put back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(badge), kBadgeCornerRadius, kBadgeCornerRadius);
    painter.fillPath(shape, fill);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, text());
    painter.restore();
}

// ---- The list's model: the scenes as the last published state has them

class SceneListModel final : public ReorderableListModel {
public:
    // Starts past Qt::UserRole so that neither role collides with the ones Qt itself asks for.
    enum Role { IdRole = Qt::UserRole + 1, ColourRole };
    struct Row {
        QUuid id;
        QString name;
        QColor colour;
        bool operator==(const Row&) const = default;
    };

    SceneListModel(QString owner, QObject* parent) : ReorderableListModel(parent), owner_(std::move(owner)) {}

    // Resets the model only when the ids or their order differ, as after an add, a removal or a
    // move. A reset makes the view drop its selection, which showScenes then sets again. A new
    // name or colour alone repaints just the rows concerned and leaves selection and scroll
    // position as they were.
    void setRows(std::vector<Row> rows) {
        // The sizes must be compared first: this form of std::equal takes the second range to be
        // as long as the first and would read past the end of rows_ if scenes were added.
        const bool sameScenes = rows.size() == rows_.size() &&
                                std::equal(rows.begin(), rows.end(), rows_.begin(),
                                           [](const Row& a, const Row& b) { return a.id == b.id; });
        if (!sameScenes) {
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
            return;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == rows_[i])
                continue;
            rows_[i] = rows[i];
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

    // Roles not named here give an empty value, so the style finds no icon or check box to draw;
    // SceneRowDelegate asks for ColourRole itself and paints the badge.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size()))
            return {};
        const Row& row = rows_[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return row.name;
        case IdRole:
            return row.id;
        case ColourRole:
            return row.colour;
        default:
            return {};
        }
    }

    QStringList mimeTypes() const override { return {kRowsFormat}; }

    // With the owner "812:5ff0" and row 2 the data reads "812:5ff0:2". Rows travel as positions,
    // not as scene ids, so they mean something only to the list that wrote them. The caller takes
    // over the returned object.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QStringList rows;
        for (const QModelIndex& index : indexes)
            rows.append(QString::number(index.row()));
        auto* data = new QMimeData;
        data->setData(kRowsFormat, (owner_ + QLatin1Char(':') + rows.join(QLatin1Char(','))).toUtf8());
        return data;
    }

    // The place under the pointer is not looked at: a drag of this list's rows may be dropped
    // anywhere in it, and destinationAt works out the gap.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const override {
        return !rowsDragged(data).empty();
    }
    // The moves are the store's: the list only tells the editor.
    bool dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) override { return false; }

    // The rows of a drag this list started; none for any other drag.
    std::set<int> rowsDragged(const QMimeData* data) const {
        std::set<int> rows;
        if (!data || !data->hasFormat(kRowsFormat))
            return rows;
        const QString text = QString::fromUtf8(data->data(kRowsFormat));
        // The closing colon belongs to the comparison: without it the owner "812:5ff" would also
        // claim the rows of "812:5ff0".
        const QString prefix = owner_ + QLatin1Char(':');
        if (!text.startsWith(prefix))
            return rows;
        for (const QString& item : text.mid(prefix.size()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int row = item.toInt(&ok);
            // One unreadable or out-of-range row voids the whole drag instead of moving part of
            // it. A row can fall out of range when scenes are removed while the drag is under way.
            if (!ok || row < 0 || row >= rowCount())
                return {};
            // The set sorts the rows and merges repeats: "3,1,3" becomes {1, 3}.
            rows.insert(row);
        }
        return rows;
    }

private:
    const QString owner_;
    std::vector<Row> rows_;
};

// ---- A row: the badge on the scene's colour, then the name

class SceneRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // With the text gone the style draws only the row's background and highlight; otherwise
        // the name would appear a second time beneath the badge.
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const QRect content = option.rect.adjusted(kRowSpacing, 0, -kRowSpacing, 0);
        const SceneInitialIcon badge{index.data(Qt::DisplayRole).toString()};
        badge.paint(*painter, content, index.data(SceneListModel::ColourRole).value<QColor>());

        // In a row 200 wide the content runs from 8 to 192; after a badge 24 wide the name starts
        // at 8 + 24 + 8 = 40 and has 152 left.
        const QRect name = content.adjusted(badge.sizeHint().width() + kRowSpacing, 0, 0, 0);
        const bool selected = option.state & QStyle::State_Selected;
        // Matches the highlight the style has just drawn, which differs between an active and an
        // inactive window; a fixed group could leave the name hard to read on it.
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        // The user's text, drawn as it is on one line.
        const QString text = option.fontMetrics.elidedText(badge.scene, Qt::ElideRight, name.width());
        painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const SceneInitialIcon badge{index.data(Qt::DisplayRole).toString()};
        const QSize icon = badge.sizeHint();
        // A badge 22 high beside text 16 high gives 22 + 2 * 3 = 28.
        const int height = std::max(icon.height(), option.fontMetrics.height()) + 2 * kRowVerticalMargin;
        // As wide as the badge: the row takes the list's width and the name is cut to it, so a long name never
        // brings a sideways scroll bar.
        return QSize(2 * kRowSpacing + icon.width(), height);
    }
};

// ---- The list view: rows dragged within it, files dropped on it, and its own keys

class SceneListView final : public QListView {
public:
    using MoveHandler = std::function<void(const std::set<int>& offsets, int destination)>;

    // The delegate gets inView false, so its check of an entering drag first reports the hover as
    // off; dropEntered reports it as on only after the offer has been accepted.
    SceneListView(SceneListModel* model, MoveHandler move, ListDropDelegate::ActiveSetter active, QWidget* parent)
        : QListView(parent), model_(model), move_(std::move(move)), files_(false, std::move(active)) {
        setModel(model);
        // A view does not own its delegate; the parent given here is what deletes it.
        setItemDelegate(new SceneRowDelegate(this));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDragDropOverwriteMode(false);
        setDropIndicatorShown(true);
        setDefaultDropAction(Qt::MoveAction);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setFrameShape(QFrame::NoFrame);
    }

protected:
    // Its own keys come first: the application's menu may hold the same one (Duplicate), which would make the
    // key ambiguous and do nothing.
    bool event(QEvent* event) override {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of a
        // shortcut, so keyPressEvent has to trigger the action itself.
        if (event->type() == QEvent::ShortcutOverride && actionFor(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return QListView::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (QAction* action = actionFor(event)) {
            // The key of a disabled action is still used up: it neither triggers anything nor
            // falls through to the list's own key handling.
            if (action->isEnabled())
                action->trigger();
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    // Replaces the stock drag, which after a move would ask the model to remove the dragged rows.
    // Nothing starts when no row is selected.
    void startDrag(Qt::DropActions) override {
        const QModelIndexList rows = selectedIndexes();
        if (rows.isEmpty())
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(model_->mimeData(rows));
        const QRect row = visualRect(rows.front());
        drag->setPixmap(viewport()->grab(row));
        // Keeps the picture under the pointer where the row was grabbed: with the pointer at (50,
        // 47) and the row's corner at (0, 40), the hot spot is (50, 7).
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - row.topLeft());
        // The store moves the scenes; the list shows them again from its state, whatever the drag's outcome.
        drag->exec(Qt::MoveAction, Qt::MoveAction);
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (isRowDrag(event)) {
            QListView::dragEnterEvent(event);
            // Must follow the base call, which keeps the drop indicator and auto-scrolling going
            // but may leave the event ignored or with another action.
            takeRowDrag(event);
            return;
        }
        files_.dropEntered(event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override {
        if (isRowDrag(event)) {
            QListView::dragMoveEvent(event);
            takeRowDrag(event);
            return;
        }
        files_.dropUpdated(event);
    }

    // A leave event carries no data, so the two kinds of drag cannot be told apart here and both
    // are ended.
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        QListView::dragLeaveEvent(event);
        files_.dropExited();
    }

    void dropEvent(QDropEvent* event) override {
        if (!isRowDrag(event)) {
            files_.drop(event);
            return;
        }
        const std::set<int> rows = model_->rowsDragged(event->mimeData());
        // The base dropEvent is not called, so its tidying up is done here: scrolling stops, the
        // dragging state ends and the repaint removes the drop indicator.
        stopAutoScroll();
        setState(NoState);
        viewport()->update();
        event->setDropAction(Qt::MoveAction);
        event->accept();
        if (move_)
            move_(rows, destinationAt(event->position().toPoint()));
    }

private:
    // Drag-enter and drag-move events derive from QDropEvent, so one test serves all three
    // handlers and they cannot disagree about a drag.
    bool isRowDrag(const QDropEvent* event) const { return !model_->rowsDragged(event->mimeData()).empty(); }

    static void takeRowDrag(QDropEvent* event) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }

    // The offset, counted before the move, of the row the dragged rows go before: below a row's middle, the next
    // one; below every row, the end.
    int destinationAt(QPoint point) const {
        const QModelIndex at = indexAt(point);
        if (!at.isValid())
            return model_->rowCount();
        // For row 2 covering y 40 to 59 the middle is 49: a drop at 45 gives 2, before that row,
        // and one at 49 or 55 gives 3, after it.
        return point.y() < visualRect(at).center().y() ? at.row() : at.row() + 1;
    }

    // Searches the actions added to this view, in the order they were added, and compares every
    // shortcut of each, so Delete and Backspace both find the one delete action.
    QAction* actionFor(const QKeyEvent* event) const {
        const QKeySequence pressed(event->keyCombination());
        for (QAction* action : actions()) {
            for (const QKeySequence& keys : action->shortcuts()) {
                if (keys.matches(pressed) == QKeySequence::ExactMatch)
                    return action;
            }
        }
        return nullptr;
    }

    // Not owned here: the editor is the parent of both the model and this view.
    SceneListModel* model_;
    MoveHandler move_;
    DropAsNewSceneDelegate files_;
};

// ---- ScenesListEditor

ScenesListEditor::ScenesListEditor(std::shared_ptr<SceneListSlice> scenes, ButtonPosition showAddRemoveButtons,
                                   bool activeDrop, QWidget* parent)
    : QWidget(parent), scenes_(std::move(scenes)), showAddRemoveButtons_(showAddRemoveButtons),
      activeDrop_(activeDrop) {
    setObjectName(QStringLiteral("scenesListEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Runs at most once per editor, since the bar goes either into the title row or under the
    // list; addButton_ and removeButton_ are set only then.
    const auto makeButtons = [this](QWidget* parent) {
        addButton_ = iconButton(addTemplateImage(), QStringLiteral("addScene"), parent);
        removeButton_ = iconButton(removeTemplateImage(), QStringLiteral("removeScene"), parent);
        connect(addButton_, &QAbstractButton::clicked, this, [this] { addNewScene(scenes_); });
        connect(removeButton_, &QAbstractButton::clicked, this, [this] { removeSelectedScene(scenes_); });
        return new ButtonBar({addButton_, removeButton_}, parent);
    };

    // The title row, with the buttons at its end when they go there.
    titleRow_ = new QWidget(this);
    titleRow_->setObjectName(QStringLiteral("scenesTitleRow"));
    auto* title = new QHBoxLayout(titleRow_);
    title->setContentsMargins(basePadding + leadingPadding, basePadding, basePadding, basePadding);
    auto* label = new QLabel(tr("Scenes"), titleRow_);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setTextFormat(Qt::PlainText);
    title->addWidget(label);
    if (showAddRemoveButtons_ == ButtonPosition::trailing) {
        title->addStretch(1);
        QWidget* bar = makeButtons(titleRow_);
        titleFrame(bar);
        title->addWidget(bar);
    }
    titleFrame(titleRow_);
    column->addWidget(titleRow_);
    column->addWidget(divider(this));

    // Process id and address in hexadecimal, such as "812:5ff0", tell this list from others in the
    // same process and from lists in another running instance, whose drags can also reach it.
    model_ = new SceneListModel(QStringLiteral("%1:%2").arg(::getpid()).arg(quintptr(this), 0, 16), this);
    list_ = new SceneListView(
        model_,
        [this](const std::set<int>& offsets, int destination) {
            scenes_->dispatch(SceneListActions::MoveItems{offsets, destination}, QStringLiteral("Move Scene"));
        },
        [this](bool active) { setActiveDrop(active); }, this);
    list_->setObjectName(QStringLiteral("scenesList"));
    outline_ = new ListDropOutline(list_);
    if (activeDrop_)
        outline_->setActive(true);
    column->addWidget(list_, 1);
    column->addWidget(divider(this));

    if (showAddRemoveButtons_ == ButtonPosition::below) {
        footerBar_ = makeButtons(this);
        footerBar_->setObjectName(QStringLiteral("scenesFooterBar"));
        footerFrame(footerBar_);
        column->addWidget(footerBar_);
    }

    // Scoped to the list: only while it has the focus.
    deleteAction_ = new QAction(tr("Delete"), list_);
    deleteAction_->setObjectName(QStringLiteral("deleteScene"));
    deleteAction_->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    deleteAction_->setShortcutContext(Qt::WidgetShortcut);
    connect(deleteAction_, &QAction::triggered, this, [this] { deleteSelected(); });
    // Adding the action to the list does two things: it gives the widget-scoped shortcut its
    // widget, and it lets the view's actionFor find it.
    list_->addAction(deleteAction_);
    duplicateAction_ = new QAction(tr("Duplicate"), list_);
    duplicateAction_->setObjectName(QStringLiteral("duplicateScene"));
    duplicateAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    duplicateAction_->setShortcutContext(Qt::WidgetShortcut);
    connect(duplicateAction_, &QAction::triggered, this, [this] { duplicateSelected(); });
    list_->addAction(duplicateAction_);

    // The selection model belongs to the model set in the view's constructor; setting another
    // model later would replace it and leave this connection behind.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    // Subscribed last because showScenes uses the model and the list, should a state be delivered
    // at once.
    scenes_->statePublisher()
        .sink([this](const SceneList& list) { showScenes(list); })
        .store(subscriptions_);
}

ScenesListEditor::~ScenesListEditor() {
    // Ends the subscription before any member or child widget goes, so no state can reach a
    // half-destroyed editor.
    subscriptions_.clear();
}

QListView* ScenesListEditor::list() const {
    return list_;
}

void ScenesListEditor::showScenes(const SceneList& list) {
    std::vector<SceneListModel::Row> rows;
    rows.reserve(list.scenes.size());
    for (const Scene& scene : list.scenes)
        rows.push_back({scene.id(), scene.name, scene.color});
    // Restores the former value rather than false, so a nested call does not lift the guard of the
    // outer one. It covers the selection changes below as well as the new rows.
    const QScopedValueRollback<bool> showing(showingState_, true);
    model_->setRows(std::move(rows));
    // The store's selection, whatever the list had.
    QItemSelectionModel* selection = list_->selectionModel();
    const auto selected = list.selectedScene();
    for (int row = 0; selected && row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row);
        if (index.data(SceneListModel::IdRole).toUuid() == selected->id()) {
            // Also makes the row the current one, so the arrow keys go on from the store's scene.
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    // Reached when the store has no selected scene or its id is not among the rows.
    selection->clearSelection();
}

void ScenesListEditor::selectionChanged() {
    if (showingState_)
        return;
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    // No selection chooses nothing: the store keeps its scene, and the list shows it again.
    std::optional<QUuid> id;
    if (!chosen.isEmpty())
        id = chosen.front().data(SceneListModel::IdRole).toUuid();
    // Writes the choice through a view of the selectedSceneID field: a value becomes a Select
    // action, an empty one becomes no action at all.
    slice(scenes_, KeyPath<SceneList, std::optional<QUuid>>(QStringLiteral("selectedSceneID"), &SceneList::selectedSceneID),
          [](const std::optional<QUuid>& value) -> std::optional<SceneListActions> {
              if (!value)
                  return std::nullopt;
              return SceneListActions::Select{*value};
          })
        .set(id);
    // Needed even when nothing was dispatched: a Ctrl-click on the selected row clears it in the
    // list only, and this puts the highlight back. The guard in showScenes keeps this from calling
    // selectionChanged over and over.
    showScenes(scenes_->state());
}

void ScenesListEditor::setActiveDrop(bool active) {
    activeDrop_ = active;
    outline_->setActive(active);
}

void ScenesListEditor::deleteSelected() {
    AppLogging::deleteKey()->debug("SceneListEditor: delete:");
    removeSelectedScene(scenes_);
}

void ScenesListEditor::duplicateSelected() {
    // As the application's Duplicate item: the store's selection now, through the store itself.
    const auto store = OveltaVidmixStore::sharedStore();
    const auto selected = sceneListSlice(store)->state().selectedScene();
    if (!selected)
        return;
    // The action carries the scene itself, as it stood when the state was read, not just its id.
    store->dispatch(WorldActions::Scenes{SceneListActions::Duplicate{*selected}}, QStringLiteral("Duplicate"));
}

QWidget* makeScenesListEditor(std::shared_ptr<SceneListSlice> scenes, QWidget* parent) {
    return new ScenesListEditor(std::move(scenes), ButtonPosition::trailing, false, parent);
}

// Has to run before the workspace asks the slots for these views. The drop handlers go in here
// too: while dropAsNewScene is empty, files dropped on the list are taken but make no scene.
void installScenesList() {
    WorkspaceSlots& slots = WorkspaceSlots::shared();
    slots.scenesListEditor = makeScenesListEditor;
    slots.sceneSelector = makeSceneSelector;
    installDropHandlers();
}

} // namespace mbw
