#include "app/Views/Pickers/MediaLayer.h"

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "app/Logging/AppLogging.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QDir>
#include <QPainter>
#include <QPen>
#include <QWidget>
#include <QtGlobal>

namespace mbw {

namespace {

// The layer's lines go to the system log, the text always as an argument.
void systemLog(const QString& line) {
    qInfo("%s", qUtf8Printable(line));
}

QString describe(const std::optional<QString>& error) {
    return error ? *error : QStringLiteral("nil");
}

std::optional<QString> playerError(const platform::MoviePlayer& player) {
    const std::string text = player.errorText();
    if (text.empty())
        return std::nullopt;
    return QString::fromStdString(text);
}

QString describe(const QRectF& rect) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// A file: address on this host, naming an absolute path: the file it names; empty for anything else.
QString localFileOnThisHost(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    const QString path = url.adjusted(QUrl::RemoveAuthority).toLocalFile();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    return path;
}

} // namespace

// The player layer's border: a line of the given width just inside its edges, in the default border colour (opaque
// black), over the picture.
class MediaLayer::PlayerBorder final : public platform::Layer {
public:
    explicit PlayerBorder(double width) : width_(width) {
        setName(QStringLiteral("playerBorder"));
        setNeedsDisplayOnBoundsChange(true);
    }

    double width() const { return width_; }

    void drawInContext(QPainter& painter) override {
        const QRectF area = bounds();
        if (area.width() <= 0 || area.height() <= 0)
            return;
        const double half = width_ / 2.0;
        QPen pen(Qt::black, width_);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(0, 0, area.width(), area.height()).adjusted(half, half, -half, -half));
    }

private:
    double width_;
};

QString mediaItemStatusDescription(MediaItemStatus status) {
    switch (status) {
    case MediaItemStatus::Unknown:
        return QStringLiteral("unknown");
    case MediaItemStatus::ReadyToPlay:
        return QStringLiteral("readyToPlay");
    case MediaItemStatus::Failed:
        return QStringLiteral("failed");
    }
    return QString::number(static_cast<int>(status));
}

MediaItem::MediaItem(const QUrl& url) : url_(url), localPath_(localFileOnThisHost(url)) {
    if (localPath_.isEmpty())
        state_.send(State{MediaItemStatus::Failed,
                          QStringLiteral("Only local files are played, not %1").arg(loggableURL(url))});
}

void MediaItem::opened(const platform::MoviePlayer& player) {
    if (player.status() == platform::MoviePlayerStatus::ReadyToPlay)
        state_.send(State{MediaItemStatus::ReadyToPlay, std::nullopt});
    else
        state_.send(State{MediaItemStatus::Failed, playerError(player)});
}

MediaPickerController::MediaPickerController(QWidget* window) : window_(window) {}

MediaPickerController::~MediaPickerController() {
    AppLogging::deinit()->debug("MediaPickerController - bye");
}

// The player layer's layout manager: it hands the layout to the media layer while that exists. Old player layers
// keep it after a new load, and may outlive the media layer.
class MediaLayer::PlayerLayerLayout final : public platform::LayoutManager {
public:
    explicit PlayerLayerLayout(MediaLayer* owner) : owner_(owner) {}
    void layoutSublayers(platform::Layer& layer) override {
        if (owner_)
            owner_->layoutSublayersOfLayer(layer);
    }
    void detach() { owner_ = nullptr; }

private:
    MediaLayer* owner_;
};

MediaLayer::MediaLayer(platform::MoviePlayer::Options playerOptions)
    : playerOptions_(std::move(playerOptions)), layout_(std::make_shared<PlayerLayerLayout>(this)) {
    playerOptions_.callbackQueue = platform::DispatchQueue::main();
}

MediaLayer::~MediaLayer() {
    subscriptions_.clear();
    layout_->detach();
}

void MediaLayer::load(const QUrl& url) {
    subscriptions_.clear();

    item_ = std::make_shared<MediaItem>(url);
    observeItem();

    player_ = item_->localPath().isEmpty() ? nullptr : platform::MoviePlayer::create(item_->localPath(), playerOptions_);
    if (player_)
        item_->opened(*player_);

    playerLayer_ = std::make_shared<CacheableAVPlayerLayer>(player_);
    playerLayer_->setLayoutManager(layout_);
    playerBorder_ = std::make_shared<PlayerBorder>(kPlayerBorderWidth);
    playerLayer_->addSublayer(playerBorder_);
    // Stretched to the layer's rectangle.
    playerLayer_->setContentsGravity(platform::ContentsGravity::Resize);

    removeAllSublayers();
    addSublayer(playerLayer_);
    setNeedsLayout();

    observePlayer();
}

void MediaLayer::observeItem() {
    subscriptions_.insert(item_->statePublisher().sink([](const MediaItem::State& state) {
        systemLog(QStringLiteral("Item status: ") + mediaItemStatusDescription(state.status) +
                  QStringLiteral(". Item err: ") + describe(state.error));
    }));
}

// The subscriptions end before the layer goes (and wait for a call in progress), so the callbacks may use it.
void MediaLayer::observePlayer() {
    if (!player_) {
        // A refused address has no player: its two lines tell the item's failure, as a failed player's would.
        const std::optional<QString> error = item_->state().error;
        systemLog(QStringLiteral("Player Status: ") + QString::number(static_cast<int>(MediaItemStatus::Failed)) +
                  QStringLiteral(". Error: ") + describe(error));
        systemLog(QStringLiteral("Player Error: ") + describe(error));
        return;
    }
    const std::weak_ptr<platform::MoviePlayer> observed = player_;
    const auto remover = [observed](platform::MoviePlayer::ObserverToken token) {
        return platform::AnyCancellable([observed, token] {
            if (const auto player = observed.lock())
                player->removeTimeObserver(token);
        });
    };

    const auto logStatus = [this] {
        const auto status = player_->status();
        systemLog(QStringLiteral("Player Status: ") + QString::number(static_cast<int>(status)) +
                  QStringLiteral(". Error: ") + describe(playerError(*player_)));
        if (status == platform::MoviePlayerStatus::ReadyToPlay) {
            systemLog(QStringLiteral("Player indicated ready. Playing video."));
            player_->play();
        }
    };
    // Subscribed before the first value is read: a failure in between comes as an event, on this thread, later.
    subscriptions_.insert(remover(player_->addEventObserver([logStatus](platform::MoviePlayerEvent event) {
        if (event == platform::MoviePlayerEvent::Failed)
            logStatus();
    })));
    logStatus();

    const auto logError = [this] {
        systemLog(QStringLiteral("Player Error: ") + describe(playerError(*player_)));
    };
    subscriptions_.insert(remover(player_->addEventObserver([logError](platform::MoviePlayerEvent event) {
        if (event == platform::MoviePlayerEvent::Failed)
            logError();
    })));
    logError();
}

void MediaLayer::layoutSublayersOfLayer(platform::Layer& layer) {
    if (!playerLayer_ || &layer != playerLayer_.get())
        return;
    const QRectF ownFrame = frame();
    systemLog(QStringLiteral("Set size of AVPLAYER to ") + describe(ownFrame));
    playerLayer_->setFrame(ownFrame);
    if (playerBorder_)
        playerBorder_->setFrame(QRectF(QPointF(0, 0), ownFrame.size()));
}

double MediaLayer::playerBorderWidth() const {
    return playerBorder_ ? playerBorder_->width() : 0.0;
}

} // namespace mbw
