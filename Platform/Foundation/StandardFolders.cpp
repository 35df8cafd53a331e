/*
 * Works out the user's folders from environment variables, the password database and Qt, and
 * creates folders on disk. The XDG getters share xdgFolder(), which asks home() only when its own
 * variable is unusable, so a missing home folder throws FolderError only then. Names from outside
 * pass checkedName() before they are joined to a parent. Naming a folder does not create it:
 * makePrivateFolders() is a separate call, and it reports failure through its result and errno.
 */
#include "Platform/Foundation/StandardFolders.h"

#include "Platform/Foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <pwd.h>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Outside text quoted in an error message, its control characters made visible.
std::string quoted(const QByteArray& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed: 0xc3, the start of a UTF-8 letter, would then be negative,
        // pass the test below 0x20 and index kHex out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            // A newline (0x0a) becomes \x0a: the high half is 0, the low half is 10, which is 'a'.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string quoted(const QString& text) { return quoted(text.toUtf8()); }

QString systemText(int number) {
    return QString::fromStdString(std::error_code(number, std::generic_category()).message());
}

// Null and empty text both count as not absolute, so callers need no check of their own.
bool isAbsolute(const char* path) { return path && path[0] == '/'; }

// This user's home in the password database; empty when there is no entry.
std::string passwordDatabaseHome() {
    // Only a hint, and -1 when the system states no size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    // ERANGE means the entry did not fit. Starting from 16384, the four tries use 16384, 65536,
    // 262144 and 1048576 bytes.
    for (int attempt = 0; attempt < 4; ++attempt, size *= 4) {
        std::vector<char> buffer(static_cast<std::size_t>(size));
        passwd entry{};
        passwd* found = nullptr;
        const int result = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE)
            continue;
        if (result != 0 || !found || !found->pw_dir)
            return {};
        // pw_dir points into buffer, so the text must be copied into the returned string before
        // buffer goes.
        return found->pw_dir;
    }
    return {};
}

// The XDG rule: only an absolute path counts; anything else means the default under the home folder.
QString xdgFolder(const char* variable, const char* fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(StandardFolders::home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

// Qt finds these through $HOME itself; its answer counts only when $HOME is the home folder we use.
QString userFolder(QStandardPaths::StandardLocation location, const char* fallbackUnderHome) {
    // When the home folder comes from the password database, Qt is not asked and the fixed
    // fallback name is used.
    if (isAbsolute(qgetenv("HOME").constData())) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (QDir::isAbsolutePath(folder))
            return folder;
    }
    return StandardFolders::home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

} // namespace

// Reads neither the environment nor the database, so the choice depends on the arguments alone.
// cleanPath() drops a trailing slash: "/home/me/" becomes "/home/me", ready for "/" and a name.
QString StandardFolders::homeFrom(const char* homeVariable, const char* passwordDatabaseHome) {
    if (isAbsolute(homeVariable))
        return QDir::cleanPath(QFile::decodeName(homeVariable));
    if (isAbsolute(passwordDatabaseHome))
        return QDir::cleanPath(QFile::decodeName(passwordDatabaseHome));
    std::string why = "no usable home folder: HOME is ";
    why += homeVariable ? "the relative path " + quoted(QByteArray(homeVariable)) : std::string("unset");
    why += " and the password database ";
    why += passwordDatabaseHome ? "gives " + quoted(QByteArray(passwordDatabaseHome)) : std::string("has no entry");
    throw FolderError(why);
}

QString StandardFolders::home() {
    const QByteArray variable = qgetenv("HOME");
    // An absolute $HOME settles it without a password database lookup.
    if (isAbsolute(variable.constData()))
        return homeFrom(variable.constData(), nullptr);
    const std::string fromDatabase = passwordDatabaseHome();
    // qgetenv() gives empty data for an unset variable and an empty one alike. The separate check
    // passes null only for the unset one, so that the error text can tell them apart.
    return homeFrom(qEnvironmentVariableIsSet("HOME") ? variable.constData() : nullptr,
                    fromDatabase.empty() ? nullptr : fromDatabase.c_str());
}

QString StandardFolders::applicationSupport() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
QString StandardFolders::caches() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }
QString StandardFolders::config() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
QString StandardFolders::state() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

QString StandardFolders::logs() {
    // "logs" stands in only for an absent display name; an empty one still reaches checkedName()
    // and is refused.
    return folderNamed(state(), Bundle::main().displayName().value_or(QStringLiteral("logs")), "display name");
}

QString StandardFolders::movies() { return userFolder(QStandardPaths::MoviesLocation, "Videos"); }
QString StandardFolders::documents() { return userFolder(QStandardPaths::DocumentsLocation, "Documents"); }

QString StandardFolders::checkedName(const QString& name, const char* what) {
    const char* why = nullptr;
    // The length limit counts encoded bytes, not characters: in UTF-8, 128 two-byte letters make
    // 256 bytes and are refused. A NUL is refused because system calls would end the path there.
    if (name.isEmpty())
        why = "is empty";
    else if (name == QLatin1String(".") || name == QLatin1String(".."))
        why = "names a folder by itself";
    else if (name.contains(QLatin1Char('/')))
        why = "holds a \"/\"";
    else if (name.contains(QChar(u'\0')))
        why = "holds a NUL character";
    else if (QFile::encodeName(name).size() > NAME_MAX)
        why = "is longer than 255 bytes";
    if (!why)
        return name;
    throw FolderError(std::string(what) + " " + quoted(name) + " cannot name a folder or file: it " + why +
                      " (it must be one path component)");
}

QString StandardFolders::folderNamed(const QString& parent, const QString& name, const char* what) {
    // Only the name is checked; parent is used as given.
    return parent + QLatin1Char('/') + checkedName(name, what);
}

bool StandardFolders::makePrivateFolders(const QString& path, QString* error) {
    // Leaves errno at `number`, whatever building the text did to it.
    const auto fail = [error](const QByteArray& where, int number, const char* why = nullptr) {
        if (error)
            *error = QFile::decodeName(where) + QStringLiteral(": ") +
                     (why ? QString::fromLatin1(why) : systemText(number));
        errno = number;
        return false;
    };
    if (!QDir::isAbsolutePath(path))
        return fail(QFile::encodeName(path), EINVAL, "not an absolute path");
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    // Takes each leading part in turn, parents first: "/a/b" gives "/a", then "/a/b". Starting at
    // 1 skips the root slash, and end == size takes the whole path.
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native.at(end) != '/')
            continue;
        const QByteArray folder = native.left(end);
        struct stat info {};
        if (::stat(folder.constData(), &info) != 0) {
            // Only a missing folder is made; another error, such as a parent that may not be
            // searched, ends the walk.
            if (errno != ENOENT)
                return fail(folder, errno);
            // Made by us: private, as the XDG rules ask. Another process may make it first; that one is left be.
            const bool made = ::mkdir(folder.constData(), 0700) == 0;
            // Saved now, because the second stat() may overwrite errno.
            const int refused = made ? 0 : errno;
            if (!made && refused != EEXIST)
                return fail(folder, refused);
            // A link to nowhere is what stands in the way when the name exists and still names nothing.
            if (::stat(folder.constData(), &info) != 0)
                return fail(folder, refused == EEXIST && errno == ENOENT ? EEXIST : errno);
        }
        // Checked for folders found and folders just made. stat() follows links, so a link to a
        // folder passes.
        if (!S_ISDIR(info.st_mode))
            return fail(folder, ENOTDIR, "not a folder");
    }
    return true;
}

} // namespace platform
