/*
 * Keeps a menu list in step with its sources: make() subscribes to the camera and display sources
 * that are given, and each change they report runs rebuild(), which replaces the whole list in
 * allFactories_. The filtered getters read that same list at call time, so they need no update of
 * their own.
 */
#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"

namespace mbw {

std::shared_ptr<ObservableStreamFactories> ObservableStreamFactories::shared() {
    // Made once, also when first asked for from two threads at the same time.
    static const std::shared_ptr<ObservableStreamFactories> instance = make(FactorySources::system());
    return instance;
}

std::shared_ptr<ObservableStreamFactories> ObservableStreamFactories::make(FactorySources sources) {
    std::shared_ptr<ObservableStreamFactories> list(new ObservableStreamFactories(std::move(sources)));
    // A shared pointer in the closure would form a cycle, as the list owns subscriptions_ and
    // these would own the list.
    const std::weak_ptr<ObservableStreamFactories> weak = list;
    const auto rebuild = [weak](const platform::Unit&) {
        if (const auto self = weak.lock())
            self->rebuild();
    };
    // Subscribing comes before the first build, so a change reported between the two is not lost.
    if (list->sources_.cameras)
        list->subscriptions_.insert(list->sources_.cameras->changes().sink(rebuild));
    if (list->sources_.screens)
        list->subscriptions_.insert(list->sources_.screens->changes().sink(rebuild));
    list->rebuild();
    return list;
}

// The list starts empty and is filled by make(), once the sources are being followed.
ObservableStreamFactories::ObservableStreamFactories(FactorySources sources)
    : sources_(std::move(sources)), allFactories_(*this, StreamFactoryList{}) {}

void ObservableStreamFactories::rebuild() {
    allFactories_.set(StreamFactories::allTheFactories(sources_));
}

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> ObservableStreamFactories::iOSFactories() const {
    return StreamFactories::iOSFactories(allFactories());
}

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> ObservableStreamFactories::cameraFactories() const {
    return StreamFactories::cameraFactories(allFactories());
}

} // namespace mbw
