#include "Platform/Workspace/ApplicationLauncher.h"

#include "Platform/Workspace/DesktopEntry.h"

#include <QProcess>

#include <mutex>

namespace platform {
namespace {

std::mutex currentMutex;
std::shared_ptr<ApplicationLauncher> currentLauncher;

} // namespace

LaunchError::LaunchError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

std::shared_ptr<ApplicationLauncher> ApplicationLauncher::current() {
    std::lock_guard lock(currentMutex);
    if (!currentLauncher)
        currentLauncher = std::make_shared<DesktopEntryLauncher>();
    return currentLauncher;
}

void ApplicationLauncher::setCurrent(std::shared_ptr<ApplicationLauncher> launcher) {
    std::lock_guard lock(currentMutex);
    currentLauncher = std::move(launcher);
}

std::vector<qint64> DesktopEntryLauncher::launch(const QString& desktopEntryPath, const QList<QUrl>& urls) {
    QString error;
    const std::optional<DesktopEntry> entry = DesktopEntry::load(desktopEntryPath, &error);
    if (!entry)
        throw LaunchError(QStringLiteral("cannot read the desktop entry %1: %2").arg(desktopEntryPath, error));
    if (entry->hidden)
        throw LaunchError(QStringLiteral("the desktop entry %1 is hidden").arg(desktopEntryPath));
    if (entry->terminal)
        throw LaunchError(QStringLiteral("the desktop entry %1 runs in a terminal").arg(desktopEntryPath));
    const std::optional<std::vector<QStringList>> commands = entry->commandsFor(urls, &error);
    if (!commands)
        throw LaunchError(QStringLiteral("cannot run the desktop entry %1: %2").arg(desktopEntryPath, error));

    std::vector<qint64> processIDs;
    for (const QStringList& command : *commands) {
        QProcess process;
        process.setProgram(command.front());
        process.setArguments(command.mid(1));
        process.setStandardInputFile(QProcess::nullDevice());
        if (entry->workingDirectory && !entry->workingDirectory->isEmpty())
            process.setWorkingDirectory(*entry->workingDirectory);
        qint64 processID = 0;
        if (!process.startDetached(&processID))
            throw LaunchError(QStringLiteral("cannot start %1: %2").arg(command.front(), process.errorString()));
        processIDs.push_back(processID);
    }
    return processIDs;
}

} // namespace platform
