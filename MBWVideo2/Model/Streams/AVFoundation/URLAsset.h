#pragma once
// What the movie stream needs to know of a movie file: its video tracks (natural size, nominal frame rate) and
// its duration, read once with FFmpeg when the asset is made.
//
// Only local files are opened. A movie's URL comes from the workspace document, which anyone can hand the user,
// so a URL of any other scheme (http, a pipe, a device) is never given to FFmpeg: assetWithURL() refuses it, and
// the file itself is opened with FFmpeg's protocol whitelist set to "file", so a file cannot name further inputs
// (a playlist, a concatenation list) outside the file system either.
//
// A file that is missing or not a movie still gives an asset, without tracks and with a zero duration, as the
// platform's asset does. Immutable once made; any thread.

#include "Platform/Media/MediaTime.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class URLAsset {
public:
    struct VideoTrack {
        QSizeF naturalSize;
        float nominalFrameRate = 0; // 0 when the file gives none
    };

    // Why a URL is not taken: it is no local file URL. Empty when it is one.
    static QString refusalFor(const QUrl& url);

    // The asset of a local file; null for any other URL (see refusalFor). `preferPreciseDuration` reads the
    // duration from the tracks as well as from the container header, the longer one winning.
    static std::shared_ptr<const URLAsset> assetWithURL(const QUrl& url, bool preferPreciseDuration = false);

    const QUrl& url() const { return url_; }
    const std::vector<VideoTrack>& videoTracks() const { return videoTracks_; }
    platform::MediaTime duration() const { return duration_; }
    // Why the file could not be read; empty when it could.
    const QString& readError() const { return readError_; }

private:
    explicit URLAsset(QUrl url) : url_(std::move(url)) {}
    void read(bool preferPreciseDuration);

    QUrl url_;
    std::vector<VideoTrack> videoTracks_;
    platform::MediaTime duration_ = platform::MediaTime::zero();
    QString readError_;
};

} // namespace mbw
