// Application audio end to end on a private server, PulseAudio and PipeWire each, with the capture sink from the
// build's snippet: another program's tone to the default output, the real switcher switched on by the delegate, a
// real recording, the movie's app-audio track decoded. The track carries the tone at the level it was played
// whatever the output's volume and mute; what the real output gives out follows them.
#include "testing/AppAudioLevelRig.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::AudioServerProgram;

class AppAudioLevel : public ::testing::TestWithParam<AudioServerProgram> {};

TEST_P(AppAudioLevel, TheMovieGetsTheToneAtItsLevelAndTheSpeakersFollowTheOutputVolume) {
    const AudioServerProgram program = GetParam();
    if (!testing_support::audioServerProgramInstalled(program))
        GTEST_SKIP() << "no " << testing_support::audioServerProgramName(program).toStdString();
    const QString snippet = QStringLiteral(MBW_SNIPPET_BUILD_FOLDER "/") +
                            (program == AudioServerProgram::pipeWire ? "mbw-audio-capture.conf" : "mbw-audio-capture.pa");
    testing_support::PrivatePulseServer server({"private_real"}, {}, program, {snippet});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    app_audio_rig::Rig rig(server.address(), QStringLiteral("private_real"));
    const std::string failure = rig.setUp();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(rig.serverKind(), program == AudioServerProgram::pipeWire ? platform::AudioServerKind::pipeWire
                                                                        : platform::AudioServerKind::pulseAudio);

    struct Case {
        int percent;
        bool muted;
    };
    for (const Case c : {Case{50, false}, Case{10, false}, Case{100, true}}) {
        SCOPED_TRACE(::testing::Message() << c.percent << "% muted " << c.muted);
        std::string why;
        const auto row = rig.measure(c.percent, c.muted, std::chrono::milliseconds(1500), &why);
        ASSERT_TRUE(row) << why;
        // Within 1 dB of the tone.
        EXPECT_NEAR(20 * std::log10(row->recordedPeak / row->sourcePeak), 0.0, 1.0) << row->recordedPeak;
        // What reaches the speakers is checked on PipeWire here; on this private PulseAudio server the real sink's
        // monitor records nothing yet (AppAudioLevelBench measures it on the test services' server).
        if (program == AudioServerProgram::pipeWire) {
            const double heard = c.muted ? 0.0 : row->sourcePeak * std::pow(c.percent / 100.0, 3.0);
            EXPECT_NEAR(row->heardPeak, heard, 0.005 + heard * 0.1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, AppAudioLevel,
                         ::testing::Values(AudioServerProgram::pulseAudio, AudioServerProgram::pipeWire),
                         [](const auto& info) {
                             return info.param == AudioServerProgram::pipeWire ? std::string("PipeWire")
                                                                               : std::string("PulseAudio");
                         });

} // namespace
