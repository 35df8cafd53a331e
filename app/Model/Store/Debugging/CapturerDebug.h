#pragma once
// A developer's view of the capturers the capturer factory keeps, one caption line each, to watch capturers being
// made, reused and dropped as scenes change. ObservableCapturerFactory turns the factory's lifecycle events into
// view refreshes, at most one a second: a burst of events (a scene switch drops and makes several capturers) gives
// one refresh, at the end of the second the burst opened, showing the cache as it is then.
//
//   auto observed = ObservableCapturerFactory<WorldState>::create(factory);
//   auto* view = new CapturerDebug(observed);   // held by the window that shows it
//
// Main thread: lifecycle events arrive there, refreshes are announced there, and the view reads the list there.

#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"
#include "Platform/Reactive/Unit.h"

#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace mbw {

// "<ClassName: 0x…>": the capturer's kind and which object it is, so two capturers of one kind are told apart.
QString capturerDescription(const AbstractCapturer& capturer);

template <StreamStateTruth State>
class ObservableCapturerFactory final : public platform::ObservableObject,
                                        public std::enable_shared_from_this<ObservableCapturerFactory<State>> {
    struct Key {};

public:
    using Factory = MBWCapturerFactory<State>;

    // However many events come, at most one refresh per this interval.
    static constexpr platform::Duration kRefreshInterval = std::chrono::seconds(1);

    // Starts listening at once.
    static std::shared_ptr<ObservableCapturerFactory> create(std::shared_ptr<Factory> factory) {
        auto observed = std::make_shared<ObservableCapturerFactory>(Key{}, std::move(factory));
        observed->listen();
        return observed;
    }

    ObservableCapturerFactory(Key, std::shared_ptr<Factory> shown) : factory(*this, std::move(shown)) {}
    ~ObservableCapturerFactory() override {
        if (pendingRefresh_)
            pendingRefresh_->cancel();
    }

    platform::Published<std::shared_ptr<Factory>> factory;
    // The refresh subscription; it holds this object weakly and ends with it.
    std::optional<platform::AnyCancellable> factoryListener;

    // The capturers the factory keeps now, in no particular order; empty when it keeps none.
    std::vector<std::shared_ptr<AbstractCapturer>> capturerDebug() const {
        std::vector<std::shared_ptr<AbstractCapturer>> capturers;
        if (const auto shown = factory.get())
            for (const auto& [identity, capturer] : shown->capturerDebug())
                capturers.push_back(capturer);
        return capturers;
    }

private:
    void listen() {
        const auto shown = factory.get();
        if (!shown)
            return;
        factoryListener = shown->lifecycleEvents()->sink([weak = this->weak_from_this()](const LifecycleEvent&) {
            if (const auto self = weak.lock())
                self->eventArrived();
        });
    }

    // The first event after a quiet spell opens an interval; events within it are merged into the one refresh at
    // its end. (A refresh at the first event too would draw a burst twice, the first time half done.)
    void eventArrived() {
        MBW_ASSERT_MAIN_QUEUE();
        if (pendingRefresh_)
            return;
        pendingRefresh_ = platform::WorkItem::create([weak = this->weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->pendingRefresh_.reset();
                self->objectWillChange().send(platform::Unit{});
            }
        });
        platform::DispatchQueue::main()->asyncAfter(kRefreshInterval, pendingRefresh_);
    }

    // Main thread.
    std::shared_ptr<platform::WorkItem> pendingRefresh_;
};

// The list itself: a scroll area with one caption-font line per capturer, sorted so that lines keep their places
// from one refresh to the next. It re-reads the list whenever the wrapper announces a change.
class CapturerDebug final : public QScrollArea {
public:
    using CapturerList = std::function<std::vector<std::shared_ptr<AbstractCapturer>>()>;

    // Holds the wrapper for as long as the view lives.
    template <StreamStateTruth State>
    explicit CapturerDebug(std::shared_ptr<ObservableCapturerFactory<State>> factory, QWidget* parent = nullptr)
        : CapturerDebug(factory->objectWillChange(), [factory] { return factory->capturerDebug(); }, factory,
                        parent) {}
    ~CapturerDebug() override;

    // The lines shown now, top to bottom.
    QStringList lines() const;
    // How many times the list was read again after a change.
    int refreshCount() const { return refreshCount_; }

private:
    CapturerDebug(platform::Publisher<platform::Unit> changes, CapturerList list, std::shared_ptr<void> keepAlive,
                  QWidget* parent);
    void reload();

    CapturerList list_;
    std::shared_ptr<void> keepAlive_;
    QVBoxLayout* rows_ = nullptr;
    int refreshCount_ = 0;
    platform::AnyCancellable changes_; // last: ends first
};

} // namespace mbw
