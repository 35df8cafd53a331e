#pragma once
// The borderless icon button the record and preview views are built around: auto-raised, never taking the
// keyboard focus, with an icon of Constants::Tools::iconWidth x iconHeight. Main thread.

#include <QString>

class QToolButton;
class QWidget;

namespace mbw {

QToolButton* makeIconButton(const QString& objectName, QWidget* parent);

} // namespace mbw
