// What a recording tells of its microphone while it runs, through the delegate with a real renderer, a real movie
// writer and the recording sessions over stand-in microphones: a loss is told beside the record button at once and
// never by an alert, the recording goes on, the return is told for a while, and nothing is told while idle.
#include "app/Delegate/tests/ActionsFixture.h"

#include "app/Model/Store/Recording/tests/RecordingTestSupport.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/RecordingNotice.h"

#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <QLabel>
#include <QTextLayout>

#include <algorithm>

namespace actions_tests {
namespace {

using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

const QString kLost = QStringLiteral("No sound from the microphone “Desk Mic”: the recording goes on without it.");
const QString kServerGone = QStringLiteral("The audio server stopped: the recording goes on without sound.");
const QString kBack = QStringLiteral("The microphone “Desk Mic” is heard again.");
const QString kMuted =
    QStringLiteral("The microphone “Desk Mic” is muted in the system: the recording has no sound from it.");
const QString kNoServer = QStringLiteral("No audio server runs: the recording has no sound.");
const QString kNotConnected =
    QStringLiteral("The chosen microphone is not connected: the recording goes on without it.");

// Whether `text` reads left to right after `before` ends: each position of what follows it lies further right, and
// the first of them right of all of `before` (a line laid out as the label lays it, in its font).
bool readsOnAfter(const QString& text, const QString& before, const QString& after, const QFont& font) {
    const qsizetype opening = text.indexOf(before);
    const qsizetype closing = text.lastIndexOf(after);
    if (opening < 0 || closing < opening + before.size())
        return false;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    qreal rightmost = 0;
    for (qsizetype i = opening; i <= opening + before.size(); ++i)
        rightmost = std::max(rightmost, line.cursorToX(int(i)));
    qreal previous = rightmost;
    for (qsizetype i = closing; i <= text.size(); ++i) {
        const qreal x = line.cursorToX(int(i));
        if (x < previous)
            return false;
        previous = x;
    }
    return true;
}

// No line break of any kind, and no character broken in two.
bool oneWholeLine(const QString& text) {
    const bool breaks = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    return !breaks && text.isValidUtf16();
}

class RecordingNoticeTest : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        // The second capture made the logging set-up afresh: the fixture's channel is turned on again in it.
        Logging::shared()->loggingEnabled(AppLogging::recording()->identifier(), true);
        platform::CaptureDeviceRegistry::setCurrent(registry);
        platform::CaptureBackend::setCurrent(backend);
        auto permissions = std::make_shared<platform::FakePermissionAuthority>();
        permissions->setCaptureStatus(platform::CaptureMediaType::audio, platform::CaptureAuthorization::authorized);
        platform::PermissionAuthority::setCurrent(permissions);
        registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Desk Mic"));

        WorldState state = scenesAt({{0, 0}});
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180));
        state.recording.setSelectedMicrophoneID(QStringLiteral("mic"));
        ASSERT_TRUE(state.recording.selectedMicrophone());
        startStore(state);
        makeRenderer();
        // As the main start makes them, but delivering on a queue of the virtual clock.
        RecordingSessions::CapturerMaker maker = [this](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(platform::Publisher<recording_test::NoScenes>(noScenes), std::move(mic),
                                             clock.makeQueue("buffers"));
        };
        auto sessions = RecordingSessions::create(delegate->recordingSlice->statePublisher(), maker, renderer);
        sessions->setAudioServerGoneCheck([this] { return serverGone; });
        renderer->setSessions(std::move(sessions));
        clock.settle();
        ASSERT_TRUE(renderer->sessions()->microphoneCapturer());
    }
    void TearDown() override {
        ActionsFixture::TearDown();
        RecordingNotices::shared()->clear();
        clock.settle();
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::PermissionAuthority::setCurrent(nullptr);
    }

    static RecordingNotices::Notice notice() { return RecordingNotices::shared()->current.get(); }

    // Turns the virtual clock until `done` holds; capture sessions tell of their streams on threads of their own,
    // so this waits in real time as well: false after a minute, far above the usual.
    bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    void stopAndWait() {
        delegate->stopRecording();
        ASSERT_TRUE(waitUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));
    }

    platform::CurrentValueSubject<recording_test::NoScenes> noScenes{recording_test::NoScenes{}};
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend = FakeCaptureBackend::create(registry, clock.scheduler());
    bool serverGone = false;
    // The program's own channel, which it writes by default.
    testing_support::ChannelLogCapture appLog{{{&AppLogging::app, &AppLogging::setApp}}};
};

// A microphone whose stream brings nothing while its server says it runs: told beside the record button at once
// (no alert over the show), the recording goes on, the return is told and goes after a few seconds, and a loss
// still there at the stop goes with the recording.
TEST_F(RecordingNoticeTest, ASilentMicrophoneIsToldBesideTheRecordButtonAndTheRecordingGoesOn) {
    RecordButton button(/*forToolbar*/ true, delegate->recordingController());
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    clock.advance(500ms);
    EXPECT_TRUE(notice().text.isEmpty());
    EXPECT_TRUE(button.noticeLabel()->isHidden());

    backend->interrupt("mic", true);
    ASSERT_TRUE(eventually([] { return !notice().text.isEmpty(); })) << "the loss was not told";
    EXPECT_EQ(notice().text, kLost);
    EXPECT_EQ(notice().kind, RecordingNotices::Kind::lasting);
    EXPECT_FALSE(button.noticeLabel()->isHidden());
    EXPECT_EQ(button.noticeLabel()->text(), kLost);
    EXPECT_EQ(log.count("No sound from the microphone Desk Mic during the recording: it goes on without it"), 1);
    EXPECT_EQ(appLog.count("Told during the recording: " + kLost.toStdString()), 1) << "a warning in the program's log";
    EXPECT_EQ(appLog.lines().back().level, spdlog::level::warn);
    clock.advance(2s);
    EXPECT_TRUE(delegate->canStopRecording()) << "the recording goes on";
    EXPECT_EQ(notice().text, kLost) << "a loss stays told while it lasts";

    backend->interrupt("mic", false);
    ASSERT_TRUE(eventually([] { return notice().text == kBack; })) << "the return was not told";
    EXPECT_EQ(notice().kind, RecordingNotices::Kind::passing);
    EXPECT_EQ(button.noticeLabel()->text(), kBack);
    clock.advance(RecordingNotices::kPassingShown + 100ms);
    EXPECT_TRUE(notice().text.isEmpty()) << "the return is told for a while only";
    clock.advance(RecordingNotices::kFade + 100ms);
    EXPECT_TRUE(button.noticeLabel()->isHidden());

    backend->interrupt("mic", true);
    ASSERT_TRUE(eventually([] { return notice().text == kLost; }));
    stopAndWait();
    EXPECT_TRUE(notice().text.isEmpty()) << "the notice goes with the recording";
    EXPECT_TRUE(button.noticeLabel()->isHidden());
    EXPECT_EQ(alerts->shownCount(), 0u) << "no alert during or after the recording";
    // The movie has the microphone's track: the recording went on through the loss.
    const auto movie = platform::testing::probeMovie(AppDelegate::recordingsFolder() + QStringLiteral("/Recording.mov"));
    EXPECT_EQ(movie.tracks.size(), 2u);
    EXPECT_GT(movie.duration, 3.0);
}

// A microphone unplugged, or the audio server gone, while recording: told the same way, and its return too.
TEST_F(RecordingNoticeTest, AnUnpluggedMicrophoneOrAGoneServerIsToldTheSameWay) {
    struct Case {
        const char* name;
        bool serverGoes;
        QString told;
    };
    const Case cases[] = {
        {"unplugged", false, kLost},
        {"server gone", true, kServerGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->startRecording();
        ASSERT_TRUE(delegate->canStopRecording());
        clock.advance(300ms);

        serverGone = c.serverGoes;
        registry->remove("mic");
        ASSERT_TRUE(eventually([&] { return notice().text == c.told; })) << notice().text.toStdString();
        EXPECT_TRUE(delegate->canStopRecording());

        serverGone = false;
        registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Desk Mic"));
        ASSERT_TRUE(eventually([] { return notice().text == kBack; })) << notice().text.toStdString();
        stopAndWait();
        EXPECT_TRUE(notice().text.isEmpty());
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// A microphone the system mutes, before the start or during the recording: told beside the record button while it
// is muted, and its return once unmuted; the recording goes on, its movie with the microphone's track.
TEST_F(RecordingNoticeTest, AMicrophoneMutedInTheSystemIsToldUntilItIsUnmuted) {
    for (const bool mutedBeforeTheStart : {true, false}) {
        SCOPED_TRACE(mutedBeforeTheStart ? "before the start" : "during the recording");
        if (mutedBeforeTheStart) {
            backend->mute("mic", true);
            ASSERT_TRUE(eventually([&] { return renderer->sessions()->microphoneCapturer()->deviceMuted(); }));
        }
        delegate->startRecording();
        ASSERT_TRUE(delegate->canStopRecording());
        clock.advance(300ms);
        if (!mutedBeforeTheStart) {
            EXPECT_TRUE(notice().text.isEmpty());
            backend->mute("mic", true);
        }
        ASSERT_TRUE(eventually([] { return notice().text == kMuted; })) << notice().text.toStdString();
        EXPECT_EQ(notice().kind, RecordingNotices::Kind::lasting);
        EXPECT_TRUE(notice().toolTip.contains(QStringLiteral("Unmute it"))) << notice().toolTip.toStdString();
        clock.advance(1s);
        EXPECT_EQ(notice().text, kMuted) << "told while it lasts";
        EXPECT_TRUE(delegate->canStopRecording());

        backend->mute("mic", false);
        ASSERT_TRUE(eventually([] { return notice().text == kBack; })) << notice().text.toStdString();
        stopAndWait();
        EXPECT_TRUE(notice().text.isEmpty());
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// A recording started while the chosen microphone has no device: told at the start, that no audio server runs or
// that it is not connected; its movie has the microphone's track all the same, and once the device comes (as the
// selected microphone's finder gives it to the state), its sound is told back.
TEST_F(RecordingNoticeTest, ARecordingWithoutItsMicrophonesDeviceSaysWhyAtTheStart) {
    struct Case {
        const char* name;
        bool noServer;
        QString told;
    };
    const Case cases[] = {
        {"no audio server", true, kNoServer},
        {"not plugged in", false, kNotConnected},
    };
    const QString folder = AppDelegate::recordingsFolder();
    int movies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry->remove("mic");
        serverGone = c.noServer;
        delegate->recordingSlice->dispatch(SelectMicrophone{QStringLiteral("mic")},
                                           QStringLiteral("Select Microphone"));
        clock.settle();
        ASSERT_FALSE(renderer->sessions()->microphoneCapturer());
        delegate->startRecording();
        ASSERT_TRUE(delegate->canStopRecording());
        clock.settle();
        EXPECT_EQ(notice().text, c.told);
        EXPECT_EQ(notice().kind, RecordingNotices::Kind::lasting);
        ASSERT_TRUE(renderer->writer());
        EXPECT_TRUE(renderer->writer()->hasMicrophoneTrack()) << "the movie has no microphone track";
        clock.advance(500ms);

        serverGone = false;
        const auto device = registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Desk Mic"));
        delegate->recordingSlice->dispatch(MicrophoneArrived{device});
        ASSERT_TRUE(eventually([] { return notice().text == kBack; })) << notice().text.toStdString();
        clock.advance(500ms);
        stopAndWait();
        ++movies;
        const QString path = folder + (movies == 1 ? QStringLiteral("/Recording.mov")
                                                   : QStringLiteral("/Recording %1.mov").arg(movies));
        EXPECT_EQ(platform::testing::probeMovie(path).tracks.size(), 2u) << path.toStdString();
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// Nothing is told while no recording runs, nor during one without a microphone.
TEST_F(RecordingNoticeTest, NothingIsToldWhileIdleOrWithoutAMicrophone) {
    RecordButton button(/*forToolbar*/ true, delegate->recordingController());
    const auto capturer = renderer->sessions()->microphoneCapturer();
    backend->interrupt("mic", true);
    ASSERT_TRUE(eventually([&] { return capturer->deviceLost(); }));
    registry->remove("mic");
    clock.advance(1s);
    EXPECT_TRUE(notice().text.isEmpty()) << "told while idle";
    EXPECT_TRUE(button.noticeLabel()->isHidden());

    delegate->recordingSlice->dispatch(SelectMicrophone{std::nullopt}, QStringLiteral("Select Microphone"));
    clock.settle();
    ASSERT_FALSE(renderer->sessions()->microphoneCapturer());
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Desk Mic"));
    clock.advance(500ms);
    registry->remove("mic");
    clock.advance(500ms);
    EXPECT_TRUE(notice().text.isEmpty()) << "told with no microphone chosen";
    stopAndWait();
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// A microphone's name is the device's own text (a headset names itself): whatever it holds, the notice stays one
// line, in order around the name, shortened when long without a broken character; its tooltip too, with the name in
// full unless it would not fit on a screen.
TEST_F(RecordingNoticeTest, ANoticeStaysOneOrderlyLineWhateverTheMicrophonesName) {
    struct Case {
        const char* name;
        QString microphone;
        QString kept; // what of the name the notice shows
    };
    const QString huge = QString(5000, u'A') + u'\n' + QString(5000, u'B');
    QString mics;
    for (int i = 0; i < 20; ++i)
        mics += QString::fromUcs4(U"\U0001F399");
    const Case cases[] = {
        {"line breaks", QStringLiteral("Desk\nMic\r\n\tTwo"), QStringLiteral("Desk Mic Two")},
        {"line and paragraph separators", QStringLiteral("Desk\u2028Mic\u2029"), QStringLiteral("Desk Mic")},
        {"a right-to-left override", QStringLiteral("\u202EDesk Mic"), QStringLiteral("Desk Mic")},
        {"an isolate ended early and an override", QStringLiteral("Desk Mic\u2069\u202E"), QStringLiteral("Desk Mic")},
        {"right-to-left script", QStringLiteral("מיקרופון 2"), QStringLiteral("מיקרופון 2")},
        {"huge, with a line break", huge, QStringLiteral("AAAA")},
        {"characters beyond the first plane", mics, mics.left(8)},
    };
    RecordingNoticeLabel label;
    delegate->microphoneReported({MicrophoneReport::Kind::soundLost, QStringLiteral("Desk Mic")});
    clock.settle();
    const int oneLine = label.sizeHint().height();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->microphoneReported({MicrophoneReport::Kind::soundLost, c.microphone});
        clock.settle();
        const RecordingNotices::Notice told = notice();
        EXPECT_TRUE(oneWholeLine(told.text)) << told.text.toStdString();
        EXPECT_TRUE(told.text.contains(c.kept)) << told.text.toStdString();
        EXPECT_LE(told.text.size(), 120) << "long names are shortened";
        EXPECT_TRUE(readsOnAfter(told.text, QStringLiteral("No sound from the microphone “"),
                                 QStringLiteral("”: the recording goes on without it."), label.font()))
            << told.text.toStdString();
        EXPECT_TRUE(oneWholeLine(told.toolTip)) << told.toolTip.toStdString();
        EXPECT_LE(told.toolTip.size(), 400) << "a tooltip as wide as the screen at most";
        EXPECT_TRUE(readsOnAfter(told.toolTip, QStringLiteral("No sound comes from the microphone “"),
                                 QStringLiteral("”. The recording goes on without"), label.font()))
            << told.toolTip.toStdString();
        EXPECT_EQ(label.sizeHint().height(), oneLine) << "one line high";
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// Frames the movie did not get (here, a frame handed to the recording ahead of the output's, as a render thread
// that fell behind and caught up leaves them): told beside the record button with the count so far while the
// recording goes on, logged at the stop, and gone with the recording.
TEST_F(RecordingNoticeTest, FramesTheMovieMissedAreToldBesideTheRecordButtonAndLoggedAtTheStop) {
    RecordButton button(/*forToolbar*/ true, delegate->recordingController());
    delegate->startRecording();
    ASSERT_TRUE(delegate->canStopRecording());
    clock.advance(500ms);
    // The output's newest frame, shown again or not (the preview on the main thread hears only new pictures).
    const platform::VideoFrame last = renderer->treeRenderer()->previewFrameTexture();
    ASSERT_FALSE(last.isNull()) << "no frame was rendered";
    EXPECT_TRUE(button.noticeLabel()->isHidden());

    // Five frame lengths past the output's last frame seen (the preview's subscribers may hear of a frame a tick
    // after the movie got it): three or four slots without a frame. The output's next frames, until they pass this
    // one, are not after it.
    const platform::MediaTime length = platform::MediaTime::make(1, 30);
    platform::MediaTime ahead = last.presentationTime();
    for (int i = 0; i < 5; ++i)
        ahead = ahead + length;
    renderer->recorder()->saveVideoSampleBufferToWriter(
        platform::testing::solidFrame(320, 180, platform::testing::Bgra{0, 0, 0}, ahead, length));
    ASSERT_TRUE(eventually([] { return !notice().text.isEmpty(); }));
    const QString told = notice().text;
    const QString missed = told.section(u' ', 0, 0);
    EXPECT_TRUE(missed == QStringLiteral("3") || missed == QStringLiteral("4")) << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(" frames missed: the movie skips there."))) << told.toStdString();
    EXPECT_EQ(notice().kind, RecordingNotices::Kind::lasting);
    EXPECT_FALSE(button.noticeLabel()->isHidden());
    EXPECT_EQ(button.noticeLabel()->text(), told);
    EXPECT_EQ(appLog.count("Told during the recording: " + told.toStdString()), 1);
    EXPECT_TRUE(delegate->canStopRecording()) << "the recording goes on";

    // No more are lost: nothing more is told, and the stop logs what was.
    clock.advance(500ms);
    EXPECT_EQ(notice().text, told);
    stopAndWait();
    EXPECT_TRUE(notice().text.isEmpty());
    EXPECT_TRUE(button.noticeLabel()->isHidden());
    const std::string stopLine = missed.toStdString() + " of ";
    // In the program's own log, which is on by default.
    const auto lines = appLog.texts();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.rfind(stopLine, 0) == 0 && line.find(" frames missed") != std::string::npos;
                            }),
              1);
}

} // namespace
} // namespace actions_tests
