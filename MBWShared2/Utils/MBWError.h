#pragma once
// Error values of the shared libraries: a domain, a code and a text meant for people. The library's own errors
// have domain "MBW" and code 0; errors of the file system carry the system's error number.

#include <QMap>
#include <QString>

#include <stdexcept>
#include <system_error>

namespace mbw {

class MBWError {
public:
    static constexpr const char* kDomain = "MBW";
    static constexpr const char* kPosixDomain = "POSIX";

    MBWError(QString domain, int code, QString localizedDescription);

    // Domain "MBW", code 0, the message as the description.
    static MBWError errorWithMessage(const QString& message);
    // Stores errorWithMessage(message) in *error when error is not null; does nothing otherwise.
    static void create(MBWError* error, const QString& message);
    // A failed file system call on path: domain "POSIX", the error number, the system's text and the path.
    static MBWError fromSystemError(const std::error_code& code, const QString& path);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    const QString& localizedDescription() const { return localizedDescription_; }
    // Further facts about the error by key (the description is not among them); empty unless set.
    const QMap<QString, QString>& userInfo() const { return userInfo_; }
    void setUserInfoValue(const QString& key, const QString& value) { userInfo_.insert(key, value); }

    bool operator==(const MBWError&) const = default;

private:
    QString domain_;
    int code_ = 0;
    QString localizedDescription_;
    QMap<QString, QString> userInfo_;
};

// Thrown by the path and folder operations when the file system refuses them.
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(MBWError error);
    const MBWError& error() const { return error_; }

private:
    MBWError error_;
};

} // namespace mbw
