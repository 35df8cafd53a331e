#pragma once
// Interface state that changes too often, or matters too little after a restart, to go through the store: whether a
// recording runs and since when, its elapsed time, whether the presentation is wanted, and the workspace area's
// size. Nothing here is saved or undoable. Views observe GeneralUIState::shared(); the presentation and layout code
// write it. The recording fields are read-only views of the RecordingController, which owns the recording and
// alone writes them; a control that starts or stops asks the controller itself what it may offer.
//
//   GeneralUIState::shared()->isPresenting.set(true);
//
// Main thread: every write and read happens there; observers hear a change synchronously from the published field.
// shared() itself may be called from any thread.

#include "Platform/Media/MediaTime.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Published.h"

#include <QPointer>
#include <QSizeF>
#include <QWindow>

#include <memory>

namespace mbw {

class RecordingController;

class GeneralUIState final : public platform::ObservableObject {
public:
    // The one instance for the life of the process, made on first use.
    static std::shared_ptr<GeneralUIState> shared();

    GeneralUIState() = default;

    // A movie is starting, running or being completed.
    platform::ReadOnlyPublished<bool, RecordingController> isRecording{*this, false};
    platform::Published<bool> isPresenting{*this, false};
    // Host time at which the running movie started; indefinite while none runs.
    platform::ReadOnlyPublished<platform::MediaTime, RecordingController> recordingStartTime{
        *this, platform::MediaTime::indefinite()};
    // The running movie's elapsed time, sent by the controller once a second from its start while it runs.
    const std::shared_ptr<platform::PassthroughSubject<platform::MediaTime>> recordingDurationState =
        std::make_shared<platform::PassthroughSubject<platform::MediaTime>>();
    // The storyboard area in points. Not published: the storyboard layout reads the width when it runs, and a
    // resize must not make every observer redraw.
    QSizeF workspaceSize{0, 0};
};

// Tells the views of one window whether that window is the key window. Main thread.
class WindowEventData final : public platform::ObservableObject {
public:
    WindowEventData() = default;

    platform::Published<bool> isKeyWindow{*this, false};
    // The window described; none until the window maker fills it in. Cleared when the window goes.
    QPointer<QWindow> window;
};

} // namespace mbw
