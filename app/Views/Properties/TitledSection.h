#pragma once
// Sections of the property panels: a grey header, a divider inset above and below, then the content; and the frame
// every subsection of the properties pane sits in (padded 10 above and below, its ideal height).
//
// Main thread only.

#include <QString>

class QWidget;

namespace mbw {

// The header is drawn in `Constants::Properties::sectionTitleFont()`. The section takes ownership of `content`.
QWidget* titledSection(const QString& header, double inset, QWidget* content, QWidget* parent = nullptr);

// A titled section with the inset 4 in the subsection frame.
QWidget* propertySubsection(const QString& header, QWidget* content, QWidget* parent = nullptr);

} // namespace mbw
