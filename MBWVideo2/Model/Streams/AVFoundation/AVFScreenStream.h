#pragma once
// The stream that shows one whole display. It takes its picture size and backing scale from the display when it
// is made, offers one add-input entry per connected display, and saves the display's identity so that the same
// physical display is found again when the document is read (the rule is ScreenTransform's). While the saved
// display is not connected the stream has no screen but keeps the saved identity, and writes it back unchanged.
//
// Created and changed on the main thread like every stream (see BaseStreamImpl.h).

#include "MBWVideo2/Model/Serialization/ScreenTransform.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

namespace mbw {

class AVFScreenStream final : public BaseVideoImpl, public StreamFromScreen {
public:
    static constexpr double kScreenFps = 25.0;

    // The designated construction: the name given, else the screen's display name, else "unknown"; 25 frames
    // per second; with a screen, its frame's size (in logical pixels) and its backing scale factor.
    AVFScreenStream(std::optional<QString> name, std::optional<platform::Screen> screen);
    // A stream with that name and no screen, at the video base's 30 frames per second.
    explicit AVFScreenStream(QString name);
    explicit AVFScreenStream(FromJSONTag);
    // A stream of the main display, named after it; "Unknown" and no screen when there is none.
    static std::shared_ptr<AVFScreenStream> ofMainScreen();

    std::optional<platform::Screen> screen() const override { return reference_.screen; }
    // Replaces the display (and forgets a saved identity); size, backing scale and name stay.
    void setScreen(std::optional<platform::Screen> screen) override;
    // What the "screen" key holds: the display, or the identity read while no display matches it.
    const ScreenReference& screenReference() const { return reference_; }

    // The display id: every stream of one display shares a capturer. The stream's id when it has no screen.
    SemanticIdentity semanticIdentity() const override;
    // The video base's equality and the same display (two absent screens are the same), with the same saved
    // identity while none is connected.
    bool equalToStream(const BaseStreamImpl& other) const override;
    QString defaultImageName() const override;

    // One entry per connected display, in the screen list's order; each run of an entry makes a new stream.
    static std::vector<AbstractStreamFactory> creatorFactories();

    QString serializerTypeName() const override;
    // Adds "screen" through ScreenTransform; "size" and "backingScale" stay as read.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    ScreenReference reference_;
};

void registerAVFScreenStreamType();

} // namespace mbw
