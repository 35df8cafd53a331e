#pragma once
// Picture and document files at a bounded cost. A file that a document or the user names is read through one
// descriptor, so the file checked is the file read: checking a name and then opening it again lets a pipe renamed
// into place in between block the reader for good. Pictures are made no larger than the largest output. Any
// thread.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace mbw {

// The largest picture or document file read whole.
inline constexpr std::int64_t kMaxMediaFileBytes = std::int64_t(256) << 20;

// The largest picture made of a page or a picture file: a 4K frame.
inline constexpr QSize kLargestPicture{3840, 2160};

// `size` when it fits within kLargestPicture, else the largest size of its shape that does (at least 1 x 1).
QSize fittedToLargestPicture(QSize size);

// The contents of the file at `path` when it is a regular file of at most `maxBytes` bytes; nothing for a
// missing file, a pipe, a device, a folder or a larger file. Never blocks on what the name turns out to be.
// Symbolic links are followed: users' pictures may be links.
std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t maxBytes = kMaxMediaFileBytes);

} // namespace mbw
