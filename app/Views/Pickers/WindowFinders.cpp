#include "app/Views/Pickers/WindowFinders.h"

#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"

#include <QPointer>

#include <chrono>

namespace mbw {
namespace {

constexpr platform::Duration kPollPeriod = std::chrono::milliseconds(500);

} // namespace

struct AbstractWindowFinder::Private {
    std::optional<WindowDescriptor> windowDescriptor;
    // The running poll; null while idle or stopped.
    std::shared_ptr<platform::TimerSource> poll;

    void cancelPoll() {
        if (poll)
            poll->cancel();
        poll.reset();
    }
};

AbstractWindowFinder::AbstractWindowFinder(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {}

AbstractWindowFinder::~AbstractWindowFinder() {
    d_->cancelPoll();
}

const std::optional<WindowDescriptor>& AbstractWindowFinder::windowDescriptor() const {
    return d_->windowDescriptor;
}

void AbstractWindowFinder::start(const WindowDescriptor& descriptor) {
    MBW_ASSERT_MAIN_QUEUE();
    d_->windowDescriptor = descriptor;
    d_->cancelPoll();

    const auto main = platform::DispatchQueue::main();
    auto poll = platform::TimerSource::create(main);
    // The timer never keeps the finder: a tick after the finder is gone does nothing.
    poll->setEventHandler([finder = QPointer<AbstractWindowFinder>(this)] {
        if (finder)
            finder->update();
    });
    poll->schedule(platform::saturatingAdd(main->scheduler()->now(), kPollPeriod), kPollPeriod);
    poll->resume();
    d_->poll = std::move(poll);
    // Last: an observer may stop or release this finder.
    Q_EMIT changed();
}

void AbstractWindowFinder::stop() {
    MBW_ASSERT_MAIN_QUEUE();
    d_->cancelPoll();
}

bool AbstractWindowFinder::isPolling() const {
    return d_->poll != nullptr;
}

void AbstractWindowFinder::update() {}

// ---- every match

AllMatchingWindowsFinder::AllMatchingWindowsFinder(QObject* parent) : AbstractWindowFinder(parent) {}

const std::vector<std::shared_ptr<WindowFromUserSession>>& AllMatchingWindowsFinder::matchingWindows() const {
    return matchingWindows_;
}

void AllMatchingWindowsFinder::update() {
    MBW_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<WindowFinder> windows = WindowFinder::shared();
    if (!windowDescriptor()) {
        matchingWindows_.clear();
        Q_EMIT changed();
        return;
    }
    matchingWindows_ = windows->findWindowsMatchingDescriptor(*windowDescriptor(), true);
    const QPointer<AllMatchingWindowsFinder> self(this);
    Q_EMIT changed();
    if (!self)
        return; // released by an observer
    // A copy: an observer may start this finder over while the images come in.
    const auto matched = matchingWindows_;
    for (const auto& window : matched)
        window->updateCurrentImage();
    Q_EMIT changed();
}

// ---- the first match

SinglePickedWindowFinder::SinglePickedWindowFinder(QObject* parent) : AbstractWindowFinder(parent) {}

const std::optional<QImage>& SinglePickedWindowFinder::dropPreviewImage() const {
    return dropPreviewImage_;
}

void SinglePickedWindowFinder::setDropPreviewImage(std::optional<QImage> image) {
    dropPreviewImage_ = std::move(image);
    Q_EMIT changed();
}

void SinglePickedWindowFinder::update() {
    MBW_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<WindowFinder> windows = WindowFinder::shared();
    if (!windowDescriptor()) {
        setDropPreviewImage(std::nullopt);
        return;
    }
    const WindowFinder::Record first = windows->findFirstWindowMatchingDescriptor(*windowDescriptor(), true);
    std::shared_ptr<const platform::PixelBuffer> picture = first ? first->currentImage() : nullptr;
    if (!picture) {
        setDropPreviewImage(std::nullopt);
        return;
    }
    // A copy of its own: the preview outlives the grab's pooled buffer.
    setDropPreviewImage(platform::PixelBuffer::readOnlyImage(std::move(picture)).copy());
}

} // namespace mbw
