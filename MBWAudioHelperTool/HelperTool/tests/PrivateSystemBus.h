#pragma once
// A bus daemon of the test's own, configured like the system bus (every method call denied unless a policy lets it
// through), with the helper tool's shipped bus policy whose owner rule is pointed at a user of the test's choice.
// The test's scripted polkit authority may own its name and be called.

#include <QString>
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

private:
    QTemporaryDir folder_;
    QString helperOwnerUser_;
    pid_t daemon_ = -1;
    QString address_;
};

// The name of the user this process runs as.
QString currentUserName();

} // namespace testing_support
