#pragma once
// The "Audio" panel of the recording settings: the microphone, the recording of other applications' audio (or the
// driver's installation), the preview device, and the two live level meters. While the capture-device registry says
// no audio server runs, the microphone menu reads "not available" and a line under it says why; both go once a
// server is there (the chosen microphone is kept, and found when the server brings it).
//
// Main thread only.

#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

namespace mbw {

class RecordSettingsProperties : public QWidget {
    Q_OBJECT
public:
    explicit RecordSettingsProperties(std::shared_ptr<RecordingSlice> recordingState, QWidget* parent = nullptr);
    ~RecordSettingsProperties() override;

protected:
    // Checks again whether the capture driver is installed.
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
