/*
 * Makes the media files that tests need: small encoded movies and sounds, text playlists, and
 * movies damaged in a chosen way. The encoded files go through Output, which carries frames from
 * an FFmpeg encoder into a container, while the damaging functions find their place in the
 * finished bytes by box names. A step that is checked and fails throws std::runtime_error, so a
 * test stops at the broken step. The last function runs work that may hang on a named pipe and
 * frees it.
 */
#include "Platform/Movie/testing/MediaFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform::testing {

namespace {

// FFmpeg reports failure as a negative number; zero and positive results pass, since some calls
// return a useful count or state.
void check(int result, const std::string& what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(what + ": " + text);
    }
}

// Owns the FFmpeg objects of one file. The order is fixed: construct, allocate and fill `codec`,
// open(), send() for each frame, then finish(). The destructor only releases, so without finish()
// the file gets no trailer. `stream` belongs to `format` and is not freed separately.
struct Output {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    explicit Output(const QString& path) {
        const QByteArray file = QFile::encodeName(path);
        // With no format named, FFmpeg picks the container from the file name, so the path's
        // extension decides what is written.
        check(avformat_alloc_output_context2(&format, nullptr, nullptr, file.constData()), "output context");
    }
    ~Output() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // Freeing the format context does not close its file, so this has to come first.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }

    void open(const AVCodec* encoder, const QString& path) {
        // Such containers keep the codec's configuration in their header rather than in the
        // packets. The encoder reads this flag when it is opened, so it is set before that.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec, encoder, nullptr), std::string("open ") + encoder->name);
        stream = avformat_new_stream(format, nullptr);
        stream->time_base = codec->time_base;
        // Copied only after the encoder is open, because opening it is what fills in its
        // configuration data.
        check(avcodec_parameters_from_context(stream->codecpar, codec), "parameters");
        check(avio_open(&format->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE), "open file");
        check(avformat_write_header(format, nullptr), "header");
    }

    // One frame in may give no packet or several, so packets are taken until the encoder wants
    // more input (EAGAIN) or has ended (EOF). A null input starts the draining.
    void send(const AVFrame* input) {
        check(avcodec_send_frame(codec, input), "send frame");
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            check(received, "receive packet");
            // Writing the header may change the stream's time base, so packet times are converted
            // here: tick 3 at 1/10 s becomes 3072 in a stream counting 1/10240 s.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "write packet");
        }
    }

    void finish() {
        // Frames the encoder still holds must reach the file before the trailer, which closes the
        // index.
        send(nullptr);
        check(av_write_trailer(format), "trailer");
    }
};

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The length of an MPEG-4 descriptor at `at` (one to four bytes, seven bits each); `at` moves past it.
int descriptorLength(const QByteArray& bytes, qsizetype& at) {
    // Each byte adds seven bits and its top bit says another follows: 0x81 0x02 gives (1 << 7) | 2
    // = 130.
    int length = 0;
    for (int i = 0; i < 4 && at < bytes.size(); ++i) {
        const auto byte = std::uint8_t(bytes[at++]);
        length = (length << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            break;
    }
    return length;
}

// Leaves `at` on the first byte of the descriptor's content; the length is stepped over and not
// used.
void expectTag(const QByteArray& bytes, qsizetype& at, std::uint8_t tag) {
    if (at >= bytes.size() || std::uint8_t(bytes[at]) != tag)
        throw std::runtime_error("unexpected descriptor in the esds box");
    ++at;
    descriptorLength(bytes, at);
}

} // namespace

void writeGreyMovie(const QString& path, QSize size, int frameCount, const char* encoderName) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    if (!encoder)
        throw std::runtime_error(std::string("no encoder ") + encoderName);
    Output out(path);
    out.codec = avcodec_alloc_context3(encoder);
    out.codec->width = size.width();
    out.codec->height = size.height();
    // Full-range 4:2:0 is kept where the encoder lists it first; any other choice becomes plain
    // 4:2:0. Both have three 8-bit planes, which the fill loop below relies on.
    out.codec->pix_fmt = encoder->pix_fmts ? encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (out.codec->pix_fmt != AV_PIX_FMT_YUVJ420P)
        out.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    out.codec->time_base = AVRational{1, 10};
    out.codec->framerate = AVRational{10, 1};
    out.codec->thread_count = 1;
    out.codec->gop_size = frameCount;
    // The result is ignored on purpose of the call: an encoder without this option simply carries
    // on.
    av_opt_set(out.codec->priv_data, "preset", "ultrafast", 0);
    out.open(encoder, path);
    out.stream->avg_frame_rate = out.codec->framerate;

    out.frame->format = out.codec->pix_fmt;
    out.frame->width = size.width();
    out.frame->height = size.height();
    check(av_frame_get_buffer(out.frame, 0), "frame buffer");
    for (int index = 0; index < frameCount; ++index) {
        // The encoder may still hold the previous picture's buffer; this gives the frame its own
        // copy before it is overwritten.
        check(av_frame_make_writable(out.frame), "writable frame");
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma rows round up, so a height of 5 has 3. Brightness climbs from 60 to 130 in
            // steps of 10 and repeats every eight frames; 128 is colourless chroma.
            const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
            std::memset(out.frame->data[plane], plane == 0 ? 60 + 10 * (index % 8) : 128,
                        std::size_t(out.frame->linesize[plane]) * std::size_t(rows));
        }
        out.frame->pts = index;
        out.send(out.frame);
    }
    out.finish();
}

// Writes about a second of stereo silence, rounded up to whole encoder frames: with 1024 samples
// each, 44 frames or 45056 samples.
void writeSoundFile(const QString& path) {
    Output out(path);
    const AVCodec* encoder = avcodec_find_encoder(out.format->oformat->audio_codec);
    if (!encoder)
        throw std::runtime_error("no sound encoder for " + path.toStdString());
    out.codec = avcodec_alloc_context3(encoder);
    out.codec->sample_rate = 44100;
    out.codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&out.codec->ch_layout, 2);
    out.codec->time_base = AVRational{1, out.codec->sample_rate};
    out.open(encoder, path);

    // A frame size of zero means the encoder takes any number of samples, as PCM encoders do.
    const int frameSize = out.codec->frame_size > 0 ? out.codec->frame_size : 1024;
    out.frame->format = out.codec->sample_fmt;
    out.frame->sample_rate = out.codec->sample_rate;
    out.frame->nb_samples = frameSize;
    check(av_channel_layout_copy(&out.frame->ch_layout, &out.codec->ch_layout), "layout");
    check(av_frame_get_buffer(out.frame, 0), "sound buffer");
    for (std::int64_t at = 0; at < out.codec->sample_rate; at += frameSize) {
        check(av_frame_make_writable(out.frame), "writable sound");
        av_samples_set_silence(out.frame->extended_data, 0, frameSize, out.frame->ch_layout.nb_channels,
                               AVSampleFormat(out.frame->format));
        out.frame->pts = at;
        out.send(out.frame);
    }
    out.finish();
}

void writeHlsPlaylist(const QString& path, const QStringList& entries) {
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (const QString& entry : entries)
        text += "#EXTINF:1.0,\n" + entry.toUtf8() + "\n";
    // Marks the list as complete; without it a player treats it as live and keeps asking for more.
    text += "#EXT-X-ENDLIST\n";
    writeText(path, text);
}

void writeConcatList(const QString& path, const QStringList& entries) {
    QByteArray text = "ffconcat version 1.0\n";
    for (const QString& entry : entries)
        text += "file '" + entry.toUtf8() + "'\n";
    writeText(path, text);
}

// Leaves a movie with a third of its data and no index. With "mdat" at 40 and "moov" at 3040, the
// file is cut to 40 + 1000 = 1040 bytes.
void cutMovieData(const QString& moviePath) {
    QFile file(moviePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + moviePath.toStdString());
    const QByteArray bytes = file.readAll();
    const qsizetype mdat = bytes.indexOf("mdat");
    const qsizetype moov = bytes.indexOf("moov", mdat);
    if (mdat <= 0 || moov <= mdat)
        throw std::runtime_error("the movie's index does not follow its data");
    file.close();
    if (!QFile::resize(moviePath, mdat + (moov - mdat) / 3))
        throw std::runtime_error("cannot cut " + moviePath.toStdString());
}

// Overwrites the first two bytes of the AAC configuration in place. The file keeps its length, so
// the offsets stored in its index still hold.
void zeroAudioConfig(const QString& moviePath) {
    QFile file(moviePath);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + moviePath.toStdString());
    QByteArray bytes = file.readAll();
    const qsizetype box = bytes.indexOf("esds");
    if (box < 0)
        throw std::runtime_error("the movie has no esds box");
    qsizetype at = box + 4 + 4; // the box type, then its version and flags
    expectTag(bytes, at, 0x03); // ES descriptor
    // A two-byte stream id comes before the flags. The flags then announce optional fields: two
    // bytes, a length-prefixed text, and two more bytes.
    const auto flags = std::uint8_t(bytes[at + 2]);
    at += 3;
    if (flags & 0x80)
        at += 2;
    if (flags & 0x40)
        at += 1 + std::uint8_t(bytes[at]);
    if (flags & 0x20)
        at += 2;
    expectTag(bytes, at, 0x04); // decoder configuration
    // The decoder configuration has 13 fixed bytes (type, stream type, buffer size, two bit rates)
    // before its nested descriptor.
    at += 13;
    // The tag is tested by hand here because the length, which expectTag() discards, is needed
    // next.
    if (at >= bytes.size() || std::uint8_t(bytes[at]) != 0x05)
        throw std::runtime_error("the esds box holds no decoder-specific configuration");
    ++at;
    if (descriptorLength(bytes, at) < 2 || at + 2 > bytes.size())
        throw std::runtime_error("the AAC configuration is too short");
    bytes[at] = 0;
    bytes[at + 1] = 0;
    file.seek(0);
    if (file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + moviePath.toStdString());
}

// Each row gives a list file a movie's extension although its content is text, so only the content
// tells what it is.
std::vector<ListFileCase> listFileCases() {
    return {
        {"PlaylistNamingAPipe", "live.mp4", true, ListFileCase::PipeBeside, true},
        {"ConcatListNamingAPipe", "list.mov", false, ListFileCase::PipeBeside, false},
        {"PlaylistNamingSoundElsewhere", "clip.mp4", true, ListFileCase::SoundElsewhere, true},
        {"ConcatListNamingAMovie", "list.mov", false, ListFileCase::MovieBeside, false},
    };
}

// Creates what the entry names, except for the movie, which is only referred to, then writes the
// list and returns its path.
QString writeListFileCase(const ListFileCase& c, const QString& folder, const QString& elsewhere,
                          const QString& movieBeside, const QString& pipe) {
    QString entry;
    switch (c.entry) {
    case ListFileCase::PipeBeside:
        // mkfifo fails when something is already at the path, so each call needs an unused pipe
        // name.
        if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
            throw std::runtime_error("cannot make the pipe " + pipe.toStdString());
        entry = pipe;
        break;
    case ListFileCase::SoundElsewhere:
        entry = QDir(elsewhere).filePath("secret.mp3");
        writeSoundFile(entry);
        break;
    case ListFileCase::MovieBeside:
        entry = movieBeside;
        break;
    }
    // Only the file name is kept, so a relative entry resolves beside the list: the pipe or movie
    // must then be in `folder`.
    if (!c.absolute)
        entry = QFileInfo(entry).fileName();
    const QString list = QDir(folder).filePath(QString::fromLatin1(c.listName));
    if (c.hls)
        writeHlsPlaylist(list, {entry});
    else
        writeConcatList(list, {entry});
    return list;
}

// Returns true when `work` ends within `patience`, false when it ran longer. Either way it waits
// for the end and rethrows what `work` threw.
bool runWithoutBlockingOnPipe(const std::function<void()>& work, const QString& pipe,
                              std::chrono::milliseconds patience) {
    auto running = std::async(std::launch::async, work);
    if (running.wait_for(patience) == std::future_status::ready) {
        running.get();
        return true;
    }
    const QByteArray name = QFile::encodeName(pipe);
    // The future's destructor would wait for the thread, so a stuck reader has to be released
    // first. Opening without blocking fails at once while nobody reads, and the loop tries again
    // because `work` may open the pipe later or more than once.
    while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Succeeds only while a reader has the pipe open; it then reads the end of the data.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    running.get();
    return false;
}

} // namespace platform::testing
