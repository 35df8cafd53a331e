#pragma once
// Starts a dbus-daemon of a test's own from a configuration file, without a fork of the (threaded) test: the bus
// writes its address into a pipe, which is read for up to 10 s.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace testing_support {

// `envp`: the bus's environment (null-terminated). `logPath`: where the bus's standard error goes (empty: nowhere); its
// standard output goes nowhere. Neither is the test's own, which the test runner reads until every holder has closed it.
// On success `pid` and `address` are set; otherwise `error` says why (and `pid` is -1).
bool spawnDbusDaemon(const QString& configPath, char* const* envp, const QByteArray& logPath, pid_t* pid,
                     QString* address, QString* error);

} // namespace testing_support
