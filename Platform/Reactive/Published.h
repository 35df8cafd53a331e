#pragma once
// A published property: a current value with a publisher that gives each subscriber the current value at once,
// then every new one. Given an owner, each set() first announces the change on the owner's objectWillChange().
// Lives inside its owner; neither copied nor moved.

#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/Unit.h"

#include <utility>

namespace platform {

template <typename T>
class Published {
public:
    explicit Published(T initial) : subject_(std::move(initial)) {}
    Published(ObservableObject& owner, T initial) : owner_(&owner), subject_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Any thread.
    T get() const { return subject_.value(); }

    // Announces the change to the owner's observers, then stores and publishes `value`. Subscribers of
    // publisher() read the new value from get() as well as from their argument. Any thread.
    void set(const T& value) {
        if (owner_)
            owner_->objectWillChange().send(Unit{});
        subject_.send(value);
    }

    Publisher<T> publisher() const { return subject_; }

private:
    ObservableObject* const owner_ = nullptr;
    CurrentValueSubject<T> subject_;
};

} // namespace platform
