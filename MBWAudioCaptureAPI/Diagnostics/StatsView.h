#pragma once
// A live view of what the capture driver reports about itself and which versions are in play, over the shared
// state poller. Public API of the library for whoever embeds it for diagnosis.
//
//   layout->addWidget(makeStatsView([switcher] { return switcher->versionOfBundleOnDisk(); }));
//
// Threads: main thread only; it redraws whenever the poller publishes.

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"
#include "MBWAudioCaptureAPI/Diagnostics/MBWStatePoller.h"

#include "Platform/Reactive/AnyCancellable.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace mbw {

class StatsView : public QWidget {
public:
    // The rows, top to bottom, with their state keys (none for the two versions).
    static constexpr const char* kVersionOnDisk = "Version On Disk";
    static constexpr const char* kVersionInMem = "Version In Mem";
    static constexpr const char* kKnownClient = "Known Client";
    static constexpr const char* kHavePing = "Have Ping";
    static constexpr const char* kPlayingMsg = "Playing Msg";
    static constexpr const char* kSampleRate = "Sample Rate";
    static constexpr int kErrorMaxLines = 6;

    // `versionOfBundleOnDisk`: the daemon bundle's version on disk, NaN when it cannot be read (shown "nan").
    explicit StatsView(std::function<double()> versionOfBundleOnDisk,
                       std::shared_ptr<MBWStatePoller> halState = MBWStatePoller::shared(), QWidget* parent = nullptr);
    ~StatsView() override;

    const std::shared_ptr<MBWStatePoller>& halState() const { return halState_; }
    // The value shown in the row with this label; empty for an unknown label.
    QString valueOf(const QString& label) const;
    // The error box while it is shown; null while there is no error.
    QLabel* errorBox() const;

private:
    void refresh();
    QLabel* addRow(QVBoxLayout* rows, const char* label);

    std::function<double()> versionOfBundleOnDisk_;
    std::shared_ptr<MBWStatePoller> halState_;
    QLabel* errorBox_ = nullptr;
    QLabel* versionOnDisk_ = nullptr;
    QLabel* versionInMem_ = nullptr;
    QLabel* knownClient_ = nullptr;
    QLabel* havePing_ = nullptr;
    QLabel* playingMsg_ = nullptr;
    QLabel* sampleRate_ = nullptr;
    platform::AnyCancellable errorSubscription_;
    platform::AnyCancellable dictSubscription_;
};

// The view over the process's shared poller.
StatsView* makeStatsView(std::function<double()> versionOfBundleOnDisk, QWidget* parent = nullptr);

} // namespace mbw
