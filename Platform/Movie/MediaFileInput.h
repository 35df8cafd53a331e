#pragma once
// Opens one local media file for FFmpeg's demuxers, and nothing else.
//
//   std::string error;
//   platform::movie::MediaInputPtr input = platform::movie::openMediaFile(path, error);
//   if (!input) ... error says why ...
//   avformat_find_stream_info(input.get(), nullptr);
//
// The path comes from a document, which anyone can hand the user, so the file is opened once, without waiting (a
// pipe nobody writes to, a device), and read only if that open descriptor is a regular file (a link to a movie is
// followed, as users keep movies behind links; what it leads to is checked like any other file); FFmpeg then reads through the descriptor, never by name. Only container formats
// that hold their media themselves are accepted: playlists, concatenation lists and picture sequences, which name
// further files, are refused, and the demuxer may open nothing further.

#include <QString>

#include <memory>
#include <string>

struct AVDictionary;
struct AVFormatContext;

namespace platform::movie {

// Closes the demuxer, then the reader over the descriptor and the descriptor.
struct MediaInputClose {
    void operator()(AVFormatContext* context) const;
};
using MediaInputPtr = std::unique_ptr<AVFormatContext, MediaInputClose>;

// The demuxers accepted, as FFmpeg's format whitelist.
extern const char* const kMediaFileFormats;

// The file at `path`, its header read; null with the reason in `error` when it is no regular file, cannot be read,
// or is in no accepted format. `options` (may be null) are further demuxer options; what is not used is left in it.
MediaInputPtr openMediaFile(const QString& path, std::string& error, AVDictionary** options = nullptr);

} // namespace platform::movie
