#pragma once
// A home of its own for one test of the application: the XDG folders and HOME in a temporary folder, settings and
// window frames under the names main() gives, user defaults in a file there, the log channels silent. Everything
// goes back when it ends.

#include "MBWShared2/Logging/Logging.h"

#include "Platform/Foundation/UserDefaults.h"

#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace shell_tests {

class TemporaryHome {
public:
    TemporaryHome()
        : data_("XDG_DATA_HOME", variable(QStringLiteral("data"))),
          config_("XDG_CONFIG_HOME", variable(QStringLiteral("config"))),
          cache_("XDG_CACHE_HOME", variable(QStringLiteral("cache"))),
          state_("XDG_STATE_HOME", variable(QStringLiteral("state"))), home_("HOME", QFile::encodeName(dir_.path())) {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        QCoreApplication::setOrganizationName(QStringLiteral("Ovelta Vidmixer"));
        QCoreApplication::setApplicationName(QStringLiteral("Ovelta Vidmixer"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, filePath(QStringLiteral("config")));
        defaults_ = std::make_shared<platform::UserDefaults>(filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults_);
    }
    ~TemporaryHome() {
        platform::UserDefaults::setStandard(nullptr);
        mbw::Logging::setShared(nullptr);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QByteArray variable(const QString& folder) const { return QFile::encodeName(dir_.filePath(folder)); }

    QTemporaryDir dir_;
    testing_support::ScopedEnvironment data_;
    testing_support::ScopedEnvironment config_;
    testing_support::ScopedEnvironment cache_;
    testing_support::ScopedEnvironment state_;
    testing_support::ScopedEnvironment home_;
    std::shared_ptr<platform::UserDefaults> defaults_;
};

} // namespace shell_tests
