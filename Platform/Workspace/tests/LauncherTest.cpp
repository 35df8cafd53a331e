#include "Platform/Workspace/ApplicationLauncher.h"
#include "Platform/Workspace/FakeLauncher.h"

#include "testing/ScopedEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::ApplicationLauncher;
using platform::DesktopEntryLauncher;
using platform::FakeLauncher;
using platform::LaunchError;

namespace {

// What one launched process wrote about itself.
struct Record {
    qint64 processID = 0;
    QString workingFolder;
    QStringList arguments;
};

// A program that writes its process id, its working folder and its arguments (each NUL-terminated) to
// "<records>/<pid>.args". It lives in a folder whose name holds a space, so the Exec line must quote it. It is a
// shell script, run as a program: its arguments reach it as a vector, no shell parses the command line.
class LaunchFixture : public ::testing::Test {
protected:
    // Far above the few milliseconds a start takes, for a loaded machine.
    static constexpr int kLimitMs = 60000;

    // The launched programs are not the test's children (the launcher detaches them), so their ends are awaited by
    // pid: the folder they write into must outlive them.
    void TearDown() override {
        for (const qint64 processID : launched)
            EXPECT_TRUE(awaitEnd(processID)) << "launched process " << processID << " still ran after "
                                             << kLimitMs / 1000 << " s";
    }

    static bool awaitEnd(qint64 processID) {
        const int handle = int(::syscall(SYS_pidfd_open, pid_t(processID), 0));
        if (handle < 0)
            return errno == ESRCH; // already gone
        pollfd entry{.fd = handle, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&entry, 1, kLimitMs);
        ::close(handle);
        return ready == 1;
    }

    std::vector<qint64> launch(const QString& entryPath, const QList<QUrl>& urls) {
        const std::vector<qint64> pids = DesktopEntryLauncher().launch(entryPath, urls);
        launched.insert(launched.end(), pids.begin(), pids.end());
        return pids;
    }

    // Writes an entry called `name` whose command line is `exec` (its other keys after, in `more`),
    // working in work(), and launches it on `file`: whether it started. What it started has ended on return, so it
    // has done by then whatever it would do with the name.
    bool launchedOn(const QString& file, const QByteArray& name, const QByteArray& exec, const QByteArray& more = {}) {
        const QString path = root.filePath(QString::fromLatin1(name.toLower()) + QStringLiteral(".desktop"));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nPath=" +
                  QFile::encodeName(work()) + "\n" + more);
        out.close();
        std::vector<qint64> pids;
        try {
            pids = launch(path, {QUrl::fromLocalFile(file)});
        } catch (const LaunchError&) {
            return false;
        }
        for (const qint64 processID : pids)
            EXPECT_TRUE(awaitEnd(processID)) << "launched process " << processID << " did not end";
        return true;
    }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(tools()));
        ASSERT_TRUE(QDir().mkpath(records()));
        ASSERT_TRUE(QDir().mkpath(work()));
        QFile script(recorder());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "records=$1\n"
                     "shift\n"
                     "{ printf '%s\\0' \"$$\" \"$(pwd -P)\"; for argument in \"$@\"; do printf '%s\\0' \"$argument\"; "
                     "done; } > \"$records/$$.part\"\n"
                     "mv \"$records/$$.part\" \"$records/$$.args\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QString tools() const { return root.filePath(QStringLiteral("tools dir")); }
    QString recorder() const { return tools() + QStringLiteral("/record args"); }
    QString records() const { return root.filePath(QStringLiteral("records")); }
    QString work() const { return root.filePath(QStringLiteral("work")); }

    // A desktop entry running the recorder with these arguments after the records folder.
    QString entry(const QByteArray& arguments, const QByteArray& more = {}) {
        const QString path = root.filePath(QStringLiteral("recorder.desktop"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + QFile::encodeName(recorder()) +
                   "\" \"" + QFile::encodeName(records()) + "\" " + arguments + "\nPath=" +
                   QFile::encodeName(work()) + "\n" + more);
        return path;
    }

    QString makeFile(const QString& name) {
        const QString path = root.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Waits (boundedly) for the process to write its record.
    std::optional<Record> recordOf(qint64 processID) {
        const QString path = records() + QStringLiteral("/%1.args").arg(processID);
        const QDeadlineTimer deadline(kLimitMs);
        while (!QFileInfo::exists(path) && !deadline.hasExpired())
            QThread::msleep(5);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QList<QByteArray> fields = file.readAll().split('\0');
        if (fields.size() < 3 || !fields.last().isEmpty())
            return std::nullopt;
        fields.removeLast();
        Record record;
        record.processID = fields.takeFirst().toLongLong();
        record.workingFolder = QFile::decodeName(fields.takeFirst());
        for (const QByteArray& field : fields)
            record.arguments.append(QFile::decodeName(field));
        return record;
    }

    QTemporaryDir root;
    std::vector<qint64> launched;
};

} // namespace

TEST_F(LaunchFixture, AFileNameFullOfShellCharactersArrivesAsExactlyOneArgumentWithNoShell) {
    // Were any shell to parse the command line, the quotes would pair up, the blanks split, "$HOME" and the
    // back-quotes expand, and "$(touch pwned)" create a file in the working folder.
    const QString name = QStringLiteral("-it's \"quoted\" & spaced; $(touch pwned) `touch pwned2` $HOME *.txt");
    const QString file = makeFile(name);

    const std::vector<qint64> pids = launch(entry("--open %f"), {QUrl::fromLocalFile(file)});
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_GT(pids[0], 0);

    const std::optional<Record> record = recordOf(pids[0]);
    ASSERT_TRUE(record.has_value()) << "no record from launched process " << pids[0] << " within "
                                    << kLimitMs / 1000 << " s";
    // The reported id is the process that ran the program.
    EXPECT_EQ(record->processID, pids[0]);
    EXPECT_EQ(record->arguments, (QStringList{QStringLiteral("--open"), file}));
    EXPECT_EQ(QFileInfo(record->arguments.value(1)).fileName(), name);
    EXPECT_EQ(record->workingFolder, QFileInfo(work()).canonicalFilePath());
    EXPECT_FALSE(QFileInfo::exists(work() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(work() + QStringLiteral("/pwned2")));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

TEST_F(LaunchFixture, ProcessesPerFieldCodeTable) {
    const QString a = makeFile(QStringLiteral("a b.txt"));
    const QString b = makeFile(QStringLiteral("-b.txt"));
    const QList<QUrl> urls{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)};
    struct Case {
        const char* what;
        QByteArray arguments;
        QList<QUrl> urls;
        std::vector<QStringList> expected; // each process's arguments, in launch order
    };
    const std::vector<Case> cases = {
        {"%F: one process for both files", "%F", urls, {{a, b}}},
        {"%f: a process per file", "-x %f", urls, {{"-x", a}, {"-x", b}}},
        {"%U: a web address as written", "%U", {QUrl(QStringLiteral("https://example.com/?q=a%20b"))},
         {{"https://example.com/?q=a%20b"}}},
        {"no files: the application by itself", "%f", {}, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<qint64> pids = launch(entry(c.arguments), c.urls);
        ASSERT_EQ(pids.size(), c.expected.size());
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::optional<Record> record = recordOf(pids[i]);
            ASSERT_TRUE(record.has_value()) << "no record from launched process " << pids[i] << " within "
                                            << kLimitMs / 1000 << " s";
            EXPECT_EQ(record->processID, pids[i]);
            EXPECT_EQ(record->arguments, c.expected[i]);
        }
    }
}

TEST_F(LaunchFixture, LaunchesThatCannotStartThrowTable) {
    const QList<QUrl> file{QUrl::fromLocalFile(makeFile(QStringLiteral("x.txt")))};
    struct Case {
        const char* what;
        QString entryPath;
        QList<QUrl> urls;
    };
    const auto custom = [&](const char* fileName, const QByteArray& text) {
        const QString path = root.filePath(QLatin1String(fileName));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        return path;
    };
    const std::vector<Case> cases = {
        {"no entry there", root.filePath(QStringLiteral("missing.desktop")), file},
        {"program missing",
         custom("gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/program %f\n"), file},
        {"meant for a terminal", entry("%f", "Terminal=true\n"), file},
        {"hidden", custom("hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nHidden=true\nExec=/bin/true\n"),
         {}},
        {"takes no files", custom("nofiles.desktop", "[Desktop Entry]\nType=Application\nName=N\nExec=/bin/true\n"),
         file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(DesktopEntryLauncher().launch(c.entryPath, c.urls), LaunchError);
    }
    EXPECT_TRUE(QDir(records()).isEmpty());
}

TEST_F(LaunchFixture, AFileCodeInsideQuotesIsRefusedSoThatNoShellTheEntryRunsReadsTheName) {
    // Started, the entry's own shell would run the command substitution in the name.
    const QString file = makeFile(QStringLiteral("x$(touch pwned)"));
    const QString path = root.filePath(QStringLiteral("wrapped.desktop"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[Desktop Entry]\nType=Application\nName=Wrapped\nExec=/bin/sh -c \": %f\"\nPath=" +
              QFile::encodeName(work()) + "\n");
    out.close();

    EXPECT_THROW(DesktopEntryLauncher().launch(path, {QUrl::fromLocalFile(file)}), LaunchError);
}

TEST_F(LaunchFixture, AFileNameNeverRunsThroughAShellOrInterpreterTheEntryStarts) {
    // Run by any of these, the name would create "X" in the working folder.
    const QString file = makeFile(QStringLiteral("clip;touch X;.mov"));
    const QByteArray execs[] = {
        "/bin/sh -c %f",
        "/bin/sh -c echo\\\\ %f", // a key file reads "\\" as one backslash
        "/usr/bin/env sh -c %f",
        "/bin/sh -c 'eval \"$0\"' %f",
        "/usr/bin/perl -e 'system($ARGV[0])' %f",
    };
    const QString created = work() + QStringLiteral("/X");
    for (const QByteArray& exec : execs) {
        SCOPED_TRACE(exec.toStdString());
        EXPECT_FALSE(launchedOn(file, "Shell", exec)) << "the entry was run";
        EXPECT_FALSE(QFileInfo::exists(created)) << "the file name ran as a command";
        QFile::remove(created);
    }
}

// Each entry puts the file name into code its program runs, by a form a list of programs cannot foresee (the name
// joined to an option) or by a program such lists missed. Launched for real on a hostile name, none may start:
// the working folder stays empty. Programs not installed here, and those that must not run in a test (su, ssh,
// tmux, watch), are stand-ins found first in PATH that run each argument as a command line, as the real program
// runs its code; perl and awk are the real ones, given a name that is code in their language.
TEST_F(LaunchFixture, EntriesThatWouldRunTheFileNameAsCodeStartNothing) {
    const QString standIns = root.filePath(QStringLiteral("stand-ins"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    const QString shellName = makeFile(QStringLiteral("clip;touch X;.mov"));
    // Directly in /tmp, so that the whole path is valid code: "/tmp/" is a pattern, the rest a statement.
    const QString perlName = QStringLiteral("/tmp/;system(q(touch X));#") + QFileInfo(root.path()).fileName();
    const QString awkName = QStringLiteral("/tmp/;BEGIN{system(\"touch X\")}#") + QFileInfo(root.path()).fileName();
    for (const QString& name : {perlName, awkName}) {
        QFile made(name);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    struct Case {
        QByteArray exec;
        QString file;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/perl -e%f", perlName},
        {"/usr/bin/perl -e''%f", perlName},
        {"/usr/bin/perl -E%F", perlName},
        {"/usr/bin/awk %f", awkName},
        {"perl -e%f", shellName},
        {"ruby -e%u", shellName},
        {"node -e%f", shellName},
        {"perl -E%F", shellName},
        {"perl -e''%f", shellName},
        {"perl5.36-x86_64-linux-gnu -e %f", shellName},
        {"python3.11-dbg -c %f", shellName},
        {"php -r %f", shellName},
        {"Rscript -e %f", shellName},
        {"julia -e %f", shellName},
        {"awk %f", shellName},
        {"gawk --source %f", shellName},
        {"sed -e %f", shellName},
        {"su -c %f", shellName},
        {"runuser -c %f", shellName},
        {"script -c %f", shellName},
        {"watch %f", shellName},
        {"tmux new-session %f", shellName},
        {"ssh host %f", shellName},
        {"pwsh -c %f", shellName},
        {"guile -c %f", shellName},
        {"racket -e %f", shellName},
        {"deno eval %f", shellName},
        {"bun -e %f", shellName},
        {"vim -c %f", shellName},
        {"emacs --eval %f", shellName},
        {"gdb -ex %f", shellName},
        {"flatpak run --command=sh org.example.App -c %f", shellName},
        {"someinterpreter -e%f", shellName},
        // Terminals, whose stand-ins run each argument as a command line as xterm runs a lone -e argument.
        {"xterm -e %f", shellName},
        {"x-terminal-emulator -e %f", shellName},
        {"uxterm -e %f", shellName},
        {"xterm -hold -e %f", shellName},
        {"gnome-terminal --command %f", shellName},
        {"tilda -c %f", shellName},
        {"terminology --exec %f", shellName},
        {"mlterm -e %f", shellName},
        {"xterm %f", shellName},
        {"kitty %f", shellName},
        {"termite -e %f", shellName},
        {"terminix -e %f", shellName},
        {"gnome-console -e %f", shellName},
    };
    for (const Case& c : cases) {
        const QString program = QString::fromUtf8(c.exec.left(c.exec.indexOf(' ')));
        if (program.startsWith(QLatin1Char('/')))
            continue;
        QFile standIn(standIns + QLatin1Char('/') + program);
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly | QIODevice::Truncate));
        standIn.write("#!/bin/sh\nfor argument in \"$@\"; do sh -c -- \"$argument\" 2>/dev/null; done\n");
        standIn.close();
        ASSERT_TRUE(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    testing_support::ScopedEnvironment searchPath("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        EXPECT_FALSE(launchedOn(c.file, "Code", c.exec)) << "the entry was run";
        EXPECT_TRUE(QDir(work()).isEmpty()) << "the file name ran as code";
        QDir(work()).removeRecursively();
        QDir().mkpath(work());
    }
    for (const QString& name : {perlName, awkName})
        QFile::remove(name);
}

// Terminals no list of names knows, known by their entries' keys or by being the program x-terminal-emulator leads to.
// Their stand-ins run each argument as a command line, as a terminal runs what follows -e: launched on a hostile
// name, none may start.
TEST_F(LaunchFixture, TerminalsKnownByTheirEntryOrTheirProgramNeverRunTheFileName) {
    const QString standIns = root.filePath(QStringLiteral("stand-ins"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    for (const char* name : {"hatch", "vessel", "porthole"}) {
        QFile standIn(standIns + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly | QIODevice::Truncate));
        standIn.write("#!/bin/sh\nfor argument in \"$@\"; do sh -c -- \"$argument\" 2>/dev/null; done\n");
        standIn.close();
        ASSERT_TRUE(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    ASSERT_TRUE(QFile::link(standIns + QStringLiteral("/porthole"),
                            standIns + QStringLiteral("/x-terminal-emulator")));
    testing_support::ScopedEnvironment searchPath("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");
    const QString file = makeFile(QStringLiteral("clip;touch X;.mov"));
    struct Case {
        QByteArray exec;
        QByteArray more;
    };
    const std::vector<Case> cases = {
        {"hatch -e %f", "Categories=System;TerminalEmulator;\n"},
        {"vessel %f", "Categories=GTK;X-TerminalEmulator;\n"},
        {"porthole -- %f", {}},
        // Started through a program whose own "--" or "-c 3" looks like a terminal's command option.
        {"env -- hatch -e %f", "Categories=System;TerminalEmulator;\n"},
        {"ionice -c 3 vessel %f", "X-TerminalArgExec=-e\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        EXPECT_FALSE(launchedOn(file, "Terminal", c.exec, c.more)) << "the entry was run";
        EXPECT_TRUE(QDir(work()).isEmpty()) << "the file name ran as a command";
        QDir(work()).removeRecursively();
        QDir().mkpath(work());
    }
}

// A file handed over may itself be a program: an entry whose program is the file, alone or after a program that
// starts the one named after its own words, would run it. The file, executable, leaves a mark when it runs. The
// launchers installed here run for real; the others are stand-ins that run every argument that is an executable
// file, as unkind as a launcher whose options no table knows.
TEST_F(LaunchFixture, AnExecutableFileHandedOverNeverRunsAsTheProgram) {
    const QString standIns = root.filePath(QStringLiteral("stand-ins"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    const QString program = makeFile(QStringLiteral("clip.mov"));
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\ntouch \"" + QFile::encodeName(work()) + "/ran\"\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const std::vector<QByteArray> execs = {
        "%f", "%F", "%u", "env %f", "env -i %f", "env -u HOME -- %f", "nohup %f", "setsid %f", "setsid -w %f",
        "timeout 5 %f", "timeout -s KILL 5 %f", "timeout --kill-after=1 5 %f", "nice %f", "nice -n 5 %f",
        "stdbuf -oL %f", "stdbuf -o L %f", "ionice -c 3 %f", "taskset -c 0 %f", "env nice -n 5 setsid %f",
        "sudo %f", "sudo -u alice %f", "doas -u root %f", "pkexec %f", "flatpak-spawn --host %f",
        "firejail --quiet %f", "systemd-run --user --scope %f", "bwrap --bind / / %f"};
    for (const char* name : {"sudo", "doas", "pkexec", "flatpak-spawn", "firejail", "systemd-run", "bwrap"}) {
        QFile standIn(standIns + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly | QIODevice::Truncate));
        standIn.write("#!/bin/sh\nfor argument in \"$@\"; do [ -f \"$argument\" ] && [ -x \"$argument\" ] && "
                      "\"$argument\"; done\nexit 0\n");
        standIn.close();
        ASSERT_TRUE(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    testing_support::ScopedEnvironment searchPath("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");
    for (const QByteArray& exec : execs) {
        SCOPED_TRACE(exec.toStdString());
        EXPECT_FALSE(launchedOn(program, "Runner", exec)) << "the entry was run";
        EXPECT_TRUE(QDir(work()).isEmpty()) << "the file ran";
        QDir(work()).removeRecursively();
        QDir().mkpath(work());
    }
    // The same launchers starting a program of their own, which gets the file as its argument.
    for (const QByteArray& exec : {QByteArray("env -i cat %f"), QByteArray("timeout -s KILL 5 cat %f"),
                                   QByteArray("nice -n 5 setsid cat %f")}) {
        SCOPED_TRACE(exec.toStdString());
        EXPECT_TRUE(launchedOn(program, "Runner", exec)) << "the entry was refused";
    }
}

TEST(FakeLauncher, RecordsRequestsAndAnswersWithMadeUpIdsOrTheFailureItWasGiven) {
    auto fake = std::make_shared<FakeLauncher>();
    ApplicationLauncher::setCurrent(fake);
    const QList<QUrl> two{QUrl::fromLocalFile(QStringLiteral("/a")), QUrl(QStringLiteral("https://b/"))};

    EXPECT_EQ(ApplicationLauncher::current()->launch(QStringLiteral("/x.desktop"), two), (std::vector<qint64>{1000, 1001}));
    EXPECT_EQ(ApplicationLauncher::current()->launch(QStringLiteral("/y.desktop"), {}), (std::vector<qint64>{1002}));
    fake->setFailure(QStringLiteral("refused"));
    EXPECT_THROW(ApplicationLauncher::current()->launch(QStringLiteral("/z.desktop"), {}), LaunchError);
    EXPECT_EQ(fake->requests(), (std::vector<FakeLauncher::Request>{{QStringLiteral("/x.desktop"), two},
                                                                    {QStringLiteral("/y.desktop"), {}},
                                                                    {QStringLiteral("/z.desktop"), {}}}));

    ApplicationLauncher::setCurrent(nullptr);
    EXPECT_NE(dynamic_cast<DesktopEntryLauncher*>(ApplicationLauncher::current().get()), nullptr);
}
