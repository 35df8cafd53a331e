#pragma once
// The desktop entry the stream section's tests open documents with, in the process's private XDG tree
// (StreamSectionSandbox.cpp), with an icon of its own in the icon theme.

#include <QString>

namespace stream_section_tests {

inline const QString kViewerID = QStringLiteral("viewer.desktop");
inline const QString kEditorID = QStringLiteral("editor.desktop");

} // namespace stream_section_tests
