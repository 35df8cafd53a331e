#include "app/Delegate/AppMover.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Serial/TestUtils.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace mbw {
namespace {

namespace fs = std::filesystem;

// The fixed system programs the administrator steps run; never anything from the install folder.
constexpr const char* kCopyProgram = "/bin/cp";
constexpr const char* kMoveProgram = "/bin/mv";
constexpr const char* kRemoveProgram = "/bin/rm";

std::shared_ptr<Logger> appMoverLog() { return AppLogging::app(); }

QString tr(const char* text) { return QCoreApplication::translate("AppMover", text); }

fs::path toPath(const QString& path) { return fs::path(path.toStdString()); }

// Whether `path` is `folder` or lies inside it (whole components only).
bool isInside(const QString& path, const QString& folder) {
    const QString clean = QDir::cleanPath(path);
    const QString base = QDir::cleanPath(folder);
    if (base.isEmpty())
        return false;
    if (clean == base)
        return true;
    return clean.startsWith(base.endsWith(u'/') ? base : base + u'/');
}

// A name beside `destination` that nothing uses: ".<name>.moving", ".<name>.moving-2", ...
QString temporarySibling(const QString& destination) {
    const QFileInfo info(destination);
    const QString base = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".moving");
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

bool copyInProcess(const QString& source, const QString& target, QString* reason) {
    std::error_code error;
    fs::copy(toPath(source), toPath(target),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        *reason = QString::fromStdString(error.message());
        std::error_code ignored;
        fs::remove_all(toPath(target), ignored);
        return false;
    }
    return true;
}

bool renameInProcess(const QString& from, const QString& to, QString* reason) {
    std::error_code error;
    fs::rename(toPath(from), toPath(to), error);
    if (error)
        *reason = QString::fromStdString(error.message());
    return !error;
}

void showFailure(const AppMoverEnvironment& environment, const QString& reason) {
    appMoverLog()->error("Could not move to the applications folder: {}", reason);
    Alert alert;
    alert.messageText = tr("Could not move to Applications folder");
    alert.informativeText = reason;
    alert.style = AlertStyle::warning;
    environment.alerts->present(alert, [](AlertResult) {});
}

enum class Offer { move, declined, suppressed };

Offer askToMove(const AppMoverEnvironment& environment, bool needsAuthorization) {
    Alert alert;
    alert.messageText = tr("Move to Applications folder");
    alert.informativeText = environment.applicationName.value_or(tr("The App")) +
                            tr(" needs to move to your Applications folder in order to work properly.");
    if (needsAuthorization)
        alert.informativeText += tr(" You need to authenticate with your administrator password to complete this step.");
    alert.buttons = {tr("Move to Applications Folder"), tr("Do Not Move")};
    alert.suppressionButtonTitle = tr("Do not show again");
    AlertResult answer;
    environment.alerts->present(alert, [&answer](AlertResult result) { answer = result; });
    if (answer.suppressionChecked)
        return Offer::suppressed;
    return answer.response == kAlertFirstButtonReturn ? Offer::move : Offer::declined;
}

// The copy, then the old copy to the trash, then the rename into place.
enum class Installed { done, failed, cancelled };

Installed installInProcess(const AppMoverEnvironment& environment, const QString& source,
                           const QString& destination, QString* reason) {
    const QString temporary = temporarySibling(destination);
    if (!copyInProcess(source, temporary, reason))
        return Installed::failed;
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
        if (!AppMover::moveToTrash(destination, environment.trashFolder)) {
            *reason = tr("The older copy at %1 could not be moved to the trash.").arg(destination);
            std::error_code ignored;
            fs::remove_all(toPath(temporary), ignored);
            return Installed::failed;
        }
    }
    if (!renameInProcess(temporary, destination, reason)) {
        std::error_code ignored;
        fs::remove_all(toPath(temporary), ignored);
        return Installed::failed;
    }
    return Installed::done;
}

Installed installAsAdministrator(const AppMoverEnvironment& environment, const QString& source,
                                 const QString& destination, QString* reason) {
    PrivilegedRunner& runner = *environment.runner;
    const QString temporary = temporarySibling(destination);
    const auto removeTemporary = [&] {
        runner.run(QString::fromUtf8(kRemoveProgram), {QStringLiteral("-rf"), QStringLiteral("--"), temporary});
    };
    // Options end before the paths ("--"), so a path is never read as an option.
    switch (runner.run(QString::fromUtf8(kCopyProgram),
                       {QStringLiteral("-a"), QStringLiteral("-T"), QStringLiteral("--"), source, temporary})) {
    case PrivilegedRunner::Outcome::cancelled:
        return Installed::cancelled;
    case PrivilegedRunner::Outcome::failed:
        *reason = tr("The copy to %1 failed.").arg(destination);
        removeTemporary();
        return Installed::failed;
    case PrivilegedRunner::Outcome::succeeded:
        break;
    }
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
        if (!AppMover::moveToTrash(destination, environment.trashFolder, &runner)) {
            *reason = tr("The older copy at %1 could not be moved to the trash.").arg(destination);
            removeTemporary();
            return Installed::failed;
        }
    }
    if (runner.run(QString::fromUtf8(kMoveProgram), {QStringLiteral("-T"), QStringLiteral("--"), temporary, destination}) !=
        PrivilegedRunner::Outcome::succeeded) {
        *reason = tr("The copy could not be put in place at %1.").arg(destination);
        removeTemporary();
        return Installed::failed;
    }
    return Installed::done;
}

} // namespace

// ---- pkexec

PrivilegedRunner::Outcome PkexecRunner::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(QString::fromUtf8(kPkexec));
    process.setArguments(QStringList{program} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return Outcome::failed;
    if (process.exitStatus() != QProcess::NormalExit)
        return Outcome::failed;
    // pkexec: 126 when the authentication was dismissed or refused.
    if (process.exitCode() == 126)
        return Outcome::cancelled;
    return process.exitCode() == 0 ? Outcome::succeeded : Outcome::failed;
}

// ---- The environment of the running process

AppMoverEnvironment AppMoverEnvironment::system() {
    AppMoverEnvironment environment;
    environment.executablePath = QCoreApplication::applicationFilePath();
    environment.bundlePath = AppMover::relocatableBundleFor(QCoreApplication::applicationDirPath());
    environment.applicationName = platform::Bundle::main().displayName();
    environment.installFolders = {platform::StandardFolders::home() + QStringLiteral("/Applications"),
                                  QStringLiteral("/opt")};
    environment.trashFolder = AppMover::userTrashFolder();
    environment.defaults = platform::UserDefaults::standard();
    environment.alerts = AlertPresenter::current();
    environment.runner = std::make_shared<PkexecRunner>();
    environment.runningProcessIn = [](const QString& bundle) { return AppMover::runningProcessIn(bundle); };
    // No desktop-neutral way to raise another process's window exists here: the running copy stays as it is.
    environment.bringForward = [](qint64 processId) {
        appMoverLog()->info("The application already runs from the applications folder (process {})", processId);
    };
    environment.isWritable = [](const QString& path) { return QFileInfo(path).isWritable(); };
    environment.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    environment.exitProcess = [] { QCoreApplication::exit(0); };
    return environment;
}

// ---- The offer

void AppMover::moveToApplicationsFolderIfNecessary() {
    // Never under the test runner: a test's program must not offer to move itself.
    if (TestUtils::runningInTest())
        return;
    moveToApplicationsFolderIfNecessary(AppMoverEnvironment::system());
}

void AppMover::moveToApplicationsFolderIfNecessary(const AppMoverEnvironment& environment) {
    MBW_ASSERT_MAIN_QUEUE();
    for (;;) {
        environment.defaults->registerDefaults({{QString::fromUtf8(kDoNotShowMover), false}});
        if (environment.defaults->boolForKey(QString::fromUtf8(kDoNotShowMover)))
            return;
        const QString source = environment.bundlePath;
        if (source.isEmpty() || !QFileInfo(source).isDir())
            return;
        if (isInApplicationsFolder(source, environment.installFolders))
            return;
        const std::optional<QString> installFolder = preferredInstallLocation(environment.installFolders);
        if (!installFolder)
            return;
        const QString destination = *installFolder + u'/' + QFileInfo(source).fileName();

        const QFileInfo destinationInfo(destination);
        const bool needsAuthorization = (destinationInfo.exists() && !environment.isWritable(destination)) ||
                                        !environment.isWritable(*installFolder);

        switch (askToMove(environment, needsAuthorization)) {
        case Offer::suppressed:
            environment.defaults->setValue(QString::fromUtf8(kDoNotShowMover), true);
            return;
        case Offer::declined:
            return;
        case Offer::move:
            break;
        }

        if (!needsAuthorization && destinationInfo.exists()) {
            if (const auto running = environment.runningProcessIn(destination)) {
                environment.bringForward(*running);
                return;
            }
        }

        QString reason;
        const Installed installed = needsAuthorization
                                        ? installAsAdministrator(environment, source, destination, &reason)
                                        : installInProcess(environment, source, destination, &reason);
        if (installed == Installed::cancelled)
            continue; // the offer again
        if (installed == Installed::failed) {
            showFailure(environment, reason);
            return;
        }

        // The copy is complete and in place: only now does the original go. A failure changes nothing.
        std::error_code ignored;
        fs::remove_all(toPath(source), ignored);

        const QString program = destination + u'/' + QDir(source).relativeFilePath(environment.executablePath);
        if (!environment.startDetached(program, {})) {
            showFailure(environment, tr("The moved application at %1 could not be started.").arg(destination));
            return;
        }
        platform::DispatchQueue::main()->async([exit = environment.exitProcess] {
            if (exit)
                exit();
        });
        return;
    }
}

QString AppMover::relocatableBundleFor(const QString& executableFolder) {
    QDir folder(executableFolder);
    for (int level = 0; level < 2; ++level) {
        if (QFileInfo(folder.filePath(QString::fromUtf8(kRelocatableMarker))).isFile())
            return QFileInfo(folder.absolutePath()).canonicalFilePath();
        if (!folder.cdUp())
            break;
    }
    return {};
}

std::optional<QString> AppMover::preferredInstallLocation(const QStringList& folders) {
    QStringList candidates;
    for (const QString& folder : folders) {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        if (!resolved.isEmpty() && QFileInfo(resolved).isDir())
            candidates.append(resolved);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const QString& a, const QString& b) {
        return numberOfEntries(a) < numberOfEntries(b);
    });
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.last();
}

bool AppMover::isInApplicationsFolder(const QString& bundlePath, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        if (isInside(bundlePath, folder) || (!resolved.isEmpty() && isInside(bundlePath, resolved)))
            return true;
    }
    const QStringList parts = bundlePath.split(u'/', Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral("Applications"));
}

int AppMover::numberOfEntries(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return 0;
    return int(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
}

std::optional<qint64> AppMover::runningProcessIn(const QString& bundlePath) {
    const QString bundle = QFileInfo(bundlePath).canonicalFilePath();
    if (bundle.isEmpty())
        return std::nullopt;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 processId = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString program = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
        if (!program.isEmpty() && isInside(program, bundle))
            return processId;
    }
    return std::nullopt;
}

QString AppMover::userTrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

bool AppMover::moveToTrash(const QString& path, const QString& trashFolder, PrivilegedRunner* privileged) {
    const QString filesFolder = trashFolder + QStringLiteral("/files");
    const QString infoFolder = trashFolder + QStringLiteral("/info");
    if (!platform::StandardFolders::makePrivateFolders(filesFolder) ||
        !platform::StandardFolders::makePrivateFolders(infoFolder))
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(absolute).fileName();
    // The info file is made first, exclusively: it claims the name in files/ as well.
    QString chosen;
    int descriptor = -1;
    for (int n = 1; n < 10000 && descriptor < 0; ++n) {
        chosen = n == 1 ? name : name + u' ' + QString::number(n);
        if (QFileInfo::exists(filesFolder + u'/' + chosen) || QFileInfo(filesFolder + u'/' + chosen).isSymLink())
            continue;
        const QByteArray infoPath = QFile::encodeName(infoFolder + u'/' + chosen + QStringLiteral(".trashinfo"));
        descriptor = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
    const QString infoPath = infoFolder + u'/' + chosen + QStringLiteral(".trashinfo");
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolute, "/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    const bool written = ::write(descriptor, info.constData(), size_t(info.size())) == info.size();
    ::close(descriptor);
    const QString target = filesFolder + u'/' + chosen;
    bool moved = false;
    if (written) {
        if (privileged) {
            moved = privileged->run(QString::fromUtf8(kMoveProgram), {QStringLiteral("-T"), QStringLiteral("--"), absolute,
                                                                   target}) == PrivilegedRunner::Outcome::succeeded;
        } else {
            std::error_code error;
            fs::rename(toPath(absolute), toPath(target), error);
            // Another file system: copied, then removed, as mv does.
            if (error == std::errc::cross_device_link) {
                QString reason;
                moved = copyInProcess(absolute, target, &reason) && fs::remove_all(toPath(absolute), error) > 0 && !error;
            } else {
                moved = !error;
            }
        }
    }
    if (!moved)
        QFile::remove(infoPath);
    return moved;
}

} // namespace mbw
