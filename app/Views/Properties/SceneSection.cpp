#include "app/Views/Properties/SceneSection.h"

#include "app/Model/Store/StoreBindings.h"
#include "app/Views/Properties/PropertyRows.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace mbw {

namespace {

// The colour goes to the scene selected in the store at the moment of the pick (the one shown while the pane
// shows the selection); none selected, nothing is sent.
Binding<QColor> colourBinding(const Scene& shown) {
    const std::shared_ptr<OveltaVidmixStore> store = OveltaVidmixStore::shared();
    if (!store) // no store, nothing to write to
        return Binding<QColor>([colour = shown.color] { return colour; }, [](const QColor&) {});
    return getAndDispatch(shown, store->actionHandler(), KeyPath<Scene, QColor>(QStringLiteral("color"), &Scene::color),
                          [store](const QColor& picked) -> std::optional<WorldActions> {
                              const std::optional<Scene> selected = sceneListSlice(store)->state().selectedScene();
                              if (!selected)
                                  return std::nullopt;
                              return OveltaVidmixStore::worldAction(*selected, SceneActions::ChangeColor{picked});
                          });
}

} // namespace

struct SceneSection::Impl {
    std::shared_ptr<SceneSlice> scene;
    StringProperty* name = nullptr;
    ColourProperty* colour = nullptr;
    platform::CancellableSet subscriptions;
};

SceneSection::SceneSection(std::shared_ptr<SceneSlice> scene, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    impl_->scene = std::move(scene);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    impl_->name = new StringProperty(
        QStringLiteral("Name:"),
        slice(impl_->scene, KeyPath<Scene, QString>(QStringLiteral("name"), &Scene::name),
              [](const QString& text) { return std::optional<SceneActions>(SceneActions::ChangeName{text}); }),
        Qt::ElideRight, this);
    impl_->colour = new ColourProperty(QStringLiteral("Colour:"), colourBinding(impl_->scene->state()), this);
    column->addWidget(impl_->name);
    column->addWidget(impl_->colour);

    // Every published scene (undo and redo included) shows again; the well takes a binding over the new state.
    impl_->scene->statePublisher()
        .sink([impl = impl_.get()](const Scene& state) {
            impl->name->refresh();
            impl->colour->rebind(colourBinding(state));
        })
        .store(impl_->subscriptions);
}

SceneSection::~SceneSection() { impl_->subscriptions.clear(); }

} // namespace mbw
