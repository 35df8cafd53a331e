#pragma once
// Announces a change of an observable object on the main queue, after the caller has returned. Any thread; the
// object is kept alive until the announcement has gone out. No object: nothing is announced.

#include "Platform/Reactive/ObservableObject.h"

#include <memory>

namespace mbw {

void postChangedOnMain(std::shared_ptr<platform::ObservableObject> object);

} // namespace mbw
