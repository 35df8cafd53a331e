#pragma once
// The add-input menu as one observable list, kept by a process-wide instance (shared()). The list is built at
// construction and built afresh, with new entry objects and ids, whenever a capture device is connected or
// disconnected and whenever a display is added or removed, so that no display entry outlives the list it was
// offered in. Each rebuild is announced on objectWillChange() and goes out on allFactories().
//
// Threads: rebuilds run where the sources deliver their changes (the system sources: main thread). The list may
// be read from any thread. shared() is made once, on first use, even when first used from two threads; make that
// first use on the main thread, where the system sources must be made.

#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <memory>
#include <vector>

namespace mbw {

class ObservableStreamFactories final : public platform::ObservableObject,
                                        public std::enable_shared_from_this<ObservableStreamFactories> {
public:
    // The process's list over the system sources.
    static std::shared_ptr<ObservableStreamFactories> shared();
    // A list over the given sources; it follows their changes while it lives (held weakly by its subscriptions).
    static std::shared_ptr<ObservableStreamFactories> make(FactorySources sources);

    // The current menu.
    StreamFactoryList allFactories() const { return allFactories_.get(); }
    // The current menu now and after every rebuild.
    platform::Publisher<StreamFactoryList> allFactoriesPublisher() const { return allFactories_.publisher(); }

    // Filtered from the current menu on every call (StreamFactories::iOSFactories / cameraFactories).
    std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> iOSFactories() const;
    std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> cameraFactories() const;

private:
    explicit ObservableStreamFactories(FactorySources sources);
    void rebuild();

    const FactorySources sources_;
    platform::Published<StreamFactoryList> allFactories_;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
