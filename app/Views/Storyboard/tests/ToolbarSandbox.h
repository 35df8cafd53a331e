#pragma once
// The desktop entry the toolbar tests open documents with, in the process's private XDG tree (ToolbarSandbox.cpp).

#include <QString>

namespace toolbar_tests {

inline const QString kViewerID = QStringLiteral("viewer.desktop");

} // namespace toolbar_tests
