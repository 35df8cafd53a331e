/*
 * Answers questions about a movie in three ways: from what its container states, from one decoded
 * stream, or from the raw bytes of its outermost boxes, read without FFmpeg. Input owns the open
 * file and Decoder one codec, each for a single call, so no state passes between calls. Picture
 * and sound decoding share decodeStream(), whose callback reduces each frame to means or samples
 * at once. The two searches at the end work on those results alone.
 */
#include "Platform/Movie/testing/MovieProbe.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <memory>
#include <stdexcept>

namespace platform::testing {

namespace {

std::string nameOr(const char* name) { return name ? name : "unknown"; }

struct Input {
    AVFormatContext* format = nullptr;

    explicit Input(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        AVDictionary* options = nullptr;
        // Only local files may be opened, so a playlist naming a network address cannot make a
        // test reach for it.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = avformat_open_input(&format, name.constData(), nullptr, &options);
        // The call leaves the options it did not use in the dictionary, which is the caller's to
        // free whether or not the open worked.
        av_dict_free(&options);
        if (opened < 0)
            throw std::runtime_error("cannot open movie " + name.toStdString());
        if (avformat_find_stream_info(format, nullptr) < 0) {
            // A constructor that throws gets no destructor call, so the opened file is closed here
            // first.
            avformat_close_input(&format);
            throw std::runtime_error("cannot read movie " + name.toStdString());
        }
    }
    ~Input() { avformat_close_input(&format); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
};

struct Decoder {
    AVCodecContext* context = nullptr;
    explicit Decoder(const AVStream* stream) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0)
            throw std::runtime_error("no decoder");
        // Packet times count in the stream's time base, which the decoder must know to adjust
        // them, as when it drops priming samples.
        context->pkt_timebase = stream->time_base;
        if (avcodec_open2(context, codec, nullptr) < 0)
            throw std::runtime_error("cannot open decoder");
    }
    ~Decoder() { avcodec_free_context(&context); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// `nth` counts down only on streams of the wanted type, since && tests the type first. With video,
// audio, audio and `nth` 1, stream 1 lowers it to 0 and stream 2 is returned.
int streamIndex(const AVFormatContext* format, AVMediaType type, int nth) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == type && nth-- == 0)
            return int(i);
    }
    throw std::runtime_error("no such track");
}

// Feeds every packet of one stream to the decoder and hands each decoded frame to `use`.
template <typename Use>
void decodeStream(AVFormatContext* format, int index, Use&& use) {
    Decoder decoder(format->streams[index]);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A packet can yield no frame, one or several, so this takes frames until the decoder has no
    // more to give. The frame is reused: `use` must copy what it keeps before the unref.
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.context, frame) >= 0) {
            use(*frame, format->streams[index]->time_base);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.context, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    // A null packet marks the end of the input; without it, frames the decoder still holds back
    // for reordering would be lost.
    avcodec_send_packet(decoder.context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
}

// Rows are found by linesize, which may exceed the width; reading straight on would mix padding
// into the mean. Takes one byte per sample.
double planeMean(const AVFrame& frame, int plane, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane];
        for (int x = 0; x < width; ++x)
            sum += row[x];
    }
    return sum / (double(width) * double(height));
}

} // namespace

MovieInfo probeMovie(const QString& path) {
    Input input(path);
    MovieInfo info;
    info.formatName = input.format->iformat->name;
    // Counted in microseconds here: 2,500,000 becomes 2.5. The streams' own times below use each
    // stream's time base instead.
    if (input.format->duration != AV_NOPTS_VALUE)
        info.duration = double(input.format->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        const AVStream* stream = input.format->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        MovieTrackInfo track;
        track.mediaType = nameOr(av_get_media_type_string(p->codec_type));
        track.codec = nameOr(avcodec_get_name(p->codec_id));
        if (const AVDictionaryEntry* name = av_dict_get(stream->metadata, "handler_name", nullptr, 0))
            track.name = name->value;
        track.width = p->width;
        track.height = p->height;
        track.colorPrimaries = nameOr(av_color_primaries_name(p->color_primaries));
        track.colorTransfer = nameOr(av_color_transfer_name(p->color_trc));
        track.colorSpace = nameOr(av_color_space_name(p->color_space));
        track.colorRange = nameOr(av_color_range_name(p->color_range));
        track.sampleRate = p->sample_rate;
        track.channelCount = p->ch_layout.nb_channels;
        if (stream->start_time != AV_NOPTS_VALUE)
            track.start = double(stream->start_time) * av_q2d(stream->time_base);
        if (stream->duration != AV_NOPTS_VALUE)
            track.duration = double(stream->duration) * av_q2d(stream->time_base);
        info.tracks.push_back(track);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.format, packet) >= 0) {
        // Some demuxers add streams while packets are read, so an index may lie beyond the tracks
        // listed above; those packets go uncounted.
        if (packet->stream_index >= 0 && std::size_t(packet->stream_index) < info.tracks.size())
            ++info.tracks[std::size_t(packet->stream_index)].packetCount;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return info;
}

std::vector<PictureSample> decodePictures(const QString& path) {
    Input input(path);
    const int index = streamIndex(input.format, AVMEDIA_TYPE_VIDEO, 0);
    std::vector<PictureSample> pictures;
    decodeStream(input.format, index, [&](const AVFrame& frame, AVRational timeBase) {
        PictureSample sample;
        sample.time = double(frame.best_effort_timestamp) * av_q2d(timeBase);
        sample.y = planeMean(frame, 0, frame.width, frame.height);
        // Chroma is read as 4:2:0: a 320x240 picture has 160x120 samples in each of planes 1 and
        // 2.
        sample.cb = planeMean(frame, 1, frame.width / 2, frame.height / 2);
        sample.cr = planeMean(frame, 2, frame.width / 2, frame.height / 2);
        pictures.push_back(sample);
    });
    return pictures;
}

SoundSamples decodeSound(const QString& path, int audioIndex) {
    Input input(path);
    const int index = streamIndex(input.format, AVMEDIA_TYPE_AUDIO, audioIndex);
    SoundSamples sound;
    bool first = true;
    decodeStream(input.format, index, [&](const AVFrame& frame, AVRational timeBase) {
        if (first) {
            sound.start = double(frame.best_effort_timestamp) * av_q2d(timeBase);
            sound.sampleRate = frame.sample_rate;
            sound.channelCount = frame.ch_layout.nb_channels;
            first = false;
        }
        // Planar float keeps each channel in a plane of its own, so plane 0 is the first channel
        // alone; interleaved samples would mix the channels there.
        if (frame.format != AV_SAMPLE_FMT_FLTP)
            throw std::runtime_error("unexpected decoded sample format");
        const auto* samples = reinterpret_cast<const float*>(frame.extended_data[0]);
        sound.firstChannel.insert(sound.firstChannel.end(), samples, samples + frame.nb_samples);
    });
    return sound;
}

MovieBoxes topLevelBoxes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open movie " + path.toStdString());
    MovieBoxes boxes;
    boxes.size = file.size();
    long long offset = 0;
    while (offset < boxes.size) {
        file.seek(offset);
        // Sixteen bytes cover the longer header: 32-bit size, type, then the 64-bit size present
        // when the first is 1. Fewer than 8 means the file ends inside a header.
        const QByteArray head = file.read(16);
        if (head.size() < 8) {
            boxes.whole = false;
            break;
        }
        const auto byte = [&](int i) { return (unsigned long long)(unsigned char)head[i]; };
        // Sizes are big-endian and include the header: bytes 0, 0, 1, 0 give 256.
        unsigned long long size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        // Recorded before the size is checked, so a box that is cut short is still listed, as the
        // last.
        boxes.types.push_back(head.mid(4, 4).toStdString());
        if (size == 1) {
            if (head.size() < 16) {
                boxes.whole = false;
                break;
            }
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | byte(i);
        } else if (size == 0) {
            size = (unsigned long long)(boxes.size - offset);
        }
        // A size below 8 cannot hold its own header, and a 0 from the 64-bit field would keep the
        // loop at the same offset.
        if (size < 8 || offset + (long long)size > boxes.size) {
            boxes.whole = false;
            break;
        }
        offset += (long long)size;
    }
    return boxes;
}

std::optional<double> firstPictureBrighterThan(const std::vector<PictureSample>& pictures, double luma) {
    for (const PictureSample& picture : pictures) {
        if (picture.y > luma)
            return picture.time;
    }
    return std::nullopt;
}

// The time comes from the sample's index: from a start of 0 at 48,000 per second, index 480 gives
// 0.01. An empty channel returns before the rate, by default 0, is divided by.
std::optional<double> firstSoundLouderThan(const SoundSamples& sound, float amplitude) {
    for (std::size_t i = 0; i < sound.firstChannel.size(); ++i) {
        if (std::fabs(sound.firstChannel[i]) > amplitude)
            return sound.start + double(i) / double(sound.sampleRate);
    }
    return std::nullopt;
}

} // namespace platform::testing
