#pragma once
// One copy of the program per user, display and workspace folder: two copies would read, show and save the same
// "settings.json" over each other.
//
// The copy that runs holds a lock, a file in the user's own runtime folder (owner-only) locked with flock, and
// listens on a socket beside it. The kernel lets go of the lock when its process ends, however it ends, so a killed
// copy leaves nothing that the next start must clear. A later start finds the lock held, asks the copy holding it to
// come forward, and ends; when that copy does not answer in time, the later start says that one is running.
//
//   SingleInstance instance(SingleInstance::defaultPlace(name, SingleInstance::currentDisplay(), folder));
//   switch (instance.claim()) { ... }                     // before anything reads the settings or the document
//   instance.onAnotherStart = [&] { return delegate.bringToFront(); };
//
// Main thread only. Requests are answered from the event loop (nested ones too: a copy waiting on an alert answers).

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace mbw {

class SingleInstance final : public QObject {
public:
    enum class Claim {
        // This process holds the lock: it is the one copy.
        thisCopy,
        // Another copy holds it and came forward: this process ends.
        otherCameForward,
        // Another copy holds it and did not answer in time (busy or stopped): this process says so and ends.
        otherDidNotAnswer,
        // No lock could be made (no private runtime folder, a lock file that is not ours): this process runs without
        // the guard; problem() says why.
        unguarded,
    };

    // Where the lock and the socket are: `folder`/`name`.lock and `folder`/`name`.socket.
    struct Place {
        QString folder;
        QString name;
    };

    // The user's runtime folder, and a name made of the application's and a digest of the display and the workspace
    // folder (so that the socket's path stays short whatever the folder).
    static Place defaultPlace(const QString& applicationName, const QString& display, const QString& workspaceFolder);
    // The display this process shows on: DISPLAY under X11 (without its screen number), WAYLAND_DISPLAY under
    // Wayland, else the platform's name. Needs the application object.
    static QString currentDisplay();

    // `answerWait`: how long a later start waits for the running copy to come forward.
    explicit SingleInstance(Place place, std::chrono::milliseconds answerWait = std::chrono::seconds(10),
                            QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock, or asks the copy holding it to come forward. Blocks for `answerWait` at most. Once.
    Claim claim();

    // Run when a later start asks this copy to come forward; it is answered once this returns true. False (or none
    // set): this copy is ending, and the later start, left unanswered, takes over once it has ended. Main thread.
    std::function<bool()> onAnotherStart;

    QString lockPath() const;
    QString socketPath() const;
    // Why the claim is unguarded, or why this copy does not listen; empty otherwise.
    const QString& problem() const { return problem_; }

    // The request a later start sends and the answer it waits for, one line each.
    static constexpr char kRequest[] = "come forward\n";
    static constexpr char kAnswer[] = "done\n";

private:
    enum class Lock { taken, heldElsewhere, failed };
    Lock takeLock();
    void listen();
    // Asks the copy at the socket.
    enum class Ask { answered, noAnswer, nobodyThere };
    Ask askRunningCopy(std::chrono::steady_clock::time_point deadline);
    void acceptCallers();
    void readCaller(int fd);
    void dropCaller(int fd);

    const Place place_;
    const std::chrono::milliseconds answerWait_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    QSocketNotifier* listening_ = nullptr;
    struct Caller {
        QSocketNotifier* notifier;
        QByteArray read;
    };
    std::map<int, Caller> callers_;
    QString problem_;
};

} // namespace mbw
