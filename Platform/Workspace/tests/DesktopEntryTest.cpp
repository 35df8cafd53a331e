#include "Platform/Workspace/DesktopEntry.h"

#include "testing/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::DesktopEntry;

namespace {

std::string show(const QStringList& list) {
    return ("[" + list.join(QStringLiteral("|")) + "]").toStdString();
}

class DesktopEntryFiles : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& text) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // An application entry with this Exec line and optional extra lines.
    DesktopEntry entry(const QByteArray& exec, const QByteArray& more = {},
                       const QByteArray& type = "Application") {
        const QString path = write(QStringLiteral("app.desktop"), "[Desktop Entry]\nType=" + type +
                                                                      "\nName=App\nIcon=app-icon\nExec=" + exec +
                                                                      "\n" + more);
        std::optional<DesktopEntry> loaded = DesktopEntry::load(path);
        EXPECT_TRUE(loaded.has_value());
        return loaded.value_or(DesktopEntry{});
    }

    QTemporaryDir folder;
};

} // namespace

TEST(DesktopEntrySplitExec, QuotingRulesTable) {
    struct Case {
        const char* what;
        QString exec;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {"plain words", QStringLiteral("prog -a %f"), QStringList{"prog", "-a", "%f"}},
        {"runs of blanks and tabs", QStringLiteral("  prog \t -a  "), QStringList{"prog", "-a"}},
        {"double quotes keep blanks", QStringLiteral("\"/opt/my app/prog\" %U"),
         QStringList{"/opt/my app/prog", "%U"}},
        {"escapes inside double quotes", QStringLiteral(R"(prog "a\"b\`c\$d\\e")"), QStringList{"prog", R"(a"b`c$d\e)"}},
        {"other backslashes inside double quotes stay", QStringLiteral(R"(prog "a\nb")"), QStringList{"prog", R"(a\nb)"}},
        {"quotes join the word around them", QStringLiteral("prog --name=\"x y\"z"), QStringList{"prog", "--name=x yz"}},
        {"single quotes are literal", QStringLiteral(R"(prog 'a "b" $c \d')"), QStringList{"prog", R"(a "b" $c \d)"}},
        {"backslash outside quotes escapes a blank", QStringLiteral(R"(prog a\ b)"), QStringList{"prog", "a b"}},
        {"an empty quoted argument counts", QStringLiteral("prog \"\""), QStringList{"prog", ""}},
        {"shell characters are plain text", QStringLiteral("prog ;|&><$(x)"), QStringList{"prog", ";|&><$(x)"}},
        {"unterminated double quote", QStringLiteral("prog \"a"), std::nullopt},
        {"unterminated single quote", QStringLiteral("prog 'a"), std::nullopt},
        {"a file code inside double quotes", QStringLiteral(R"(sh -c "x %f")"), std::nullopt},
        {"a URL code inside single quotes", QStringLiteral("sh -c 'x %U'"), std::nullopt},
        {"other codes and a doubled percent sign inside quotes stay", QStringLiteral(R"(prog "%c %% %%f" '%k')"),
         QStringList{"prog", "%c %% %%f", "%k"}},
        {"empty line", QStringLiteral("   "), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const std::optional<QStringList> split = DesktopEntry::splitExec(c.exec, &error);
        ASSERT_EQ(split.has_value(), c.expected.has_value()) << (split ? show(*split) : error.toStdString());
        if (split) {
            EXPECT_EQ(*split, *c.expected) << show(*split);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

// A file named "clip;touch X;.mov" must never become words of a command line or code of a script. Each refused line
// names the rule that refuses it: a program known to run code from its arguments ("runs", "reads its program"), env
// reading a split string by itself ("split string"), or, for any program at all, a file code that is not an
// argument of its own ("of its own").
TEST(DesktopEntrySplitExec, FileCodesWhereANameWouldRunAsCodeTable) {
    struct Case {
        const char* exec;
        const char* refusedBecause; // a part of the reason; none: allowed
    };
    constexpr const char* code = "code that";
    constexpr const char* commandLine = "command line that";
    constexpr const char* program = "reads its program";
    constexpr const char* joined = "of its own";
    constexpr const char* splitString = "split string";
    constexpr const char* findSplice = "names find";
    constexpr const char* terminalCommand = "as the command";
    constexpr const char* asProgram = "as the program";
    const std::vector<Case> cases = {
        // The file itself as the program, alone or after a program that starts the one named after its own words.
        {"%f", asProgram},
        {"%U", asProgram},
        {"env %f", asProgram},
        {"/usr/bin/env %f", asProgram},
        {"env -i %f", asProgram},
        {"env -u HOME %f", asProgram},
        {"env A=1 -- %f", asProgram},
        {"env --chdir /tmp %f", asProgram},
        {"env -S 'nice -n 5' %f", asProgram},
        {"nohup %f", asProgram},
        {"setsid %f", asProgram},
        {"setsid -f %F", asProgram},
        {"timeout 5 %f", asProgram},
        {"timeout -s KILL 5 %f", asProgram},
        {"timeout --signal KILL -k 1 5 %f", asProgram},
        {"timeout --signal=KILL 5 %f", asProgram},
        {"nice %f", asProgram},
        {"nice -n 5 %f", asProgram},
        {"nice -5 %f", asProgram},
        {"stdbuf -oL %f", asProgram},
        {"stdbuf -o L -e 0 %f", asProgram},
        {"chrt -f 10 %f", asProgram},
        {"chrt 10 %f", asProgram},
        {"ionice -c 3 %f", asProgram},
        {"ionice -c3 -n7 %f", asProgram},
        {"taskset 0x3 %f", asProgram},
        {"taskset -c 0,1 %f", asProgram},
        {"sudo %f", asProgram},
        {"sudo -u alice -E %f", asProgram},
        {"doas -u root %f", asProgram},
        {"pkexec --user root %f", asProgram},
        {"flatpak-spawn --host %f", asProgram},
        {"flatpak-spawn --host --env=A=1 %f", asProgram},
        {"systemd-run --user -p Nice=5 %f", asProgram},
        {"bwrap --bind / / %f", asProgram},
        {"firejail --noprofile %f", asProgram},
        {"env nice -n 5 setsid %f", asProgram},
        {"nice -n 5 env -i nohup %f", asProgram},
        {"timeout 5 -- %f", asProgram},
        // Launchers that run an operand after their own, and options whose values the table must know.
        {"xargs %f", asProgram},
        {"xargs -n 1 -d x -- %f", asProgram},
        {"/usr/bin/xargs -0 %f", asProgram},
        {"flock /tmp/lock %f", asProgram},
        {"flock -w 5 /tmp/lock %f", asProgram},
        {"perf stat -e cycles %f", asProgram},
        {"fakeroot %f", asProgram},
        {"chronic %f", asProgram},
        {"flatpak-spawn --host --directory /srv %f", asProgram},
        {"systemd-cat -t tag %f", asProgram},
        {"systemd-cat --identifier tag -p info %f", asProgram},
        // A start of a long option's name is the option.
        {"ionice --cla idle %f", asProgram},
        {"sudo --us alice %f", asProgram},
        // Among the launcher's own words, where no table can say it is not the program.
        {"timeout %f", asProgram},
        {"sudo -u %f prog", asProgram},
        // The terminals no list knew by name: the file would become their command.
        {"termite -e %f", terminalCommand},
        {"terminix -e %f", terminalCommand},
        {"gnome-console -e %f", terminalCommand},
        {"terminator -x %f", terminalCommand},
        {"env termite -e %f", terminalCommand},
        // The file as an argument of the program a launcher starts.
        {"env vlc %f", nullptr},
        {"env A=1 B=2 vlc %f", nullptr},
        {"env -i -- vlc %F", nullptr},
        {"nohup vlc %f", nullptr},
        {"setsid -f vlc %U", nullptr},
        {"timeout 5 vlc %f", nullptr},
        {"timeout -s KILL -k 2 5 vlc %f", nullptr},
        {"nice -n 5 vlc %f", nullptr},
        {"stdbuf -oL vlc %f", nullptr},
        {"chrt -f 10 vlc %f", nullptr},
        {"ionice -c 3 vlc %f", nullptr},
        {"taskset -c 0,1 vlc %f", nullptr},
        {"sudo -u alice vlc %f", nullptr},
        {"flatpak-spawn --host vlc %f", nullptr},
        {"bwrap --ro-bind / / --dev /dev vlc %f", nullptr},
        {"xargs -n 1 vlc %f", nullptr},
        {"flock -w 5 /tmp/lock vlc %f", nullptr},
        {"flatpak-spawn --host --directory /srv vlc %f", nullptr},
        {"systemd-cat -t tag vlc %f", nullptr},
        {"ionice --cla idle vlc %f", nullptr},
        {"env nice -n 5 vlc %f", nullptr},
        {"termite -e less %f", nullptr},
        {"gnome-console -- less %f", nullptr},
        // A terminal's command option given the name alone: xterm runs a lone argument it cannot execute with
        // "$SHELL -c", others split a command line themselves.
        {"xterm -e %f", terminalCommand},
        {"x-terminal-emulator -e %f", terminalCommand},
        {"uxterm -e %f", terminalCommand},
        {"xterm -hold -e %f", terminalCommand},
        {"/usr/bin/xterm -T Viewer -e %u", terminalCommand},
        {"gnome-terminal -- %f", terminalCommand},
        {"gnome-terminal --command %f", terminalCommand},
        {"xfce4-terminal -x %F", terminalCommand},
        {"mate-terminal --execute %U", terminalCommand},
        {"konsole -e %f", terminalCommand},
        {"urxvt -e %f", terminalCommand},
        {"rxvt-unicode -e %f", terminalCommand},
        {"nice -n 5 xterm -e %f", terminalCommand},
        {"env TERM=xterm x-terminal-emulator -e %f", terminalCommand},
        {"xdg-terminal-exec %f", terminalCommand},
        // Command options some terminals spell their own way, and the name among the terminal's own words, where
        // many take a lone operand as the program or the shell they run.
        {"tilda -c %f", terminalCommand},
        {"terminology --exec %f", terminalCommand},
        {"Eterm --exec %F", terminalCommand},
        {"xterm %f", terminalCommand},
        {"xterm -hold %f", terminalCommand},
        {"kitty %f", terminalCommand},
        {"foot --title Viewer %u", terminalCommand},
        {"wezterm start %f", terminalCommand},
        // A command option as the value of the option before it: the terminal's own words go on.
        {"xterm -T -e -e %f", terminalCommand},
        {"xterm -e -- %f", terminalCommand},
        // A command option within a longer argument is text to the terminal ("-T" and its title), not an option.
        {"foot '-T x -e less' %f", terminalCommand},
        {"xterm \"-T x -- vi\" -e %f", terminalCommand},
        // Terminals by name beyond any list, and launchers that hand their words to the user's terminal.
        {"mlterm -e %f", terminalCommand},
        {"kterm -e %f", terminalCommand},
        {"pterm -e %f", terminalCommand},
        {"i3-sensible-terminal -e %f", terminalCommand},
        {"/usr/local/bin/my-terminal -e %f", terminalCommand},
        {"mrxvt -e %f", terminalCommand},
        {"vte-2.91 -- %f", terminalCommand},
        {"exo-open --launch TerminalEmulator %f", terminalCommand},
        {"flatpak run --command=xterm org.example.Term -e %f", terminalCommand},
        // Shells given -c, whatever comes between and wherever the code sits after it.
        {"sh -c %f", code},
        {"/bin/sh -c %F", code},
        {"bash -c %u", code},
        {"/usr/bin/dash -c %U", code},
        {"zsh -c 'echo' %f", code},
        {"bash -lc %f", code},
        {"bash -c -- %f", code},
        {"bash -c 'exec \"$0\"' %f", code},
        {"ksh -c --x=%f", code},
        {"fish --command %f", code},
        {"csh -c %f", code},
        {"tcsh -c %f", code},
        {"rbash -c %f", code},
        {"/usr/bin/ksh93 -c %f", code},
        {"zsh5 -c %u", code},
        // Interpreters given -c or -e.
        {"python3 -c %f", code},
        {"/usr/bin/python3.11 -c %f", code},
        {"python -Ic %f", code},
        {"perl -e %f", code},
        {"perl5.36 -ne %f", code},
        {"perl -E %f", code},
        {"ruby -e %f", code},
        {"node -e %f", code},
        {"nodejs --eval %f", code},
        {"lua -e %f", code},
        // The option's own word: the code joined to it.
        {"perl -e%f", code},
        {"ruby -e%u", code},
        {"node -e%f", code},
        {"perl -E%F", code},
        {"perl -e''%f", code},
        {"emacs --eval=%f", code},
        {"gawk --source=%f", code},
        // Versioned and build names of interpreters.
        {"perl5.36-x86_64-linux-gnu -e %f", code},
        {"/usr/bin/perl5.36.0 -e %f", code},
        {"python3.11-dbg -c %f", code},
        {"python3.7m -c %f", code},
        {"luajit-2.1.0-beta3 -e %f", code},
        {"emacs-nox --eval %f", code},
        // More programs that run an argument as code.
        {"php -r %f", code},
        {"Rscript -e %f", code},
        {"julia -e %f", code},
        {"awk %f", program},
        {"mawk -F : %f", program},
        {"gawk --source %f", code},
        {"sed -e %f", code},
        {"sed %f", program},
        {"su -c %f", code},
        {"su - nobody -c %f", code},
        {"runuser -c %f", code},
        {"script -c %f", code},
        {"script -qc %f /dev/null", code},
        {"watch %f", commandLine},
        {"watch -n 1 %f", commandLine},
        {"tmux new-session %f", commandLine},
        {"ssh host %f", commandLine},
        {"pwsh -c %f", code},
        {"pwsh -Command %f", code},
        {"guile -c %f", code},
        {"racket -e %f", code},
        {"deno eval %f", code},
        {"bun -e %f", code},
        {"vim -c %f", code},
        {"vim +%f", code},
        {"emacs --eval %f", code},
        {"gdb -ex %f", code},
        {"gdb --batch -ex run %f", code},
        {"flatpak run --command=sh org.example.App -c %f", code},
        // Started through env or busybox.
        {"env sh -c %f", code},
        {"/usr/bin/env -i LANG=C -u HOME bash -c %f", code},
        {"env -- python3 -c %f", code},
        {"busybox sh -c %f", code},
        // env splitting a word into a shell and its option, and wrappers that run a shell after them.
        {"env -S 'sh -c' %f", code},
        {"env -Ssh -c %f", code},
        {"env -iS 'bash -c' %u", code},
        {"/usr/bin/env --split-string='sh -c' %F", code},
        {"xterm -e sh -c %f", code},
        {"bwrap --ro-bind / / sh -c %f", code},
        {"systemd-run --user --wait bash -c %f", code},
        {"sudo -u nobody sh -c %f", code},
        {"pkexec /bin/sh -c %f", code},
        {"timeout 5 sh -c %f", code},
        {"stdbuf -oL python3 -c %f", code},
        {"nohup setsid busybox ash -c %u", code},
        {"nice -n 5 /bin/bash -c %f", code},
        {"node -p %f", code},
        {"nodejs --print %f", code},
        // env reads quotes, escapes and variables in a split string by itself.
        {"env -S 'sh\\_-c' %f", splitString},
        {"env -S '${SHELL} -c' %f", splitString},
        {"env -S \"'s'h -c\" %f", splitString},
        {"env --split-string 'sh\\_-c' %u", splitString},
        // env takes any unambiguous start of a long option's name.
        {"env --s='sh\\_-c' %f", splitString},
        {"env --spl 'sh\\_-c' %f", splitString},
        {"env --split-str='${SHELL} -c' %u", splitString},
        // Programs that hand their operands to a shell as a command line, or run the option's text as code.
        {"sg users %f", commandLine},
        {"/usr/bin/sg users -c %f", commandLine},
        {"flock /tmp/lock -c %f", code},
        {"flock --command %f /tmp/lock", code},
        {"expect -c %f", code},
        {"ipython3 -c %f", code},
        {"dc -e %f", code},
        {"octave --eval %f", code},
        {"xonsh -c %f", code},
        {"nu -c %f", code},
        // find puts the names it meets into the words of -exec: inside a longer word they become code.
        {"find %f -exec sh -c 'echo {}' ;", findSplice},
        {"find %f -execdir perl -e 'print \"{}\"' +", findSplice},
        {"/usr/bin/find %F -name '*.txt' -ok bash -c 'cat {}' ;", findSplice},
        // Joined to other text, for a program no list knows: an option's value, an escaped blank.
        {"sh -c echo\\ %f", code},
        {"prog --run=echo\\ %f", joined},
        {"prog a\\\t%u", joined},
        {"prog --run=echo\n%f", joined},
        {"/bin/true --url=%u", joined},
        {"someinterpreter -e%f", joined},
        {"someinterpreter --eval=%F", joined},
        {"prog x%U", joined},
        {"prog %f%f", joined},
        // Allowed: the name stays one argument that nothing parses again.
        {"sh /usr/share/app/open.sh %f", nullptr},
        {"bash -e /usr/share/app/open.sh %f", nullptr},
        {"python3 /usr/lib/app/main.py %U", nullptr},
        {"python3.11-dbg /usr/lib/app/main.py %U", nullptr},
        {"perl5.36-x86_64-linux-gnu /usr/share/app/open.pl %f", nullptr},
        {"env LANG=C prog %f", nullptr},
        {"prog -c config %f", nullptr},
        {"sh -c 'exec prog' --x=100%%f", nullptr},
        {"sh -c 'exec prog' %c %k", nullptr},
        {"shotwell -c %f", nullptr},
        {"perlcritic -e %f", nullptr},
        {"scriptreplay -t %f", nullptr},
        {"sshfs-open %f", nullptr},
        {"awk -f /usr/share/app/count.awk %f", nullptr},
        {"vim %f", nullptr},
        {"emacsclient -c %f", nullptr},
        {"gdb %f", nullptr},
        {"prog a\\ b %f", nullptr},
        {"xterm -e sh /usr/share/app/open.sh %f", nullptr},
        // The name as an argument of the command the terminal runs, not as that command.
        {"xterm -e less %f", nullptr},
        {"x-terminal-emulator -e vim -- %f", nullptr},
        {"gnome-terminal -- less %f", nullptr},
        {"xdg-terminal-exec less %f", nullptr},
        {"xterm -T %c -e less %f", nullptr},
        {"env -S 'xterm -e' less %f", nullptr},
        {"xterm -fn fixed -e less %f", nullptr},
        {"kitty --title Viewer -- less %f", nullptr},
        {"env TERM=xterm-256color less %f", nullptr},
        {"watermark %f", nullptr},
        {"determine-type %f", nullptr},
        {"env -S 'prog -c' %f", nullptr},
        {"find %f -exec prog {} ;", nullptr},
        {"find %f -exec sh /usr/share/app/open.sh {} +", nullptr},
        {"flock /tmp/lock prog %f", nullptr},
        {"env --unset=S prog %f", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        QString error;
        const std::optional<QStringList> split = DesktopEntry::splitExec(QString::fromUtf8(c.exec), &error);
        EXPECT_EQ(!split.has_value(), c.refusedBecause != nullptr) << (split ? show(*split) : error.toStdString());
        if (!split && c.refusedBecause) {
            EXPECT_TRUE(error.contains(QLatin1String(c.refusedBecause))) << error.toStdString();
        }
    }
}

TEST(DesktopEntrySplitExec, ReadsEveryLineOfAFuzzedSetWithoutFault) {
    // Truncations and odd mixes of quotes, escapes and codes: each is split or refused, never read past its end.
    const QString seed = QStringLiteral("env -u X A=1 busybox sh -lc \"a\\\" %f\" 'b %U' c\\ %u -- %F \\");
    for (qsizetype length = 0; length <= seed.size(); ++length)
        for (qsizetype start = 0; start < length; start += 3)
            (void)DesktopEntry::splitExec(seed.mid(start, length - start));
}

TEST_F(DesktopEntryFiles, FieldCodesTable) {
    const QUrl one = QUrl::fromLocalFile(QStringLiteral("/data/one file.txt"));
    const QUrl two = QUrl::fromLocalFile(QStringLiteral("/data/-two \"q\".txt"));
    const QUrl web(QStringLiteral("https://example.com/a%20b?q=1"));
    const QString appPath = folder.filePath(QStringLiteral("app.desktop"));
    struct Case {
        const char* what;
        QByteArray exec;
        QList<QUrl> urls;
        std::vector<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {"%F: one process with every file", "/bin/true %F", {one, two},
         {{"/bin/true", "/data/one file.txt", "/data/-two \"q\".txt"}}},
        {"%f: one process per file", "/bin/true --open %f", {one, two},
         {{"/bin/true", "--open", "/data/one file.txt"}, {"/bin/true", "--open", "/data/-two \"q\".txt"}}},
        {"%U: local files as paths, others as URLs", "/bin/true %U", {one, web},
         {{"/bin/true", "/data/one file.txt", "https://example.com/a%20b?q=1"}}},
        {"no URLs: the file codes vanish", "/bin/true %f --x %U", {}, {{"/bin/true", "--x"}}},
        {"%i, %c, %k and %%", "/bin/true %i --title=%c %k 100%%", {},
         {{"/bin/true", "--icon", "app-icon", "--title=App", appPath, "100%"}}},
        {"deprecated codes are dropped", "/bin/true %d%D%n%N%v%m -z %F", {one}, {{"/bin/true", "-z", "/data/one file.txt"}}},
        {"a bare program name is found in PATH", "true %f", {one}, {{"/bin/true", "/data/one file.txt"}}},
    };
    testing_support::ScopedEnvironment path("PATH", "/bin:/usr/bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopEntry app = entry(c.exec);
        QString error;
        const auto commands = app.commandsFor(c.urls, &error);
        ASSERT_TRUE(commands.has_value()) << error.toStdString();
        ASSERT_EQ(commands->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ((*commands)[i], c.expected[i]) << show((*commands)[i]);
    }
}

TEST_F(DesktopEntryFiles, RelativeFilesBecomeAbsolutePathsSoALeadingDashIsNoOption) {
    const DesktopEntry app = entry("/bin/true %f");
    const auto commands = app.commandsFor({QUrl::fromLocalFile(QStringLiteral("-rf"))});
    ASSERT_TRUE(commands.has_value());
    EXPECT_EQ(commands->at(0).at(1), QDir::current().absoluteFilePath(QStringLiteral("-rf")));
}

TEST_F(DesktopEntryFiles, EntriesThatCannotOpenTheseURLsTable) {
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/data/a.txt"));
    const QUrl web(QStringLiteral("https://example.com/"));
    struct Case {
        const char* what;
        QByteArray exec;
        QByteArray more;
        QList<QUrl> urls;
        QByteArray type = "Application";
    };
    const std::vector<Case> cases = {
        {"takes no files", "/bin/true", {}, {file}},
        {"a file code given a web address", "/bin/true %f", {}, {web}},
        {"a web address among files for %F", "/bin/true %F", {}, {file, web}},
        {"unknown field code", "/bin/true %x %f", {}, {file}},
        {"%F inside a longer argument", "/bin/true --all=%F", {}, {file}},
        {"%u inside a longer argument", "/bin/true --url=%u", {}, {web}},
        {"%f joined to an option", "/bin/true -i%f", {}, {file}},
        {"lone percent sign", "/bin/true 50%", {}, {}},
        {"program not installed", "/nonexistent/program %f", {}, {file}},
        {"program given by a relative path", "bin/true %f", {}, {file}},
        {"TryExec not installed", "/bin/true %f", "TryExec=/nonexistent/program\n", {file}},
        {"not an application", "/bin/true %f", {}, {file}, "Link"},
        {"unterminated quote", "/bin/true \"%f", {}, {file}},
        // A file name spliced into a quoted argument may be read again by whatever the entry runs (sh -c).
        {"a file code inside double quotes", "/bin/sh -c \": %f\"", {}, {file}},
        {"a URL code inside single quotes", "/bin/sh -c ': %u'", {}, {web}},
        {"a list code quoted within an argument", "/bin/true --all=\"%F\"", {}, {file}},
        // Bare text passed as a URL would reach the program as an option.
        {"a URL with no scheme", "/bin/true %u", {}, {QUrl(QStringLiteral("--version"))}},
        {"a URL with no scheme among others", "/bin/true %U", {}, {web, QUrl(QStringLiteral("-rf"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopEntry app = entry(c.exec, c.more, c.type);
        QString error;
        EXPECT_FALSE(app.commandsFor(c.urls, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

// A terminal that neither the list nor the name rule knows runs "-e %f" or a lone "%f" as its command just as xterm
// does. Such an entry is known by its own keys, or by what its program is: a link whose real file is a terminal by
// name, or the program the x-terminal-emulator alternative leads to. The stand-ins are plain programs in a folder
// first in PATH; "open-here" is a wrapper path, a link to a program named xterm that lies outside PATH.
TEST_F(DesktopEntryFiles, TerminalEmulatorsKnownByTheirEntryOrTheirProgramTable) {
    const QString standIns = folder.filePath(QStringLiteral("bin"));
    const QString elsewhere = folder.filePath(QStringLiteral("opt"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    for (const QString& program : {standIns + QStringLiteral("/hatch"), standIns + QStringLiteral("/vessel"),
                                   standIns + QStringLiteral("/porthole"), standIns + QStringLiteral("/viewer"),
                                   elsewhere + QStringLiteral("/xterm")}) {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // x-terminal-emulator leads, as on Debian, through a link of its own to the terminal chosen.
    ASSERT_TRUE(QFile::link(standIns + QStringLiteral("/porthole"), folder.filePath(QStringLiteral("chosen"))));
    ASSERT_TRUE(
        QFile::link(folder.filePath(QStringLiteral("chosen")), standIns + QStringLiteral("/x-terminal-emulator")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/xterm"), standIns + QStringLiteral("/open-here")));
    testing_support::ScopedEnvironment path("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");

    const QList<QUrl> file{QUrl::fromLocalFile(QStringLiteral("/data/clip;touch X;.mov"))};
    const QByteArray terminalCategory = "Categories=System;TerminalEmulator;\n";
    struct Case {
        const char* what;
        QByteArray exec;
        QByteArray more;
        QList<QUrl> urls;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"TerminalEmulator among the categories, given the name after -e", "hatch -e %f", terminalCategory, file,
         false},
        {"TerminalEmulator, the name a lone operand", "hatch %F", terminalCategory, file, false},
        {"TerminalEmulator, started through env", "env GDK_BACKEND=x11 hatch -x %u", terminalCategory, file,
         false},
        {"TerminalEmulator, the name as a value of its own option", "hatch --working-directory %f",
         terminalCategory, file, false},
        {"the older X-TerminalEmulator category", "vessel -e %f", "Categories=GTK;X-TerminalEmulator;\n", file,
         false},
        {"the keys that tell how a terminal takes its command", "vessel --exec %f", "X-TerminalArgExec=--exec\n",
         file, false},
        {"the program x-terminal-emulator leads to, named as no terminal", "porthole -- %f", {}, file, false},
        {"the alternative's terminal started by another program", "nice -n 5 porthole %f", {}, file, false},
        {"a wrapper path to a program named as a terminal", "open-here -e %f", {}, file, false},
        {"a wrapper path, given its absolute path", standIns.toUtf8() + "/open-here %U", {}, file, false},
        // The file as an argument of the command the terminal runs, and the terminal by itself, as for those the
        // list knows.
        {"TerminalEmulator, the name an argument of the command after -e", "hatch -e less %f", terminalCategory,
         file, true},
        {"TerminalEmulator, by itself", "hatch", terminalCategory, {}, true},
        {"the alternative's terminal, by itself", "porthole", {}, {}, true},
        // Not terminals: nothing counts but the whole category, and a program is what its real file is.
        {"a viewer", "viewer %f", "Categories=Graphics;Viewer;\n", file, true},
        {"a category that merely starts like a terminal's", "viewer %f",
         "Categories=Utility;TerminalEmulatorSettings;X-TerminalEmulatorTools;\n", file, true},
        {"an unrelated X- key", "viewer %f", "X-Terminal=true\n", file, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopEntry app = entry(c.exec, c.more);
        QString error;
        const auto commands = app.commandsFor(c.urls, &error);
        EXPECT_EQ(commands.has_value(), c.runs) << (commands ? show(commands->front()) : error.toStdString());
        if (!commands && !c.runs) {
            EXPECT_TRUE(error.contains(QLatin1String("as the command"))) << error.toStdString();
        }
    }
}

// A terminal emulator's entry may start its terminal through a program that starts another, whose own options
// ("--", "-c 3", "-e 0") look like a terminal's command option; an option may take "-e" as its value; the program
// x-terminal-emulator leads to may lie in a folder whose name holds a blank. In none may the file become the
// command the terminal runs.
TEST_F(DesktopEntryFiles, TerminalsBehindWrappersOptionValuesAndBlanksTable) {
    const QString standIns = folder.filePath(QStringLiteral("bin"));
    const QString spaced = folder.filePath(QStringLiteral("my apps"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    ASSERT_TRUE(QDir().mkpath(spaced));
    for (const QString& program : {standIns + QStringLiteral("/hatch"), spaced + QStringLiteral("/console")}) {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    ASSERT_TRUE(QFile::link(spaced + QStringLiteral("/console"), standIns + QStringLiteral("/x-terminal-emulator")));
    testing_support::ScopedEnvironment path("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");

    const QList<QUrl> file{QUrl::fromLocalFile(QStringLiteral("/data/clip;touch X;.mov"))};
    const QByteArray terminalCategory = "Categories=System;TerminalEmulator;\n";
    const QByteArray console = "\"" + QFile::encodeName(spaced) + "/console\"";
    struct Case {
        QByteArray exec;
        QByteArray more;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"env -- hatch -e %f", terminalCategory, false},
        {"env -- hatch %f", terminalCategory, false},
        {"nice -- hatch -e %f", terminalCategory, false},
        {"ionice -c 3 hatch -e %f", terminalCategory, false},
        {"taskset -c 0 hatch -x %u", terminalCategory, false},
        {"stdbuf -e 0 hatch -e %f", terminalCategory, false},
        {"env -u X nice -n 5 -- hatch -e %f", terminalCategory, false},
        {"hatch -T -e -e %f", terminalCategory, false},
        {console + " -e %f", {}, false},
        {"env " + console + " %F", {}, false},
        // The file as an argument of the command the terminal runs.
        {"env -- hatch -e less %f", terminalCategory, true},
        {"ionice -c 3 hatch -- less %f", terminalCategory, true},
        {console + " -e less %f", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        const DesktopEntry app = entry(c.exec, c.more);
        QString error;
        const auto commands = app.commandsFor(file, &error);
        EXPECT_EQ(commands.has_value(), c.runs) << (commands ? show(commands->front()) : error.toStdString());
        if (!commands && !c.runs) {
            EXPECT_TRUE(error.contains(QLatin1String("as the command"))) << error.toStdString();
        }
    }
}

// Judged by the programs installed, a launcher's option value that names one of them is still the option's value:
// the file after it is the program the launcher starts.
TEST_F(DesktopEntryFiles, LauncherOptionValuesNamingInstalledProgramsTable) {
    const QString standIns = folder.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(standIns));
    for (const char* name : {"systemd-cat", "flatpak-spawn", "xargs", "viewer"}) {
        QFile file(standIns + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    testing_support::ScopedEnvironment path("PATH", QFile::encodeName(standIns) + ":/usr/bin:/bin");
    const QList<QUrl> file{QUrl::fromLocalFile(QStringLiteral("/data/run-me"))};
    struct Case {
        const char* exec;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"systemd-cat -t viewer %f", false},
        {"systemd-cat --ident viewer %f", false},
        {"flatpak-spawn --host --directory viewer %f", false},
        {"xargs -a viewer %f", false},
        {"xargs %f", false},
        {"systemd-cat -t viewer viewer %f", true},
        {"xargs -a list viewer %f", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        QString error;
        const auto commands = entry(c.exec, {}).commandsFor(file, &error);
        EXPECT_EQ(commands.has_value(), c.runs) << (commands ? show(commands->front()) : error.toStdString());
        if (!commands && !c.runs) {
            EXPECT_TRUE(error.contains(QLatin1String("as the program"))) << error.toStdString();
        }
    }
}

TEST_F(DesktopEntryFiles, JudgesEveryLineOfAFuzzedSetAsATerminalsWithoutFault) {
    // Truncations of a line that mixes programs that start another, command options inside and outside longer
    // arguments, env's split string and file codes, each run as a terminal emulator's entry: split, judged by the
    // programs installed, and expanded or refused, never read past its words.
    testing_support::ScopedEnvironment path("PATH", "/usr/bin:/bin");
    const QByteArray seed = "env -u X -S'nice -n 5' -- ionice -c 3 \"/usr/bin/env -e\" true '-T x -e' -- -e %f %U";
    const QList<QUrl> file{QUrl::fromLocalFile(QStringLiteral("/data/clip;touch X;.mov"))};
    for (qsizetype length = 1; length <= seed.size(); ++length)
        for (qsizetype start = 0; start < length; start += 5)
            (void)entry(seed.mid(start, length - start), "Categories=TerminalEmulator;\n").commandsFor(file);
}

TEST_F(DesktopEntryFiles, ReadsTheGroupWithLocalisedNamesAsTheEntryGivesThem) {
    const QString path = write(QStringLiteral("viewer.desktop"),
                               "# comment\n[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\n"
                               "GenericName=Image Viewer\nGenericName[de]=Bildbetrachter\nIcon=viewer\n"
                               "Exec=viewer %F\nPath=/srv\nTerminal=true\nNoDisplay=true\nMimeType=image/png;text/plain;\n"
                               "\n[Desktop Action New]\nName=New Window\n");
    {
        testing_support::ScopedEnvironment language("LANGUAGE", "de");
        const auto german = DesktopEntry::load(path);
        ASSERT_TRUE(german.has_value());
        EXPECT_EQ(german->name, QStringLiteral("Betrachter"));
        EXPECT_EQ(german->genericName, QStringLiteral("Bildbetrachter"));
    }
    testing_support::ScopedEnvironment language("LANGUAGE", "fr");
    const auto entry = DesktopEntry::load(path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, path);
    EXPECT_EQ(entry->id, QStringLiteral("viewer.desktop")); // outside the applications folders: the file name
    EXPECT_EQ(entry->type, QStringLiteral("Application"));
    EXPECT_EQ(entry->name, QStringLiteral("Viewer"));
    EXPECT_EQ(entry->genericName, QStringLiteral("Image Viewer"));
    EXPECT_EQ(entry->icon, QStringLiteral("viewer"));
    EXPECT_EQ(entry->exec, QStringLiteral("viewer %F"));
    EXPECT_EQ(entry->workingDirectory, QStringLiteral("/srv"));
    EXPECT_TRUE(entry->terminal);
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
    EXPECT_EQ(entry->mimeTypes, (QStringList{"image/png", "text/plain"}));
    // The description lists the main group only, as read for this locale.
    const QString description = entry->description();
    EXPECT_TRUE(description.contains(QStringLiteral("Name = Viewer; NoDisplay = true"))) << description.toStdString();
    EXPECT_FALSE(description.contains(QStringLiteral("New Window"))) << description.toStdString();
}

TEST_F(DesktopEntryFiles, UnreadableFilesTable) {
    struct Case {
        const char* what;
        std::optional<QByteArray> text; // absent: no file
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"not a key file", QByteArray("just some text\n")},
        {"no Desktop Entry group", QByteArray("[Something Else]\nName=X\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QStringLiteral("bad.desktop"));
        QFile::remove(path);
        if (c.text)
            write(QStringLiteral("bad.desktop"), *c.text);
        QString error;
        EXPECT_FALSE(DesktopEntry::load(path, &error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}
