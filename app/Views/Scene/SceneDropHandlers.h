#pragma once
// What dropped files become, and the drop delegates of the editor lists.
//
// - Files dropped into a scene (its input list, the desk, a storyboard tile): each file that makes an input (a movie,
//   a picture, a PDF) is appended to the scene and selected, each its own "New Stream" step; other files are
//   skipped without a word, but for pictures in a format the program cannot read: an alert (AlertPresenter), once
//   the drop is over, says which and why.
// - Files dropped as a new scene (the scene list, the storyboard): one scene "Scene for N item(s)", N counting every
//   file received, holding the inputs the files make, appended and selected under "New Scene".
//
// Only local files are taken. Qt hands the files over in the drop event itself, so everything happens there, on the
// main thread, in the order of the drop.
//
// installDropHandlers() puts the two into DropHandlers::shared(), the seam the desk, the tiles and the storyboard
// call; the delegates below call the same seam, so every drop target goes one way.
//
//   DropIntoSceneDelegate drops([outline](bool on) { outline->setActive(on); }, sceneSlice);
//   void dragEnterEvent(QDragEnterEvent* e) override { drops.dropEntered(e); }   // and move, leave, drop
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Views/Helpers/DropDelegates.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace mbw {

// The handlers themselves.
void dropFilesIntoScene(const QList<QUrl>& files, const std::shared_ptr<SceneSlice>& scene);
void dropFilesAsNewScene(const QList<QUrl>& files);
// "Scene for N item(s)".
QString newSceneNameFor(qsizetype items);
// Both handlers into DropHandlers::shared().
void installDropHandlers();

// A list's drop target: drives its `active` flag (true from a drag of local files entering until it leaves or
// drops) and hands the files of a drop to DropHandlers::shared(). Qt sends no leave after a drop, so a drop ends
// the hover as a leave would.
class ListDropDelegate {
public:
    using ActiveSetter = std::function<void(bool)>;

    // Whether the drag holds local files.
    bool validateDrop(const QMimeData* data) const { return validate(data); }

    void dropEntered(QDragEnterEvent* event);
    void dropUpdated(QDragMoveEvent* event);
    void dropExited();
    // Takes the drop's local files and hands them over; false (the drop refused) when it holds none.
    bool drop(QDropEvent* event);

protected:
    explicit ListDropDelegate(ActiveSetter active) : active_(std::move(active)) {}
    ~ListDropDelegate() = default;
    void setActive(bool on) const {
        if (active_)
            active_(on);
    }
    // Changes nothing here; the new-scene delegate sets the flag.
    virtual bool validate(const QMimeData* data) const;
    virtual void performDrop(const QList<QUrl>& files) = 0;

private:
    ActiveSetter active_;
};

// Every dropped file into `scene`.
class DropIntoSceneDelegate final : public ListDropDelegate {
public:
    DropIntoSceneDelegate(ActiveSetter active, std::shared_ptr<SceneSlice> scene)
        : ListDropDelegate(std::move(active)), scene_(std::move(scene)) {}

    const std::shared_ptr<SceneSlice>& scene() const { return scene_; }

private:
    void performDrop(const QList<QUrl>& files) override;
    std::shared_ptr<SceneSlice> scene_;
};

// All files of one drop as one new scene.
class DropAsNewSceneDelegate final : public ListDropDelegate {
public:
    // `inView` only lets a drag that enters light the outline at once.
    DropAsNewSceneDelegate(bool inView, ActiveSetter active)
        : ListDropDelegate(std::move(active)), inView_(inView) {}

private:
    // Sets `active` to (inView and the drag holds local files); returns whether it holds them.
    bool validate(const QMimeData* data) const override;
    void performDrop(const QList<QUrl>& files) override;
    bool inView_;
};

} // namespace mbw
