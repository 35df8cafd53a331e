#pragma once
// What kind of input a file or address is, decided by the extension of its path alone (a scheme, query or fragment
// plays no part), and the file types the file picker may offer. Types are MIME types from the shared MIME
// database; a type conforms to another when it is that type or one of its ancestors is. Any thread.

#include <QString>
#include <QStringList>
#include <QUrl>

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

// The movie and sound types the media reader may be given, then the image types of the formats a still picture is
// read in (offeredStillPictureFormats), each in the database's order; a type in both lists appears twice.
QStringList allowableAudioVisualUTIs();

} // namespace mbw
