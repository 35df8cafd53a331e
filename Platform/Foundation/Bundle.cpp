#include "Platform/Foundation/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace platform {
namespace {

struct MainBundle {
    std::mutex mutex;
    std::optional<Bundle> bundle;
};
// Never destroyed: the permission prompts read it on the global queue, also while the process exits.
MainBundle& mainBundle() {
    static auto* const instance = new MainBundle;
    return *instance;
}

// Installed resources, or the source tree's when running from a build folder.
QString defaultResourceFolder() {
    const QString installed = QStringLiteral(MBW_INSTALL_DATADIR);
    if (QFileInfo(installed).isDir())
        return installed;
    return QStringLiteral(MBW_SOURCE_RESOURCES);
}

} // namespace

Bundle::Bundle(std::optional<QString> displayName, QString identifier, QString version, QString resourceFolder)
    : displayName_(std::move(displayName)), identifier_(std::move(identifier)), version_(std::move(version)),
      resourceFolder_(std::move(resourceFolder)) {}

Bundle Bundle::application() {
    return Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("com.mossbrookware.OveltaVidmix"),
                  QStringLiteral(MBW_VERSION), defaultResourceFolder());
}

Bundle Bundle::main() {
    MainBundle& main = mainBundle();
    std::lock_guard lock(main.mutex);
    if (!main.bundle)
        main.bundle = application();
    return *main.bundle;
}

void Bundle::setMain(const Bundle& bundle) {
    MainBundle& main = mainBundle();
    std::lock_guard lock(main.mutex);
    main.bundle = bundle;
}

QString Bundle::pathForResource(const QString& relativePath) const {
    return QDir(resourceFolder_).filePath(relativePath);
}

} // namespace platform
