/*
 * Logs exceptions from subscriber callbacks through Qt, which keeps Qt headers out of Sink.h.
 */
#include "Platform/Reactive/Sink.h"

#include <QtGlobal>

namespace platform::detail {

void reportThrowingSubscriber(const char* what) noexcept {
    // A null pointer must not reach %s.
    if (what)
        qCritical("reactive: a subscriber threw: %s", what);
    else
        qCritical("reactive: a subscriber threw an exception that is not a std::exception");
}

} // namespace platform::detail
