/*
 * Chooses the window a new sublist gets: the installed factory's if there is one, else a desktop
 * overlay when the application object is a QGuiApplication, and a state-only window otherwise.
 */
#include "MBWVideo2/UI/Highlighter/OverlayWindow.h"

#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QGuiApplication>

#include <mutex>

namespace mbw {

namespace {

std::mutex factoryMutex;
OverlayWindow::Factory installedFactory;

std::unique_ptr<OverlayWindow> platformWindow(const std::shared_ptr<HighlightableSublist>& sublist) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::make_unique<DesktopOverlayWindow>(sublist);
    return std::make_unique<DetachedOverlayWindow>();
}

} // namespace

std::unique_ptr<OverlayWindow> OverlayWindow::make(const std::shared_ptr<HighlightableSublist>& sublist) {
    MBW_ASSERT_MAIN_QUEUE();
    // Copied under the lock but called after it is released, so a factory that itself calls
    // setFactory does not deadlock on the non-recursive mutex.
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory;
    }
    return factory ? factory(sublist) : platformWindow(sublist);
}

void OverlayWindow::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex);
    installedFactory = std::move(factory);
}

void DetachedOverlayWindow::show(const QRectF& quad1Frame) {
    frame_ = quad1Frame;
    visible_ = true;
}

} // namespace mbw
