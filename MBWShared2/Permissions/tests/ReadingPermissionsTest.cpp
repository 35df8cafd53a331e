// Reading statuses without asking: one target, a list that must all be granted, and everything at once.
#include "MBWShared2/Permissions/tests/PermissionsFixture.h"

using namespace mbw;
using platform::CaptureMediaType;
namespace CaptureAuthorization = platform::CaptureAuthorization;

namespace {

using Response = AskPermission::PermissionResponse;
// Errors compare by case alone, so this one constant can be the expected error in several tests.
const PermissionError kNoTarget(PermissionError::Case::noTargetNameSpecified);

// Adds one helper to the shared fixture, whose `authority` answers as the platform and whose
// `presenter` counts the alerts shown.
class ReadingPermissions : public mbw::testing::PermissionsFixture {
protected:
    // Takes the platform's raw numbers: 0 undecided, 1 restricted, 2 denied, 3 authorized. It
    // writes to whatever `authority` points at now, so a test that replaces the authority has to
    // call this again afterwards.
    void setPlatform(int camera, int microphone, bool screen) {
        authority->setCaptureStatus(CaptureMediaType::video, camera);
        authority->setCaptureStatus(CaptureMediaType::audio, microphone);
        authority->setScreenRecordingAllowed(screen);
    }
};

} // namespace

TEST_F(ReadingPermissions, OneTarget) {
    struct Case {
        const char* what;
        PermissionTarget target;
        int camera, microphone;
        bool screen;
        Response expected;
        // How many video requests the reading itself is expected to start.
        std::size_t cameraRequests;
    };
    // Where a device is read, the other one mostly has a different status, so reading the wrong
    // device fails the row. With camera 3 and microphone 0, for example, a mix-up would give
    // notDetermined instead of authorized.
    const Case cases[] = {
        {"automation without a name", PermissionTarget::applescript, 3, 3, true,
         {PermissionTarget::applescript, AskAuthorizationStatus::notDetermined, kNoTarget}, 0},
        {"camera allowed", PermissionTarget::camera, 3, 0, true,
         {PermissionTarget::camera, AskAuthorizationStatus::authorized}, 0},
        {"camera refused", PermissionTarget::camera, 2, 3, true,
         {PermissionTarget::camera, AskAuthorizationStatus::denied}, 0},
        {"camera undecided: the question is started", PermissionTarget::camera, 0, 3, true,
         {PermissionTarget::camera, AskAuthorizationStatus::notDetermined}, 1},
        {"microphone restricted", PermissionTarget::microphone, 3, 1, true,
         {PermissionTarget::microphone, AskAuthorizationStatus::restricted}, 0},
        {"screen probe fails", PermissionTarget::screen, 3, 3, false,
         {PermissionTarget::screen, AskAuthorizationStatus::denied}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new authority for each row starts its counters at zero. With a shared one, the request
        // started by the undecided camera would still be counted in the microphone row, which
        // expects 0. It must be installed before the reading, as AskPermission is not handed an
        // authority here.
        authority = std::make_shared<platform::FakePermissionAuthority>();
        platform::PermissionAuthority::setCurrent(authority);
        setPlatform(c.camera, c.microphone, c.screen);
        EXPECT_EQ(AskPermission().determinePermissionsFor(c.target), c.expected);
        EXPECT_EQ(authority->requestCount(CaptureMediaType::video), c.cameraRequests);
        // The presenter is not replaced between rows, so this count covers the rows before as
        // well.
        EXPECT_EQ(presenter->shownCount(), 0u) << "reading never shows an alert";
    }
}

TEST_F(ReadingPermissions, AnAnswerAfterTheResponseWasGivenChangesNothingAndIsSafe) {
    setPlatform(CaptureAuthorization::notDetermined, 3, true);
    // The undecided camera starts a request, but the reading returns without waiting for it, so
    // the request is still open when the response is already in the caller's hands.
    Response response = AskPermission().determinePermissionsFor(PermissionTarget::camera);
    // The answer arrives once the reading is over, and must not reach the response given out (a handler holding a
    // reference to the local response would write into it: with copy elision it is the caller's very object).
    ASSERT_TRUE(authority->answerRequest(CaptureMediaType::video, true));
    // The answer was "allowed", so a late write into the response would show here as authorized
    // and turn granted() true.
    EXPECT_EQ(response, Response(PermissionTarget::camera, AskAuthorizationStatus::notDetermined));
    EXPECT_FALSE(response.granted());
}

// The counters prove the order and the early stop, which the boolean result alone can't show:
// false looks the same whether one target was read or all of them.
TEST_F(ReadingPermissions, AllGrantedReadsInOrderAndStopsAtTheFirstRefusal) {
    struct Case {
        const char* what;
        std::vector<PermissionTarget> targets;
        int camera;
        bool screen;
        bool expected;
        // Expected platform calls for the row; a 0 means that the target was never reached.
        std::size_t screenProbes, cameraReads, cameraRequests;
    };
    using T = PermissionTarget;
    // An empty list is granted without touching the platform, as nothing in it is refused. The two
    // refusal rows mirror each other: camera 2 in front gives one camera read and no probe, a
    // failing screen in front gives one probe and no camera read.
    const Case cases[] = {
        {"no targets", {}, 3, true, true, 0, 0, 0},
        {"automation alone has no name", {T::applescript}, 3, true, false, 0, 0, 0},
        {"screen and camera allowed", {T::screen, T::camera}, 3, true, true, 1, 1, 0},
        {"a refused camera first: the screen is never probed", {T::camera, T::screen}, 2, true, false, 0, 1, 0},
        {"a refused screen first: the camera is never read", {T::screen, T::camera}, 3, false, false, 1, 0, 0},
        {"an undecided camera is not granted, and is asked for", {T::camera, T::screen}, 0, true, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        authority = std::make_shared<platform::FakePermissionAuthority>();
        platform::PermissionAuthority::setCurrent(authority);
        setPlatform(c.camera, 3, c.screen);
        // A static call, so no AskPermission object is needed to check a list.
        EXPECT_EQ(AskPermission::isGranted(c.targets), c.expected);
        EXPECT_EQ(authority->screenProbeCount(), c.screenProbes);
        EXPECT_EQ(authority->captureStatusReadCount(CaptureMediaType::video), c.cameraReads);
        EXPECT_EQ(authority->requestCount(CaptureMediaType::video), c.cameraRequests);
    }
}

TEST_F(ReadingPermissions, ExistingPermissionsAreScreenCameraMicrophoneLeavingOutUndecidedOnes) {
    // Camera 2 is denied and still listed: only undecided targets are left out, not refused ones.
    setPlatform(2, 3, true);
    EXPECT_EQ(AskPermission().determineExistingPermissions(),
              (std::vector<Response>{{PermissionTarget::screen, AskAuthorizationStatus::authorized},
                                     {PermissionTarget::camera, AskAuthorizationStatus::denied},
                                     {PermissionTarget::microphone, AskAuthorizationStatus::authorized}}));

    setPlatform(7, 1, false); // 7: no status the platform knows, so undecided
    EXPECT_EQ(AskPermission().determineExistingPermissions(),
              (std::vector<Response>{{PermissionTarget::screen, AskAuthorizationStatus::denied},
                                     {PermissionTarget::microphone, AskAuthorizationStatus::restricted}}));
    // Both readings used the same authority, so this is the total. The denied camera of the first
    // reading added nothing, and the undecided one of the second added 1.
    EXPECT_EQ(authority->requestCount(CaptureMediaType::video), 1u) << "the undecided camera is asked for";
    // The microphone was decided both times, 3 and then 1, so there was nothing to ask.
    EXPECT_EQ(authority->requestCount(CaptureMediaType::audio), 0u);
    EXPECT_TRUE(authority->automationProbes().empty()) << "automation is not part of the list";
    // Its answer comes later and goes nowhere.
    EXPECT_TRUE(authority->answerRequest(CaptureMediaType::video, true));
}

TEST_F(ReadingPermissions, AResponseCarriesItsErrorAndIsGrantedOnlyWhenAuthorized) {
    Response response(PermissionTarget::camera, AskAuthorizationStatus::denied, kNoTarget);
    EXPECT_EQ(response.error, kNoTarget);
    EXPECT_FALSE(response.granted());
    // The error is still set at this point, so the next check shows that granted() follows the
    // result and not the absence of an error.
    response.result = AskAuthorizationStatus::authorized;
    EXPECT_TRUE(response.granted());
    response.error.reset();
    response.type = PermissionTarget::screen;
    // With the error cleared and the type changed, the response must equal one built without an
    // error: no trace of the earlier values may take part in the comparison.
    EXPECT_EQ(response, Response(PermissionTarget::screen, AskAuthorizationStatus::authorized));
}
