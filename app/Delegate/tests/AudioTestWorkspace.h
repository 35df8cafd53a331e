#pragma once
// A workspace window controller for the delegate's sheets to be shown over, in the tests of this folder.

class QWidget;

namespace audio_test {

// Installs a new workspace controller (its window not shown) and returns what sheets are shown over.
QWidget* installWorkspace();
void removeWorkspace();

} // namespace audio_test
