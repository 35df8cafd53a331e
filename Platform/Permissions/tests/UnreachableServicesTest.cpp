// The microphone and screen rules where there is nothing to connect to, and automation, which needs nothing.
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include "testing/ScopedEnvironment.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using platform::CaptureMediaType;
using platform::LinuxPermissionAuthority;
using testing_support::ScopedEnvironment;
namespace CaptureAuthorization = platform::CaptureAuthorization;

namespace {

// A display number with no server behind it on this machine.
QByteArray unusedDisplay() {
    for (int number = 4242; number < 4342; ++number) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return ":" + QByteArray::number(number);
    }
    return ":4342";
}

} // namespace

TEST(MicrophoneRule, AnAudioServerAddressWithNothingBehindItIsDenied) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray nowhere = "unix:" + QFile::encodeName(folder.filePath(QStringLiteral("no-server")));

    {
        SCOPED_TRACE("PULSE_SERVER names it");
        ScopedEnvironment server("PULSE_SERVER", nowhere);
        LinuxPermissionAuthority authority;
        EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::denied);

        // The request probes again and is refused, on a queue.
        std::promise<bool> answer;
        authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { answer.set_value(granted); });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(future.get());
    }
    {
        SCOPED_TRACE("the options name it, whatever the environment says");
        LinuxPermissionAuthority authority({.audioServer = nowhere});
        EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::denied);
    }
}

TEST(ScreenRule, NoX11ConnectionMeansNoScreenRecording) {
    {
        SCOPED_TRACE("no DISPLAY");
        ScopedEnvironment display("DISPLAY", nullptr);
        EXPECT_FALSE(LinuxPermissionAuthority().canRecordScreen());
    }
    {
        SCOPED_TRACE("a display with no server");
        ScopedEnvironment display("DISPLAY", unusedDisplay());
        EXPECT_FALSE(LinuxPermissionAuthority().canRecordScreen());
        EXPECT_FALSE(LinuxPermissionAuthority({.display = unusedDisplay()}).canRecordScreen());
    }
}

TEST(AutomationRule, EveryApplicationIsAuthorizedWithoutRunningAnything) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("ran"));
    // Names that would break out of a script's string, were one ever built from them.
    const QString names[] = {
        QStringLiteral("Some Editor"),
        QStringLiteral("No Such Application"),
        QStringLiteral("x\"\ndo shell script \"touch %1\"\ntell application \"y").arg(marker),
        QString(),
    };
    LinuxPermissionAuthority authority;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(authority.probeAutomation(name), platform::AutomationAnswer{});
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
}
