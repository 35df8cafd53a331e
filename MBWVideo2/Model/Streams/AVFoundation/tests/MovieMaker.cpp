#include "MovieMaker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace testmovies {

namespace {

void check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

struct Encoder {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    Track track;
    ~Encoder() { avcodec_free_context(&codec); }
};

void drain(AVFormatContext* format, Encoder& encoder, AVPacket* packet) {
    while (true) {
        const int received = avcodec_receive_packet(encoder.codec, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        check(received, "receive packet");
        av_packet_rescale_ts(packet, encoder.codec->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        check(av_interleaved_write_frame(format, packet), "write frame");
    }
}

} // namespace

void writeMovie(const QString& path, const std::vector<Track>& tracks) {
    const QByteArray file = path.toUtf8();
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "mov", file.constData()), "output context");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(format, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        throw std::runtime_error("no MPEG-4 encoder");

    std::vector<std::unique_ptr<Encoder>> encoders;
    for (const Track& track : tracks) {
        auto encoder = std::make_unique<Encoder>();
        encoder->track = track;
        encoder->codec = avcodec_alloc_context3(codec);
        encoder->codec->width = track.width;
        encoder->codec->height = track.height;
        encoder->codec->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->codec->time_base = AVRational{track.rateDenominator, track.rateNumerator};
        encoder->codec->framerate = AVRational{track.rateNumerator, track.rateDenominator};
        encoder->codec->gop_size = 10;
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(encoder->codec, codec, nullptr), "open encoder");
        encoder->stream = avformat_new_stream(format, nullptr);
        encoder->stream->time_base = encoder->codec->time_base;
        encoder->stream->avg_frame_rate = encoder->codec->framerate;
        check(avcodec_parameters_from_context(encoder->stream->codecpar, encoder->codec), "parameters");
        encoders.push_back(std::move(encoder));
    }
    check(avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(format, nullptr), "header");

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto& encoder : encoders) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = encoder->track.width;
        frame->height = encoder->track.height;
        check(av_frame_get_buffer(frame, 0), "frame buffer");
        for (int index = 0; index < encoder->track.frames; ++index) {
            check(av_frame_make_writable(frame), "writable frame");
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
                for (int row = 0; row < rows; ++row)
                    std::fill_n(frame->data[plane] + row * frame->linesize[plane], frame->linesize[plane],
                                static_cast<uint8_t>(plane == 0 ? 16 * (index % 8) + 40 : 128));
            }
            frame->pts = index;
            check(avcodec_send_frame(encoder->codec, frame), "send frame");
            drain(format, *encoder, packet);
        }
        check(avcodec_send_frame(encoder->codec, nullptr), "flush");
        drain(format, *encoder, packet);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    check(av_write_trailer(format), "trailer");
}

} // namespace testmovies
