#pragma once
// Base of objects whose observers want to hear that the object is about to change (views re-read it then).
// Changes are announced by sending on objectWillChange(); Published fields owned by the object do so themselves
// before each new value.

#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/Unit.h"

namespace platform {

class ObservableObject {
public:
    virtual ~ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    // Subscribe to it, or send Unit{} on it to announce a change. Any thread.
    PassthroughSubject<Unit>& objectWillChange() { return objectWillChange_; }
    Publisher<Unit> objectWillChange() const { return objectWillChange_; }

protected:
    ObservableObject() = default;

private:
    PassthroughSubject<Unit> objectWillChange_;
};

} // namespace platform
