#pragma once
// The workspace the delegate's sheets are shown over, in the tests of this folder.

class QWidget;

namespace audio_test {

// Installs a workspace controller whose sheets go over `root`; null removes it.
void installWorkspace(QWidget* root);
QWidget* sheetRoot();

} // namespace audio_test
