// The prompt flow as a table: what the platform says, whether an alert is wanted, what the user answers, and what
// the handler, the alert and the settings page see.
#include "MBWShared2/Permissions/tests/PermissionsFixture.h"

#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

using namespace mbw;
using mbw::testing::Outcome;
using platform::CaptureMediaType;

namespace {

constexpr auto kNotDetermined = AskAuthorizationStatus::notDetermined;
constexpr auto kRestricted = AskAuthorizationStatus::restricted;
constexpr auto kDenied = AskAuthorizationStatus::denied;
constexpr auto kAuthorized = AskAuthorizationStatus::authorized;

// The addresses are written out literally, so the table fails if the page that gets opened
// changes.
const QString kCameraPane = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
const QString kMicrophonePane =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
const QString kScreenPane =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
const QString kAutomationPane =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");

// One value per way into AskPermission. Several lead to the same permission by different methods,
// for example audio and deviceWithAudio.
enum class Ask {
    audio,
    camera,
    screen,
    deviceWithVideo,
    deviceWithAudio,
    deviceWithBoth,
    requestApplescriptByTarget,
    requestApplescriptByName,
    applescript,
};

// The value none also makes the table check that the platform was left with no open request.
enum class Answer { none, grant, refuse };

// The defaults allow everything, so {} in the table is a platform that grants all. Rows fill the
// fields by position: {3, 3, false} is both capture devices allowed and the screen refused.
struct PlatformState {
    int camera = platform::CaptureAuthorization::authorized;
    int microphone = platform::CaptureAuthorization::authorized;
    bool screen = true;
    platform::AutomationAnswer automation;
};

struct ExpectedAlert {
    const char* title;
    const char* message;
};

// The name "Editor" in these texts comes from the bundle that the fixture installs as the main
// one.
const ExpectedAlert kCameraAlert = {
    "Editor needs your permission to record the camera",
    "To give Editor access to the camera on Linux, choose \"Privacy Settings\": it explains how."};
const ExpectedAlert kMicrophoneAlert = {
    "Editor needs your permission to record audio",
    "To give Editor access to microphone on Linux, choose \"Privacy Settings\": it explains how."};
const ExpectedAlert kScreenAlert = {
    "Editor needs your permission to record the screen",
    "To give Editor access to the screen on Linux, choose \"Privacy Settings\": it explains how."};
const ExpectedAlert kScriptingAlert = {
    "Editor needs your permission to record scripting",
    "To give Editor access to scripting to apps on Linux, choose \"Privacy Settings\": it explains how."};

// Takes any capture status, not just a refusal, and leaves screen and automation at their
// defaults. So refused(3, 2) is an allowed camera with a refused microphone, and refused(0) an
// undecided camera.
PlatformState refused(int camera, int microphone = platform::CaptureAuthorization::authorized) {
    return {camera, microphone};
}

// Maps a table row to the real call. The two request... methods take no prompt argument, so the
// row's prompt value has no effect for them.
void ask(Ask what, bool prompt, AskPermission::Handler handler) {
    const AskPermission service;
    switch (what) {
    case Ask::audio:
        return service.askPermissionForAudio(prompt, std::move(handler));
    case Ask::camera:
        return service.askPermissionForCamera(prompt, std::move(handler));
    case Ask::screen:
        return service.askPermissionForScreen(prompt, std::move(handler));
    case Ask::deviceWithVideo:
        return service.askPermissionForDevice(prompt, {CaptureMediaType::video}, std::move(handler));
    case Ask::deviceWithAudio:
        return service.askPermissionForDevice(prompt, {CaptureMediaType::audio}, std::move(handler));
    case Ask::deviceWithBoth:
        return service.askPermissionForDevice(prompt, {CaptureMediaType::audio, CaptureMediaType::video},
                                              std::move(handler));
    case Ask::requestApplescriptByTarget:
        return service.requestPermissionFor(PermissionTarget::applescript, std::move(handler));
    case Ask::requestApplescriptByName:
        return service.requestPermissionForApplescript(QStringLiteral("Some Editor"), std::move(handler));
    case Ask::applescript:
        return service.applescriptAskPermission(prompt, QStringLiteral("Some Editor"), std::move(handler));
    }
}

// Names the request that the test must answer. A device with both media counts as video, since
// such a device asks for the camera. Screen and automation rows would also give video, but they
// use Answer::none and so don't get here.
CaptureMediaType askedMediaType(Ask what) {
    return what == Ask::audio || what == Ask::deviceWithAudio ? CaptureMediaType::audio : CaptureMediaType::video;
}

class AskPermissionFlow : public mbw::testing::PermissionsFixture {};

} // namespace

TEST_F(AskPermissionFlow, StatusesPromptsAndAnswers) {
    struct Case {
        const char* what;
        Ask ask;
        bool prompt;
        PlatformState platform;
        AlertResponse button; // what the user picks when an alert shows
        Answer answer;        // how the platform's question is answered, when one is asked
        // Statuses before and after the request, then the error. The thread is not part of the
        // comparison.
        Outcome expected;
        std::optional<ExpectedAlert> alert;
        // Pages expected in the workspace, in order; empty means that nothing may be opened.
        std::vector<QString> opened;
    };
    const std::optional<PermissionError> none;
    // Take "camera undecided, the user refuses": status 0 gives kNotDetermined before, the refusal
    // gives kDenied after, that brings up kCameraAlert, and the second button opens kCameraPane.
    // The same row with the first button expects the alert but no page, and with prompt false
    // neither of them.
    const std::vector<Case> cases = {
        {"camera allowed: no alert", Ask::camera, true, {}, kAlertSecondButtonReturn, Answer::none,
         {kAuthorized, kAuthorized, none}, std::nullopt, {}},
        {"camera refused, OK", Ask::camera, true, refused(2), kAlertFirstButtonReturn, Answer::none,
         {kDenied, kDenied, none}, kCameraAlert, {}},
        {"camera refused, Privacy Settings opens the camera page", Ask::camera, true, refused(2),
         kAlertSecondButtonReturn, Answer::none, {kDenied, kDenied, none}, kCameraAlert, {kCameraPane}},
        {"camera restricted: the alert as for a refusal", Ask::camera, true, refused(1), kAlertSecondButtonReturn,
         Answer::none, {kRestricted, kRestricted, none}, kCameraAlert, {kCameraPane}},
        {"camera refused, no alert wanted", Ask::camera, false, refused(2), kAlertSecondButtonReturn, Answer::none,
         {kDenied, kDenied, none}, std::nullopt, {}},
        {"camera undecided, the user grants: no alert", Ask::camera, true, refused(0), kAlertSecondButtonReturn,
         Answer::grant, {kNotDetermined, kAuthorized, none}, std::nullopt, {}},
        {"camera undecided, the user refuses", Ask::camera, true, refused(0), kAlertSecondButtonReturn,
         Answer::refuse, {kNotDetermined, kDenied, none}, kCameraAlert, {kCameraPane}},
        {"camera undecided, refused, OK", Ask::camera, true, refused(0), kAlertFirstButtonReturn, Answer::refuse,
         {kNotDetermined, kDenied, none}, kCameraAlert, {}},
        {"camera undecided, refused, no alert wanted", Ask::camera, false, refused(0), kAlertSecondButtonReturn,
         Answer::refuse, {kNotDetermined, kDenied, none}, std::nullopt, {}},
        {"a platform status of 4 is undecided", Ask::camera, true, refused(4), kAlertSecondButtonReturn,
         Answer::grant, {kNotDetermined, kAuthorized, none}, std::nullopt, {}},
        {"microphone refused", Ask::audio, true, refused(3, 2), kAlertSecondButtonReturn, Answer::none,
         {kDenied, kDenied, none}, kMicrophoneAlert, {kMicrophonePane}},
        {"microphone undecided, granted", Ask::audio, true, refused(3, 0), kAlertSecondButtonReturn, Answer::grant,
         {kNotDetermined, kAuthorized, none}, std::nullopt, {}},
        {"screen probe fails", Ask::screen, true, {3, 3, false}, kAlertSecondButtonReturn, Answer::none,
         {kDenied, kDenied, none}, kScreenAlert, {kScreenPane}},
        {"screen recordable", Ask::screen, true, {}, kAlertSecondButtonReturn, Answer::none,
         {kAuthorized, kAuthorized, none}, std::nullopt, {}},
        {"a video device asks for the camera", Ask::deviceWithVideo, true, refused(2, 3), kAlertSecondButtonReturn,
         Answer::none, {kDenied, kDenied, none}, kCameraAlert, {kCameraPane}},
        {"an audio device asks for the microphone", Ask::deviceWithAudio, true, refused(2, 3),
         kAlertSecondButtonReturn, Answer::none, {kAuthorized, kAuthorized, none}, std::nullopt, {}},
        {"a device with both asks for the camera", Ask::deviceWithBoth, true, refused(2, 3), kAlertFirstButtonReturn,
         Answer::none, {kDenied, kDenied, none}, kCameraAlert, {}},
        {"automation by target has no application to name", Ask::requestApplescriptByTarget, false, {},
         kAlertSecondButtonReturn, Answer::none,
         {kNotDetermined, kNotDetermined, PermissionError(PermissionError::Case::noTargetNameSpecified)},
         std::nullopt, {}},
        {"automation by name, refused: no alert", Ask::requestApplescriptByName, false,
         {3, 3, true, {false, QStringLiteral("not running")}}, kAlertSecondButtonReturn, Answer::none,
         {kDenied, kDenied, none}, std::nullopt, {}},
        {"automation by name, allowed", Ask::requestApplescriptByName, false, {}, kAlertSecondButtonReturn,
         Answer::none, {kAuthorized, kAuthorized, none}, std::nullopt, {}},
        {"automation refused, the alert names scripting", Ask::applescript, true,
         {3, 3, true, {false, QStringLiteral("not running")}}, kAlertSecondButtonReturn, Answer::none,
         {kDenied, kDenied, none}, kScriptingAlert, {kAutomationPane}},
        {"automation allowed", Ask::applescript, true, {}, kAlertSecondButtonReturn, Answer::none,
         {kAuthorized, kAuthorized, none}, std::nullopt, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set of stand-ins per case.
        TearDown();
        events.clear();
        // The new objects must be in the members before SetUp runs, as that is what puts them in
        // force.
        authority = std::make_shared<platform::FakePermissionAuthority>();
        presenter = std::make_shared<ScriptedAlertPresenter>();
        workspace = std::make_shared<mbw::testing::RecordingWorkspace>(&events);
        SetUp();
        // The fixture keeps outcomes for the whole test, so each row looks only at those added
        // after this point. In the third row, for instance, two are already there and its own is
        // at index 2.
        const std::size_t earlier = outcomes().size();

        authority->setCaptureStatus(CaptureMediaType::video, c.platform.camera);
        authority->setCaptureStatus(CaptureMediaType::audio, c.platform.microphone);
        authority->setScreenRecordingAllowed(c.platform.screen);
        authority->setAutomationAnswer(c.platform.automation);
        // Set before asking, because for a decided status the alert is shown and answered within
        // the ask call itself.
        presenter->answerWith(c.button);

        ask(c.ask, c.prompt, recorder());
        // An undecided status leaves a request open at the platform. Until it is answered neither
        // the handler nor an alert may run, and answering it completes the flow at once, since all
        // of this happens on the main thread.
        if (c.answer != Answer::none) {
            EXPECT_EQ(outcomes().size(), earlier) << "nothing is reported before the platform's answer";
            EXPECT_EQ(presenter->shownCount(), 0u);
            ASSERT_TRUE(authority->answerRequest(askedMediaType(c.ask), c.answer == Answer::grant));
        } else {
            // Both media are counted, so a request for the wrong device would be caught too.
            EXPECT_EQ(authority->openRequestCount(CaptureMediaType::video) +
                          authority->openRequestCount(CaptureMediaType::audio),
                      0u)
                << "a decided status asks nothing";
        }

        const std::vector<Outcome> all = outcomes();
        const std::vector<Outcome> got(all.begin() + std::ptrdiff_t(earlier), all.end());
        // An assertion and not an expectation, because got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << "the handler runs exactly once";
        EXPECT_EQ(got[0], c.expected);

        const auto shown = presenter->shown();
        if (c.alert) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].alert.messageText, QString::fromUtf8(c.alert->title));
            EXPECT_EQ(shown[0].alert.informativeText, QString::fromUtf8(c.alert->message));
            // The order matters: the first button return stands for "OK" and the second for
            // "Privacy Settings".
            EXPECT_EQ(shown[0].alert.buttons,
                      (std::vector<QString>{QStringLiteral("OK"), QStringLiteral("Privacy Settings")}));
            EXPECT_TRUE(shown[0].onMainThread);
        } else {
            EXPECT_TRUE(shown.empty()) << "no alert";
        }
        // The whole list is compared, so a page opened twice or one opened without being expected
        // fails the row.
        EXPECT_EQ(workspace->opened(), std::vector<QUrl>(c.opened.begin(), c.opened.end()));
        if (!c.opened.empty()) {
            // A row that opens a page logs two events, one from the workspace and one from the
            // handler. Finding "open " at position 0 of the first shows which came first.
            const auto order = events.events();
            ASSERT_EQ(order.size(), 2u);
            EXPECT_EQ(order[0].rfind("open ", 0), 0u) << "the settings page opens before the handler runs";
        }
    }
}

// Three requests but two probes: the request by target carries no application name. The quotation
// marks in the first name must reach the authority unchanged.
TEST_F(AskPermissionFlow, AutomationProbesTheNamedApplication) {
    const AskPermission service;
    service.applescriptAskPermission(true, QStringLiteral("Some \"Editor\""), recorder());
    service.requestPermissionForApplescript(QStringLiteral("Other"), recorder());
    service.requestPermissionFor(PermissionTarget::applescript, recorder());
    EXPECT_EQ(authority->automationProbes(),
              (std::vector<QString>{QStringLiteral("Some \"Editor\""), QStringLiteral("Other")}))
        << "asking by target probes nothing";
}

// Leaves a camera and a microphone request open, then answers both from a second thread: the
// refusal has to change threads for its alert, while the grant has no reason to.
TEST_F(AskPermissionFlow, ARefusalArrivingOffTheMainThreadIsShownOnTheMainThread) {
    authority->setCaptureStatus(CaptureMediaType::video, platform::CaptureAuthorization::notDetermined);
    authority->setCaptureStatus(CaptureMediaType::audio, platform::CaptureAuthorization::notDetermined);
    presenter->answerWith(kAlertSecondButtonReturn);
    const AskPermission service;
    service.askPermissionForCamera(true, recorder());
    service.askPermissionForAudio(true, recorder());

    // ASSERT_TRUE in this lambda returns from the lambda only. If one fails, the test is marked as
    // failed but still goes on after the join.
    std::thread platformQueue([&] {
        ASSERT_TRUE(authority->answerRequest(CaptureMediaType::video, false));
        ASSERT_TRUE(authority->answerRequest(CaptureMediaType::audio, true));
    });
    // The main thread only waits here and does not drain its queue, so whatever the refusal posted
    // is still pending when the checks below run.
    platformQueue.join();

    // The grant needs no alert and reaches the handler on the platform's thread; the refusal waits for the main
    // queue, where its alert is shown.
    ASSERT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0], (Outcome{kNotDetermined, kAuthorized, std::nullopt}));
    EXPECT_FALSE(outcomes()[0].onMainThread);
    EXPECT_EQ(presenter->shownCount(), 0u);
    EXPECT_TRUE(workspace->opened().empty());

    // Runs the pending refusal: the alert is shown, the scripted second button opens the camera
    // page, and then the handler gets its call.
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shownCount(), 1u);
    EXPECT_TRUE(presenter->shown()[0].onMainThread);
    ASSERT_EQ(outcomes().size(), 2u);
    EXPECT_EQ(outcomes()[1], (Outcome{kNotDetermined, kDenied, std::nullopt}));
    EXPECT_TRUE(outcomes()[1].onMainThread);
    EXPECT_EQ(workspace->opened(), std::vector<QUrl>{QUrl(kCameraPane)});
}

// End to end on Linux: no camera in the device folder leaves the camera undecided; asking probes again on the
// global queue, finds nothing to open and refuses; the alert comes on the main thread, and its second button
// shows how to grant camera access.
TEST_F(AskPermissionFlow, OnLinuxARefusedCameraExplainsHowToGrantIt) {
    // An empty folder stands in for the device folder, so the result does not depend on the
    // cameras of the machine. It has to exist until the request is finished.
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    platform::PermissionAuthority::setCurrent(std::make_shared<platform::LinuxPermissionAuthority>(
        platform::LinuxPermissionAuthority::Options{.deviceFolder = devices.path()}));
    // Null makes Trust::workspace() build a LinuxWorkspace, so the page request becomes a second
    // alert and does not end up in the recording workspace.
    Trust::setWorkspace(nullptr); // the Linux workspace
    presenter->answerWith(kAlertSecondButtonReturn);

    // Checks the starting point: were the camera already decided, the request below would not go
    // through the platform's question.
    ASSERT_EQ(AskPermission().determinePermissionsFor(PermissionTarget::camera).result, kNotDetermined);
    AskPermission().askPermissionForCamera(true, recorder());

    // The answer comes from another thread and its alert needs the main queue, which runs only
    // when drained here. The loop therefore alternates draining and yielding; the 60 seconds are a
    // limit for a failing run, not a wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outcomes().size() < 1 && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::yield();
    }
    ASSERT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0], (Outcome{kNotDetermined, kDenied, std::nullopt}));
    EXPECT_TRUE(outcomes()[0].onMainThread);

    const auto shown = presenter->shown();
    // Both alerts go through the same presenter, so their order in the list is the order in which
    // they were shown.
    ASSERT_EQ(shown.size(), 2u) << "the permission alert, then the help its second button shows";
    EXPECT_EQ(shown[0].alert.messageText, QString::fromUtf8(kCameraAlert.title));
    EXPECT_EQ(shown[1].alert.messageText, platform::privacyHelp(platform::PrivacyPane::camera).title);
    EXPECT_TRUE(shown[1].alert.informativeText.contains(QStringLiteral("\"video\" group")));
    EXPECT_TRUE(shown[1].onMainThread);
}

// End to end on Linux without an audio server: the microphone is undecided, its capture is asked for (as a
// microphone capturer does, with the alert) and refused, and that is no refusal of a permission: no alert, and the
// outcome stays undecided. The recording panel says the server is missing instead.
TEST_F(AskPermissionFlow, OnLinuxAMicrophoneWithoutAnAudioServerShowsNoAlert) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The address names a socket path in a new, empty folder. Nothing can be listening there, even
    // when the machine itself runs an audio server.
    platform::PermissionAuthority::setCurrent(std::make_shared<platform::LinuxPermissionAuthority>(
        platform::LinuxPermissionAuthority::Options{
            .audioServer = "unix:" + QFile::encodeName(folder.filePath(QStringLiteral("no-server")))}));
    presenter->answerWith(kAlertSecondButtonReturn);

    ASSERT_EQ(AskPermission().determinePermissionsFor(PermissionTarget::microphone).result, kNotDetermined);
    // Two ways to the microphone, directly and through an audio-only device. Both have to behave
    // alike, hence two outcomes to wait for.
    AskPermission().askPermissionForAudio(true, recorder());
    AskPermission().askPermissionForDevice(true, {CaptureMediaType::audio}, recorder());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outcomes().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::yield();
    }
    // The loop ends as soon as the second outcome is in. Draining once more runs anything still
    // queued, so that a late alert or an extra handler call would show up in the checks.
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(outcomes().size(), 2u);
    for (const Outcome& outcome : outcomes())
        EXPECT_EQ(outcome, (Outcome{kNotDetermined, kNotDetermined, std::nullopt}));
    EXPECT_EQ(presenter->shownCount(), 0u);
    EXPECT_TRUE(workspace->opened().empty());
}

// An audio server that comes while a microphone request is out (one starting, or one that answered too late for the
// request's own look): the request is refused, and the status read after it finds the server. No permission was
// refused, so there is no alert, and the outcome is what the platform says now.
TEST_F(AskPermissionFlow, AMicrophoneWhoseServerCameDuringTheRequestShowsNoAlert) {
    // An authority whose status changes while its request is under way: undecided at first, then
    // authorized, although the request itself is answered with false.
    class ServerCameDuringTheRequest final : public platform::PermissionAuthority {
    public:
        int captureAuthorizationStatus(CaptureMediaType) override {
            return came_ ? platform::CaptureAuthorization::authorized : platform::CaptureAuthorization::notDetermined;
        }
        void requestCaptureAccess(CaptureMediaType, AccessCompletion completion) override {
            // Captures a plain pointer to the authority. The loop's platformNow keeps the object
            // alive until the outcome has arrived.
            platform::DispatchQueue::global()->async([this, completion = std::move(completion)] {
                // Must come before the completion, because the status is read again after the
                // answer and has to find the server by then.
                came_ = true;
                completion(false);
            });
        }
        bool canRecordScreen() override { return true; }
        platform::AutomationAnswer probeAutomation(const QString&) override { return {}; }

    private:
        // Atomic, since it is written on the global queue and read by status calls from other
        // threads.
        std::atomic<bool> came_{false};
    };
    // The loop variable hides the function of the same name, which is why the call below is
    // written ::ask.
    for (const Ask ask : {Ask::audio, Ask::deviceWithAudio}) {
        SCOPED_TRACE(ask == Ask::audio ? "the microphone" : "a device without video");
        // A new authority for each pass, because came_ stays true once set and a second request on
        // the same object would start out authorized.
        const auto platformNow = std::make_shared<ServerCameDuringTheRequest>();
        platform::PermissionAuthority::setCurrent(platformNow);
        presenter->answerWith(kAlertSecondButtonReturn);
        // Outcomes of the first pass are still in the list during the second, so the wait is for
        // growth beyond this count.
        const std::size_t before = outcomes().size();
        ::ask(ask, true, recorder());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (outcomes().size() == before && std::chrono::steady_clock::now() < deadline) {
            platform::DispatchQueue::drainMain();
            std::this_thread::yield();
        }
        platform::DispatchQueue::drainMain();
        ASSERT_EQ(outcomes().size(), before + 1);
        // The platform answered false, yet the expected result is kAuthorized: the status read
        // afterwards decides, not the answer.
        EXPECT_EQ(outcomes().back(), (Outcome{kNotDetermined, kAuthorized, std::nullopt}));
        EXPECT_EQ(presenter->shownCount(), 0u);
        EXPECT_TRUE(workspace->opened().empty());
        // A failed ASSERT_EQ above leaves the test without reaching this line; the fixture's
        // TearDown clears the current authority in that case.
        platform::PermissionAuthority::setCurrent(authority);
    }
}

// Calls the wrapped handler directly, without any request. The status before is kRestricted in
// each case, yet two cases expect no alert, which shows that only the status after counts.
TEST_F(AskPermissionFlow, TheAlertShowsForRestrictedAndDeniedOnlyAndPassesEverythingOn) {
    // An error is passed along in each case to check that it neither stops the alert nor gets lost
    // on the way to the inner handler.
    const PermissionError error(PermissionError::Case::useAppleScriptDirectly);
    struct Case {
        AskAuthorizationStatus after;
        bool alert;
    };
    const Case cases[] = {
        {kNotDetermined, false},
        {kRestricted, true},
        {kDenied, true},
        {kAuthorized, false},
    };
    int privacyButtonRuns = 0;
    const AskPermission service;
    for (const Case& c : cases) {
        SCOPED_TRACE(debugName(c.after));
        const std::size_t shownBefore = presenter->shownCount();
        const std::size_t outcomesBefore = outcomes().size();
        presenter->answerWith(kAlertSecondButtonReturn);
        // The result wraps recorder(): it shows the alert if one is due, runs the last argument
        // when the second button is picked, and calls the inner handler.
        const AskPermission::Handler wrapped = service.usingAlertDialog(
            QStringLiteral("A <b>title</b>"), QStringLiteral("A message"), recorder(), [&] { ++privacyButtonRuns; });
        wrapped(kRestricted, c.after, error);
        ASSERT_EQ(outcomes().size(), outcomesBefore + 1);
        EXPECT_EQ(outcomes().back(), (Outcome{kRestricted, c.after, error})) << "passed on as given";
        EXPECT_EQ(presenter->shownCount(), shownBefore + (c.alert ? 1 : 0));
        if (c.alert) {
            // The title must arrive with its markup characters as given, neither escaped nor
            // stripped.
            EXPECT_EQ(presenter->shown().back().alert.messageText, QStringLiteral("A <b>title</b>"));
            EXPECT_EQ(presenter->shown().back().alert.informativeText, QStringLiteral("A message"));
        }
    }
    // Four cases, of which kRestricted and kDenied show an alert, each answered with the second
    // button: 2 runs.
    EXPECT_EQ(privacyButtonRuns, 2);
}
