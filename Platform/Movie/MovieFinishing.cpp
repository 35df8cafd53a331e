#include "Platform/Movie/MovieFinishing.h"

#include "Platform/Movie/FFmpegHandles.h"
#include "Platform/Movie/MovieFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

namespace {



std::string describeFinishing(const char* what, int error) { return std::string(what) + ": " + ffmpeg::avErrorText(error); }

bool readAt(int fd, std::int64_t offset, void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, static_cast<char*>(data) + done, size - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

struct Box {
    std::int64_t offset = 0;
    std::int64_t size = 0; // header included
    int header = 8;
    std::array<char, 4> type{};
};

// The box at `offset`, when its header lies inside [offset, end). A box that runs past `end` (cut off by a kill) is
// clipped to it.
bool boxAt(int fd, std::int64_t offset, std::int64_t end, Box& box) {
    unsigned char head[16];
    if (end - offset < 8 || !readAt(fd, offset, head, 8))
        return false;
    box.offset = offset;
    std::memcpy(box.type.data(), head + 4, 4);
    std::uint64_t size = (std::uint64_t(head[0]) << 24) | (std::uint64_t(head[1]) << 16) |
                         (std::uint64_t(head[2]) << 8) | std::uint64_t(head[3]);
    box.header = 8;
    if (size == 1) {
        if (end - offset < 16 || !readAt(fd, offset + 8, head + 8, 8))
            return false;
        size = 0;
        for (int i = 8; i < 16; ++i)
            size = (size << 8) | head[i];
        box.header = 16;
    } else if (size == 0) {
        size = std::uint64_t(end - offset);
    }
    if (size < std::uint64_t(box.header))
        return false;
    box.size = std::int64_t(std::min<std::uint64_t>(size, std::uint64_t(end - offset)));
    return true;
}

// Makes a rename in the folder of `path` last: until the folder is on the disk, a power cut may bring back the name
// as it was. Nothing is lost when it cannot be done (the rename stands, just not yet on the disk).
void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

constexpr const char* kMovedAway = "the movie was moved away while it was being finished";

bool isFile(const char* path, const struct stat& file) {
    struct stat named {};
    return ::lstat(path, &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Puts the finished copy at `finishing` in the place of the movie at `path`, which must still be `read`: whatever
// else was put there meanwhile, up to the last moment, is never replaced. Empty, or why not (the copy is then
// still at `finishing`).
std::string putInPlace(const std::string& finishing, const std::string& path, const struct stat& read) {
    // The two swap in one step, and what came out of the movie's place is looked at after: a file put there at the
    // last moment goes back, in one step again.
    if (::renameat2(AT_FDCWD, finishing.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        if (isFile(finishing.c_str(), read)) {
            ::unlink(finishing.c_str());
            return {};
        }
        ::renameat2(AT_FDCWD, finishing.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
        return kMovedAway;
    }
    if (errno == ENOENT)
        return kMovedAway;
    if (errno != EINVAL && errno != ENOSYS)
        return std::string("cannot put the finished movie in place: ") + std::strerror(errno);
    // A file system that cannot swap two names: the movie is looked at just before it is replaced.
    if (!isFile(path.c_str(), read))
        return kMovedAway;
    if (::rename(finishing.c_str(), path.c_str()) != 0)
        return std::string("cannot put the finished movie in place: ") + std::strerror(errno);
    return {};
}

bool isType(const Box& box, const char* type) { return std::memcmp(box.type.data(), type, 4) == 0; }

// A QuickTime movie (it opens with "ftyp" naming QuickTime as its kind, as the writer's do) with movie fragments:
// "moof" boxes, or a movie box that announces them. Fragmented files of other kinds (streaming segments, other
// programs' MPEG-4 files put in the folder) are not recordings of ours and are never rewritten.
bool isFragmented(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::int64_t end = info.st_size;
    Box box;
    char brand[4];
    if (!boxAt(fd, 0, end, box) || !isType(box, "ftyp") || box.size < box.header + 4 ||
        !readAt(fd, box.header, brand, 4) || std::memcmp(brand, "qt  ", 4) != 0)
        return false;
    for (std::int64_t offset = 0; boxAt(fd, offset, end, box); offset += box.size) {
        if (isType(box, "moof"))
            return true;
        if (isType(box, "moov")) {
            Box child;
            const std::int64_t moovEnd = box.offset + box.size;
            for (std::int64_t at = box.offset + box.header; boxAt(fd, at, moovEnd, child); at += child.size) {
                if (isType(child, "mvex"))
                    return true;
            }
        }
    }
    return false;
}

// Samples of silence the AAC encoder puts before the sound.
constexpr std::int64_t kAacPriming = 1024;

struct InputFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputFree {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// Copies every sample of the movie read through `input` into the ordinary movie `output`, but for audio after
// `audioEnd` (seconds) and, with `soundEndsWithPicture`, after the picture's end. Empty, or why not.
std::string copySamples(detail::DescriptorReader& input, detail::ExclusiveFile& output,
                        std::optional<double> audioEnd, bool soundEndsWithPicture) {
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened)
        return "out of memory";
    opened->pb = input.io();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    int result = avformat_open_input(&opened, nullptr, av_find_input_format("mov"), nullptr);
    if (result < 0)
        return describeFinishing("cannot read the movie", result);
    std::unique_ptr<AVFormatContext, InputFree> in(opened);

    AVFormatContext* made = nullptr;
    result = avformat_alloc_output_context2(&made, nullptr, "mov", nullptr);
    if (result < 0 || !made)
        return describeFinishing("no QuickTime muxer", result);
    std::unique_ptr<AVFormatContext, OutputFree> out(made);
    out->pb = output.io();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* from = in->streams[i];
        AVStream* to = avformat_new_stream(out.get(), nullptr);
        if (!to)
            return "out of memory";
        result = avcodec_parameters_copy(to->codecpar, from->codecpar);
        if (result < 0)
            return describeFinishing("cannot copy a track", result);
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
        // The tracks keep their names ("Microphone"...): the muxer would give every one its generic name.
        if (const AVDictionaryEntry* name = av_dict_get(from->metadata, "handler_name", nullptr, 0))
            av_dict_set(&to->metadata, "handler_name", name->value, 0);
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+write_colr", 0);
    result = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (result < 0)
        return describeFinishing("cannot start the movie", result);

    // The fragments leave out the AAC encoder's priming (the ordinary movie's edit list skips it): its samples
    // are put back before time zero, where the ordinary movie had them.
    std::vector<std::int64_t> priming(in->nb_streams, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* track = in->streams[i]->codecpar;
        if (track->codec_id == AV_CODEC_ID_AAC && track->initial_padding == 0 && track->sample_rate > 0)
            priming[i] = av_rescale_q(kAacPriming, AVRational{1, track->sample_rate}, in->streams[i]->time_base);
    }
    // Each track's latest sample, held back until the next one gives its length: the fragments' last sample
    // comes back without one.
    std::vector<ffmpeg::PacketPtr> held(in->nb_streams);
    std::int64_t copied = 0;
    std::vector<std::int64_t> copiedOfTrack(in->nb_streams, 0);
    const auto isAudio = [&](int index) { return in->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; };
    // The length of a sample, in its track's time base; an AAC packet that does not say has its frame's.
    const auto lengthOf = [&](const AVPacket& sample) -> std::int64_t {
        const AVStream* track = in->streams[sample.stream_index];
        if (sample.duration > 0)
            return sample.duration;
        if (isAudio(sample.stream_index) && track->codecpar->frame_size > 0 && track->codecpar->sample_rate > 0)
            return av_rescale_q(track->codecpar->frame_size, AVRational{1, track->codecpar->sample_rate},
                                track->time_base);
        return 0;
    };
    // Sound is left out by each packet's middle, so that it ends within half a packet of its end either way (a
    // whole one, 23 ms, is longer than a frame at 60 fps).
    const auto middleOf = [&](const AVPacket& sample) {
        const AVRational base = in->streams[sample.stream_index]->time_base;
        return (double(sample.pts) + double(lengthOf(sample)) / 2) * av_q2d(base);
    };
    // The picture's end so far, in seconds: the end of the latest picture copied. Sound that lies past it waits
    // (`waiting`, by track) until the picture has gone past it, or is left out at the end: a movie cut off by a kill
    // holds sound the source handed over ahead of the picture, and its fragments may hold sound up to a fragment
    // further than picture. Only for a movie that has a picture: sound alone is kept as it is.
    int picture = -1;
    for (unsigned i = 0; i < in->nb_streams && soundEndsWithPicture; ++i) {
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            avformat_index_get_entries_count(in->streams[i]) > 0) {
            picture = int(i);
            break;
        }
    }
    double pictureEnd = -std::numeric_limits<double>::infinity();
    std::vector<std::deque<ffmpeg::PacketPtr>> waiting(in->nb_streams);
    const auto write = [&](ffmpeg::PacketPtr& sample) -> std::string {
        const int index = sample->stream_index;
        if (index == picture && sample->pts != AV_NOPTS_VALUE)
            pictureEnd = std::max(pictureEnd,
                                  double(sample->pts + lengthOf(*sample)) * av_q2d(in->streams[index]->time_base));
        av_packet_rescale_ts(sample.get(), in->streams[index]->time_base, out->streams[index]->time_base);
        sample->pos = -1;
        const int written = av_interleaved_write_frame(out.get(), sample.get());
        if (written < 0)
            return describeFinishing("cannot write the movie", written);
        if (output.io()->error < 0)
            return describeFinishing("cannot write the movie", output.io()->error);
        ++copied;
        ++copiedOfTrack[std::size_t(index)];
        return {};
    };
    // The sound that waited and that the picture has now gone past, in order.
    const auto writeWaiting = [&]() -> std::string {
        for (auto& queue : waiting) {
            while (!queue.empty() && middleOf(*queue.front()) < pictureEnd) {
                if (std::string error = write(queue.front()); !error.empty())
                    return error;
                queue.pop_front();
            }
        }
        return {};
    };
    // A sample that may be written: sound past the picture's end waits for it.
    const auto pass = [&](ffmpeg::PacketPtr& sample) -> std::string {
        const int index = sample->stream_index;
        auto& queue = waiting[std::size_t(index)];
        if (picture >= 0 && isAudio(index) && sample->pts != AV_NOPTS_VALUE &&
            (!queue.empty() || middleOf(*sample) >= pictureEnd)) {
            queue.push_back(std::move(sample));
            return {};
        }
        if (std::string error = write(sample); !error.empty())
            return error;
        return index == picture ? writeWaiting() : std::string();
    };
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        if (!packet)
            return "out of memory";
        // The end, or a last fragment cut off by a kill: what came before it is the movie.
        if (av_read_frame(in.get(), packet.get()) < 0)
            break;
        // A sample whose data the file does not hold in full.
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            continue;
        const int index = packet->stream_index;
        if (index < 0 || unsigned(index) >= in->nb_streams)
            continue;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= priming[std::size_t(index)];
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= priming[std::size_t(index)];
        ffmpeg::PacketPtr& before = held[std::size_t(index)];
        // Sound after the recording's end (a source that hands it over ahead of the clock) is left out, each
        // packet by its middle; a track keeps its first sample all the same, as the container leaves out a track
        // without samples.
        const bool afterEnd = audioEnd && before && isAudio(index) && packet->pts != AV_NOPTS_VALUE &&
                              middleOf(*packet) >= *audioEnd;
        if (before) {
            if (before->duration <= 0 && packet->dts > before->dts)
                before->duration = packet->dts - before->dts;
            if (afterEnd)
                continue;
            if (std::string error = pass(before); !error.empty())
                return error;
        }
        before = std::move(packet);
    }
    // The picture's last sample first: the sound that waited for it is then written up to its end.
    std::vector<unsigned> order;
    if (picture >= 0)
        order.push_back(unsigned(picture));
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (int(i) != picture)
            order.push_back(i);
    }
    for (const unsigned i : order) {
        ffmpeg::PacketPtr& last = held[i];
        if (!last)
            continue;
        const AVStream* from = in->streams[i];
        if (last->duration <= 0 && from->duration > 0 && from->start_time != AV_NOPTS_VALUE) {
            const std::int64_t end = from->start_time + from->duration - priming[i];
            if (end > last->pts)
                last->duration = end - last->pts;
        }
        if (std::string error = pass(last); !error.empty())
            return error;
    }
    if (std::string error = writeWaiting(); !error.empty())
        return error;
    // What still waits lies past the picture's end and is left out, but for a track's first sample.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (copiedOfTrack[i] == 0 && !waiting[i].empty()) {
            if (std::string error = write(waiting[i].front()); !error.empty())
                return error;
        }
    }
    if (copied == 0)
        return "it holds no sound and no picture";
    result = av_write_trailer(out.get());
    if (result < 0)
        return describeFinishing("cannot complete the movie", result);
    result = output.syncToDisk();
    if (result >= 0)
        result = output.close();
    if (result < 0)
        return describeFinishing("cannot complete the movie", result);
    return {};
}

} // namespace

QString movieFinishingPath(const QString& moviePath) {
    const QFileInfo info(moviePath);
    return info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".finishing"));
}

bool isUnfinishedMovie(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool unfinished = isFragmented(fd);
    ::close(fd);
    return unfinished;
}

std::string detail::makeOrdinary(int fd, const std::string& path, std::optional<double> audioEnd,
                                 bool soundEndsWithPicture) {
    ffmpeg::quietLibraryLogs();
    const std::string finishing = QFile::encodeName(movieFinishingPath(QFile::decodeName(path.c_str()))).toStdString();
    // A copy left by a finishing cut off; the movie's lock, which the caller holds, makes it no one else's.
    ::unlink(finishing.c_str());
    std::string error;
    try {
        DescriptorReader input(fd);
        ExclusiveFile output(finishing);
        if (!output.takeAccessOf(fd))
            error = std::string("cannot give the finished movie the movie's access: ") + std::strerror(errno);
        if (error.empty())
            error = copySamples(input, output, audioEnd, soundEndsWithPicture);
        if (error.empty()) {
            struct stat read {};
            if (::fstat(fd, &read) != 0)
                error = std::string("cannot read the movie back: ") + std::strerror(errno);
            else if (!output.pathNamesOwnFile())
                error = "the finished movie was moved away";
            else
                error = putInPlace(finishing, path, read);
            if (error.empty())
                syncFolderOf(path);
        }
        if (!error.empty())
            output.removeOwnFile();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return error;
}

std::vector<UnfinishedMovie> recoverUnfinishedMovies(const QString& folder) {
    std::vector<UnfinishedMovie> found;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    const QString suffix = QStringLiteral(".finishing");
    // Only this user's: in a folder shared with other users, theirs are neither finished (the copy would be this
    // user's) nor removed (a copy of a stop of theirs under way).
    const uid_t user = ::geteuid();
    const auto isOwn = [user](const QFileInfo& entry) {
        struct stat info {};
        return ::lstat(QFile::encodeName(entry.filePath()).constData(), &info) == 0 && info.st_uid == user;
    };
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!isOwn(entry))
            continue;
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(suffix)) {
            // The copy of a finishing cut off: stale unless the movie's writer still holds the movie.
            const QString movie = dir.filePath(name.mid(1, name.size() - 1 - suffix.size()));
            // Not blocking, as below: whatever is at that name (a FIFO) must not hold the recovery.
            const int fd =
                ::open(QFile::encodeName(movie).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 || detail::lockMovieFile(fd))
                ::unlink(QFile::encodeName(entry.filePath()).constData());
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const std::string path = QFile::encodeName(entry.filePath()).toStdString();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A locked movie is still being written or finished. What was opened is looked at again: the name may have
        // been given to another's file since.
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_uid == user && detail::lockMovieFile(fd) && isFragmented(fd)) {
            // Its sound ends with its picture, as at a stop: what it holds past the picture is sound handed over
            // ahead of the clock, or of a fragment the kill cut off.
            UnfinishedMovie movie{entry.filePath(), false, detail::makeOrdinary(fd, path, std::nullopt, true)};
            movie.madeOrdinary = movie.error.empty();
            found.push_back(std::move(movie));
        }
        ::close(fd);
    }
    return found;
}

} // namespace platform
