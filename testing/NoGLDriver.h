#pragma once
// Keeps a test program's Qt from loading the machine's GL driver. The web engine, which most of our programs link
// through the shared library, makes a GL context to share at the application's start: through GLX on the offscreen
// platform when a DISPLAY is there, through the xcb platform's GL integration on X. Nothing the tests draw needs it
// (widgets paint in software, and the engine then composes pages in software), and what the driver keeps for itself,
// on some processors only, would be judged by the leak checker as ours. Call before the application is made.

#include <QByteArray>
#include <QtGlobal>

namespace testing_support {

inline void keepGLDriverOut() {
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
}

} // namespace testing_support
