/*
 * Keeps a list of this program's windows and derives from it, on each call, the region outlines
 * must leave free and whether the program is hidden. One shared watcher filters the windows'
 * events and runs the observers on those that may alter either answer. Observers get no details;
 * they call region() or programIsHidden() again.
 */
#include "MBWVideo2/UI/Highlighter/OutlineClearance.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QEvent>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <map>
#include <vector>

namespace mbw::OutlineClearance {

namespace {

// Hears the kept windows' changes of place and visibility.
class Watcher final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
            announce();
            break;
        default:
            break;
        }
        // The filter only listens: the base class returns false, so the window still receives the
        // event.
        return QObject::eventFilter(watched, event);
    }

    void announce() {
        // A copy: an observer may stop observing while it runs.
        const auto observers = observers_;
        for (const auto& [id, changed] : observers)
            if (changed)
                changed();
    }

    // Each QPointer turns null when its window is destroyed; readers skip such entries, and
    // keepClear() erases them.
    std::vector<QPointer<QWindow>> windows_;
    std::map<int, std::function<void()>> observers_;
    int nextId_ = 0;
};

Watcher& watcher() {
    static Watcher* const instance = new Watcher; // never destroyed: windows may outlive any static order
    return *instance;
}

} // namespace

void keepClear(QWindow* window) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!window)
        return;
    Watcher& w = watcher();
    std::erase_if(w.windows_, [](const QPointer<QWindow>& kept) { return kept.isNull(); });
    // A window already kept is not connected a second time, which would announce its destruction
    // twice.
    if (std::find(w.windows_.begin(), w.windows_.end(), window) != w.windows_.end())
        return;
    w.windows_.emplace_back(window);
    window->installEventFilter(&w);
    // Qt clears QPointers before it emits destroyed, so observers that read the region here no
    // longer find the window.
    QObject::connect(window, &QObject::destroyed, &w, [] { watcher().announce(); });
    w.announce();
}

QRegion region() {
    MBW_ASSERT_MAIN_QUEUE();
    QRegion clear;
    for (const QPointer<QWindow>& window : watcher().windows_) {
        if (window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized))
            clear += window->frameGeometry();
    }
    return clear;
}

bool programIsHidden() {
    MBW_ASSERT_MAIN_QUEUE();
    bool any = false;
    for (const QPointer<QWindow>& window : watcher().windows_) {
        if (!window)
            continue;
        // One minimised and one shown window give false, two minimised give true, and no living
        // window leaves this false.
        any = true;
        if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized))
            return false;
    }
    return any;
}

std::function<void()> observe(std::function<void()> changed) {
    MBW_ASSERT_MAIN_QUEUE();
    Watcher& w = watcher();
    // Ids count up, so calling a returned function a second time finds nothing to erase.
    const int id = w.nextId_++;
    w.observers_[id] = std::move(changed);
    return [id] { watcher().observers_.erase(id); };
}

} // namespace mbw::OutlineClearance
