// The one log line of the first frame a capturer that asks for it receives: which capturer, and the frame's
// format. Once in the whole process, so this program has one test that asks for it.
#include "MBWVideo2/Capture/Devices/AVFAbstractPublishableCapturer.h"

#include "DeviceCaptureTestSupport.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace device_test;
using namespace std::chrono_literals;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

namespace {

// The smallest publishing capturer: a video output on whatever input it is given.
class LabelledCapturer final : public mbw::AVFAbstractPublishableCapturer {
public:
    LabelledCapturer(QString label, bool dumpFirstFrameInfo, std::shared_ptr<platform::DispatchQueue> queue)
        : AVFAbstractPublishableCapturer("test.frames", dumpFirstFrameInfo, std::move(queue)),
          label_(std::move(label)) {}

    void addApplicableOutputToSession() override {
        auto output = platform::CaptureDataOutput::make(platform::CaptureDataOutput::Media::Video);
        session()->addOutput(output);
        setOutput(std::move(output));
        AVFAbstractPublishableCapturer::addApplicableOutputToSession();
    }

protected:
    QString captureDescription() const override { return label_; }

private:
    const QString label_;
};

TEST(FirstFrameLog, NamesTheFirstCapturerThatAsksAndTheFormatOnceInTheProcess) {
    LogCapture log;
    platform::VirtualClock clock;
    const auto frameQueue = clock.makeQueue("frames");
    const auto registry = std::make_shared<FakeCaptureDeviceRegistry>();
    const auto backend = FakeCaptureBackend::create(registry, clock.scheduler());
    for (const char* id : {"cam-1", "cam-2", "cam-3"}) {
        auto camera = FakeCaptureDeviceRegistry::camera(id, id);
        camera.formats = {{64, 36, platform::MediaTime::make(1, 30), 0x56595559}};
        camera.activeFormat = camera.formats.front();
        registry->add(camera);
    }
    // Streams `id` into a new capturer for a tenth of a second; what it published.
    const auto stream = [&](const QString& id, const QString& label, bool dump) {
        LabelledCapturer capturer(label, dump, frameQueue);
        Collector<platform::VideoFrame> frames;
        auto subscription = capturer.publisherForStream().sink(frames.onValue());
        platform::CaptureError error;
        EXPECT_EQ(capturer.setupSimpleSessionWithSingleInput(
                      backend->makeInput(registry->deviceWithUniqueID(id), &error)),
                  std::nullopt);
        clock.advance(100ms);
        capturer.capturerBeingDestroyed();
        clock.settle();
        return frames.count();
    };
    const std::string start = "Format of first frame for device ";

    EXPECT_GT(stream("cam-1", "Quiet capturer", false), 0u);
    EXPECT_TRUE(log.startingWith(start).empty()) << "a capturer that does not ask logs nothing";

    EXPECT_GT(stream("cam-2", "Front camera capturer", true), 1u);
    EXPECT_EQ(log.startingWith(start),
              (std::vector<std::string>{"Format of first frame for device Front camera capturer is BGRA 64 x 36"}));

    EXPECT_GT(stream("cam-3", "Side camera capturer", true), 0u);
    EXPECT_EQ(log.startingWith(start).size(), 1u) << "later capturers add nothing";
}

} // namespace
