// Microphones from the test services' audio server: the sine source is one, the null sink's monitor is not.
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/PulseSources.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace platform;

namespace {

// Checks a live audio server at two levels: the raw source list, where a monitor appears flagged
// as such, and the registry built on it, where monitors must be absent from both the listing and
// lookups by id. Each test queries the server afresh through its own call or registry, so the
// tests share nothing but the environment variable that the fixture requires.
class Microphones : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset and an empty variable both read as empty here. A fatal failure in SetUp makes
        // GoogleTest skip the test body.
        ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    }
};

} // namespace

TEST_F(Microphones, TheServerListsTheSineSourceAndTheSinkMonitor) {
    const std::optional<std::vector<PulseSourceInfo>> sources = PulseSources::sources(std::chrono::seconds(60));
    ASSERT_TRUE(sources.has_value());
    // The checks in the loop run only on a name match, so without these flags an empty list would
    // pass.
    bool sawSine = false;
    bool sawMonitor = false;
    for (const PulseSourceInfo& source : *sources) {
        if (source.name == "test_sine") {
            sawSine = true;
            EXPECT_FALSE(source.isMonitor);
        }
        if (source.name == "test_sink.monitor") {
            sawMonitor = true;
            EXPECT_TRUE(source.isMonitor);
        }
    }
    EXPECT_TRUE(sawSine);
    EXPECT_TRUE(sawMonitor);
}

TEST_F(Microphones, TheRegistryListsTheSineSourceAndNoMonitor) {
    LinuxCaptureDeviceRegistry registry;
    bool sawSine = false;
    for (const CaptureDevicePtr& device : registry.devices()) {
        EXPECT_FALSE(device->uniqueID().endsWith(".monitor")) << device->uniqueID().toStdString();
        if (device->uniqueID() == "pulse:test_sine") {
            sawSine = true;
            EXPECT_TRUE(device->hasMediaType(CaptureDeviceMediaType::Audio));
            EXPECT_FALSE(device->hasMediaType(CaptureDeviceMediaType::Video));
            EXPECT_EQ(device->path(), "test_sine");
            EXPECT_FALSE(device->localizedName().isEmpty());
        }
    }
    EXPECT_TRUE(sawSine);
}

TEST_F(Microphones, LookupByUniqueId) {
    LinuxCaptureDeviceRegistry registry;
    struct Case {
        QString id;
        bool found;
    };
    // The server does list test_sink.monitor, so its null result shows filtering rather than a
    // missing source. The upper-case id shows that matching is case-sensitive.
    const std::vector<Case> cases{
        {"pulse:test_sine", true},
        {"pulse:test_sink.monitor", false}, // a monitor is no microphone, even asked for by name
        {"pulse:", false},
        {"test_sine", false},               // the bare source name is no id
        {"pulse:TEST_SINE", false},
        {"", false},
        {"v4l2:path:none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const CaptureDevicePtr device = registry.deviceWithUniqueID(c.id);
        EXPECT_EQ(device != nullptr, c.found);
        if (device) {
            EXPECT_EQ(device->uniqueID(), c.id);
        }
    }
}

TEST_F(Microphones, LookupsFromSeveralThreadsAtOnce) {
    // A loaded machine (or a sanitizer) may take longer than the program's 2 s to list four times at once.
    LinuxCaptureDeviceRegistry registry(std::chrono::seconds(20));
    // Declared after the registry, so destroyed first: futures from std::async block in their
    // destructor until the task ends, which keeps the captured registry alive for the threads even
    // when an assertion below returns early.
    std::vector<std::future<bool>> answers;
    // Without the async policy a task could be deferred, and wait_for would then never report
    // ready.
    for (int i = 0; i < 4; ++i)
        answers.push_back(std::async(std::launch::async,
                                     [&] { return registry.deviceWithUniqueID("pulse:test_sine") != nullptr; }));
    for (std::future<bool>& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(answer.get());
    }
}
