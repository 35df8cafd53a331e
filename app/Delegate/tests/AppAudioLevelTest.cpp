// Application audio end to end on a private server, PulseAudio and PipeWire each, with the capture sink from the
// build's snippet: another program's tone to the default output, the real switcher switched on by the delegate, a
// real recording, the movie's app-audio track decoded. The track carries the tone at the level it was played
// whatever the output's volume and mute; what the real output gives out follows them, within 1 dB, silent when
// muted.
#include "testing/AppAudioLevelRig.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include <gtest/gtest.h>

namespace {

using testing_support::AudioServerProgram;

// How far `level` is from `reference`; minus infinity for silence.
double decibels(double level, double reference) { return 20 * std::log10(level / reference); }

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
    for (const Case c : {Case{100, false}, Case{50, false}, Case{10, false}, Case{100, true}}) {
        SCOPED_TRACE(::testing::Message() << c.percent << "% muted " << c.muted);
        std::string why;
        const auto row = rig.measure(c.percent, c.muted, std::chrono::milliseconds(1500), &why);
        ASSERT_TRUE(row) << why;
        EXPECT_NEAR(decibels(row->recordedLevel, row->sourcePeak), 0.0, 1.0)
            << row->recordedLevel << " (peak " << row->recordedPeak << "); the writer's " << row->appAudioCounts;
        // The speakers: both servers map a volume to gain as its cube.
        if (c.muted) {
            EXPECT_EQ(row->heardPeak, 0.0);
        } else {
            const double heard = row->sourcePeak * std::pow(c.percent / 100.0, 3.0);
            EXPECT_NEAR(decibels(row->heardPeak, heard), 0.0, 1.0) << row->heardPeak << " for " << heard;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, AppAudioLevel,
                         ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

} // namespace
