#pragma once
// What other users of the machine can read of the files a test makes: another local user made for the test (useradd)
// and removed after it, who tries to read them (runuser); a home folder as useradd makes them, that anyone may pass
// through; the umask fixed for a scope; and the access bits of a file.
//
// Only root can make another user: without root, useradd or runuser, made() is false and why() says why, and the
// test skips.

#include "testing/SpawnedProgram.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// The process's umask for one scope; the old one back after it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

// The access bits (07777) of what is at the path, the link itself for a link; -1 when nothing is there.
inline int accessBitsOf(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A folder standing in for a home that useradd made (0755) in /tmp, which anyone may pass through whatever TMPDIR
// says; removed with what it holds at the end.
class SharedHome {
public:
    SharedHome() : folder_(QStringLiteral("/tmp/mbw-home-XXXXXX")) {
        if (folder_.isValid())
            ::chmod(QFile::encodeName(folder_.path()).constData(), 0755);
    }
    bool isValid() const { return folder_.isValid() && accessBitsOf(folder_.path()) == 0755; }
    QString path() const { return folder_.path(); }
    QString filePath(const QString& name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
};

class OtherLocalUser {
public:
    OtherLocalUser() {
        if (::geteuid() != 0) {
            why_ = "only root can make another local user";
            return;
        }
        // A name of this process's own; a name left by an earlier run that was killed is passed over, not taken.
        const std::string stem = "mbwpeer" + std::to_string(::getpid());
        for (int attempt = 0; attempt < 5 && name_.empty(); ++attempt) {
            const std::string name = attempt == 0 ? stem : stem + "x" + std::to_string(attempt);
            const int status = run({"useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                    "/usr/sbin/nologin", name});
            if (status == 0)
                name_ = name;
            else if (status != 9) { // 9: the name is in use
                why_ = "useradd failed (status " + std::to_string(status) + ")";
                return;
            }
        }
        if (name_.empty()) {
            why_ = "no free user name";
            return;
        }
        if (runAs({"true"}) != 0)
            why_ = "runuser cannot run a program as " + name_;
    }
    ~OtherLocalUser() {
        if (!name_.empty())
            run({"userdel", name_});
    }
    OtherLocalUser(const OtherLocalUser&) = delete;
    OtherLocalUser& operator=(const OtherLocalUser&) = delete;

    bool made() const { return !name_.empty() && why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }

    // Whether the user can read the file's bytes.
    bool canRead(const QString& path) const { return runAs({"cat", "--", QFile::encodeName(path).toStdString()}) == 0; }
    // Whether the user can list the folder's names.
    bool canList(const QString& path) const { return runAs({"ls", "--", QFile::encodeName(path).toStdString()}) == 0; }

private:
    int runAs(std::initializer_list<std::string> command) const {
        std::vector<std::string> words{"runuser", "-u", name_, "--"};
        words.insert(words.end(), command.begin(), command.end());
        return run(words);
    }

    static int run(const std::vector<std::string>& words) { return testing_support::runQuietly(words); }

    std::string name_;
    std::string why_;
};

} // namespace testing_support
