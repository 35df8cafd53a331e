#pragma once
// What the movie stream needs to know of a movie file: its video tracks (natural size, nominal frame rate) and
// its duration, read once with FFmpeg on the first question about them (not when the asset is made: a document
// names many movies, and reading it must not open them).
//
// Only local files are opened. A movie's URL comes from the workspace document, which anyone can hand the user,
// so a URL of any other scheme (http, a pipe, a device) is never given to FFmpeg: assetWithURL() refuses it, and
// the file itself is read as Platform/Movie/MediaFileInput.h reads it: a regular file only, opened once without
// waiting, in a format that names no further files (a playlist or a concatenation list is refused).
//
// A file that is missing or not a movie still gives an asset, without tracks and with a zero duration, as the
// platform's asset does. Immutable once read; any thread (the first question reads, others wait for it).

#include "Platform/Media/MediaTime.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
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
    // duration from the tracks as well as from the container header, the longer one winning. The file is not
    // opened here.
    static std::shared_ptr<const URLAsset> assetWithURL(const QUrl& url, bool preferPreciseDuration = false);

    const QUrl& url() const { return url_; }
    // These three read the file on the first call.
    const std::vector<VideoTrack>& videoTracks() const;
    platform::MediaTime duration() const;
    // Why the file could not be read; empty when it could.
    const QString& readError() const;
    // Whether the file has been read yet.
    bool hasRead() const;

private:
    URLAsset(QUrl url, bool preferPreciseDuration) : url_(std::move(url)), preferPreciseDuration_(preferPreciseDuration) {}
    void ensureRead() const;
    void read();

    const QUrl url_;
    const bool preferPreciseDuration_;
    mutable std::once_flag readOnce_;
    mutable std::atomic<bool> hasRead_{false};
    std::vector<VideoTrack> videoTracks_;
    platform::MediaTime duration_ = platform::MediaTime::zero();
    QString readError_;
};

} // namespace mbw
