#pragma once
// A window stream of an application that the program itself opens on a file: besides the window descriptor it
// carries the application description and whether to open the application when a scene using the stream is
// shown and close it when the scene is left (the application capturer acts on both). URLStream, the web-page
// stream, is an application stream of a browser showing a page.
//
// Created and changed on the main thread like every stream (see BaseStreamImpl.h).

#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

namespace mbw {

class AppStream : public WindowStream {
public:
    // The placeholder description, both flags on, an empty descriptor.
    explicit AppStream(QString name);
    AppStream(QString name, ApplicationDescription appDescription, WindowDescriptor windowDescription);
    explicit AppStream(FromJSONTag);

    const ApplicationDescription& appDescription() const { return appDescription_; }
    void setAppDescription(ApplicationDescription description) { appDescription_ = std::move(description); }
    bool openWhenStartingStream() const { return openWhenStartingStream_; }
    void setOpenWhenStartingStream(bool open) { openWhenStartingStream_ = open; }
    bool closeWhenLeavingStream() const { return closeWhenLeavingStream_; }
    void setCloseWhenLeavingStream(bool close) { closeWhenLeavingStream_ = close; }

    // The application description: streams that open the same file with the same application are one source,
    // whatever their window descriptors, names or flags.
    SemanticIdentity semanticIdentity() const override;
    // The window stream's equality, equal descriptions and equal flags.
    bool equalToStream(const BaseStreamImpl& other) const override;

    QString serializerTypeName() const override;
    // Adds "app" (the description's object), "openOnStart" and "closeOnLeave" (JSON booleans). An "app" that
    // cannot be read whole leaves the placeholder.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    ApplicationDescription appDescription_;
    bool openWhenStartingStream_ = true;
    bool closeWhenLeavingStream_ = true;
};

// The web-page stream: an application stream of a browser, with a class and a type tag of its own.
class URLStream final : public AppStream {
public:
    explicit URLStream(QString name);
    URLStream(QString name, ApplicationDescription appDescription, WindowDescriptor windowDescription);
    explicit URLStream(FromJSONTag);

    QString serializerTypeName() const override;
};

void registerAppStreamType();
void registerURLStreamType();

} // namespace mbw
