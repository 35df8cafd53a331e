#pragma once
// Reads the capture driver's state dictionary every 0.2 s and publishes it for the diagnostics view. One shared
// poller per process, made on first use and never released; it polls whether or not a view shows it.
//
// Threads: the timer fires on the main queue. A read may block for seconds (the audio server's answer), so it runs
// on the poller's own serial queue, one at a time: a tick that comes while a read runs is skipped. `error` and
// `dict` are set on the main queue only, so the view reads and redraws there.

#include "MBWShared2/Utils/MBWError.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mbw {

class MBWStatePoller : public platform::ObservableObject, public std::enable_shared_from_this<MBWStatePoller> {
public:
    // The dictionary as read, keys of any kind: only a dictionary whose keys are all strings is shown.
    using StateEntries = std::vector<std::pair<QVariant, QVariant>>;
    // None on a failure, with `error` set. May block; runs on the poller's queue.
    using StateReader = std::function<std::optional<StateEntries>(MBWError* error)>;

    static constexpr std::chrono::milliseconds kPollInterval{200};
    static constexpr const char* kReadErrorPrefix = "Error getting state from HAL: ";

    // The process's poller over the capture driver; made and started on first use, on the main thread.
    static std::shared_ptr<MBWStatePoller> shared();
    // Reads with MBWAudioCaptureDevice::getDeviceState.
    static StateReader driverStateReader();

    // A started poller. `readQueue`: where reads run (a new serial queue of its own when null). Main thread.
    static std::shared_ptr<MBWStatePoller> create(StateReader reader,
                                                  std::shared_ptr<platform::DispatchQueue> readQueue = nullptr);
    ~MBWStatePoller() override;

    // The last failed read's text, empty after a good one.
    platform::Published<QString> error{*this, QString()};
    // The last good state; kept through failed reads.
    platform::Published<QVariantMap> dict{*this, QVariantMap()};

    // The display text of one entry of `dict`.
    QString operator[](const QString& key) const;
    // A string as it is, a boolean "Yes"/"No", a double and then an integer in decimal, anything else "???".
    static QString displayText(const QVariant& value);
    // The shortest text that reads back as the same double, always with a fraction or an exponent ("48000.0",
    // "0.2", "1e+16", "nan").
    static QString doubleText(double value);

    // Ticks skipped because a read was still running. Main thread.
    std::uint64_t skippedTicks() const { return skippedTicks_; }

private:
    MBWStatePoller(StateReader reader, std::shared_ptr<platform::DispatchQueue> readQueue);
    void start();
    void tick();
    void publish(const std::optional<StateEntries>& state, const MBWError& readError);

    const StateReader reader_;
    const std::shared_ptr<platform::DispatchQueue> readQueue_;
    std::shared_ptr<platform::TimerSource> timer_;
    // Main thread only.
    bool readInFlight_ = false;
    std::uint64_t skippedTicks_ = 0;
};

} // namespace mbw
