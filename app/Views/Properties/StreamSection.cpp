#include "app/Views/Properties/StreamSection.h"

#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Properties/PropertiesState.h"
#include "app/Views/Properties/PropertyRows.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cassert>
#include <functional>
#include <utility>
#include <vector>

namespace mbw {

namespace {

// What a panel edits: the scene shown and its input shown.
struct Shown {
    std::shared_ptr<SceneSlice> scene;
    std::shared_ptr<StreamSlice> stream;
};

// Rows take the stack's width: their fields stretch, their labels keep to the shared column on the leading edge.
QVBoxLayout* stackOf(QWidget* widget) {
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    return stack;
}

// The rows of one kind panel. A row keeps its widget from state to state (a field being typed in keeps its focus)
// and reads a binding slot; refresh() fills every slot with a binding made over the input and the scene of the
// newest state, then has each row read it again.
template <typename Kind>
class KindRows {
public:
    // Made only for an input of the kind: every row reads its binding as it is made.
    explicit KindRows(Shown shown) : shown_(std::move(shown)) {
        assert(std::dynamic_pointer_cast<Kind>(shown_.stream->state()));
    }

    // What a write sends for the input as it was drawn.
    template <typename Value>
    using Action = std::function<StreamActions(const Kind& input, const Value& value)>;

    // A binding over `keyPath` of the shown input; a write sends `action` of the new value for that input.
    template <typename Value>
    Binding<Value> bind(KeyPath<std::shared_ptr<Kind>, Value> keyPath, Action<Value> action) {
        return slot<Value>([keyPath, action](const std::shared_ptr<Kind>& input, const Scene& scene) {
            return getAndDispatch(input, OveltaVidmixStore::sharedActionHandler(), keyPath,
                                  toStore(input, scene, action));
        });
    }

    // The same over an optional value, read as `defValue` while it is absent.
    template <typename Value>
    Binding<Value> bind(KeyPath<std::shared_ptr<Kind>, std::optional<Value>> keyPath, Value defValue,
                        Action<Value> action) {
        return slot<Value>([keyPath, defValue, action](const std::shared_ptr<Kind>& input, const Scene& scene) {
            return getAndDispatch(input, OveltaVidmixStore::sharedActionHandler(), keyPath, defValue,
                                  toStore(input, scene, action));
        });
    }

    // Keeps `row` to be refreshed; the row is made over bindings from bind(), so the slots are filled first.
    template <typename Row>
    Row* keep(Row* row) {
        rows_.push_back([row] { row->refresh(); });
        return row;
    }

    // Fills the slots of bindings made since the last call, before their row reads them.
    void bindNow() { rebind(false); }
    void refresh() { rebind(true); }

    const Shown& shown() const { return shown_; }

private:
    // A binding that reads and writes the one `make` last made over the shown input and its scene.
    template <typename Value, typename Make>
    Binding<Value> slot(Make make) {
        auto held = std::make_shared<std::optional<Binding<Value>>>();
        rebinders_.push_back([held, make](const std::shared_ptr<Kind>& input, const Scene& scene) {
            held->emplace(make(input, scene));
        });
        return Binding<Value>([held] { return (*held)->get(); }, [held](const Value& value) { (*held)->set(value); });
    }

    // The row's action for `input`, addressed to it in `scene`.
    template <typename Value>
    static auto toStore(std::shared_ptr<Kind> input, Scene scene, Action<Value> action) {
        return [input = std::move(input), scene = std::move(scene),
                action = std::move(action)](const Value& value) -> std::optional<WorldActions> {
            return OveltaVidmixStore::worldAction(scene, input, action(*input, value));
        };
    }

    void rebind(bool rows) {
        const auto input = std::dynamic_pointer_cast<Kind>(shown_.stream->state());
        if (!input) // the section swaps this panel out on the same state
            return;
        const Scene scene = shown_.scene->state();
        for (const auto& rebinder : rebinders_)
            rebinder(input, scene);
        if (rows) {
            for (const auto& row : rows_)
                row();
        }
    }

    Shown shown_;
    std::vector<std::function<void(const std::shared_ptr<Kind>&, const Scene&)>> rebinders_;
    std::vector<std::function<void()>> rows_;
};

// The picker's answer goes to the input the section showed when the picker opened: the stream slice keeps its
// target, whatever is selected by the time the user answers. Each of the three changes is its own undo step.
InputPickers::AppHandler pickerHandler(std::shared_ptr<StreamSlice> stream) {
    return [stream = std::move(stream)](bool /*accepted*/, std::optional<ApplicationDescription> app,
                                        std::optional<WindowDescriptor> window) {
        // A cancelled picker gives neither: acceptance needs no test of its own.
        if (!app || !window || !app->fileToOpen() || !app->fileToOpen()->url())
            return;
        const QString undoName = QStringLiteral("Change App");
        stream->dispatch(StreamActions::SetFileToOpenOnAppStream{*app->fileToOpen()->url()}, undoName);
        stream->dispatch(StreamActions::SetAppBundleIDForAppStream{app->bundleIDOfAppToUse()}, undoName);
        stream->dispatch(StreamActions::SetWindowDescriptor{*window}, undoName);
    };
}

// "Choose" of the "File:" row: the picker starts from the input's file and application.
void chooseApp(const std::shared_ptr<StreamSlice>& stream) {
    const auto app = std::dynamic_pointer_cast<AppStream>(stream->state());
    if (!app)
        return;
    InputPickers::AppPickerStart start;
    if (const auto& file = app->appDescription().fileToOpen())
        start.resolveURLOnStart = file->url();
    start.resolveAppBundleOnStart = app->appDescription().bundleIDOfAppToUse();
    if (const auto& show = InputPickers::shared().showAppPicker)
        show(start, pickerHandler(stream));
}

} // namespace

// ---- FPSStreamProperties

struct FPSStreamProperties::Impl {
    explicit Impl(Shown shown) : rows(std::move(shown)) {}
    KindRows<BaseVideoImpl> rows;
};

FPSStreamProperties::FPSStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                                         QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(Shown{std::move(scene), std::move(stream)})) {
    using Path = std::shared_ptr<BaseVideoImpl>;
    auto& rows = impl_->rows;
    auto fps = rows.bind<double>(
        KeyPath<Path, double>(QStringLiteral("wantedFps"), [](const Path& s) { return s->wantedFps(); }),
        [](const BaseVideoImpl&, const double& value) { return StreamActions(StreamActions::ChangeFPS{value}); });
    rows.bindNow();
    stackOf(this)->addWidget(rows.keep(new DoubleProperty(QStringLiteral("FPS:"), fps)));
}

FPSStreamProperties::~FPSStreamProperties() = default;

bool FPSStreamProperties::appliesTo(const BaseStreamImpl& stream) {
    return dynamic_cast<const BaseVideoImpl*>(&stream) != nullptr;
}

void FPSStreamProperties::refresh() { impl_->rows.refresh(); }

// ---- VideoStreamProperties

struct VideoStreamProperties::Impl {
    explicit Impl(Shown shown) : rows(std::move(shown)) {}
    KindRows<BaseVideoImpl> rows;
};

VideoStreamProperties::VideoStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                                             QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(Shown{std::move(scene), std::move(stream)})) {
    using Path = std::shared_ptr<BaseVideoImpl>;
    auto& rows = impl_->rows;
    auto autoPlay = rows.bind<bool>(
        KeyPath<Path, bool>(QStringLiteral("autoPlay"), [](const Path& s) { return s->autoPlay(); }),
        [](const BaseVideoImpl&, const bool& on) { return StreamActions(StreamActions::SetAutoPlay{on}); });
    rows.bindNow();
    stackOf(this)->addWidget(
        rows.keep(new SwitchProperty(QStringLiteral("Autoplay:"), QStringLiteral("On scene change"), autoPlay)));
}

VideoStreamProperties::~VideoStreamProperties() = default;

bool VideoStreamProperties::appliesTo(const BaseStreamImpl& stream) {
    return dynamic_cast<const AVFURLAssetStream*>(&stream) != nullptr;
}

void VideoStreamProperties::refresh() { impl_->rows.refresh(); }

// ---- AppStreamProperties

struct AppStreamProperties::Impl {
    explicit Impl(Shown shown) : rows(std::move(shown)) {}
    KindRows<AppStream> rows;
};

AppStreamProperties::AppStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                                         QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(Shown{std::move(scene), std::move(stream)})) {
    using Path = std::shared_ptr<AppStream>;
    auto& rows = impl_->rows;
    auto file = rows.bind<std::optional<QUrl>>(
        KeyPath<Path, std::optional<QUrl>>(QStringLiteral("appDescription.fileToOpen.url"),
                                           [](const Path& s) -> std::optional<QUrl> {
                                               const auto& file = s->appDescription().fileToOpen();
                                               return file ? file->url() : std::nullopt;
                                           }),
        [](const AppStream&, const std::optional<QUrl>& url) {
            return StreamActions(StreamActions::SetFileToOpenOnAppStream{url});
        });
    auto app = rows.bind<ApplicationDescription>(
        KeyPath<Path, ApplicationDescription>(QStringLiteral("appDescription"),
                                              [](const Path& s) { return s->appDescription(); }),
        [](const AppStream&, const ApplicationDescription& description) {
            return StreamActions(StreamActions::SetAppDescriptionAppStream{description});
        });
    auto open = rows.bind<bool>(
        KeyPath<Path, bool>(QStringLiteral("openWhenStartingStream"),
                            [](const Path& s) { return s->openWhenStartingStream(); }),
        [](const AppStream&, const bool& on) { return StreamActions(StreamActions::SetOpenWhenStartingStream{on}); });
    auto close = rows.bind<bool>(
        KeyPath<Path, bool>(QStringLiteral("closeWhenLeavingStream"),
                            [](const Path& s) { return s->closeWhenLeavingStream(); }),
        [](const AppStream&, const bool& on) { return StreamActions(StreamActions::SetCloseWhenStartingStream{on}); });
    rows.bindNow();

    auto* stack = stackOf(this);
    stack->addWidget(rows.keep(new FilenameProperty(QStringLiteral("File:"), file, Qt::ElideRight,
                                                    [stream = rows.shown().stream] { chooseApp(stream); })));
    stack->addWidget(rows.keep(new PickAppProperty(QStringLiteral("With:"), app, Qt::ElideRight)));
    stack->addWidget(
        rows.keep(new SwitchProperty(QStringLiteral("Doc/Window:"), QStringLiteral("Open on scene change"), open)));
    stack->addWidget(
        rows.keep(new SwitchProperty(QStringLiteral("Doc/Window:"), QStringLiteral("Close when done"), close)));
}

AppStreamProperties::~AppStreamProperties() = default;

bool AppStreamProperties::appliesTo(const BaseStreamImpl& stream) {
    return dynamic_cast<const AppStream*>(&stream) != nullptr;
}

void AppStreamProperties::refresh() { impl_->rows.refresh(); }

// ---- WindowStreamProperties

struct WindowStreamProperties::Impl {
    explicit Impl(Shown shown) : rows(std::move(shown)) {}
    KindRows<WindowStream> rows;
};

namespace {

using WindowPath = std::shared_ptr<WindowStream>;

// A pattern row: the text typed is always stored as a present pattern, so a cleared field stores an empty one.
// The rest of the descriptor goes along as the input had it.
KindRows<WindowStream>::Action<QString> withPattern(std::optional<QString> WindowDescriptor::*pattern) {
    return [pattern](const WindowStream& input, const QString& text) {
        WindowDescriptor descriptor = input.windowDescriptor();
        descriptor.*pattern = text;
        return StreamActions(StreamActions::SetWindowDescriptor{descriptor});
    };
}

KeyPath<WindowPath, std::optional<QString>> patternOf(QString name, std::optional<QString> WindowDescriptor::*pattern) {
    return KeyPath<WindowPath, std::optional<QString>>(
        std::move(name), [pattern](const WindowPath& s) { return s->windowDescriptor().*pattern; });
}

} // namespace

WindowStreamProperties::WindowStreamProperties(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream,
                                               QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(Shown{std::move(scene), std::move(stream)})) {
    auto& rows = impl_->rows;
    auto app = rows.bind<QString>(patternOf(QStringLiteral("windowDescriptor.appMatch"), &WindowDescriptor::appMatch),
                                  QString(), withPattern(&WindowDescriptor::appMatch));
    auto title =
        rows.bind<QString>(patternOf(QStringLiteral("windowDescriptor.titleMatch"), &WindowDescriptor::titleMatch),
                           QString(), withPattern(&WindowDescriptor::titleMatch));
    auto continuous = rows.bind<bool>(
        KeyPath<WindowPath, bool>(QStringLiteral("windowDescriptor.updateContinuously"),
                                  [](const WindowPath& s) { return s->windowDescriptor().updateContinuously; }),
        [](const WindowStream& input, const bool& on) {
            WindowDescriptor descriptor = input.windowDescriptor();
            descriptor.updateContinuously = on;
            return StreamActions(StreamActions::SetWindowDescriptor{descriptor});
        });
    auto highlight = rows.bind<bool>(
        KeyPath<WindowPath, bool>(QStringLiteral("highlightWhenCapturing"),
                                  [](const WindowPath& s) { return s->highlightWhenCapturing(); }),
        [](const WindowStream&, const bool& on) {
            return StreamActions(StreamActions::SetHighlightWhenCapturing{on});
        });
    rows.bindNow();

    auto* stack = stackOf(this);
    stack->addWidget(rows.keep(new StringProperty(QStringLiteral("Match App:"), app, Qt::ElideRight)));
    stack->addWidget(rows.keep(new StringProperty(QStringLiteral("Match Window:"), title, Qt::ElideRight)));
    stack->addWidget(rows.keep(
        new SwitchProperty(QStringLiteral("Continuous"), QStringLiteral("Always search for match"), continuous)));
    stack->addWidget(rows.keep(
        new SwitchProperty(QStringLiteral("Highlight"), QStringLiteral("Highlight when capturing"), highlight)));
}

WindowStreamProperties::~WindowStreamProperties() = default;

bool WindowStreamProperties::appliesTo(const BaseStreamImpl& stream) {
    return dynamic_cast<const WindowStream*>(&stream) != nullptr;
}

void WindowStreamProperties::refresh() { impl_->rows.refresh(); }

// ---- PickAppProperty

struct PickAppProperty::Impl {
    explicit Impl(Binding<ApplicationDescription> app) : app(std::move(app)) {}

    // The icon is looked up again only when the id changes: an id that names no application logs an error
    // each time it is looked up, and states are published on every keystroke elsewhere in the pane.
    void showIcon() {
        const QString id = app.get().bundleIDOfAppToUse();
        if (shownID && *shownID == id)
            return;
        shownID = id;
        const std::optional<QImage> image = ImageExtensions::applicationIcon(id, std::nullopt);
        if (!image || image->isNull()) {
            icon->clear();
            icon->hide();
            return;
        }
        // An application's own picture is its largest; beside a row's controls it is drawn 32 points wide.
        const qreal scale = icon->devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(*image);
        if (pixmap.width() > kIconSide * scale || pixmap.height() > kIconSide * scale) {
            pixmap = pixmap.scaled(QSize(kIconSide, kIconSide) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(scale);
        }
        icon->setPixmap(pixmap);
        icon->show();
    }

    static constexpr int kIconSide = 32;
    Binding<ApplicationDescription> app;
    QLabel* label = nullptr;
    QLabel* icon = nullptr;
    QPushButton* open = nullptr;
    std::optional<QString> shownID;
};

PickAppProperty::PickAppProperty(QString label, Binding<ApplicationDescription> app, Qt::TextElideMode truncationMode,
                                 QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(std::move(app))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    impl_->label = new QLabel(this);
    impl_->label->setTextFormat(Qt::PlainText);
    impl_->label->setText(label);
    // The label cell is never narrower than its text (the column takes the widest label), so the truncation mode
    // never has anything to cut.
    Q_UNUSED(truncationMode);
    alignedPropertyLabel(impl_->label);
    row->addWidget(impl_->label, 0, Qt::AlignVCenter);

    impl_->icon = new QLabel(this);
    row->addWidget(impl_->icon, 0, Qt::AlignVCenter);
    row->addStretch(1);

    impl_->open = new QPushButton(tr("Open"), this);
    row->addWidget(impl_->open, 0, Qt::AlignVCenter);
    // The description as it is when pressed; what the launch answers changes nothing here.
    connect(impl_->open, &QPushButton::clicked, this, [this] { impl_->app.get().open(); });

    impl_->showIcon();
}

PickAppProperty::~PickAppProperty() = default;

void PickAppProperty::refresh() { impl_->showIcon(); }

QLabel* PickAppProperty::label() const { return impl_->label; }
QLabel* PickAppProperty::icon() const { return impl_->icon; }
QAbstractButton* PickAppProperty::openButton() const { return impl_->open; }

// ---- StreamSection

struct StreamSection::Impl {
    // Which kind panels the shown input has, in the section's order.
    using Kinds = std::array<bool, 4>;

    static Kinds kindsOf(const BaseStreamImpl& input) {
        return {FPSStreamProperties::appliesTo(input), VideoStreamProperties::appliesTo(input),
                AppStreamProperties::appliesTo(input), WindowStreamProperties::appliesTo(input)};
    }

    Impl(StreamSection* self, std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream)
        : self(self), scene(std::move(scene)), stream(std::move(stream)) {}

    void build() {
        stack = stackOf(self);
        name = new StringProperty(
            QStringLiteral("Name:"),
            slice(stream, std::nullopt,
                  KeyPath<StreamRef, QString>(QStringLiteral("name"), [](const StreamRef& s) { return s->name(); }),
                  [](const QString& text) { return std::optional<StreamActions>(StreamActions::ChangeName{text}); }),
            Qt::ElideRight, self);
        stack->addWidget(name);
        update();
        scene->statePublisher().sink([this](const Scene&) { update(); }).store(subscriptions);
        stream->statePublisher().sink([this](const StreamRef&) { update(); }).store(subscriptions);
    }

    void update() {
        MBW_ASSERT_MAIN_QUEUE();
        const StreamRef input = stream->state();
        const Kinds kinds = kindsOf(*input);
        if (!built || *built != kinds) {
            rebuild(kinds);
            return; // new panels read the state as they are made
        }
        name->refresh();
        for (const auto& refresh : refreshes)
            refresh();
    }

    void rebuild(const Kinds& kinds) {
        // A panel may be the one whose control sent the change that led here: it goes once that has returned.
        for (QWidget* panel : panels) {
            panel->hide();
            stack->removeWidget(panel);
            panel->setParent(nullptr);
            panel->deleteLater();
        }
        panels.clear();
        refreshes.clear();
        if (kinds[0])
            add(new FPSStreamProperties(scene, stream, self));
        if (kinds[1])
            add(new VideoStreamProperties(scene, stream, self));
        if (kinds[2])
            add(new AppStreamProperties(scene, stream, self));
        if (kinds[3])
            add(new WindowStreamProperties(scene, stream, self));
        built = kinds;
        name->refresh();
    }

    template <typename Panel>
    void add(Panel* panel) {
        stack->addWidget(panel);
        panels.push_back(panel);
        refreshes.push_back([panel] { panel->refresh(); });
    }

    StreamSection* const self;
    const std::shared_ptr<SceneSlice> scene;
    const std::shared_ptr<StreamSlice> stream;
    QVBoxLayout* stack = nullptr;
    StringProperty* name = nullptr;
    std::vector<QWidget*> panels;
    std::vector<std::function<void()>> refreshes;
    std::optional<Kinds> built;
    platform::CancellableSet subscriptions; // last: ends first
};

StreamSection::StreamSection(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(this, std::move(scene), std::move(stream))) {
    impl_->build();
}

StreamSection::~StreamSection() { impl_->subscriptions.clear(); }

} // namespace mbw
