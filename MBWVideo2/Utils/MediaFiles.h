#pragma once
// Picture and document files at a bounded cost. A file that a document or the user names is read through one
// descriptor, so the file checked is the file read: checking a name and then opening it again lets a pipe renamed
// into place in between block the reader for good. Pictures are made no larger than the largest output. Any
// thread.
//
// A still picture is decoded only in a format the program offers, told from its first bytes (never from its name,
// and never left for the image reader to guess: it would hand the bytes to any format it knows), and only once its
// header has declared a size within bounds. SVG's reader opens, by name, the files an image element names (a pipe
// among them, which holds the reader for good): an SVG document is drawn only when it names nothing outside itself.
// Whoever reads and decodes a user's file does it through readWithinLimit(), so that no file holds its caller.

#include "Platform/Media/LargestPicture.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace mbw {

// The largest picture or document file read whole.
inline constexpr std::int64_t kMaxMediaFileBytes = std::int64_t(256) << 20;

using platform::fittedToLargestPicture;
using platform::kLargestPicture;

// The contents of the file at `path` when it is a regular file of at most `maxBytes` bytes; nothing for a
// missing file, a pipe, a device, a folder or a larger file. Never blocks on what the name turns out to be.
// Symbolic links are followed: users' pictures may be links.
std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t maxBytes = kMaxMediaFileBytes);

// The first bytes of the regular file at `path`, at most `maxBytes` of them, whatever its size; nothing where
// readRegularFile() gives nothing for anything but the size. Never blocks on what the name turns out to be.
std::optional<QByteArray> readRegularFileStart(const QString& path, qsizetype maxBytes);

// ---- Still pictures.

// The most pixels, and the longest side, a picture's header may declare: a larger one is refused before anything is
// decoded. (A picture beyond the largest output is decoded smaller: see fittedToLargestPicture.)
inline constexpr std::int64_t kMaxStillPicturePixels = std::int64_t(16384) * 16384;
inline constexpr int kMaxStillPictureSide = 32767;
// The largest SVG document drawn: its reader holds the whole document, at some fifteen times its size, as it reads it.
inline constexpr qsizetype kMaxSVGDocumentBytes = qsizetype(16) << 20;

// The image reader's name of the offered format the contents are in ("png", "jpeg", "svg" ...), told from their first
// bytes; empty when they are in none. An SVG document is only recognised here: stillPictureSize() and
// decodeStillPicture() check what it refers to.
QByteArray stillPictureFormat(const QByteArray& contents);
// The formats offered: those told from their bytes that the image reader can read here.
QList<QByteArray> offeredStillPictureFormats();

// The size the picture's header declares; nothing, with the reason in `error` when given, for contents in no offered
// format, an SVG document that names anything outside itself, is larger than kMaxSVGDocumentBytes or whose uses draw
// far more than it holds, or a size that is missing or out of bounds.
// For an SVG document this, and decodeStillPicture() for every picture, run the image libraries in a decoder process
// of their own (MBWPictureDecoder), which is killed when the read it serves is given up (readWithinLimit) or the
// calling thread's limit passes: a picture slow to read or to decode keeps nothing running after its bound. A raster
// header is read here.
std::optional<QSize> stillPictureSize(const QByteArray& contents, QString* error = nullptr);
// The picture, in the format its bytes are in (one with a colour table as 32-bit pixels), no larger than the largest
// picture (scaled while decoding where the format allows); null, with the reason in `error`, for what
// stillPictureSize() refuses, what does not decode, and a decode that overran its bound.
QImage decodeStillPicture(const QByteArray& contents, QString* error = nullptr);

// The same in this process, unbounded: for the decoder program.
std::optional<QSize> stillPictureSizeHere(const QByteArray& contents, QString* error = nullptr);
QImage decodeStillPictureHere(const QByteArray& contents, QString* error = nullptr);
// The decoder program's work: the contents on its standard input, the answer on its standard output. Its exit status.
int runPictureDecoder(int argc, char** argv);

// For tests: the decoder program to run in place of the installed one (empty: the installed one again), and an
// observer called with the process id of each decoder started, before it is waited for (null to stop). Any thread.
void setPictureDecoderProgram(const QString& path);
using PictureDecoderObserver = std::function<void(pid_t decoder)>;
void setPictureDecoderObserver(PictureDecoderObserver observer);

// ---- Reading within a limit.

// How long a caller waits for a read and decode of a user's file: briefly on the main thread, which must keep
// answering, longer elsewhere (a serial reader of many files waits in turn for each).
struct MediaReadLimits {
    std::chrono::milliseconds onMainThread{2000};
    std::chrono::milliseconds elsewhere{20000};
};
MediaReadLimits mediaReadLimits();
// For tests. Any thread.
void setMediaReadLimits(MediaReadLimits limits);

// How many reads given up may still be running before further reads are refused: each holds a thread, a core and
// its file's memory until it ends, and a picture slow to decode is read again at every scene that shows it.
inline constexpr int kMaxGivenUpMediaReads = 8;

// Runs `work` on a thread of its own and waits for it at most the calling thread's limit. True when it ended in
// time. One that overran is given up: it runs to its end on its thread and the caller never hears of it. While
// kMaxGivenUpMediaReads reads given up still run, `work` is not run and the answer is false at once.
bool runWithinLimit(std::function<void()> work);

// Whether a read given up is still running: it may be inside the image libraries, whose own state must then outlive
// it (the program ends without tearing them down). Any thread.
bool mediaReadsGivenUpStillRun();
// Whether any read still runs, given up or still waited for (a page being drawn when the program is asked to quit):
// the same holds for it at the exit. Any thread.
bool mediaReadsStillRun();

// Whether the read the calling thread does for readWithinLimit() has been given up: what it gives now goes nowhere,
// nor need it say why it failed. False outside such a read.
bool thisMediaReadGivenUp();

// What `read` gives, when it ends within the calling thread's limit and does not throw; nothing otherwise (what an
// overrunning read gives later is dropped where it ends). Any thread.
template <typename Result>
std::optional<Result> readWithinLimit(std::function<Result()> read) {
    // Shared with the read, which may outlive the wait.
    auto result = std::make_shared<std::optional<Result>>();
    const bool ended = runWithinLimit([result, read = std::move(read)] {
        try {
            *result = read();
        } catch (...) {
            result->reset();
        }
    });
    if (!ended)
        return std::nullopt;
    return std::move(*result);
}

// For tests: called on the opening thread with the path of every media file the model opens (readRegularFile and
// a movie asset's read), so that a test can tell which thread reads what. Null (the default) to stop; any thread.
using MediaFileOpenObserver = std::function<void(const QString& path)>;
void setMediaFileOpenObserver(MediaFileOpenObserver observer);
// Tells the observer, when there is one, of `path`.
void noteMediaFileOpen(const QString& path);

} // namespace mbw
