#pragma once
// A published property: a current value with a publisher that gives each subscriber the current value at once,
// then every new one. Given an owner, each set() first announces the change on the owner's objectWillChange().
// Lives inside its owner; neither copied nor moved.
//
// ReadOnlyPublished<T, Writer> is the same with set() for the class `Writer` alone: a state with one owner that
// others read and follow but cannot write.

#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/Unit.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace platform {

template <typename T>
class Published {
public:
    explicit Published(T initial);
    Published(ObservableObject& owner, T initial);
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Any thread.
    T get() const { return subject_->value(); }

    // Announces the change to the owner's observers, then stores and publishes `value`. Subscribers of
    // publisher() read the new value from get() as well as from their argument. Any thread.
    //
    // An observer of the announcement may destroy the owner, and this property with it: set() copies the value
    // (it may live in the owner) and holds the subject before announcing, touches neither afterwards, and still
    // delivers the value to the subscribers that are connected then.
    void set(const T& value);

    Publisher<T> publisher() const { return *subject_; }

private:
    ObservableObject* const owner_ = nullptr;
    const std::shared_ptr<CurrentValueSubject<T>> subject_;
};

template <typename T, typename Writer>
class ReadOnlyPublished {
public:
    explicit ReadOnlyPublished(T initial) : value_(std::move(initial)) {}
    ReadOnlyPublished(ObservableObject& owner, T initial) : value_(owner, std::move(initial)) {}
    ReadOnlyPublished(const ReadOnlyPublished&) = delete;
    ReadOnlyPublished& operator=(const ReadOnlyPublished&) = delete;

    T get() const { return value_.get(); }
    Publisher<T> publisher() const { return value_.publisher(); }

private:
    friend Writer;
    void set(const T& value) { value_.set(value); }

    Published<T> value_;
};

// Defined outside the class, so that the properties of the common value types, instantiated once in the library
// (below), are not compiled again by every unit that holds one.
template <typename T>
Published<T>::Published(T initial) : subject_(std::make_shared<CurrentValueSubject<T>>(std::move(initial))) {}

template <typename T>
Published<T>::Published(ObservableObject& owner, T initial)
    : owner_(&owner), subject_(std::make_shared<CurrentValueSubject<T>>(std::move(initial))) {}

template <typename T>
void Published<T>::set(const T& value) {
    const std::shared_ptr<CurrentValueSubject<T>> subject = subject_;
    T copy(value);
    if (owner_)
        owner_->objectWillChange().send(Unit{});
    subject->send(std::move(copy));
}

extern template class Published<bool>;
extern template class Published<std::chrono::system_clock::time_point>;
extern template class Published<std::map<QString, QString>>;

} // namespace platform
