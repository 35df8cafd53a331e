#include "app/Delegate/SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mbw {

namespace {

// A request longer than this is no request of ours.
constexpr qsizetype kLongestRequest = 64;
// Between tries while the lock's holder is not listening yet (it is starting) or is ending.
constexpr std::chrono::milliseconds kRetryPause{50};

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool socketAddress(const QString& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (std::size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

// The folder is the user's own and no one else may enter it.
QString privateFolderProblem(const QString& folder) {
    if (folder.isEmpty())
        return QStringLiteral("there is no runtime folder");
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("the runtime folder %1 cannot be read: %2").arg(folder, errorText(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return QStringLiteral("the runtime folder %1 is not private to this user").arg(folder);
    return {};
}

class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

SingleInstance::Place SingleInstance::defaultPlace(const QString& applicationName, const QString& display,
                                                   const QString& workspaceFolder) {
    QByteArray key = display.toUtf8();
    key += '\0';
    key += QFile::encodeName(workspaceFolder);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    QString name;
    for (const QChar c : applicationName.toLower())
        name += c.isLetterOrNumber() ? c : QLatin1Char('-');
    return Place{QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                 name + QLatin1Char('-') + QString::fromLatin1(digest)};
}

QString SingleInstance::currentDisplay() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        QString display = qEnvironmentVariable("DISPLAY");
        // ":0" and ":0.0" are the same server; the screen number names no other session.
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        return QStringLiteral("x11 ") + display;
    }
    if (platform.startsWith(QLatin1String("wayland")))
        return QStringLiteral("wayland ") + qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    return platform;
}

SingleInstance::SingleInstance(Place place, std::chrono::milliseconds answerWait, QObject* parent)
    : QObject(parent), place_(std::move(place)), answerWait_(answerWait) {}

SingleInstance::~SingleInstance() {
    for (auto& [fd, caller] : callers_) {
        delete caller.notifier;
        ::close(fd);
    }
    delete listening_;
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // Only the lock's holder made it; the next holder would remove it anyway.
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    // The lock goes with its descriptor.
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString SingleInstance::lockPath() const { return place_.folder + QLatin1Char('/') + place_.name + QStringLiteral(".lock"); }

QString SingleInstance::socketPath() const {
    return place_.folder + QLatin1Char('/') + place_.name + QStringLiteral(".socket");
}

SingleInstance::Claim SingleInstance::claim() {
    if (const QString problem = privateFolderProblem(place_.folder); !problem.isEmpty()) {
        problem_ = problem;
        return Claim::unguarded;
    }
    const auto deadline = std::chrono::steady_clock::now() + answerWait_;
    for (;;) {
        switch (takeLock()) {
        case Lock::taken:
            listen();
            return Claim::thisCopy;
        case Lock::failed:
            return Claim::unguarded;
        case Lock::heldElsewhere:
            break;
        }
        switch (askRunningCopy(deadline)) {
        case Ask::answered:
            return Claim::otherCameForward;
        case Ask::noAnswer:
            return Claim::otherDidNotAnswer;
        case Ask::nobodyThere:
            // Its holder is starting (not listening yet) or ending (the lock is about to be free): try again.
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Claim::otherDidNotAnswer;
        std::this_thread::sleep_for(kRetryPause);
    }
}

SingleInstance::Lock SingleInstance::takeLock() {
    const QByteArray path = QFile::encodeName(lockPath());
    // Not followed through a link, not passed on to the programs this one starts (they would keep the lock after
    // this process has ended).
    ScopedFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (fd.get() < 0) {
        problem_ = QStringLiteral("the lock %1 cannot be opened: %2").arg(lockPath(), errorText(errno));
        return Lock::failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem_ = QStringLiteral("the lock %1 is not a file of this user").arg(lockPath());
        return Lock::failed;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Lock::heldElsewhere;
        problem_ = QStringLiteral("the lock %1 cannot be taken: %2").arg(lockPath(), errorText(errno));
        return Lock::failed;
    }
    // The holder's process, for whoever looks.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), pid.constData(), std::size_t(pid.size()), 0);
    }
    lockFd_ = fd.release();
    return Lock::taken;
}

void SingleInstance::listen() {
    sockaddr_un address;
    if (!socketAddress(socketPath(), address)) {
        problem_ = QStringLiteral("the path %1 is too long for a socket").arg(socketPath());
        return;
    }
    // A socket left by a copy that was killed: the lock says no one else listens on it.
    ::unlink(address.sun_path);
    ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd.get(), 8) != 0) {
        problem_ = QStringLiteral("cannot listen at %1: %2").arg(socketPath(), errorText(errno));
        return;
    }
    listenFd_ = fd.release();
    listening_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { acceptCallers(); });
}

SingleInstance::Ask SingleInstance::askRunningCopy(std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address;
    if (!socketAddress(socketPath(), address))
        return Ask::noAnswer;
    // Not blocking: a holder that accepts no one (stopped, stuck) with its queue full would keep a blocking connect
    // waiting for as long as it stays so, far past the deadline.
    ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return Ask::noAnswer;
    // Refused or full (EAGAIN): tried again until the deadline.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Ask::nobodyThere;
    const std::string_view request(kRequest);
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return Ask::nobodyThere;
    QByteArray answer;
    while (!answer.contains('\n')) {
        pollfd waiting{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Ask::noAnswer;
        char bytes[16];
        const ssize_t read = ::recv(fd.get(), bytes, sizeof bytes, 0);
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Closed without an answer: the copy ended meanwhile.
        if (read <= 0)
            return Ask::nobodyThere;
        answer.append(bytes, read);
        if (answer.size() > kLongestRequest)
            return Ask::noAnswer;
    }
    return answer == kAnswer ? Ask::answered : Ask::noAnswer;
}

void SingleInstance::acceptCallers() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only this user's own processes may ask (the folder keeps others out already).
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        callers_.emplace(fd, Caller{notifier, {}});
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { readCaller(fd); });
    }
}

void SingleInstance::readCaller(int fd) {
    const auto found = callers_.find(fd);
    if (found == callers_.end())
        return;
    char bytes[kLongestRequest];
    const ssize_t read = ::recv(fd, bytes, sizeof bytes, 0);
    if (read < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (read <= 0) {
        dropCaller(fd);
        return;
    }
    QByteArray& request = found->second.read;
    request.append(bytes, read);
    if (!request.contains('\n')) {
        if (request.size() > kLongestRequest)
            dropCaller(fd);
        return;
    }
    if (request != kRequest) {
        dropCaller(fd);
        return;
    }
    // No second request from the same caller while this one is handled.
    found->second.notifier->setEnabled(false);
    // Told "done", the later start would end while this copy ends too: kept open, it waits for the lock instead.
    if (!onAnotherStart || !onAnotherStart())
        return;
    const std::string_view answer(kAnswer);
    [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    dropCaller(fd);
}

void SingleInstance::dropCaller(int fd) {
    const auto found = callers_.find(fd);
    if (found == callers_.end())
        return;
    // Deleted later: this may run inside the notifier's own signal.
    found->second.notifier->setEnabled(false);
    found->second.notifier->deleteLater();
    callers_.erase(found);
    ::close(fd);
}

} // namespace mbw
