#pragma once
// What the hot-plug tests do to the audio server that PULSE_SERVER names: the test services' one, which other tests
// share, or a private one of the test's own kind (OnEachServer).

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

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

// A test run once on each kind of server (the parameter), on a private server of that kind which PULSE_SERVER names
// for the test's span: libpulse reads it when a connection is made, so what the test makes connects there, and so
// does pactl above.
class OnEachServer : public ::testing::TestWithParam<testing_support::AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString()
            << " (scripts/setup installs it)";
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        address.emplace("PULSE_SERVER", server.address().toUtf8());
    }

    testing_support::PrivatePulseServer server{{"private_out"}, {}, GetParam()};
    std::optional<testing_support::ScopedEnvironment> address;
};

// Loads microphone `name` onto the server PULSE_SERVER names (see testing_support::loadMicrophone); a test failure
// when it could not.
inline testing_support::LoadedMicrophone loadMicrophone(const QString& name) {
    const auto loaded = testing_support::loadMicrophone(qEnvironmentVariable("PULSE_SERVER"), name);
    EXPECT_TRUE(loaded.has_value()) << "loading microphone " << name.toStdString();
    return loaded.value_or(testing_support::LoadedMicrophone{});
}
inline void unloadMicrophone(const testing_support::LoadedMicrophone& microphone) {
    EXPECT_TRUE(testing_support::unloadMicrophone(qEnvironmentVariable("PULSE_SERVER"), microphone));
}

} // namespace capture_testing
