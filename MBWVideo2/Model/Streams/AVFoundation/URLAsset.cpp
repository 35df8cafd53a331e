#include "MBWVideo2/Model/Streams/AVFoundation/URLAsset.h"

#include "MBWVideo2/Utils/MediaFiles.h"
#include "Platform/Movie/MediaFileInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>

namespace mbw {

namespace {

// Probing reads no more than this much of a file: enough for the headers and the first frames of every track.
constexpr std::int64_t kProbeBytes = 8 * 1024 * 1024;

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

QString URLAsset::refusalFor(const QUrl& url) {
    if (!url.isValid())
        return QStringLiteral("not a valid URL");
    if (!url.isLocalFile())
        return QStringLiteral("only local files are opened, not \"%1\" URLs").arg(url.scheme());
    if (url.toLocalFile().isEmpty())
        return QStringLiteral("the file URL names no file");
    return {};
}

std::shared_ptr<const URLAsset> URLAsset::assetWithURL(const QUrl& url, bool preferPreciseDuration) {
    if (!refusalFor(url).isEmpty())
        return nullptr;
    return std::shared_ptr<const URLAsset>(new URLAsset(url, preferPreciseDuration));
}

void URLAsset::ensureRead() const {
    std::call_once(readOnce_, [this] {
        // The one write to the fields, before any reader is let through.
        const_cast<URLAsset*>(this)->read();
        hasRead_.store(true, std::memory_order_release);
    });
}

const std::vector<URLAsset::VideoTrack>& URLAsset::videoTracks() const {
    ensureRead();
    return videoTracks_;
}

platform::MediaTime URLAsset::duration() const {
    ensureRead();
    return duration_;
}

const QString& URLAsset::readError() const {
    ensureRead();
    return readError_;
}

bool URLAsset::hasRead() const {
    return hasRead_.load(std::memory_order_acquire);
}

void URLAsset::read() {
    const bool preferPreciseDuration = preferPreciseDuration_;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "probesize", kProbeBytes, 0);
    std::string error;
    noteMediaFileOpen(url_.toLocalFile());
    platform::movie::MediaInputPtr context = platform::movie::openMediaFile(url_.toLocalFile(), error, &options);
    av_dict_free(&options);
    if (!context) {
        readError_ = QString::fromStdString(error);
        return;
    }
    if (const int found = avformat_find_stream_info(context.get(), nullptr); found < 0) {
        readError_ = ffmpegError(found);
        return;
    }

    std::int64_t durationMicroseconds = std::max<std::int64_t>(context->duration, 0);
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        if (preferPreciseDuration && stream->duration > 0)
            durationMicroseconds = std::max(
                durationMicroseconds, av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE}));
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
            || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            continue;
        VideoTrack track;
        track.naturalSize = QSizeF(stream->codecpar->width, stream->codecpar->height);
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            track.nominalFrameRate = static_cast<float>(av_q2d(rate));
        videoTracks_.push_back(track);
    }
    duration_ = platform::MediaTime::make(durationMicroseconds, AV_TIME_BASE);
}

} // namespace mbw
