#pragma once
// SIGTERM into the event loop: the handler only writes a byte to a pipe (the one thing it may safely do, on
// whichever thread the signal lands); the main thread reads it and calls back there.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace mbw::daemon {

class SigTermNotifier final : public QObject {
public:
    // Installs the handler; `received` runs on the main thread once per signal that gets through. One per process.
    explicit SigTermNotifier(std::function<void()> received, QObject* parent = nullptr);
    // Puts the default handling back.
    ~SigTermNotifier() override;

private:
    void readPipe();

    std::function<void()> received_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace mbw::daemon
