#pragma once
// The capabilities a stream can have. Code that serves several kinds of stream asks for one with dynamic_cast
// (for example dynamic_cast<const Transportable*>(stream.get())). The interfaces are virtual bases, so a class that
// reaches one along two paths (BaseVideoImpl is a StreamVisible through BaseVisibleImpl and through PlayableVideo)
// holds it once.

#include "MBWVideo2/Model/Streams/ResizeParams.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include "Platform/WindowServer/Screen.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class BaseStreamImpl;
class ObservablePageable;
class ObservableSeekableVideo;

class StreamNameable {
public:
    virtual ~StreamNameable() = default;
    virtual QUuid id() const = 0;
    virtual QString name() const = 0;
    virtual void setName(QString name) = 0;
    virtual QString descriptiveName() const = 0;
    virtual bool connected() const = 0;
    virtual QImage imageForStream() const = 0;
};

class StreamPositionable {
public:
    virtual ~StreamPositionable() = default;
    virtual QSizeF offset() const = 0;
    virtual void setOffset(QSizeF offset) = 0;
    virtual QSizeF scale() const = 0;
    virtual void setScale(QSizeF scale) = 0;
};

// No stream adopts it.
class StreamAudible {
public:
    virtual ~StreamAudible() = default;
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
};

class StreamVisible {
public:
    virtual ~StreamVisible() = default;
    virtual QSizeF size() const = 0;
    virtual double backingScale() const = 0;
};

// No stream adopts it; defaultImageName() exists on every stream.
class StreamWithIcon {
public:
    virtual ~StreamWithIcon() = default;
    virtual QString defaultImageName() const = 0;
};

class StreamEquatable {
public:
    virtual ~StreamEquatable() = default;
    virtual bool equalToStream(const BaseStreamImpl& other) const = 0;
};

class StreamResizeDefault {
public:
    virtual ~StreamResizeDefault() = default;
    virtual void resetScaleAndPositionUsing(const ResizeParams& params) = 0;
};

// No stream adopts it.
class StreamWithCropArea {
public:
    virtual ~StreamWithCropArea() = default;
    virtual QRectF cropArea() const = 0;
    virtual void setCropArea(QRectF cropArea) = 0;
};

class PlayableVideo : public virtual StreamVisible {
public:
    virtual double wantedFps() const = 0;
};

class PlayableAudio {
public:
    virtual ~PlayableAudio() = default;
    virtual double volume() const = 0;
};

// A visible stream with pages (still images, PDF documents).
class PageableStream : public virtual StreamVisible {
public:
    virtual std::shared_ptr<ObservablePageable> observableState() const = 0;
};

// A video stream with a playhead (movie files).
class SeekableVideo : public virtual PlayableVideo {
public:
    virtual std::shared_ptr<ObservableSeekableVideo> observableState() const = 0;
};

class StreamFromURL : public virtual StreamNameable {
public:
    virtual std::optional<QUrl> url() const = 0;
};

// Streams backed by a capture device; Device is the capture layer's device description.
template <typename Device>
class StreamFromAVCaptureDevice {
public:
    virtual ~StreamFromAVCaptureDevice() = default;
    virtual std::shared_ptr<const Device> avfDevice() const = 0;
    // Looks the device up again on next use.
    virtual void regetDevice() = 0;
};

class StreamFromScreen {
public:
    virtual ~StreamFromScreen() = default;
    virtual std::optional<platform::Screen> screen() const = 0;
    virtual void setScreen(std::optional<platform::Screen> screen) = 0;
};

class StreamFromWindow {
public:
    virtual ~StreamFromWindow() = default;
    virtual WindowDescriptor windowDescriptor() const = 0;
    virtual void setWindowDescriptor(WindowDescriptor descriptor) = 0;
};

// No stream adopts it.
class ExternalAppBasedStream {
public:
    virtual ~ExternalAppBasedStream() = default;
    virtual QString externalAppID() const = 0;
    virtual void setExternalAppID(QString externalAppID) = 0;
};

// One entry of an add-input menu: a title and the action that makes the stream. Device entries derive from it.
struct AbstractStreamFactory {
    AbstractStreamFactory(QString name, std::function<std::shared_ptr<BaseStreamImpl>()> action)
        : id(QUuid::createUuid()), name(std::move(name)), create(std::move(action)) {}
    virtual ~AbstractStreamFactory() = default;

    QUuid id;
    QString name;
    // May be empty.
    std::function<std::shared_ptr<BaseStreamImpl>()> create;
};

// Stream classes that offer add-input entries through a class-level operation.
template <typename T>
concept StreamFactory = requires {
    { T::creatorFactories() } -> std::convertible_to<std::vector<std::shared_ptr<AbstractStreamFactory>>>;
};

} // namespace mbw
