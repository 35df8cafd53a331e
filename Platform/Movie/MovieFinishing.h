#pragma once
// A recording is written as a fragmented QuickTime movie: a fragment reaches the file at least every half second,
// so a process killed part way leaves a movie that plays up to shortly before the kill. When the recording ends,
// its samples are copied as they are (nothing is encoded again) into one ordinary movie beside it, a hidden file,
// which then takes its place in one rename. A kill during that copy leaves the fragmented movie and a partial copy;
// the next recovery removes the copy and finishes the movie.
//
// A movie being written or finished is locked (flock) by its writer; recovery leaves a locked movie alone, so it
// never touches what another running process records.

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where the ordinary movie for `moviePath` is put together: ".<name>.finishing" in the same folder.
QString movieFinishingPath(const QString& moviePath);

// Whether the file at `path` is a movie still in fragments: a recording that was not finished.
bool isUnfinishedMovie(const QString& path);

struct UnfinishedMovie {
    QString path;
    // Made an ordinary movie; otherwise it was left as it was (it plays what it holds) and `error` says why.
    bool madeOrdinary = false;
    std::string error;
};

// Finds the movies left unfinished in `folder` (not in its subfolders), makes each an ordinary movie whose sound ends
// with its picture (as a stop ends it), and removes the partial copies of finishings cut off. Only this user's files:
// other users' in a shared folder are left alone. Blocks for as long as the copies take: call it off the main thread.
std::vector<UnfinishedMovie> recoverUnfinishedMovies(const QString& folder);

namespace detail {
// Makes the fragmented movie at `path`, read through `fd`, an ordinary movie in its place. Empty, or why it could
// not (the movie is then left as it was and no copy remains). The caller holds the movie's lock. With `audioEnd`
// (seconds of movie time), audio samples whose middle lies at or after it are left out, but for each track's first;
// with `soundEndsWithPicture`, so are those whose middle lies at or after the end of the last picture (in a movie
// that has one).
std::string makeOrdinary(int fd, const std::string& path, std::optional<double> audioEnd = std::nullopt,
                         bool soundEndsWithPicture = false);
} // namespace detail

} // namespace platform
