#include "MBWVideo2/Model/Scene/Scene.h"

#include "MBWShared2/Apps/URLExtensions.h"
#include "MBWShared2/Screens/Screens.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QUrl>

namespace mbw {

namespace {

// Every recipe sizes and places its camera and screen streams the same way: the whole canvas, at the stream's
// own default position, inside the default padding.
ResizeParams placement(const QSizeF& canvasSize) {
    return ResizeParams::defaultResizeAndReposition(canvasSize);
}

// Each recipe takes exactly one colour of the cycle, right after making its scene.
Scene withNextColour(Scene scene) {
    scene.color = Scene::chooseNextColor();
    return scene;
}

std::shared_ptr<AVFVideoCaptureDeviceStream> placedCamera(const AVCaptureDevicePtr& device,
                                                          std::optional<StreamFactoryFlags> flags,
                                                          const QSizeF& canvasSize) {
    auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(device, flags);
    // The camera's own placement: 0.3 of the canvas in the top right corner for the built-in camera.
    camera->resetScaleAndPositionUsing(placement(canvasSize));
    return camera;
}

} // namespace

Scene Scene::sceneWith(const QString& name, const QSizeF& /*canvasSize*/) {
    return withNextColour(Scene(name, {}));
}

Scene Scene::sceneWithScreenAndDeviceInput(const std::optional<platform::Screen>& screen, const QString& name,
                                           const QSizeF& canvasSize) {
    // Named after the display.
    auto screenStream = std::make_shared<AVFScreenStream>(std::nullopt, screen);
    screenStream->resetScaleAndPositionUsing(placement(canvasSize));
    std::vector<StreamRef> inputs{screenStream};
    if (const auto builtIn = AVCaptureDeviceExtensions::discoverBuiltInCameraDevice())
        inputs.push_back(placedCamera(builtIn, StreamFactoryFlags::builtInCamera, canvasSize));
    return withNextColour(Scene(name, std::move(inputs)));
}

Scene Scene::sceneWithMainScreenAndMainDeviceInput(const QString& name, const QSizeF& canvasSize) {
    return sceneWithScreenAndDeviceInput(Screens::reference(), name, canvasSize);
}

std::optional<Scene> Scene::sceneWithBackground(const QString& name, const QString& backgroundName,
                                                const QSizeF& /*canvasSize*/) {
    Scene scene = withNextColour(Scene(name, {}));
    if (const auto url = URLExtensions::urlFromFileInBundle(QStringLiteral("Background/") + backgroundName,
                                                            platform::Bundle::main())) {
        // The picture keeps the size and place the still-image stream gives itself.
        scene.addInput(std::make_shared<StaticImageStream>(*url));
    }
    return scene;
}

std::optional<Scene> Scene::sceneWithBackgroundAndFirstDeviceInput(const QString& name, const QString& backgroundName,
                                                                   const QSizeF& canvasSize) {
    auto scene = sceneWithBackground(name, backgroundName, canvasSize);
    if (const auto builtIn = AVCaptureDeviceExtensions::discoverBuiltInCameraDevice())
        scene->addInput(placedCamera(builtIn, std::nullopt, canvasSize));
    return scene;
}

Scene Scene::sceneWithDeviceInput(const std::shared_ptr<platform::CaptureDevice>& device, const QString& name, const QSizeF& canvasSize) {
    return withNextColour(Scene(name, {placedCamera(device, std::nullopt, canvasSize)}));
}

std::optional<Scene> Scene::sceneWithFirstDeviceInput(const QString& name, const QSizeF& canvasSize) {
    const auto builtIn = AVCaptureDeviceExtensions::discoverBuiltInCameraDevice();
    if (!builtIn)
        return std::nullopt;
    return sceneWithDeviceInput(builtIn, name, canvasSize);
}

Scene Scene::sceneWithUnicorn(const QString& name) {
    // Not checked: a missing picture is the still-image stream's to deal with. Without a home folder there is no
    // documents folder either, and the stream names no file.
    QUrl url;
    try {
        url = QUrl::fromLocalFile(platform::StandardFolders::documents() + QStringLiteral("/Vidmix/Unicorns.png"));
    } catch (const platform::FolderError&) {
    }
    return withNextColour(Scene(name, {std::make_shared<StaticImageStream>(url)}));
}

} // namespace mbw
