#pragma once
// A value held by a test behind a binding, with every write kept.

#include "app/Model/Store/StoreBindings.h"

#include <vector>

namespace mbw {

template <typename T>
struct RecordingModel {
    T value;
    std::vector<T> writes;

    Binding<T> binding() {
        return Binding<T>([this] { return value; },
                          [this](const T& written) {
                              value = written;
                              writes.push_back(written);
                          });
    }
};

} // namespace mbw
