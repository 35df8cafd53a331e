#pragma once
// A private XDG tree for one test process: data, system data and config folders of its own, so that GIO, the
// icon theme and the MIME database see only what the test wrote (plus the system's MIME database, linked in).
//
// GLib reads the XDG variables once and GIO scans the applications folders once, then follows changes in the
// background; so the tree is made, and filled, once per process before the first lookup, and never changed.
// A test binary fills it through XdgSandbox::instance(fill) from its fixtures' SetUpTestSuite.

#include <QByteArray>
#include "testing/QtPrinters.h"
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

namespace testing_support {

class XdgSandbox {
public:
    using Fill = std::function<void(const XdgSandbox&)>;

    // The process's tree, made and filled on the first call; later calls return it and ignore `fill`.
    static const XdgSandbox& instance(const Fill& fill) {
        static const std::unique_ptr<XdgSandbox> sandbox = [&] {
            auto made = std::unique_ptr<XdgSandbox>(new XdgSandbox());
            if (fill)
                fill(*made);
            return made;
        }();
        return *sandbox;
    }

    QString root() const { return root_.path(); }
    QString dataHome() const { return root() + QStringLiteral("/data"); }
    QString systemData() const { return root() + QStringLiteral("/system"); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    QString applications() const { return dataHome() + QStringLiteral("/applications"); }
    QString systemApplications() const { return systemData() + QStringLiteral("/applications"); }

    // Writes a text file, making its folders.
    static void write(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(text);
    }

    // A one-colour square PNG.
    static void writeIcon(const QString& path, int side, const QColor& color) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
    }

    // An icon of one colour in a fixed-size folder of a theme in the data folder; the theme's index file lists
    // every folder written so far and the themes it inherits.
    void writeThemeIcon(const QString& name, int side, const QColor& color, const QString& theme = QStringLiteral("hicolor"),
                        const QString& inherits = {}) const {
        const QString themeFolder = dataHome() + QStringLiteral("/icons/") + theme;
        const QString folder = QStringLiteral("%1x%1/apps").arg(side);
        QStringList& folders = themeFolders_[theme];
        if (!folders.contains(folder))
            folders.append(folder);
        QByteArray index = "[Icon Theme]\nName=" + theme.toUtf8() + "\nDirectories=" + folders.join(',').toUtf8() + "\n";
        if (!inherits.isEmpty())
            index += "Inherits=" + inherits.toUtf8() + "\n";
        for (const QString& each : folders)
            index += "\n[" + each.toUtf8() + "]\nSize=" + each.section('x', 0, 0).toUtf8() + "\nType=Fixed\n";
        write(themeFolder + QStringLiteral("/index.theme"), index);
        writeIcon(themeFolder + QLatin1Char('/') + folder + QLatin1Char('/') + name + QStringLiteral(".png"), side, color);
    }

private:
    XdgSandbox() {
        EXPECT_TRUE(root_.isValid());
        QDir().mkpath(applications());
        QDir().mkpath(systemApplications());
        QDir().mkpath(configHome());
        // The MIME database is the system's: without it no file has a type.
        QFile::link(QStringLiteral("/usr/share/mime"), systemData() + QStringLiteral("/mime"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(systemData()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configHome() + QStringLiteral("-system")));
    }

    QTemporaryDir root_;
    mutable std::map<QString, QStringList> themeFolders_;
};

// Makes a test process's tree before any test runs, then makes GLib's first look at it: GLib fixes the XDG folders
// at that look, and fixtures may point XDG_DATA_HOME elsewhere for each test later.
//   registerBeforeAnyTest([] { sandbox(); }, [] { EXPECT_TRUE(Workspace::pathForApplication(kViewerID)); });
inline void registerBeforeAnyTest(std::function<void()> make, std::function<void()> firstLook) {
    class Environment final : public ::testing::Environment {
    public:
        Environment(std::function<void()> make, std::function<void()> firstLook)
            : make_(std::move(make)), firstLook_(std::move(firstLook)) {}
        void SetUp() override {
            make_();
            firstLook_();
        }

    private:
        std::function<void()> make_;
        std::function<void()> firstLook_;
    };
    ::testing::AddGlobalTestEnvironment(new Environment(std::move(make), std::move(firstLook)));
}

} // namespace testing_support
