#include "Platform/Foundation/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace platform {
namespace {

std::mutex mainMutex;
std::optional<Bundle> mainBundle;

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
    std::lock_guard lock(mainMutex);
    if (!mainBundle)
        mainBundle = application();
    return *mainBundle;
}

void Bundle::setMain(const Bundle& bundle) {
    std::lock_guard lock(mainMutex);
    mainBundle = bundle;
}

QString Bundle::pathForResource(const QString& relativePath) const {
    return QDir(resourceFolder_).filePath(relativePath);
}

} // namespace platform
