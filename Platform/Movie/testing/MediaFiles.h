#pragma once
// Media files made at run time for tests of what a reader does with files it did not write: movies of any size and
// codec, sound files, playlists and concatenation lists naming other files, and a movie whose sound cannot be
// decoded. Each throws std::runtime_error when it cannot make its file.

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace platform::testing {

// A grey movie of `frameCount` pictures at 10 per second, encoded with FFmpeg's encoder `encoder` (one thread) in
// the container the file name's extension names.
void writeGreyMovie(const QString& path, QSize size, int frameCount, const char* encoder = "libx264");

// A second of silence in the container the file name's extension names (".mp3", ".wav"...), with its usual codec.
void writeSoundFile(const QString& path);

// A finished HLS media playlist, one segment per entry, and an ffconcat list, one file per entry; entries as given
// (absolute paths, or names beside the list).
void writeHlsPlaylist(const QString& path, const QStringList& entries);
void writeConcatList(const QString& path, const QStringList& entries);

// Sets the two bytes of the AAC configuration in the movie's `esds` box to zero, so that the sound's decoder does
// not open while the container still reads.
void zeroAudioConfig(const QString& moviePath);

// Runs `work` on a thread of its own and waits for it. A reader it leaves blocked in opening the pipe at `pipe` is
// freed, after `patience`, by a writer that comes and goes (so a fault cannot hang a test). True when `work` ended
// without that help.
bool runWithoutBlockingOnPipe(const std::function<void()>& work, const QString& pipe,
                              std::chrono::milliseconds patience = std::chrono::seconds(5));

} // namespace platform::testing
