#include "app/Views/ViewBasedRendering/UIState/DeskViewState.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWShared2/Utils/Folders.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"
#include "MBWVideo2/Metal/MTLTextureToCMSampleBufferConverter.h"

#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBuffer.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QUrl>

#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mbw {

namespace {

const QString kAppName = QStringLiteral("Ovelta Vidmixer");

// The picture in a buffer of its own, as a frame would carry it; null for an image no buffer can hold.
std::shared_ptr<platform::PixelBuffer> pixelBufferOf(const QImage& image) {
    if (!platform::PixelBuffer::isValidSize(image.width(), image.height()))
        return nullptr;
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(image.width(), image.height()));
    writable.image().fill(Qt::transparent);
    {
        QPainter painter(&writable.image());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image);
    }
    return writable.finish();
}

// The picture in a thumbnail file; null when there is none. Only a regular file is read: the file is opened without
// blocking, since opening a FIFO would wait for a writer that never comes.
QImage readThumbnail(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // The program writes its thumbnails as PNG: anything else found there is none of its own, and a reader that
    // guesses could be made to follow what an SVG names.
    QImageReader reader(&file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

SceneDeskViewState::SceneDeskViewState(std::shared_ptr<SceneSlice> scene)
    : scene(std::move(scene)), previewPublisher(std::make_shared<platform::PassthroughSubject<platform::VideoFrame>>()) {
    previewLayer = MBWAVSampleBufferDisplayLayer::create(*previewPublisher, nullptr);
    const QRectF rest(QPointF(0, 0), Scene::defaultDeskSize());
    fitRect.set(rest);
    previewLayer->setFrame(rest);
    loadThumbnail();
}

SceneDeskViewState::~SceneDeskViewState() = default;

std::optional<QString> SceneDeskViewState::thumbnailPath() const {
    QString folder;
    try {
        folder = appCachesFolder(kAppName, true);
    } catch (const std::exception& error) {
        AppLogging::store()->severe("Cannot create a thumbnail path: {}", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    const QString name = scene->state().id().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    return QDir(folder).filePath(name);
}

void SceneDeskViewState::loadThumbnail() {
    const auto path = thumbnailPath();
    if (!path)
        return;
    // No file, or no picture in it: no preview, and nothing worth a log line.
    const QImage image = readThumbnail(*path);
    if (image.isNull())
        return;
    std::shared_ptr<platform::PixelBuffer> buffer;
    try {
        buffer = pixelBufferOf(image);
    } catch (const std::exception&) {
        buffer = nullptr;
    }
    if (!buffer) {
        AppLogging::store()->severe("Cannot load preview from disk. Couldn't create a sample buffer.");
        return;
    }
    platform::VideoFrame frame;
    try {
        frame = MTLTextureToCMSampleBufferConverter::createSampleBufferForPixelBuffer(
            std::move(buffer), platform::HostClock::now(), platform::MediaTime::make(1000, 1000), {});
    } catch (const std::exception& error) {
        AppLogging::store()->severe("Cannot load preview from disk; convert to sample buffer: {}",
                                      QString::fromUtf8(error.what()));
        return;
    }
    previewPublisher->send(frame);
    if (!frame.isNull())
        lastSeenPreviewImage = frame;
}

void SceneDeskViewState::takePreviewFrame(const platform::VideoFrame& frame) {
    if (frame.isNull())
        return;
    previewPublisher->send(frame);
    lastSeenPreviewImage = frame;
}

void saveThumbnail() {
    for (const auto& [key, state] : TransientStateHolder::shared().streamStates) {
        const auto desk = std::dynamic_pointer_cast<SceneDeskViewState>(state);
        if (!desk || !desk->lastSeenPreviewImage)
            continue;
        const auto path = desk->thumbnailPath();
        if (!path)
            continue;
        const QImage image = desk->lastSeenPreviewImage->image();
        try {
            ImageExtensions::saveToPath(image, QUrl::fromLocalFile(*path), QSizeF(image.size()));
        } catch (const std::exception& error) {
            AppLogging::store()->severe("Cannot output image to disk: {}", QString::fromUtf8(error.what()));
        }
    }
}

} // namespace mbw
