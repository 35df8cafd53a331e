// ThreadSanitizer and Qt's own threads, for test programs that show windows on an X server, or reach Qt's thread
// pool, GIO and the audio server through the application's views (compile this file into them).
//
// Qt is not built for ThreadSanitizer and its futex-based locks are invisible to it. On X11 its platform plug-in
// starts a D-Bus connection thread (for the desktop's theme and accessibility) and hands events between it and the
// main thread; each hand-over looks like a race on memory Qt or libdbus allocates and frees. Calls from inside
// those libraries are not tracked; our own code stays checked. At exit libxcb destroys its extension cache's lock
// while Qt's X event reader may still hold it: a report about libxcb's own teardown. GLib and GIO (reached by
// programs that look up desktop entries) and the audio server's client library (reached by the application's views)
// lock with futexes or locks of their own too.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "mutex:libxcb.so.1\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libpulsecommon-16.1.so\n"
           "race:libpulse.so\n"
           "race:libpulse-mainloop-glib.so\n";
}
#endif
