#pragma once
// What the hot-plug tests do to the test services' audio server (PULSE_SERVER), which other tests share.

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace capture_testing {

// pactl against the shared server; its output, trimmed, and a test failure when it did not succeed.
inline QString pactl(const QStringList& arguments) {
    const auto output = testing_support::pactl(qEnvironmentVariable("PULSE_SERVER"), arguments);
    EXPECT_TRUE(output.has_value()) << "pactl " << arguments.join(' ').toStdString();
    return output ? output->trimmed() : QString();
}

// Turns the main thread's event loop until `done` holds or `limit` passes: the events come from the server, which a
// loaded machine may keep waiting for many times the usual fraction of a second.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Turns the event loop for a while whatever happens: whatever the server still sends arrives.
inline void turnFor(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

} // namespace capture_testing
