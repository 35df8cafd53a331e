#pragma once
// Media files made at run time for tests of what a reader does with files it did not write: movies of any size and
// codec, sound files, playlists and concatenation lists naming other files, and a movie whose sound cannot be
// decoded. Each throws std::runtime_error when it cannot make its file.

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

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

// Files that name other files: a playlist or a concatenation list saved under a movie's name, naming a pipe nobody
// writes to, a sound file in another folder, or a movie beside it. A reader must neither block on nor read what they
// name.
struct ListFileCase {
    const char* name;
    const char* listName;
    bool hls; // else an ffconcat list
    enum Entry { PipeBeside, SoundElsewhere, MovieBeside } entry;
    bool absolute; // the entry as an absolute path, else as a name beside the list
};
std::vector<ListFileCase> listFileCases();
inline std::ostream& operator<<(std::ostream& out, const ListFileCase& c) { return out << c.name; }

// Writes the case's list and what it names: in `folder` the list and, for a pipe, `pipe` (the pipe's path, which
// runWithoutBlockingOnPipe() needs in every case); a sound file in `elsewhere`; the movie is `movieBeside`, which the
// caller made in `folder`. Returns the list's path.
QString writeListFileCase(const ListFileCase& c, const QString& folder, const QString& elsewhere,
                          const QString& movieBeside, const QString& pipe);

// Sets the two bytes of the AAC configuration in the movie's `esds` box to zero, so that the sound's decoder does
// not open while the container still reads.
void zeroAudioConfig(const QString& moviePath);

// Cuts the movie a third of the way into its media data (`mdat`), which its index (`moov`, written after the data)
// still describes in full: a player that read the index at opening meets the cut mid-file.
void cutMovieData(const QString& moviePath);

// Runs `work` on a thread of its own and waits for it. A reader it leaves blocked in opening the pipe at `pipe` is
// freed, after `patience`, by a writer that comes and goes (so a fault cannot hang a test). True when `work` ended
// without that help.
bool runWithoutBlockingOnPipe(const std::function<void()>& work, const QString& pipe,
                              std::chrono::milliseconds patience = std::chrono::seconds(5));

} // namespace platform::testing
