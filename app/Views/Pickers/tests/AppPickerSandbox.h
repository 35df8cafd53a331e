#pragma once
// The applications the application picker tests see, in the test process's private XDG tree: a test editor (the
// default for plain text), a viewer for plain text too, a file manager for folders, and nothing for PNG pictures or
// PDF documents.

#include "Platform/Workspace/Workspace.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace app_picker_tests {

inline const QString kEditorID = QStringLiteral("testeditor.desktop");
inline const QString kViewerID = QStringLiteral("viewer.desktop");
inline const QString kEditorName = QStringLiteral("Test Editor");
inline const QString kViewerName = QStringLiteral("Viewer");
inline const QString kReaderID = QStringLiteral("reader.desktop");
inline const QString kReaderName = QStringLiteral("Reader");

// `editorProgram`: what the test editor's entry runs on a file.
inline const testing_support::XdgSandbox& pickerSandbox(const QString& editorProgram = QStringLiteral("/bin/true")) {
    using testing_support::XdgSandbox;
    return XdgSandbox::instance([&](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kEditorID,
                          "[Desktop Entry]\nType=Application\nName=" + kEditorName.toUtf8() + "\nExec=" +
                              editorProgram.toUtf8() +
                              " %f\nMimeType=text/plain;\nStartupWMClass=AppPickerTestEditor\n");
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kViewerID,
                          "[Desktop Entry]\nType=Application\nName=" + kViewerName.toUtf8() +
                              "\nExec=/bin/true %f\nMimeType=text/plain;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/files.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/true %U\nMimeType=inode/directory;\n");
        // A reader that only its own MimeType line associates: no folder holds a mimeinfo.cache, as on a desktop
        // without desktop-file-utils.
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kReaderID,
                          "[Desktop Entry]\nType=Application\nName=" + kReaderName.toUtf8() +
                              "\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        // GIO lists what mimeapps.list associates. The viewer is listed first, but the test editor is the default.
        XdgSandbox::write(s.configHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\ntext/plain=" + kEditorID.toUtf8() +
                              "\n\n[Added Associations]\ntext/plain=" + kViewerID.toUtf8() + ";" +
                              kEditorID.toUtf8() + ";\ninode/directory=files.desktop;\n");
    });
}

// Makes the tree and GLib's first look at it before any test runs.
inline void registerPickerSandbox(const QString& editorProgram = QStringLiteral("/bin/true")) {
    testing_support::registerBeforeAnyTest([editorProgram] { pickerSandbox(editorProgram); }, [] {
        EXPECT_TRUE(platform::Workspace::pathForApplication(kEditorID)) << "GIO does not see the sandbox's entries";
    });
}

// Files of the given names, empty, in a folder of their own.
class Documents {
public:
    QUrl make(const QString& name) const {
        QFile file(folder_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("text\n");
        return QUrl::fromLocalFile(file.fileName());
    }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
};

} // namespace app_picker_tests
