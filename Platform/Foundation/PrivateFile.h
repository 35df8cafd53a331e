#pragma once
// A file replaced whole by new contents that only its owner can open, from the new file's first moment.

#include <QByteArray>
#include <QString>

namespace platform {

// Writes `contents` to a new file beside `path`, its owner's alone (0600) from its creation, puts it on the disk and
// then in the place of whatever is at `path` in one rename: a reader finds the old file or the new one whole, and no
// other user can have opened the new one at any moment (a file made open and narrowed after leaves a descriptor
// opened meanwhile reading all that follows). A link at `path` is replaced, not written through. 0, or the errno of
// the first step that failed; nothing is left beside `path` then, and what is at `path` stays.
int replaceWithPrivateFile(const QString& path, const QByteArray& contents);

// Writes all of `contents` to `fd` (again where a signal cut a write short), puts it on the disk and closes `fd`,
// whatever happens. 0, or the errno of the first step that failed.
int writeWholeAndClose(int fd, const QByteArray& contents);

} // namespace platform
