#include "Platform/Workspace/DesktopEntry.h"
#include "Platform/Workspace/GKeyFile.h"

#include "Platform/Workspace/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// Takes ownership of a GLib string.
QString takeString(gchar* text) {
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

void setError(QString* error, const QString& message) {
    if (error)
        *error = message;
}

std::optional<QString> stringValue(GKeyFile* file, const char* key) {
    gchar* text = g_key_file_get_string(file, kGroup, key, nullptr);
    if (!text)
        return std::nullopt;
    return takeString(text);
}

// The value for the current locale when the entry gives one, else the untranslated value.
std::optional<QString> localeStringValue(GKeyFile* file, const char* key) {
    gchar* text = g_key_file_get_locale_string(file, kGroup, key, nullptr, nullptr);
    if (!text)
        return std::nullopt;
    return takeString(text);
}

bool booleanValue(GKeyFile* file, const char* key) {
    return g_key_file_get_boolean(file, kGroup, key, nullptr) == TRUE;
}

// A list's items, empty ones left out.
QStringList stringListValue(GKeyFile* file, const char* key) {
    QStringList result;
    gsize count = 0;
    if (gchar** items = g_key_file_get_string_list(file, kGroup, key, &count, nullptr)) {
        for (gsize i = 0; i < count; ++i) {
            if (items[i][0] != '\0')
                result.append(QString::fromUtf8(items[i]));
        }
        g_strfreev(items);
    }
    return result;
}

// An executable file: by its absolute path, or a bare name looked up in PATH. Empty when there is none.
QString resolveProgram(const QString& program) {
    if (program.isEmpty())
        return {};
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    if (program.contains(QLatin1Char('/')))
        return {}; // relative paths name nothing definite
    return QStandardPaths::findExecutable(program);
}

// What one file or URL becomes as an argument: a local file its absolute path, anything else its URL text.
struct Item {
    QString argument;
    bool local = false;
};

Item itemFor(const QUrl& url) {
    if (url.isLocalFile())
        return {QFileInfo(url.toLocalFile()).absoluteFilePath(), true};
    return {url.toString(QUrl::FullyEncoded), false};
}

// Whether text holds %f, %F, %u or %U (a "%%" pair is a plain percent sign). A file or URL put into quoted text
// would become part of text that the program may read again, as "sh -c" does: such lines are refused.
bool hasFileCode(QStringView text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%'))
            continue;
        const QChar code = text.at(++i);
        if (code == QLatin1Char('f') || code == QLatin1Char('F') || code == QLatin1Char('u') ||
            code == QLatin1Char('U'))
            return true;
    }
    return false;
}

// Whether a program's file name is `base`, bare or with a version and build suffix ("python3.11", "ksh93",
// "python3.11-dbg", "perl5.36-x86_64-linux-gnu", "emacs-nox"): whatever follows the base begins with a digit, a dot,
// a dash or an underscore.
bool isNamed(const QString& name, QLatin1String base) {
    if (!name.startsWith(base))
        return false;
    if (name.size() == base.size())
        return true;
    const QChar next = name.at(base.size());
    return next.isDigit() || next == QLatin1Char('.') || next == QLatin1Char('-') || next == QLatin1Char('_');
}

// How a program turns its arguments into code.
enum class CodeFrom {
    options,         // the argument of a code option (and every argument after it, as shells pass them on)
    firstOperand,    // also its operands, unless a script file is named before them (awk, sed)
    everyArgument,   // every argument after the program's name (watch, ssh, tmux run them as a command line)
};

struct CodeRunner {
    std::vector<const char*> names;   // file names, each also with a version (isNamed)
    const char* letters;              // one-letter options that take code, alone or in a group ("-lc", "-ne")
    std::vector<const char*> words;   // options that take code, as whole words ("--eval", also "--eval=...")
    CodeFrom from = CodeFrom::options;
    std::vector<const char*> scriptWords = {}; // options naming a script file (awk -f): operands are then data
    bool caseless = false;            // options in any case, with any number of dashes or a slash (pwsh)
    bool plusCommands = false;        // "+command" runs a command (vim)
};

// Programs that run text from their arguments as code. A list of this kind cannot be complete: a file code that is
// not an argument of its own is refused for every program besides (unsafeFileCode).
const std::vector<CodeRunner>& codeRunners() {
    static const std::vector<CodeRunner> runners = {
        // Shells: -c makes an argument a command line. rbash is bash under another name.
        {{"sh", "bash", "rbash", "dash", "zsh", "ksh", "mksh", "lksh", "ash", "yash", "posh", "sash", "fish", "csh",
          "tcsh", "osh", "elvish"},
         "c", {"--command"}},
        {{"python", "pypy"}, "ceE", {"--command", "--eval"}},
        {{"perl"}, "ceE", {"--command", "--eval"}},
        {{"ruby", "lua", "luajit"}, "ceE", {"--command", "--eval"}},
        // node also evaluates what it is given to print.
        {{"node", "nodejs", "bun"}, "ceEp", {"--command", "--eval", "--print"}},
        {{"php"}, "rRBE", {"--run", "--process-code", "--process-begin", "--process-end"}},
        {{"Rscript", "R"}, "e", {}},
        {{"julia"}, "eE", {"--eval", "--print"}},
        {{"guile"}, "ce", {}},
        {{"racket"}, "e", {"--eval"}},
        {{"deno"}, "", {"eval", "--eval"}},
        {{"su", "runuser", "su-to-root", "script"}, "c", {"--command", "--session-command"}},
        {{"vim", "vi", "nvim", "gvim", "rvim", "view", "rview", "ex", "vimdiff", "gvimdiff", "evim"}, "c",
         {"--cmd", "--remote-send", "--remote-expr"}, CodeFrom::options, {}, false, true},
        {{"emacs", "emacsclient", "xemacs"}, "ef",
         {"--eval", "-eval", "--execute", "-execute", "--funcall", "-funcall"}},
        {{"gdb", "gdb-multiarch"}, "",
         {"-ex", "--ex", "-iex", "--iex", "-eval-command", "--eval-command", "-init-eval-command",
          "--init-eval-command"}},
        // -Command, -c, -co, -EncodedCommand, /c, --command: any case and any start of the name.
        {{"pwsh", "powershell"}, "", {}, CodeFrom::options, {}, true},
        {{"awk", "gawk", "mawk", "nawk", "original-awk"}, "e", {"--source"}, CodeFrom::firstOperand,
         {"-f", "--file", "-E", "--exec"}},
        {{"sed", "gsed"}, "e", {"--expression"}, CodeFrom::firstOperand, {"-f", "--file"}},
        // flock -c, expect -c and the like hand their text to a shell or an interpreter.
        {{"flock", "expect", "ipython", "xonsh", "nu"}, "c", {"--command", "--commands"}},
        {{"dc"}, "e", {"--expression"}},
        {{"octave"}, "", {"--eval"}},
        // sg runs its command through "sh -c".
        {{"watch", "ssh", "tmux", "screen", "sg"}, "", {}, CodeFrom::everyArgument},
    };
    return runners;
}

const CodeRunner* codeRunnerNamed(const QString& name) {
    for (const CodeRunner& runner : codeRunners()) {
        for (const char* base : runner.names)
            if (isNamed(name, QLatin1String(base)))
                return &runner;
    }
    return nullptr;
}

QString baseName(const QString& program) {
    return program.section(QLatin1Char('/'), -1);
}

// An option's name: the word up to any '=' ("--eval=x" is "--eval").
QString optionName(const QString& word) {
    return word.section(QLatin1Char('='), 0, 0);
}

// Whether a word is an option that makes the program run code: one of its words, or a group of one-letter options
// holding one of its letters ("-lc", "-ne", and "-e%f" with the code joined to it).
bool isCodeOption(const QString& word, const CodeRunner& runner) {
    const QString name = optionName(word);
    if (runner.caseless) {
        // -Command, -c, -co, /c, --command: any unambiguous start of the option's name.
        QString bare = name.toLower();
        if (!bare.startsWith(QLatin1Char('-')) && !bare.startsWith(QLatin1Char('/')))
            return false;
        while (bare.startsWith(QLatin1Char('-')) || bare.startsWith(QLatin1Char('/')))
            bare.remove(0, 1);
        if (bare.isEmpty())
            return false;
        // Every option starting like -Command or -EncodedCommand counts: refusing more, not less.
        return bare.startsWith(QLatin1Char('c')) || bare.startsWith(QLatin1Char('e'));
    }
    if (std::any_of(runner.words.begin(), runner.words.end(),
                    [&](const char* option) { return name == QLatin1String(option); }))
        return true;
    if (word.size() < 2 || word.at(0) != QLatin1Char('-') || word.at(1) == QLatin1Char('-'))
        return false;
    const QLatin1String letters(runner.letters);
    return std::any_of(word.begin() + 1, word.end(), [&](QChar c) { return letters.contains(c); });
}

bool isScriptOption(const QString& word, const CodeRunner& runner) {
    const QString name = optionName(word);
    return std::any_of(runner.scriptWords.begin(), runner.scriptWords.end(),
                       [&](const char* option) { return name == QLatin1String(option); });
}

// Why the words after a program that runs code would put a file or URL into that code, or empty.
QString codeFromFileName(const QStringList& words, qsizetype program, const CodeRunner& runner) {
    const QString name = baseName(words.at(program));
    bool scriptNamed = false;
    for (qsizetype i = program + 1; i < words.size(); ++i) {
        const QString& word = words.at(i);
        const bool fileCode = hasFileCode(word);
        if (runner.from == CodeFrom::everyArgument && fileCode)
            return QStringLiteral("a file or URL field code in the command line that %1 runs in Exec").arg(name);
        if (isCodeOption(word, runner) || (runner.plusCommands && word.startsWith(QLatin1Char('+')))) {
            // The option's own word counts ("-e%f"), and every word after it.
            for (qsizetype j = i; j < words.size(); ++j) {
                if (hasFileCode(words.at(j)))
                    return QStringLiteral("a file or URL field code in the code that %1 %2 runs in Exec")
                        .arg(name, optionName(word));
            }
            return {};
        }
        if (runner.from != CodeFrom::firstOperand)
            continue;
        // Which operand is the code depends on which options take an argument: until a script file is named, any
        // file code counts as the program.
        scriptNamed = scriptNamed || isScriptOption(word, runner);
        if (fileCode && !scriptNamed)
            return QStringLiteral("a file or URL field code where %1 reads its program in Exec").arg(name);
    }
    return {};
}

// Terminal emulators, which run a command after one of their command options. Given it as one argument, many read
// it again: xterm runs a lone argument it cannot execute with "$SHELL -c", and others take a command line after
// -e or --command and split it themselves. xdg-terminal-exec hands its first operand on to a terminal's -e.
const std::vector<const char*>& terminals() {
    static const std::vector<const char*> names = {
        "xterm", "uxterm", "lxterm", "koi8rxterm", "x-terminal-emulator", "gnome-terminal", "konsole",
        "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "terminology", "kitty",
        "alacritty", "foot", "footclient", "wezterm", "urxvt", "urxvtc", "rxvt", "st", "stterm", "sakura", "guake",
        "tilda", "eterm", "Eterm", "aterm", "xvt", "roxterm", "termit", "cool-retro-term", "deepin-terminal", "kgx",
        "ptyxis", "zutty", "ghostty", "contour", "kermit", "mrxvt", "vte", "rio", "tabby", "gnome-console",
        "yakuake", "hyper", "tym", "havoc", "xdg-terminal-exec"};
    return names;
}

// No list names every terminal: a program named like one ("mlterm", "i3-sensible-terminal", exo-open's
// "TerminalEmulator", "termite", "terminix") counts too. An assignment ("TERM=xterm") or an option is not a program.
bool isTerminal(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || name.contains(QLatin1Char('=')))
        return false;
    if (name.endsWith(QLatin1String("term"), Qt::CaseInsensitive) ||
        name.startsWith(QLatin1String("term"), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("terminal"), Qt::CaseInsensitive))
        return true;
    return std::any_of(terminals().begin(), terminals().end(),
                       [&](const char* base) { return isNamed(name, QLatin1String(base)); });
}

// Why the words after a terminal would hand a file or URL to it as the command it runs, or empty. Only the words
// up to its command option are the terminal's: the rest is the command, whose program is judged on its own. Which
// of the terminal's own options take a value is not known here, and many run a lone operand as the program or the
// shell (xterm, kitty, foot): a file or URL among the terminal's own words is refused too. A command option is one
// only as an argument of its own: within a longer one ("-T x -e less") the terminal reads it as text.
QString fileCodeAsTerminalCommand(const QStringList& words, const std::vector<bool>& partOfLonger,
                                  qsizetype terminal) {
    const QString name = baseName(words.at(terminal));
    const bool firstOperand = name == QLatin1String("xdg-terminal-exec");
    for (qsizetype i = terminal + 1; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (firstOperand && !word.startsWith(QLatin1Char('-'))) {
            if (hasFileCode(word))
                return QStringLiteral("a file or URL field code as the command %1 runs in Exec").arg(name);
            return {};
        }
        // tilda's -c, terminology's and Eterm's --exec.
        const bool commandOption = word == QLatin1String("-e") || word == QLatin1String("-x") ||
                                   word == QLatin1String("-c") || word == QLatin1String("--command") ||
                                   word == QLatin1String("--execute") || word == QLatin1String("--exec") ||
                                   word == QLatin1String("--");
        if (commandOption && !partOfLonger.at(std::size_t(i))) {
            if (i + 1 < words.size() && hasFileCode(words.at(i + 1)))
                return QStringLiteral("a file or URL field code as the command %1 %2 runs in Exec").arg(name, word);
            // No command starts with a dash: this word was the value of an option before it ("-T -e -e %f"), and
            // the terminal's own words go on.
            if (i + 1 < words.size() && words.at(i + 1).startsWith(QLatin1Char('-')))
                continue;
            return {};
        }
        if (hasFileCode(word))
            return QStringLiteral("a file or URL field code as the command %1 may run in Exec").arg(name);
    }
    return {};
}

// The real file of the installed program a word names (looked up in PATH, every link followed), or empty.
QString realProgram(const QString& word) {
    if (word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('=')) || hasFileCode(word))
        return {};
    const QString found = resolveProgram(word);
    return found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath();
}

// A program that starts the program named after its own words, as a terminal emulator's entry may start its
// terminal ("env -- term", "ionice -c 3 term"), and how its words end: its options, the values some of them take
// as the next word, and the operands it takes before the program ("timeout 5 prog", "taskset 0x3 prog").
struct Launcher {
    std::vector<const char*> names;          // file names, each also with a version (isNamed)
    const char* valueLetters = "";           // one-letter options whose value may be the next word
    std::vector<const char*> valueWords = {}; // long options whose value may be the next word; ":2" for two values
    int operands = 0;                        // words before the program that are no options
    bool assignments = false;                // NAME=value words before the program (env)
};

const std::vector<Launcher>& launchers() {
    static const std::vector<Launcher> all = {
        {{"env"}, "uCSa", {"--unset", "--chdir", "--split-string", "--argv0"}, 0, true},
        {{"nice"}, "n", {"--adjustment"}},
        {{"ionice"}, "cnpPu", {"--class", "--classdata", "--pid", "--pgid", "--uid"}},
        {{"taskset"}, "", {}, 1},
        {{"chrt"}, "TPD", {"--sched-runtime", "--sched-period", "--sched-deadline"}, 1},
        {{"stdbuf"}, "ioe", {"--input", "--output", "--error"}},
        {{"timeout"}, "sk", {"--signal", "--kill-after"}, 1},
        {{"setsid", "nohup", "dbus-launch", "dbus-run-session", "gamemoderun", "prime-run", "optirun", "primusrun",
          "torsocks", "busybox", "firejail", "eatmydata", "nocache", "catchsegv", "mangohud", "host-spawn",
          "distrobox-host-exec", "linux32", "linux64", "pasuspender", "chronic", "ifne", "unbuffer"}},
        {{"flatpak-spawn"}, "",
         {"--forward-fd", "--directory", "--env", "--unset-env", "--sandbox-expose", "--sandbox-expose-ro",
          "--sandbox-expose-path", "--sandbox-expose-path-ro", "--sandbox-flag", "--app-path", "--usr-path"}},
        {{"systemd-cat"}, "tp", {"--identifier", "--priority", "--stderr-priority", "--level-prefix"}},
        // xargs runs its first operand with what it reads; flock runs the operand after the file it locks; perf
        // runs the operand after its command ("perf stat prog").
        {{"xargs"}, "adEILnPs",
         {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars", "--process-slot-var"}},
        {{"flock"}, "wE", {"--timeout", "--wait", "--conflict-exit-code"}, 1},
        {{"perf"}, "eopCtGrIMFcDLjm", {"--event", "--output", "--pid", "--tid", "--cpu", "--cgroup", "--repeat"}, 1},
        {{"fakeroot", "fakechroot"}, "lsib", {"--lib", "--faked"}},
        {{"numactl"}, "imNCpPw",
         {"--interleave", "--membind", "--cpunodebind", "--physcpubind", "--preferred", "--preferred-many",
          "--weighted-interleave", "--cpubind"}},
        {{"prlimit"}, "p", {"--pid"}},
        {{"setpriv"}, "",
         {"--reuid", "--regid", "--groups", "--ruid", "--euid", "--rgid", "--egid", "--inh-caps", "--ambient-caps",
          "--bounding-set", "--securebits", "--pdeathsig", "--selinux-label", "--apparmor-profile",
          "--landlock-access", "--landlock-rule", "--seccomp-filter", "--ptracer"}},
        {{"unshare"}, "SGRw",
         {"--setuid", "--setgid", "--root", "--wd", "--map-user", "--map-group", "--map-users", "--map-groups",
          "--propagation", "--monotonic", "--boottime", "--load-interp"}},
        {{"sudo"}, "CDghpRrTtUu",
         {"--close-from", "--chdir", "--group", "--host", "--prompt", "--chroot", "--role", "--command-timeout",
          "--type", "--other-user", "--user"}},
        {{"doas"}, "uC"},
        {{"pkexec"}, "", {"--user"}},
        {{"run0"}, "ugD",
         {"--user", "--group", "--chdir", "--property", "--unit", "--description", "--slice", "--nice", "--setenv",
          "--background", "--machine"}},
        {{"runuser"}, "ugGw", {"--user", "--group", "--supp-group", "--whitelist-environment"}},
        {{"kdesu", "kdesudo"}, "uipfc"},
        {{"systemd-run"}, "pEuMHC",
         {"--property", "--setenv", "--unit", "--machine", "--host", "--description", "--slice", "--nice",
          "--working-directory", "--uid", "--gid", "--service-type", "--path-property", "--socket-property",
          "--timer-property", "--on-active", "--on-boot", "--on-startup", "--on-unit-active", "--on-unit-inactive",
          "--on-calendar", "--capsule"}},
        {{"systemd-inhibit"}, "", {"--what", "--who", "--why", "--mode"}},
        {{"bwrap"}, "",
         {"--bind:2", "--bind-try:2", "--ro-bind:2", "--ro-bind-try:2", "--dev-bind:2", "--dev-bind-try:2",
          "--symlink:2", "--setenv:2", "--chmod:2", "--file:2", "--bind-data:2", "--ro-bind-data:2", "--chdir",
          "--unsetenv", "--dir", "--tmpfs", "--proc", "--dev", "--mqueue", "--remount-ro", "--hostname", "--uid",
          "--gid", "--args", "--seccomp", "--add-seccomp-fd", "--exec-label", "--file-label", "--lock-file",
          "--sync-fd", "--info-fd", "--json-status-fd", "--block-fd", "--userns-block-fd", "--userns", "--userns2",
          "--pidns", "--cap-add", "--cap-drop", "--perms", "--size", "--argv0"}},
        {{"vglrun"}, "dcqp"},
        {{"proxychains", "proxychains4"}, "f"},
        {{"xvfb-run"}, "nsfep", {"--server-num", "--server-args", "--auth-file", "--error-file", "--xauth-protocol"}},
        {{"strace"}, "eoOpsuEPIabXS", {"--output", "--attach", "--user", "--env", "--trace-path"}},
        {{"ltrace"}, "eoupsnaAEFLlx", {"--output", "--library"}},
        {{"valgrind"}, "", {}},
        {{"time"}, "fo", {"--format", "--output"}},
        {{"chroot"}, "", {"--userspec", "--groups"}, 1},
        {{"setarch"}, "", {}, 1},
        {{"nsenter"}, "tSG", {"--target", "--setuid", "--setgid"}},
        {{"cgexec"}, "g"},
        {{"aa-exec"}, "pn", {"--profile", "--namespace"}},
        {{"cpulimit"}, "lpe", {"--limit", "--pid", "--exe"}},
        {{"trickle"}, "udwtlnL"},
        {{"faketime"}, "", {}, 1},
        {{"pw-jack"}, "sp"},
        {{"padsp"}, "snm"},
        // The dynamic loader runs the program it is given.
        {{"ld-linux", "ld.so"}, "", {"--library-path", "--inhibit-rpath", "--audit", "--preload", "--argv0"}},
    };
    return all;
}

const Launcher* launcherNamed(const QString& name) {
    for (const Launcher& launcher : launchers())
        for (const char* base : launcher.names)
            if (isNamed(name, QLatin1String(base)))
                return &launcher;
    return nullptr;
}

bool startsAnother(const QString& name) { return launcherNamed(name) != nullptr; }

// How many values follow a long option of the launcher as words of their own (0: none, or given after '='). Most
// launchers take any start of a long option's name ("timeout --sig KILL", "ionice --cla idle"): a start of one that
// takes a value counts as it, which at worst counts one more word as the launcher's own.
int valuesOf(const QString& word, const Launcher& launcher) {
    if (word.contains(QLatin1Char('=')) || word.size() < 3)
        return 0;
    int exact = -1;
    int started = 0;
    for (const char* option : launcher.valueWords) {
        const QLatin1String spelled(option);
        const qsizetype colon = spelled.indexOf(QLatin1Char(':'));
        const QLatin1String name = colon < 0 ? spelled : spelled.left(colon);
        const int count = colon < 0 ? 1 : spelled.sliced(colon + 1).front().toLatin1() - '0';
        if (word == name)
            exact = count;
        else if (name.startsWith(word))
            started = std::max(started, count);
    }
    return exact >= 0 ? exact : started;
}

// A word that is a number, a list or range of them, a duration, a mask or a signal's name: a value, never a program
// ("timeout -s KILL 5 prog" with options no table knows).
bool isValueLike(const QString& word) {
    static const QRegularExpression value(QStringLiteral("^(?:[0-9][0-9a-fA-FxX.,:+-]*[smhdkKMGL]?|(?:SIG)?[A-Z][A-Z0-9+-]*)$"));
    return value.match(word).hasMatch();
}

// Why a file or URL would be the program the line runs, alone or after programs that start another, or empty.
// Which word is a launcher's program is told by its options and operands; where `installed` is given, a word that
// names no installed program is taken for one of the launcher's own words too (an option's value no table knows),
// and a file or URL among a launcher's own words is refused as well: none of them is an argument of the program.
QString fileCodeAsProgram(const QStringList& words, const std::function<bool(const QString&)>& installed) {
    if (words.isEmpty())
        return {};
    if (hasFileCode(words.front()))
        return QStringLiteral("a file or URL field code as the program in Exec");
    for (qsizetype at = 0; at < words.size();) {
        const Launcher* launcher = launcherNamed(baseName(words.at(at)));
        if (!launcher)
            return {};
        const QString name = baseName(words.at(at));
        int operands = launcher->operands;
        bool optionsEnded = false;
        qsizetype program = -1;
        int values = 0; // words still to come that are an option's values
        for (qsizetype i = at + 1; i < words.size(); ++i) {
            const QString& word = words.at(i);
            if (hasFileCode(word))
                return QStringLiteral("a file or URL field code as the program %1 starts in Exec").arg(name);
            if (values > 0) {
                --values;
                continue;
            }
            if (!optionsEnded && word == QLatin1String("--")) {
                optionsEnded = true;
                continue;
            }
            if (!optionsEnded && word.size() > 1 && word.startsWith(QLatin1Char('-'))) {
                if (word.startsWith(QLatin1String("--"))) {
                    values = valuesOf(word, *launcher);
                    continue;
                }
                // A group of letters: the first that takes a value takes the rest of the group, or the next word.
                for (qsizetype letter = 1; letter < word.size(); ++letter) {
                    if (QLatin1String(launcher->valueLetters).contains(word.at(letter))) {
                        if (letter + 1 == word.size())
                            values = 1;
                        break;
                    }
                }
                continue;
            }
            if (launcher->assignments && !optionsEnded && word.contains(QLatin1Char('=')))
                continue;
            if (operands > 0) {
                --operands;
                continue;
            }
            if (installed ? !installed(word) && !startsAnother(baseName(word)) : isValueLike(word))
                continue;
            program = i;
            break;
        }
        if (program < 0)
            return {};
        at = program;
    }
    return {};
}

// What is known of a line beyond its words.
struct LineFacts {
    bool terminalEntry = false; // the entry says it is a terminal emulator's: its first word (or the one after
                                // a program that starts another) counts as the terminal
    bool lookUpPrograms = false; // words are judged by the installed programs they name, too
};

// Why the split line is not run, or empty: a file or URL would become code or part of a longer text. Codes are
// counted as written (a "%%" pair is a plain percent sign).
QString unsafeFileCode(const QStringList& arguments, const LineFacts& facts) {
    // The words of the line, each argument split at its blanks: a wrapper may run a shell that sits anywhere after
    // it ("xterm -e sh -c %f", "nice sh -c %f"), and env splits "-S 'sh -c'" (or "-Ssh", "-iS...") into words of
    // its own. A long option's value may name a program too ("flatpak run --command=sh ...").
    bool lineHasFileCode = false;
    for (const QString& argument : arguments)
        lineHasFileCode = lineHasFileCode || hasFileCode(argument);
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // env reads quotes, escapes ("\\_" is a blank) and ${NAME} in its split string: what that runs is not known here.
    static const QRegularExpression readByEnv(QStringLiteral("[\\\\'\"$]"));
    QStringList words;
    std::vector<bool> partOfLonger; // for each word: the argument holds more than it (env's split string does not)
    QStringList programWords;       // the arguments as the program and the launchers before it take them
    bool afterEnv = false;
    bool splitStringNext = false;
    for (const QString& argument : arguments) {
        QString text = argument;
        bool splitString = std::exchange(splitStringNext, false);
        if (afterEnv && !splitString) {
            // env takes any unambiguous start of a long option's name: "--s" is --split-string already.
            const QString option = optionName(text);
            if (option.size() >= 3 && QLatin1String("--split-string").startsWith(option)) {
                text = text.mid(option.size() + 1);
                splitString = true;
                splitStringNext = text.isEmpty();
            } else if (text.startsWith(QLatin1Char('-')) && !text.startsWith(QLatin1String("--")) &&
                       text.contains(QLatin1Char('S'))) {
                text = text.mid(text.indexOf(QLatin1Char('S')) + 1);
                splitString = true;
                splitStringNext = text.isEmpty();
            }
        }
        if (splitString && lineHasFileCode && text.contains(readByEnv))
            return QStringLiteral("a file or URL field code after a split string env reads in its own way in Exec");
        const QStringList split = text.split(blanks, Qt::SkipEmptyParts);
        // A launcher takes each argument whole, but for env's split string.
        if (!splitString)
            programWords.append(text);
        for (const QString& word : split) {
            if (baseName(word) == QLatin1String("env"))
                afterEnv = true;
            words.append(word);
            if (splitString)
                programWords.append(word);
            partOfLonger.push_back(split.size() > 1 && !splitString);
            if (word.startsWith(QLatin1String("--")) && word.contains(QLatin1Char('='))) {
                words.append(word.section(QLatin1Char('='), 1));
                partOfLonger.push_back(true);
            }
        }
    }
    // find puts each name it meets in place of "{}" in the words of -exec, -ok and the like: inside a longer word
    // ("sh -c 'echo {}'") a name of the folder opened becomes code.
    if (lineHasFileCode) {
        bool afterFind = false;
        for (const QString& argument : arguments) {
            if (afterFind && argument != QLatin1String("{}") && argument.contains(QLatin1String("{}")))
                return QStringLiteral("the names find meets put into a longer word in Exec");
            for (const QString& word : argument.split(blanks, Qt::SkipEmptyParts))
                afterFind = afterFind || isNamed(baseName(word), QLatin1String("find"));
        }
    }
    // A terminal by what it is, whatever it is called: a link ("/usr/local/bin/open-here" to xterm) to one named as
    // a terminal, or the program x-terminal-emulator leads to, which may have a name no rule knows.
    const bool lookUp = facts.lookUpPrograms && lineHasFileCode;
    const QString chosenTerminal = lookUp ? realProgram(QStringLiteral("x-terminal-emulator")) : QString();
    const auto installedTerminal = [&](const QString& word) {
        if (!lookUp)
            return false;
        const QString real = realProgram(word);
        return !real.isEmpty() && (isTerminal(baseName(real)) || real == chosenTerminal);
    };
    // In a terminal emulator's entry the terminal is the first word, or, after programs that start another, any
    // word up to the first installed program that starts none: which of their words are an option's value ("nice -n
    // 5", "ionice -c 3") is not known here, and one read as a command option would end the terminal's words early.
    std::vector<bool> entryTerminal(std::size_t(words.size()), false);
    if (facts.terminalEntry && lineHasFileCode && !words.isEmpty()) {
        entryTerminal.front() = true;
        bool wrapped = startsAnother(baseName(words.front()));
        for (qsizetype i = 1; wrapped && i < words.size() && !hasFileCode(words.at(i)); ++i) {
            const QString& word = words.at(i);
            if (word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('=')))
                continue;
            entryTerminal[std::size_t(i)] = true;
            wrapped = startsAnother(baseName(word)) || realProgram(word).isEmpty();
        }
    }
    // A program path with a blank in it is split into words above: its whole argument names the program.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(blanks) && installedTerminal(arguments.at(i))) {
            if (const QString why =
                    fileCodeAsTerminalCommand(arguments, std::vector<bool>(std::size_t(arguments.size()), false), i);
                !why.isEmpty())
                return why;
        }
    }
    for (qsizetype program = 0; program < words.size(); ++program) {
        if (entryTerminal.at(std::size_t(program)) || isTerminal(baseName(words.at(program))) ||
            installedTerminal(words.at(program))) {
            if (const QString why = fileCodeAsTerminalCommand(words, partOfLonger, program); !why.isEmpty())
                return why;
        }
        const CodeRunner* runner = codeRunnerNamed(baseName(words.at(program)));
        if (!runner)
            continue;
        if (const QString why = codeFromFileName(words, program, *runner); !why.isEmpty())
            return why;
    }
    // A file or URL is never the program the line runs: an executable file handed over would run by itself.
    if (lineHasFileCode) {
        const auto installed = [](const QString& word) { return !realProgram(word).isEmpty(); };
        if (const QString why = fileCodeAsProgram(programWords, facts.lookUpPrograms
                                                             ? std::function<bool(const QString&)>(installed)
                                                             : std::function<bool(const QString&)>());
            !why.isEmpty())
            return why;
    }
    // A file or URL joined to any other text, whatever the program: a name spliced into an option ("-e%f",
    // "--run=%f") or into words ("echo\ %f") may be read by the program as code or as more than one word, and no
    // list of programs can say which do.
    for (const QString& argument : arguments) {
        if (hasFileCode(argument) && argument != QLatin1String("%f") && argument != QLatin1String("%F") &&
            argument != QLatin1String("%u") && argument != QLatin1String("%U"))
            return QStringLiteral("a file or URL field code that is not an argument of its own in Exec");
    }
    return {};
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString& path, QString* error) {
    KeyFile file(g_key_file_new());
    GError* gerror = nullptr;
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE, &gerror)) {
        setError(error, gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("cannot read the file"));
        g_clear_error(&gerror);
        return std::nullopt;
    }
    if (!g_key_file_has_group(file.get(), kGroup)) {
        setError(error, QStringLiteral("no [Desktop Entry] group"));
        return std::nullopt;
    }

    DesktopEntry entry;
    entry.path = QFileInfo(path).absoluteFilePath();
    entry.id = Workspace::desktopEntryIdForPath(entry.path).value_or(QString());
    entry.type = stringValue(file.get(), "Type").value_or(QString());
    entry.name = localeStringValue(file.get(), "Name");
    entry.genericName = localeStringValue(file.get(), "GenericName");
    entry.icon = stringValue(file.get(), "Icon");
    entry.exec = stringValue(file.get(), "Exec");
    entry.tryExec = stringValue(file.get(), "TryExec");
    entry.workingDirectory = stringValue(file.get(), "Path");
    entry.terminal = booleanValue(file.get(), "Terminal");
    entry.hidden = booleanValue(file.get(), "Hidden");
    entry.noDisplay = booleanValue(file.get(), "NoDisplay");
    entry.mimeTypes = stringListValue(file.get(), "MimeType");
    entry.categories = stringListValue(file.get(), "Categories");
    gsize count = 0;
    if (gchar** keys = g_key_file_get_keys(file.get(), kGroup, &count, nullptr)) {
        for (gsize i = 0; i < count; ++i) {
            gchar* value = g_key_file_get_value(file.get(), kGroup, keys[i], nullptr);
            entry.values.insert(QString::fromUtf8(keys[i]), value ? takeString(value) : QString());
        }
        g_strfreev(keys);
    }
    return entry;
}

QString DesktopEntry::description() const {
    QStringList parts;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        parts.append(it.key() + QStringLiteral(" = ") + it.value());
    return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}

namespace {

std::optional<QStringList> splitLine(const QString& exec, const LineFacts& facts, QString* error) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            bool closed = false;
            const qsizetype quoteStart = current.size();
            for (++i; i < exec.size(); ++i) {
                const QChar q = exec.at(i);
                if (q == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                if (q == QLatin1Char('\\') && i + 1 < exec.size()) {
                    const QChar next = exec.at(i + 1);
                    if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$') ||
                        next == QLatin1Char('\\')) {
                        current.append(next);
                        ++i;
                        continue;
                    }
                }
                current.append(q);
            }
            if (!closed) {
                setError(error, QStringLiteral("unterminated double quote in Exec"));
                return std::nullopt;
            }
            if (hasFileCode(QStringView(current).mid(quoteStart))) {
                setError(error, QStringLiteral("a file or URL field code inside quotes in Exec"));
                return std::nullopt;
            }
        } else if (c == QLatin1Char('\'')) {
            const qsizetype end = exec.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) {
                setError(error, QStringLiteral("unterminated single quote in Exec"));
                return std::nullopt;
            }
            if (hasFileCode(QStringView(exec).mid(i + 1, end - i - 1))) {
                setError(error, QStringLiteral("a file or URL field code inside quotes in Exec"));
                return std::nullopt;
            }
            current.append(exec.mid(i + 1, end - i - 1));
            i = end;
        } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current.append(exec.at(++i));
        } else {
            current.append(c);
        }
    }
    if (inArgument)
        arguments.append(current);
    if (arguments.isEmpty()) {
        setError(error, QStringLiteral("empty Exec"));
        return std::nullopt;
    }
    if (const QString unsafe = unsafeFileCode(arguments, facts); !unsafe.isEmpty()) {
        setError(error, unsafe);
        return std::nullopt;
    }
    return arguments;
}

// Whether the entry says it is a terminal emulator's: by its category, or by the keys that tell how a terminal
// takes its command, title and folder.
bool isTerminalEmulatorEntry(const DesktopEntry& entry) {
    if (entry.categories.contains(QLatin1String("TerminalEmulator")) ||
        entry.categories.contains(QLatin1String("X-TerminalEmulator")))
        return true;
    return std::any_of(entry.values.keyBegin(), entry.values.keyEnd(),
                       [](const QString& key) { return key.startsWith(QLatin1String("X-TerminalArg")); });
}

} // namespace

std::optional<QStringList> DesktopEntry::splitExec(const QString& exec, QString* error) {
    return splitLine(exec, LineFacts{}, error);
}

std::optional<std::vector<QStringList>> DesktopEntry::commandsFor(const QList<QUrl>& urls, QString* error) const {
    if (type != QLatin1String("Application")) {
        setError(error, QStringLiteral("not an application entry"));
        return std::nullopt;
    }
    if (!exec || exec->isEmpty()) {
        setError(error, QStringLiteral("no Exec line"));
        return std::nullopt;
    }
    if (tryExec && !tryExec->isEmpty() && resolveProgram(*tryExec).isEmpty()) {
        setError(error, QStringLiteral("the TryExec program is not installed"));
        return std::nullopt;
    }
    const std::optional<QStringList> split =
        splitLine(*exec, LineFacts{.terminalEntry = isTerminalEmulatorEntry(*this), .lookUpPrograms = true}, error);
    if (!split)
        return std::nullopt;

    // Which file codes the line uses decides how many processes open the URLs.
    bool many = false;
    bool single = false;
    bool filesOnly = false;
    for (const QString& argument : *split) {
        for (qsizetype i = 0; i + 1 < argument.size(); ++i) {
            if (argument.at(i) != QLatin1Char('%'))
                continue;
            const QChar code = argument.at(++i);
            if (code == QLatin1Char('F') || code == QLatin1Char('U'))
                many = true;
            else if (code == QLatin1Char('f') || code == QLatin1Char('u'))
                single = true;
            if (code == QLatin1Char('f') || code == QLatin1Char('F'))
                filesOnly = true;
        }
    }
    if (!urls.isEmpty() && !many && !single) {
        setError(error, QStringLiteral("the application takes no files or URLs"));
        return std::nullopt;
    }
    std::vector<Item> items;
    for (const QUrl& url : urls) {
        // A URL with no scheme is bare text ("--version"): the program would read it as an option.
        if (!url.isValid() || url.scheme().isEmpty()) {
            setError(error, QStringLiteral("not a file or a URL with a scheme"));
            return std::nullopt;
        }
        items.push_back(itemFor(url));
        if (filesOnly && !items.back().local) {
            setError(error, QStringLiteral("the application opens local files only"));
            return std::nullopt;
        }
    }

    // One expansion of the line for a group of items.
    const auto expand = [&](const std::vector<Item>& group) -> std::optional<QStringList> {
        QStringList result;
        for (const QString& argument : *split) {
            if (argument == QLatin1String("%F") || argument == QLatin1String("%U") ||
                argument == QLatin1String("%f") || argument == QLatin1String("%u")) {
                for (const Item& item : group)
                    result.append(item.argument);
                continue;
            }
            if (argument == QLatin1String("%i")) {
                if (icon && !icon->isEmpty())
                    result << QStringLiteral("--icon") << *icon;
                continue;
            }
            QString expanded;
            for (qsizetype i = 0; i < argument.size(); ++i) {
                const QChar c = argument.at(i);
                if (c != QLatin1Char('%')) {
                    expanded.append(c);
                    continue;
                }
                if (i + 1 >= argument.size()) {
                    setError(error, QStringLiteral("a lone '%' at the end of an Exec argument"));
                    return std::nullopt;
                }
                const char code = argument.at(++i).toLatin1();
                switch (code) {
                case '%': expanded.append(QLatin1Char('%')); break;
                case 'c': expanded.append(name.value_or(QString())); break;
                case 'k': expanded.append(path); break;
                case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break; // deprecated: dropped
                default:
                    // File and URL codes and %i stand alone; anything else is not a field code.
                    setError(error, QStringLiteral("field code %%1 is not allowed here").arg(QChar::fromLatin1(code)));
                    return std::nullopt;
                }
            }
            // An argument made of field codes alone that stand for nothing is left out, not passed empty.
            if (!expanded.isEmpty() || !argument.contains(QLatin1Char('%')))
                result.append(expanded);
        }
        if (result.isEmpty()) {
            setError(error, QStringLiteral("the Exec line names no program"));
            return std::nullopt;
        }
        const QString program = resolveProgram(result.front());
        if (program.isEmpty()) {
            setError(error, QStringLiteral("the program %1 is not installed").arg(result.front()));
            return std::nullopt;
        }
        result.front() = program;
        return result;
    };

    std::vector<QStringList> commands;
    std::vector<std::vector<Item>> groups;
    if (many || items.empty())
        groups.push_back(items);
    else
        for (const Item& item : items)
            groups.push_back({item});
    for (const auto& group : groups) {
        std::optional<QStringList> command = expand(group);
        if (!command)
            return std::nullopt;
        commands.push_back(std::move(*command));
    }
    return commands;
}

} // namespace platform
