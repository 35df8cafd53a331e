#pragma once
// The pull-down menu at the foot of the scene editor from which an input is added: the cameras, "Picture/movie...",
// "Application window...", "Application & File/Doc...", "URL/Website..." and the screens, in the order of the
// add-input list, with dividers between the groups. A camera the selected scene shows already is listed as
// "<name> (already in scene)" and cannot be chosen. Every stream an entry makes goes to `onClick`; the button
// itself adds nothing to any scene.
//
// The menu is built afresh each time it opens (so the marks follow the selected scene) and whenever the add-input
// list is republished (a camera plugged in or out).
//
//   auto* add = new AddInputToSceneButton([this](const StreamRef& s) { addStreamToScene(s); },
//                                         ObservableStreamFactories::shared(), footer);
//
// Also here: MBWDivider, the line between groups of menu entries, and VerticalDivider, the short upright rule
// between toolbar buttons.
//
// Main thread only; a list republished on another thread is taken over on the main queue.

#include "app/Views/Helpers/WrappedMenuButton.h"

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QFrame>
#include <QToolButton>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace mbw {

class ObservableStreamFactories;

class AddInputToSceneButton final : public PullDownButton {
    Q_OBJECT
public:
    using OnClick = std::function<void(const std::shared_ptr<BaseStreamImpl>&)>;

    static const QString kTitle;          // "Add media / device... "
    static const QString kInSceneSuffix;  // " (already in scene)"

    // `factories`: ObservableStreamFactories::shared() when null.
    AddInputToSceneButton(OnClick onClick, std::shared_ptr<ObservableStreamFactories> factories,
                          QWidget* parent = nullptr);
    ~AddInputToSceneButton() override;

    // Never narrower than its title: the title is ours and short, and cut it reads as nothing ("Add media / de...").
    QSize minimumSizeHint() const override;

    QMenu* entries() const { return menu_; }
    // Builds the entries from the current list and the store's selected scene now.
    void rebuildMenu();

private:
    QAction* addEntry(const QString& title, std::function<void()> action);

    OnClick onClick_;
    std::shared_ptr<ObservableStreamFactories> factories_;
    QMenu* menu_ = nullptr;
    platform::CancellableSet subscriptions_;
};

// Adds the separator between two groups of entries to `menu`: a line on the systems this program runs on (older
// ones would get an empty entry that cannot be chosen).
struct MBWDivider {
    static QAction* addTo(QMenu& menu);
};

// A thin upright rule, at most Constants::UI::dividerMaximumHeight tall.
class VerticalDivider final : public QFrame {
public:
    explicit VerticalDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

} // namespace mbw
