/*
 * Finds the file for an icon name and reads it as a premultiplied ARGB image. A lookup walks the
 * desktop's theme, the themes it inherits and then hicolor, and falls back to the unsized pixmap
 * folders when none has the name. Within one theme a folder made for the size wins, else the
 * nearest one that holds the icon. The theme indexes are read from disk again on each lookup; only
 * the list of file extensions is kept between calls. Loading by path is a separate step, which
 * also serves callers that already have a file.
 */
#include "Platform/Workspace/IconTheme.h"
#include "Platform/Workspace/GKeyFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QThread>

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kIndexGroup = "Icon Theme";

enum class DirectoryType { fixed, scalable, threshold };

// One sized folder of a theme, as its index file describes it.
struct ThemeDirectory {
    QString path; // relative to the theme's folder
    DirectoryType type = DirectoryType::threshold;
    int size = 0;
    // The bounds count only for scalable folders, and threshold only for the type of that name.
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    int scale = 1;

    bool matches(int side) const {
        switch (type) {
        case DirectoryType::fixed: return side == size;
        case DirectoryType::scalable: return minSize <= side && side <= maxSize;
        case DirectoryType::threshold: return size - threshold <= side && side <= size + threshold;
        }
        return false;
    }

    // How many pixels side lies outside the range that matches() accepts, 0 inside it. A threshold
    // folder of size 48 with threshold 2 covers 46 to 50, so 64 is 14 away and 40 is 6 away.
    int distance(int side) const {
        int low = size;
        int high = size;
        if (type == DirectoryType::scalable) {
            low = minSize;
            high = maxSize;
        } else if (type == DirectoryType::threshold) {
            low = size - threshold;
            high = size + threshold;
        }
        if (type == DirectoryType::fixed)
            return std::abs(size - side);
        if (side < low)
            return low - side;
        if (side > high)
            return side - high;
        return 0;
    }
};

// The folders keep the order of the index, which settles ties in lookupInTheme; inherits keeps its
// order too, which themeChain follows.
struct Theme {
    QString name;
    std::vector<ThemeDirectory> directories;
    QStringList inherits;
};

// Order is priority: the user's folders come before the system's. The strings belong to GLib and
// must not be freed here.
QStringList iconBaseFolders() {
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    folders.append(QFile::decodeName(g_get_user_data_dir()) + QStringLiteral("/icons"));
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.append(QFile::decodeName(*dir) + QStringLiteral("/icons"));
    return folders;
}

QStringList pixmapFolders() {
    QStringList folders{QFile::decodeName(g_get_user_data_dir()) + QStringLiteral("/pixmaps")};
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.append(QFile::decodeName(*dir) + QStringLiteral("/pixmaps"));
    return folders;
}

// The extensions worth looking for, in the order the rules give.
const QStringList& readableExtensions() {
    // Built once, on the first call. SVG is listed only when Qt has a reader for it, so that a
    // lookup does not settle on an SVG that cannot be decoded while an XPM lies beside it.
    static const QStringList extensions = [] {
        QStringList result{QStringLiteral("png")};
        if (QImageReader::supportedImageFormats().contains("svg"))
            result.append(QStringLiteral("svg"));
        result.append(QStringLiteral("xpm"));
        return result;
    }();
    return extensions;
}

// GLib returns 0 on failure as well as for a written 0, so the error decides whether the fallback
// applies: a missing or malformed number gives the fallback, "0" gives 0.
int integer(GKeyFile* file, const QByteArray& group, const char* key, int fallback) {
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file, group.constData(), key, &error);
    if (error) {
        g_error_free(error);
        return fallback;
    }
    return value;
}

// Entries are trimmed and blank ones dropped, so "16x16/apps, ,32x32/apps" gives two. A missing
// key gives an empty list.
QStringList stringList(GKeyFile* file, const char* group, const char* key) {
    QStringList result;
    gsize count = 0;
    if (gchar** values = g_key_file_get_string_list(file, group, key, &count, nullptr)) {
        for (gsize i = 0; i < count; ++i) {
            const QString value = QString::fromUtf8(values[i]).trimmed();
            if (!value.isEmpty())
                result.append(value);
        }
        g_strfreev(values);
    }
    return result;
}

// The theme as its first index file describes it; absent when no base folder has one.
std::optional<Theme> loadTheme(const QString& name, const QStringList& baseFolders) {
    for (const QString& base : baseFolders) {
        const QString index = base + QLatin1Char('/') + name + QStringLiteral("/index.theme");
        // An index that is missing or cannot be parsed passes the search on to the next base
        // folder; the first that loads is used alone, without merging later ones.
        if (!QFileInfo(index).isFile())
            continue;
        KeyFile file(g_key_file_new());
        // GLib splits lists at ';' by default, while theme indexes separate them with commas.
        g_key_file_set_list_separator(file.get(), ',');
        if (!g_key_file_load_from_file(file.get(), QFile::encodeName(index).constData(), G_KEY_FILE_NONE, nullptr))
            continue;
        Theme theme;
        theme.name = name;
        theme.inherits = stringList(file.get(), kIndexGroup, "Inherits");
        for (const QString& path : stringList(file.get(), kIndexGroup, "Directories")) {
            const QByteArray group = path.toUtf8();
            // Each listed folder is described by a group named after its path; without that group
            // its size is unknown.
            if (!g_key_file_has_group(file.get(), group.constData()))
                continue;
            ThemeDirectory directory;
            directory.path = path;
            directory.size = integer(file.get(), group, "Size", 0);
            // Size is read first because it stands in for a missing bound: a scalable folder with
            // Size 48 and only MaxSize 256 serves 48 to 256.
            directory.minSize = integer(file.get(), group, "MinSize", directory.size);
            directory.maxSize = integer(file.get(), group, "MaxSize", directory.size);
            directory.threshold = integer(file.get(), group, "Threshold", 2);
            directory.scale = integer(file.get(), group, "Scale", 1);
            gchar* type = g_key_file_get_string(file.get(), group.constData(), "Type", nullptr);
            // A missing or unknown Type counts as Threshold. The byte array holds its own copy, so
            // the GLib string can be freed before the comparison.
            const QByteArray typeName(type ? type : "Threshold");
            g_free(type);
            directory.type = typeName == "Fixed"      ? DirectoryType::fixed
                             : typeName == "Scalable" ? DirectoryType::scalable
                                                      : DirectoryType::threshold;
            // Only unscaled folders: sizes here are pixels.
            if (directory.size > 0 && directory.scale == 1)
                theme.directories.push_back(directory);
        }
        return theme;
    }
    return std::nullopt;
}

// LookupIcon of the rules: a folder made for the size, else the nearest.
std::optional<QString> lookupInTheme(const Theme& theme, const QString& name, int side,
                                     const QStringList& baseFolders) {
    // The theme's icons may be spread over several base folders, whichever of them held the index,
    // so the base is a parameter. The first extension found wins, PNG before the others.
    const auto fileIn = [&](const ThemeDirectory& directory, const QString& base) -> QString {
        for (const QString& extension : readableExtensions()) {
            const QString file = base + QLatin1Char('/') + theme.name + QLatin1Char('/') + directory.path +
                                 QLatin1Char('/') + name + QLatin1Char('.') + extension;
            if (QFileInfo(file).isFile())
                return file;
        }
        return {};
    };
    // Folder order goes before base order: an earlier matching folder in a system location beats a
    // later one in the user's.
    for (const ThemeDirectory& directory : theme.directories) {
        if (!directory.matches(side))
            continue;
        for (const QString& base : baseFolders) {
            if (QString file = fileIn(directory, base); !file.isEmpty())
                return file;
        }
    }
    QString closest;
    int closestDistance = INT_MAX;
    for (const ThemeDirectory& directory : theme.directories) {
        const int distance = directory.distance(side);
        // Only a strictly nearer folder replaces the choice. For side 40, fixed folders of 32 and
        // 48 are both 8 away, and the one listed first wins.
        if (distance >= closestDistance)
            continue;
        for (const QString& base : baseFolders) {
            if (QString file = fileIn(directory, base); !file.isEmpty()) {
                closest = file;
                // Set only once a file is found, so a near folder that lacks the icon does not
                // shut out a farther one that has it.
                closestDistance = distance;
                break;
            }
        }
    }
    if (closest.isEmpty())
        return std::nullopt;
    return closest;
}

// The desktop's theme and what it inherits, then hicolor; each once.
QStringList themeChain(const QStringList& baseFolders) {
    QStringList chain;
    QStringList pending;
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The theme name is asked for only on the application's own thread; on another thread, or
    // without a GUI application, the chain is hicolor alone.
    if (app && QThread::currentThread() == app->thread()) {
        if (const QString desktopTheme = QIcon::themeName(); !desktopTheme.isEmpty())
            pending.append(desktopTheme);
    }
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        // hicolor is held back so that it comes last even if a theme inherits it earlier, and the
        // seen set ends loops of themes that inherit each other.
        if (name == QLatin1String("hicolor") || seen.contains(name) || name.contains(QLatin1Char('/')))
            continue;
        seen.insert(name);
        chain.append(name);
        if (const std::optional<Theme> theme = loadTheme(name, baseFolders))
            pending = theme->inherits + pending;
    }
    chain.append(QStringLiteral("hicolor"));
    return chain;
}

// The name is tried as written first, since it may already carry its extension, then with each
// readable one. Size plays no part here.
std::optional<QString> pixmapFile(const QString& name) {
    for (const QString& folder : pixmapFolders()) {
        QStringList candidates{name};
        for (const QString& extension : readableExtensions())
            candidates.append(name + QLatin1Char('.') + extension);
        for (const QString& candidate : candidates) {
            const QString file = folder + QLatin1Char('/') + candidate;
            if (QFileInfo(file).isFile())
                return file;
        }
    }
    return std::nullopt;
}

// Fits the image inside size with its proportions kept and centres it on a transparent canvas:
// 100x50 into 64x64 becomes 64x32, drawn at (0, 16). A null image stays null.
QImage fitted(const QImage& image, const QSize& size) {
    if (image.isNull())
        return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.size() == size)
        return source;
    const QImage scaled = source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.size() == size)
        return scaled;
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    return canvas;
}

} // namespace

std::optional<QString> IconTheme::iconFile(const QString& name, int side) {
    // Only bare names are looked up, as a slash would lead out of the theme folders; a caller with
    // a path uses imageFromFile.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || side <= 0)
        return std::nullopt;
    const QStringList baseFolders = iconBaseFolders();
    for (const QString& themeName : themeChain(baseFolders)) {
        const std::optional<Theme> theme = loadTheme(themeName, baseFolders);
        if (!theme)
            continue;
        // Each theme is exhausted, nearest sizes included, before the next is tried, so an
        // ill-sized icon of the desktop's theme beats an exact one in hicolor.
        if (std::optional<QString> file = lookupInTheme(*theme, name, side, baseFolders))
            return file;
    }
    return pixmapFile(name);
}

QImage IconTheme::image(const QString& name, const std::optional<QSize>& size) {
    if (size && (!size->isValid() || size->isEmpty()))
        return {};
    // The longer edge picks the folder, so 48x32 looks for 48. Without a size, 128 only guides the
    // lookup and the image keeps its own dimensions.
    const int side = size ? std::max(size->width(), size->height()) : 128;
    const std::optional<QString> file = iconFile(name, side);
    return file ? imageFromFile(*file, size) : QImage();
}

QImage IconTheme::imageFromFile(const QString& path, const std::optional<QSize>& size) {
    if (size && (!size->isValid() || size->isEmpty()))
        return {};
    // Desktop entries anyone installs name these files: only a regular file is read, opened without waiting, as
    // opening a pipe for reading waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat status {};
    // Once opened, the file owns the descriptor and closes it on return. It is declared before the
    // reader, which reads from it and so must be destroyed first. The type check uses the
    // descriptor, not the path, so it concerns the very file that is read.
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    // Vector images are drawn at the size asked for; pixel images are scaled afterwards.
    const QByteArray format = reader.format();
    // The proportions are kept here too: a 24x24 drawing asked for at 64x32 is rendered at 32x32,
    // and fitted() then only centres it.
    if (size && (format == "svg" || format == "svgz"))
        reader.setScaledSize(reader.size().isValid() ? reader.size().scaled(*size, Qt::KeepAspectRatio) : *size);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return size ? fitted(image, *size) : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace platform
