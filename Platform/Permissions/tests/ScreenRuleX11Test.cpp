// The screen rule against real X servers: the test services' display, and private Xvfb servers that lack one of
// the two extensions a capture needs.
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include <QProcess>

#include <gtest/gtest.h>

using platform::LinuxPermissionAuthority;

namespace {

// An Xvfb of its own, started with the given arguments; it tells its display number on standard output.
class PrivateXServer {
public:
    explicit PrivateXServer(const QStringList& extraArguments) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                                           QStringLiteral("320x240x24")} +
                                                   extraArguments);
        // A server starts in well under a second here; a loaded machine may take many times that.
        if (!process_.waitForStarted(60000))
            return;
        while (!process_.canReadLine() && process_.waitForReadyRead(60000)) {
        }
        const QByteArray line = process_.readLine().trimmed();
        if (!line.isEmpty())
            display_ = ":" + line;
    }
    ~PrivateXServer() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }

    // Empty when the server did not come up.
    const QByteArray& display() const { return display_; }

private:
    QProcess process_;
    QByteArray display_;
};

} // namespace

TEST(ScreenRuleX11, TheTestDisplayOffersScreenRecording) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs the test services' X server";
    EXPECT_TRUE(LinuxPermissionAuthority().canRecordScreen());
}

TEST(ScreenRuleX11, BothCompositeAndSharedMemoryAreNeeded) {
    struct Case {
        const char* what;
        QStringList arguments;
        bool expected;
    };
    const Case cases[] = {
        {"both extensions", {}, true},
        {"no Composite", {QStringLiteral("-extension"), QStringLiteral("COMPOSITE")}, false},
        {"no MIT-SHM", {QStringLiteral("-extension"), QStringLiteral("MIT-SHM")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateXServer server(c.arguments);
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        EXPECT_EQ(LinuxPermissionAuthority({.display = server.display()}).canRecordScreen(), c.expected);
    }
}
