#pragma once
// The "Video" panel of the recording settings: the frame size and frame rate of the program output, each choice an
// undoable step; both menus are disabled while a recording runs.
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace mbw {

// The frame both recording settings panels share: `rows` stacked leading-aligned in a subsection titled `header`,
// filling `panel`.
void layOutSettingsPanel(QWidget* panel, const QString& header, const std::vector<QWidget*>& rows);

class VideoRenderProperties : public QWidget {
    Q_OBJECT
public:
    VideoRenderProperties(std::shared_ptr<VideoSettingsSlice> videoState, std::shared_ptr<GeneralUIState> uiState,
                          QWidget* parent = nullptr);
    ~VideoRenderProperties() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
