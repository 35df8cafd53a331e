/*
 * Turns the list of stream factories into menu entries, where the dynamic type of a factory
 * decides whether its entry opens a picker, asks for a file or creates the stream at once. The
 * constructor ties rebuildMenu to the opening of the menu and to each publication of the list, and
 * rebuildMenu replaces all entries through addEntry. The entries' actions hold their own copies of
 * the callback and the factory, so a picker still open when the menu is rebuilt keeps what it
 * needs. The dividers for menus and toolbars are built here too.
 */
#include "app/Views/Scene/AddInputToSceneButton.h"

#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/AddToSceneActions.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Helpers/WrappedMenuButton.h"

#include "MBWShared2/Serial/ProcessInfoFacts.h"
#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPointer>

namespace mbw {

const QString AddInputToSceneButton::kTitle = QStringLiteral("Add media / device... ");
const QString AddInputToSceneButton::kInSceneSuffix = QStringLiteral(" (already in scene)");

// The `factories` parameter may have been moved from once the initialisers have run, so the body
// uses factories_ only.
AddInputToSceneButton::AddInputToSceneButton(OnClick onClick, std::shared_ptr<ObservableStreamFactories> factories,
                                             QWidget* parent)
    : PullDownButton(parent), onClick_(std::move(onClick)),
      factories_(factories ? std::move(factories) : ObservableStreamFactories::shared()) {
    setObjectName(QStringLiteral("addInputButton"));
    setText(kTitle);
    // Its natural width, always: the pane it lies in is kept at least as wide as its content.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The menu has to exist before the subscription below is made, because rebuildMenu uses menu_
    // without a check and a publication may call it straight away.
    menu_ = new QMenu(this);
    setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &AddInputToSceneButton::rebuildMenu);

    // A rebuild waiting in the main queue can run after the button is gone. The QPointer is null
    // by then, where a captured `this` would dangle.
    QPointer<AddInputToSceneButton> alive(this);
    factories_->allFactoriesPublisher()
        .sink([alive](const StreamFactoryList&) {
            // The published list is ignored: rebuildMenu reads allFactories() itself, so a rebuild
            // that had to wait uses the list as it is when it runs.
            const auto rebuild = [alive] {
                if (alive)
                    alive->rebuildMenu();
            };
            // Widgets may only be touched on the main thread. There the menu is rebuilt at once,
            // and from elsewhere the work is queued.
            if (platform::DispatchQueue::isMainThread())
                rebuild();
            else
                platform::DispatchQueue::main()->async(rebuild);
        })
        .store(subscriptions_);
}

// Ends the subscription while the button is still whole, before its members and its base class are
// torn down.
AddInputToSceneButton::~AddInputToSceneButton() { subscriptions_.clear(); }

QSize AddInputToSceneButton::minimumSizeHint() const { return sizeHint(); }

// The menu owns the returned action and deletes it at the next rebuildMenu, so callers must not
// keep the pointer.
QAction* AddInputToSceneButton::addEntry(const QString& title, std::function<void()> action) {
    // Titles are shown as they are: a device's "&" (and the one of "Application & File/Doc...") is no shortcut, and
    // a tab in a device's name does not start the shortcut column.
    QAction* entry = menu_->addAction(shownMenuTitle(title));
    connect(entry, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return entry;
}

void AddInputToSceneButton::rebuildMenu() {
    menu_->clear();
    // The marks are taken from the store's selected scene at this moment; without a store nothing is marked.
    const std::shared_ptr<OveltaVidmixStore> store = OveltaVidmixStore::shared();
    const std::shared_ptr<SceneListSlice> sceneList = store ? sceneListSlice(store) : nullptr;
    // The actions capture this copy instead of `this`, so a picker that answers late does not
    // reach into the button.
    const OnClick onClick = onClick_;

    for (const std::shared_ptr<AbstractStreamFactory>& factory : factories_->allFactories()) {
        if (!factory)
            continue;
        // The first matching type wins, and whatever matches none ends in the last branch. A new
        // kind of factory that needs a picker must get its own branch before that one, or choosing
        // it would call create() directly.
        if (std::dynamic_pointer_cast<DividerFactory>(factory)) {
            MBWDivider::addTo(*menu_);
        } else if (const auto web = std::dynamic_pointer_cast<URLFactory>(factory)) {
            addEntry(factory->name, [onClick, web] {
                InputPickers::shared().showURLPicker([onClick, web](bool accepted,
                                                                    std::optional<ApplicationDescription> app,
                                                                    std::optional<WindowDescriptor> window) {
                    AddToSceneActions::urlPickerResultHandler(accepted, app, window, *web, onClick);
                });
            });
        } else if (const auto application = std::dynamic_pointer_cast<AppFactory>(factory)) {
            addEntry(factory->name, [onClick, application] {
                InputPickers::shared().showAppPicker({}, [onClick, application](bool accepted,
                                                                            std::optional<ApplicationDescription> app,
                                                                            std::optional<WindowDescriptor> window) {
                    AddToSceneActions::appPickerResultHandler(accepted, app, window, *application, onClick);
                });
            });
        } else if (const auto window = std::dynamic_pointer_cast<WindowFactory>(factory)) {
            addEntry(factory->name, [onClick, window] { AddToSceneActions::pickWindow(*window, onClick); });
        } else if (const auto file = std::dynamic_pointer_cast<ChooseFileFactory>(factory)) {
            addEntry(factory->name, [onClick, file] {
                file->showFilePicker([onClick](std::shared_ptr<BaseStreamImpl> stream) {
                    // A null stream is dropped here, so onClick is not called without one.
                    if (stream && onClick)
                        onClick(stream);
                });
            });
        } else {
            // Cameras and screens; only cameras know their source before they make a stream.
            const bool inScene = sceneList && inputInSelectedScene(sceneList, *factory);
            QAction* entry = addEntry(inScene ? factory->name + kInSceneSuffix : factory->name, [onClick, factory] {
                // `create` may be unset, which counts as no stream. The cast below fails for null
                // as well as for a stream that is not a BaseVisibleImpl, and neither reaches
                // onClick.
                const std::shared_ptr<BaseStreamImpl> stream = factory->create ? factory->create() : nullptr;
                if (std::dynamic_pointer_cast<BaseVisibleImpl>(stream) && onClick)
                    onClick(stream);
            });
            // The action does not check inScene itself; disabling the entry is what keeps a marked
            // input from being chosen.
            entry->setEnabled(!inScene);
        }
    }
}

QAction* MBWDivider::addTo(QMenu& menu) {
    if (ProcessInfoFacts::isBigSurOrLater())
        return menu.addSeparator();
    QAction* blank = menu.addAction(QStringLiteral(" "));
    QFont footnote = blank->font();
    // Scales the menu's own font instead of setting a fixed size: 13 points become 10, and 26
    // become 20.
    footnote.setPointSizeF(footnote.pointSizeF() * 10.0 / 13.0);
    blank->setFont(footnote);
    blank->setEnabled(false);
    return blank;
}

VerticalDivider::VerticalDivider(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::VLine);
    setFrameShadow(QFrame::Sunken);
    setMaximumHeight(int(Constants::UI::dividerMaximumHeight));
}

QSize VerticalDivider::sizeHint() const {
    // The maximum height set in the constructor only caps the rule. This hint makes a layout ask
    // for that height, with the width left to the frame style.
    return QSize(QFrame::sizeHint().width(), int(Constants::UI::dividerMaximumHeight));
}

} // namespace mbw
