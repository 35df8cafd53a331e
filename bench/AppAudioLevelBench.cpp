// Application audio's level, end to end on the test services' audio server: another program plays a 440 Hz tone at
// peak 0.5 to the default output, the application delegate switches app audio on, 3 s are recorded, and the movie's
// app-audio track is decoded; the real output's monitor gives what the user hears. One row per output volume (100 %,
// 50 %, 10 %, muted), printed as one JSON object. The goal: the recorded peak within 1 dB of the source's in every
// row, the heard peak following the volume and 0 when muted.
//   AUDIO_SERVER=pipewire scripts/test-services build/bench/bench/AppAudioLevelBench --server pipewire
//   scripts/test-services build/bench/bench/AppAudioLevelBench --server pulse
// Fails when the server it finds is not the one named.
#include "testing/AppAudioLevelRig.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"

#include "Platform/Foundation/RunProgram.h"

#include <QApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace {

std::optional<QString> pactl(const QString& server, const QStringList& arguments) {
    const auto result = platform::runProgram("pactl", QStringList{"--server=" + server} + arguments,
                                             std::chrono::seconds(10));
    if (result.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(result.standardOutput).trimmed();
}

int fail(const std::string& why) {
    std::fprintf(stderr, "AppAudioLevelBench: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QString wanted;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--server")
            wanted = QString::fromUtf8(argv[i + 1]);
    if (wanted != "pulse" && wanted != "pipewire")
        return fail("usage: AppAudioLevelBench --server pulse|pipewire");
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    if (server.isEmpty())
        return fail("no PULSE_SERVER: run it under scripts/test-services");
    const auto realSink = pactl(server, {"get-default-sink"});
    if (!realSink || realSink->isEmpty())
        return fail("the server has no default output");

    // The capture sink, as the installer puts it into a running server.
    const auto module = pactl(server, {"load-module", QString::fromLatin1(mbw::kCaptureSinkModule),
                                       QString::fromStdString(mbw::captureSinkModuleArguments())});
    if (!module)
        return fail("the capture sink could not be loaded");
    int status = 0;
    {
        app_audio_rig::Rig rig(server, *realSink);
        const std::string failure = rig.setUp();
        const auto kind = rig.serverKind();
        const QString found = kind == platform::AudioServerKind::pipeWire     ? "pipewire"
                              : kind == platform::AudioServerKind::pulseAudio ? "pulse"
                                                                              : "unknown";
        if (!failure.empty()) {
            status = fail(failure);
        } else if (found != wanted) {
            status = fail("the server is " + found.toStdString() + ", not " + wanted.toStdString());
        } else {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            struct Case {
                int percent;
                bool muted;
            };
            for (const Case c : {Case{100, false}, Case{50, false}, Case{10, false}, Case{100, true}}) {
                std::string why;
                const auto row = rig.measure(c.percent, c.muted, std::chrono::seconds(3), &why);
                if (!row) {
                    status = fail(why);
                    break;
                }
                rows.push_back({{"server", row->server},
                                {"output_volume", row->outputVolume},
                                {"muted", row->muted},
                                {"source_peak", row->sourcePeak},
                                {"recorded_peak", row->recordedPeak},
                                {"heard_peak", row->heardPeak}});
            }
            if (status == 0)
                std::cout << nlohmann::ordered_json{{"rows", rows}}.dump() << std::endl;
        }
    }
    pactl(server, {"unload-module", *module});
    return status;
}
