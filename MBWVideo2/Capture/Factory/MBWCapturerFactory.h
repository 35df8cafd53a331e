#pragma once
// Turns the visible streams of scenes into running capturers, one per source: streams whose semantic identities
// are equal, in any scene, share one capturer. Capturers are made through the application's table of makers
// (CapturerMakers.h). Every 2 s the capturers whose source no visible stream of the selected scene shows are
// dropped; a work cycle drops those not asked for during it. While no scene is selected, the scene selected last
// keeps the capturers of its streams the document still has: the program output goes on showing that scene, and a
// layer whose capturer is dropped keeps the last picture it got, so dropping them would freeze the output, also
// once the same scene is selected again (its layers stay and are not given the new capturers).
//
// Each change of the cache is announced on lifecycleEvents(), from its own main-queue task queued at the change
// (added, used, removed), and only while the factory still exists.
//
// Threads: meant for the main thread, where the layer builders and the expiry timer run. Requests from other
// threads are safe: the cache, the identities asked for in the current work cycle and the selected scene are all
// guarded by one recursive lock. capturerBeingReused() and capturerBeingDestroyed() run while the calling thread
// holds it: a capturer may call back into the factory there, but must not wait for another thread that needs it.
// Makers run without the lock, one at a time per source: a request for a source whose capturer another thread is
// making waits for that one and shares it. Two made at once would both open the source, and a camera streams to
// one of them only, so the one kept could be the dark one. A request made from inside a maker, or from inside
// capturerBeingReused() or capturerBeingDestroyed(), never waits (it makes its own, and the one cached first is
// kept): makers that ask for each other cannot deadlock, nor can a capturer that asks while its thread holds the
// lock that the other maker's thread needs to cache what it made.

#include "MBWVideo2/Capture/Factory/CapturerMakers.h"
#include "MBWVideo2/Capture/Factory/IdentityText.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamCommon.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWShared2/Timing/NormalLock.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/ObservableObject.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mbw {

template <StreamStateTruth State>
class MBWCapturerFactory final : public CapturerFactory,
                                 public platform::ObservableObject,
                                 public std::enable_shared_from_this<MBWCapturerFactory<State>> {
    struct Key {};

public:
    using Makers = CapturerMakers<State>;
    using Cache = std::unordered_map<SemanticIdentity, std::shared_ptr<AbstractCapturer>, SemanticIdentityHash>;
    using IdentitySet = std::unordered_set<SemanticIdentity, SemanticIdentityHash>;

    static constexpr platform::Duration kExpiryPeriod = std::chrono::seconds(2);

    // One cache entry while it is being removed.
    struct CapIdentity {
        SemanticIdentity identity;
        std::shared_ptr<AbstractCapturer> capturer;
    };

    // A factory following the store's selected scene, its expiry timer started on the main queue (first tick
    // kExpiryPeriod from now on the main queue's scheduler).
    static std::shared_ptr<MBWCapturerFactory> create(StreamStateAndActions<State> stateAndActions,
                                                      std::shared_ptr<LifecycleNotificationManager> lifecycleManager,
                                                      Makers makers) {
        auto factory = std::make_shared<MBWCapturerFactory>(Key{}, std::move(stateAndActions),
                                                            std::move(lifecycleManager), std::move(makers));
        factory->listenForChangesToSelectedScene();
        return factory;
    }

    MBWCapturerFactory(Key, StreamStateAndActions<State> stateAndActions,
                       std::shared_ptr<LifecycleNotificationManager> lifecycleManager, Makers makers)
        : lifecycleManager_(std::move(lifecycleManager)), provider_(stateAndActions.provider),
          storeProvider_(std::move(stateAndActions)), makers_(std::move(makers)) {}

    // ---- CapturerFactory

    // The cached capturer of the stream's source (told capturerBeingReused with this stream), else a new one,
    // cached; null when none can be made (nothing is cached then, so the next request tries again).
    std::shared_ptr<AbstractCapturer> capturerForStream(const std::shared_ptr<BaseVisibleImpl>& stream) override {
        if (!stream)
            return nullptr;
        const SemanticIdentity identity = stream->semanticIdentity();
        std::shared_ptr<Making> claimed;
        for (bool nested = false; !claimed && !nested;) {
            if (auto capturer = reuseCapturer(stream))
                return capturer;
            std::shared_future<void> madeElsewhere;
            capturerLock_.write([&] {
                if (capturerCache_.contains(identity))
                    return; // cached since the lookup: the next pass reuses it
                if (const auto found = making_.find(identity); found == making_.end()) {
                    claimed = std::make_shared<Making>();
                    making_.emplace(identity, claimed);
                } else if (callsOutRunningHere() > 0) {
                    nested = true;
                } else {
                    madeElsewhere = found->second->done;
                }
            });
            if (madeElsewhere.valid())
                madeElsewhere.wait();
        }
        // Whatever the maker gives (or throws), the source is free to be made again afterwards, and those who
        // waited look at the cache once more.
        const ReleaseClaim release{*this, identity, std::move(claimed)};
        std::shared_ptr<AbstractCapturer> capturer;
        {
            const CallingOut inside;
            capturer = capturerForSpecificStream(stream);
        }
        if (!capturer)
            return nullptr;
        return cacheCapturer(capturer, stream);
    }

    // Runs `work` at once; at its end every cached capturer not asked for during it is dropped.
    void syncCachedCompositors(const std::function<void()>& work) override {
        capturerLock_.write([&] { streamsRequestedDuringWorkCycle_.clear(); });
        if (work)
            work();
        capturerLock_.write([&] { syncCachedCompositorsEnd(streamsRequestedDuringWorkCycle_); });
    }

    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents() const override {
        return lifecycleManager()->lifecycleEvents();
    }

    // ---- Further operations

    std::shared_ptr<LifecycleNotificationManager> lifecycleManager() const {
        std::lock_guard lock(managerMutex_);
        return lifecycleManager_;
    }
    // Later events go to the new manager's subject. Null is ignored.
    void setLifecycleManager(std::shared_ptr<LifecycleNotificationManager> manager) {
        if (!manager)
            return;
        std::lock_guard lock(managerMutex_);
        lifecycleManager_ = std::move(manager);
    }

    // The cached capturer for the stream's identity, or null; never makes one. Records the identity as asked for
    // in this work cycle either way.
    std::shared_ptr<AbstractCapturer> reuseCapturer(const std::shared_ptr<BaseVisibleImpl>& stream) {
        const SemanticIdentity identity = stream->semanticIdentity();
        return capturerLock_.write([&]() -> std::shared_ptr<AbstractCapturer> {
            streamsRequestedDuringWorkCycle_.insert(identity);
            const auto found = capturerCache_.find(identity);
            if (found == capturerCache_.end())
                return nullptr;
            auto capturer = found->second;
            {
                const CallingOut inside;
                capturer->capturerBeingReused(stream);
            }
            send(LifecycleEvent::capturerUsed(capturer));
            return capturer;
        });
    }

    // A new capturer for the stream's class, or null; the cache is neither read nor filled. A class outside the
    // makers' table is a programming error: logged, and no capturer.
    std::shared_ptr<AbstractCapturer> capturerForSpecificStream(const std::shared_ptr<BaseVisibleImpl>& stream) {
        if (auto screen = std::dynamic_pointer_cast<AVFScreenStream>(stream))
            return make(makers_.screen, "screen", provider_, screen);
        if (auto movie = std::dynamic_pointer_cast<AVFURLAssetStream>(stream))
            return makeOrLog(makers_.movie, "movie", movie);
        if (auto still = std::dynamic_pointer_cast<StaticImageStream>(stream))
            return makeOrLog(makers_.still, "still/static/pic", still);
        if (auto device = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(stream))
            return make(makers_.videoDevice, "video device", provider_, device);
        if (auto webPage = std::dynamic_pointer_cast<URLStream>(stream))
            return make(makers_.webPage, "web page", provider_, webPage, asLifecycle());
        if (auto application = std::dynamic_pointer_cast<AppStream>(stream))
            return make(makers_.application, "application", provider_, application, asLifecycle());
        if (auto window = std::dynamic_pointer_cast<WindowStream>(stream))
            return make(makers_.window, "window", provider_, window);
        V2Logging::capture()->severe("capturerForStream(stream:) has not been implemented for {}",
                                     unqualifiedClassName(typeid(*stream)));
        return nullptr;
    }

    // A copy of the cache, for the capturer debug view.
    Cache capturerDebug() const {
        return capturerLock_.read([&] { return capturerCache_; });
    }

    // One expiry pass (what each timer tick runs): keeps the capturers of the selected scene's visible streams (of
    // the scene selected last while none is; all go when no scene was ever selected).
    void lruExpireOldCapturers() {
        capturerLock_.write([&] {
            IdentitySet used;
            if (selectedScene_) {
                for (const auto& stream : selectedScene_->streams) {
                    if (!std::dynamic_pointer_cast<BaseVisibleImpl>(stream))
                        continue;
                    const SemanticIdentity identity = stream->semanticIdentity();
                    used.insert(identity);
                    V2Logging::capture()->debug("Marking capturer {}, for scene: {}, as used",
                                                identityText(identity), selectedScene_->name);
                }
            }
            syncCachedCompositorsEnd(used);
        });
    }

private:
    // A capturer being made for a source; `done` is ready once it is cached, or once making it failed.
    struct Making {
        std::promise<void> finished;
        std::shared_future<void> done = finished.get_future().share();
    };

    struct ReleaseClaim {
        MBWCapturerFactory& factory;
        const SemanticIdentity& identity;
        std::shared_ptr<Making> making; // null for a request from inside a maker, which claimed nothing
        ~ReleaseClaim() {
            if (!making)
                return;
            factory.capturerLock_.write([&] { factory.making_.erase(identity); });
            making->finished.set_value();
        }
    };

    // How many makers and capturer calls (reuse, destruction) run on this thread now, of any factory.
    static int& callsOutRunningHere() {
        thread_local int running = 0;
        return running;
    }
    struct CallingOut {
        CallingOut() { ++callsOutRunningHere(); }
        ~CallingOut() { --callsOutRunningHere(); }
        CallingOut(const CallingOut&) = delete;
        CallingOut& operator=(const CallingOut&) = delete;
    };

    // The timer and the selected-scene subscription; both hold the factory weakly.
    void listenForChangesToSelectedScene() {
        const std::weak_ptr<MBWCapturerFactory> weak = this->weak_from_this();

        const auto main = platform::DispatchQueue::main();
        auto timer = platform::TimerSource::create(main);
        timer->setEventHandler([weak] {
            if (const auto factory = weak.lock())
                factory->lruExpireOldCapturers();
        });
        timer->schedule(platform::saturatingAdd(main->scheduler()->now(), kExpiryPeriod), kExpiryPeriod);
        timer->resume();
        subscriptions_.insert(platform::AnyCancellable([timer] { timer->cancel(); }));

        // No scene selected: the last one stays (see the class comment), but only with the streams the document
        // still has, so a camera of a scene deleted or cleared away does not stay on.
        subscriptions_.insert(provider_.map([weak](const State& state) -> std::optional<Scene> {
                                      if (auto selected = state.selectedScene())
                                          return selected;
                                      const auto factory = weak.lock();
                                      if (!factory)
                                          return std::nullopt;
                                      std::optional<Scene> kept =
                                          factory->capturerLock_.read([&] { return factory->selectedScene_; });
                                      if (!kept)
                                          return std::nullopt;
                                      std::erase_if(kept->streams, [&](const std::shared_ptr<BaseStreamImpl>& stream) {
                                          return !stream || !state.latestOf(*stream);
                                      });
                                      return kept;
                                  })
                                  .removeDuplicates()
                                  .sink([weak](const std::optional<Scene>& scene) {
                                      if (!scene)
                                          return;
                                      if (const auto factory = weak.lock())
                                          factory->capturerLock_.write([&] { factory->selectedScene_ = scene; });
                                  }));
    }

    // Caches `capturer` under the stream's identity and returns it. When an entry appeared for the identity since
    // the lookup (a request on another thread, or from inside a maker), that entry stays and is returned, told
    // capturerBeingReused with this stream, and `capturer`, which nobody else holds, is destroyed: the entry may
    // already be in the hands of its own caller, and must not stop under it.
    std::shared_ptr<AbstractCapturer> cacheCapturer(const std::shared_ptr<AbstractCapturer>& capturer,
                                                    const std::shared_ptr<BaseVisibleImpl>& stream) {
        const SemanticIdentity identity = stream->semanticIdentity();
        const std::shared_ptr<AbstractCapturer> kept = capturerLock_.write([&]() -> std::shared_ptr<AbstractCapturer> {
            if (const auto found = capturerCache_.find(identity);
                found != capturerCache_.end() && found->second != capturer) {
                auto existing = found->second;
                const CallingOut inside;
                existing->capturerBeingReused(stream);
                send(LifecycleEvent::capturerUsed(existing));
                return existing;
            }
            capturerCache_.insert_or_assign(identity, capturer);
            return nullptr;
        });
        if (kept) {
            const CallingOut inside;
            capturer->capturerBeingDestroyed();
            return kept;
        }
        send(LifecycleEvent::capturerAdded(capturer));
        return capturer;
    }

    // Drops every cached capturer whose identity is not in `usedIDs`. Order among them is unspecified.
    void syncCachedCompositorsEnd(const IdentitySet& usedIDs) {
        capturerLock_.write([&] {
            std::vector<SemanticIdentity> unused;
            for (const auto& [identity, capturer] : capturerCache_)
                if (!usedIDs.contains(identity))
                    unused.push_back(identity);
            for (const auto& identity : unused)
                removeCapturer(identity);
        });
    }

    void removeCapturer(const SemanticIdentity& identity) {
        capturerLock_.write([&] {
            const auto found = capturerCache_.find(identity);
            if (found != capturerCache_.end())
                removeCapturer(CapIdentity{identity, found->second});
        });
    }

    void removeCapturer(const CapIdentity& capIdent) {
        {
            const CallingOut inside;
            capIdent.capturer->capturerBeingDestroyed();
        }
        capturerLock_.write([&] { capturerCache_.erase(capIdent.identity); });
        send(LifecycleEvent::capturerRemoved(capIdent.capturer));
    }

    // Queued on the main queue; dropped if the factory is gone by then.
    void send(LifecycleEvent event) {
        lifecycleManager()->sendOnMainQueue(this->weak_from_this(), std::move(event));
    }

    std::weak_ptr<StreamLifecycle> asLifecycle() {
        return std::weak_ptr<StreamLifecycle>(std::static_pointer_cast<StreamLifecycle>(this->shared_from_this()));
    }

    template <typename Maker, typename... Args>
    static std::shared_ptr<AbstractCapturer> make(const Maker& maker, const char* kind, const Args&... args) {
        if (!maker) {
            V2Logging::capture()->error("No {} capturer maker is set", kind);
            return nullptr;
        }
        return maker(args...);
    }

    // The movie and still rows: a maker that throws gives no capturer and one emergency line.
    template <typename Maker, typename Stream>
    std::shared_ptr<AbstractCapturer> makeOrLog(const Maker& maker, const char* kind,
                                                const std::shared_ptr<Stream>& stream) {
        try {
            return make(maker, kind, storeProvider_, stream);
        } catch (const std::exception& error) {
            V2Logging::capture()->emergency("Failed to create {} capturer for {}. Error: {}", kind,
                                            stream->description(), error.what());
        } catch (...) {
            V2Logging::capture()->emergency("Failed to create {} capturer for {}. Error: {}", kind,
                                            stream->description(), "unknown");
        }
        return nullptr;
    }

    mutable NormalLock capturerLock_;
    Cache capturerCache_;                          // guarded by capturerLock_
    IdentitySet streamsRequestedDuringWorkCycle_;  // guarded by capturerLock_
    // Sources whose capturer a request is making now. Guarded by capturerLock_.
    std::unordered_map<SemanticIdentity, std::shared_ptr<Making>, SemanticIdentityHash> making_;
    mutable std::mutex managerMutex_;
    std::shared_ptr<LifecycleNotificationManager> lifecycleManager_; // guarded by managerMutex_
    const platform::Publisher<State> provider_;
    const StreamStateAndActions<State> storeProvider_;
    const Makers makers_;
    std::optional<Scene> selectedScene_; // the scene selected last; guarded by capturerLock_
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
