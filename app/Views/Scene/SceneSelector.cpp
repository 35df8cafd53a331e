#include "app/Views/Scene/SceneSelector.h"

#include "app/Views/Helpers/WrappedMenuButton.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace mbw {

namespace {

constexpr double kBarCornerRadius = 3.0;
constexpr double kBarWidthShare = 0.8;

// Past this a name is cut short: a button asks for its whole title, and one long name would widen the strip (and
// its window) past any screen.
constexpr int kTitleWidth = 240;

// The name on one line, cut short when long, as a mnemonic text: "&" would underline the next letter and vanish.
QString buttonTitle(const QString& name, const QFontMetrics& metrics) {
    return shownMenuTitle(metrics.elidedText(name, Qt::ElideRight, kTitleWidth));
}

QRectF lerp(const QRectF& from, const QRectF& to, double t) {
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QRectF(mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
                  mix(from.height(), to.height()));
}

} // namespace

QColor SceneSelector::barColour() {
    return QColor(0x34, 0xc7, 0x59);
}

SceneSelector::SceneSelector(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent)
    : QWidget(parent), sceneList_(std::move(sceneList)), glide_([this](double) { update(); }, 1.0) {
    setObjectName(QStringLiteral("sceneSelector"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kPaddingAbove, 0, kPaddingBelow);
    row->addStretch(1);
    row->addStretch(1);

    // Return presses the selected scene's button, as a window's default button.
    auto* confirm = new QAction(this);
    confirm->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    confirm->setShortcutContext(Qt::WindowShortcut);
    connect(confirm, &QAction::triggered, this, [this] {
        for (QPushButton* button : buttons_) {
            if (button->isDefault()) {
                button->click();
                return;
            }
        }
    });
    addAction(confirm);

    sceneList_->statePublisher()
        .sink([this](const SceneList& list) { showScenes(list); })
        .store(subscriptions_);
}

SceneSelector::~SceneSelector() {
    subscriptions_.clear();
}

QPushButton* SceneSelector::emitButton(QPushButton* button, bool selected, const QUuid& id, const QString& label) {
    button->setText(buttonTitle(label, button->fontMetrics()));
    button->setDefault(selected);
    button->setProperty("sceneID", id);
    return button;
}

void SceneSelector::showScenes(const SceneList& list) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (buttons_.size() > list.scenes.size()) {
        QPushButton* button = buttons_.back();
        buttons_.pop_back();
        row->removeWidget(button);
        button->removeEventFilter(this);
        button->hide();
        button->deleteLater(); // it may be the one being clicked
    }
    while (buttons_.size() < list.scenes.size()) {
        auto* button = new QPushButton(this);
        button->setAutoDefault(false);
        // Keys reach the strip's default button only (Return), never a focused one (Space).
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, button] {
            sceneList_->dispatch(SceneListActions::Select{button->property("sceneID").toUuid()});
        });
        button->installEventFilter(this);
        // Before the closing spacer.
        row->insertWidget(row->count() - 1, button);
        buttons_.push_back(button);
    }
    selected_ = list.selectedSceneID;
    for (std::size_t index = 0; index < list.scenes.size(); ++index) {
        const Scene& scene = list.scenes[index];
        emitButton(buttons_[index], selected_ && *selected_ == scene.id(), scene.id(), scene.name);
    }
    // New titles lay the buttons out again later; their moves bring the new frames.
    collectFrames();
    placeBar();
}

bool SceneSelector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show ||
        event->type() == QEvent::Hide) {
        collectFramesSoon();
    }
    return QWidget::eventFilter(watched, event);
}

void SceneSelector::collectFramesSoon() {
    // One layout pass moves every button: the frames are read once after it, not once per button.
    if (collectPending_)
        return;
    collectPending_ = true;
    platform::DispatchQueue::main()->async([self = QPointer<SceneSelector>(this)] {
        if (!self)
            return;
        self->collectPending_ = false;
        self->collectFrames();
    });
}

void SceneSelector::collectFrames() {
    AllButtonData frames;
    for (QPushButton* button : buttons_) {
        if (!button->isVisibleTo(this))
            continue;
        frames.buttons.push_back(ButtonData{button->property("sceneID").toUuid(), QRectF(button->geometry())});
    }
    if (frames == frames_)
        return;
    frames_ = std::move(frames);
    placeBar();
}

QRectF SceneSelector::barFor(const std::optional<ButtonData>& button) const {
    if (!button)
        return QRectF(0, kBarBelowCentre, 0, kBarHeight);
    const QRectF& frame = button->rect;
    return QRectF(frame.left() + frame.width() * (1 - kBarWidthShare) / 2,
                  frame.top() + frame.height() / 2 + kBarBelowCentre, frame.width() * kBarWidthShare, kBarHeight);
}

void SceneSelector::placeBar() {
    const std::optional<QRectF> current = barRect();
    barShown_ = selected_.has_value();
    std::optional<ButtonData> button;
    for (const ButtonData& frame : frames_.buttons) {
        if (selected_ && frame.sceneID == *selected_) {
            button = frame;
            break;
        }
    }
    const QRectF target = barFor(button);
    if (target == barTo_) {
        update();
        return;
    }
    barTo_ = target;
    if (!button) {
        barFrom_ = target;
        glide_.jumpTo(1.0);
        update();
        return;
    }
    // From where it stands; a bar that stood nowhere grows out of the middle of its button.
    barFrom_ = current && current->width() > 0 ? *current : QRectF(target.center().x(), target.top(), 0, kBarHeight);
    glide_.jumpTo(0.0);
    glide_.animateTo(1.0, kBarAnimation);
    update();
}

std::optional<QRectF> SceneSelector::barRect() const {
    if (!barShown_)
        return std::nullopt;
    return lerp(barFrom_, barTo_, glide_.value());
}

std::optional<QRectF> SceneSelector::barTarget() const {
    if (!barShown_)
        return std::nullopt;
    return barTo_;
}

void SceneSelector::paintEvent(QPaintEvent*) {
    const auto bar = barRect();
    if (!bar || bar->width() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(*bar, kBarCornerRadius, kBarCornerRadius);
    painter.fillPath(shape, barColour());
}

QWidget* makeSceneSelector(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent) {
    return new SceneSelector(std::move(sceneList), parent);
}

} // namespace mbw
