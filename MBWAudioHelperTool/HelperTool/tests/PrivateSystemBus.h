#pragma once
// A bus daemon of the test's own, configured like the system bus (every method call denied unless a policy lets it
// through), with the helper tool's shipped bus policy whose owner rule is pointed at a user of the test's choice.
// The test's scripted polkit authority may own its name and be called.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testing_support {

class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const QString& helperOwnerUser);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Starts the daemon and waits (up to 10 s) for its address. False, with the reason in *error, otherwise.
    bool start(QString* error);
    QString address() const { return address_; }

    // A connection of its own to this bus, named after `role`: a caller with its own unique name.
    QDBusConnection connect(const QString& role);
    // Closes every connection connect() made; the test does it once what used them is gone.
    void disconnectAll();

private:
    QTemporaryDir folder_;
    QString helperOwnerUser_;
    pid_t daemon_ = -1;
    QString address_;
    QStringList connections_;
};

// The name of the user this process runs as.
QString currentUserName();

} // namespace testing_support
