#pragma once
// A user-defaults domain: a settings file plus registered defaults, read and written by key.
//
// The file is an INI file (QSettings). INI keeps no types, so a value read back from disk is text (or a list of
// texts); the typed getters convert it the way the platform converts stored text ("true", "YES", "1" are true,
// "12abc" is 12), and value() converts it to the kind of the key's registered default when there is one (whole
// numbers as 64-bit integers, other numbers as doubles: a fraction stored under a key whose default is a whole
// number stays a fraction).
//
// Every change is written to disk at once. Nothing the file held is lost by a write: a line the INI reader cannot
// read (which it would leave out when it writes the file again) is reported in the log, and before the next write
// the whole file is copied aside, unchanged, to "<file>.unreadable" (or "<file>.unreadable-2", ...).
//
// Safe to use from any thread.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace platform {

class UserDefaults {
public:
    // The process's own domain: <config folder>/<display name, or identifier, of the main bundle>/defaults.conf.
    // Made on first use. Both throw FolderError when that name is not one path component or there is no usable
    // home folder.
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the process's domain (tests); null makes the next standard() open the file again.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
    static QString standardFilePath();

    // A domain kept in the given file; the file and any missing folders (private ones) are made on the first
    // write. Lines of the file that cannot be read are reported here.
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // Values used for keys that have nothing stored; added to (and replacing) earlier registrations. They live
    // in memory only and are never written to the file.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;

    // The platform's conversions; an absent value gives false, 0 and 0.0.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    // Text for a text or a number; absent for a list, a missing key or anything else.
    std::optional<QString> stringForKey(const QString& key) const;
    // A list of texts; a single stored text counts as a list of one. Absent when the key has no value.
    std::optional<QStringList> stringListForKey(const QString& key) const;

    // Stores and writes the value at once; an invalid QVariant removes the key. False (and a warning in the
    // log) when the file could not be written; the value stays in effect for this process. Also false, with
    // nothing changed, when the file holds lines that cannot be read and no copy of it could be kept.
    bool setValue(const QString& key, const QVariant& value);
    bool removeObject(const QString& key);

    // Whether the file holds a value for the key (registered defaults do not count).
    bool contains(const QString& key) const;

private:
    QVariant valueLocked(const QString& key) const;
    // Before a write: copies a file with unreadable lines aside (*kept: it has such lines, and a copy is kept).
    // False when a copy was needed and could not be made.
    bool keepUnreadableAsideLocked(const char* operation, const QString& key, bool* kept);
    // QSettings keeps its first error for good: a fresh object on the same file (whose cache, unwritten changes
    // included, is shared within the process) reports on the next write alone.
    void clearStatusLocked();
    bool writeLocked(const char* operation, const QString& key, const QVariant& value);

    const QString filePath_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
    // The reader met text it could not read when the file was opened, and the file has not been written since.
    bool unreadableAtOpen_ = false;
    // The file contents last reported and last copied aside, so that each is done once.
    QByteArray reported_;
    QByteArray keptAside_;
};

} // namespace platform
