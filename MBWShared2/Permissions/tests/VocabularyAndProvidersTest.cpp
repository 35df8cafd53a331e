// Statuses and their raw values, errors, pictures, and the three providers against the platform stand-in.
#include "MBWShared2/Permissions/tests/PermissionsFixture.h"

#include "MBWShared2/Logging/Logging.h"

#include <QTemporaryDir>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <unordered_set>

using namespace mbw;
using platform::CaptureMediaType;

namespace {

// Log files go into a folder of the test's own.
class TestLogFolder : public ::testing::Environment {
public:
    // Runs once before the first test. The variable is set before the shared logging object is
    // cleared, so that one created later finds the new folder in the environment.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        qputenv("XDG_STATE_HOME", folder_.path().toUtf8());
        Logging::setShared(nullptr);
    }

private:
    // Deletes the folder and its contents when the environment object is destroyed.
    QTemporaryDir folder_;
};
// The initializer registers the environment during static initialization, before the tests are
// run. GoogleTest takes ownership of the object, so it must not be deleted here; the pointer
// itself is never read.
[[maybe_unused]] ::testing::Environment* const logFolder = ::testing::AddGlobalTestEnvironment(new TestLogFolder);

class Providers : public mbw::testing::PermissionsFixture {};

} // namespace

TEST(AskAuthorizationStatus, RawValues) {
    struct Case {
        int raw;
        // The strict conversion reports an unknown number as nullopt, while the platform
        // conversion below turns it into notDetermined. Raw value 4 gives nullopt here and
        // notDetermined there.
        std::optional<AskAuthorizationStatus> status;
        AskAuthorizationStatus fromPlatform;
    };
    // Covers the known values 0 to 3 and the nearest number on either side, -1 and 4.
    const Case cases[] = {
        {0, AskAuthorizationStatus::notDetermined, AskAuthorizationStatus::notDetermined},
        {1, AskAuthorizationStatus::restricted, AskAuthorizationStatus::restricted},
        {2, AskAuthorizationStatus::denied, AskAuthorizationStatus::denied},
        {3, AskAuthorizationStatus::authorized, AskAuthorizationStatus::authorized},
        {4, std::nullopt, AskAuthorizationStatus::notDetermined},
        {-1, std::nullopt, AskAuthorizationStatus::notDetermined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(askAuthorizationStatusFromRawValue(c.raw), c.status);
        EXPECT_EQ(askAuthorizationStatusFromPlatform(c.raw), c.fromPlatform);
        // The way back to the number exists only for known statuses; dereferencing an empty
        // optional would be undefined.
        if (c.status) {
            EXPECT_EQ(rawValue(*c.status), c.raw);
        }
    }
}

TEST(PermissionError, ComparedAndHashedByCase) {
    const PermissionError noTarget(PermissionError::Case::noTargetNameSpecified);
    const PermissionError direct(PermissionError::Case::useAppleScriptDirectly);
    EXPECT_EQ(noTarget, PermissionError(PermissionError::Case::noTargetNameSpecified));
    EXPECT_FALSE(noTarget == direct);
    // The set needs the hash and the comparison to agree: noTarget is given twice and kept once,
    // which leaves 2 elements.
    const std::unordered_set<PermissionError> set = {noTarget, direct, noTarget};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PermissionTargetImages, EachTargetHasItsOwnPictureAndUnknownNamesFallBackToTheComputer) {
    const PermissionTarget targets[] = {PermissionTarget::microphone, PermissionTarget::camera,
                                        PermissionTarget::screen, PermissionTarget::applescript};
    // The fallback picture is checked for null first, since two null images would compare equal
    // and the fallback check would prove nothing.
    const QImage computer = computerImage();
    ASSERT_FALSE(computer.isNull());
    EXPECT_EQ(imageNamed(QStringLiteral("Types/Nothing")), computer);
    std::vector<QImage> seen;
    for (PermissionTarget target : targets) {
        SCOPED_TRACE(debugName(target));
        const QImage picture = image(target);
        ASSERT_FALSE(picture.isNull());
        EXPECT_NE(picture, computer);
        // Both routes to a picture, by target and by name, must lead to the same one. QImage
        // compares contents, so separately loaded copies count as equal.
        EXPECT_EQ(picture, imageNamed(imageName(target)));
        // Compares with the pictures seen so far, so four targets give 0 + 1 + 2 + 3 = 6
        // comparisons, one for each pair.
        for (const QImage& other : seen)
            EXPECT_NE(picture, other);
        seen.push_back(picture);
    }
}

TEST_F(Providers, ScreenPermissionsProbeOnceAndNeverAsk) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        authority->setScreenRecordingAllowed(allowed);
        // The authority is shared by both passes, so the probes are counted from here.
        const std::size_t probes = authority->screenProbeCount();
        const ScreenPermissions provider;
        EXPECT_EQ(provider.authorizationStatus(),
                  allowed ? AskAuthorizationStatus::authorized : AskAuthorizationStatus::denied);
        // The platform's answer is flipped after the provider was made; a provider that probed
        // again would now report the opposite status.
        authority->setScreenRecordingAllowed(!allowed);
        EXPECT_EQ(provider.authorizationStatus(),
                  allowed ? AskAuthorizationStatus::authorized : AskAuthorizationStatus::denied)
            << "the status is the one taken when made";

        // Starts empty, so a handler that is never called can be told apart from one called with
        // false.
        std::optional<bool> granted;
        provider.requestPermission([&](bool answer) { granted = answer; });
        EXPECT_EQ(granted, false) << "completes at once, with false";
        // Making the provider, reading its status twice and requesting permission cost one probe
        // in total.
        EXPECT_EQ(authority->screenProbeCount(), probes + 1);
    }
    EXPECT_EQ(presenter->shownCount(), 0u) << "nothing is shown";
}

TEST_F(Providers, CapturePermissionAsksThePlatformForItsMediaType) {
    // The status is passed in by the caller. Audio is chosen so that a request for the wrong media
    // type shows up in the video count.
    const AVFoundationPermission provider(AskAuthorizationStatus::notDetermined, CaptureMediaType::audio);
    std::optional<bool> granted;
    provider.requestPermission([&](bool answer) { granted = answer; });
    EXPECT_EQ(authority->openRequestCount(CaptureMediaType::audio), 1u);
    EXPECT_EQ(authority->openRequestCount(CaptureMediaType::video), 0u);
    // Still empty: unlike the screen provider, this one completes only when the platform answers,
    // which the next line brings about.
    EXPECT_FALSE(granted.has_value());
    ASSERT_TRUE(authority->answerRequest(CaptureMediaType::audio, true));
    EXPECT_EQ(granted, true);
}

TEST_F(Providers, AutomationProbesTheNamedApplicationAndLogsARefusal) {
    // Room for 16 messages, well above the 3 expected, so the ring drops none before the
    // comparison.
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    Shared2::general()->addDestination(lines);
    Logging::shared()->loggingEnabled("general", true);
    // Returns what was logged since the sink was added, so the lists grow from check to check. The
    // texts are copied into strings because the payloads only point into the messages, which are
    // gone after the loop.
    const auto logged = [&] {
        std::vector<std::string> messages;
        for (const auto& message : lines->last_raw())
            messages.emplace_back(message.payload.data(), message.payload.size());
        return messages;
    };

    // Allowed: authorized, reported once before returning, nothing logged.
    const QString name = QStringLiteral("Editor {} \"quoted\"");
    std::vector<AskAuthorizationStatus> answers;
    ApplescriptPermissions::tryToForceAuth(name, [&](AskAuthorizationStatus status) { answers.push_back(status); });
    EXPECT_EQ(answers, std::vector<AskAuthorizationStatus>{AskAuthorizationStatus::authorized});
    // Making the object probes once more and keeps the result, which the status call then returns
    // without a probe.
    const ApplescriptPermissions allowed(name);
    EXPECT_EQ(allowed.authorizationStatus(), AskAuthorizationStatus::authorized);
    EXPECT_EQ(allowed.appToTarget(), name);
    EXPECT_TRUE(logged().empty());

    // Refused: denied, with the platform's reason in the log (or "nil" without one).
    authority->setAutomationAnswer({false, QStringLiteral("Application isn't running {0}")});
    answers.clear();
    ApplescriptPermissions::tryToForceAuth(name, [&](AskAuthorizationStatus status) { answers.push_back(status); });
    EXPECT_EQ(answers, std::vector<AskAuthorizationStatus>{AskAuthorizationStatus::denied});
    authority->setAutomationAnswer({false, std::nullopt});
    // The refusal without a reason is logged while the object is made, which gives the first "nil"
    // line.
    const ApplescriptPermissions refused(name);
    EXPECT_EQ(refused.authorizationStatus(), AskAuthorizationStatus::denied);
    std::optional<bool> granted;
    refused.requestPermission([&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, false) << "asking probes again, before returning";
    // One line for each refused probe, in order: tryToForceAuth, the constructor and
    // requestPermission. The "{0}" must come through as it is, which would fail if the reason were
    // used as a format string.
    EXPECT_EQ(logged(), (std::vector<std::string>{"Got an auth error: Application isn't running {0}",
                                                  "Got an auth error: nil", "Got an auth error: nil"}));

    authority->setAutomationAnswer({});
    granted.reset();
    // `refused` was made while automation was denied, yet it now reports true: a request goes by a
    // new probe and not by the stored status.
    refused.requestPermission([&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, true) << "allowed since";
    // Six probes: two tryToForceAuth calls, two constructors and two requests. The name arrives
    // unchanged each time, with its braces and quotes.
    EXPECT_EQ(authority->automationProbes(), std::vector<QString>(6, name));
    // The logging object is shared by the whole test program, so the switch is turned back for the
    // tests that follow.
    Logging::shared()->loggingEnabled("general", false);
}
