#pragma once
// The browsers of the web-page picker's tests, as desktop entries in the test process's private XDG tree
// (URLPickerSandbox.cpp): "Test Browser" (the stand-in browser program, for http and https) and "Zed Browser" (for
// https only, and https's default; its entry is in the user's and the system's folder both).

#include <QString>

namespace url_picker_tests {

inline const QString kTestBrowserID = QStringLiteral("testbrowser.desktop");
inline const QString kTestBrowserName = QStringLiteral("Test Browser");
inline const QString kZedBrowserID = QStringLiteral("zed.desktop");
inline const QString kZedBrowserName = QStringLiteral("Zed Browser");

} // namespace url_picker_tests
