#include "Platform/Workspace/Workspace.h"

#include "Platform/Workspace/DesktopEntry.h"
#include "Platform/Workspace/IconTheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstring>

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

// GIO lists a type's applications without regard to the user's default: the default goes first, and each entry
// is listed once. `key` gives what the caller lists of an application (its id, its entry's path).
template <typename Key>
QStringList defaultFirst(const char* type, GList* apps, Key key) {
    QStringList listed;
    for (GList* item = apps; item; item = item->next) {
        const QString each = key(G_APP_INFO(item->data));
        if (!each.isEmpty() && !listed.contains(each))
            listed.append(each);
    }
    if (GAppInfo* preferred = g_app_info_get_default_for_type(type, FALSE)) {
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
    const QByteArray type = mimeType.toUtf8();
    const AppInfoList apps{g_app_info_get_all_for_type(type.constData())};
    const QStringList ids = defaultFirst(type.constData(), apps.list, [](GAppInfo* app) {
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
    const QByteArray type = QByteArrayLiteral("x-scheme-handler/") + scheme.toLower().toUtf8();
    const AppInfoList apps{g_app_info_get_all_for_type(type.constData())};
    const QStringList paths = defaultFirst(type.constData(), apps.list, [](GAppInfo* app) {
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
