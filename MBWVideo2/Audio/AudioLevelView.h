#pragma once
// A small level meter fed by a publisher of readings: each reading goes through the view's own ballistics and the
// result is drawn by SimpleLevelMeter (corner radius 4, height 7). Readings are handled on the main queue, in the
// order sent, whichever thread sends them; the bar moves only when its value changes by more than 0.01.

#include "MBWShared2/Views/SimpleLevelMeter.h"
#include "MBWVideo2/Audio/AudioLevelBallistics.h"

#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Publisher.h"

#include <QWidget>

#include <memory>

namespace mbw {

class AudioLevelView : public QWidget {
public:
    AudioLevelView(platform::Publisher<AudioLevel> level, std::optional<QString> loggingName, bool logging,
                   float width, QWidget* parent = nullptr);
    ~AudioLevelView() override;

    const std::shared_ptr<AudioLevelBallistics>& ballistics() const { return ballistics_; }
    float powerLevel() const { return powerLevel_; }
    SimpleLevelMeter* meter() const { return meter_; }

    // Applies one reading as the subscription does (main thread).
    void apply(const AudioLevel& reading);

private:
    std::shared_ptr<AudioLevelBallistics> ballistics_;
    float powerLevel_ = 0;
    SimpleLevelMeter* meter_;
    platform::AnyCancellable subscription_;
};

} // namespace mbw
