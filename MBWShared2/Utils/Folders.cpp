#include "MBWShared2/Utils/Folders.h"

#include "MBWShared2/Utils/MBWError.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>

namespace mbw {
namespace {

QString folderIn(QString (*parent)(), const QString& appName, bool createIfDoesntExist) {
    QString folder;
    try {
        folder = platform::StandardFolders::folderNamed(parent(), appName, "application name");
    } catch (const platform::FolderError& refused) {
        throw FileSystemError(MBWError::errorWithMessage(QString::fromStdString(refused.what())));
    }
    if (createIfDoesntExist) {
        MBWError error(QString(), 0, QString());
        if (!ensureFolderExists(folder, &error))
            throw FileSystemError(error);
    }
    return folder;
}

} // namespace

QString appSupportFolder(const QString& appName, bool createIfDoesntExist) {
    return folderIn(&platform::StandardFolders::applicationSupport, appName, createIfDoesntExist);
}

QString appCachesFolder(const QString& appName, bool createIfDoesntExist) {
    return folderIn(&platform::StandardFolders::caches, appName, createIfDoesntExist);
}

bool ensureFolderExists(const QString& path, MBWError* error) {
    namespace fs = std::filesystem;
    std::error_code code;
    // Links are followed: a dangling one is not a folder, and making one there fails with an error.
    if (fs::exists(fs::status(fs::path(QFile::encodeName(path).toStdString()), code)))
        return true;
    // What it makes holds recordings and pictures of the screen: the user's alone. A folder already there, the
    // user's own, keeps its mode.
    if (platform::StandardFolders::makePrivateFolders(QFileInfo(path).absoluteFilePath()))
        return true;
    if (error)
        *error = MBWError::fromSystemError(std::error_code(errno, std::generic_category()), path);
    return false;
}

} // namespace mbw
