#pragma once
// What kind of input a file or address is, decided by the extension of its path alone (a scheme, query or fragment
// plays no part), and the file types the file picker may offer. Types are MIME types from the shared MIME
// database; a type conforms to another when it is that type or one of its ancestors is. Any thread.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace mbw {

// The path's extension names a type that conforms to "application/pdf".
bool representsAPDF(const QUrl& url);
// ... to a movie type ("video/...").
bool representsAPublicMovie(const QUrl& url);
// ... to an image type ("image/...").
bool representsAnImage(const QUrl& url);
// The scheme is exactly "http" or "https".
bool isWebAddress(const QUrl& url);
// The path names a regular file (links followed): a pipe or a device named by a document would block its reader.
bool isRegularFile(const QString& path);

// Why the file at `url`, a picture by its name, makes no picture the program can show, told for the person who
// offered it ("\"scan.psd\" (Photoshop image) is in a picture format the program cannot read. ..."); absent when
// its first bytes are in a format the program reads, or when it is no picture by its name or cannot be read at all
// (its input then says so when it is read).
// Reads at most the file's first 64 KiB, within the calling thread's read limit (MediaFiles.h).
std::optional<QString> unreadablePictureReason(const QUrl& url);

// What the file picker offers, every type one that makes an input: the movie types the media reader may be given,
// "application/pdf", then the image types of the formats a still picture is read in (offeredStillPictureFormats),
// each in the database's order; a type in both lists appears twice. No sound types: a sound file makes no input.
QStringList allowableAudioVisualUTIs();

} // namespace mbw
