#pragma once
// The installed applications the Workspace tests see:
//   user folder:   viewer.desktop (theme icon, image/png, text/plain, https), vendor/editor.desktop (icon by file
//                  path, text/plain), hidden.desktop (Hidden), plain.desktop (no Icon), legacy.desktop (icon in
//                  the pixmaps folder), suffixed.desktop (theme icon named with its extension), classy.desktop
//                  (StartupWMClass ClassyMain), classymain.desktop (its id is that class), org.example.Reader.desktop
//                  (reverse-DNS id, no StartupWMClass, runs the program "pagereader"), org.other.Viewer.desktop and
//                  org.one.Twin.desktop, org.two.Twin.desktop (ids whose last parts another entry or each other have)
//   system folder: browser.desktop (http, https), broken.desktop (its program is missing, text/plain)
// Each applications folder carries the MIME cache that registers them, as update-desktop-database writes it.

#include "Platform/Workspace/tests/XdgSandbox.h"

namespace testing_support {

inline const QColor kViewerIconColor(200, 20, 20);
inline const QColor kEditorIconColor(20, 20, 200);
inline const QColor kLegacyIconColor(20, 160, 20);
// "sized" in hicolor at 16 and 48 pixels; "styled" in hicolor and in the theme "Sandbox", which inherits
// "Parent", the only theme with "inherited".
inline const QColor kSmallColor(10, 10, 10);
inline const QColor kLargeColor(250, 250, 250);
inline const QColor kHicolorColor(100, 0, 100);
inline const QColor kSandboxColor(0, 100, 100);
inline const QColor kParentColor(100, 100, 0);

inline QString editorIconPath(const XdgSandbox& sandbox) {
    return sandbox.root() + QStringLiteral("/art/editor icon.png");
}

// Entries of the crowd of applications (crowd-<n>.desktop, class CrowdClass<n>, name "Crowd <n>").
inline constexpr int kCrowd = 300;

inline const XdgSandbox& workspaceSandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + QStringLiteral("/viewer.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=test-viewer\nExec=/bin/true %F\n"
                          "MimeType=image/png;text/plain;x-scheme-handler/https;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/vendor/editor.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Editor\nIcon=" +
                              QFile::encodeName(editorIconPath(s)) + "\nExec=/bin/true %f\nMimeType=text/plain;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/hidden.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=/bin/true %f\n"
                          "MimeType=text/plain;\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/plain.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Plain\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/legacy.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Legacy\nIcon=legacy-icon\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/suffixed.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Suffixed\nIcon=test-viewer.png\nExec=/bin/true\n");
        // Owners of window classes: one by its StartupWMClass, and one whose id is that class.
        XdgSandbox::write(s.applications() + QStringLiteral("/classy.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Classy\nStartupWMClass=ClassyMain\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/classymain.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Impostor\nExec=/bin/true\n");
        // Entries as most installed programs write them: a reverse-DNS id and no StartupWMClass. The window's class
        // is then the id's last part or the program's name.
        const QString program = s.root() + QStringLiteral("/bin/pagereader");
        XdgSandbox::write(program, "#!/bin/sh\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        XdgSandbox::write(s.applications() + QStringLiteral("/org.example.Reader.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Page Reader\nExec=" + QFile::encodeName(program) +
                              " %U\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/org.other.Viewer.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Reverse Viewer\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/org.one.Twin.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Twin One\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/org.two.Twin.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Twin Two\nExec=/bin/true\n");
        // Entries as users write them: an empty, an escaped-multi-line and a huge Name, a huge class, and a crowd.
        XdgSandbox::write(s.applications() + QStringLiteral("/nameless.desktop"),
                          "[Desktop Entry]\nType=Application\nName=\nStartupWMClass=Nameless\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/multiline.desktop"),
                          "[Desktop Entry]\nType=Application\nName=First\\nSecond\\tTab\x07\n"
                          "StartupWMClass=Multiline\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/hugename.desktop"),
                          "[Desktop Entry]\nType=Application\nName=" + QByteArray(100000, 'N') +
                              "\nStartupWMClass=HugeName\nExec=/bin/true\n");
        XdgSandbox::write(s.applications() + QStringLiteral("/longclass.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Long Class\nStartupWMClass=" +
                              QByteArray(100000, 'W') + "\nExec=/bin/true\n");
        for (int i = 0; i < kCrowd; ++i) {
            XdgSandbox::write(s.applications() + QStringLiteral("/crowd-%1.desktop").arg(i),
                              "[Desktop Entry]\nType=Application\nName=Crowd " + QByteArray::number(i) +
                                  "\nStartupWMClass=CrowdClass" + QByteArray::number(i) + "\nExec=/bin/true\n");
        }
        XdgSandbox::write(s.applications() + QStringLiteral("/mimeinfo.cache"),
                          "[MIME Cache]\nimage/png=viewer.desktop;\n"
                          "text/plain=viewer.desktop;vendor-editor.desktop;hidden.desktop;\n"
                          "x-scheme-handler/https=viewer.desktop;\n");
        XdgSandbox::write(s.systemApplications() + QStringLiteral("/browser.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
                          "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        XdgSandbox::write(s.systemApplications() + QStringLiteral("/broken.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Broken\nExec=/nonexistent/program %f\n"
                          "MimeType=text/plain;\n");
        XdgSandbox::write(s.systemApplications() + QStringLiteral("/mimeinfo.cache"),
                          "[MIME Cache]\nx-scheme-handler/http=browser.desktop;\n"
                          "x-scheme-handler/https=browser.desktop;\ntext/plain=broken.desktop;\n");
        s.writeThemeIcon(QStringLiteral("test-viewer"), 48, kViewerIconColor);
        s.writeThemeIcon(QStringLiteral("sized"), 16, kSmallColor);
        s.writeThemeIcon(QStringLiteral("sized"), 48, kLargeColor);
        s.writeThemeIcon(QStringLiteral("styled"), 48, kHicolorColor);
        s.writeThemeIcon(QStringLiteral("styled"), 48, kSandboxColor, QStringLiteral("Sandbox"), QStringLiteral("Parent"));
        s.writeThemeIcon(QStringLiteral("inherited"), 48, kParentColor, QStringLiteral("Parent"));
        XdgSandbox::writeIcon(editorIconPath(s), 32, kEditorIconColor);
        XdgSandbox::writeIcon(s.systemData() + QStringLiteral("/pixmaps/legacy-icon.png"), 24, kLegacyIconColor);
    });
}

} // namespace testing_support
