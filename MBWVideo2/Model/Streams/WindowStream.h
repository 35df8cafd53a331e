#pragma once
// The input that shows one window of another application. It holds how to find the window again (a
// WindowDescriptor, saved with the workspace) and whether to outline the window on the desktop while it is
// captured; the window capturer does the finding and grabbing.
//
// Created and changed on the main thread like every stream (see BaseStreamImpl.h).

#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

namespace mbw {

class WindowStream : public BaseVideoImpl, public StreamFromWindow {
public:
    // The empty descriptor, highlighting on, the video bases' defaults and the name.
    explicit WindowStream(QString name);
    // The same, then the given descriptor.
    WindowStream(QString name, WindowDescriptor descriptor);
    // A window the user picked: the descriptor made from its owner's name and its title.
    static std::shared_ptr<WindowStream> fromUserChoice(QString name, std::optional<QString> ownerName,
                                                        std::optional<QString> windowName);
    explicit WindowStream(FromJSONTag);

    WindowDescriptor windowDescriptor() const override { return windowDescriptor_; }
    void setWindowDescriptor(WindowDescriptor descriptor) override { windowDescriptor_ = std::move(descriptor); }
    bool highlightWhenCapturing() const { return highlightWhenCapturing_; }
    void setHighlightWhenCapturing(bool highlight) { highlightWhenCapturing_ = highlight; }

    // "<name> - <friendly description>" when the descriptor has one, else the name.
    QString descriptiveName() const override;
    // The stream's own id: two window streams never share a capturer, even on the same window.
    SemanticIdentity semanticIdentity() const override;
    // The video base's equality, equal descriptors and equal highlight flags.
    bool equalToStream(const BaseStreamImpl& other) const override;

    QString serializerTypeName() const override;
    // Adds "descriptor" (the descriptor's object) and "highlightWhenCapturing" (a JSON boolean).
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    WindowDescriptor windowDescriptor_;
    bool highlightWhenCapturing_ = true;
};

void registerWindowStreamType();

} // namespace mbw
