// The playthrough engine on a private audio server laid out as while application audio is captured: the capture
// sink is the default output and a tone plays into it; a second null sink stands for the real output device.
#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/PulseMicrophone.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

using mbw::MBWAVAudioPlaythroughImpl;
using mbw::MBWError;
using mbw::stash::AudioDevice;
using platform::DispatchQueue;
using testing_support::pactl;
using testing_support::PrivatePulseServer;

namespace {

// Serves both as the sink's name on the server and as its device UID, so the tests pass it to
// pactl and to deviceForCoreAudioUID alike. The capture sink has a separate constant for each.
const QString kRealSink = QStringLiteral("private_real");
const QString kCaptureUID = QString::fromLatin1(mbw::kCaptureSinkUID);
const QString kCaptureSink = QString::fromLatin1(mbw::kCaptureSinkName);

// Runs the main queue until `done` holds; at most 15 s (the server answers on its own time).
bool waitUntil(const std::function<bool()>& done) {
    // 1500 sleeps of 10 ms make the 15 s; time spent in the main queue or in `done` itself, such
    // as a pactl call, comes on top.
    for (int attempt = 0; attempt < 1500; ++attempt) {
        // Drained before the check, so that `done` sees the effect of what other threads posted to
        // the main queue; nothing else runs that queue while a test waits.
        DispatchQueue::drainMain();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, whose result the loop no longer checks.
    return done();
}

// One call of the tap. The buffer stays optional, as the tap receives it, so a test must check it
// before reading samples.
struct TapRecord {
    QString uid;
    std::optional<platform::AudioBuffer> buffer;
    bool onSampleQueue = false;
};

// Everything a tap saw, from the sample queue.
class TapRecorder {
public:
    // The returned tap holds a bare pointer to this recorder, which must therefore outlive the
    // last call; the queue is kept alive by the tap itself.
    MBWAVAudioPlaythroughImpl::AudioTap tap(std::shared_ptr<DispatchQueue> queue) {
        return [this, queue](const QString& uid, const std::optional<platform::AudioBuffer>& buffer) {
            std::lock_guard lock(mutex_);
            // Whether the queue is current has to be asked here, within the call: the test thread
            // that reads the records later could not tell.
            records_.push_back({uid, buffer, queue->isCurrent()});
        };
    }
    // Returns a copy, so a test can walk the records without holding the lock while the tap goes
    // on appending.
    std::vector<TapRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TapRecord> records_;
};

// The largest absolute sample over all channels: samples -0.3 and 0.2 give 0.3. An empty buffer
// gives 0, the same as silence.
float peakOf(const platform::AudioBuffer& buffer) {
    float peak = 0.0f;
    for (const float s : buffer.toFloat())
        peak = std::max(peak, std::abs(s));
    return peak;
}

// Gives each test its own server, the two sinks as devices, a tone in the capture sink and an
// engine that has not been started. Sources, target and tap are left to the test, because several
// tests depend on what is set before the start.
class PlaythroughOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start()) << server_.log().toStdString();
        platform::PulseAudioHardware::Options options;
        options.server = server_.address().toStdString();
        options.reconnectInterval = std::chrono::milliseconds(100);
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        // The device lookups below need the server's sinks to be known already.
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(10)));
        // Replaces the hardware behind all AudioDevice lookups in the process, which is why
        // TearDown has to replace it again.
        AudioDevice::reinitialize(hardware);
        capture_ = AudioDevice::deviceForCoreAudioUID(kCaptureUID);
        real_ = AudioDevice::deviceForCoreAudioUID(kRealSink);
        ASSERT_TRUE(capture_ && real_);
        // What an application plays into the diverted default output.
        ASSERT_TRUE(pactl(server_.address(), {"load-module", "module-sine", "sink=" + kCaptureSink, "frequency=440"}));
        // Only the server is given; the start timeout keeps its default of 5 s.
        engine_ = std::make_unique<MBWAVAudioPlaythroughImpl>(MBWAVAudioPlaythroughImpl::Options{server_.address().toStdString()});
    }
    void TearDown() override {
        // Before the recorder goes: the engine's sample queue may still hold buffers for the tap.
        engine_.reset();
        // Puts a fake in place of the hardware connected to this test's server, so that later
        // lookups do not reach for a server that is gone.
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
    }

    int sinkInputsOn(const QString& sink) { return testing_support::sinkInputsOn(server_.address(), sink); }

    // The usual setup: one source, one target, then the start. Tests that need a tap or levels
    // from the first buffer set them before calling this. A failed assertion leaves only this
    // helper, not the calling test.
    void startFromCaptureToReal() {
        engine_->addSourceAudioDevice(capture_);
        engine_->setUserSpecifiedTargetAudioDevice(real_);
        MBWError error = MBWError::errorWithMessage(QString());
        ASSERT_TRUE(engine_->startPlaythrough(&error)) << error.localizedDescription().toStdString();
    }

    PrivatePulseServer server_{{QString::fromLatin1(mbw::kCaptureSinkName), kRealSink}};
    std::shared_ptr<AudioDevice> capture_;
    std::shared_ptr<AudioDevice> real_;
    TapRecorder recorder_;
    // Declared after the recorder, so that it would also be destroyed first if left to the
    // members' own order.
    std::unique_ptr<MBWAVAudioPlaythroughImpl> engine_;
};

TEST_F(PlaythroughOnServer, CarriesTheToneToTheRealOutput) {
    // Listen where the real output's sound goes: its monitor.
    platform::CaptureDeviceDescription description;
    // PulseAudio names a sink's monitor source after the sink, with ".monitor" appended.
    description.uniqueID = "pulse:" + kRealSink + ".monitor";
    description.path = kRealSink + ".monitor";
    auto input = std::make_shared<platform::PulseCaptureInput>(platform::CaptureDevice::make(description),
                                                               server_.address().toStdString());
    // The lock and the peak are declared before the stream whose callback uses them, so they are
    // destroyed after it.
    std::mutex mutex;
    float loudest = 0.0f;
    platform::CaptureStreamSink sink;
    sink.sample = [&](platform::CaptureSample sample) {
        // A capture sample can hold other kinds of content; those are passed over.
        if (const auto* buffer = std::get_if<platform::AudioBuffer>(&sample)) {
            const float peak = peakOf(*buffer);
            std::lock_guard lock(mutex);
            loudest = std::max(loudest, peak);
        }
    };
    platform::CaptureError captureError;
    // Listening begins before the playthrough, so the first sound to arrive can only raise a peak
    // that started at 0.
    auto listening = input->startStream(sink, &captureError);
    ASSERT_TRUE(listening) << captureError.message.toStdString();

    startFromCaptureToReal();
    EXPECT_TRUE(engine_->isPlaythroughRunning());
    EXPECT_EQ(sinkInputsOn(kRealSink), 1);
    EXPECT_TRUE(waitUntil([&] {
        // Locked for each check only, so the callback can update the peak between two polls.
        std::lock_guard lock(mutex);
        return loudest > 0.05f;
    })) << "the real output stayed silent";
    EXPECT_GT(engine_->statistics().playedFrames, 0);

    engine_->stopPlaythrough();
    listening->stop();
    EXPECT_FALSE(engine_->isPlaythroughRunning());
    // Read without waiting: the playback stream must be gone from the server by the time
    // stopPlaythrough returns.
    EXPECT_EQ(sinkInputsOn(kRealSink), 0);
}

TEST_F(PlaythroughOnServer, TapGetsEveryBufferInOrderOnTheSampleQueue) {
    // Set before the start, since a tap set on a running engine is not used until the next one.
    engine_->setAudioTap(recorder_.tap(engine_->sampleQueue()));
    startFromCaptureToReal();
    EXPECT_TRUE(engine_->haveAudioDataOutput());
    ASSERT_TRUE(waitUntil([&] { return recorder_.count() >= 30; }));
    // Stopped before the records are copied, so no further calls arrive and the copy is complete.
    engine_->stopPlaythrough();

    const auto records = recorder_.records();
    // Starts out invalid, which exempts the first buffer from the comparison below.
    platform::MediaTime previousEnd;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TapRecord& record = records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(record.uid, kCaptureUID);
        EXPECT_TRUE(record.onSampleQueue);
        ASSERT_TRUE(record.buffer);
        EXPECT_EQ(record.buffer->format().sampleRate, 48000);
        EXPECT_EQ(record.buffer->format().channelCount, 2);
        const platform::MediaTime time = record.buffer->presentationTime();
        ASSERT_TRUE(time.isValid());
        // Rising, and never overlapping the buffer before.
        if (previousEnd.isValid()) {
            // Gaps are allowed, overlaps are not: after a buffer of 480 frames at 1.00 s, which
            // lasts 0.01 s, the next may start at 1.01 s or later.
            EXPECT_GE(time, previousEnd);
        }
        previousEnd = time + record.buffer->duration();
    }
    float loudest = 0.0f;
    // Each buffer can be dereferenced here because the loop above has asserted that it is present.
    for (const auto& record : records)
        loudest = std::max(loudest, peakOf(*record.buffer));
    EXPECT_GT(loudest, 0.05f);
}

// Whoever stops the engine or clears its tap may at once drop what the tap feeds (the recording): no call of the
// old tap may follow, however many buffers a slow tap left waiting on the sample queue.
struct TapEndCase {
    const char* name;
    // Runs on the test thread while the tap is busy, and must not return until the old tap's last
    // call has finished.
    std::function<void(MBWAVAudioPlaythroughImpl&)> end;
};

class TapEnd : public ::testing::WithParamInterface<TapEndCase>, public PlaythroughOnServer {};

TEST_P(TapEnd, NoCallOfTheOldTapFollows) {
    std::atomic<bool> ended{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterEnd{0};
    engine_->setAudioTap([&](const QString&, const std::optional<platform::AudioBuffer>&) {
        calls.fetch_add(1);
        // A slow tap: buffers pile up behind it, and a call is nearly always under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Checked after the sleep, so that a call already under way counts too. If a call begins
        // at 0 ms and `end` returns at 10 ms without waiting, the call wakes at 30 ms and finds
        // the flag set.
        if (ended.load())
            callsAfterEnd.fetch_add(1);
    });
    startFromCaptureToReal();
    ASSERT_TRUE(waitUntil([&] { return calls.load() >= 3; }));
    GetParam().end(*engine_);
    ended.store(true);
    // Goes through the queue behind whatever is still waiting there, so a late call has been
    // counted before the check.
    engine_->sampleQueue()->sync([] {});
    EXPECT_EQ(callsAfterEnd.load(), 0);
}

// The case name becomes the end of the test's name, as in
// Playthrough/TapEnd.NoCallOfTheOldTapFollows/stop, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Playthrough, TapEnd,
                         ::testing::Values(TapEndCase{"stop", [](MBWAVAudioPlaythroughImpl& e) { e.stopPlaythrough(); }},
                                           TapEndCase{"clearTap", [](MBWAVAudioPlaythroughImpl& e) { e.setAudioTap(nullptr); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaythroughOnServer, NeitherTapNorLevelsMeansNoDataOutputAndTapWaitsForTheNextStart) {
    startFromCaptureToReal();
    EXPECT_FALSE(engine_->haveAudioDataOutput());
    engine_->setAudioTap(recorder_.tap(engine_->sampleQueue()));
    // 48000 / 5 is 9600 frames, or 0.2 s of sound: long enough for a tap in use to have been
    // called.
    ASSERT_TRUE(waitUntil([&] { return engine_->statistics().playedFrames > 48000 / 5; }));
    EXPECT_EQ(recorder_.count(), 0u);

    // Stopping keeps the sources, the target and the tap, so the second start needs nothing to be
    // set again.
    engine_->stopPlaythrough();
    MBWError error = MBWError::errorWithMessage(QString());
    ASSERT_TRUE(engine_->startPlaythrough(&error)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recorder_.count() > 0; }));
}

TEST_F(PlaythroughOnServer, LevelsFollowTheSourceWhileOn) {
    // NaN means that levels are not being calculated, as distinct from 0, which is a level.
    EXPECT_TRUE(std::isnan(engine_->inputLevelForDeviceID(kCaptureUID)));
    engine_->setCalculateInputLevels(true);
    startFromCaptureToReal();
    EXPECT_TRUE(engine_->haveAudioDataOutput());
    // A comparison with NaN is false, so this also waits while there is no level yet.
    EXPECT_TRUE(waitUntil([&] { return engine_->inputLevelForDeviceID(kCaptureUID) > 10.0f; }));
    EXPECT_LE(engine_->inputLevelForDeviceID(kCaptureUID), 100.0f);
    // With levels on, a UID that is not among the sources reads 0 rather than NaN.
    EXPECT_EQ(engine_->inputLevelForDeviceID("no such device"), 0.0f);

    // Levels off with no tap: the data output goes; the levels read NaN again.
    engine_->setCalculateInputLevels(false);
    EXPECT_FALSE(engine_->haveAudioDataOutput());
    EXPECT_TRUE(std::isnan(engine_->inputLevelForDeviceID(kCaptureUID)));
}

TEST_F(PlaythroughOnServer, TurningLevelsOffKeepsTheTapFed) {
    engine_->setAudioTap(recorder_.tap(engine_->sampleQueue()));
    engine_->setCalculateInputLevels(true);
    startFromCaptureToReal();
    // Tap and levels share the data output, so turning one user off must not take it from the
    // other.
    engine_->setCalculateInputLevels(false);
    EXPECT_TRUE(engine_->haveAudioDataOutput());
    // Counted after the switch, so that the buffers before it do not satisfy the wait.
    const std::size_t before = recorder_.count();
    EXPECT_TRUE(waitUntil([&] { return recorder_.count() > before + 10; }));
}

TEST_F(PlaythroughOnServer, TheLevelMonitorMetersTheRecordStreams) {
    // Local to the test, so it is gone before TearDown destroys the engine it borrows.
    mbw::MBWAVFAudioLevelsMonitorImpl monitor(platform::DispatchQueue::makeSerial("levels"));
    // The engine belongs to the fixture; the monitor only borrows it.
    monitor.setLevelSources({std::shared_ptr<mbw::LevelSource>(engine_.get(), [](mbw::LevelSource*) {})});
    std::mutex mutex;
    std::vector<std::shared_ptr<AudioDevice>> heard;
    monitor.addListener("test", [&](const std::vector<std::shared_ptr<AudioDevice>>& devices) {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), devices.begin(), devices.end());
    });
    // Meters exist only while the playthrough runs, so a stopped engine offers none, here and
    // again after the stop.
    EXPECT_TRUE(engine_->meteredInputs().empty());
    startFromCaptureToReal();
    const auto channels = capture_->recordChannels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_TRUE(waitUntil([&] {
        // The test asks for each update itself, once per poll.
        monitor.updateLevels();
        // Takes the level from one channel and the peak from the other, so both channels and both
        // values have to be fed.
        return channels[0]->level() > 10.0f && channels[1]->peak() > 10.0f;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(heard.empty());
        // The listener must be given the very device object that was added as the source, not
        // another one with the same UID.
        EXPECT_EQ(heard.front(), capture_);
    }
    engine_->stopPlaythrough();
    EXPECT_TRUE(engine_->meteredInputs().empty());
}

TEST_F(PlaythroughOnServer, AVanishedTargetEndsThePlaybackWithoutMovingIt) {
    // On success pactl prints the new module's index, which is needed below to unload this one
    // sink.
    const auto module = pactl(server_.address(), {"load-module", "module-null-sink", "sink_name=private_gone"});
    ASSERT_TRUE(module);
    std::shared_ptr<AudioDevice> gone;
    // The new sink becomes a device only once the hardware has heard of it from the server, hence
    // the repeated lookup, which also stores the result.
    ASSERT_TRUE(waitUntil([&] { return bool(gone = AudioDevice::deviceForCoreAudioUID("private_gone")); }));
    engine_->setAudioTap(recorder_.tap(engine_->sampleQueue()));
    engine_->addSourceAudioDevice(capture_);
    engine_->setUserSpecifiedTargetAudioDevice(gone);
    MBWError error = MBWError::errorWithMessage(QString());
    ASSERT_TRUE(engine_->startPlaythrough(&error)) << error.localizedDescription().toStdString();
    ASSERT_EQ(sinkInputsOn("private_gone"), 1);
    // Taken before the target goes, as the number to compare with: one more stream here afterwards
    // would be the moved playback.
    const int onCaptureSink = sinkInputsOn(kCaptureSink); // the tone alone

    ASSERT_TRUE(pactl(server_.address(), {"unload-module", module->trimmed()}));
    ASSERT_TRUE(waitUntil([&] { return engine_->statistics().endedPlaybackStreams == 1; }));
    // Moved, it would now play into the default output: the capture sink, whose monitor it records.
    EXPECT_EQ(sinkInputsOn(kCaptureSink), onCaptureSink);
    EXPECT_EQ(sinkInputsOn(kRealSink), 0);
    // The recording side carries on.
    const std::size_t before = recorder_.count();
    EXPECT_TRUE(waitUntil([&] { return recorder_.count() > before + 10; }));
    // Running means started and not stopped; it stays true although this source no longer has a
    // playback stream.
    EXPECT_TRUE(engine_->isPlaythroughRunning());
}

TEST_F(PlaythroughOnServer, WhatTheTargetCannotTakeIsDroppedAndCounted) {
    startFromCaptureToReal();
    ASSERT_TRUE(waitUntil([&] { return engine_->statistics().playedFrames > 0; }));
    // Some frames may already have been dropped around the start, so only the increase is judged.
    const auto dropped = engine_->statistics().droppedFrames;
    // A suspended output takes nothing: its stream fills up and the record side must not wait for it.
    ASSERT_TRUE(pactl(server_.address(), {"suspend-sink", kRealSink, "1"}));
    // 48000 / 10 is 4800 frames, or 0.1 s. Drops begin once the stream's buffer is full, and their
    // growth shows that recording goes on meanwhile.
    EXPECT_TRUE(waitUntil([&] { return engine_->statistics().droppedFrames > dropped + 48000 / 10; }));
    ASSERT_TRUE(pactl(server_.address(), {"suspend-sink", kRealSink, "0"}));
    const auto played = engine_->statistics().playedFrames;
    // The same stream must take frames again once the output resumes, without a restart or a new
    // target.
    EXPECT_TRUE(waitUntil([&] { return engine_->statistics().playedFrames > played + 48000 / 10; }));
}

TEST_F(PlaythroughOnServer, ANewTargetWhileRunningTakesThePlayback) {
    startFromCaptureToReal();
    const auto module = pactl(server_.address(), {"load-module", "module-null-sink", "sink_name=private_other"});
    ASSERT_TRUE(module);
    std::shared_ptr<AudioDevice> other;
    ASSERT_TRUE(waitUntil([&] { return bool(other = AudioDevice::deviceForCoreAudioUID("private_other")); }));
    engine_->setUserSpecifiedTargetAudioDevice(other);
    // No waiting here either: when the setter returns, the old target's stream has ended and the
    // new target's exists.
    EXPECT_EQ(sinkInputsOn(kRealSink), 0);
    EXPECT_EQ(sinkInputsOn("private_other"), 1);
    EXPECT_EQ(engine_->userSpecifiedTargetAudioDevice(), other);
}

TEST_F(PlaythroughOnServer, VolumeIsThePlaybackStreamsWhileRunning) {
    EXPECT_EQ(engine_->volume(), 0.0);
    engine_->setVolume(0.3); // stopped: nothing to set
    startFromCaptureToReal();
    // Each start begins at full volume; the 0.3 set while stopped has not been remembered.
    EXPECT_EQ(engine_->volume(), 1.0);
    engine_->setVolume(0.5);
    EXPECT_EQ(engine_->volume(), 0.5);
    // The server shows the stream's volume in percent of the cubic scale: linear 0.5 is 79%.
    EXPECT_TRUE(waitUntil([&] {
        const auto text = pactl(server_.address(), {"list", "sink-inputs"});
        // The cube root of 0.5 is about 0.794, hence 79%. The leading space keeps a number such as
        // 179% from matching.
        return text && text->contains("Playthrough") && text->contains(QRegularExpression(" 79% "));
    }));
}

// The flags say which steps are taken before the refused start. Each case meets every condition
// but one, so only one reason can apply.
struct RefusalCase {
    const char* name;
    bool addSource;
    bool setTarget;
    // Adds the real device as a source as well; it is a conflict only together with `setTarget`.
    bool targetIsSource;
    bool startFirst;
    QString expected; // %1: the real device's name
};

class StartRefusal : public PlaythroughOnServer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusal, AnswersNoWithTheReason) {
    const RefusalCase& c = GetParam();
    if (c.addSource)
        engine_->addSourceAudioDevice(capture_);
    if (c.targetIsSource)
        engine_->addSourceAudioDevice(real_);
    if (c.setTarget)
        engine_->setUserSpecifiedTargetAudioDevice(real_);
    if (c.startFirst) {
        // This first start has to succeed, and it also shows that a null error is accepted on
        // success.
        ASSERT_TRUE(engine_->startPlaythrough(nullptr));
    }
    // 1 if a playthrough is already running, otherwise 0; the refused starts must not change it.
    const int playing = sinkInputsOn(kRealSink);

    MBWError error = MBWError::errorWithMessage(QString());
    EXPECT_FALSE(engine_->startPlaythrough(&error));
    // Only one message has a place for the name, and QString::arg prints a warning when there is
    // none to fill.
    const QString expected = c.expected.contains("%1") ? c.expected.arg(real_->deviceName()) : c.expected;
    EXPECT_EQ(error.localizedDescription(), expected);
    EXPECT_EQ(error.domain(), "MBW");
    // A refusal must also cope with a caller that does not want the reason.
    EXPECT_FALSE(engine_->startPlaythrough(nullptr));
    // Nothing was made for the refused start, and a running playthrough is left as it was.
    EXPECT_EQ(sinkInputsOn(kRealSink), playing);
    EXPECT_EQ(engine_->isPlaythroughRunning(), c.startFirst);
    // In three of the cases nothing was started, so this also covers stopping an idle engine.
    engine_->stopPlaythrough();
    EXPECT_EQ(sinkInputsOn(kRealSink), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Playthrough, StartRefusal,
    ::testing::Values(
        RefusalCase{"noSources", false, true, false, false,
                    "No source devices for playthrough - that's an error as playthrough would be silent!"},
        RefusalCase{"noTarget", true, false, false, false,
                    "No target preview device specified for playthrough - that's an error as playthrough would be "
                    "silent!"},
        RefusalCase{"targetAmongSources", true, true, true, false,
                    "Cannot preview to and output audio to the same audio device (%1)"},
        RefusalCase{"alreadyRunning", true, true, false, true, "Playthrough is already running"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaythroughOnServer, SourcesAreKeptOnceAndWithoutReconfiguringWhenAsked) {
    engine_->addSourceAudioDevice(capture_, false);
    engine_->addSourceAudioDevice(capture_, false);
    engine_->setUserSpecifiedTargetAudioDevice(real_);
    // Asks whether the device is among the sources, which holds before any start; being the target
    // does not count.
    EXPECT_TRUE(engine_->isPreviewingDevice(capture_));
    EXPECT_FALSE(engine_->isPreviewingDevice(real_));
    ASSERT_TRUE(engine_->startPlaythrough(nullptr));
    // Each source gets a playback stream of its own, so a single stream shows that the second add
    // was ignored.
    EXPECT_EQ(sinkInputsOn(kRealSink), 1);

    // A second source added without reconfiguring plays only after a reconfiguration.
    auto microphone = AudioDevice::deviceForCoreAudioUID("private_sine");
    ASSERT_TRUE(microphone);
    engine_->addSourceAudioDevice(microphone, false);
    EXPECT_EQ(sinkInputsOn(kRealSink), 1);
    ASSERT_TRUE(engine_->reconfigureSessionInputs(nullptr));
    // Capture sink and microphone now play through separate streams into the same target.
    EXPECT_EQ(sinkInputsOn(kRealSink), 2);

    // Unlike the adds above, removing a device takes effect on the running streams at once.
    engine_->removeAudioDevice(microphone);
    EXPECT_EQ(sinkInputsOn(kRealSink), 1);
    engine_->removeAllAudioDevices();
    EXPECT_FALSE(engine_->isPreviewingDevice(capture_));
    EXPECT_EQ(sinkInputsOn(kRealSink), 0);
}

} // namespace
