#include "testing/OwnOpenbox.h"
#include "testing/ScopedEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using testing_support::ScopedEnvironment;

// What stands in for openbox on PATH (empty: the real one), and what the start must come to.
struct Start {
    const char* name;
    const char* openbox; // a shell script's body (REAL_OPENBOX: the real one); "missing": no openbox on PATH at all
    const char* display; // nullptr: the test's own X server
    bool ready;
    const char* said;    // on standard error, when not ready
    friend void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }
};

class OpenboxStart : public ::testing::TestWithParam<Start> {};

// A start that cannot succeed says why within seconds, with what openbox itself wrote (it writes on standard
// output), rather than waiting out minutes of tries on a program that has already ended.
TEST_P(OpenboxStart, EndsSoonAndSaysWhy) {
    const Start& start = GetParam();
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QByteArray path = qgetenv("PATH");
    const ScopedEnvironment realOpenbox("REAL_OPENBOX",
                                        QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("openbox"))));
    if (std::string(start.openbox) == "missing") {
        // The tools the start uses besides openbox, and nothing else.
        for (const char* tool : {"bash", "xprop", "xev", "sleep", "kill", "Xvfb", "xkbcomp"}) {
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (!found.isEmpty())
                QFile::link(found, bin.filePath(QString::fromLatin1(tool)));
        }
        path = QFile::encodeName(bin.path());
    } else if (*start.openbox) {
        QFile script(bin.filePath(QStringLiteral("openbox")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + start.openbox + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path = QFile::encodeName(bin.path()) + ':' + path;
    }
    testing_support::OwnXvfb server("640x480x24");
    ASSERT_TRUE(server.ok()) << server.error();
    const ScopedEnvironment display("DISPLAY", start.display ? QByteArray(start.display) : qgetenv("DISPLAY"));
    const ScopedEnvironment onPath("PATH", path);

    testing_support::Spawned openbox;
    ::testing::internal::CaptureStderr();
    const auto begun = std::chrono::steady_clock::now();
    const bool ready = testing_support::startOpenbox(openbox);
    const auto took = std::chrono::steady_clock::now() - begun;
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(ready, start.ready) << said;
    // Whether ready or not, known long before a step's 60 s limit: a start that failed is seen at once.
    EXPECT_LT(took, std::chrono::seconds(30)) << said;
    if (!start.ready) {
        EXPECT_NE(said.find(start.said), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Openbox, OpenboxStart,
    ::testing::Values(
        Start{"Real", "", nullptr, true, ""},
        Start{"SlowToStart", "sleep 3; exec \"$REAL_OPENBOX\" \"$@\"", nullptr, true, ""},
        Start{"Missing", "missing", nullptr, false, "cannot start it"},
        Start{"DisplayGone", "", ":4093", false, "Failed to open the display"},
        Start{"EndsBeforeNamingItself", "echo giving up; exit 3", nullptr, false, "giving up"},
        // Killed as soon as it has named itself, before it manages the probe window.
        Start{"KilledWhileStarting",
              "(until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 0x; do sleep 0.05; done; kill -9 $$) &\n"
              "exec \"$REAL_OPENBOX\" \"$@\"",
              nullptr, false, "not running"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
