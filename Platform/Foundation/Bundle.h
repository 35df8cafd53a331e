#pragma once
// Facts about the running program that a macOS bundle would carry: its display name, identifier, version and
// resource folder. Each program installs its own at start; until then the application's are in force.

#include <QString>

#include <optional>

namespace platform {

class Bundle {
public:
    Bundle(std::optional<QString> displayName, QString identifier, QString version, QString resourceFolder);

    // The application's own facts: "Ovelta Vidmixer", its identifier, version and resource folder.
    static Bundle application();

    static Bundle main();
    static void setMain(const Bundle& bundle);

    // Absent for a program that has none: callers fall back to the identifier.
    const std::optional<QString>& displayName() const { return displayName_; }
    const QString& identifier() const { return identifier_; }
    const QString& version() const { return version_; }
    // Where pictures, icons and other read-only resources are.
    const QString& resourceFolder() const { return resourceFolder_; }
    QString pathForResource(const QString& relativePath) const;

    bool operator==(const Bundle&) const = default;

private:
    std::optional<QString> displayName_;
    QString identifier_;
    QString version_;
    QString resourceFolder_;
};

} // namespace platform
