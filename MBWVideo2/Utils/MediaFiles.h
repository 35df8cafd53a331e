#pragma once
// Picture and document files at a bounded cost. A file that a document or the user names is read through one
// descriptor, so the file checked is the file read: checking a name and then opening it again lets a pipe renamed
// into place in between block the reader for good. Pictures are made no larger than the largest output. Any
// thread.

#include "Platform/Media/LargestPicture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace mbw {

// The largest picture or document file read whole.
inline constexpr std::int64_t kMaxMediaFileBytes = std::int64_t(256) << 20;

using platform::fittedToLargestPicture;
using platform::kLargestPicture;

// The contents of the file at `path` when it is a regular file of at most `maxBytes` bytes; nothing for a
// missing file, a pipe, a device, a folder or a larger file. Never blocks on what the name turns out to be.
// Symbolic links are followed: users' pictures may be links.
std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t maxBytes = kMaxMediaFileBytes);

// For tests: called on the opening thread with the path of every media file the model opens (readRegularFile and
// a movie asset's read), so that a test can tell which thread reads what. Null (the default) to stop; any thread.
using MediaFileOpenObserver = std::function<void(const QString& path)>;
void setMediaFileOpenObserver(MediaFileOpenObserver observer);
// Tells the observer, when there is one, of `path`.
void noteMediaFileOpen(const QString& path);

} // namespace mbw
