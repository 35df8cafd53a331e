#pragma once
// A session bus of the test's own (every call allowed, every name may be owned), optionally starting programs from
// activation files in servicesFolder(), as the user's bus does. Started with posix_spawn, not a fork of this
// (threaded) process, so ThreadSanitizer can follow it.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Where activation files go (before or after start: the bus reads the folder when a name is first asked for).
    QString servicesFolder() const { return folder_.path() + QStringLiteral("/services"); }
    // Writes an activation file that runs `program` for `name`.
    bool addActivation(const QString& name, const QString& program);

    // Starts the bus and waits (up to 10 s) for its address. `environment` ("NAME=value") is added to what the
    // programs it starts see; they find the bus itself through DBUS_SESSION_BUS_ADDRESS. Standard error of the bus
    // and its programs goes to log().
    bool start(QString* error, const std::vector<std::string>& environment = {});
    QString address() const { return address_; }
    QString log() const;

    // A connection of its own to this bus: a caller with its own unique name. Closed by the destructor.
    QDBusConnection connect(const QString& role);
    // Closes every connection connect() made.
    void disconnectAll();

    // Kills the program that owns `name` on this bus (it is then gone until activated again) and waits for it.
    // False when no program owned the name.
    bool killOwnerOf(const QString& name);

    // Ends the bus now (SIGTERM) and waits for it.
    void stop();

private:
    QTemporaryDir folder_;
    pid_t daemon_ = -1;
    QString address_;
    QStringList connections_;
};

} // namespace testing_support
