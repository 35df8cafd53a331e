/*
 * Captured audio buffers arrive on a serial queue and go into per-session meters, while a timer
 * tick on another source of work reads those meters, writes the levels to the device's channels
 * and calls the listeners. Sessions and level sources handed in from outside go through the same
 * tick. The lists, the listeners and the running flag share one recursive lock, which a tick holds
 * from start to end, so calls from other threads that need it wait for the tick. Sessions the
 * monitor owns stop when their last reference goes, and the code arranges for that to happen after
 * the lock is released.
 */
#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"

#include "Platform/Dispatch/Scheduler.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"
#include "MBWStash/Shims/Errors/StashErrors.h"

#include "Platform/Media/HostClock.h"

#include <QStringList>

namespace mbw {

using stash::OldLogCategory::kAVFAudio;

namespace {
constexpr platform::Duration kDebugInterval = std::chrono::seconds(1);
}

// A record-only session of the monitor's own and the meter its buffers feed.
struct MBWAVFAudioLevelsMonitorImpl::OwnSession {
    QString uid;
    // Shared with the sample handler, so a buffer still being handled has a live meter even if
    // this struct is already gone.
    std::shared_ptr<ChannelLevelMeter> meter = std::make_shared<ChannelLevelMeter>();
    std::shared_ptr<platform::CaptureSession> session;
    // The last holder to let go stops the session, which may be a tick's copy rather than the
    // list. The null check covers a struct given up before its session was made.
    ~OwnSession() {
        if (session)
            session->stopRunning();
    }
};

// The timer is only created here; it gets a schedule in start(). Sample handlers have their own
// serial queue, so they do not depend on the queue passed in for ticks.
MBWAVFAudioLevelsMonitorImpl::MBWAVFAudioLevelsMonitorImpl(std::shared_ptr<platform::DispatchQueue> queue)
    : levelsQueue_(platform::DispatchQueue::makeSerial("com.mossbrookware.levels")),
      timer_(platform::TimerSource::create(queue ? std::move(queue) : platform::DispatchQueue::global())),
      lastDebugLevelTime_(platform::Scheduler::defaultScheduler()->now()) {
    // cancel() in the destructor waits for a running tick, so the raw pointer never outlives the monitor.
    timer_->setEventHandler([this] { updateLevels(); });
}

MBWAVFAudioLevelsMonitorImpl::~MBWAVFAudioLevelsMonitorImpl() { timer_->cancel(); }

// New sessions are opened and started without the lock, so slow devices do not hold up a tick, and
// they replace the old ones only once the whole list has succeeded. If the second of two devices
// fails, the first one's new session stops as the local list unwinds. An empty list succeeds and
// leaves no own sessions.
void MBWAVFAudioLevelsMonitorImpl::monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) {
    std::vector<std::shared_ptr<OwnSession>> made;
    QStringList names;
    for (const auto& device : devices) {
        if (!device)
            continue;
        const QString name = device->deviceName().isEmpty() ? QStringLiteral("Unknown") : device->deviceName();
        // A device with nothing to capture from ends the call: what was made so far is dropped, the sessions
        // metered until now stay.
        if (!device->captureDeviceForAudioDevice())
            return;
        platform::CaptureError captureError;
        auto input = device->inputDeviceForAudioDevice(&captureError);
        if (!input) {
            MBWError error = MBWError::errorWithMessage(QString());
            stash::createError(&error, "Cannot open audio device %s for metering: %s", qPrintable(name),
                               qPrintable(captureError.message));
            throw error;
        }
        auto own = std::make_shared<OwnSession>();
        own->uid = device->deviceUID();
        own->session = platform::CaptureSession::create();
        auto output = platform::CaptureDataOutput::make(platform::CaptureDataOutput::Media::Audio);
        // The handler captures the meter alone. Capturing the whole OwnSession could make a cycle
        // through the session and its output, and then the destructor that stops the session would
        // not run.
        output->setSampleHandler(
            [meter = own->meter](const platform::CaptureSample& sample) {
                if (const auto* buffer = std::get_if<platform::AudioBuffer>(&sample))
                    meter->add(buffer->toFloat(), buffer->format().channelCount, platform::HostClock::nanoseconds());
            },
            levelsQueue_);
        own->session->addInput(input);
        own->session->addOutput(output);
        if (const auto failed = own->session->startRunning()) {
            MBWError error = MBWError::errorWithMessage(QString());
            stash::createError(&error, "Cannot open audio device %s for metering: %s", qPrintable(name),
                               qPrintable(failed->message));
            throw error;
        }
        names << name;
        made.push_back(std::move(own));
    }
    {
        std::lock_guard lock(lock_);
        MBW_APP_LOG_WITH(kAVFAudio, 3, "Setup new sessions to monitor: %s", qPrintable(names.join(QStringLiteral(", "))));
        // The local list was declared outside this block, so after the swap it carries the old
        // sessions past the unlock.
        independentSessions_.swap(made);
    }
    // The previous own sessions stop here, outside the lock.
}

// A listener may call this during a tick; the new list then counts from the next tick, as the
// current one walks its own copies.
void MBWAVFAudioLevelsMonitorImpl::setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) {
    std::lock_guard lock(lock_);
    sessions_ = std::move(sessions);
}

void MBWAVFAudioLevelsMonitorImpl::setLevelSources(std::vector<std::shared_ptr<LevelSource>> sources) {
    std::lock_guard lock(lock_);
    levelSources_ = std::move(sources);
}

void MBWAVFAudioLevelsMonitorImpl::start() {
    std::lock_guard lock(lock_);
    // This check and the one in stop() keep resume() and suspend() strictly alternating, however
    // often either method is called.
    if (running_)
        return;
    const platform::Duration period = platform::secondsToDuration(kPeriodSeconds);
    // The first tick comes one full period from now, about 67 ms, not at once.
    timer_->schedule(platform::saturatingAdd(platform::Scheduler::defaultScheduler()->now(), period), period);
    timer_->resume();
    running_ = true;
    MBW_APP_LOG_WITH(kAVFAudio, 3, "Started");
}

void MBWAVFAudioLevelsMonitorImpl::stop() {
    std::lock_guard lock(lock_);
    if (running_)
        timer_->suspend();
    running_ = false;
    MBW_APP_LOG_WITH(kAVFAudio, 3, "Stopped");
}

void MBWAVFAudioLevelsMonitorImpl::cleanUp() {
    // Declared outside the locked block and destroyed at the end of the method, so these sessions
    // stop after the timer is suspended and with this method's lock released.
    std::vector<std::shared_ptr<OwnSession>> dropped;
    {
        std::lock_guard lock(lock_);
        listeners_.clear();
        sessions_.clear();
        levelSources_.clear();
        dropped.swap(independentSessions_);
    }
    stop();
}

void MBWAVFAudioLevelsMonitorImpl::addListener(const QString& id, Listener listener) {
    std::lock_guard lock(lock_);
    MBW_APP_LOG_WITH(kAVFAudio, 4, "Adding listener: %s", qPrintable(id));
    // A second listener with the same id replaces the first.
    listeners_[id] = std::move(listener);
}

// Called from another thread, this waits for a running tick, so the listener is not in use when
// `done` runs. Called from a listener, the round in progress works on a copy and may still call
// the removed one once.
void MBWAVFAudioLevelsMonitorImpl::removeListener(const QString& id, const std::function<void()>& done) {
    std::lock_guard lock(lock_);
    MBW_APP_LOG_WITH(kAVFAudio, 4, "Removing listener: %s", qPrintable(id));
    listeners_.erase(id);
    if (done)
        done();
}

bool MBWAVFAudioLevelsMonitorImpl::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

std::size_t MBWAVFAudioLevelsMonitorImpl::listenerCount() const {
    std::lock_guard lock(lock_);
    return listeners_.size();
}

std::size_t MBWAVFAudioLevelsMonitorImpl::ownSessionCount() const {
    std::lock_guard lock(lock_);
    return independentSessions_.size();
}

bool MBWAVFAudioLevelsMonitorImpl::updateDevice(const QString& uid,
                                                const std::vector<ChannelLevelMeter::Reading>& readings,
                                                std::vector<std::shared_ptr<AudioDevice>>& changed, bool debugDue) {
    // A meter that was never fed gives no readings; such a stream leaves the device's channels as
    // they are.
    if (readings.empty() || uid.isEmpty())
        return false;
    const auto device = AudioDevice::deviceForCoreAudioUID(uid);
    if (!device)
        return false;
    const auto channels = device->recordChannels();
    if (channels.size() > kMaxChannels)
        return false;
    // Extra channels of the stream are left out.
    for (std::size_t i = 0; i < readings.size() && i < channels.size(); ++i) {
        const float average = readings[i].averagePowerLevel;
        const float peak = readings[i].peakHoldLevel;
        // The channel gets both the 0-to-100 value and the raw decibels. For -20 dB the table
        // gives about 0.217, so about 21.7 is stored; negative infinity gives 0.
        channels[i]->setLevelNoNotify(float(100.0 * meterTable_.valueAt(average)), average);
        channels[i]->setPeakNoNotify(float(100.0 * meterTable_.valueAt(peak)), peak);
        if (i == 0 && debugDue)
            MBW_APP_LOG_WITH(kAVFAudio, 4, "See level %2.2f on %s", double(channels[i]->level()),
                             qPrintable(channels[i]->description()));
    }
    changed.push_back(device);
    return true;
}

void MBWAVFAudioLevelsMonitorImpl::notify(const std::vector<std::shared_ptr<AudioDevice>>& changed, bool debugDue) {
    if (debugDue) {
        QStringList ids;
        for (const auto& [id, listener] : listeners_)
            ids << id;
        MBW_APP_LOG_WITH(kAVFAudio, 4, "Notifying listeners: %s", qPrintable(ids.join(QStringLiteral(", "))));
    }
    // Comes after the diagnostic line, so that line is written even when no device got levels.
    if (changed.empty())
        return;
    // A listener may add or remove listeners: call a copy.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listener)
            listener(changed);
}

void MBWAVFAudioLevelsMonitorImpl::updateLevels() {
    // The tick walks copies: a listener may replace or drop what is metered. Declared before the lock, so own
    // sessions dropped meanwhile stop outside it.
    std::vector<std::shared_ptr<platform::CaptureSession>> sessions;
    std::vector<std::shared_ptr<LevelSource>> levelSources;
    std::vector<std::shared_ptr<OwnSession>> independentSessions;
    std::lock_guard lock(lock_);
    sessions = sessions_;
    levelSources = levelSources_;
    independentSessions = independentSessions_;
    // One time serves all meters read in this tick. It is from the same clock that stamps the
    // samples of own sessions, as the peak hold requires.
    const std::int64_t now = platform::HostClock::nanoseconds();
    // The diagnostic lines' pace is a period like any other: on the scheduler's clock.
    const platform::Instant tick = platform::Scheduler::defaultScheduler()->now();
    const bool debugDue = tick - lastDebugLevelTime_ > kDebugInterval;
    std::vector<std::shared_ptr<AudioDevice>> changed;

    for (const auto& session : sessions) {
        // Emptied for each stream, so listeners are called once per stream with that stream's
        // device. If two streams feed one device, the later one's levels stay: sessions, then
        // sources, then own sessions.
        changed.clear();
        const auto input = session ? session->input() : nullptr;
        if (input && input->device()) {
            std::vector<ChannelLevelMeter::Reading> readings;
            for (const auto& level : session->audioChannelLevels())
                readings.push_back({level.averagePowerLevel, level.peakHoldLevel});
            updateDevice(AudioDevice::uidForCaptureDeviceUniqueID(input->device()->uniqueID()), readings, changed, debugDue);
        }
        notify(changed, debugDue);
    }
    for (const auto& source : levelSources) {
        if (!source)
            continue;
        for (const MeteredInput& metered : source->meteredInputs()) {
            changed.clear();
            // Reading also ends the meter's average, so it should happen once per tick; a second
            // reader would take samples away from this one. The read takes place even if the
            // device turns out to be unknown.
            if (metered.meter)
                updateDevice(metered.deviceUID, metered.meter->read(now), changed, debugDue);
            notify(changed, debugDue);
        }
    }
    for (const auto& own : independentSessions) {
        changed.clear();
        updateDevice(own->uid, own->meter->read(now), changed, debugDue);
        notify(changed, debugDue);
    }
    // Moved only at the end, so all streams of one tick share the same decision about diagnostic
    // lines.
    if (debugDue)
        lastDebugLevelTime_ = tick;
}

} // namespace mbw
