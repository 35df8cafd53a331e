/*
 * Opens a regular file as FFmpeg demuxer input that reads through one descriptor held here. The
 * opening function checks the descriptor, wraps it in a reader with its own read and seek
 * callbacks, probes the content, compares the format with the list, and only then opens the
 * demuxer. The descriptor, its small holder and the reader live as long as the demuxer context,
 * and the deleter of the returned pointer releases them together.
 */
#include "Platform/Movie/MediaFileInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::movie {

// Containers that carry their own media. Left out on purpose: hls, dash, concat, image2 and the other picture
// sequences, and every playlist: each opens further files by name.
const char* const kMediaFileFormats = "mov,mp4,m4a,3gp,matroska,webm,avi,mpegts,mpeg,flv,asf,mp3,aac,wav,flac,ogg,aiff";

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

struct FileSource {
    int fd = -1;
};

// Returns a short read as it is. The end of the file must become AVERROR_EOF, since FFmpeg does
// not take 0 as the end, and a read interrupted by a signal is tried again.
int readSource(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::size_t(size));
        if (got > 0)
            return int(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FileSource*>(opaque)->fd;
    // A question for the file's size, not a move: the read position stays where it is.
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? std::int64_t(status.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag; lseek would reject a whence that still carried it.
    const off_t reached = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return reached < 0 ? AVERROR(errno) : std::int64_t(reached);
}

// Nothing is opened on the demuxer's behalf: what it reads is the one descriptor.
int refuseFurtherInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

void closeReader(AVIOContext* reader) {
    if (!reader)
        return;
    auto* source = static_cast<FileSource*>(reader->opaque);
    // Frees the buffer the reader holds now, not the one first allocated: FFmpeg may have replaced
    // it, as probing does.
    av_freep(&reader->buffer);
    avio_context_free(&reader);
    if (source) {
        ::close(source->fd);
        delete source;
    }
}

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

void MediaInputClose::operator()(AVFormatContext* context) const {
    // Taken out first, because closing frees the context. With custom I/O that call leaves the
    // reader alone, so it is closed afterwards, once the demuxer can no longer read from it.
    AVIOContext* reader = context ? context->pb : nullptr;
    avformat_close_input(&context);
    closeReader(reader);
}

MediaInputPtr openMediaFile(const QString& path, std::string& error, AVDictionary** options) {
    const QByteArray name = path.toUtf8();
    if (name.isEmpty()) {
        error = "no file named";
        return nullptr;
    }
    // Without O_NONBLOCK a pipe would hold the open until a writer came; a device is refused below, unread, and a
    // terminal does not become ours meanwhile.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the answer holds for the very file that is read
    // later.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return nullptr;
    }

    auto* source = new FileSource{fd};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
    AVIOContext* reader =
        buffer ? avio_alloc_context(buffer, kReadBufferBytes, 0, source, readSource, nullptr, seekSource) : nullptr;
    if (!reader) {
        av_free(buffer);
        ::close(fd);
        delete source;
        error = "out of memory";
        return nullptr;
    }

    const AVInputFormat* format = nullptr;
    // Probing leaves the reader back at the start, so the demuxer opened below sees the file from
    // its first byte.
    if (const int probed = av_probe_input_buffer2(reader, &format, name.constData(), nullptr, 0, 0); probed < 0) {
        closeReader(reader);
        error = "not a movie or sound file: " + errorText(probed);
        return nullptr;
    }
    // A demuxer's name may itself be a list, such as "matroska,webm"; one name in common with the
    // allowed list is enough.
    if (av_match_list(format->name, kMediaFileFormats, ',') <= 0) {
        closeReader(reader);
        error = std::string("files of the format \"") + format->name + "\" are not read";
        return nullptr;
    }

    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        closeReader(reader);
        error = "out of memory";
        return nullptr;
    }
    context->pb = reader;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseFurtherInput;
    AVDictionary* own = nullptr;
    if (options)
        av_dict_copy(&own, *options, 0);
    // Set after the caller's options are copied, so these two entries replace any of the same key.
    av_dict_set(&own, "format_whitelist", kMediaFileFormats, 0);
    av_dict_set(&own, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&context, name.constData(), format, &own);
    if (options) {
        // The caller's dictionary is replaced, on failure too; after a successful open it holds
        // the entries FFmpeg did not use, and the caller frees it.
        av_dict_free(options);
        *options = own;
    } else {
        av_dict_free(&own);
    }
    if (opened < 0) {
        // A failed open frees the context but leaves the reader it was given.
        closeReader(reader);
        error = "cannot read the file: " + errorText(opened);
        return nullptr;
    }
    return MediaInputPtr(context);
}

} // namespace platform::movie
