// What a still picture costs in its decoder process against the same work in this process: the process's start
// (and, for SVG, its GUI application's) is the difference. (An SVG document is not decoded here: its text wants a
// GUI application, which the decoder makes and this program has not.) Figures mean something only from an
// optimised build.
#include "MBWVideo2/Utils/MediaFiles.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace {

QByteArray png(int side) {
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(QColor(Qt::blue));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png");
    return bytes;
}

QByteArray svg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
           "<rect width=\"400\" height=\"300\" fill=\"blue\"/><text y=\"40\" font-size=\"30\">Title</text></svg>";
}

void BM_DecodeInDecoder(benchmark::State& state, QByteArray contents) {
    for (auto _ : state)
        benchmark::DoNotOptimize(mbw::decodeStillPicture(contents));
}

void BM_DecodeHere(benchmark::State& state, QByteArray contents) {
    for (auto _ : state)
        benchmark::DoNotOptimize(mbw::decodeStillPictureHere(contents));
}

void BM_SizeInDecoder(benchmark::State& state, QByteArray contents) {
    for (auto _ : state)
        benchmark::DoNotOptimize(mbw::stillPictureSize(contents));
}

BENCHMARK_CAPTURE(BM_DecodeInDecoder, png16, png(16))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeHere, png16, png(16))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeInDecoder, png1920, png(1920))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeHere, png1920, png(1920))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeInDecoder, svg, svg())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SizeInDecoder, svg, svg())->Unit(benchmark::kMillisecond);

} // namespace
