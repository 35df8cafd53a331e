/*
 * Keeps two maps by stream id, one of launched processes and one of windows, and mirrors both into
 * a single JSON file. Construction fills the maps from the file and drops what no longer runs;
 * after that the maps are the working copy and the file is only written. Public methods take one
 * mutex and then edit or copy out of the maps, and a change ends in saveLocked(), which rewrites
 * the whole file. Liveness is judged by the ProcessControl a caller hands in, so entries disappear
 * when they are asked about, not when a process ends. An empty file path turns off loading and
 * saving but leaves the maps working.
 */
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

// Gives the key under which a stream is stored in the JSON. load() turns it back with QUuid's
// string constructor, which accepts text without braces and in either case.
QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The order matters: load() takes entries as written, and only the prune that follows checks them
// against the running processes. Without a file the maps start empty, so there is nothing to prune
// and `processes` is not used.
LaunchedApplications::LaunchedApplications(QString file, ProcessControl* processes) : file_(std::move(file)) {
    if (file_.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    load();
    pruneLocked(processes ? *processes : *ProcessControl::system());
}

// The record is built once, by the first caller; initialization of a function's static makes
// concurrent first callers wait for it. Each failure to get the folder leaves `file` empty, so the
// program still gets a working record, held in memory only.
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
    // Trimming removes the line end, so that the text compares equal to the one stored in the
    // JSON.
    return QString::fromLatin1(file.read(64)).trimmed();
}

void LaunchedApplications::add(const QUuid& stream, const QString& bundleIdentifier,
                               const QString& desktopEntryPath, const std::vector<ProcessIdentity>& processes) {
    std::lock_guard lock(mutex_);
    // Creates an empty entry for a stream not seen before; the check after the loop removes it
    // again if no process was added, so a recorded launch has at least one process.
    Launch& launch = launches_[stream];
    launch.bundleIdentifier = bundleIdentifier;
    launch.desktopEntryPath = desktopEntryPath;
    for (const ProcessIdentity& process : processes) {
        // Adding a process twice keeps one copy: with A recorded, adding A and B leaves A and B.
        // Equality decides this, so the same id with another start time is a separate process.
        if (std::find(launch.processes.begin(), launch.processes.end(), process) == launch.processes.end())
            launch.processes.push_back(process);
    }
    if (launch.processes.empty())
        launches_.erase(stream);
    saveLocked();
}

// Answers with a copy made under the lock, so the caller can use it while other threads change the
// map. `processes` is asked while the mutex is held, so its isRunning() must not call back into
// this record: the mutex is not recursive.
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
    // The file is written only if something was dropped. With three processes recorded and one
    // ended, the result has two, which differs from three, so it is saved; if all three still run,
    // nothing is written.
    if (!result || result->processes.size() != before)
        saveLocked();
    return result;
}

void LaunchedApplications::remove(const QUuid& stream, const std::vector<ProcessIdentity>& processes) {
    std::lock_guard lock(mutex_);
    const auto found = launches_.find(stream);
    if (found == launches_.end())
        return;
    // Only the processes given are taken out; others of the same stream stay recorded, and the
    // entry goes once its last one is removed.
    std::erase_if(found->second.processes, [&](const ProcessIdentity& process) {
        return std::find(processes.begin(), processes.end(), process) != processes.end();
    });
    if (found->second.processes.empty())
        launches_.erase(found);
    saveLocked();
}

void LaunchedApplications::addWindow(const QUuid& stream, const Window& window) {
    // Zero is the default id of a Window and stands for no window, so it is not recorded.
    if (window.windowID == 0)
        return;
    std::lock_guard lock(mutex_);
    std::vector<Window>& windows = windows_[stream];
    // Erasing before inserting moves a known window to the front instead of listing it twice: A,
    // B, C, D with C added becomes C, A, B, D. Adding a new E to A, B, C, D gives five, and the
    // resize drops D, the oldest.
    std::erase(windows, window);
    windows.insert(windows.begin(), window);
    // A stream shows one window; a few are kept for a program that shows the page in another after a while.
    constexpr std::size_t kKept = 4;
    if (windows.size() > kKept)
        windows.resize(kKept);
    saveLocked();
}

std::vector<LaunchedApplications::Window> LaunchedApplications::windows(const QUuid& stream,
                                                                        ProcessControl& processes) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(stream);
    if (found == windows_.end())
        return {};
    const std::size_t before = found->second.size();
    std::erase_if(found->second, [&](const Window& window) { return !processes.isRunning(window.owner); });
    // Copied before the entry may be erased, since erasing it destroys the vector that `found`
    // refers to.
    std::vector<Window> result = found->second;
    if (result.empty())
        windows_.erase(found);
    if (result.size() != before)
        saveLocked();
    return result;
}

std::vector<LaunchedApplications::Window> LaunchedApplications::recordedWindows(const QUuid& stream) const {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(stream);
    return found == windows_.end() ? std::vector<Window>{} : found->second;
}

void LaunchedApplications::removeWindow(const QUuid& stream, const Window& window) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(stream);
    // An unknown stream or window returns before the save, so repeated calls for the same window
    // do not rewrite the file.
    if (found == windows_.end() || std::erase(found->second, window) == 0)
        return;
    if (found->second.empty())
        windows_.erase(found);
    saveLocked();
}

// The caller holds mutex_. Both loops take the iterator that erase() returns, because the erased
// one is no longer valid.
void LaunchedApplications::pruneLocked(ProcessControl& processes) {
    const std::size_t before = launches_.size();
    std::size_t windowsBefore = 0;
    for (auto it = launches_.begin(); it != launches_.end();) {
        std::erase_if(it->second.processes,
                      [&](const ProcessIdentity& process) { return !processes.isRunning(process); });
        it = it->second.processes.empty() ? launches_.erase(it) : std::next(it);
    }
    std::size_t windowsAfter = 0;
    for (auto it = windows_.begin(); it != windows_.end();) {
        // Windows are counted one by one rather than by stream, so a stream that loses one of its
        // two windows still causes a save.
        windowsBefore += it->second.size();
        std::erase_if(it->second, [&](const Window& window) { return !processes.isRunning(window.owner); });
        windowsAfter += it->second.size();
        it = it->second.empty() ? windows_.erase(it) : std::next(it);
    }
    if (launches_.size() != before || windowsAfter != windowsBefore)
        saveLocked();
}

// Called with mutex_ held, while the maps are still empty. Whatever cannot be used is skipped,
// leaving the rest to load; a file that cannot be used at all leaves the maps empty.
void LaunchedApplications::load() {
    QFile file(file_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) {
        V2Logging::appCapturer()->error("Cannot read the launched applications in {}", file_);
        return;
    }
    // Text that is not valid JSON gives an empty object, whose missing boot id then fails the
    // comparison below.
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
            // A missing or non-numeric id reads as 0 and is refused by the check for a positive id
            // below.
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
    // Read independently of the launches: a stream may have windows here and no entry under
    // "streams".
    const QJsonObject windows = root.value(QStringLiteral("windows")).toObject();
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        const QUuid stream(it.key());
        if (stream.isNull())
            continue;
        std::vector<Window> kept;
        for (const QJsonValue& value : it.value().toArray()) {
            const QJsonObject window = value.toObject();
            const qint64 id = window.value(QStringLiteral("window")).toInteger(0);
            const qint64 pid = window.value(QStringLiteral("pid")).toInteger(0);
            bool ok = false;
            const quint64 start = window.value(QStringLiteral("start")).toString().toULongLong(&ok);
            // The upper bound keeps the cast to 32 bits exact: 4294967296 would otherwise turn
            // into window 0. Appending keeps the order of the file, which is newest first.
            if (id > 0 && id <= qint64(UINT32_MAX) && pid > 0 && ok)
                kept.push_back(Window{std::uint32_t(id), ProcessIdentity{pid, start}});
        }
        if (!kept.empty())
            windows_[stream] = std::move(kept);
    }
}

// The caller holds mutex_, so the file shows one consistent state of both maps. A failed write is
// only logged; the maps stay as they are, and the next save writes everything again.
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
    QJsonObject windows;
    for (const auto& [stream, shown] : windows_) {
        QJsonArray list;
        for (const Window& window : shown)
            list.append(QJsonObject{{QStringLiteral("window"), qint64(window.windowID)},
                                    {QStringLiteral("pid"), window.owner.processIdentifier},
                                    {QStringLiteral("start"), QString::number(window.owner.startTime)}});
        windows.insert(uuidText(stream), list);
    }
    // The boot id is stored with the entries because load() accepts them only under the same one;
    // if it could not be read, the empty text written here makes load() ignore the file.
    const QJsonObject root{{QStringLiteral("boot"), bootID()},
                           {QStringLiteral("streams"), streams},
                           {QStringLiteral("windows"), windows}};
    // Which programs run on which of the user's files: the owner's alone, whatever the file it replaces allowed, and
    // from its first moment.
    if (const int error =
            platform::replaceWithPrivateFile(file_, QJsonDocument(root).toJson(QJsonDocument::Compact)))
        V2Logging::appCapturer()->error("Cannot keep the launched applications in {}: {}", file_,
                                        std::strerror(error));
}

} // namespace mbw
