#pragma once
// A layer that plays the media at an address: it makes an item for the address, a movie player for the item and
// a player layer showing the player's frames as its only sublayer, starts playback when the player is ready, and
// writes the state of item and player to the system log as they change.
//
//   auto layer = std::make_shared<MediaLayer>();
//   layer->load(QUrl::fromLocalFile(path));   // plays as soon as the player is ready
//
// Only local files are played: an address must be a file: address on this host. Anything else (http, a file:
// address naming another host) is refused: its item fails at once, saying why, and no player opens it. The player
// itself opens only regular files, by descriptor, in formats that name no further inputs.
//
// Main thread only: the player reports its events on the main queue, and the renderer pulls frames there.
#include "Platform/Layers/Layer.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mbw {

class CacheableAVPlayerLayer;

// Raw values are fixed: the log shows them.
enum class MediaItemStatus : int {
    Unknown = 0,
    ReadyToPlay = 1,
    Failed = 2,
};

// "unknown", "readyToPlay", "failed".
QString mediaItemStatusDescription(MediaItemStatus status);

// The media at one address, as a player will open it.
class MediaItem {
public:
    struct State {
        MediaItemStatus status = MediaItemStatus::Unknown;
        std::optional<QString> error;
        bool operator==(const State&) const = default;
    };

    // Unknown for a local file until a player opened it; Failed at once, with the reason, for any other address.
    explicit MediaItem(const QUrl& url);
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;

    const QUrl& url() const { return url_; }
    // The file to open; empty for a refused address.
    const QString& localPath() const { return localPath_; }
    State state() const { return state_.value(); }
    // The state now, then every change.
    platform::Publisher<State> statePublisher() const { return state_; }

    // Takes how a player's opening of the file went.
    void opened(const platform::MoviePlayer& player);

private:
    QUrl url_;
    QString localPath_;
    platform::CurrentValueSubject<State> state_{State{}};
};

// The results a media extractor hands on: success, a title and the address of the media.
class MediaExtractor {
public:
    using Handler = std::function<void(bool, std::optional<QString>, std::optional<QUrl>)>;

    Handler handler;
};

// The window controller of a media picker: it holds its window and the handler for its result, and builds no
// window content.
class MediaPickerController : public QObject {
public:
    using DelegatedHandler = std::function<void(bool, std::optional<QUrl>)>;

    explicit MediaPickerController(QWidget* window);
    // Writes "MediaPickerController - bye" to the deinit channel.
    ~MediaPickerController() override;

    QWidget* window() const { return window_; }

    // Absent until set.
    std::optional<DelegatedHandler> delegatedHandler;

private:
    QPointer<QWidget> window_;
};

class MediaLayer : public platform::Layer {
public:
    // Empty: no item, player or player layer. Players are made with `playerOptions`, reporting on the main queue
    // whatever its callback queue says.
    explicit MediaLayer(platform::MoviePlayer::Options playerOptions = {});
    ~MediaLayer() override;

    const std::shared_ptr<CacheableAVPlayerLayer>& playerLayer() const { return playerLayer_; }
    // Null also when the item was refused.
    const std::shared_ptr<platform::MoviePlayer>& player() const { return player_; }
    const std::shared_ptr<MediaItem>& item() const { return item_; }
    const std::shared_ptr<MediaExtractor>& extractor() const { return extractor_; }
    void setExtractor(std::shared_ptr<MediaExtractor> extractor) { extractor_ = std::move(extractor); }

    // Replaces whatever the layer showed by a new item, player and player layer for `url`. The observations of
    // the earlier load end first. Never fails: what cannot be played is logged.
    void load(const QUrl& url);

    // The player layer's layout: it takes this layer's frame. Any other layer is left alone.
    void layoutSublayersOfLayer(platform::Layer& layer);

    // The player layer's border, in points: kPlayerBorderWidth once loaded, 0 before.
    static constexpr double kPlayerBorderWidth = 2.0;
    double playerBorderWidth() const;

private:
    class PlayerLayerLayout;
    class PlayerBorder;

    void observeItem();
    void observePlayer();

    platform::MoviePlayer::Options playerOptions_;
    std::shared_ptr<PlayerLayerLayout> layout_;

    std::shared_ptr<CacheableAVPlayerLayer> playerLayer_;
    std::shared_ptr<PlayerBorder> playerBorder_;
    std::shared_ptr<platform::MoviePlayer> player_;
    std::shared_ptr<MediaItem> item_;
    std::shared_ptr<MediaExtractor> extractor_;
    // Last: the observations end before the fields they read go.
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
