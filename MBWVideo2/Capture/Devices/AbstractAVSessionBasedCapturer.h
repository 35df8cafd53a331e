#pragma once
// The base of capturers that read a capture device through a session: it owns the session (one input, one data
// output), the serial queue on which the output hands over samples, and builds, starts and tears down that
// session. What the output is, and what happens to the samples, is the subclass's.
//
// A session is always torn down before a new one is built: a camera streams to one client at a time, so a new
// session started while the old one still holds the device would be refused as busy.
//
// It also says whether the device gives nothing now through no doing of its owner (deviceLostPublisher()): the
// session was interrupted (the device paused or went away, or its stream brings nothing), stopped by a runtime
// error, or could not be opened or started; until the interruption ends or a new session runs.
//
// Threads: set-up and tear-down run on the caller's thread (the main thread in the program) and are not to be
// called on two threads at once. session() and output() may be read from any thread. The session's events are
// carried to the main queue for the loss state, which changes there only.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Publisher.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mbw {

class AbstractAVSessionBasedCapturer : public AbstractCapturer {
public:
    // Tears the session down: dropping a capturer releases its device.
    ~AbstractAVSessionBasedCapturer() override;
    AbstractAVSessionBasedCapturer(const AbstractAVSessionBasedCapturer&) = delete;
    AbstractAVSessionBasedCapturer& operator=(const AbstractAVSessionBasedCapturer&) = delete;

    // The current session; null before set-up and after tear-down.
    std::shared_ptr<platform::CaptureSession> session() const;
    // The serial queue on which samples arrive; made once, in construction.
    const std::shared_ptr<platform::DispatchQueue>& sampleBufferQueue() const { return sampleBufferQueue_; }
    // The data output the subclass added; tear-down leaves it set, so a new session can take it again.
    std::shared_ptr<platform::CaptureDataOutput> output() const;

    // Tears down a session still held, then builds a new one around `input`, lets the subclass add its output
    // (addApplicableOutputToSession) and starts it. Absent when the session runs; otherwise why not: the session
    // refused the input, or the device could not stream (busy, gone). Either failure is logged, and leaves no
    // session.
    std::optional<platform::CaptureError> setupSimpleSessionWithSingleInput(
        std::shared_ptr<platform::CaptureDeviceInput> input);

    // Called by set-up while the new session is being built: make the output (when there is none yet), add it to
    // session(), and keep it with setOutput().
    virtual void addApplicableOutputToSession() = 0;

    // Stops the session (the device is released), detaches the output's handler, empties and forgets the
    // session. Nothing when there is none. Once it returns no sample reaches the output's handler any more.
    void tearDownSession();

    // Tears the session down.
    void capturerBeingDestroyed() override;

    // Whether the device gives nothing now (see the class comment): the value now at once, then each change, on
    // the main queue. A session torn down on purpose (by its owner, or for a new one) changes nothing by itself.
    platform::Publisher<bool> deviceLostPublisher() const;
    // The value now. Main thread.
    bool deviceLost() const;
    // Whether the system mutes the device (its sound is silence; the session runs on): the value now at once, then
    // each change, on the main queue. No longer once the session is torn down.
    platform::Publisher<bool> deviceMutedPublisher() const;
    // The value now. Main thread.
    bool deviceMuted() const;

protected:
    // `queue`: where samples arrive; null makes a new serial queue with that label.
    explicit AbstractAVSessionBasedCapturer(std::string queueName,
                                            std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    void setOutput(std::shared_ptr<platform::CaptureDataOutput> output);

    // A label for log lines.
    virtual QString captureDescription() const;

    // The device could not be opened: it counts as lost until a session runs. Any thread.
    void markDeviceLost();

private:
    struct Loss;

    std::shared_ptr<platform::DispatchQueue> sampleBufferQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::CaptureSession> session_;
    std::shared_ptr<platform::CaptureDataOutput> output_;
    // Logs the current session's runtime errors, and follows its interruptions into loss_.
    platform::AnyCancellable sessionEvents_;
    // Held by the session's event handler too, never the capturer.
    const std::shared_ptr<Loss> loss_;
};

} // namespace mbw
