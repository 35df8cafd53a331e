#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace testing_support {

namespace {

// The system bus's default policy (as Debian's system.conf has it), then the test authority's allowances, then the
// shipped policy.
const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <include>%1/helper.conf</include>
</busconfig>
)";

} // namespace

QString currentUserName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

PrivateSystemBus::PrivateSystemBus(const QString& helperOwnerUser) : helperOwnerUser_(helperOwnerUser) {}

PrivateSystemBus::~PrivateSystemBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

bool PrivateSystemBus::start(QString* error) {
    QFile shipped(MBW_HELPER_PACKAGE_FOLDER "/dbus/com.mossbrookware.MBWAudioHelperTool.conf");
    if (!shipped.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + shipped.fileName();
        return false;
    }
    QString policy = QString::fromUtf8(shipped.readAll());
    const QString ownerRule = R"(<policy user="root">)";
    if (policy.count(ownerRule) != 1) {
        *error = "the shipped bus policy has no single owner rule for root";
        return false;
    }
    policy.replace(ownerRule, QString(R"(<policy user="%1">)").arg(helperOwnerUser_));
    QFile helper(folder_.path() + "/helper.conf");
    QFile config(folder_.path() + "/bus.conf");
    if (!helper.open(QIODevice::WriteOnly) || helper.write(policy.toUtf8()) < 0 ||
        !config.open(QIODevice::WriteOnly) || config.write(QString(kConfig).arg(folder_.path()).toUtf8()) < 0) {
        *error = "cannot write the bus configuration";
        return false;
    }
    helper.close();
    config.close();
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address"});
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(10000)) {
            *error = "dbus-daemon did not start: " + QString::fromLocal8Bit(daemon_.readAllStandardError());
            return false;
        }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return true;
}

} // namespace testing_support
