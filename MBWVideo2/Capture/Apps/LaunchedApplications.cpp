#include "MBWVideo2/Capture/Apps/LaunchedApplications.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/PrivateFile.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

namespace mbw {
namespace {

// A record far larger than any real one is no record of ours.
constexpr qint64 kLargestFile = 1 << 20;

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

LaunchedApplications::LaunchedApplications(QString file, ProcessControl* processes) : file_(std::move(file)) {
    if (file_.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    load();
    pruneLocked(processes ? *processes : *ProcessControl::system());
}

std::shared_ptr<LaunchedApplications> LaunchedApplications::shared() {
    static const std::shared_ptr<LaunchedApplications> record = [] {
        QString file;
        try {
            const platform::Bundle bundle = platform::Bundle::main();
            const QString folder = platform::StandardFolders::folderNamed(
                platform::StandardFolders::caches(), bundle.displayName().value_or(bundle.identifier()));
            QString error;
            if (platform::StandardFolders::makePrivateFolders(folder, &error))
                file = folder + QStringLiteral("/launched-applications.json");
            else
                V2Logging::appCapturer()->error("Launched applications are not kept across starts: {}", error);
        } catch (const platform::FolderError& failure) {
            V2Logging::appCapturer()->error("Launched applications are not kept across starts: {}", failure.what());
        }
        return std::make_shared<LaunchedApplications>(file);
    }();
    return record;
}

QString LaunchedApplications::bootID() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64)).trimmed();
}

void LaunchedApplications::add(const QUuid& stream, const QString& bundleIdentifier,
                               const QString& desktopEntryPath, const std::vector<ProcessIdentity>& processes) {
    std::lock_guard lock(mutex_);
    Launch& launch = launches_[stream];
    launch.bundleIdentifier = bundleIdentifier;
    launch.desktopEntryPath = desktopEntryPath;
    for (const ProcessIdentity& process : processes) {
        if (std::find(launch.processes.begin(), launch.processes.end(), process) == launch.processes.end())
            launch.processes.push_back(process);
    }
    if (launch.processes.empty())
        launches_.erase(stream);
    saveLocked();
}

std::optional<LaunchedApplications::Launch> LaunchedApplications::running(const QUuid& stream, ProcessControl& processes) {
    std::lock_guard lock(mutex_);
    const auto found = launches_.find(stream);
    if (found == launches_.end())
        return std::nullopt;
    Launch& launch = found->second;
    const std::size_t before = launch.processes.size();
    std::erase_if(launch.processes, [&](const ProcessIdentity& process) { return !processes.isRunning(process); });
    std::optional<Launch> result;
    if (launch.processes.empty())
        launches_.erase(found);
    else
        result = launch;
    if (!result || result->processes.size() != before)
        saveLocked();
    return result;
}

void LaunchedApplications::remove(const QUuid& stream, const std::vector<ProcessIdentity>& processes) {
    std::lock_guard lock(mutex_);
    const auto found = launches_.find(stream);
    if (found == launches_.end())
        return;
    std::erase_if(found->second.processes, [&](const ProcessIdentity& process) {
        return std::find(processes.begin(), processes.end(), process) != processes.end();
    });
    if (found->second.processes.empty())
        launches_.erase(found);
    saveLocked();
}

void LaunchedApplications::pruneLocked(ProcessControl& processes) {
    const std::size_t before = launches_.size();
    for (auto it = launches_.begin(); it != launches_.end();) {
        std::erase_if(it->second.processes,
                      [&](const ProcessIdentity& process) { return !processes.isRunning(process); });
        it = it->second.processes.empty() ? launches_.erase(it) : std::next(it);
    }
    if (launches_.size() != before)
        saveLocked();
}

void LaunchedApplications::load() {
    QFile file(file_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) {
        V2Logging::appCapturer()->error("Cannot read the launched applications in {}", file_);
        return;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Start times count from the boot: those of another boot say nothing about the processes of this one.
    const QString boot = bootID();
    if (boot.isEmpty() || root.value(QStringLiteral("boot")).toString() != boot)
        return;
    const QJsonObject streams = root.value(QStringLiteral("streams")).toObject();
    for (auto it = streams.begin(); it != streams.end(); ++it) {
        const QUuid stream(it.key());
        const QJsonObject entry = it.value().toObject();
        if (stream.isNull())
            continue;
        Launch launch{entry.value(QStringLiteral("bundleID")).toString(),
                      entry.value(QStringLiteral("entry")).toString(),
                      {}};
        for (const QJsonValue& value : entry.value(QStringLiteral("processes")).toArray()) {
            const QJsonObject process = value.toObject();
            const qint64 pid = process.value(QStringLiteral("pid")).toInteger(0);
            // Start times are written as text: they need all 64 bits, which a JSON number does not keep.
            bool ok = false;
            const quint64 start = process.value(QStringLiteral("start")).toString().toULongLong(&ok);
            if (pid > 0 && ok)
                launch.processes.push_back(ProcessIdentity{pid, start});
        }
        if (!launch.processes.empty())
            launches_[stream] = std::move(launch);
    }
}

void LaunchedApplications::saveLocked() const {
    if (file_.isEmpty())
        return;
    QJsonObject streams;
    for (const auto& [stream, launch] : launches_) {
        QJsonArray processes;
        for (const ProcessIdentity& process : launch.processes)
            processes.append(QJsonObject{{QStringLiteral("pid"), process.processIdentifier},
                                         {QStringLiteral("start"), QString::number(process.startTime)}});
        streams.insert(uuidText(stream), QJsonObject{{QStringLiteral("bundleID"), launch.bundleIdentifier},
                                                     {QStringLiteral("entry"), launch.desktopEntryPath},
                                                     {QStringLiteral("processes"), processes}});
    }
    const QJsonObject root{{QStringLiteral("boot"), bootID()}, {QStringLiteral("streams"), streams}};
    // Which programs run on which of the user's files: the owner's alone, whatever the file it replaces allowed, and
    // from its first moment.
    if (const int error =
            platform::replaceWithPrivateFile(file_, QJsonDocument(root).toJson(QJsonDocument::Compact)))
        V2Logging::appCapturer()->error("Cannot keep the launched applications in {}: {}", file_,
                                        std::strerror(error));
}

} // namespace mbw
