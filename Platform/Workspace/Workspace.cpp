#include "Platform/Workspace/Workspace.h"

#include "Platform/Workspace/DesktopEntry.h"
#include "Platform/Workspace/IconTheme.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "Platform/Workspace/GKeyFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr int kNaturalIconSide = 128;

// The XDG data folders in GLib's order (the user's first), as GIO searches them.
QStringList dataFolders() {
    QStringList folders{QFile::decodeName(g_get_user_data_dir())};
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.append(QFile::decodeName(*dir));
    return folders;
}

// Owns the list GIO hands out, with a reference on each element.
struct AppInfoList {
    GList* list;
    ~AppInfoList() { g_list_free_full(list, g_object_unref); }
};

struct AppInfoDeleter {
    void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, AppInfoDeleter>;

// ---- What the entries themselves declare.
//
// GIO learns which application opens a type from each applications folder's mimeinfo.cache alone; a desktop
// without desktop-file-utils has none, and GIO then lists nothing. The desktop's menus read the entries' own
// MimeType lines there, and so do we, with the users' mimeapps.list removals still applied.

QString canonicalType(const QMimeDatabase& database, const QString& name) {
    const QMimeType type = database.mimeTypeForName(name);
    return type.isValid() ? type.name() : name;
}

// The type, then its ancestors, nearest first, as GIO looks a type up. Every type descends from
// application/octet-stream, whose handlers open nothing in particular: that one counts only when asked for.
QStringList typeAndAncestors(const QString& name) {
    const QMimeDatabase database;
    const QString canonical = canonicalType(database, name);
    QStringList chain{canonical};
    const QMimeType type = database.mimeTypeForName(canonical);
    if (type.isValid()) {
        for (const QString& ancestor : type.allAncestors()) {
            if (ancestor != QLatin1String("application/octet-stream") && !chain.contains(ancestor))
                chain.append(ancestor);
        }
    }
    return chain;
}

// One entry file's MimeType line, kept while the file is unchanged.
struct DeclaredTypes {
    QDateTime modified;
    qint64 size = -1;
    QStringList types; // canonical names
};

QStringList readDeclaredTypes(const QString& path) {
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr))
        return {};
    gsize count = 0;
    gchar** values = g_key_file_get_string_list(file.get(), "Desktop Entry", "MimeType", &count, nullptr);
    QStringList types;
    const QMimeDatabase database;
    for (gsize i = 0; values && i < count; ++i) {
        const QString type = QString::fromUtf8(values[i]).trimmed();
        if (!type.isEmpty())
            types.append(canonicalType(database, type));
    }
    g_strfreev(values);
    return types;
}

// An entry of an applications folder: its id, where it lies, and the folder's place in the XDG order.
struct FolderEntry {
    QString id;
    QString path;
    int folder = 0;
};

// Every entry in the XDG data folders' applications folders, first folder first, each id once (an earlier folder
// hides a later one's entry of the same id), in id order within a folder.
std::vector<FolderEntry> folderEntries(const QStringList& folders) {
    std::vector<FolderEntry> entries;
    std::set<QString> seen;
    for (int index = 0; index < folders.size(); ++index) {
        const QString applications = QDir::cleanPath(folders[index] + QStringLiteral("/applications"));
        std::vector<FolderEntry> here;
        QDirIterator files(applications, {QStringLiteral("*.desktop")}, QDir::Files | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext()) {
            const QString path = files.next();
            QString id = path.mid(applications.size() + 1);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            here.push_back({id, path, index});
        }
        std::sort(here.begin(), here.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.id < b.id; });
        for (FolderEntry& entry : here) {
            if (seen.insert(entry.id).second)
                entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Removed Associations of the mimeapps.list files, which rank above every entry's own MimeType line. A list in an
// applications folder speaks only for the entries of its folder and those after it; one under the config folders
// for all. Within the lists, the first (highest) to name a type and id, added or removed, decides.
class Removals {
public:
    explicit Removals(const QStringList& dataFolders) {
        QStringList desktops;
        for (const QString& desktop :
             qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            desktops.append(desktop.toLower());
        const auto addFolder = [&](const QString& folder, int appliesFrom) {
            for (const QString& desktop : desktops)
                read(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"), appliesFrom);
            read(folder + QStringLiteral("/mimeapps.list"), appliesFrom);
        };
        addFolder(QFile::decodeName(g_get_user_config_dir()), 0);
        for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
            addFolder(QFile::decodeName(*dir), 0);
        for (int index = 0; index < dataFolders.size(); ++index)
            addFolder(QDir::cleanPath(dataFolders[index] + QStringLiteral("/applications")), index);
    }

    bool removes(const QString& type, const QString& id, int folder) const {
        const auto found = decided_.find(std::make_pair(type, id));
        if (found == decided_.end())
            return false;
        for (const Decision& decision : found->second) {
            if (decision.appliesFrom <= folder)
                return decision.removed;
        }
        return false;
    }

private:
    struct Decision {
        bool removed = false;
        int appliesFrom = 0;
    };

    void read(const QString& path, int appliesFrom) {
        if (!QFileInfo::exists(path))
            return;
        KeyFile file(g_key_file_new());
        if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr))
            return;
        const QMimeDatabase database;
        for (const auto& [group, removed] : {std::pair{"Added Associations", false},
                                             std::pair{"Removed Associations", true}}) {
            gsize keys = 0;
            gchar** types = g_key_file_get_keys(file.get(), group, &keys, nullptr);
            for (gsize k = 0; types && k < keys; ++k) {
                gsize count = 0;
                gchar** ids = g_key_file_get_string_list(file.get(), group, types[k], &count, nullptr);
                const QString type = canonicalType(database, QString::fromUtf8(types[k]).trimmed());
                for (gsize i = 0; ids && i < count; ++i)
                    decided_[std::make_pair(type, QString::fromUtf8(ids[i]).trimmed())].push_back({removed, appliesFrom});
                g_strfreev(ids);
            }
            g_strfreev(types);
        }
    }

    // Highest list first, as read.
    std::map<std::pair<QString, QString>, std::vector<Decision>> decided_;
};

// The entries whose own MimeType line names one of `chain` (nearest type first), not removed by a mimeapps.list,
// as GIO makes them: a hidden entry, or one whose program is missing, is none. Any thread.
std::vector<AppInfo> declaredHandlers(const QStringList& chain) {
    static std::mutex mutex;
    static auto* const cache = new QHash<QString, DeclaredTypes>; // never destroyed: lookups may run at exit
    const QStringList folders = dataFolders();
    const std::vector<FolderEntry> entries = folderEntries(folders);
    std::vector<std::pair<const FolderEntry*, QStringList>> declared;
    {
        const std::lock_guard lock(mutex);
        for (const FolderEntry& entry : entries) {
            const QFileInfo info(entry.path);
            DeclaredTypes& known = (*cache)[entry.path];
            if (known.size != info.size() || known.modified != info.lastModified()) {
                known.types = readDeclaredTypes(entry.path);
                known.size = info.size();
                known.modified = info.lastModified();
            }
            if (!known.types.isEmpty())
                declared.emplace_back(&entry, known.types);
        }
    }
    const Removals removals(folders);
    std::vector<AppInfo> handlers;
    std::set<QString> listed;
    for (const QString& type : chain) {
        for (const auto& [entry, types] : declared) {
            if (!types.contains(type) || listed.count(entry->id) || removals.removes(type, entry->id, entry->folder))
                continue;
            AppInfo info(g_desktop_app_info_new(entry->id.toUtf8().constData()));
            // GIO's own pick of the id must be this file: else the entry we read is not the one installed.
            const char* file = info ? g_desktop_app_info_get_filename(info.get()) : nullptr;
            if (!file || QDir::cleanPath(QFile::decodeName(file)) != QDir::cleanPath(entry->path))
                continue;
            listed.insert(entry->id);
            handlers.push_back(std::move(info));
        }
    }
    return handlers;
}

// GIO's handlers of the type (its caches, the added associations), then those only the entries declare; the
// user's default first; each once. `key` gives what the caller lists of an application (its id, its entry's path).
template <typename Key>
QStringList handlersOf(const QString& mimeType, const QStringList& chain, Key key) {
    const QByteArray type = mimeType.toUtf8();
    const AppInfoList apps{g_app_info_get_all_for_type(type.constData())};
    QStringList listed;
    for (GList* item = apps.list; item; item = item->next) {
        const QString each = key(G_APP_INFO(item->data));
        if (!each.isEmpty() && !listed.contains(each))
            listed.append(each);
    }
    for (const AppInfo& info : declaredHandlers(chain)) {
        const QString each = key(G_APP_INFO(info.get()));
        if (!each.isEmpty() && !listed.contains(each))
            listed.append(each);
    }
    if (GAppInfo* preferred = g_app_info_get_default_for_type(type.constData(), FALSE)) {
        const QString first = key(preferred);
        g_object_unref(preferred);
        if (listed.removeAll(first) > 0)
            listed.prepend(first);
    }
    return listed;
}

// The generic icon's stand-in when the theme has none: a plain window.
QImage drawnGenericIcon(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(size.width(), size.height());
    const QRectF frame(QPointF((size.width() - side) / 2, (size.height() - side) / 2), QSizeF(side, side));
    const QRectF window = frame.adjusted(side * 0.1, side * 0.15, -side * 0.1, -side * 0.15);
    const qreal radius = side * 0.06;
    QPainterPath outline;
    outline.addRoundedRect(window, radius, radius);
    painter.fillPath(outline, QColor(0xEC, 0xEC, 0xF0));
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(QRectF(window.topLeft(), QSizeF(window.width(), window.height() * 0.22)),
                     QColor(0x5A, 0x7D, 0xB5));
    painter.restore();
    painter.setPen(QPen(QColor(0x60, 0x60, 0x6A), std::max<qreal>(1.0, side / 48)));
    painter.drawPath(outline);
    return image;
}

// The icon an entry names, at `size` (or its own size when `size` is absent); null when it cannot be found.
QImage entryIcon(const QString& path, const std::optional<QSize>& size) {
    const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
    if (!entry || !entry->icon || entry->icon->isEmpty())
        return {};
    const QString& icon = *entry->icon;
    if (QDir::isAbsolutePath(icon))
        return IconTheme::imageFromFile(icon, size);
    QImage image = IconTheme::image(icon, size);
    if (image.isNull()) {
        // Entries sometimes name a theme icon with its file extension.
        for (const char* extension : {".png", ".svg", ".xpm"}) {
            if (icon.endsWith(QLatin1String(extension)))
                return IconTheme::image(icon.chopped(qsizetype(std::strlen(extension))), size);
        }
    }
    return image;
}

} // namespace

std::optional<QString> Workspace::pathForApplication(const QString& desktopEntryId) {
    if (!desktopEntryId.endsWith(QLatin1String(".desktop")) || desktopEntryId.contains(QLatin1Char('/')))
        return std::nullopt;
    GDesktopAppInfo* info = g_desktop_app_info_new(desktopEntryId.toUtf8().constData());
    if (!info)
        return std::nullopt;
    std::optional<QString> path;
    if (const char* file = g_desktop_app_info_get_filename(info))
        path = QFile::decodeName(file);
    g_object_unref(info);
    return path;
}

std::optional<QString> Workspace::desktopEntryIdForPath(const QString& path) {
    const QFileInfo info(path);
    if (!info.fileName().endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QString canonical = info.canonicalFilePath();
    for (const QString& folder : dataFolders()) {
        const QString applications = QDir::cleanPath(folder + QStringLiteral("/applications")) + QLatin1Char('/');
        QString relative;
        if (absolute.startsWith(applications)) {
            relative = absolute.mid(applications.size());
        } else if (!canonical.isEmpty()) {
            const QString canonicalApplications = QFileInfo(applications).canonicalFilePath() + QLatin1Char('/');
            if (canonicalApplications.size() > 1 && canonical.startsWith(canonicalApplications))
                relative = canonical.mid(canonicalApplications.size());
        }
        if (!relative.isEmpty())
            return relative.replace(QLatin1Char('/'), QLatin1Char('-'));
    }
    return info.fileName();
}

std::optional<QString> Workspace::applicationNameForWindowClass(const QString& windowClass) {
    if (windowClass.isEmpty())
        return std::nullopt;
    const AppInfoList apps{g_app_info_get_all()};
    // An entry with an empty Name names nothing: its windows keep their class as the owner's name.
    const auto nameOf = [](GAppInfo* app) -> std::optional<QString> {
        const char* name = g_app_info_get_name(app);
        return name && *name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt;
    };
    const auto same = [&](const QString& text) { return text.compare(windowClass, Qt::CaseInsensitive) == 0; };
    // A StartupWMClass match anywhere comes before an id match.
    for (GList* item = apps.list; item; item = item->next) {
        if (!G_IS_DESKTOP_APP_INFO(item->data))
            continue;
        const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(item->data));
        if (wmClass && same(QString::fromUtf8(wmClass)))
            return nameOf(G_APP_INFO(item->data));
    }
    // Then the whole id, then what most programs without a StartupWMClass name their windows after: the last part of
    // a reverse-DNS id ("org.example.Reader" -> "Reader"), else the program's file name ("reader"). Those two stand
    // only when a single application answers: many entries run one program (a launcher, an interpreter).
    std::optional<QString> byLastPart;
    std::optional<QString> byProgram;
    bool lastPartShared = false;
    bool programShared = false;
    const auto claim = [&](std::optional<QString>& slot, bool& shared, GAppInfo* app) {
        const std::optional<QString> name = nameOf(app);
        if (!slot)
            slot = name.value_or(QString());
        else if (*slot != name.value_or(QString()))
            shared = true;
    };
    for (GList* item = apps.list; item; item = item->next) {
        GAppInfo* app = G_APP_INFO(item->data);
        const char* id = g_app_info_get_id(app);
        if (!id)
            continue;
        QString stem = QString::fromUtf8(id);
        if (stem.endsWith(QLatin1String(".desktop")))
            stem.chop(8);
        if (same(stem))
            return nameOf(app);
        if (const qsizetype dot = stem.lastIndexOf(QLatin1Char('.')); dot >= 0 && same(stem.mid(dot + 1)))
            claim(byLastPart, lastPartShared, app);
        if (const char* program = g_app_info_get_executable(app);
            program && same(QFileInfo(QFile::decodeName(program)).fileName()))
            claim(byProgram, programShared, app);
    }
    const auto answer = [](const std::optional<QString>& slot) -> std::optional<QString> {
        return slot && !slot->isEmpty() ? slot : std::nullopt;
    };
    if (byLastPart && !lastPartShared)
        return answer(byLastPart);
    if (byProgram && !programShared)
        return answer(byProgram);
    return std::nullopt;
}

std::optional<QStringList> Workspace::applicationIdsForContentType(const QString& mimeType) {
    if (mimeType.isEmpty())
        return std::nullopt;
    const QStringList ids = handlersOf(mimeType, typeAndAncestors(mimeType), [](GAppInfo* app) {
        const char* id = g_app_info_get_id(app);
        return id ? QString::fromUtf8(id) : QString();
    });
    if (ids.isEmpty())
        return std::nullopt;
    return ids;
}

std::optional<QStringList> Workspace::applicationPathsForURLScheme(const QString& scheme) {
    if (scheme.isEmpty())
        return std::nullopt;
    const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    const QStringList paths = handlersOf(type, {type}, [](GAppInfo* app) {
        const char* file = G_IS_DESKTOP_APP_INFO(app) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)) : nullptr;
        return file ? QFile::decodeName(file) : QString();
    });
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

QImage Workspace::iconForApplication(const QString& path, const QSize& size) {
    if (!size.isValid() || size.isEmpty())
        return {};
    const QImage icon = entryIcon(path, size);
    return icon.isNull() ? genericApplicationIcon(size) : icon;
}

QImage Workspace::iconForApplication(const QString& path) {
    const QImage icon = entryIcon(path, std::nullopt);
    return icon.isNull() ? genericApplicationIcon(QSize(kNaturalIconSide, kNaturalIconSide)) : icon;
}

QImage Workspace::genericApplicationIcon(const QSize& size) {
    if (!size.isValid() || size.isEmpty())
        return {};
    const QImage themed = IconTheme::image(QStringLiteral("application-x-executable"), size);
    return themed.isNull() ? drawnGenericIcon(size) : themed;
}

} // namespace platform
