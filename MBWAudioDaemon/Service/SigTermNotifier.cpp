/*
 * Carries SIGTERM from the signal handler to a callback in the event loop through a pipe. The
 * handler writes, a socket notifier wakes, and readPipe empties the pipe before calling back.
 */
#include "MBWAudioDaemon/Service/SigTermNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace mbw::daemon {

namespace {

// At file scope because a signal handler gets no object pointer.
int pipeFds[2] = {-1, -1};

void onSigTerm(int) {
    // The interrupted code may be about to read errno.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

SigTermNotifier::SigTermNotifier(std::function<void()> received, QObject* parent)
    : QObject(parent), received_(std::move(received)) {
    // Non-blocking, so the handler cannot hang on a full pipe and readPipe's loop ends on an empty
    // one.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("SIGTERM: no pipe (errno %d)", errno);
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction action {};
    action.sa_handler = onSigTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

SigTermNotifier::~SigTermNotifier() {
    // The handler goes first, so it cannot write to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

// Signals that arrive close together merge: three waiting bytes give one callback.
void SigTermNotifier::readPipe() {
    char bytes[64];
    bool any = false;
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any && received_)
        received_();
}

} // namespace mbw::daemon
